% rectlow threshold rectification and a 1 kHz first-order lowpass.
%   OUT = RECTLOW(IN, FSAMPLE, [THRESHOLD])
%
%   Replaces every sample below THRESHOLD by THRESHOLD and smooths the result
%   with a first-order lowpass at 1 kHz. Called as rectlow.
%
%   argument   meaning; default
%   IN         real double row, column or scalar (not empty)
%   FSAMPLE    sampling rate, Hz; rounded to single precision, not validated
%   THRESHOLD  samples below it become it; rounded to single precision; default:
%              0
%   OUT        1 x length real row: the rectified signal through a 1 kHz
%              first-order lowpass that starts at THRESHOLD
%
%   A wrong count of arguments (other than 2 or 3) or of results (other than
%   exactly one, so also a call written as a statement) is no error: the usage
%   text is printed and nothing is returned.
%
%   Example:
%
%     out = rectlow([0.5 -1 2 0.25], 16000)   % a 1 x 4 row
%
%   message  when
%
%   "RECTLOW requires that IN be a N x 1 real vector."
%            IN not a signal vector as above (rows and scalars pass too)
%
%   Messages are the exact texts the plug-ins raise through the host's error
%   call; a \n is a line break. GNU Octave shows each with the function's name
%   and ": " in front.

%!demo
%! out = rectlow([0.5 -1 2 0.25], 16000)   % a 1 x 4 row

%!test
%! ## The rectified signal through a first-order lowpass at 1 kHz.
%! x = sin (0.05 * (1:2000));
%! p = exp (-2 * pi * 1000 / 16000);
%! assert (rectlow (x, 16000), filter (1 - p, [1, -p], max (x, 0)), 1e-12);
%!test
%! assert (size (rectlow ([1; 2; 3], 16000)), [1, 3]);
%! assert (rectlow (-ones (1, 5), 16000), zeros (1, 5));
%! assert (rectlow (-ones (1, 5), 16000, 0.5), 0.5 * ones (1, 5));
%!error <RECTLOW requires that IN be a N x 1 real vector.> out = rectlow (ones (2), 16000)
%!error <RECTLOW requires that IN be a N x 1 real vector.> out = rectlow ([1, 2i], 16000)

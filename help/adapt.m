% adapt five single-precision adaptation loops, scaling and an optional lowpass.
%   OUT = ADAPT(IN, FSAMPLE, [LP_CUTOFF],[TAU1],[TAU2],[TAU3],[TAU4],[TAU5])
%
%   Passes a real signal through five divisive adaptation loops in series,
%   offsets and scales the result, and smooths it with an optional first-order
%   lowpass. Called as adapt.
%
%   argument    meaning; default
%   IN          real double row, column or scalar (not empty)
%   FSAMPLE     sampling rate, Hz; rounded to single precision, not validated
%   LP_CUTOFF   cutoff of the output lowpass, Hz, rounded to single; 0 (or
%               anything that rounds to 0) switches it off; default: 7.957747 (a
%               20 ms time constant)
%   TAU1..TAU5  time constants of the five loops in ms; only all five together,
%               after LP_CUTOFF; default: 5, 50, 129, 253, 500
%   OUT         1 x length real row: a constant input at 1e-5 settles at 0 and
%               one of 1 at about 100
%
%   The loops run in IEEE single precision, every operation rounded by itself.
%   Each call starts afresh (loop states at their minimum, the lowpass at 0), so
%   a signal passed in blocks shows a new onset at the start of every block.
%   Inputs at or below 1e-5, and NaN, count as 1e-5. The argument forms are (IN,
%   FSAMPLE), (IN, FSAMPLE, LP_CUTOFF) and all eight; any other count of
%   arguments, or of results other than exactly one, prints the usage text and
%   returns nothing.
%
%   Example:
%
%     out = adapt([zeros(1, 800), 0.01 * ones(1, 3200)], 16000);
%     [max(out), out(end)]   % a peak at the onset, then a lower level
%
%   message  when
%
%   "ADAPT requires that IN be a N x 1 real vector."
%            IN not a signal vector as above (rows and scalars pass too)
%
%   Messages are the exact texts the plug-ins raise through the host's error
%   call; a \n is a line break. GNU Octave shows each with the function's name
%   and ": " in front.

%!demo
%! out = adapt([zeros(1, 800), 0.01 * ones(1, 3200)], 16000);
%! [max(out), out(end)]   % a peak at the onset, then a lower level

%!test
%! ## At the floor the output rests at 0; an onset gives a peak that settles lower.
%! assert (abs (adapt (1e-5 * ones (1, 16000), 16000)) < 1e-3);
%! out = adapt ([zeros(1, 800), 0.01 * ones(1, 3200)], 16000);
%! assert (all (abs (out(1:800)) < 1e-3));
%! assert (max (out) > 10 * out(end));
%! assert (out(end) > 0);
%!test
%! ## Each call starts afresh, so a block is the start of one longer call.
%! x = abs (sin (0.01 * (1:3000)));
%! whole = adapt (x, 16000);
%! assert (isequal (adapt (x(1:1000), 16000), whole(1:1000)));
%! assert (! isequal (adapt (x(1001:end), 16000), whole(1001:end)));
%!test
%! ## Without the output lowpass the response is faster.
%! x = [zeros(1, 100), ones(1, 400)];
%! assert (max (adapt (x, 16000, 0)) > max (adapt (x, 16000)));
%!error <ADAPT requires that IN be a N x 1 real vector.> out = adapt (ones (2), 16000)

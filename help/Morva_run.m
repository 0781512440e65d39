% Morva_run runs the gammatone filterbank over one block of a signal.
%   [OUT, ANALYZER] = Morva_run(ANALYZER, SIGNAL)
%
%   Runs the bank of complex all-pole gammatone filters the analyzer structure
%   describes over one block of a real signal, and returns each band's output
%   and, when asked for, a copy of the structure whose filter states have moved
%   on to the end of the block. The structure given is never changed.
%
%   argument / result  meaning
%
%   ANALYZER           a structure with type "Morva", a 1 x bands
%                      center_frequencies_hz row and filters, one element per
%                      band with type (1 x 10 characters), coefficient (the
%                      pole), state (1 x order), gamma_order (the same in every
%                      band) and normalization_factor; other fields are carried
%                      along. Morva_new makes one.
%
%   SIGNAL             a real double 1 x N row; N may be 0, and at most
%                      2147483647 (the host's 32-bit sizes)
%
%   OUT                bands x N complex: each band's output
%
%   ANALYZER (second result)
%                      a copy of the structure whose state rows hold the filter
%                      states at the end of the block; pass it to the next call
%                      to continue every filter
%
%   Blocks whose lengths (all but the last) are multiples of 128 give exactly
%   the bits of one call over the whole signal; other splits agree up to
%   rounding. The filters run in a scaled form (each stage's state divided by a
%   power of the pole) with tables of the pole's powers cached from call to call
%   while the coefficients, normalization factors and band count stay the same;
%   the cache is freed when the plug-in is unloaded (clear Morva_run). It takes
%   4 KB per band, 8 KB on processors with AVX-512, where it also keeps the
%   tables in the order those read them.
%
%   Limits of the scaled form, measured, for structures not made by Morva_new
%   (which refuses such poles): below |c| = 2^(-1022/256) ~ 0.0628 the tables
%   leave the normal range and lose precision (the largest relative error of an
%   output sample against the plain recursion, at order 4, is 2e-15 at 0.0628,
%   2e-11 at 0.060, 6e-8 at 0.058, 0.2% at 0.056 and 5% at 0.055); below about
%   2^(-1074/256) ~ 0.0546 a table row turns infinite (at some phases of the
%   pole from 0.0545, at all from 0.054), and the band's output is non-finite
%   from the first block position p where |c|^(2(p+1)) underflows to the end of
%   the signal: from position 127 at |c| = 0.054, 124 at 0.050, 115 at 0.040.
%   Very large samples can overflow the scaled states where the plain recursion
%   stays finite: with order 4 and a pulse every third sample, beyond about
%   2e154 at |c| = 0.0628, 1e270 at 0.5 and 3e304 at 0.9.
%
%   Example:
%
%     analyzer = Morva_new(16000, 100, 1000, 6000);
%     signal = randn(1, 16000);
%     [first, analyzer] = Morva_run(analyzer, signal(1:8192));  % 64 * 128
%     [rest, analyzer] = Morva_run(analyzer, signal(8193:end));
%     whole = Morva_run(Morva_new(16000, 100, 1000, 6000), signal);
%     isequal([first, rest], whole)   % true: the bits of one call
%
%   message  when
%
%   "Morva_run: needs 2 input arguments"
%            not exactly two arguments
%
%   "Morva_run: returns one or two parameters"
%            more than two results asked for
%
%   "Morva_run: 2nd argument must be a real vector"
%            SIGNAL not a real, full, double row
%
%   "Morva_run: 2nd argument must have at most 2147483647 samples"
%            SIGNAL longer than that, whatever ANALYZER is
%
%   "Morva_run: 1st argument must be a Morva structure"
%            ANALYZER not a structure, or its type not exactly "Morva"
%
%   "Morva_run: 1st argument must be a single Morva structure"
%            a structure array of other than one element
%
%   "Morva_run: 1st argument must be a Morva\n
%           structure, and must contain a real column vector\n
%           field named `center_frequencies_hz'.  Use the\n
%           Morva_new function to construct a valid\n
%           Morva structure"
%            center_frequencies_hz missing or not a real double row
%
%   "Morva_run: 1st argument must be a Morva\n
%           structure, and must contain a structure field named\n
%           `filters', containing the filter specifications.  Use\n
%           the Morva_new function to construct a valid\n
%           Morva structure"
%            filters missing, not a structure, not one element per band, or the
%            first gamma_order missing or not a real scalar
%
%   "Morva_run: 1st argument must be a Morva\n
%           structure, and must contain a structure field named\n
%           `filters', containing valid filter specifications.\n
%           Use the Morva_new function to construct a\n
%           valid Morva structure"
%            a filter element with a field missing or of the wrong kind, a state
%            row not 1 x order, a gamma_order differing from the first, a first
%            gamma_order that is not a whole number, or 0 with samples to filter
%
%   "Morva_run: out of memory for the filter tables"
%            the coefficient tables cannot be allocated
%
%   Messages are the exact texts the plug-ins raise through the host's error
%   call; a \n is a line break. GNU Octave shows each with the function's name
%   and ": " in front.

%!demo
%! analyzer = Morva_new(16000, 100, 1000, 6000);
%! signal = randn(1, 16000);
%! [first, analyzer] = Morva_run(analyzer, signal(1:8192));  % 64 * 128
%! [rest, analyzer] = Morva_run(analyzer, signal(8193:end));
%! whole = Morva_run(Morva_new(16000, 100, 1000, 6000), signal);
%! isequal([first, rest], whole)   % true: the bits of one call

%!test
%! a = Morva_new (16000, 100, 1000, 6000);
%! x = sin (0.3 * (1:1000)) + 0.1 * cos (1.7 * (1:1000));
%! [first, b] = Morva_run (a, x(1:256));
%! [rest, b] = Morva_run (b, x(257:end));
%! whole = Morva_run (a, x);
%! assert (isequal ([first, rest], whole));
%! assert (size (whole), [28, 1000]);
%! assert (all ([a.filters.state] == 0));
%!test
%! ## A band's real part follows a tone at its centre frequency with gain near 1.
%! a = Morva_new (16000, 100, 1000, 6000);
%! k = find (a.center_frequencies_hz == 1000);
%! out = Morva_run (a, cos (2 * pi * 1000 * (0:15999) / 16000));
%! assert (max (abs (real (out(k, 8001:end)))), 1, 0.01);
%!error <needs 2 input arguments> Morva_run (Morva_new (16000, 100, 1000, 6000))
%!error <1st argument must be a Morva structure> Morva_run (struct (), 1)
%!error <2nd argument must be a real vector> ...
%! Morva_run (Morva_new (16000, 100, 1000, 6000), [1; 2])

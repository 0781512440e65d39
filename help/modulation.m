% modulation the model's modulation stage: the modulation lowpass, or the
%   modulation filterbank.
%   OUT = modulation(IN, FSAMPLE, [CENTER_FREQUENCIES_HZ])
%
%   The model's modulation stage over each row of IN (one auditory band a row,
%   typically adapt's output), from zero states: with two arguments the
%   modulation lowpass, with the bands' centre frequencies the modulation
%   filterbank. The bits of the streaming library's ModulationLowpass and
%   ModulationFilterbank on the same input (see
%   "The modulation stage and the filters' responses" for the filters).
%
%   argument / result   meaning
%
%   IN                  real, full, double bands x N matrix, a row per band; N
%                       may be 0
%
%   FSAMPLE             sampling rate, Hz: a real, full, double scalar, positive
%                       and finite
%
%   CENTER_FREQUENCIES_HZ
%                       the bands' centre frequencies, a real double vector of
%                       one value per row of IN: positive, ascending, below
%                       FSAMPLE/2 (analyzer.center_frequencies_hz)
%
%   OUT, two arguments  bands x N: each row through y[n] = a*y[n-1] +
%                       (1-a)*x[n], a = exp(-1/(0.02*FSAMPLE))
%
%   OUT, three arguments
%                       (bands*filters) x N: band k's modulation filter m (both
%                       from 1) in row k + (m-1)*bands, so reshape(OUT, bands,
%                       filters, N) is bands x filters x N; a filter a band does
%                       not have gives NaN rows
%
%   The filters, in order: a first-order lowpass at 2.5 Hz, resonators at 5 and
%   10 Hz, and above 10 Hz every 5/3 of the last centre (16.67, 27.78, 46.30,
%   ... Hz) up to 992.3 Hz; a band has those at or below the smaller of 1000 Hz
%   and a quarter of its centre frequency. The output is the real part up to 10
%   Hz and the magnitude above.
%
%   Example:
%
%     a = Morva_new(16000, 100, 1000, 7000);
%     out = Morva_run(a, randn(1, 16000));
%     x = adapt(rectlow(real(out(10, :)), 16000), 16000);  % band 10, at 660 Hz
%     low = modulation(x, 16000);                           % 1 x 16000
%     bank = modulation(x, 16000, a.center_frequencies_hz(10));  % 8 x 16000
%
%   message  when
%
%   "modulation: needs 2 or 3 input arguments:\n
%           OUT = modulation(IN, FSAMPLE, [CENTER_FREQUENCIES_HZ])"
%            fewer than 2 or more than 3 arguments
%
%   "modulation: returns one result"
%            more than one result asked for
%
%   "modulation: IN must be a real, full, double matrix, a row per band"
%            IN complex, sparse or not double
%
%   "modulation: FSAMPLE must be a real, full, double scalar"
%            FSAMPLE complex, sparse, not double or not one element
%
%   "modulation: CENTER_FREQUENCIES_HZ must be a real, full, double vector\n
%           with one value per row of IN"
%            centre frequencies of the wrong kind, shape or count
%
%   "modulation: fsample must be positive and finite"
%            FSAMPLE <= 0, NaN or infinite
%
%   "modulation: the filterbank needs at least one band"
%            the filterbank form with an IN of no rows
%
%   "modulation: band centres must be positive, ascending and below fsample/2"
%            a centre frequency <= 0, NaN, not above the one before, or at or
%            above FSAMPLE/2
%
%   "modulation: IN must have at most 2147483647 rows and columns"
%            an IN too large for the host's 32-bit sizes
%
%   "modulation: the output would have more than 2147483647 rows"
%            bands*filters above the host's 32-bit sizes
%
%   Messages are the exact texts the plug-ins raise through the host's error
%   call; a \n is a line break. GNU Octave shows each with the function's name
%   and ": " in front.

%!demo
%! a = Morva_new(16000, 100, 1000, 7000);
%! out = Morva_run(a, randn(1, 16000));
%! x = adapt(rectlow(real(out(10, :)), 16000), 16000);  % band 10, at 660 Hz
%! low = modulation(x, 16000);                           % 1 x 16000
%! bank = modulation(x, 16000, a.center_frequencies_hz(10));  % 8 x 16000

%!test
%! ## The modulation lowpass: y(n) = a*y(n-1) + (1-a)*x(n), a = exp(-1/(0.02*FSAMPLE)), so a
%! ## step from zero rises as 1 - a^n.
%! fs = 1000;
%! a = exp (-1 / (0.02 * fs));
%! out = modulation (ones (2, 200), fs);
%! assert (size (out), [2, 200]);
%! assert (max (abs (out(1, :) - (1 - a .^ (1:200)))) < 1e-12);
%! assert (isequal (out(1, :), out(2, :)));
%!test
%! ## The filterbank: a row per band and filter; a band keeps only the filters below a quarter
%! ## of its centre frequency, the others are NaN rows.
%! out = modulation (ones (2, 500), 16000, [100, 4000]);
%! filters = rows (out) / 2;
%! banks = reshape (out, 2, filters, 500);
%! assert (all (isnan (banks(1, end, :))(:)));
%! assert (all (isfinite (banks(2, :, :))(:)));
%!error <needs 2 or 3 input arguments> modulation (1)
%!error <FSAMPLE must be a real, full, double scalar> modulation (ones (1, 3), "x")

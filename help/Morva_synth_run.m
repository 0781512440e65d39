% Morva_synth_run sums one block of bands back into the signal, delayed.
%   [SIGNAL, SYNTH] = Morva_synth_run(SYNTH, BANDS)
%
%   Sums one block of bands back into a real signal: SIGNAL(n) is the sum over
%   bands k of real(gain*phase_factor*BANDS(k, n - delay)), band k's samples
%   before the block taken from its delay line, the bands added in order. When
%   asked for, the second result is a copy of the structure whose delay lines
%   hold each band's last delay samples, so the next call continues them: blocks
%   of any lengths give exactly the bits of one call over the whole signal. The
%   structure given is never changed.
%
%   argument / result  meaning
%
%   SYNTH              a structure as Morva_synth_new makes it; bands may hold
%                      real state rows (GNU Octave returns complex zeros as
%                      real)
%
%   BANDS              a full double bands x N matrix, complex as Morva_run
%                      returns it (or real); N may be 0
%
%   SIGNAL             1 x N real
%
%   SYNTH (second result)
%                      the structure with every state moved to the end of the
%                      block
%
%   Example:
%
%     analyzer = Morva_new(16000, 100, 1000, 6000);
%     synth = Morva_synth_new(analyzer);
%     x = randn(1, 16000);
%     [bands, analyzer] = Morva_run(analyzer, x);
%     [y, synth] = Morva_synth_run(synth, bands);  % about x, 64 samples late
%
%   message  when
%
%   "Morva_synth_run: needs 2 input arguments"
%            not exactly two arguments
%
%   "Morva_synth_run: returns one or two results"
%            more than two results asked for
%
%   "Morva_synth_run: 1st argument must be a Morva_synth structure\n
%           as Morva_synth_new makes it"
%            not a 1 x 1 structure of type "Morva_synth", bands missing, empty
%            or of more than 2000 elements, or a band whose delay is not a whole
%            number from 0 to 1048576, whose phase_factor is not a double
%            scalar, whose gain is not a real double scalar, or whose state is
%            not a full double row of delay elements
%
%   "Morva_synth_run: 2nd argument must be a full double matrix\n
%           of one row per band"
%            BANDS sparse, not double, or not of one row per band
%
%   Messages are the exact texts the plug-ins raise through the host's error
%   call; a \n is a line break. GNU Octave shows each with the function's name
%   and ": " in front.

%!demo
%! analyzer = Morva_new(16000, 100, 1000, 6000);
%! synth = Morva_synth_new(analyzer);
%! x = randn(1, 16000);
%! [bands, analyzer] = Morva_run(analyzer, x);
%! [y, synth] = Morva_synth_run(synth, bands);  % about x, 64 samples late

%!test
%! ## A unit impulse through the bank and back peaks at the delay.
%! a = Morva_new (16000, 100, 1000, 6000);
%! s = Morva_synth_new (a, 0.004);
%! y = Morva_synth_run (s, Morva_run (a, [1, zeros(1, 1023)]));
%! [~, at] = max (abs (y));
%! assert (abs ((at - 1) - s.delay_samples) <= 1);
%!test
%! ## Blocks carried give the bits of one call.
%! a = Morva_new (16000, 100, 1000, 6000);
%! s = Morva_synth_new (a);
%! bands = Morva_run (a, sin (0.05 * (1:2000)) .* (mod (1:2000, 500) < 250));
%! [first, t] = Morva_synth_run (s, bands(:, 1:777));
%! rest = Morva_synth_run (t, bands(:, 778:end));
%! assert (isequal ([first, rest], Morva_synth_run (s, bands)));
%!error <needs 2 input arguments> Morva_synth_run (1)

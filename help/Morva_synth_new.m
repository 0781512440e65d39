% Morva_synth_new designs the synthesizer that sums an analyzer's bands back
%   into a signal.
%   SYNTH = Morva_synth_new(ANALYZER, [DELAY])
%
%   Designs the synthesizer for the bank of an analyzer structure:
%   Morva_synth_run sums the bands Morva_run returns back into the signal, DELAY
%   seconds late, with a nearly flat response between the lowest and the highest
%   centre frequency (see Resynthesis below for the method and the measured
%   ripple). Every delay line starts at zero. The library's model::Synthesizer
%   and the Python module's Analyzer.synthesizer give the same bits.
%
%   argument  meaning; default; accepted
%   ANALYZER  a structure as Morva_new makes it: type "Morva", fs, and filters
%             with each band's coefficient, normalization_factor and
%             gamma_order; its states are not read; accepted: at most 2000
%             bands, every pole inside the unit circle
%   DELAY     the desired overall delay, s; rounded to whole samples at the
%             analyzer's fs; default: 0.004; accepted: a real double scalar,
%             from 0 to 1048576 samples
%
%   result field  value
%
%   type          'Morva_synth'
%
%   fs, delay, delay_samples
%                 the analyzer's sampling rate, DELAY as given, and
%                 round(DELAY*fs)
%
%   center_frequencies_hz
%                 the analyzer's, copied (empty when it has none)
%
%   bands         1 x bands structure array: delay (samples), phase_factor
%                 (complex, of magnitude 1), gain (real) and state (1 x delay
%                 complex zeros: the band's delay line)
%
%   Example:
%
%     analyzer = Morva_new(16000, 100, 1000, 6000);
%     synth = Morva_synth_new(analyzer, 0.004);
%     [synth.bands.delay]     % 0 for the 11 lowest bands, up to 55 samples
%
%   message  when
%
%   "Morva_synth_new: needs 1 or 2 input arguments:\n
%           SYNTH = Morva_synth_new(ANALYZER, [DELAY])"
%            no argument or more than two
%
%   "Morva_synth_new: returns one result"
%            more than one result asked for
%
%   "Morva_synth_new: ANALYZER must be a Morva structure\n
%           as Morva_new makes it"
%            not a 1 x 1 structure of type "Morva", fs not a positive finite
%            real double scalar, filters missing or empty, or a filter whose
%            coefficient is not a double scalar, whose normalization_factor is
%            not positive and finite, or whose gamma_order is not a whole number
%            from 1 to 40 or differs from the first
%
%   "Morva_synth_new: DELAY must be a real, full, double scalar"
%            DELAY complex, sparse, not double or not one element
%
%   "Morva_synth_new: DELAY*fs must be from 0 to 1048576 samples"
%            round(DELAY*fs) negative, larger, or NaN
%
%   "Morva_synth_new: the analyzer has more than 2000 bands"
%            more than 2000 filters
%
%   "Morva_synth_new: a band's pole is not inside the unit circle"
%            a coefficient with re^2 + im^2 not below 1 (or NaN), whose response
%            has no peak
%
%   Messages are the exact texts the plug-ins raise through the host's error
%   call; a \n is a line break. GNU Octave shows each with the function's name
%   and ": " in front.

%!demo
%! analyzer = Morva_new(16000, 100, 1000, 6000);
%! synth = Morva_synth_new(analyzer, 0.004);
%! [synth.bands.delay]     % 0 for the 11 lowest bands, up to 55 samples

%!test
%! ## DELAY in whole samples; bands that peak before it are delayed, every phase factor of
%! ## magnitude 1, every delay line starting at zero.
%! s = Morva_synth_new (Morva_new (16000, 100, 1000, 6000), 0.004);
%! assert (s.type, "Morva_synth");
%! assert (s.delay_samples, 64);
%! assert (all ([s.bands.delay] >= 0 & [s.bands.delay] <= 64));
%! assert (abs (abs ([s.bands.phase_factor]) - 1) < 1e-12);
%! assert (all (arrayfun (@(b) all (b.state == 0) && numel (b.state) == b.delay, s.bands)));
%!error <needs 1 or 2 input arguments> Morva_synth_new ()
%!error <returns one result> [a, b] = Morva_synth_new (Morva_new (16000, 100, 1000, 6000))

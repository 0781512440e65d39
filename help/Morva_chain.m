% Morva_chain the whole model over one block of a signal, its states carried to
%   the next.
%   [STAGES, STATE] = Morva_chain(ANALYZER, SIGNAL)
%
%   Runs the whole model over one block of a real signal as morva runs it: the
%   filterbank the analyzer structure describes, each band's real part through
%   rectlow and that through adapt, with their defaults; and adapt's output
%   through the modulation lowpass (modulation with two arguments). STATE
%   carries every state to the next block, so a long recording runs block by
%   block in memory that does not grow with its length.
%
%   argument / result  meaning
%
%   ANALYZER           a structure from Morva_new (its filter states are used;
%                      rectlow, adapt and the lowpass start afresh), or the
%                      STATE of an earlier call
%
%   SIGNAL             a real double 1 x N row; N may be 0, and at most
%                      2147483647
%
%   STAGES             a structure of the stages morva saves, each bands x N
%                      doubles: envelope (sqrt(re^2 + im^2) of the filterbank
%                      output), rectified and adapted; then modulation, the 20
%                      ms modulation lowpass of adapted (which morva does not
%                      save)
%
%   STATE (second result)
%                      a structure: analyzer, a copy of the analyzer structure
%                      whose filter states have moved on to the end of the block
%                      (Morva_run takes it too); rectlow_state, 1 x bands, each
%                      band's last rectlow output; adapt_state, 6 x bands, each
%                      band's five loop divisors and its lowpass output
%                      (single-precision values); modulation_state, 1 x bands,
%                      each band's last modulation lowpass output
%
%   Blocks whose lengths (all but the last) are multiples of 128 give exactly
%   the bits morva saves for the whole signal, and the bits of Morva_run,
%   rectlow(real(OUT(k,:)), fs) and adapt(..., fs) on it, and of
%   modulation(ADAPTED, fs) on the whole signal's adapted stage; other splits
%   agree up to the filterbank's rounding. The analyzer's fs is the rate
%   rectlow, adapt and the lowpass run at. The structure given is never changed.
%   Samples are not checked: a NaN or infinite sample, or one so large that a
%   stage overflows, gives stages that are not finite (adapt counts a NaN as its
%   floor), where morva refuses the input (and pipeline a sample that is not
%   finite).
%
%   Example:
%
%     analyzer = Morva_new(16000, 100, 1000, 6000);
%     signal = randn(1, 16000);
%     [first, state] = Morva_chain(analyzer, signal(1:8192));   % 64 * 128
%     [rest, state] = Morva_chain(state, signal(8193:end));
%     whole = Morva_chain(analyzer, signal);
%     isequal([first.adapted, rest.adapted], whole.adapted)      % true
%
%   message  when
%
%   "Morva_chain: needs 2 input arguments"
%            not exactly two arguments
%
%   "Morva_chain: returns one or two results"
%            more than two results asked for
%
%   "Morva_chain: SIGNAL must be a real double row"
%            SIGNAL not a real, full, double row
%
%   "Morva_chain: SIGNAL must have at most 2147483647 samples"
%            SIGNAL longer than that
%
%   "Morva_chain: ANALYZER must be a single structure made by Morva_new,\n
%           or the STATE an earlier call returned"
%            not one structure; an analyzer without type "Morva", fs, a 1 x
%            bands center_frequencies_hz row of at least one band, or filters as
%            Morva_run reads them, with one whole gamma_order from 1 to 40
%
%   "Morva_chain: the analyzer's fs must be positive and finite"
%            fs 0 or less, NaN or infinite
%
%   "Morva_chain: STATE's rectlow_state and modulation_state must be real\n
%           1 x bands rows and its adapt_state a real 6 x bands matrix"
%            a STATE with any of these fields missing or of another size or kind
%
%   "Morva_chain: a band cannot be run: its pole is not finite or below 0.0628\n
%           in magnitude, or its normalization factor is not finite and above 0"
%            a band Morva_new would refuse to design
%
%   "Morva_chain: out of memory"
%            the chain's buffers cannot be allocated
%
%   Messages are the exact texts the plug-ins raise through the host's error
%   call; a \n is a line break. GNU Octave shows each with the function's name
%   and ": " in front.

%!demo
%! analyzer = Morva_new(16000, 100, 1000, 6000);
%! signal = randn(1, 16000);
%! [first, state] = Morva_chain(analyzer, signal(1:8192));   % 64 * 128
%! [rest, state] = Morva_chain(state, signal(8193:end));
%! whole = Morva_chain(analyzer, signal);
%! isequal([first.adapted, rest.adapted], whole.adapted)      % true

%!test
%! ## The stages are the plug-ins' bits for the whole signal.
%! fs = 16000;
%! a = Morva_new (fs, 100, 1000, 6000);
%! x = sin (0.3 * (1:3000)) .* (mod (1:3000, 700) < 350);
%! [first, state] = Morva_chain (a, x(1:1024));
%! [rest, state] = Morva_chain (state, x(1025:end));
%! out = Morva_run (a, x);
%! envelope = sqrt (real (out) .^ 2 + imag (out) .^ 2);
%! assert (isequal ([first.envelope, rest.envelope], envelope));
%! for k = [1, 14, 28]
%!   r = rectlow (real (out(k, :)), fs);
%!   assert (isequal ([first.rectified(k, :), rest.rectified(k, :)], r));
%!   assert (isequal ([first.adapted(k, :), rest.adapted(k, :)], adapt (r, fs)));
%! endfor
%! adapted = [first.adapted, rest.adapted];
%! assert (isequal ([first.modulation, rest.modulation], modulation (adapted, fs)));
%!test
%! ## STATE's analyzer is the structure Morva_run would return.
%! a = Morva_new (16000, 100, 1000, 6000);
%! x = cos (0.2 * (1:640));
%! [~, state] = Morva_chain (a, x);
%! [~, b] = Morva_run (a, x);
%! assert (isequal (state.analyzer, b));
%! assert (size (state.rectlow_state), [1, 28]);
%! assert (size (state.adapt_state), [6, 28]);
%! assert (size (state.modulation_state), [1, 28]);
%!test
%! stages = Morva_chain (Morva_new (16000, 100, 1000, 6000), zeros (1, 0));
%! assert (size (stages.adapted), [28, 0]);
%! assert (size (stages.modulation), [28, 0]);
%!error <needs 2 input arguments> Morva_chain (1)
%!error <SIGNAL must be a real double row> ...
%! Morva_chain (Morva_new (16000, 100, 1000, 6000), [1; 2])
%!error <ANALYZER must be a single structure made by Morva_new> ...
%! Morva_chain (struct ("type", "Morva"), 1)

## The filterbank's response functions through GNU Octave: the response at each centre, against
## the FFT of a long impulse response, the impulse response against Morva_run from zero states
## whatever states the structure holds, the measures against the published ERB, and their help.
start_suite ("responses");

a = Morva_new (16000, 100, 1000, 7000);
bands = numel (a.center_frequencies_hz);
H = Morva_response (a, a.center_frequencies_hz);
check (isequal (size (H), [bands bands]) && max (abs (diag (H) - 2)) < 1e-12,
       "the response is 2 at each centre");

len = 16384;
h = Morva_impulse_response (a, len);
f = (0:len - 1) * 16000 / len;
check (max (max (abs (fft (h, [], 2) - Morva_response (a, f)))) < 1e-9,
       "the response is the FFT of a long impulse response");

[~, moved] = Morva_run (a, randn (1, 300));
check_bits (Morva_impulse_response (moved, 500), Morva_run (a, [1 zeros(1, 499)]),
            "the impulse response starts from zero states");

m = Morva_measures (a);
published = 24.7 * (4.37 * a.center_frequencies_hz / 1000 + 1);
check (all (abs (m.erb_hz ./ published - 1) < 0.01), "the ERB is the published one within 1%");
check (all (abs (m.center_hz - a.center_frequencies_hz) < 1e-9 * a.center_frequencies_hz),
       "the centres are the design's");
[~, at] = max (abs (Morva_impulse_response (a, 4096)), [], 2);
check (isequal (m.envelope_peak_s, (at' - 1) / 16000), "the envelope's peak");
edges = Morva_response (a, [a.center_frequencies_hz - m.bandwidth_3db_hz / 2, ...
                            a.center_frequencies_hz + m.bandwidth_3db_hz / 2]);
check (max (abs (abs ([diag(edges(:, 1:bands)); diag(edges(:, bands + 1:end))]) .^ 2 - 2)) < 1e-8,
       "half power at the -3 dB points");

for name = {"Morva_response", "Morva_impulse_response", "Morva_measures"}
  check (! isempty (strfind (evalc (["help " name{1}]), "Example:")), [name{1} ": help"]);
endfor

finish_suite ();

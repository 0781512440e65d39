## Morva_synth_new and Morva_synth_run through GNU Octave: analysis then synthesis gives the
## input back at the delay, blocks with both structures carried give the bits of one call, the
## structure given is not changed, and every message.
start_suite ("Morva_synth");

[~, texts] = read_cases ("Morva_synth");
new_message = @(label) host_message ("Morva_synth_new", texts.(label));
run_message = @(label) host_message ("Morva_synth_run", texts.(label));

analyzer = Morva_new (16000, 100, 1000, 7000);
synth = Morva_synth_new (analyzer);
check (strcmp (synth.type, "Morva_synth") && synth.delay == 0.004 && synth.delay_samples == 64
       && numel (synth.bands) == numel (analyzer.filters), "the structure of the default delay");
check (all (abs (abs ([synth.bands.phase_factor]) - 1) < 1e-15), "unit phase factors");

impulse = [1, zeros(1, 4095)];
response = Morva_synth_run (synth, Morva_run (analyzer, impulse));
[~, peak] = max (abs (response));
check (abs (peak - 1 - 64) <= 1, sprintf ("an impulse comes back at 64 samples (at %d)", peak - 1));

## Blocks of 0, 1, 300 and the rest, the structure carried.
x = sin ((1:5000) * 0.05) + 0.3 * cos ((1:5000) * 1.3);
bands = Morva_run (analyzer, x);
whole = Morva_synth_run (Morva_synth_new (analyzer, 0.01), bands);
s = Morva_synth_new (analyzer, 0.01);
given = s;
pieces = [];
edges = [0 0 1 301 5000];
for i = 1:numel (edges) - 1
  [y, s] = Morva_synth_run (s, bands(:, edges(i) + 1:edges(i + 1)));
  pieces = [pieces, y];
endfor
check_bits (pieces, whole, "blocks with the structure carried give the bits of one call");
check (isequal (Morva_synth_new (analyzer, 0.01), given), "the structure given is not changed");

## No blank before a parenthesis inside the braces: it would start a new element.
counts = {"no argument", new_message("NEW_USAGE"), 1, "Morva_synth_new", {};
          "three arguments", new_message("NEW_USAGE"), 1, "Morva_synth_new", {analyzer, 0, 0};
          "two results", new_message("NEW_ONE_RESULT"), 2, "Morva_synth_new", {analyzer};
          "not an analyzer", new_message("NEW_NOT_ANALYZER"), 1, "Morva_synth_new", {synth};
          "a delay row", new_message("NEW_NOT_SCALAR_DELAY"), 1, "Morva_synth_new", ...
            {analyzer, [0 0]};
          "a negative delay", new_message("NEW_BAD_DELAY"), 1, "Morva_synth_new", {analyzer, -1};
          "one argument", run_message("RUN_NEEDS_TWO_ARGUMENTS"), 1, "Morva_synth_run", {synth};
          "three results", run_message("RUN_ONE_OR_TWO_RESULTS"), 3, "Morva_synth_run", ...
            {synth, zeros(29, 1)};
          "an analyzer", run_message("RUN_NOT_SYNTH"), 1, "Morva_synth_run", ...
            {analyzer, zeros(29, 1)};
          "too few rows", run_message("RUN_BAD_BANDS"), 1, "Morva_synth_run", {synth, zeros(28, 1)};
          "single rows", run_message("RUN_BAD_BANDS"), 1, "Morva_synth_run", ...
            {synth, single(zeros(29, 1))}};
for i = 1:rows (counts)
  check_error (counts{i, 1}, counts{i, 2}, counts{i, 3}, str2func (counts{i, 4}),
               counts{i, 5}{:});
endfor

finish_suite ();

## help for every plug-in through GNU Octave: the help file beside the binary prints the call
## form, the binary, not the help file, runs, the example in the help runs and does what its
## comments say, the first sentence is the summary, and the help file's tests and demo run.
start_suite ("help");

## The variables the example in NAME's help leaves, as fields, ans as "result": its lines are the
## indented ones after "Example:".
function vars = run_example (name)
  lines = strsplit (get_help_text (name), "\n", "CollapseDelimiters", false);
  first = find (strcmp (strtrim (lines), "Example:"), 1) + 2;
  last = first;
  while (last < numel (lines) && ! isempty (strtrim (lines{last + 1})))
    last += 1;
  endwhile
  printed = evalc (strjoin (lines(first:last), "\n"));
  vars = struct ();
  for name = setdiff (who (), {"vars", "printed"})'
    vars.(regexprep (name{1}, "^ans$", "result")) = eval (name{1});
  endfor
endfunction

## Each with its call form and what its example must give (no blank before a parenthesis in the
## handles: inside braces it would start a new element).
plugins = {"Morva_new", ["ANALYZER = Morva_new(FSAMPLE, F_LOW, F_BASE, F_HIGH, [BANDS_PER_ERB], " ...
                         "[GAMMA_ORDER], [BANDWIDTH_FACTOR])"], ...
             @(v) numel(v.analyzer.center_frequencies_hz) == 28 && isstruct(v.result);
           "Morva_run", "[OUT, ANALYZER] = Morva_run(ANALYZER, SIGNAL)", @(v) v.result;
           "Morva_synth_new", "SYNTH = Morva_synth_new(ANALYZER, [DELAY])", ...
             @(v) all(v.result(1:11) == 0) && max(v.result) == 55;
           "Morva_synth_run", "[SIGNAL, SYNTH] = Morva_synth_run(SYNTH, BANDS)", ...
             @(v) isequal(size(v.y), [1 16000]) && isstruct(v.synth);
           "rectlow", "OUT = RECTLOW(IN, FSAMPLE, [THRESHOLD])", ...
             @(v) isequal(size(v.out), [1 4]);
           "adapt", "OUT = ADAPT(IN, FSAMPLE, [LP_CUTOFF],[TAU1],[TAU2],[TAU3],[TAU4],[TAU5])", ...
             @(v) v.result(1) > 2 * v.result(2) && v.result(2) > 0;
           "diagfill", "T = diagfill(C, R)", @(v) isequal(v.T, [1 5 6; 2 1 5; 3 2 1]);
           "Morva_chain", "[STAGES, STATE] = Morva_chain(ANALYZER, SIGNAL)", @(v) v.result;
           "modulation", "OUT = modulation(IN, FSAMPLE, [CENTER_FREQUENCIES_HZ])", ...
             @(v) isequal(size(v.low), [1 16000]) && isequal(size(v.bank), [8 16000])};
for i = 1:rows (plugins)
  name = plugins{i, 1};
  printed = regexprep (evalc (["help " name]), '\s+', " ");
  check (! isempty (strfind (printed, plugins{i, 2})), [name ": help prints the call form"]);
  binary = which (name);
  check (exist (name) == 3 && strcmp (binary(end-3:end), ".mex"), [name ": the binary runs"]);
  check (exist (fullfile (fileparts (binary), [name ".m"]), "file") == 2,
         [name ": the help file beside the binary"]);
  ## lookfor shows the summary alone: the first line ends with a full stop.
  summary = get_first_help_sentence (name);
  check (summary(end) == "." && isempty (strfind (summary, "=")),
         [name ": the first help sentence is the summary: " summary]);
  ## test and demo find the help file's blocks.
  [tests_passed, tests] = test (name, "quiet");
  check (tests > 0 && tests_passed == tests, [name ": its tests pass"]);
  [code, ~] = test (name, "grabdemo");
  check (! isempty (code), [name ": a demo"]);
  try
    check (plugins{i, 3} (run_example (name)), [name ": the example does what it says"]);
  catch err
    check (false, [name ": the example: " err.message]);
  end_try_catch
endfor

finish_suite ();

## Morva_run through GNU Octave: the shared cases block by block with the carried structure, bit
## for bit; the structure given left unchanged and the copy differing only in its states; every
## message; the refusals of signal and analyzer; the structures that must be accepted.
start_suite ("Morva_run");

## The analyzer a case describes: band k from COEF(k), NORM(k) and row k of STATE, with fields
## beyond the ones read, which the copy must carry unchanged.
function a = analyzer_of (v)
  bands = columns (v.NORM);
  order = columns (v.STATE);
  a.type = "Morva";
  a.center_frequencies_hz = 100 * (1:bands);
  a.label = "carried along";
  for k = 1:bands
    filters(k).type = sprintf ("gammatone%d", mod (k, 10));
    filters(k).coefficient = v.COEF(k);
    filters(k).state = v.STATE(k, :);
    filters(k).gamma_order = order;
    filters(k).normalization_factor = v.NORM(k);
    filters(k).delay = k;
  endfor
  a.filters = filters;
endfunction

## Runs SIGNAL in calls of BLOCKS samples, each with the structure the call before returned.
function [out, a] = run_blocks (a, signal, blocks)
  out = complex (zeros (columns (a.center_frequencies_hz), 0));
  start = 0;
  for block = blocks
    [block_out, a] = Morva_run (a, signal(start+1:start+block));
    out = [out, block_out];
    start += block;
  endfor
endfunction

## The copy must equal the structure given except in the states.
function same = same_but_states (copy, given)
  for k = 1:numel (given.filters)
    copy.filters(k).state = given.filters(k).state;
  endfor
  same = isequal (copy, given);
endfunction

[cases, texts] = read_cases ("Morva_run");
for c = cases
  v = c.values;
  given = analyzer_of (v);
  [out, last] = run_blocks (given, v.SIGNAL, v.BLOCKS);
  check_bits (out, v.OUT, ["case " c.name ": output"]);
  for k = 1:columns (v.NORM)
    check_bits (last.filters(k).state, v.FINAL(k, :), sprintf ("case %s: state %d", c.name, k));
  endfor
  check (isequal (given, analyzer_of (v)), ["case " c.name ": structure given unchanged"]);
  check (same_but_states (last, given), ["case " c.name ": copy differs only in the states"]);
endfor

## Result 1 is complex; Octave narrows it when every imaginary part is zero.
v = cases(strcmp ({cases.name}, "three_bands_one_call")).values;
a = analyzer_of (v);
signal = v.SIGNAL;
out = Morva_run (a, signal);
check (iscomplex (out), "result 1 complex");
[~, whole_blocks] = run_blocks (a, signal, [128 172]);
[~, one_call] = Morva_run (a, signal);
check (isequal (whole_blocks, one_call), "blocks of 128 carry the states as one call does");

## Clearing the function unloads the plug-in, which runs its exit hook and frees the tables.
clear Morva_run;
check_bits (Morva_run (a, signal), out, "the same output after the plug-in was cleared");

clear ans;
Morva_run (a, signal);
check (exist ("ans", "var") && isequal (ans, out), "a statement call still sets result 1");

## Structures that must be accepted, each giving the same output.
accepted = {"filters as a column", setfield(a, "filters", a.filters(:));
            "any ten characters as filter type", setfield(a, "filters", {2}, "type", "0123456789");
            "integer gamma_order", setfield(a, "filters", {1}, "gamma_order", int32(4));
            "complex coefficient, zero imaginary part", ...
              setfield(a, "filters", {3}, "coefficient", complex(real(v.COEF(3)), 0))};
for i = 1:rows (accepted)
  check_bits (Morva_run (accepted{i, 2}, signal), out, accepted{i, 1});
endfor

empty_bank = rmfield (setfield (a, "center_frequencies_hz", zeros (1, 0)), "filters");
[bank_out, bank_copy] = Morva_run (empty_bank, signal);
check (isequal (size (bank_out), [0 300]) && isequal (bank_copy, empty_bank), "empty bank");

msg = @(text) host_message ("Morva_run", text);
needs_two = msg (texts.NEEDS_TWO_ARGUMENTS);
check_error ("no argument", needs_two, 1, @Morva_run);
check_error ("one argument", needs_two, 2, @Morva_run, a);
check_error ("three arguments", needs_two, 1, @Morva_run, a, signal, 1);
check_error ("three results", msg (texts.ONE_OR_TWO_RESULTS), 3, @Morva_run, a, signal);

bad_signal = {"column", signal(1:2)';
              "complex", complex(signal, 1);
              "complex, zero imaginary parts", complex(signal, 0);
              "sparse", sparse(signal);
              "single", single(signal);
              "int16", int16(signal);
              "logical", signal > 0;
              "char", "abc";
              "struct", struct("a", 1);
              "cell", {1, 2}};
for i = 1:rows (bad_signal)
  check_error (["signal " bad_signal{i, 1}], msg (texts.BAD_SIGNAL), 1, @Morva_run, a,
               bad_signal{i, 2});
endfor
check_error ("bad signal and bad analyzer", msg (texts.BAD_SIGNAL), 1, @Morva_run, 1, signal');

not_analyzer = msg (texts.NOT_ANALYZER);
bad_cf = msg (texts.BAD_CENTER_FREQUENCIES);
bad_filters = msg (texts.BAD_FILTERS);
bad_filter = msg (texts.BAD_FILTER_SPECIFICATION);
f = a.filters;
refused = {"number as analyzer", not_analyzer, 1;
           "cell as analyzer", not_analyzer, {a};
           "type in other case", not_analyzer, setfield(a, "type", "morva");
           "type with a trailing blank", not_analyzer, setfield(a, "type", "Morva ");
           "type a number", not_analyzer, setfield(a, "type", 5);
           "no type", not_analyzer, rmfield(a, "type");
           "1 x 2 structure array", msg(texts.NOT_SINGLE_ANALYZER), ...
             [a a];
           "center frequencies a column", bad_cf, setfield(a, "center_frequencies_hz", [100; 200]);
           "center frequencies 0 x 0", bad_cf, setfield(a, "center_frequencies_hz", []);
           "center frequencies complex", bad_cf, setfield(a, "center_frequencies_hz", [1 2 3i]);
           "center frequencies single", bad_cf, setfield(a, "center_frequencies_hz", single([1 2 3]));
           "no center frequencies", bad_cf, rmfield(a, "center_frequencies_hz");
           "no filters", bad_filters, rmfield(a, "filters");
           "one filter too few", bad_filters, setfield(a, "filters", f(1:2));
           "filters not a structure", bad_filters, setfield(a, "filters", {1, 2, 3});
           "first gamma_order missing", bad_filters, setfield(a, "filters", rmfield(f, "gamma_order"));
           "first gamma_order complex", bad_filters, setfield(a, "filters", {1}, "gamma_order", 4i);
           "first gamma_order 4.5", bad_filter, setfield(a, "filters", {1}, "gamma_order", 4.5);
           "first gamma_order NaN", bad_filter, setfield(a, "filters", {1}, "gamma_order", NaN);
           "gamma_order differing", bad_filter, setfield(a, "filters", {2}, "gamma_order", 3);
           "state one column more", bad_filter, setfield(a, "filters", {3}, "state", zeros(1, 5));
           "state one column less", bad_filter, setfield(a, "filters", {3}, "state", zeros(1, 3));
           "state single", bad_filter, setfield(a, "filters", {3}, "state", single(zeros(1, 4)));
           "filter type nine characters", bad_filter, setfield(a, "filters", {2}, "type", "gammaton");
           "filter type eleven characters", bad_filter, ...
             setfield(a, "filters", {2}, "type", "gammatone10");
           "filter type two rows", bad_filter, setfield(a, "filters", {2}, "type", ["abcde"; "fghij"]);
           "coefficient sparse", bad_filter, setfield(a, "filters", {2}, "coefficient", sparse(0.5));
           "coefficient two values", bad_filter, setfield(a, "filters", {2}, "coefficient", [1 2]);
           "no normalization factor", bad_filter, ...
             setfield(a, "filters", rmfield(f, "normalization_factor"));
           "complex normalization factor", bad_filter, ...
             setfield(a, "filters", {3}, "normalization_factor", 1i)};
for i = 1:rows (refused)
  check_error (refused{i, 1}, refused{i, 2}, 2, @Morva_run, refused{i, 3}, signal);
endfor

finish_suite ();


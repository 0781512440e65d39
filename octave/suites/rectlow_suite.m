## rectlow through GNU Octave: the shared cases bit for bit, the worked values, row and column
## input, every refusal and the usage paths.
start_suite ("rectlow");

[cases, texts] = read_cases ("rectlow");
for c = cases
  v = c.values;
  args = {v.IN, v.FSAMPLE};
  if (isfield (v, "THRESHOLD"))
    args{end+1} = v.THRESHOLD;
  endif
  out = rectlow (args{:});
  check_bits (out, v.OUT, ["case " c.name]);
  if (isfield (v, "PRINTED"))  # the worked values as printed, each within its bound
    n = numel (v.PRINTED);
    check (all (abs (out(1:n) - v.PRINTED) <= v.PRINTED_WITHIN), ["printed values of " c.name]);
  endif
endfor

x = [0.5 -1 2 0.25 -0.125];
check_bits (rectlow (x', 16000, 0.1), rectlow (x, 16000, 0.1), "a column gives the row's 1 x N");

refused = refusal_table ("non_signal_vectors");
message = host_message ("rectlow", texts.BAD_INPUT);
for i = 1:rows (refused)
  check_error (["IN " refused{i, 1}], message, 1, @rectlow, refused{i, 2}, 16000);
endfor

usage = texts.USAGE;
check_usage ("statement call", usage, 0, @rectlow, x, 16000);
check_usage ("one argument", usage, 1, @rectlow, x);
check_usage ("four arguments", usage, 1, @rectlow, x, 16000, 0, 1);
check_usage ("two results", usage, 2, @rectlow, x, 16000);

finish_suite ();

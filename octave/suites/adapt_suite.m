## adapt through GNU Octave: the shared cases bit for bit, the worked onsets, defaults equal to
## giving them, row and column input, every refusal and the usage paths.
start_suite ("adapt");

[cases, texts] = read_cases ("adapt");
for c = cases
  v = c.values;
  args = {v.IN, v.FSAMPLE};
  if (isfield (v, "LP_CUTOFF"))
    args{end+1} = v.LP_CUTOFF;
  endif
  if (isfield (v, "TAUS"))
    args = [args, num2cell(v.TAUS)];
  endif
  out = adapt (args{:});
  check_bits (out, v.OUT, ["case " c.name]);
  if (isfield (v, "PRINTED"))  # the worked onsets as printed, each within its bound
    n = numel (v.PRINTED);
    check (all (abs (out(1:n) - v.PRINTED) <= v.PRINTED_WITHIN), ["printed values of " c.name]);
  endif
endfor

ones3 = [1 1 1];
smoothed = adapt (ones3, 48000);
plain = adapt (ones3, 48000, 0);
check_bits (adapt (ones3, 48000, 7.957747, 5, 50, 129, 253, 500), smoothed,
            "defaults given explicitly");
check_bits (adapt (ones3, 48000, -0), plain, "a cutoff of -0 switches the lowpass off");
check_bits (adapt (ones3, 48000, 2^-150), plain, "a cutoff that rounds to zero in single");

x = [0.5 3 0.25 1e-7 2];
check_bits (adapt (x', 16000), adapt (x, 16000), "a column gives the row's 1 x N");
check_bits (adapt (1, 16000, 0), 23093790, "a 1 x 1 input gives a 1 x 1 result");

refused = refusal_table ("non_signal_vectors");
message = host_message ("adapt", texts.BAD_INPUT);
for i = 1:rows (refused)
  check_error (["IN " refused{i, 1}], message, 1, @adapt, refused{i, 2}, 16000);
endfor

usage = texts.USAGE;
check_usage ("statement call", usage, 0, @adapt, x, 16000);
check_usage ("one argument", usage, 1, @adapt, x);
check_usage ("four arguments", usage, 1, @adapt, x, 16000, 0, 5);
check_usage ("seven arguments", usage, 1, @adapt, x, 16000, 0, 5, 50, 129, 253);
check_usage ("nine arguments", usage, 1, @adapt, x, 16000, 0, 5, 50, 129, 253, 500, 1);
check_usage ("two results", usage, 2, @adapt, x, 16000);

finish_suite ();

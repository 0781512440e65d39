## modulation through GNU Octave: the shared cases bit for bit (the library's bits), the layout of
## the filterbank's rows, a column of centre frequencies, and every message.
start_suite ("modulation");

[cases, texts] = read_cases ("modulation");
for c = cases
  v = c.values;
  check_bits (modulation (v.IN, v.FSAMPLE), v.LOWPASS, ["case " c.name " lowpass"]);
  check_bits (modulation (v.IN, v.FSAMPLE, v.CENTRES), v.BANK, ["case " c.name " bank"]);
  check_bits (modulation (v.IN, v.FSAMPLE, v.CENTRES'), v.BANK, ["case " c.name " column"]);
  bands = rows (v.IN);
  bank = reshape (v.BANK, bands, [], columns (v.IN));
  check (isequal (size (bank, 2), rows (v.BANK) / bands), "reshape gives bands x filters x N");
  single = modulation (v.IN(2, :), v.FSAMPLE, v.CENTRES(2));
  check_bits (reshape (bank(2, 1:rows (single), :), rows (single), []), single,
              "a band alone gives its own filters");
  check (all (isnan (bank(2, rows (single) + 1:end, :)(:))), "the filters it lacks are NaN");
endfor

x = [ones(3, 5) zeros(3, 2)];
one = modulation (x(1, :), 16000, 4000);
check_bits (modulation (x, 16000, [1000 2000 4000])(3:3:end, :), one, "bands are independent");

calls = {"one argument", texts.USAGE, 1, {1};
         "four arguments", texts.USAGE, 1, {1, 2, 3, 4};
         "two results", texts.ONE_RESULT, 2, {1, 16000};
         "complex IN", texts.BAD_IN, 1, {1i, 16000};
         "IN a string", texts.BAD_IN, 1, {"abc", 16000};
         "FSAMPLE a pair", texts.BAD_FSAMPLE, 1, {1, [1 2]};
         "centres too many", texts.BAD_CENTRES, 1, {[1; 2], 16000, [100 200 300]};
         "FSAMPLE 0", texts.FSAMPLE_VALUE, 1, {1, 0};
         "FSAMPLE NaN", texts.FSAMPLE_VALUE, 1, {1, NaN, 100};
         "descending centres", texts.CENTRE_VALUES, 1, {[1; 2], 16000, [200 100]};
         "centre above FSAMPLE/2", texts.CENTRE_VALUES, 1, {1, 16000, 8000};
         "no bands", texts.NO_BANDS, 1, {zeros(0, 3), 16000, zeros(0, 1)}};
for i = 1:rows (calls)
  check_error (calls{i, 1}, host_message ("modulation", calls{i, 2}), calls{i, 3}, @modulation,
               calls{i, 4}{:});
endfor

finish_suite ();

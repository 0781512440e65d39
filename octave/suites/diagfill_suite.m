## diagfill through GNU Octave: the shared cases bit for bit, the count messages, the refusal of
## arrays that are not full doubles, and T set by a statement call.
start_suite ("diagfill");

[cases, texts] = read_cases ("diagfill");
for c = cases
  check_bits (diagfill (c.values.C, c.values.R), c.values.T, ["case " c.name]);
endfor

check (isequal (diagfill ([9 2 3], [1 5 6]), [1 5 6; 2 1 5; 3 2 1]), "first element of C unread");

clear ans;
diagfill ([1 2], [3 4]);
check (exist ("ans", "var") && isequal (ans, [3 4; 2 3]), "a statement call still sets T");

counts = {"three arguments, two results", texts.MORE_THAN_TWO_ARGUMENTS, 2, {1, 2, 3};
          "no argument", texts.NO_ARGUMENT, 1, {};
          "one argument", texts.ONE_ARGUMENT, 1, {1};
          "two results", texts.TOO_MANY_RESULTS, 2, {1, 2}};
for i = 1:rows (counts)
  check_error (counts{i, 1}, host_message ("diagfill", counts{i, 2}), counts{i, 3}, @diagfill,
               counts{i, 4}{:});
endfor

not_full_double = refusal_table ("not_full_double");
message = host_message ("diagfill", texts.NOT_FULL_DOUBLE);
for i = 1:rows (not_full_double)
  check_error (["C " not_full_double{i, 1}], message, 1, @diagfill, not_full_double{i, 2}, [1 2]);
  check_error (["R " not_full_double{i, 1}], message, 1, @diagfill, [1 2], not_full_double{i, 2});
endfor

finish_suite ();

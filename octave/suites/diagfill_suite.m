## diagfill through GNU Octave: the shared cases bit for bit, the count messages, the refusal of
## arrays that are not full doubles, and T set by a statement call.
start_suite ("diagfill");

for c = read_cases ("diagfill")
  check_bits (diagfill (c.values.C, c.values.R), c.values.T, ["case " c.name]);
endfor

check (isequal (diagfill ([9 2 3], [1 5 6]), [1 5 6; 2 1 5; 3 2 1]), "first element of C unread");

clear ans;
diagfill ([1 2], [3 4]);
check (exist ("ans", "var") && isequal (ans, [3 4; 2 3]), "a statement call still sets T");

counts = {"three arguments, two results", "More than 2 input arguments.", 2, {1, 2, 3};
          "no argument", "1 or 2 input arguments required.", 1, {};
          "one argument", "1 input argument: not implemented (yet), use toeplitz.", 1, {1};
          "two results", "Too many output arguments.", 2, {1, 2}};
for i = 1:rows (counts)
  check_error (counts{i, 1}, host_message ("diagfill", counts{i, 2}), counts{i, 3}, @diagfill,
               counts{i, 4}{:});
endfor

not_full_double = {"single", single([1 2]);
                   "int16", int16([1 2]);
                   "logical", [true false];
                   "char", "ab";
                   "sparse", sparse([1 0 2]);
                   "struct", struct("a", 1);
                   "cell", {1, 2}};
message = host_message ("diagfill", "diagfill: C and R must be full double arrays.");
for i = 1:rows (not_full_double)
  check_error (["C " not_full_double{i, 1}], message, 1, @diagfill, not_full_double{i, 2}, [1 2]);
  check_error (["R " not_full_double{i, 1}], message, 1, @diagfill, [1 2], not_full_double{i, 2});
endfor

finish_suite ();

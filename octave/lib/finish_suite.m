## finish_suite (): reports the suite and raises an error, so octave exits nonzero, when any check
## failed; with none failed, a check the suite could not make is reported as SKIPPED.
function finish_suite ()
  global suite_name suite_checks suite_failures suite_skipped
  printf ("%s: %d checks, %d failed\n", suite_name, suite_checks, suite_failures);
  if (suite_failures > 0)
    error ("%s: %d of %d checks failed", suite_name, suite_failures, suite_checks);
  endif
  for k = 1:numel (suite_skipped)
    printf ("SKIPPED: %s\n", suite_skipped{k});
  endfor
endfunction

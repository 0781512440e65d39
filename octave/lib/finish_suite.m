## finish_suite (): reports the suite and raises an error, so octave exits nonzero, when any check
## failed.
function finish_suite ()
  global suite_name suite_checks suite_failures
  printf ("%s: %d checks, %d failed\n", suite_name, suite_checks, suite_failures);
  if (suite_failures > 0)
    error ("%s: %d of %d checks failed", suite_name, suite_failures, suite_checks);
  endif
endfunction

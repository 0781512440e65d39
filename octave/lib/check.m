## check (ok, what): one check of the running suite; a failure is printed and counted, and the
## suite goes on so that one run shows every failure.
function check (ok, what)
  global suite_checks suite_failures
  suite_checks += 1;
  if (! (isscalar (ok) && islogical (ok) && ok))
    suite_failures += 1;
    printf ("FAILED: %s\n", what);
  endif
endfunction

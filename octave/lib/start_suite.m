## start_suite (name): begins a suite; the checks that follow count towards it until finish_suite.
function start_suite (name)
  global suite_name suite_checks suite_failures suite_skipped
  suite_name = name;
  suite_checks = 0;
  suite_failures = 0;
  suite_skipped = {};
endfunction

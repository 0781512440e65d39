## skip_check (why): a check the running suite cannot make here; finish_suite reports it.
function skip_check (why)
  global suite_skipped
  suite_skipped{end+1} = why;
endfunction

## check_error (what, message, nout, fn, args...): [r1..r_nout] = fn (args...) must fail with
## exactly MESSAGE (see host_message).
function check_error (what, message, nout, fn, varargin)
  results = cell (1, nout);
  try
    if (nout == 0)
      fn (varargin{:});
    else
      [results{:}] = fn (varargin{:});
    endif
    check (false, [what ": no error"]);
  catch err
    check (strcmp (err.message, message), sprintf ("%s: error \"%s\"", what, err.message));
  end_try_catch
endfunction

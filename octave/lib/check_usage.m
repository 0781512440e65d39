## check_usage (what, text, nout, fn, args...): [r1, .., r_nout] = fn (args...) prints exactly TEXT
## and sets no result: with nout 0 ans stays unset, with more Octave refuses the assignment.
function check_usage (what, text, nout, fn, varargin)
  if (nout == 0)
    printed = evalc ("fn (varargin{:});");
    no_result = ! exist ("ans", "var");
  else
    ## Named results: a cell taking them as a list would store the missing ones as undefined.
    names = strjoin (arrayfun (@(k) sprintf ("r%d", k), 1:nout, "UniformOutput", false), ", ");
    refused = false;
    printed = evalc (["try, [" names "] = fn (varargin{:}); catch, refused = true; end_try_catch"]);
    no_result = refused && ! any (cellfun (@(name) exist (name, "var"), strsplit (names, ", ")));
  endif
  check (strcmp (printed, text), [what ": printed text"]);
  check (no_result, [what ": no result"]);
endfunction

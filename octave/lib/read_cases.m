## [cases, messages] = read_cases (file): the cases of cases/<file>.cases (see cases/case_file.h
## for the format) as a struct array with fields name and values; values holds one field per
## label: its array exactly as written (complex ones made complex even when every imaginary part is
## zero), or its text as a char row. The case named "messages", the plug-in's texts, is left out of
## CASES and given as MESSAGES instead (an empty struct when there is none).
function [cases, messages] = read_cases (file)
  path = fullfile (fileparts (mfilename ("fullpath")), "..", "..", "cases", [file ".cases"]);
  lines = strsplit (fileread (path), "\n");
  cases = struct ("name", {}, "values", {});
  i = 1;
  while (i <= numel (lines))
    line = lines{i};
    i += 1;
    if (isempty (line) || line(1) == "#")
      continue;
    endif
    words = regexp (line, '\S+', "match");
    if (strcmp (words{1}, "case"))
      cases(end+1).name = words{2};
      cases(end).values = struct ();
    elseif (strcmp (words{2}, "text"))
      quoted = regexp (line, '^\S+ text "(.*)"$', "tokens", "once");
      cases(end).values.(words{1}) = do_string_escapes (quoted{1});
    else
      m = str2double (words{2});
      n = str2double (words{3});
      kind = "double";
      if (numel (words) == 5)
        kind = words{4};
      endif
      complex_parts = strcmp (words{end}, "complex");
      hex = {};
      while (numel (hex) < m * n * (1 + complex_parts))
        hex = [hex, regexp(lines{i}, '\S+', "match")];
        i += 1;
      endwhile
      re = reshape (hex2num (hex(1:m*n)), m, n);
      im = [];
      if (complex_parts)
        im = reshape (hex2num (hex(m*n+1:end)), m, n);
      endif
      cases(end).values.(words{1}) = array_of (kind, re, im, complex_parts);
    endif
  endwhile
  if (isempty (cases))
    error ("read_cases: no cases in %s", path);
  endif
  named = strcmp ({cases.name}, "messages");
  messages = struct ();
  if (any (named))
    messages = cases(named).values;
  endif
  cases = cases(! named);
endfunction

function value = array_of (kind, re, im, complex_parts)
  switch (kind)
    case "double"
      value = re;
    case "sparse"
      value = sparse (re);
    case "cell"
      value = num2cell (re);
    case "struct"
      value = struct ("a", num2cell (re));
    case "char"
      value = char (re);
    otherwise
      value = cast (re, kind);
      im = cast (im, kind);
  endswitch
  if (complex_parts)
    value = complex (value, im);
  endif
endfunction

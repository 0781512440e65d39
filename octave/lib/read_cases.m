## cases = read_cases (plugin): the cases of cases/<plugin>.cases as a struct array with fields
## name and values; values holds one field per label, its matrix exactly as written (complex ones
## made complex even when every imaginary part is zero). See case_file.h for the format.
function cases = read_cases (plugin)
  file = fullfile (fileparts (mfilename ("fullpath")), "..", "cases", [plugin ".cases"]);
  text = regexprep (fileread (file), '(^|\n)#[^\n]*', "$1");
  words = regexp (text, '\S+', "match");
  cases = struct ("name", {}, "values", {});
  i = 1;
  while (i <= numel (words))
    if (strcmp (words{i}, "case"))
      cases(end+1).name = words{i+1};
      cases(end).values = struct ();
      i += 2;
      continue;
    endif
    m = str2double (words{i+1});
    n = str2double (words{i+2});
    value = reshape (hex2num (words(i+4:i+3+m*n)), m, n);
    if (strcmp (words{i+3}, "complex"))
      value = complex (value, reshape (hex2num (words(i+4+m*n:i+3+2*m*n)), m, n));
      cases(end).values.(words{i}) = value;
      i += 4 + 2*m*n;
    else
      cases(end).values.(words{i}) = value;
      i += 4 + m*n;
    endif
  endwhile
  if (isempty (cases))
    error ("read_cases: no cases in %s", file);
  endif
endfunction

## check_installed (folder): errors unless every plug-in runs from its binary under FOLDER, so a
## suite that follows tests the installed files and not some other build on the path.
function check_installed (folder)
  for name = {"Morva_new", "Morva_run", "rectlow", "adapt", "diagfill", "Morva_chain", "modulation"}
    binary = which (name{1});
    if (exist (name{1}) != 3 || ! strncmp (binary, folder, numel (folder)))
      error ("check_installed: %s runs from '%s', not from under %s", name{1}, binary, folder);
    endif
  endfor
endfunction

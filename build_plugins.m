function varargout = build_plugins(folder)
% BUILD_PLUGINS  Builds the plug-ins with this host's own mex command.
%   BUILD_PLUGINS builds every plug-in plugins.list names (Morva_new, Morva_run, rectlow, adapt,
%   diagfill, ...) from the sources beside this file into the folder build/host-plugins beside it;
%   BUILD_PLUGINS(FOLDER) builds them into FOLDER, made if missing; F = BUILD_PLUGINS(...) returns
%   the folder. Each plug-in's help file goes beside its binary, so HELP NAME prints it once the
%   folder is on the path. The build runs in a temporary folder, and the binaries are moved to
%   FOLDER when they are built, so FOLDER's path may hold spaces, which mex cannot link into.
%
%   In GNU Octave: its mex (mkoctfile --mex) with CXXFLAGS the flags plugins.list names
%   (-O2 -std=c++17 -ffp-contract=off), giving NAME.mex. In the commercial host: its mex with
%   -compatibleArrayDims and CXXFLAGS='$CXXFLAGS ' and the same flags, giving NAME.mexa64
%   (mexext). Never fast math and no contraction, so the results have the bits the tests expect.
  root = fileparts(mfilename('fullpath'));
  if nargin < 1
    folder = fullfile(root, 'build', 'host-plugins');
  elseif isa(folder, 'string') && numel(folder) == 1
    folder = char(folder);
  end
  if ~ischar(folder) || size(folder, 1) ~= 1
    error('build_plugins: FOLDER must be the name of a folder, as a character row');
  end
  [names, sources, flags, common] = read_plugin_list(fullfile(root, 'plugins.list'));
  if ~exist(folder, 'dir') && ~mkdir(folder)
    error('build_plugins: cannot make the folder %s', folder);
  end
  staging = tempname();
  if any(staging == ' ')
    error('build_plugins: the temporary folder %s has a space in its path', staging);
  end
  if ~mkdir(staging)
    error('build_plugins: cannot make the temporary folder %s', staging);
  end
  in_octave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
  % Objects land in the current folder, so the build runs in the temporary one.
  old_folder = cd(staging);
  cleanup = onCleanup(@() leave_staging(old_folder, staging, in_octave));
  if in_octave
    % mkoctfile takes its compiler flags from the environment.
    old_flags = getenv('CXXFLAGS');
    setenv('CXXFLAGS', flags);
    restore = onCleanup(@() restore_flags(old_flags));
    export_map = common(~cellfun(@isempty, regexp(common, '\.map$')));
    export_only_entry = ['-Wl,--version-script=' fullfile(root, export_map{1})];
  end
  for k = 1:numel(names)
    name = names{k};
    files = [sources{k}, common];
    headers = files(~cellfun(@isempty, regexp(files, '\.h$')));
    includes = unique(cellfun(@(h) ['-I' fullfile(root, fileparts(h))], headers, ...
                              'UniformOutput', false));
    cpp = fullfile(root, files(~cellfun(@isempty, regexp(files, '\.cpp$'))));
    if in_octave
      built = [name '.mex'];
      mex(includes{:}, export_only_entry, '-o', fullfile(staging, built), cpp{:});
    else
      mex('-compatibleArrayDims', ['CXXFLAGS=$CXXFLAGS ' flags], includes{:}, cpp{:}, ...
          '-outdir', staging, '-output', name);
      built = [name '.' mexext];
    end
    if ~movefile(fullfile(staging, built), folder, 'f')
      error('build_plugins: cannot move %s into %s', built, folder);
    end
    copyfile(fullfile(root, 'help', [name '.m']), folder);
    fprintf('built %s\n', fullfile(folder, built));
  end
  % The functions of the filterbank's responses, which call the plug-ins.
  copyfile(fullfile(root, 'responses', '*.m'), folder);
  fprintf('with their help files; addpath(''%s'') to use them\n', folder);
  if nargout > 0
    varargout{1} = folder;
  end
end

% The plug-ins of plugins.list in its order, each one's files (gateway first), the compiler flags
% and the files every plug-in builds with.
function [names, sources, flags, common] = read_plugin_list(file)
  text = regexprep(fileread(file), '\\\r?\n', ' ');
  entries = regexp(text, '^plugin\.(\w+)\s*=([^\n]*)', 'tokens', 'lineanchors');
  names = cellfun(@(e) e{1}, entries, 'UniformOutput', false);
  sources = cellfun(@(e) regexp(e{2}, '\S+', 'match'), entries, 'UniformOutput', false);
  flags = regexp(text, '^PLUGIN_CXXFLAGS\s*=\s*([^\n]*?)\s*$', 'tokens', 'once', 'lineanchors');
  flags = flags{1};
  common = regexp(text, '^COMMON_FILES\s*=([^\n]*)', 'tokens', 'once', 'lineanchors');
  common = regexp(common{1}, '\S+', 'match');
end

function leave_staging(old_folder, staging, in_octave)
  cd(old_folder);
  if in_octave
    confirm_recursive_rmdir(false, 'local');
  end
  rmdir(staging, 's');
end

function restore_flags(old_flags)
  if isempty(old_flags)
    unsetenv('CXXFLAGS');
  else
    setenv('CXXFLAGS', old_flags);
  end
end

function varargout = build_plugins(folder)
% BUILD_PLUGINS  Builds the six plug-ins with this host's own mex command.
%   BUILD_PLUGINS builds Morva_new, Morva_run, rectlow, adapt, diagfill and modulation from the
%   sources beside this file into the folder build/host-plugins beside it; BUILD_PLUGINS(FOLDER)
%   builds them into FOLDER, made if missing; F = BUILD_PLUGINS(...) returns the folder. Each
%   plug-in's help file goes beside its binary, so HELP NAME prints it once the folder is on the
%   path, and so do the functions of the filterbank's responses (responses/*.m).
%
%   In GNU Octave: its mex (mkoctfile --mex) with CXXFLAGS -O2 -std=c++17 -ffp-contract=off,
%   giving NAME.mex. In the commercial host: its mex with -compatibleArrayDims and
%   CXXFLAGS='$CXXFLAGS -std=c++17 -ffp-contract=off', giving NAME.mexa64 (mexext). Never fast
%   math and no contraction, so the results have the bits the tests expect.
  root = fileparts(mfilename('fullpath'));
  if nargin < 1
    folder = fullfile(root, 'build', 'host-plugins');
  end
  plugins = {'Morva_new', {'designer/gateway.cpp', 'designer/design.cpp'}
             'Morva_run', {'analyzer/gateway.cpp', 'analyzer/analyze.cpp', 'analyzer/filter.cpp', ...
                           'analyzer/filter_avx512.cpp'}
             'rectlow', {'rectlow/gateway.cpp', 'rectlow/rectlow.cpp'}
             'adapt', {'adapt/gateway.cpp', 'adapt/adapt.cpp'}
             'diagfill', {'diagfill/gateway.cpp', 'diagfill/diagfill.cpp'}
             'modulation', {'modulation/gateway.cpp', 'model/modulation.cpp'}};
  if ~exist(folder, 'dir') && ~mkdir(folder)
    error('build_plugins: cannot make the folder %s', folder);
  end
  in_octave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
  api = ['-I' fullfile(root, 'host', 'api')];
  if in_octave
    % mkoctfile takes its compiler flags from the environment.
    old_flags = getenv('CXXFLAGS');
    setenv('CXXFLAGS', '-O2 -std=c++17 -ffp-contract=off');
    restore = onCleanup(@() restore_flags(old_flags));
    export_only_entry = ['-Wl,--version-script=' fullfile(root, 'host', 'mexfunction.map')];
  end
  for k = 1:size(plugins, 1)
    name = plugins{k, 1};
    sources = fullfile(root, plugins{k, 2});
    if in_octave
      built = fullfile(folder, [name '.mex']);
      mex(api, export_only_entry, '-o', built, sources{:});
    else
      mex('-compatibleArrayDims', 'CXXFLAGS=$CXXFLAGS -std=c++17 -ffp-contract=off', api, ...
          sources{:}, '-outdir', folder, '-output', name);
      built = fullfile(folder, [name '.' mexext]);
    end
    copyfile(fullfile(root, 'help', [name '.m']), folder);
    fprintf('built %s\n', built);
  end
  % The functions of the filterbank's responses, which call the plug-ins.
  copyfile(fullfile(root, 'responses', '*.m'), folder);
  fprintf('with their help files; addpath(''%s'') to use them\n', folder);
  if nargout > 0
    varargout{1} = folder;
  end
end

function restore_flags(old_flags)
  if isempty(old_flags)
    unsetenv('CXXFLAGS');
  else
    setenv('CXXFLAGS', old_flags);
  end
end

## Morva_chain against the morva tool's results files: blocks carried from call to call give the
## saved stages bit for bit, from the saved analyzer, and the modulation plug-in's lowpass of the
## saved adapted stage, for several rates, lengths and splits; the results drawn by plot_results
## (where this octave can draw); and examples/pipeline.m's refusals, made before any work. The tool is named by the MORVA environment variable.
start_suite ("Morva_chain");
## An installed package brings its own copies of the examples.
if (! exist ("plot_results", "file"))
  addpath (fullfile (fileparts (mfilename ("fullpath")), "..", "..", "examples"));
endif
morva = getenv ("MORVA");
check (! isempty (morva), "MORVA names the tool");
folder = tempname ();
mkdir (folder);
names = {"envelope", "rectified", "adapted", "modulation"};

##        frames fs     blocks (the last takes the rest)
cases = {3000,   16000, [1024];
         5000,   44100, [128, 0, 2048, 256];
         700,    22050, [];
         4097,   48000, [4096]};
for i = 1:rows (cases)
  [frames, fs, blocks] = cases{i, :};
  what = sprintf ("%d samples at %d Hz in blocks of %s", frames, fs, mat2str (blocks));
  x = test_samples (frames, 1, i).';
  wav = fullfile (folder, sprintf ("in%d.wav", i));
  mat = fullfile (folder, sprintf ("in%d.mat", i));
  write_wav (wav, x.', fs);
  [status, output] = system (sprintf ("%s %s -o %s --quiet", morva, wav, mat));
  check (status == 0, [what ": morva succeeds: " output]);
  if (status != 0)
    continue;
  endif
  S = load (mat);
  state = S.analyzer;
  got = struct ("envelope", [], "rectified", [], "adapted", [], "modulation", []);
  first = 1;
  for n = [blocks, frames - sum(blocks)]
    [stages, state] = Morva_chain (state, x(first:first + n - 1));
    for k = 1:4
      got.(names{k}) = [got.(names{k}), stages.(names{k})];
    endfor
    first += n;
  endfor
  for k = 1:3
    check_bits (got.(names{k}), S.(names{k}), [what ": " names{k}]);
  endfor
  check_bits (got.modulation, modulation (S.adapted, fs), [what ": modulation"]);
  [~, moved] = Morva_run (S.analyzer, x);
  check (isequal (state.analyzer, moved), [what ": the state's analyzer is Morva_run's"]);
endfor

## plot_results on the last results file: column means, limits and axes.
if (exist ("S", "var"))
  columns_of = @(p) columns (p.values);
  toolkit = graphics_toolkit ();
  no_gnuplot = isempty (file_in_path (getenv ("PATH"), gnuplot_binary ()));
  if (! any (strcmp (available_graphics_toolkits (), toolkit))
      || (strcmp (toolkit, "gnuplot") && no_gnuplot))
    skip_check (sprintf ("plot_results: graphics toolkit %s cannot draw here", toolkit));
  else
    picture = fullfile (folder, "results.png");
    panels = plot_results (mat, picture);
    check (numel (panels) == 3 && strcmp (panels(3).title, "After adapt (model units)"),
           "plot_results: three panels");
    check (all (arrayfun (columns_of, panels) == 1000)
           && isequal (size (panels(2).values), [numel(S.center_frequencies_hz), 1000]),
           "plot_results: 1000 columns of every band");
    check (isequal (panels(1).time_s, [0, 4097 / 48000])
           && isequal (panels(1).frequency_hz, S.center_frequencies_hz),
           "plot_results: time in s, frequencies in Hz");
    ## 4097 frames in 1000 columns: column 1 holds frames 1 to 4.
    check (abs (panels(2).values(5, 1) - mean (S.rectified(5, 1:4))) < 1e-12
           && panels(2).limits(1) == 0 && panels(2).limits(2) == max (panels(2).values(:)),
           "plot_results: column means; rectlow's scale from 0");
    check (abs (diff (panels(1).limits) - 60) < 1e-9, "plot_results: 60 dB of envelope");
    image = imread (picture);
    check (rows (image) > 300 && columns (image) > 300, "plot_results: a PNG of some size");
  endif
endif

## pipeline refuses a picture it cannot write before reading the input, and a NaN sample as morva
## does.
try
  pipeline (fullfile (folder, "missing.wav"), fullfile (folder, "no folder", "x.png"));
  check (false, "pipeline: a picture in a missing folder is refused");
catch err
  check (! isempty (strfind (err.message, "pipeline: cannot write the picture")),
         ["pipeline: a picture in a missing folder is refused: " err.message]);
end_try_catch
bad = fullfile (folder, "nan.wav");
write_wav (bad, [0.1 0.2 NaN 0.3].', 16000);
refusal = ": a NaN sample at 0.000125 s (frame 2, channel 1)";
[status, output] = system (sprintf ("%s %s -o %s --quiet 2>&1", morva, bad, [bad ".mat"]));
check (status == 1 && ! isempty (strfind (output, [bad refusal])), "morva refuses a NaN sample");
try
  evalc ("pipeline (bad);");
  check (false, "pipeline: a NaN sample is refused");
catch err
  check (strcmp (err.message, ["pipeline: " bad refusal]),
         ["pipeline: a NaN sample is refused as morva refuses it: " err.message]);
end_try_catch

confirm_recursive_rmdir (false, "local");
rmdir (folder, "s");
finish_suite ();

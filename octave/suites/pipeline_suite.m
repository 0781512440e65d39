## The pipeline example (examples/pipeline.m) through GNU Octave, as a smoke test: its three stages
## for the synthetic signal, shaped and finite, and equal bit for bit, for a few bands, to the
## plug-ins called directly; and its picture, where this octave can draw without a display.
start_suite ("pipeline");
## An installed package brings its own copy of the example.
if (! exist ("pipeline", "file"))
  addpath (fullfile (fileparts (mfilename ("fullpath")), "..", "..", "examples"));
endif

summary = evalc ("s = pipeline ();");
fs = 32000;
check (isstruct (s) && s.fsample == fs, "32 kHz");
check (! isempty (strfind (summary, "bands            30,"))
       && ! isempty (strfind (summary, "samples          48000 at 32000 Hz")), "summary printed");
check (isequal (size (s.center_frequencies_hz), [1 30]), "30 bands");
## Tone bursts of 100 ms, each followed by 50 ms of silence, then the sweep; amplitude 0.5.
t = (0:numel (s.signal) - 1) / fs;
check (isequal (size (s.signal), [1 48000]) && max (abs (s.signal)) <= 0.5, "the test signal");
check (all (s.signal(t >= 0.1 & t < 0.15) == 0) && any (s.signal(t >= 0.75) != 0),
       "the test signal: a silent gap after a burst, then the sweep");
for stage = {"envelope", "rectified", "adapted"}
  values = s.(stage{1});
  check (isa (values, "double") && isreal (values) && isequal (size (values), [30 48000]),
         [stage{1} ": real, 30 x 48000"]);
  check (all (isfinite (values(:))), [stage{1} ": finite"]);
endfor

## Block by block in the example, in one call here: the bits must agree.
analyzer = Morva_new (fs, 100, 1000, 8000);
check_bits (s.center_frequencies_hz, analyzer.center_frequencies_hz, "the analyzer's bands");
out = Morva_run (analyzer, s.signal);
check_bits (s.envelope, sqrt (real (out) .* real (out) + imag (out) .* imag (out)),
            "envelope: of Morva_run in one call");
for k = [1 17]
  rectified = rectlow (real (out(k, :)), fs);
  check_bits (s.rectified(k, :), rectified, sprintf ("band %d: rectlow of the real part", k));
  check_bits (s.adapted(k, :), adapt (rectified, fs), sprintf ("band %d: adapt of rectlow", k));
endfor

## octave-cli without a display draws through gnuplot, if it is installed.
toolkit = graphics_toolkit ();
no_gnuplot = isempty (file_in_path (getenv ("PATH"), gnuplot_binary ()));
if (! any (strcmp (available_graphics_toolkits (), toolkit))
    || (strcmp (toolkit, "gnuplot") && no_gnuplot))
  skip_check (sprintf ("the picture: graphics toolkit %s cannot draw here", toolkit));
else
  folder = tempname ();
  mkdir (folder);
  picture = fullfile (folder, "stages.png");
  evalc ("drawn = pipeline ('', picture);");
  check (isequal (drawn, s), "picture run: the same stages");
  image = imread (picture);
  check (rows (image) > 300 && columns (image) > 300, "picture: a PNG of some size");
  confirm_recursive_rmdir (false, "local");
  rmdir (folder, "s");
endif

finish_suite ();

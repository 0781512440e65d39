## The morva tool's results files, loaded into GNU Octave, against the Octave plug-ins called on the
## whole signal: Morva_run with the saved analyzer, rectlow(real(OUT(k,:)), fs) and adapt(..., fs)
## per band, the envelope as sqrt(re^2 + im^2), and frame means; for several lengths, block sizes,
## channel choices, stages and a calibration. The tool is named by the MORVA environment variable.
start_suite ("morva");
addpath (fullfile (fileparts (mfilename ("fullpath")), "..", "..", "examples"));
morva = getenv ("MORVA");
check (! isempty (morva), "MORVA names the tool");
folder = tempname ();
mkdir (folder);

function y = frame_means (values, fs, rate)
  samples = columns (values);
  frames = ceil (samples * rate / fs);
  y = zeros (rows (values), frames);
  for j = 0:frames - 1
    first = floor (j * fs / rate);
    last = min (floor ((j + 1) * fs / rate), samples);
    y(:, j + 1) = sum (values(:, first + 1:last), 2) / (last - first);
  endfor
endfunction

##        frames channels fs     options
cases = {1,      1,       16000, "";
         129,    2,       22050, "--block 128";
         3001,   1,       44100, "--block 4096";
         2500,   3,       32000, "--channel 2";
         2000,   2,       48000, "--full-scale-spl 94";
         4000,   1,       44100, "--frame-rate 1000";
         3000,   2,       16000, "--frame-rate 300 --stages adapted,envelope --block 256";
         1500,   1,       16000, "--f-low 50 --f-base 500 --f-high 7000 --bands-per-erb 2 --gamma-order 6 --bandwidth-factor 1.5"};
for i = 1:rows (cases)
  [frames, channels, fs, options] = cases{i, :};
  what = sprintf ("%d x %d at %d Hz %s", frames, channels, fs, options);
  x = test_samples (frames, channels, i);
  wav = fullfile (folder, sprintf ("in%d.wav", i));
  mat = fullfile (folder, sprintf ("in%d.mat", i));
  write_wav (wav, x, fs);
  [status, output] = system (sprintf ("%s %s -o %s --quiet %s", morva, wav, mat, options));
  check (status == 0, [what ": morva succeeds: " output]);
  if (status != 0)
    continue;
  endif
  S = load (mat);

  ## The signal the tool ran: one channel, or their sum in order over the count; a calibration.
  channel = 0;
  if (! isempty (strfind (options, "--channel 2")))
    channel = 2;
    signal = x(:, 2).';
  else
    signal = x(:, 1);
    for c = 2:channels
      signal = signal + x(:, c);
    endfor
    signal = (signal / channels).';
  endif
  gain = 1;
  if (! isempty (strfind (options, "--full-scale-spl 94")))
    gain = 10 ^ ((94 - 100) / 20);
    check (S.full_scale_spl == 94, [what ": full_scale_spl"]);
    signal = signal * gain;
  else
    check (isempty (S.full_scale_spl), [what ": no calibration"]);
  endif
  check (S.input_gain == gain, [what ": input_gain"]);
  check (S.fs == fs && S.input_frames == frames && S.input_channels == channels
         && S.channel == channel && strcmp (S.input, wav), [what ": input variables"]);

  design = {100, 1000, min(8000, 0.45 * fs)};
  extra = {};
  if (! isempty (strfind (options, "--f-low 50")))
    design = {50, 500, 7000};
    extra = {2, 6, 1.5};
  endif
  expected_analyzer = Morva_new (fs, design{:}, extra{:});
  check (isequal (S.analyzer, expected_analyzer), [what ": the analyzer is Morva_new's"]);
  check_bits (S.center_frequencies_hz, expected_analyzer.center_frequencies_hz,
              [what ": center frequencies"]);
  check (S.f_low_hz == design{1} && S.f_base_hz == design{2} && S.f_high_hz == design{3},
         [what ": design parameters"]);

  out = Morva_run (S.analyzer, signal);
  re = real (out);
  im = imag (out);
  stages.envelope = sqrt (re .* re + im .* im);
  stages.rectified = zeros (size (out));
  stages.adapted = zeros (size (out));
  for k = 1:rows (out)
    stages.rectified(k, :) = rectlow (re(k, :), fs);
    stages.adapted(k, :) = adapt (stages.rectified(k, :), fs);
  endfor

  rate = fs;
  if (! isempty (strfind (options, "--frame-rate")))
    rate = sscanf (options(strfind (options, "--frame-rate") + 13:end), "%d", 1);
  endif
  check (S.frame_rate == rate, [what ": frame_rate"]);
  saved = {"envelope", "rectified", "adapted"};
  if (! isempty (strfind (options, "--stages")))
    saved = {"envelope", "adapted"};
    check (! isfield (S, "rectified"), [what ": rectified not saved"]);
  endif
  if (isempty (options) || strcmp (options, "--block 128"))
    evalc ("twin = pipeline (wav);");
    check (isequal (twin.envelope, S.envelope) && isequal (twin.rectified, S.rectified)
           && isequal (twin.adapted, S.adapted), [what ": examples/pipeline.m gives the same"]);
  endif
  for stage = saved
    expected = stages.(stage{1});
    if (rate != fs)
      expected = frame_means (expected, fs, rate);
    endif
    check_bits (S.(stage{1}), expected, [what ": " stage{1}]);
  endfor
endfor

## A file too short for its header, and a sample that is not finite: a message, a nonzero status
## and no results file.
bad = fullfile (folder, "bad.wav");
write_wav (bad, [0.1 0.2 Inf 0.3].', 16000);
[status, output] = system (sprintf ("%s %s -o %s --quiet 2>&1", morva, bad, [bad ".mat"]));
check (status == 1 && ! isempty (strfind (output, ": an infinite sample at 0.000125 s"))
       && ! exist ([bad ".mat"], "file"), "an infinite sample is refused");

confirm_recursive_rmdir (false, "local");
rmdir (folder, "s");
finish_suite ();

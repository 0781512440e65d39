function stages = pipeline(input, picture)
% PIPELINE  The auditory pipeline of the plug-ins: the stages the morva tool saves.
%   STAGES = PIPELINE() runs a synthetic 1.5 s test signal at 32 kHz: tone bursts of 100 ms at
%   250, 500, 1000, 2000 and 4000 Hz, each followed by 50 ms of silence, then a 750 ms sweep from
%   100 Hz to 8 kHz. STAGES = PIPELINE(FILE) reads a sound file instead, channels averaged (their
%   sum in channel order divided by their count).
%   PIPELINE(INPUT, PICTURE) also draws the three stages into the PNG file PICTURE; an INPUT of ''
%   takes the test signal.
%
%   Morva_new designs one band per ERB from 100 Hz to 8 kHz (or 0.45 FSAMPLE when lower), one at
%   1 kHz; Morva_run filters in blocks of 1024 samples, carrying the analyzer it returns; the real
%   part of every band goes through rectlow and then adapt. STAGES has the fields fsample,
%   signal (the input row), center_frequencies_hz, envelope (sqrt(re^2 + im^2) of the filterbank
%   output), rectified and adapted, each of the last three bands x samples: for a sound file, the
%   bits morva saves for it with its defaults. Needs Morva_new, Morva_run, rectlow and adapt (.mex)
%   on the path.
  if nargin < 1 || isempty(input)
    fs = 32000;
    x = test_signal(fs);
    name = 'synthetic: tone bursts at 250 Hz to 4 kHz, then a sweep';
  else
    [channels, fs] = audioread(input);
    x = channels(:, 1);
    for c = 2:columns(channels)
      x = x + channels(:, c);
    end
    x = (x / columns(channels)).';
    name = input;
  end
  if isempty(x)
    error('pipeline: the input holds no samples');
  end
  samples = numel(x);
  block = 1024;

  started = tic;
  analyzer = Morva_new(fs, 100, 1000, min(8000, 0.45 * fs));
  bands = numel(analyzer.center_frequencies_hz);
  out = complex(zeros(bands, samples));
  for first = 1:block:samples
    last = min(first + block - 1, samples);
    [out(:, first:last), analyzer] = Morva_run(analyzer, x(first:last));
  end
  rectified = zeros(bands, samples);
  adapted = zeros(bands, samples);
  for k = 1:bands
    rectified(k, :) = rectlow(real(out(k, :)), fs);
    adapted(k, :) = adapt(rectified(k, :), fs);
  end
  processing = toc(started);

  envelope = sqrt(real(out) .* real(out) + imag(out) .* imag(out));
  stages = struct('fsample', fs, 'signal', x, 'center_frequencies_hz', ...
                  analyzer.center_frequencies_hz, 'envelope', envelope, 'rectified', rectified, ...
                  'adapted', adapted);
  seconds = samples / fs;
  printf('input            %s\n', name);
  printf('bands            %d, %.0f Hz to %.0f Hz\n', bands, ...
         stages.center_frequencies_hz(1), stages.center_frequencies_hz(end));
  printf('samples          %d at %.0f Hz\n', samples, fs);
  printf('audio            %.3f s\n', seconds);
  printf('processing time  %.3f s\n', processing);
  printf('realtime factor  %.4f (processing time / audio time)\n', processing / seconds);
  if nargin >= 2
    draw(stages, seconds, picture);
    printf('picture          %s\n', picture);
  end
end

function x = test_signal(fs)
  t = (0:round(1.5 * fs) - 1) / fs;
  x = zeros(size(t));
  tones = [250 500 1000 2000 4000];
  for i = 1:5
    start = (i - 1) * 0.15;
    in = t >= start & t < start + 0.1;
    x(in) = 0.5 * ramp(t(in) - start, 0.1) .* sin(2 * pi * tones(i) * t(in));
  end
  in = t >= 0.75;
  s = t(in) - 0.75;
  rate = log(8000 / 100) / 0.75;
  x(in) = 0.5 * ramp(s, 0.75) .* sin(2 * pi * 100 * (exp(rate * s) - 1) / rate);
end

% Raised-cosine gain over the first and last 10 ms of a segment lasting len seconds.
function g = ramp(t, len)
  edge = min(min(t, len - t) / 0.01, 1);
  g = 0.5 - 0.5 * cos(pi * edge);
end

function draw(stages, seconds, picture)
  % The envelope over the 60 dB below its loudest point.
  env_db = 20 * log10(max(stages.envelope, 1e-300));
  top = max(env_db(:));
  panels = {env_db, [top - 60, top], 'Filterbank envelope |output|, dB re 1'; ...
            stages.rectified, [0, max(stages.rectified(:))], 'After rectlow (linear)'; ...
            stages.adapted, [min(stages.adapted(:)), max(stages.adapted(:))], ...
            'After adapt (model units)'};
  bands = numel(stages.center_frequencies_hz);
  labelled = 1:4:bands;
  % Without a display octave-cli draws with gnuplot, which warns about itself.
  warning('off', 'Octave:gnuplot-graphics', 'local');
  figure('visible', 'off', 'paperunits', 'inches', 'paperposition', [0 0 10 9]);
  for i = 1:3
    subplot(3, 1, i);
    imagesc([0 seconds], [1 bands], panels{i, 1}, panels{i, 2});
    axis xy;
    set(gca, 'ytick', labelled, 'yticklabel', ...
        arrayfun(@(f) sprintf('%.0f', f), stages.center_frequencies_hz(labelled), ...
                 'UniformOutput', false));
    ylabel('Hz');
    title(panels{i, 3});
    colorbar;
  end
  xlabel('time (s)');
  print(picture, '-dpng', '-r100');
  close;
end

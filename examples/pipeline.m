function stages = pipeline(input, picture)
% PIPELINE  The auditory pipeline of the plug-ins: the stages the morva tool saves.
%   STAGES = PIPELINE() runs a synthetic 1.5 s test signal at 32 kHz: tone bursts of 100 ms at
%   250, 500, 1000, 2000 and 4000 Hz, each followed by 50 ms of silence, then a 750 ms sweep from
%   100 Hz to 8 kHz. STAGES = PIPELINE(FILE) reads a sound file instead, channels averaged (their
%   sum in channel order divided by their count). PIPELINE(INPUT, PICTURE) also draws the three
%   stages into the PNG file PICTURE with PLOT_RESULTS; an INPUT of '' takes the test signal.
%
%   Morva_new designs one band per ERB from 100 Hz to 8 kHz (or 0.45 FSAMPLE when lower), one at
%   1 kHz; Morva_chain runs the filterbank, rectlow and adapt over blocks of 32768 samples read one
%   at a time, carrying its state. STAGES has the fields fsample, signal (the input row),
%   center_frequencies_hz, envelope (sqrt(re^2 + im^2) of the filterbank output), rectified and
%   adapted, each of the last three bands x samples: for a sound file, the bits morva saves for it
%   with its defaults. Called without a result, PIPELINE keeps only the picture's column means,
%   so memory does not grow with the length of the input: a long recording runs as
%   PIPELINE(FILE, PICTURE).
%
%   As morva does, it refuses a NaN or infinite sample, naming its time, frame and channel, and a
%   picture it cannot write, before the work. Needs Morva_new and Morva_chain (.mex) and
%   plot_results on the path.
  drawing = nargin >= 2;
  if drawing
    check_writable(picture);
  end
  if nargin < 1 || isempty(input)
    fs = 32000;
    x = test_signal(fs);
    name = 'synthetic: tone bursts at 250 Hz to 4 kHz, then a sweep';
    samples = numel(x);
    read = @(first, last) x(first:last).';
  else
    name = input;
    wav = wav_layout(input);
    if isempty(wav)
      % Octave's audioread reads a whole file even for a range of it, so once.
      [channels, fs] = audioread(input);
      samples = rows(channels);
      read = @(first, last) channels(first:last, :);
    else
      fs = wav.fs;
      samples = wav.frames;
      fid = fopen(input, 'r', 'ieee-le');
      closing = onCleanup(@() fclose(fid));
      read = @(first, last) wav_frames(fid, wav, first, last);
    end
  end
  if samples == 0
    error('pipeline: the input holds no samples');
  end
  block = 32768;  % a multiple of 128, so the blocks give the bits of one run

  started = tic;
  state = Morva_new(fs, 100, 1000, min(8000, 0.45 * fs));
  center_frequencies_hz = state.center_frequencies_hz;
  bands = numel(center_frequencies_hz);
  keep = nargout > 0;
  names = {'envelope', 'rectified', 'adapted'};
  if keep
    signal = zeros(1, samples);
    for i = 1:3
      whole.(names{i}) = zeros(bands, samples);
    end
  end
  % The picture's columns as the tool lays them out: column c from sample floor(c*samples/columns).
  columns = min([1000, samples, max(1, floor(4 * 2^20 / bands))]);
  edges = floor((0:columns) * samples / columns);
  sums = repmat({zeros(bands, columns)}, 1, 3);

  for first = 1:block:samples
    last = min(first + block - 1, samples);
    x = mono(read(first, last), first, fs, name);
    [out, state] = Morva_chain(state, x);
    if keep
      signal(first:last) = x;
      for i = 1:3
        whole.(names{i})(:, first:last) = out.(names{i});
      end
    end
    if drawing
      for c = find(edges(1:end - 1) < last & edges(2:end) >= first)
        span = max(edges(c) + 1, first):min(edges(c + 1), last);
        for i = 1:3
          sums{i}(:, c) += sum(out.(names{i})(:, span - first + 1), 2);
        end
      end
    end
  end
  processing = toc(started);

  if keep
    stages = struct('fsample', fs, 'signal', signal, ...
                    'center_frequencies_hz', center_frequencies_hz, 'envelope', whole.envelope, ...
                    'rectified', whole.rectified, 'adapted', whole.adapted);
  end
  seconds = samples / fs;
  printf('input            %s\n', name);
  printf('bands            %d, %.0f Hz to %.0f Hz\n', bands, center_frequencies_hz(1), ...
         center_frequencies_hz(end));
  printf('samples          %d at %.0f Hz\n', samples, fs);
  printf('audio            %.3f s\n', seconds);
  printf('processing time  %.3f s\n', processing);
  printf('realtime factor  %.4f (processing time / audio time)\n', processing / seconds);
  if drawing
    % Each column one frame: the means over the columns' spans.
    counts = diff(edges);
    means = struct('fs', fs, 'frame_rate', columns / seconds, ...
                   'center_frequencies_hz', center_frequencies_hz);
    for i = 1:3
      means.(names{i}) = sums{i} ./ counts;
    end
    plot_results(means, picture);
    printf('picture          %s\n', picture);
  end
end

% The samples first.. of the input as a row, channels averaged; a sample that is not finite is
% refused as morva refuses it (frames counted from 0, channels from 1).
function x = mono(frames, first, fs, name)
  [frame, channel] = find(~isfinite(frames), 1);
  if ~isempty(frame)
    kinds = {'an infinite', 'a NaN'};
    at = first + frame - 2;
    error('pipeline: %s: %s sample at %.6f s (frame %d, channel %d)', name, ...
          kinds{1 + isnan(frames(frame, channel))}, at / fs, at, channel);
  end
  x = frames(:, 1);
  for c = 2:columns(frames)
    x = x + frames(:, c);
  end
  x = (x / columns(frames)).';
end

% Where a WAV file of integer or float samples keeps its frames, or [] for any other file, which
% audioread reads. A file whose data end before its header says is refused as morva refuses it.
function wav = wav_layout(input)
  wav = [];
  [fid, message] = fopen(input, 'r', 'ieee-le');
  if fid < 0
    error('pipeline: cannot read %s: %s', input, message);
  end
  closing = onCleanup(@() fclose(fid));
  if ~strcmp(char(fread(fid, 4, 'uint8=>char').'), 'RIFF')
    return;
  end
  fread(fid, 1, 'uint32');
  if ~strcmp(char(fread(fid, 4, 'uint8=>char').'), 'WAVE')
    return;
  end
  format = [];
  while true
    id = char(fread(fid, 4, 'uint8=>char').');
    bytes = fread(fid, 1, 'uint32');
    if numel(id) < 4 || isempty(bytes)
      return;
    end
    if strcmp(id, 'fmt ') && bytes >= 16
      format = fread(fid, 8, 'uint16');  % tag, channels, rate (2), byte rate (2), align, bits
      if format(1) == 65534 && bytes >= 26  % extensible: the subformat's tag
        fread(fid, 4, 'uint16');
        format(1) = fread(fid, 1, 'uint16');
        fseek(fid, bytes - 26 + mod(bytes, 2), 'cof');
      else
        fseek(fid, bytes - 16 + mod(bytes, 2), 'cof');
      end
    elseif strcmp(id, 'data') && ~isempty(format)
      bits = format(8);
      kinds = {1, 8, 'uint8'; 1, 16, 'int16'; 1, 24, 'bit24'; 1, 32, 'int32'; ...
               3, 32, 'float32'; 3, 64, 'float64'};
      kind = find([kinds{:, 1}] == format(1) & [kinds{:, 2}] == bits);
      if isempty(kind) || format(7) ~= format(2) * bits / 8
        return;
      end
      wav.fs = format(3) + 65536 * format(4);
      wav.channels = format(2);
      wav.precision = kinds{kind, 3};
      wav.bits = bits;
      wav.offset = ftell(fid);
      wav.frames = floor(bytes / format(7));
      fseek(fid, 0, 'eof');
      held = floor((ftell(fid) - wav.offset) / format(7));
      if held < wav.frames
        error('pipeline: %s: cut short: its header promises %d frames, the file holds %d', ...
              input, wav.frames, held);
      end
      return;
    else
      fseek(fid, bytes + mod(bytes, 2), 'cof');
    end
  end
end

% Frames first..last of a WAV file as frames x channels doubles, scaled as libsndfile scales them:
% integers by 2^(1 - bits), unsigned 8-bit samples about 128.
function frames = wav_frames(fid, wav, first, last)
  fseek(fid, wav.offset + (first - 1) * wav.channels * wav.bits / 8, 'bof');
  count = (last - first + 1) * wav.channels;
  if strcmp(wav.precision, 'bit24')
    b = reshape(fread(fid, 3 * count, 'uint8=>double'), 3, count);
    values = b(1, :) + 256 * b(2, :) + 65536 * b(3, :);
    values = (values - 16777216 * (values >= 8388608)).';
  else
    values = fread(fid, count, [wav.precision '=>double']);
  end
  if wav.bits == 8
    values = values - 128;
  end
  if strncmp(wav.precision, 'int', 3) || wav.bits <= 24
    values = values / 2 ^ (wav.bits - 1);
  end
  frames = reshape(values, wav.channels, []).';
end

% Refuses a picture that cannot be written, leaving nothing behind.
function check_writable(picture)
  existed = exist(picture, 'file') == 2;
  [fid, message] = fopen(picture, 'a');
  if fid < 0
    error('pipeline: cannot write the picture %s: %s', picture, message);
  end
  fclose(fid);
  if ~existed
    delete(picture);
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

%!test
%! evalc ("s = pipeline ();");
%! assert (s.fsample, 32000);
%! assert (size (s.adapted), [30, 48000]);
%! assert (all (isfinite (s.envelope(:))));
%! out = Morva_run (Morva_new (32000, 100, 1000, 8000), s.signal);
%! assert (isequal (s.rectified(9, :), rectlow (real (out(9, :)), 32000)));
%!error <pipeline: cannot write the picture> pipeline ('', fullfile (tempname (), 'x.png'))

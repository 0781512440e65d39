function panels = plot_results(results, picture)
% PLOT_RESULTS  Draws the three stages of a morva results file, as the tool's picture does.
%   PLOT_RESULTS(RESULTS) draws, in a new figure, one panel per stage the results hold (envelope,
%   rectified, adapted), bands by time with the highest band on top, band centre frequencies in
%   Hz and time in seconds, each with its colour bar. RESULTS is the name of a results file
%   (morva -o FILE.mat) or a structure with its variables (LOAD's result): fs, frame_rate,
%   center_frequencies_hz and the stages, bands x frames. PLOT_RESULTS(RESULTS, PICTURE) also
%   writes the figure to the PNG file PICTURE. PANELS = PLOT_RESULTS(...) returns what was drawn.
%
%   Each column is the mean of the frames in its span of time (up to 1000 columns), so nothing
%   aliases: the envelope in dB re 1 over the 60 dB below its loudest column, rectlow's stage
%   linear from 0, adapt's from its lowest to its highest column. PANELS is a structure array
%   with fields title, values (bands x columns), limits ([low high]), time_s (each column's
%   first and last time) and frequency_hz.
  if ischar(results)
    results = load(results);
  end
  names = {'envelope', 'rectified', 'adapted'};
  titles = {'Filterbank envelope |output|, dB re 1', 'After rectlow (linear)', ...
            'After adapt (model units)'};
  held = find(isfield(results, names));
  if isempty(held)
    error('plot_results: RESULTS holds none of envelope, rectified, adapted');
  end
  panels = struct('title', {}, 'values', {}, 'limits', {}, 'time_s', {}, 'frequency_hz', {});
  for i = held
    [values, time_s] = column_means(results.(names{i}), results.frame_rate);
    if i == 1
      values = 20 * log10(max(values, realmin));
      limits = max(values(:)) + [-60, 0];
    elseif i == 2
      limits = [0, max(values(:))];
    else
      limits = [min(values(:)), max(values(:))];
    end
    if ~(limits(1) < limits(2))
      limits = limits(1) + [-1, 1];
    end
    panels(end + 1) = struct('title', titles{i}, 'values', values, 'limits', limits, ...
                             'time_s', time_s, 'frequency_hz', results.center_frequencies_hz);
  end
  % Without a display octave-cli draws with gnuplot, which warns about itself. A figure only for
  % the picture stays off the screen, and is closed once written.
  warning('off', 'Octave:gnuplot-graphics', 'local');
  to_file = nargin >= 2;
  figure('visible', on_off(~to_file), 'paperunits', 'inches', ...
         'paperposition', [0 0 10 3 * numel(panels)]);
  draw(panels);
  if to_file
    print(picture, '-dpng', '-r100');
    close;
  end
  if nargout == 0
    clear panels;
  end
end

% Means over up to 1000 columns of frames, column c from frame floor((c - 1) * frames / columns).
function [means, time_s] = column_means(stage, frame_rate)
  frames = columns(stage);
  count = min(frames, 1000);
  edges = floor((0:count) * frames / count);
  means = zeros(rows(stage), count);
  for c = 1:count
    means(:, c) = mean(stage(:, edges(c) + 1:edges(c + 1)), 2);
  end
  time_s = [0, frames] / frame_rate;
end

function draw(panels)
  for i = 1:numel(panels)
    p = panels(i);
    bands = numel(p.frequency_hz);
    labelled = unique(round(linspace(1, bands, min(bands, 8))));
    subplot(numel(panels), 1, i);
    imagesc(p.time_s, [1, bands], p.values, p.limits);
    axis xy;
    set(gca, 'ytick', labelled, 'yticklabel', ...
        arrayfun(@(f) sprintf('%.0f', f), p.frequency_hz(labelled), 'UniformOutput', false));
    ylabel('Hz');
    title(p.title);
    colorbar;
  end
  xlabel('time (s)');
end

function text = on_off(on)
  if on
    text = 'on';
  else
    text = 'off';
  end
end

%!error <holds none of envelope, rectified, adapted> plot_results (struct ("fs", 1))
%!demo
%! evalc ("s = pipeline ();");
%! plot_results (struct ("fs", s.fsample, "frame_rate", s.fsample, "center_frequencies_hz", ...
%!                       s.center_frequencies_hz, "envelope", s.envelope, "rectified", ...
%!                       s.rectified, "adapted", s.adapted));

function huge_pages_bench(save_to, baseline_from)
% HUGE_PAGES_BENCH  Times Morva_run and rectlow in this Octave process next to write_only, a
%   plug-in that only writes an output of the same size, each as built and with its outputs'
%   blocks advised for huge pages: the blocks the host hands over, blocks of the plug-in's own, or
%   the blocks mxCreateUninitNumericMatrix hands over unfilled. Then the fixed cost of a call
%   (Morva_run on an empty block, with one and two results, and an empty write_only).
%   Prints ns per output element and each figure's ratio against its baseline from this process.
%   The variants alternate round by round; each figure is the best round's mean.
%   HUGE_PAGES_BENCH(SAVE_TO) also saves the figures to the file SAVE_TO;
%   HUGE_PAGES_BENCH('', BASELINE_FROM) also shows each against the one saved there by a process
%   started without this one's setting.
  rounds = 8;
  analyzer = Morva_new(48000, 100, 1000, 16000, 0.9);
  bands = numel(analyzer.center_frequencies_hz);
  samples = 480000;
  elements = bands * samples;
  signal = randn(1, samples);
  long_signal = randn(1, elements);
  block = 48000;
  short_signal = signal(1:block);

  % name, the call, its output elements, its calls per round, and the row it is set against (0:
  % none): a row named without indent shows its time as a multiple of that row's, an indented one
  % how many times as fast as that row it is.
  cases = {
    sprintf('write_only, %d x %d complex', bands, samples), ...
      @() write_only(bands, samples, true), elements, 2, 0
    '  handed blocks advised', @() write_only_advised(bands, samples, true), elements, 2, 1
    '  own blocks advised', @() write_only_own_block(bands, samples, true), elements, 2, 1
    '  unfilled blocks advised', @() write_only_uninit(bands, samples, true), elements, 2, 1
    sprintf('Morva_run, %d bands x %d samples', bands, samples), ...
      @() Morva_run(analyzer, signal), elements, 2, 1
    '  handed blocks advised', @() Morva_run_advised(analyzer, signal), elements, 2, 5
    '  own blocks advised', @() Morva_run_own_block(analyzer, signal), elements, 2, 5
    '  unfilled blocks advised', @() Morva_run_uninit(analyzer, signal), elements, 2, 5
    sprintf('write_only, 1 x %d real', elements), @() write_only(1, elements, false), elements, 2, 0
    '  handed block advised', @() write_only_advised(1, elements, false), elements, 2, 9
    '  own block advised', @() write_only_own_block(1, elements, false), elements, 2, 9
    sprintf('rectlow, %d samples', elements), @() rectlow(long_signal, 48000), elements, 2, 9
    '  handed block advised', @() rectlow_advised(long_signal, 48000), elements, 2, 12
    '  own block advised', @() rectlow_own_block(long_signal, 48000), elements, 2, 12
    '  unfilled block advised', @() rectlow_uninit(long_signal, 48000), elements, 2, 12
    sprintf('write_only, %d x %d complex', bands, block), @() write_only(bands, block, true), ...
      bands * block, 20, 0
    sprintf('Morva_run, %d bands x %d samples', bands, block), ...
      @() Morva_run(analyzer, short_signal), bands * block, 20, 16
    '  own blocks advised', @() Morva_run_own_block(analyzer, short_signal), bands * block, 20, 17
    '  unfilled blocks advised', @() Morva_run_uninit(analyzer, short_signal), bands * block, ...
      20, 17};

  % A variant that left part of its output unwritten would look faster: each gives the bits of the
  % plug-in as built.
  same = isequal(Morva_run(analyzer, short_signal), Morva_run_advised(analyzer, short_signal), ...
                 Morva_run_own_block(analyzer, short_signal), ...
                 Morva_run_uninit(analyzer, short_signal)) && ...
         isequal(rectlow(long_signal, 48000), rectlow_advised(long_signal, 48000), ...
                 rectlow_own_block(long_signal, 48000), rectlow_uninit(long_signal, 48000)) && ...
         isequal(write_only(bands, block, true), write_only_advised(bands, block, true), ...
                 write_only_own_block(bands, block, true), write_only_uninit(bands, block, true));
  if ~same
    error('huge_pages_bench: a variant gives other bits than the plug-in as built');
  end

  seconds = inf(rows(cases), 1);
  for pass = 1:rounds
    for k = 1:rows(cases)
      [call, calls] = cases{k, [2 4]};
      start = tic;
      for c = 1:calls
        out = call();
      end
      seconds(k) = min(seconds(k), toc(start) / calls);
      clear out
    end
  end

  ns = seconds ./ [cases{:, 3}]' * 1e9;
  if nargin > 1 && ~isempty(baseline_from)
    baseline = load(baseline_from);
  end
  for k = 1:rows(cases)
    line = sprintf('%-38s %6.2f ns per element', cases{k, 1}, ns(k));
    against = cases{k, 5};
    if against > 0 && cases{k, 1}(1) == ' '
      line = [line sprintf(', %.2f x faster than as built', ns(against) / ns(k))];
    elseif against > 0
      line = [line sprintf(', %.2f x the time of write_only', ns(k) / ns(against))];
    end
    if exist('baseline', 'var')
      line = [line sprintf('; %.2f x faster than without', baseline.ns(k) / ns(k))];
    end
    disp(line);
  end
  if nargin > 0 && ~isempty(save_to)
    save('-binary', save_to, 'ns');
  end

  % The fixed cost of a call: the structure converted in (and with two results out again), against
  % a call that takes and gives nothing of it.
  empty = zeros(1, 0);
  calls = {
    'write_only, empty', @() write_only(0, 0, false)
    'Morva_run, empty block, one result', @() Morva_run(analyzer, empty)
    'Morva_run, empty block, two results', @() updated_analyzer(analyzer, empty)};
  us = inf(rows(calls), 1);
  for pass = 1:rounds
    for k = 1:rows(calls)
      start = tic;
      for c = 1:200
        out = calls{k, 2}();
      end
      us(k) = min(us(k), toc(start) / 200 * 1e6);
    end
  end
  for k = 1:rows(calls)
    printf('%-38s %6.1f us per call\n', calls{k, 1}, us(k));
  end
end

function analyzer = updated_analyzer(analyzer, signal)
  [~, analyzer] = Morva_run(analyzer, signal);
end

## chain (wav): the model's chain as a user writes it in Octave, band by band: Morva_new's design,
## the cascade of one-pole filters with filter (), the envelope with abs, half-wave rectification
## and the 1 kHz lowpass with filter (). The tool's benchmark times it against morva.
function chain (wav)
  [x, fs] = audioread (wav);
  x = mean (x, 2).';
  analyzer = Morva_new (fs, 100, 1000, min (8000, 0.45 * fs));
  pole = exp (-2 * pi * 1000 / fs);
  for k = 1:numel (analyzer.filters)
    band = analyzer.filters(k);
    y = band.normalization_factor * x;
    for stage = 1:band.gamma_order
      y = filter (1, [1, -band.coefficient], y);
    endfor
    envelope = abs (y);
    rectified = filter (1 - pole, [1, -pole], max (real (y), 0));
  endfor
endfunction

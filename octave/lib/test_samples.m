## x = test_samples (frames, channels, seed): random samples, frames x channels, that are
## single-precision values, so a 32-bit float WAV file (write_wav) holds them exactly.
function x = test_samples (frames, channels, seed)
  rand ("seed", seed);
  x = double (single ((rand (frames, channels) - 0.5) .* (1 + (1:channels))));
endfunction

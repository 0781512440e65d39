## write_wav (path, x, fs): a 32-bit float WAV file of x (frames x channels), values as they are
## (NaN and infinities too): audiowrite would clip them to [-1, 1].
function write_wav (path, x, fs)
  [frames, channels] = size (x);
  bytes = frames * channels * 4;
  f = fopen (path, "w");
  fwrite (f, "RIFF", "char");
  fwrite (f, 36 + bytes, "uint32");
  fwrite (f, "WAVEfmt ", "char");
  fwrite (f, 16, "uint32");
  fwrite (f, [3 channels], "uint16");
  fwrite (f, [fs, fs * channels * 4], "uint32");
  fwrite (f, [channels * 4, 32], "uint16");
  fwrite (f, "data", "char");
  fwrite (f, bytes, "uint32");
  fwrite (f, x.', "single");
  fclose (f);
endfunction

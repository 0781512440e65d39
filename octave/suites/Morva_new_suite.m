## Morva_new through GNU Octave: designs bit for bit against the design recomputed here in the
## same order of operations; the structure's fields, classes and sizes; the defaults; every
## message; and the analyzer running through Morva_run in one call and block by block.
start_suite ("Morva_new");

## The design, each operation rounded by itself in the order the C++ kernel evaluates it.
function e = erb_number (f)
  e = 9.26449 * log (1 + f / (24.7 * 9.26449));
endfunction

function f = frequency_of_erb_number (e)
  f = (exp (e / 9.26449) - 1) * (24.7 * 9.26449);
endfunction

## Band k of the layout; band 0 is f_base itself, not its round trip through the scale.
function f = band_frequency (f_base, step, k)
  if (k == 0)
    f = f_base;
  else
    f = frequency_of_erb_number (erb_number (f_base) + k * step);
  endif
endfunction

## The widest layout whose computed frequencies all lie in [f_low, f_high], ascending.
function fc = center_frequencies (f_low, f_base, f_high, bands_per_erb)
  step = 1 / bands_per_erb;
  e_base = erb_number (f_base);
  below = floor ((e_base - erb_number (f_low)) / step);
  above = floor ((erb_number (f_high) - e_base) / step);
  while (below > 0 && band_frequency (f_base, step, -below) < f_low)
    below -= 1;
  endwhile
  while (band_frequency (f_base, step, -(below + 1)) >= f_low)
    below += 1;
  endwhile
  while (above > 0 && band_frequency (f_base, step, above) > f_high)
    above -= 1;
  endwhile
  while (band_frequency (f_base, step, above + 1) <= f_high)
    above += 1;
  endwhile
  fc = arrayfun (@(k) band_frequency (f_base, step, k), -below:above);
endfunction

function p = running_factorial (n)
  p = 1;
  for j = 2:n
    p *= j;
  endfor
endfunction

function [coef, norm] = band_design (fs, fc, order, bandwidth_factor)
  n = order - 1;
  n_factorial = running_factorial (n);
  a = pi * running_factorial (2 * n) * pow2 (-2 * n) / (n_factorial * n_factorial);
  b = bandwidth_factor * (24.7 + fc / 9.26449) / a;
  lambda = exp (-2 * pi * b / fs);
  theta = 2 * pi * fc / fs;
  coef = complex (lambda * cos (theta), lambda * sin (theta));
  power = 1;
  for s = 1:order
    power *= 1 - lambda;
  endfor
  norm = 2 * power;
endfunction

## Designs: FSAMPLE, F_LOW, F_BASE, F_HIGH, BANDS_PER_ERB, GAMMA_ORDER, BANDWIDTH_FACTOR; a design
## of four values takes the defaults 1, 4 and 1. The last column is the number of bands, counted by
## hand from the ERB-numbers of the range ends: floor of each distance to F_BASE in steps, plus 1.
## At an F_BASE of 60 Hz, 1 + f / (24.7 * 9.26449) rounds, and log1p would give other bands.
designs = {"defaults",                    [16000 100 1000 7000],          29;
           "2 per ERB, order 6, 1.5",     [44100 80 1000 16000 2 6 1.5],  73;
           "narrow range, one band",      [16000 990 1000 1010],           1;
           "F_BASE at F_LOW",             [16000 100 100 4000 1 3 0.8],   24;
           "F_BASE at F_HIGH",            [32000 300 8000 8000 3 1 2],    77;
           "F_BASE at 60 Hz, order 2",    [16000 50 60 2000 1 2 1],       19};
for i = 1:rows (designs)
  what = designs{i, 1};
  args = num2cell (designs{i, 2});
  full_args = [args, {1, 4, 1}(numel (args) - 3:end)];
  [fs, f_low, f_base, f_high, density, order, factor] = full_args{:};
  a = Morva_new (args{:});
  fc = center_frequencies (f_low, f_base, f_high, density);
  check_bits (a.center_frequencies_hz, fc, [what ": center frequencies"]);
  check (numel (fc) == designs{i, 3}, [what ": number of bands"]);
  check (any (fc == f_base) && fc(1) >= f_low && fc(end) <= f_high && all (diff (fc) > 0),
         [what ": one band at F_BASE, all ascending in the range"]);
  for k = 1:numel (fc)
    [coef, norm] = band_design (fs, fc(k), order, factor);
    check_bits (a.filters(k).coefficient, coef, sprintf ("%s: coefficient %d", what, k));
    check_bits (a.filters(k).normalization_factor, norm, sprintf ("%s: factor %d", what, k));
  endfor
  carried = {a.fs, a.f_low_hz, a.f_base_hz, a.f_high_hz, a.bands_per_erb, a.gamma_order, ...
             a.bandwidth_factor};
  check (isequal (carried, full_args), [what ": design parameters carried as fields"]);
endfor

## A range narrower than one step around F_BASE holds F_BASE alone.
a = Morva_new (16000, 990, 1000, 1010);
check_bits (a.center_frequencies_hz, 1000, "narrow range: the band is F_BASE");
a = Morva_new (16000, 100, 100, 4000);
check (a.center_frequencies_hz(1) == 100, "F_BASE at F_LOW: the lowest band");
a = Morva_new (32000, 300, 8000, 8000, 3, 1, 2);
check (a.center_frequencies_hz(end) == 8000, "F_BASE at F_HIGH: the highest band");

## The structure: field names in order, classes and sizes.
a = Morva_new (16000, 100, 1000, 4000, 2, 3, 1.5);
bands = numel (a.center_frequencies_hz);
check (isstruct (a) && isequal (size (a), [1 1]), "a 1 x 1 structure");
check (isequal (fieldnames (a)', {"type", "center_frequencies_hz", "filters", "fs", "f_low_hz", ...
                                  "f_base_hz", "f_high_hz", "bands_per_erb", "gamma_order", ...
                                  "bandwidth_factor"}), "field names in order");
check (ischar (a.type) && strcmp (a.type, "Morva") && isequal (size (a.type), [1 5]), "type Morva");
check (isa (a.center_frequencies_hz, "double") && isreal (a.center_frequencies_hz) && bands > 5,
       "center frequencies a real double row");
check (isstruct (a.filters) && isequal (size (a.filters), [1 bands]), "filters 1 x bands");
check (isequal (fieldnames (a.filters)', {"type", "coefficient", "state", "gamma_order", ...
                                          "normalization_factor"}), "filter field names in order");
for k = 1:bands
  f = a.filters(k);
  check (ischar (f.type) && strcmp (f.type, "cgammatone"), sprintf ("filter %d: type", k));
  check (isa (f.coefficient, "double") && iscomplex (f.coefficient) && isscalar (f.coefficient),
         sprintf ("filter %d: coefficient a complex scalar", k));
  ## All-zero complex states reach Octave narrowed to real; check_bits accepts that.
  check_bits (f.state, complex (zeros (1, 3)), sprintf ("filter %d: state 1 x order zeros", k));
  check (isa (f.gamma_order, "double") && isequal (f.gamma_order, 3),
         sprintf ("filter %d: order", k));
  check (isa (f.normalization_factor, "double") && isreal (f.normalization_factor)
         && isscalar (f.normalization_factor), sprintf ("filter %d: normalization factor", k));
endfor
scalars = {"fs", "f_low_hz", "f_base_hz", "f_high_hz", "bands_per_erb", "gamma_order", ...
           "bandwidth_factor"};
check (all (cellfun (@(name) isa (a.(name), "double") && isreal (a.(name)) && isscalar (a.(name)),
                     scalars)), "design parameters real double scalars");

defaults = Morva_new (44100, 80, 1000, 16000);
check (isequal (defaults, Morva_new (44100, 80, 1000, 16000, 1, 4, 1)), "defaults: all given");
check (isequal (defaults, Morva_new (44100, 80, 1000, 16000, 1)), "defaults: density given");
check (isequal (defaults, Morva_new (44100, 80, 1000, 16000, 1, 4)), "defaults: order given");
check (! isequal (defaults, Morva_new (44100, 80, 1000, 16000, 1, 4, 2)), "a factor that differs");

clear ans;
Morva_new (16000, 100, 1000, 4000);
check (exist ("ans", "var") && isstruct (ans), "a statement call sets the result");

## Every message, with Octave's "Morva_new: " in front of the plug-in's own text.
[~, texts] = read_cases ("Morva_new");
msg = @(text) host_message ("Morva_new", text);
usage = msg (texts.USAGE);
counts = {"no argument", 1, {};
          "three arguments", 1, {16000, 100, 1000};
          "eight arguments", 1, {16000, 100, 1000, 4000, 1, 4, 1, 1};
          "eight arguments, two results", 2, {16000, 100, 1000, 4000, 1, 4, 1, 1}};
for i = 1:rows (counts)
  check_error (counts{i, 1}, usage, counts{i, 2}, @Morva_new, counts{i, 3}{:});
endfor
check_error ("two results", msg (texts.ONE_RESULT), 2, @Morva_new, 16000, 100, 1000, 4000);

names = {"FSAMPLE", "F_LOW", "F_BASE", "F_HIGH", "BANDS_PER_ERB", "GAMMA_ORDER", ...
         "BANDWIDTH_FACTOR"};
kinds = refusal_table ("not_real_double_scalars");
for i = 1:numel (names)
  for j = 1:rows (kinds)
    ## A bad FSAMPLE value is looked at only after the kind of every argument.
    args = {NaN, 100, 1000, 4000, 1, 4, 1};
    args{i} = kinds{j, 2};
    check_error ([names{i} " " kinds{j, 1}], msg (texts.(["NOT_SCALAR_" names{i}])), 1,
                 @Morva_new, args{:});
  endfor
endfor

## The shared table of refused designs, a case per message label.
[designs, texts] = read_cases ("Morva_new");
refused = 0;
for c = designs(strncmp ({designs.name}, "refused_", 8))
  label = c.name(9:end);
  for [call, what] = c.values
    args = num2cell (call);
    check_error ([label " " what], msg (texts.(label)), 1, @Morva_new, args{:});
    refused += 1;
  endfor
endfor
check (refused > 0, "the case file holds refused designs");
valid = [16000 100 1000 4000 1 4 1];
with = @(i, v) [valid(1:i-1), v, valid(i+1:end)];
bounds = {"GAMMA_ORDER 1", with(6, 1); "GAMMA_ORDER 40", with(6, 40);
          "BANDS_PER_ERB 1000", with(5, 1000); "F_LOW at F_BASE", with(2, 1000)};
for i = 1:rows (bounds)
  args = num2cell (bounds{i, 2});
  try
    check (isstruct (Morva_new (args{:})), [bounds{i, 1} " accepted"]);
  catch err
    check (false, [bounds{i, 1} " accepted: " err.message]);
  end_try_catch
endfor

## The pole bound, |c|^2 >= 2^(-1022/128) with |c|^2 computed as re*re + im*im: the largest
## bandwidth factor whose bands all pass, found by bisection over the bits of the factor, is
## accepted, and the next double is refused.
function ok = poles_pass (fs, fc, factor)
  ok = true;
  for f = fc
    c = band_design (fs, f, 4, factor);
    ok = ok && real (c) * real (c) + imag (c) * imag (c) >= hex2num ("3f702c9a3e778061");
  endfor
endfunction
fc = center_frequencies (100, 1000, 7000, 1);
pass = typecast (1, "uint64");
fail = typecast (50, "uint64");
while (fail - pass > 1)
  middle = pass + idivide (fail - pass, uint64 (2));
  if (poles_pass (16000, fc, typecast (middle, "double")))
    pass = middle;
  else
    fail = middle;
  endif
endwhile
at_bound = typecast (pass, "double");
try
  a = Morva_new (16000, 100, 1000, 7000, 1, 4, at_bound);
  check (abs (abs (a.filters(end).coefficient) - 0.0628) < 1e-4, "at the pole bound: accepted");
catch err
  check (false, ["at the pole bound: " err.message]);
end_try_catch
check_error ("just past the pole bound", msg (texts.POLE_TOO_SMALL), 1, @Morva_new,
             16000, 100, 1000, 7000, 1, 4, typecast (fail, "double"));

## Through Morva_run: one call and 1024-sample blocks carrying the structure give the same bits,
## and a tone at a band's centre comes out of that band with magnitude about 1 (gain 2 on the
## half of a real cosine at +fc; what remains is the band's response at -fc and the onset).
fs = 16000;
a = Morva_new (fs, 100, 1000, 6000);
bands = numel (a.center_frequencies_hz);
tone_band = floor (bands / 2) + 1;
tone = cos (2 * pi * a.center_frequencies_hz(tone_band) * (0:4999) / fs);
[whole, whole_last] = Morva_run (a, tone);
check (isequal (size (whole), [bands 5000]) && iscomplex (whole), "one call: bands x samples");
blocks = complex (zeros (bands, 0));
carried = a;
for first = 1:1024:5000
  [part, carried] = Morva_run (carried, tone(first:min(first + 1023, 5000)));
  blocks = [blocks, part];
endfor
check_bits (blocks, whole, "1024-sample blocks: the output of one call");
check (isequal (carried, whole_last), "1024-sample blocks: the structure of one call");
check (abs (abs (whole(tone_band, end)) - 1) < 1e-4, "a tone at a band's centre: magnitude 1");
check (all (abs (whole([1 end], end)) < 0.1), "a tone at a band's centre: far bands quiet");

finish_suite ();

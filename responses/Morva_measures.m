function m = Morva_measures (analyzer)
% MORVA_MEASURES  Each band's bandwidths and delays, measured from its response.
%   M = MORVA_MEASURES(ANALYZER) is a structure of 1 x bands rows:
%     center_hz         the pole's angle * fs / (2*pi): the design's centre up to rounding
%     bandwidth_3db_hz  between the half-power points of |H|^2 on each side of the centre,
%                       found by bisection (Morva_response's H); NaN where it has none
%     erb_hz            the equivalent rectangular bandwidth: |H|^2 summed over the frequency
%                       circle (at least 64 points per half-power width) over |H|^2 at the centre
%     group_delay_s     -d arg(H)/dw at the centre, order * Re(z / (1 - z)) / fs, z = c*exp(-i*w)
%     envelope_peak_s   the time of the first largest |h| of the impulse response (Morva_run)
%   The bits of the streaming library's model::band_measures and of the Python analyzer's
%   bandwidth_3db_hz, erb_hz, group_delay_s and envelope_peak_s.
%
%   Example:
%     a = Morva_new(16000, 100, 1000, 7000);
%     m = Morva_measures(a);
%     m.erb_hz ./ (24.7 * (4.37 * a.center_frequencies_hz / 1000 + 1))   % about 1
  fs = analyzer.fs;
  order = analyzer.filters(1).gamma_order;
  bands = numel (analyzer.filters);
  m = struct ("center_hz", zeros (1, bands), "bandwidth_3db_hz", zeros (1, bands),
              "erb_hz", zeros (1, bands), "group_delay_s", zeros (1, bands),
              "envelope_peak_s", zeros (1, bands));
  peak_bound = 0;
  for k = 1:bands
    band = analyzer;
    band.filters = analyzer.filters(k);
    band.fs = fs;
    c_re = real (band.filters.coefficient);
    c_im = imag (band.filters.coefficient);
    theta = atan2 (c_im, c_re);
    m.center_hz(k) = theta * fs / (2 * pi);
    top = power_at (band, m.center_hz(k));
    half = 0.5 * top;
    m.bandwidth_3db_hz(k) = half_power_distance (band, m.center_hz(k), half, 1) + ...
                            half_power_distance (band, m.center_hz(k), half, -1);
    if (isnan (m.bandwidth_3db_hz(k)))
      points = 2 ^ 16;
    else
      points = max (4096, ceil (64 * fs / m.bandwidth_3db_hz(k)));
    end
    total = sum (power_at (band, m.center_hz(k) + fs * (0:points - 1) / points));
    m.erb_hz(k) = total * (fs / points) / top;
    cw = cos (theta);
    sw = sin (theta);
    z_re = c_re * cw + c_im * sw;
    z_im = c_im * cw - c_re * sw;
    d_re = 1 - z_re;
    d_im = -z_im;
    m.group_delay_s(k) = order * ((z_re * d_re + z_im * d_im) / (d_re * d_re + d_im * d_im)) / fs;
    radius = sqrt (c_re * c_re + c_im * c_im);
    peak_bound = max (peak_bound, ceil (order / (1 - radius)) + 2);
  end
  % The impulse response in whole blocks of 1024 samples, as the library filters it.
  h = Morva_impulse_response (analyzer, ceil (peak_bound / 1024) * 1024);
  [~, at] = max (real (h) .* real (h) + imag (h) .* imag (h), [], 2);
  m.envelope_peak_s = (at' - 1) / fs;
end

function p = power_at (band, f)
  H = Morva_response (band, f);
  p = real (H) .* real (H) + imag (H) .* imag (H);
end

function d = half_power_distance (band, centre, half, side)
  inside = 0;
  outside = band.fs / 2;
  if (power_at (band, centre + side * outside) >= half)
    d = NaN;
    return;
  end
  for i = 1:200
    mid = 0.5 * (inside + outside);
    if (mid == inside || mid == outside)
      break;
    end
    if (power_at (band, centre + side * mid) >= half)
      inside = mid;
    else
      outside = mid;
    end
  end
  d = 0.5 * (inside + outside);
end

%!test
%! ## The ERB grows with the centre frequency as the published 24.7*(4.37*f/1000 + 1), within a
%! ## few per cent at this rate.
%! a = Morva_new (16000, 100, 1000, 7000);
%! m = Morva_measures (a);
%! published = 24.7 * (4.37 * m.center_hz / 1000 + 1);
%! assert (max (abs (m.erb_hz ./ published - 1)) < 0.03);
%! assert (all (m.bandwidth_3db_hz < m.erb_hz));

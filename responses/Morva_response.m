function H = Morva_response (analyzer, frequencies_hz)
% MORVA_RESPONSE  Each band's complex frequency response, from the analyzer's design.
%   H = MORVA_RESPONSE(ANALYZER, FREQUENCIES_HZ) is bands x numel(FREQUENCIES_HZ): band k's
%   response g / (1 - c*exp(-i*w))^order at each frequency, w = 2*pi*f/ANALYZER.fs, computed
%   from its pole c (filters(k).coefficient), gamma_order and normalization factor g, not by
%   filtering. The bits of the streaming library's model::frequency_response and of the Python
%   analyzer's frequency_response. At a band's centre frequency it is 2: the real part of the
%   band's output passes a cosine there with a gain of about 1.
%
%   Example:
%     a = Morva_new(16000, 100, 1000, 7000);
%     H = Morva_response(a, a.center_frequencies_hz);
%     max(abs(diag(H) - 2))   % below 1e-12
  c = [analyzer.filters.coefficient](:);
  g = [analyzer.filters.normalization_factor](:);
  order = analyzer.filters(1).gamma_order;
  w = 2 * pi * frequencies_hz(:)' / analyzer.fs;
  cw = cos (w);
  sw = sin (w);
  c_re = real (c);
  c_im = imag (c);
  % 1 / d = conj(d) / |d|^2 with d = 1 - c*exp(-i*w), then its power as a running product.
  d_re = 1 - (c_re .* cw + c_im .* sw);
  d_im = -(c_im .* cw - c_re .* sw);
  d2 = d_re .* d_re + d_im .* d_im;
  inv_re = d_re ./ d2;
  inv_im = -d_im ./ d2;
  p_re = inv_re;
  p_im = inv_im;
  for s = 2:order
    re = p_re .* inv_re - p_im .* inv_im;
    p_im = p_re .* inv_im + p_im .* inv_re;
    p_re = re;
  end
  H = complex (g .* p_re, g .* p_im);
end

%!test
%! ## At each band's centre the response is 2: the real part passes a cosine there with gain 1.
%! a = Morva_new (16000, 100, 1000, 7000);
%! H = Morva_response (a, a.center_frequencies_hz);
%! assert (max (abs (diag (H) - 2)) < 1e-12);

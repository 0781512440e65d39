% Morva_new designs the gammatone filterbank Morva_run runs.
%   ANALYZER = Morva_new(FSAMPLE, F_LOW, F_BASE, F_HIGH, [BANDS_PER_ERB],
%       [GAMMA_ORDER], [BANDWIDTH_FACTOR])
%
%   Designs a bank of complex gammatone filters one ERB-number step of
%   1/BANDS_PER_ERB apart, one of them exactly at F_BASE, all in [F_LOW,
%   F_HIGH], every filter state zero: the analyzer structure Morva_run takes.
%   Every argument must be a real, full, double scalar; optional arguments
%   cannot be skipped with [].
%
%   argument          meaning; default; accepted
%   FSAMPLE           sampling rate, Hz; accepted: positive, finite
%   F_LOW             lowest allowed centre frequency, Hz; accepted: 0 < F_LOW
%                     <= F_BASE
%   F_BASE            one band sits exactly here, Hz; accepted: F_LOW <= F_BASE
%                     <= F_HIGH
%   F_HIGH            highest allowed centre frequency, Hz; accepted: F_HIGH <
%                     FSAMPLE/2
%   BANDS_PER_ERB     bands per ERB-number unit; default: 1; accepted: greater
%                     than 0, at most 1000
%   GAMMA_ORDER       filter stages per band; default: 4; accepted: a whole
%                     number from 1 to 40
%   BANDWIDTH_FACTOR  bandwidth in units of ERB(fc); default: 1; accepted:
%                     positive, finite
%
%   result field  value
%
%   type          'Morva'
%
%   center_frequencies_hz
%                 1 x bands row, ascending, one ERB-number step apart
%
%   filters       1 x bands structure array: type 'cgammatone', coefficient
%                 (complex), state (1 x order complex zeros), gamma_order,
%                 normalization_factor
%
%   fs, f_low_hz, f_base_hz, f_high_hz, bands_per_erb, gamma_order,
%    bandwidth_factor
%                 the design parameters, defaults filled in
%
%   The design is in double precision: ERB(f) = 24.7 + f/9.26449 Hz, centre
%   frequencies equally spaced on the ERB-number scale 9.26449*ln(1 +
%   f/(24.7*9.26449)), and for each band a pole c = lambda*e^(i*2pi*fc/FSAMPLE)
%   with lambda = e^(-2pi*b/FSAMPLE), b = BANDWIDTH_FACTOR*ERB(fc)/a_gamma, and
%   a normalization factor 2*(1 - lambda)^gamma, which gives the band a gain of
%   2 at fc.
%
%   The real part of a band's output follows a cosine at fc with a gain near 1,
%   off by the band's response at -fc. Measured at FSAMPLE 16 kHz and 44.1 kHz,
%   the steady-state gain is within 0.1% of 1 for orders of 3 and more except
%   within about 3 bandwidths (BANDWIDTH_FACTOR*ERB(fc)) of 0 Hz and of
%   FSAMPLE/2 at orders 3 and 4, 1.6 at order 8 and 1.1 at order 40: at 16 kHz
%   and order 4 from 82 Hz to 5978 Hz, while the band at 7470 Hz gives 0.855
%   (0.713 at order 8 with factor 1.5). Between 100 Hz and 0.45*FSAMPLE order 1
%   is 0.3% to 8% high, and order 2 from 2.8% low to 0.4% high.
%
%   The bands' equivalent rectangular bandwidth (the power response over the
%   whole frequency circle) is BANDWIDTH_FACTOR*ERB(fc) at low frequencies and
%   grows towards FSAMPLE/2, since a_gamma is the ratio of a continuous
%   gammatone. Measured at FSAMPLE 16 kHz, relative to BANDWIDTH_FACTOR*ERB(fc):
%
%   GAMMA_ORDER, BANDWIDTH_FACTOR  fc 1 kHz  fc 4 kHz  fc 7470 Hz
%   1, 1                           -0.002%   -0.03%    -0.09%
%   4, 1                           +0.02%    +0.22%    +0.75%
%   8, 1.5                         +0.07%    +0.86%    +2.9%
%   40, 1                          +0.15%    +1.75%    +5.9%
%
%   A design Morva_run could not run is refused: a band whose pole has |c|^2 =
%   re^2 + im^2 below 2^(-1022/128), that is |c| below 2^(-1022/256) ~ 0.0628,
%   where the 128-row tables of the pole's powers Morva_run builds would leave
%   the range of normal doubles; a coefficient or normalization factor that is
%   not finite; a normalization factor of 0, a band that would output nothing.
%   The lowest band that fails decides the message. At FSAMPLE 16 kHz with
%   F_HIGH 7000 the largest BANDWIDTH_FACTOR accepted is 9.274 at order 4 (29.68
%   at order 1, 6.216 at order 8).
%
%   Example:
%
%     analyzer = Morva_new(16000, 100, 1000, 6000);  % 28 bands, 108 to 5975 Hz
%     analyzer.filters(1)                            % the lowest band
%
%   message  when
%
%   "Morva_new: needs 4 to 7 input arguments:\n
%           ANALYZER = Morva_new(FSAMPLE, F_LOW, F_BASE, F_HIGH,\n
%                      [BANDS_PER_ERB], [GAMMA_ORDER], [BANDWIDTH_FACTOR])"
%            fewer than 4 or more than 7 arguments
%
%   "Morva_new: returns one result"
%            more than one result asked for
%
%   "Morva_new: NAME must be a real, full, double scalar"
%            an argument that is complex, sparse, not double or not one element
%            (NAME as in the call form)
%
%   "Morva_new: FSAMPLE must be positive and finite"
%            FSAMPLE <= 0, NaN or infinite
%
%   "Morva_new: the frequencies must satisfy\n
%           0 < F_LOW <= F_BASE <= F_HIGH < FSAMPLE/2"
%            frequencies out of order or range, NaN or infinite
%
%   "Morva_new: BANDS_PER_ERB must be greater than 0 and at most 1000"
%            density out of range or NaN
%
%   "Morva_new: GAMMA_ORDER must be a whole number from 1 to 40"
%            order not whole, out of range or NaN
%
%   "Morva_new: BANDWIDTH_FACTOR must be positive and finite"
%            factor <= 0, NaN or infinite
%
%   "Morva_new: the range holds more than 100000 bands;\n
%           lower BANDS_PER_ERB or narrow [F_LOW, F_HIGH]"
%            the layout would have more than 100000 bands
%
%   "Morva_new: F_HIGH is too large: 2*pi*F_HIGH overflows,\n
%           so a band's coefficient is not finite"
%            a band above about 2.86e307 Hz
%
%   "Morva_new: BANDWIDTH_FACTOR is too small for FSAMPLE and GAMMA_ORDER:\n
%           a band's normalization factor is 0"
%            a band whose pole rounds to 1, or whose (1 - lambda)^gamma
%            underflows (FSAMPLE 1e300, or factor 1e-300)
%
%   "Morva_new: BANDWIDTH_FACTOR is too large for FSAMPLE:\n
%           a band's pole is below 0.0628 in magnitude"
%            a band whose pole is too small for the tables (factor 50 at 16 kHz
%            gives poles down to 3.3e-7)
%
%   Messages are the exact texts the plug-ins raise through the host's error
%   call; a \n is a line break. GNU Octave shows each with the function's name
%   and ": " in front.

%!demo
%! analyzer = Morva_new(16000, 100, 1000, 6000);  % 28 bands, 108 to 5975 Hz
%! analyzer.filters(1)                            % the lowest band

%!test
%! a = Morva_new (16000, 100, 1000, 6000);
%! assert (a.type, "Morva");
%! assert (numel (a.center_frequencies_hz), 28);
%! assert (any (a.center_frequencies_hz == 1000));
%! assert (all (diff (a.center_frequencies_hz) > 0));
%! assert (numel (a.filters), 28);
%! assert ([a.filters.gamma_order], 4 * ones (1, 28));
%! assert (all (abs ([a.filters.coefficient]) < 1));
%! assert (all ([a.filters.state] == 0));
%!test
%! a = Morva_new (16000, 100, 1000, 6000, 2, 3, 1.5);
%! assert ([a.bands_per_erb, a.gamma_order, a.bandwidth_factor], [2, 3, 1.5]);
%! assert (size (a.filters(1).state), [1, 3]);
%!error <needs 4 to 7 input arguments> Morva_new (16000, 100, 1000)
%!error <FSAMPLE must be positive and finite> Morva_new (-1, 100, 1000, 6000)
%!error <the frequencies must satisfy> Morva_new (16000, 100, 1000, 9000)
%!error <pole is below 0.0628> Morva_new (16000, 100, 1000, 6000, 1, 4, 50)

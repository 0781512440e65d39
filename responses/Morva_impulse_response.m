function h = Morva_impulse_response (analyzer, len)
% MORVA_IMPULSE_RESPONSE  Each band's response to a unit impulse, by filtering.
%   H = MORVA_IMPULSE_RESPONSE(ANALYZER, LEN) is bands x LEN complex: Morva_run on
%   [1, zeros(1, LEN - 1)] from zero filter states, whatever states ANALYZER holds.
%
%   Example:
%     a = Morva_new(16000, 100, 1000, 7000);
%     h = Morva_impulse_response(a, 2048);
%     plot(abs(h(10, :)))     % the envelope of band 10
  for k = 1:numel (analyzer.filters)
    analyzer.filters(k).state = complex (zeros (size (analyzer.filters(k).state)));
  end
  h = Morva_run (analyzer, [1, zeros(1, len - 1)]);
end

%!test
%! ## Morva_run on a unit impulse, whatever states the analyzer carries.
%! a = Morva_new (16000, 100, 1000, 7000);
%! [~, moved] = Morva_run (a, randn (1, 300));
%! assert (isequal (Morva_impulse_response (moved, 512), Morva_run (a, [1, zeros(1, 511)])));

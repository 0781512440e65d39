% diagfill a Toeplitz matrix with first row R and the column below it from C.
%   T = diagfill(C, R)
%
%   T(i, j) is R(j - i) on and above the diagonal and C(i - j) below it
%   (counting from 0), so C's first element is never read. Inputs count by their
%   elements in storage order; T is numel(C) x numel(R), complex when either
%   input is complex.
%
%   Example:
%
%     T = diagfill([9 2 3], [1 5 6])   % [1 5 6; 2 1 5; 3 2 1]
%
%   message  when
%
%   "More than 2 input arguments."
%            three or more arguments
%
%   "1 or 2 input arguments required."
%            no argument
%
%   "1 input argument: not implemented (yet), use toeplitz."
%            one argument
%
%   "Too many output arguments."
%            two arguments and more than one result asked for
%
%   "diagfill: C and R must be full double arrays."
%            an input that is not a full double array
%
%   "diagfill: C and R must each have at most 2147483647 elements."
%            an input too long for the host's 32-bit sizes
%
%   Messages are the exact texts the plug-ins raise through the host's error
%   call; a \n is a line break. GNU Octave shows each with the function's name
%   and ": " in front.

%!demo
%! T = diagfill([9 2 3], [1 5 6])   % [1 5 6; 2 1 5; 3 2 1]

%!assert (diagfill ([9 2 3], [1 5 6]), [1 5 6; 2 1 5; 3 2 1])
%!assert (diagfill ([0; 2; 3; 4], [1 5]), toeplitz ([1 2 3 4], [1 5]))
%!assert (diagfill ([0 1i], [2 3i]), [2 3i; 1i 2])
%!assert (size (diagfill (zeros (1, 0), [1 2])), [0, 2])
%!error <More than 2 input arguments.> diagfill (1, 2, 3)
%!error <1 input argument: not implemented> diagfill (1)
%!error <C and R must be full double arrays.> diagfill (single (1), 2)

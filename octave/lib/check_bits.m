## check_bits (actual, expected, what): a full double array of the expected size whose real and
## imaginary parts have exactly the expected bits. Octave hands back a complex result whose
## imaginary parts are all zero as a real array, so a real ACTUAL stands for such a result.
function check_bits (actual, expected, what)
  ok = isa (actual, "double") && ! issparse (actual) && isequal (size (actual), size (expected));
  if (ok && isreal (actual))
    ok = all (imag (expected(:)) == 0) && same_bits (actual, real (expected));
  elseif (ok)
    ok = same_bits (real (actual), real (expected)) && same_bits (imag (actual), imag (expected));
  endif
  check (ok, what);
endfunction

function same = same_bits (a, b)
  same = isequal (typecast (a(:), "uint64"), typecast (b(:), "uint64"));
endfunction

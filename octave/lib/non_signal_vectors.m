## arrays = non_signal_vectors (): name and value of every array a signal vector argument (a real,
## full, double row, column or 1 x 1 value) must refuse, one row each.
function arrays = non_signal_vectors ()
  arrays = {"0 x 0",           zeros(0, 0);
            "1 x 0",           zeros(1, 0);
            "0 x 1",           zeros(0, 1);
            "2 x 3",           ones(2, 3);
            "single",          single([1 2]);
            "int16",           int16([1 2]);
            "logical",         [true false];
            "char",            "ab";
            "sparse",          sparse([1 0 2]);
            "complex",         [1+2i 3];
            "complex, zero imaginary parts", complex([1 2], [0 0]);
            "struct",          struct("a", 1);
            "cell",            {1, 2}};
endfunction

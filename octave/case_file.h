// Case files: named arrays of doubles, written once and read by the suites of both hosts. The text
// form, whitespace-separated, with '#' starting a comment line:
//   case NAME
//   LABEL M N real    followed by M*N values, column-major
//   LABEL M N complex followed by M*N real parts, then M*N imaginary parts
// Every value is the IEEE-754 bit pattern of a double as 16 hexadecimal digits, so a value reads
// back with exactly the bits it was written with.
#ifndef OCTAVE_CASE_FILE_H
#define OCTAVE_CASE_FILE_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

struct Matrix {
  size_t m = 0, n = 0;
  bool complex = false;
  std::vector<double> re, im;  // m*n each, column-major; im empty when real
};

struct Case {
  std::string name;
  std::vector<std::pair<std::string, Matrix>> values;  // in file order
  bool has(const std::string& label) const;
  const Matrix& at(const std::string& label) const;  // throws std::out_of_range when absent
};

// The cases of a file's text; throws std::runtime_error on malformed text.
std::vector<Case> parse_cases(const std::string& text);
// A file's text: header lines as comments, then the cases.
std::string format_cases(const std::vector<std::string>& header, const std::vector<Case>& cases);

#endif

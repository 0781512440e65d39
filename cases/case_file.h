// Case files: named arrays and texts, written once and read by the tests of both hosts. The text
// form, one entry header a line, '#' starting a comment line:
//   case NAME
//   LABEL M N real         followed by M*N values, column-major (a double array)
//   LABEL M N complex      followed by M*N real parts, then M*N imaginary parts
//   LABEL M N KIND real    KIND one of single int8 uint8 int16 uint16 int32 uint32 int64 uint64
//   LABEL M N KIND complex   logical char: M*N values (and M*N imaginary parts) converted to the
//                            class as the host converts them
//   LABEL M N sparse real  a sparse double array of the M*N values
//   LABEL M N cell real    a cell array whose element i holds value i as a 1 x 1 double
//   LABEL M N struct real  a structure array with one field a, element i's holding value i
//   LABEL text "TEXT"      a text, with \n, \t, \" and \\ standing for themselves
// Every value is the IEEE-754 bit pattern of a double as 16 hexadecimal digits, so a value reads
// back with exactly the bits it was written with.
#ifndef CASES_CASE_FILE_H
#define CASES_CASE_FILE_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace case_file {

struct Matrix {
  size_t m = 0, n = 0;
  bool complex = false;
  std::vector<double> re, im;  // m*n each, column-major; im empty when real
  std::string kind = "double";
  bool operator==(const Matrix& o) const {
    return m == o.m && n == o.n && complex == o.complex && re == o.re && im == o.im &&
           kind == o.kind;
  }
};

struct Case {
  std::string name;
  std::vector<std::pair<std::string, Matrix>> values;      // in file order
  std::vector<std::pair<std::string, std::string>> texts;  // in file order, after the values
  bool has(const std::string& label) const;
  const Matrix& at(const std::string& label) const;         // throws std::out_of_range when absent
  const std::string& text(const std::string& label) const;  // the same
};

// The cases of a file's text; throws std::runtime_error on malformed text.
std::vector<Case> parse_cases(const std::string& text);
// A file's text: header lines as comments, then the cases.
std::string format_cases(const std::vector<std::string>& header, const std::vector<Case>& cases);
// The cases of CASE_DIR/<name>.cases, read from the file; throws std::runtime_error when it
// cannot be read or parsed.
std::vector<Case> read_cases(const std::string& dir, const std::string& name);
// The case of that name among cases; throws std::out_of_range when absent.
const Case& case_named(const std::vector<Case>& cases, const std::string& name);
// The text of that label in the case "messages" of dir/<file>.cases: what a plug-in must print or
// raise, exactly. Throws std::runtime_error as read_cases, std::out_of_range when there is none.
std::string message_text(const std::string& dir, const std::string& file, const std::string& label);

}  // namespace case_file

#endif

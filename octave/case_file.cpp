/*
 * Turns lists of cases into text and back without losing a bit, since doubles travel as
 * hexadecimal bit patterns and not as decimals. format_cases writes through write_values and
 * hex_of; parse_cases drops the comment lines, then reads the rest word by word through value_of.
 * Malformed text throws, so a caller never gets part of a list.
 */
#include "case_file.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace {

std::string hex_of(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, bits);
  return text;
}

double value_of(const std::string& hex) {
  // std::stoull alone would accept a sign, a 0x prefix or trailing text, so length and digits are
  // checked first; upper-case digits are refused too. Sixteen digits fit 64 bits exactly:
  // 3ff0000000000000 gives 1.0.
  if (hex.size() != 16 || hex.find_first_not_of("0123456789abcdef") != std::string::npos)
    throw std::runtime_error("case file: bad value '" + hex + "'");
  const uint64_t bits = std::stoull(hex, nullptr, 16);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

void write_values(std::ostringstream& out, const std::vector<double>& values) {
  for (size_t i = 0; i < values.size(); ++i) out << (i % 4 == 0 ? "\n " : " ") << hex_of(values[i]);
}

}  // namespace

bool Case::has(const std::string& label) const {
  for (const auto& [name, value] : values)
    if (name == label) return true;
  return false;
}

const Matrix& Case::at(const std::string& label) const {
  for (const auto& [name, value] : values)
    if (name == label) return value;
  throw std::out_of_range("case " + name + ": no " + label);
}

std::vector<Case> parse_cases(const std::string& text) {
  std::istringstream lines(text);
  std::string words, line;
  // A '#' marks a comment only in the first column; after a space it is read as an ordinary word.
  while (std::getline(lines, line))
    if (line.empty() || line[0] != '#') words += line + "\n";
  std::istringstream in(words);
  std::vector<Case> cases;
  std::string word;
  while (in >> word) {
    if (word == "case") {
      cases.emplace_back();
      if (!(in >> cases.back().name)) throw std::runtime_error("case file: case without a name");
      continue;
    }
    if (cases.empty()) throw std::runtime_error("case file: '" + word + "' before any case");
    Matrix a;
    std::string kind;
    if (!(in >> a.m >> a.n >> kind) || (kind != "real" && kind != "complex"))
      throw std::runtime_error("case file: bad header of " + word);
    a.complex = kind == "complex";
    for (std::vector<double>* part : {&a.re, &a.im}) {
      if (part == &a.im && !a.complex) break;
      // An empty array, such as 0 x 3, takes no values, so the next word read is already a label
      // or "case".
      for (size_t i = 0; i < a.m * a.n; ++i) {
        std::string hex;
        if (!(in >> hex)) throw std::runtime_error("case file: " + word + " cut short");
        part->push_back(value_of(hex));
      }
    }
    cases.back().values.emplace_back(word, std::move(a));
  }
  return cases;
}

std::string format_cases(const std::vector<std::string>& header, const std::vector<Case>& cases) {
  std::ostringstream out;
  for (const std::string& line : header) out << "# " << line << "\n";
  for (const Case& c : cases) {
    out << "\ncase " << c.name << "\n";
    for (const auto& [label, a] : c.values) {
      out << label << " " << a.m << " " << a.n << (a.complex ? " complex" : " real");
      write_values(out, a.re);
      if (a.complex) write_values(out, a.im);
      out << "\n";
    }
  }
  return out.str();
}

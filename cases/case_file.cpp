/*
 * Turns named arrays and texts into a line-based text form and back, keeping every double bit for
 * bit. Reading goes from a file's whole content through one pass over its lines, which either open
 * a case, add an entry to the latest case or fill the array whose header came last. Writing
 * produces the same grammar, so its output parses again. Malformed text raises std::runtime_error,
 * while a lookup that finds nothing raises std::out_of_range.
 */
#include "case_file.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace case_file {
namespace {

const char* const kKinds[] = {"double",  "single", "int8",   "uint8", "int16",
                              "uint16",  "int32",  "uint32", "int64", "uint64",
                              "logical", "char",   "sparse", "cell",  "struct"};

bool is_kind(const std::string& word) {
  for (const char* kind : kKinds)
    if (word == kind) return true;
  return false;
}

// Copies the bits rather than printing a number, so -0.0 and NaN payloads survive: 1.0 becomes
// 3ff0000000000000. The buffer holds 16 digits and the terminating null.
std::string hex_of(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, bits);
  return text;
}

double value_of(const std::string& hex) {
  // Checked before std::stoull, which by itself would also take a sign, a 0x prefix or fewer
  // digits. Only lower case passes, as hex_of writes it.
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

std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '"' || c == '\\')
      out += std::string("\\") + c;
    else
      out += c;
  }
  return out;
}

std::string unescaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // Steps onto the character after the backslash, so an escaped backslash is consumed as a pair
    // and cannot start another escape.
    if (++i == text.size()) throw std::runtime_error("case file: text ends in a backslash");
    const char c = text[i];
    if (c == 'n')
      out += '\n';
    else if (c == 't')
      out += '\t';
    else if (c == '"' || c == '\\')
      out += c;
    else
      throw std::runtime_error(std::string("case file: unknown escape \\") + c);
  }
  return out;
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
  // Outside the loop, name is the case's own name again; inside it, the binding hides the member.
  throw std::out_of_range("case " + name + ": no " + label);
}

const std::string& Case::text(const std::string& label) const {
  for (const auto& [name, value] : texts)
    if (name == label) return value;
  throw std::out_of_range("case " + name + ": no text " + label);
}

std::vector<Case> parse_cases(const std::string& text) {
  std::istringstream lines(text);
  std::vector<Case> cases;
  std::string line;
  // Points into the last case's values. It stays valid because no case or entry is appended while
  // it is set.
  Matrix* pending = nullptr;  // the array whose values the next lines hold
  size_t wanted = 0;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    if (pending != nullptr) {
      std::string hex;
      while (words >> hex) {
        // Fills re first, then im: a 2 x 3 complex array wants 12 values, 6 for each. Surplus
        // values of a real array land in im too, and the count check after the line rejects them.
        std::vector<double>& part =
            pending->re.size() < pending->m * pending->n ? pending->re : pending->im;
        part.push_back(value_of(hex));
      }
      if (pending->re.size() + pending->im.size() > wanted)
        throw std::runtime_error("case file: too many values");
      if (pending->re.size() + pending->im.size() == wanted) pending = nullptr;
      continue;
    }
    std::string label, word;
    if (!(words >> label)) continue;
    if (label == "case") {
      cases.emplace_back();
      if (!(words >> cases.back().name)) throw std::runtime_error("case file: case without a name");
      continue;
    }
    if (cases.empty()) throw std::runtime_error("case file: '" + label + "' before any case");
    if (!(words >> word)) throw std::runtime_error("case file: bad header of " + label);
    if (word == "text") {
      // The first and last quotes of the line delimit the text, so escaped quotes between them
      // need no special care here.
      const size_t open = line.find('"'), close = line.rfind('"');
      if (open == std::string::npos || close == open)
        throw std::runtime_error("case file: text " + label + " not quoted");
      cases.back().texts.emplace_back(label, unescaped(line.substr(open + 1, close - open - 1)));
      continue;
    }
    Matrix a;
    std::string kind;
    try {
      a.m = std::stoul(word);
    } catch (const std::exception&) {
      throw std::runtime_error("case file: bad header of " + label);
    }
    if (!(words >> a.n >> kind)) throw std::runtime_error("case file: bad header of " + label);
    // An explicit "double" is not taken as a kind and fails the real/complex check below;
    // format_cases leaves that word out.
    if (is_kind(kind) && kind != "double") {
      a.kind = kind;
      if (!(words >> kind)) throw std::runtime_error("case file: bad header of " + label);
    }
    if (kind != "real" && kind != "complex")
      throw std::runtime_error("case file: bad header of " + label);
    a.complex = kind == "complex";
    wanted = a.m * a.n * (a.complex ? 2 : 1);
    cases.back().values.emplace_back(label, std::move(a));
    // An empty array, say 0 x 5, has no value lines, so the next line must be read as a header.
    if (wanted != 0) pending = &cases.back().values.back().second;
  }
  if (pending != nullptr) throw std::runtime_error("case file: values cut short");
  return cases;
}

std::string format_cases(const std::vector<std::string>& header, const std::vector<Case>& cases) {
  std::ostringstream out;
  for (const std::string& line : header) out << "# " << line << "\n";
  for (const Case& c : cases) {
    out << "\ncase " << c.name << "\n";
    for (const auto& [label, a] : c.values) {
      out << label << " " << a.m << " " << a.n << (a.kind == "double" ? "" : " " + a.kind)
          << (a.complex ? " complex" : " real");
      // Each call starts its own line and breaks after every fourth value, so imaginary parts
      // never share a line with real ones. With no values it writes nothing, and the newline below
      // just ends the header.
      write_values(out, a.re);
      if (a.complex) write_values(out, a.im);
      out << "\n";
    }
    for (const auto& [label, text] : c.texts) out << label << " text \"" << escaped(text) << "\"\n";
  }
  return out.str();
}

std::vector<Case> read_cases(const std::string& dir, const std::string& name) {
  const std::string path = dir + "/" + name + ".cases";
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  return parse_cases(text.str());
}

// The result refers into cases, so the caller must keep that vector alive.
const Case& case_named(const std::vector<Case>& cases, const std::string& name) {
  for (const Case& c : cases)
    if (c.name == name) return c;
  throw std::out_of_range("no case " + name);
}

std::string message_text(const std::string& dir, const std::string& file,
                         const std::string& label) {
  // Returned by value because the parsed cases are temporaries that die at the end of this
  // statement.
  return case_named(read_cases(dir, file), "messages").text(label);
}

}  // namespace case_file

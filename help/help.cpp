/*
 * Turns the README's Markdown into one help text per plug-in section, working line by line on a
 * few kinds of block. files() finds the plug-in part and its sections, and render_blocks picks the
 * treatment of a block from how its first line starts. Prose and cells go through plain() before
 * anything measures them, since unmarking and respelling change their length; code lines are
 * neither respelled nor wrapped. The renderers return lines without the comment sign, which
 * files() puts on last. Nothing is kept between calls, and a README that cannot be rendered ends
 * in std::runtime_error.
 */
#include "help.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace help {
namespace {

using Lines = std::vector<std::string>;

// Body lines start after "%" and this many blanks; a table's descriptions start further in.
constexpr size_t kIndent = 3;
// One column is left for the "%" that files() puts before each line.
constexpr size_t kContentWidth = kWidth - 1;
// Bounds how far a table's descriptions are pushed in: they start at most 3 + 18 + 2 = 23 blanks
// from the "%".
constexpr size_t kMaxTermWidth = 18;

// Text that ends in a line break gives a last empty line, and empty text gives one empty line, so
// the result always has an element.
Lines split_lines(const std::string& text) {
  Lines lines;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool starts_with(const std::string& s, const std::string& prefix) {
  // compare cuts the range at the end of s, so a line shorter than the prefix is unequal rather
  // than an error.
  return s.compare(0, prefix.size(), prefix) == 0;
}

bool is_blank(const std::string& s) {
  // An empty line counts as blank. The unsigned char matters because isspace is undefined for
  // negative values.
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}

std::string trim(const std::string& s) {
  const size_t first = s.find_first_not_of(' ');
  // Without this return, substr would be called with npos and throw for an empty or all-blank
  // text.
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// The README's non-ASCII characters and how the help files spell them.
struct Spelling {
  const char* utf8;
  const char* ascii;
};
// The multiplication sign brings its own blanks, so "2×3" becomes "2 x 3"; where the README
// already has blanks around it, units() drops the surplus outside quotes.
const Spelling kSpellings[] = {
    {"\u00b7", "*"},     {"\u2212", "-"},      {"\u2014", "-"},     {"\u2013", "-"},
    {"\u2264", "<="},    {"\u2265", ">="},     {"\u00d7", " x "},   {"\u2026", "..."},
    {"\u2248", "~"},     {"\u03bb", "lambda"}, {"\u03b3", "gamma"}, {"\u03c0", "pi"},
    {"\u03b8", "theta"}, {"\u00b2", "^2"},
};

std::string ascii(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out += text[i++];
      continue;
    }
    // i stands at the start of a character here, because whole sequences are skipped below. No
    // UTF-8 character is the beginning of another, so at most one spelling matches.
    const Spelling* found = nullptr;
    for (const Spelling& s : kSpellings)
      if (text.compare(i, std::char_traits<char>::length(s.utf8), s.utf8) == 0) found = &s;
    if (found == nullptr)
      throw std::runtime_error("help: no ASCII spelling for a character in: " + text);
    out += found->ascii;
    i += std::char_traits<char>::length(found->utf8);
  }
  return out;
}

// Words, except that a double-quoted text, with what sticks to its closing quote, is one unit.
Lines units(const std::string& text) {
  Lines out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    size_t end = text.find(' ', i);
    // Only a quote that starts a unit opens a quoted text, and one that is never closed is taken
    // as an ordinary word. For example, "a b", c gives the units "a b", and c.
    const size_t closing = text[i] == '"' ? text.find('"', i + 1) : std::string::npos;
    if (closing != std::string::npos) end = text.find(' ', closing);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(i, end - i));
    i = end;
  }
  return out;
}

// Pieces of a unit: a quoted one breaks after each \n, the next piece keeping its leading blanks.
Lines pieces(const std::string& unit) {
  Lines out;
  size_t start = 0;
  // Looks for a backslash followed by the letter n, as messages are written in the README, not for
  // a line break character. Both stay at the end of their piece.
  for (size_t at; unit[0] == '"' && (at = unit.find("\\n", start)) != std::string::npos;) {
    out.push_back(unit.substr(start, at + 2 - start));
    start = at + 2;
  }
  out.push_back(unit.substr(start));
  return out;
}

// Fills lines of kContentWidth: the first starts `first` blanks in, the others `rest` blanks in.
// Empty text gives one line of `first` blanks, for a term or a dash to go into.
Lines wrap(const std::string& text, size_t first, size_t rest) {
  Lines lines;
  std::string line(first, ' ');
  bool empty = true;
  for (const std::string& unit : units(text)) {
    const Lines parts = pieces(unit);
    // Only the first piece has to fit, as the later ones get lines of their own. With 70 columns
    // used, a piece of 8 still fits (70 + 1 + 8 = 79) and one of 9 does not. A piece too long for
    // any line is not cut but runs over.
    if (!empty && line.size() + 1 + parts[0].size() > kContentWidth) {
      lines.push_back(line);
      line.assign(rest, ' ');
      empty = true;
    }
    line += (empty ? "" : " ") + parts[0];
    empty = false;
    // The last piece stays in line unpushed, so the units after it can follow on the same line.
    for (size_t p = 1; p < parts.size(); ++p) {
      lines.push_back(line);
      line = std::string(rest, ' ') + parts[p];
    }
  }
  if (!empty || lines.empty()) lines.push_back(line);
  return lines;
}

// For an all-blank line find_last_not_of gives npos, and npos + 1 is 0, so the whole line is
// erased.
void trim_end(std::string& line) { line.erase(line.find_last_not_of(' ') + 1); }

Lines table_cells(const std::string& row) {
  Lines cells;
  std::string cell;
  // Starts after the row's leading "|". A cell is stored when its closing "|" is met, so text
  // after the last one is dropped. Escaped bars are resolved here, before plain(), because they
  // must not end a cell.
  for (size_t i = 1; i < row.size(); ++i) {
    if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
      cell += '|';
      ++i;
    } else if (row[i] == '|') {
      cells.push_back(plain(trim(cell)));
      cell.clear();
    } else {
      cell += row[i];
    }
  }
  return cells;
}

// Columns side by side when they fit; else each row's first cell as a term, the others after it
// as its description, those past the second labelled with their heading. Rows are set apart when
// some term stands on lines of its own.
Lines render_table(const Lines& rows) {
  std::vector<Lines> cells;
  for (size_t r = 0; r < rows.size(); ++r)
    if (r != 1) cells.push_back(table_cells(rows[r]));  // row 1 is the |---| line
  // The heading row sets the number of columns; shorter rows are filled up with empty cells below.
  const size_t columns = cells[0].size();
  std::vector<size_t> widths(columns, 0);
  for (const Lines& row : cells)
    for (size_t c = 0; c < columns && c < row.size(); ++c)
      widths[c] = std::max(widths[c], row[c].size());
  // Two blanks go between columns. Widths of 8, 7 and 7 give 3 + 4 + 22 = 29, which fits.
  size_t total = kIndent + 2 * (columns - 1);
  for (size_t w : widths) total += w;

  Lines out;
  if (total <= kContentWidth) {
    for (const Lines& row : cells) {
      std::string line(kIndent, ' ');
      for (size_t c = 0; c < columns; ++c) {
        const std::string cell = c < row.size() ? row[c] : "";
        line += cell;
        if (c + 1 < columns) line += std::string(widths[c] - cell.size() + 2, ' ');
      }
      out.push_back(trim(line).empty() ? "" : line.substr(0, line.find_last_not_of(' ') + 1));
    }
    return out;
  }

  // Terms too wide for the column stand on lines of their own.
  size_t term_width = 0;
  // Terms above the limit are left out, so one long name does not push all descriptions to the
  // right. With terms of 8, 1 and 25 characters the width is 8 and descriptions start at 3 + 8 + 2
  // = 13.
  for (const Lines& row : cells)
    if (row[0].size() <= kMaxTermWidth) term_width = std::max(term_width, row[0].size());
  const size_t description_at = kIndent + term_width + 2;
  // widths[0] covers every term, so it exceeds term_width exactly when some term was over the
  // limit.
  const bool spaced = term_width < widths[0];
  for (size_t r = 0; r < cells.size(); ++r) {
    if (spaced && r > 0) out.push_back("");
    const Lines& row = cells[r];
    std::string description = row.size() > 1 ? row[1] : "";
    // A lone "-" is how plain() leaves a cell holding just a dash, so it counts as no value. A row
    // of X, "a value" and 1 under the heading "default" reads "a value; default: 1". Rows must not
    // have more cells than the heading, which c indexes as well.
    for (size_t c = 2; c < row.size(); ++c) {
      if (r == 0)
        description += "; " + row[c];
      else if (!row[c].empty() && row[c] != "-")
        description += "; " + cells[0][c] + ": " + row[c];
    }
    Lines lines = wrap(description, description_at, description_at);
    if (row[0].size() <= term_width) {
      // wrap() began this line with description_at blanks, so the term overwrites blanks only and
      // at least two remain before the description.
      lines[0].replace(kIndent, row[0].size(), row[0]);
      trim_end(lines[0]);
    } else {
      Lines term = wrap(row[0], kIndent, kIndent + 1);
      lines.insert(lines.begin(), term.begin(), term.end());
    }
    out.insert(out.end(), lines.begin(), lines.end());
  }
  return out;
}

// Markdown blocks of the few kinds the README's plug-in sections use.
Lines render_blocks(const Lines& lines, size_t begin, size_t end) {
  std::vector<Lines> blocks;
  size_t i = begin;
  auto at = [&](size_t k) -> const std::string& { return lines[k]; };
  while (i < end) {
    if (is_blank(at(i))) {
      ++i;
    } else if (starts_with(at(i), "    ")) {
      Lines code;
      // Blank lines inside the code are kept and those at its end removed. The block's first line
      // is not blank, so the removal stops there at the latest.
      while (i < end && (starts_with(at(i), "    ") || is_blank(at(i)))) {
        code.push_back(is_blank(at(i)) ? "" : std::string(kIndent + 2, ' ') + at(i).substr(4));
        ++i;
      }
      while (code.back().empty()) code.pop_back();
      // Code is printed as it stands, so a line that ascii() would respell is refused, not
      // altered.
      for (const std::string& line : code)
        if (ascii(line) != line)
          throw std::runtime_error("help: a code line is not ASCII: " + line);
      blocks.push_back(code);
    } else if (starts_with(at(i), "|")) {
      Lines rows;
      while (i < end && starts_with(at(i), "|")) rows.push_back(at(i++));
      blocks.push_back(render_table(rows));
    } else if (starts_with(at(i), "- ")) {
      Lines list;
      while (i < end && starts_with(at(i), "- ")) {
        std::string item = at(i++).substr(2);
        // Lines up to a blank one or the next dash belong to the item, whatever they start with.
        while (i < end && !is_blank(at(i)) && !starts_with(at(i), "- "))
          item += " " + trim(at(i++));
        Lines wrapped = wrap(plain(item), kIndent + 2, kIndent + 2);
        // The text starts two columns after the dash. An empty item is a line of blanks from
        // wrap(), and trimming leaves just its dash.
        wrapped[0].replace(kIndent, 1, "-");
        trim_end(wrapped[0]);
        list.insert(list.end(), wrapped.begin(), wrapped.end());
      }
      blocks.push_back(list);
    } else {
      // A paragraph takes in each line up to a blank one, so a table, list or code block needs a
      // blank line before it to be recognised.
      std::string paragraph = at(i++);
      while (i < end && !is_blank(at(i))) paragraph += " " + trim(at(i++));
      // A call form, all one code span, hangs below its start.
      const bool call = paragraph.size() > 1 && paragraph.front() == '`' &&
                        paragraph.back() == '`' && paragraph.find('`', 1) == paragraph.size() - 1;
      blocks.push_back(wrap(plain(paragraph), kIndent, call ? kIndent + 4 : kIndent));
    }
  }
  Lines out;
  for (size_t b = 0; b < blocks.size(); ++b) {
    if (b > 0) out.push_back("");
    out.insert(out.end(), blocks[b].begin(), blocks[b].end());
  }
  return out;
}

// The name in a heading or cell written as `NAME`.
std::string code_name(const std::string& text) {
  // Without a backtick open + 1 wraps round to 0, which is harmless because open itself is tested
  // below.
  const size_t open = text.find('`'), close = text.find('`', open + 1);
  return open == std::string::npos || close == std::string::npos
             ? ""
             : text.substr(open + 1, close - open - 1);
}

std::string summary_of(const Lines& lines, const std::string& name) {
  for (const std::string& line : lines)
    if (starts_with(line, "|")) {
      // Cells come back unmarked, so a name written as a code span in the table equals the bare
      // name from code_name. The first matching row wins, and its last cell is the summary.
      const Lines cells = table_cells(line);
      if (cells.size() > 1 && cells[0] == name) return cells.back();
    }
  throw std::runtime_error("help: no line of the overview table for " + name);
}

// The code block after a line "Example:", as it stands in the README but one blank in.
Lines example_of(const Lines& lines, size_t begin, size_t end) {
  Lines code;
  size_t i = begin;
  while (i < end && lines[i] != "Example:") ++i;
  // Steps over the "Example:" line. When there is none, i passes end, both loops are skipped and
  // the result is empty.
  for (++i; i < end && is_blank(lines[i]); ++i) {
  }
  // Cutting three of the four blanks leaves the one that stands after "%!" in the demo. The first
  // line not indented by four blanks ends the example, an empty one included.
  for (; i < end && starts_with(lines[i], "    "); ++i) code.push_back(lines[i].substr(3));
  return code;
}

}  // namespace

std::string plain(const std::string& markdown) {
  std::string out;
  bool in_code = false;
  for (size_t i = 0; i < markdown.size(); ++i) {
    const char c = markdown[i];
    // Escapes are resolved inside code spans too. A backslash before any other character stays, so
    // the \n in a message survives for pieces() to find.
    if (c == '\\' && i + 1 < markdown.size() &&
        std::string("`*|\\").find(markdown[i + 1]) != std::string::npos) {
      out += markdown[++i];
    } else if (c == '`') {
      in_code = !in_code;
    } else if (!in_code && c == '*' && i + 1 < markdown.size() && markdown[i + 1] == '*') {
      // Only doubled asterisks outside code are dropped; a single one is kept as a multiplication
      // sign.
      ++i;
    } else {
      out += c;
    }
  }
  return ascii(out);
}

std::vector<File> files(const std::string& readme) {
  const Lines lines = split_lines(readme);
  const auto heading = std::find_if(lines.begin(), lines.end(),
                                    [](const std::string& l) { return l == "## The plug-ins"; });
  if (heading == lines.end()) throw std::runtime_error("help: no \"## The plug-ins\" section");
  const size_t top = static_cast<size_t>(heading - lines.begin());
  // Section headings do not end the search: "### " has a third "#" where "## " has its blank.
  size_t bottom = top + 1;
  while (bottom < lines.size() && !starts_with(lines[bottom], "## ")) ++bottom;

  std::vector<size_t> sections;
  for (size_t i = top + 1; i < bottom; ++i)
    if (starts_with(lines[i], "### ")) sections.push_back(i);
  if (sections.empty()) throw std::runtime_error("help: no plug-in sections");
  const Lines note = render_blocks(lines, top + 1, sections[0]);
  // Summaries are looked up only above the heading, so tables within the sections cannot supply
  // one.
  const Lines overview(lines.begin(), lines.begin() + static_cast<long>(top));

  std::vector<File> out;
  for (size_t s = 0; s < sections.size(); ++s) {
    const std::string name = code_name(lines[sections[s]]);
    const size_t end = s + 1 < sections.size() ? sections[s + 1] : bottom;
    // The README's last column has no full stop, so it is added here. wrap() joins words with
    // single blanks, whatever stands between name and summary.
    Lines body = wrap(name + "  " + summary_of(overview, name) + ".", 1, kIndent);
    const Lines section = render_blocks(lines, sections[s] + 1, end);
    body.insert(body.end(), section.begin(), section.end());
    if (!note.empty()) {
      body.push_back("");
      body.insert(body.end(), note.begin(), note.end());
    }
    File file{name, ""};
    // An empty line becomes a bare "%", which keeps the comment in one piece; a truly empty line
    // would end it before the demo.
    for (const std::string& line : body) file.text += "%" + line + "\n";
    const Lines example = example_of(lines, sections[s] + 1, end);
    if (!example.empty()) {
      file.text += "\n%!demo\n";
      for (const std::string& line : example) file.text += "%!" + line + "\n";
    }
    out.push_back(file);
  }
  return out;
}

}  // namespace help

// The help files written from small READMEs made here, and from the project's own README.
#include "help.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

const char kReadme[] =
    "# Title\n"
    "\n"
    "| plug-in | call | what it does |\n"
    "|---|---|---|\n"
    "| `twice` | `Y = twice(X)` | doubles its argument |\n"
    "\n"
    "## The plug-ins\n"
    "\n"
    "Messages are exact; a `\\n` is a line break.\n"
    "\n"
    "### `twice`\n"
    "`Y = twice(X)`\n"
    "\n"
    "Gives **2**·X, for any real X ≤ 1e300.\n"
    "\n"
    "| argument | meaning | default |\n"
    "|---|---|---|\n"
    "| X | a value | — |\n"
    "\n"
    "| argument | meaning that takes far more room than one line of help text can hold, so "
    "the table is laid out as terms | default |\n"
    "|---|---|---|\n"
    "| X | a value | 1 |\n"
    "| Y | | — |\n"
    "| A_VERY_LONG_ARGUMENT_NAME | another | — |\n"
    "\n"
    "- one item\n"
    "  continued\n"
    "- \n"
    "\n"
    "Example:\n"
    "\n"
    "    y = twice(2)   % 4\n"
    "\n"
    "| message | when |\n"
    "|---|---|\n"
    "| \"twice: needs one argument and this message is long enough to be wrapped,\\n       "
    "next line  kept as written\" | a count other than 1 |\n"
    "\n"
    "## After\n"
    "Not part of any help.\n";

TEST(HelpFiles, RenderEachKindOfBlock) {
  const std::vector<help::File> files = help::files(kReadme);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "twice");
  EXPECT_THAT(lines_of(files[0].text),
              ::testing::ElementsAre(
                  // The summary ends with a full stop, so lookfor shows it alone.
                  "% twice doubles its argument.", "%   Y = twice(X)", "%",
                  "%   Gives 2*X, for any real X <= 1e300.", "%",
                  // Columns that fit stand side by side.
                  "%   argument  meaning  default", "%   X         a value  -", "%",
                  // Else terms and descriptions, the rows set apart once a term stands alone.
                  "%   argument  meaning that takes far more room than one line of help text can",
                  "%             hold, so the table is laid out as terms; default", "%",
                  "%   X         a value; default: 1", "%", "%   Y", "%",
                  "%   A_VERY_LONG_ARGUMENT_NAME", "%             another", "%",
                  // An empty description or item leaves its term or dash alone.
                  "%   - one item continued", "%   -", "%", "%   Example:", "%",
                  "%     y = twice(2)   % 4", "%", "%   message  when", "%",
                  // A message breaks only after its \n, keeping its spacing.
                  "%   \"twice: needs one argument and this message is long enough to be "
                  "wrapped,\\n",
                  "%           next line  kept as written\"", "%            a count other than 1",
                  "%", "%   Messages are exact; a \\n is a line break.",
                  // The example again, apart from the help, as Octave's demo runs it.
                  "", "%!demo", "%! y = twice(2)   % 4"));
}

TEST(HelpFiles, RefuseAReadmeTheyCannotBeWrittenFrom) {
  const std::string readme(kReadme);
  auto without = [&](const std::string& part) {
    std::string text = readme;
    text.erase(text.find(part), part.size());
    return text;
  };
  EXPECT_THROW(help::files(without("## The plug-ins\n")), std::runtime_error);
  EXPECT_THROW(help::files(without("| `twice` | `Y = twice(X)` | doubles its argument |\n")),
               std::runtime_error);
  std::string unspellable = readme;
  unspellable.insert(unspellable.find("Gives"), "\u00e9 ");
  EXPECT_THROW(help::files(unspellable), std::runtime_error);
}

// Each plug-in's help holds every word of its README section, in order; the lines are ASCII, fit
// the width, and are comments but for the blank line before the demo.
TEST(HelpFiles, OfTheReadmeLoseNothing) {
  std::ifstream in(README);
  std::stringstream text;
  text << in.rdbuf();
  const std::string readme = text.str();
  const std::vector<help::File> files = help::files(readme);
  std::vector<std::string> names;
  for (const help::File& f : files) names.push_back(f.name);
  EXPECT_THAT(names, ::testing::ElementsAre("Morva_new", "Morva_run", "Morva_synth_new",
                                            "Morva_synth_run", "rectlow", "adapt", "diagfill",
                                            "Morva_chain", "modulation"));
  for (const help::File& f : files) {
    SCOPED_TRACE(f.name);
    for (const std::string& line : lines_of(f.text)) {
      EXPECT_LE(line.size(), help::kWidth) << line;
      EXPECT_TRUE(line.empty() || line.rfind("%", 0) == 0) << line;
      for (unsigned char c : line) EXPECT_LT(c, 0x80) << line;
    }
    const size_t begin = readme.find("### `" + f.name + "`");
    ASSERT_NE(begin, std::string::npos);
    const size_t first_line = readme.find('\n', begin) + 1;
    const size_t end =
        std::min(readme.find("\n### ", first_line), readme.find("\n## ", first_line));
    std::vector<std::string> section;
    for (const std::string& word :
         words_of(help::plain(readme.substr(first_line, end - first_line))))
      if (word.find_first_not_of("|-") != std::string::npos) section.push_back(word);
    const std::vector<std::string> help_words = words_of(f.text);
    size_t found = 0;
    for (const std::string& word : help_words)
      if (found < section.size() && word.find(section[found]) != std::string::npos) ++found;
    EXPECT_EQ(found, section.size())
        << "lost from \"" << (found < section.size() ? section[found] : "") << "\" on";
  }
}

}  // namespace

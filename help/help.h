// The plug-ins' help files, written from README.md so the two never say different things. For
// every section "### `NAME`" under "## The plug-ins", NAME.m holds a help comment: NAME and its
// line of the overview table (the table whose first column names the plug-ins), ending with a full
// stop so that Octave's lookfor shows it alone, the section's paragraphs, lists, tables and code
// blocks, then the paragraphs that open "## The plug-ins". After a blank line the section's example
// (the code block after "Example:") follows as a %!demo block, for Octave's demo and example. The
// host runs NAME's binary when NAME.m lies beside it, and `help NAME` prints the comment. The text
// is ASCII, in lines of at most kWidth columns; a double-quoted text (a message) is never broken
// but after a \n in it, and keeps its spacing.
#ifndef HELP_HELP_H
#define HELP_HELP_H

#include <string>
#include <vector>

namespace help {

constexpr size_t kWidth = 80;

struct File {
  std::string name;  // the plug-in; the file is name + ".m"
  std::string text;
};

// Throws std::runtime_error when the README has no plug-in sections or a plug-in no overview line.
std::vector<File> files(const std::string& readme);

// Markdown inline text as the help files show it: code spans and emphasis unmarked, escapes
// resolved, the README's few non-ASCII characters spelled in ASCII.
std::string plain(const std::string& markdown);

}  // namespace help

#endif

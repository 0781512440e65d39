// The README and the case files hold the same messages. Every message of a case file (the usage
// texts aside, which the README does not quote) stands in the README in double quotes, written
// with \n for a line break and \` for a backtick; every message in the first column of a README
// table is one a case file holds. NAME in a README message stands for an argument's name.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "case_file.h"

namespace {

using case_file::Case;

const char* const kFiles[] = {"Morva_new", "Morva_run", "Morva_synth", "rectlow",
                              "adapt",     "diagfill",  "Morva_chain", "modulation"};

std::string readme() {
  std::ifstream in(README);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string written_as_in_readme(const std::string& text) {
  std::string out;
  for (const char c : text) out += c == '\n' ? "\\n" : c == '`' ? "\\`" : std::string(1, c);
  return out;
}

std::string as_text(const std::string& readme_form) {
  std::string out;
  for (size_t i = 0; i < readme_form.size(); ++i) {
    if (readme_form[i] == '\\' && i + 1 < readme_form.size() &&
        (readme_form[i + 1] == 'n' || readme_form[i + 1] == '`')) {
      out += readme_form[++i] == 'n' ? '\n' : '`';
    } else {
      out += readme_form[i];
    }
  }
  return out;
}

// The quoted first cells of the README's table rows.
std::vector<std::string> table_messages(const std::string& text) {
  std::vector<std::string> messages;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("| \"", 0) != 0) continue;
    const size_t end = line.find("\" |", 3);
    if (end != std::string::npos) messages.push_back(as_text(line.substr(3, end - 3)));
  }
  return messages;
}

bool matches(const std::string& readme_message, const std::string& text) {
  const size_t name = readme_message.find("NAME");
  if (name == std::string::npos) return readme_message == text;
  const std::string before = readme_message.substr(0, name),
                    after = readme_message.substr(name + 4);
  if (text.size() <= before.size() + after.size() || text.rfind(before, 0) != 0 ||
      text.compare(text.size() - after.size(), after.size(), after) != 0)
    return false;
  const std::string argument =
      text.substr(before.size(), text.size() - before.size() - after.size());
  return argument.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") == std::string::npos;
}

TEST(Readme, MessagesAgreeWithTheCaseFiles) {
  const std::string text = readme();
  ASSERT_FALSE(text.empty());
  const std::vector<std::string> in_tables = table_messages(text);
  ASSERT_GT(in_tables.size(), 20u);
  std::vector<std::string> messages;
  for (const char* file : kFiles) {
    const std::vector<Case> cases = case_file::read_cases(CASE_DIR, file);
    for (const auto& [label, message] : case_file::case_named(cases, "messages").texts)
      if (label != "USAGE" || std::string(file) == "Morva_new" || std::string(file) == "modulation")
        messages.push_back(message);
  }

  for (const std::string& message : messages) {
    bool found = text.find("\"" + written_as_in_readme(message) + "\"") != std::string::npos;
    for (const std::string& m : in_tables) found = found || matches(m, message);
    EXPECT_TRUE(found) << "not in the README: " << message;
  }
  for (const std::string& m : in_tables) {
    bool found = false;
    for (const std::string& message : messages) found = found || matches(m, message);
    EXPECT_TRUE(found) << "in the README but in no case file: " << m;
  }
}

}  // namespace

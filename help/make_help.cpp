// Writes the plug-ins' help files from the README: `make_help README.md DIR` writes DIR/<name>.m
// for every plug-in, followed by the Octave test blocks (%!test, %!error, ...) of DIR/<name>.tests
// where there is one; `make_help --check README.md DIR` fails when a file there differs from what
// it would write.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "help.h"

namespace {

std::string read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  const bool check = argc == 4 && std::string(argv[1]) == "--check";
  if (argc != 3 && !check) {
    std::fprintf(stderr, "usage: make_help [--check] README.md DIR\n");
    return 2;
  }
  const std::string readme = read(argv[argc - 2]), dir = argv[argc - 1];
  try {
    int differing = 0;
    for (help::File file : help::files(readme)) {
      const std::string path = dir + "/" + file.name + ".m";
      const std::string tests = read(dir + "/" + file.name + ".tests");
      if (!tests.empty()) file.text += "\n" + tests;
      if (!check) {
        std::ofstream(path) << file.text;
      } else if (read(path) != file.text) {
        std::fprintf(stderr, "%s differs from what make_help writes from the README\n",
                     path.c_str());
        ++differing;
      }
    }
    return differing == 0 ? 0 : 1;
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

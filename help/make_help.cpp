// Writes the plug-ins' help files from the README: `make_help README.md DIR` writes DIR/<name>.m
// for every plug-in, followed by the Octave test blocks (%!test, %!error, ...) of DIR/<name>.tests
// where there is one; `make_help --check README.md DIR` fails when a file there differs from what
// it would write.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "help.h"

namespace {

std::string read(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error(path + ": cannot read: " + std::strerror(errno));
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
  const std::string dir = argv[argc - 1];
  try {
    const std::string readme = read(argv[argc - 2]);
    int differing = 0;
    for (help::File file : help::files(readme)) {
      const std::string path = dir + "/" + file.name + ".m";
      const std::string tests_path = dir + "/" + file.name + ".tests";
      const std::string tests = std::ifstream(tests_path) ? read(tests_path) : "";
      if (!tests.empty()) file.text += "\n" + tests;
      if (!check) {
        std::ofstream out(path);
        out << file.text;
        out.close();
        if (!out) {
          std::fprintf(stderr, "%s: cannot write: %s\n", path.c_str(), std::strerror(errno));
          return 1;
        }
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

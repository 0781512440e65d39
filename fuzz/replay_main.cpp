// A fuzz target outside libFuzzer, in the release and sanitizer trees:
//   TARGET FILE|FOLDER...     runs each input (a folder: every file in it, in name order)
//   TARGET --write-seeds DIR  writes the target's seeds into DIR, replacing what is there
//   TARGET --check-seeds DIR  fails unless DIR holds exactly the target's seeds
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "target.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes as stored, which the comparison with a seed's bytes needs.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const fs::directory_entry& e : fs::directory_iterator(folder))
    if (e.is_regular_file()) files.push_back(e.path());
  // directory_iterator gives entries in no specified order, so the sort makes two runs over a
  // folder go alike. Subfolders are not entered.
  std::sort(files.begin(), files.end());
  return files;
}

int write_seeds(const fs::path& folder) {
  // Everything in the folder goes, subfolders included, so a renamed or dropped seed leaves no old
  // file for check_seeds to report.
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (const fuzz::Seed& seed : fuzz::seeds()) {
    std::ofstream out(folder / seed.name, std::ios::binary);
    out << seed.bytes;
  }
  return 0;
}

int check_seeds(const fs::path& folder) {
  const std::vector<fuzz::Seed> seeds = fuzz::seeds();
  std::vector<fs::path> expected;
  int stale = 0;
  for (const fuzz::Seed& seed : seeds) {
    expected.push_back(folder / seed.name);
    // The existence test comes first because read_file gives an empty string for a missing file,
    // which would match a seed with no bytes.
    if (!fs::exists(folder / seed.name) || read_file(folder / seed.name) != seed.bytes) {
      std::fprintf(stderr, "%s: missing or out of date\n", (folder / seed.name).c_str());
      ++stale;
    }
  }
  // The other direction: files that no seed accounts for. The paths can compare equal because
  // directory_iterator also forms them as folder / name.
  for (const fs::path& file : files_in(folder))
    if (std::find(expected.begin(), expected.end(), file) == expected.end()) {
      std::fprintf(stderr, "%s: not one of the target's seeds\n", file.c_str());
      ++stale;
    }
  if (stale != 0) std::fprintf(stderr, "rewrite them with --write-seeds %s\n", folder.c_str());
  std::printf("%zu seeds checked, %d stale\n", seeds.size(), stale);
  return stale == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "--write-seeds") return write_seeds(args[1]);
  if (args.size() == 2 && args[0] == "--check-seeds") return check_seeds(args[1]);
  // A seed option with a wrong number of arguments ends up here too, through its leading dashes.
  if (args.empty() || args[0].rfind("--", 0) == 0) {
    std::fprintf(stderr, "usage: %s FILE|FOLDER... | --write-seeds DIR | --check-seeds DIR\n",
                 argv[0]);
    return 2;
  }
  size_t runs = 0;
  for (const std::string& arg : args) {
    // Arguments are checked one by one, so inputs named before a missing one have already run when
    // this returns 2.
    if (!fs::exists(arg)) {
      std::fprintf(stderr, "%s: no such file or folder\n", arg.c_str());
      return 2;
    }
    const std::vector<fs::path> files =
        fs::is_directory(arg) ? files_in(arg) : std::vector<fs::path>{arg};
    for (const fs::path& file : files) {
      const std::string bytes = read_file(file);
      // The result is ignored: a fault aborts the process inside this call, so the closing line is
      // reached only when none occurred.
      LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      ++runs;
    }
  }
  std::printf("%zu inputs run, none faulted\n", runs);
  return 0;
}

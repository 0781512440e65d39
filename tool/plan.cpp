/*
 * Turns the options into a list of jobs and settles, before any of them runs, whether their
 * outputs can be written. plan_jobs names the outputs, refuses clashes and files that must not be
 * replaced, and then prepares the folders; those refusals come before a folder is created, so they
 * leave the disk as it was. redo_reason and existing_output look at one planned job and at what is
 * already on disk for it. Both answer with text, where an empty string means that nothing was
 * found. The helpers recognise files by their content, not by their extension.
 */
#include "plan.h"

#include <matio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "files.h"
#include "sound.h"

namespace fs = std::filesystem;

namespace {

// Follows symbolic links. Any failure gives nullopt, so a path that may not be looked at counts
// like one that is not there.
std::optional<struct stat> stat_of(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// The file an input names: standard input's own when it is redirected from one.
std::optional<struct stat> input_file(const std::string& input) {
  struct stat st;
  if (input == kStandardInput) {
    if (fstat(STDIN_FILENO, &st) != 0) return std::nullopt;
    return st;
  }
  return stat_of(input);
}

// Returns fewer bytes when the file is shorter, and none when it cannot be opened, so callers must
// allow for a short result.
std::string first_bytes(const std::string& path, size_t count) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(count, '\0');
  in.read(bytes.data(), std::streamsize(count));
  bytes.resize(size_t(in.gcount()));
  return bytes;
}

// Unlike first_bytes, this gives all count bytes or an empty string.
std::string last_bytes(const std::string& path, size_t count) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in.tellg();
  if (!in || size < std::streamoff(count)) return "";
  in.seekg(size - std::streamoff(count));
  std::string bytes(count, '\0');
  in.read(bytes.data(), std::streamsize(count));
  return in ? bytes : "";
}

const char kPngSignature[] = "\x89PNG\r\n\x1a\n";
// Starts with zero bytes, so it must be turned into a string with its length of 12 given; as a
// plain C string it would be empty.
const char kPngEnd[] = "\0\0\0\0IEND\xae\x42\x60\x82";  // the last chunk, empty

// The header text of a MAT-file is its first 116 bytes; this tool's names it.
bool is_results_of_morva(const std::string& path) {
  return first_bytes(path, 116).find("morva") != std::string::npos;
}

// Looks at the start alone, so a picture cut short still counts as a PNG that check_outputs lets a
// run replace. redo_reason asks is_complete_png instead.
bool is_png(const std::string& path) {
  return first_bytes(path, 8) == std::string(kPngSignature, 8);
}

// A RIFF file of the WAVE form.
bool is_wav(const std::string& path) {
  // Bytes 4 to 7 hold a size and are not compared. The length is tested first because compare
  // throws when its start lies past the end of the string.
  const std::string head = first_bytes(path, 12);
  return head.size() == 12 && head.compare(0, 4, "RIFF") == 0 && head.compare(8, 4, "WAVE") == 0;
}

bool is_complete_png(const std::string& path) {
  return is_png(path) && last_bytes(path, 12) == std::string(kPngEnd, 12);
}

// Whether the elements of a little-endian version 5 MAT-file end exactly where the file does.
bool is_complete_v5(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  // When the file did not open, tellg gives -1 and this becomes a huge number, but the read of the
  // mark below then fails and the answer is false.
  const uint64_t size = uint64_t(in.tellg());
  // The header takes 128 bytes and ends with the two-byte mark of the byte order; the first
  // element follows it.
  uint64_t at = 128;
  in.seekg(126);
  char mark[2];
  if (!in.read(mark, 2) || std::memcmp(mark, "IM", 2) != 0) return false;
  // Hops from tag to tag without reading the data. An element at 128 with a count of 56 ends at
  // 128 + 8 + 56 = 192: a file of 192 bytes is complete, while one cut at 180 leaves the loop with
  // at != size. Each step adds at least 8, so the loop ends.
  while (at < size) {
    uint32_t tag[2];
    in.seekg(std::streamoff(at));
    if (!in.read(reinterpret_cast<char*>(tag), sizeof tag)) return false;
    // A small element keeps its byte count in the tag's upper half and its data in the tag.
    at += (tag[0] >> 16) != 0 ? 8 : 8 + uint64_t(tag[1]);
  }
  return at == size;
}

// A text variable of a results file, or nullopt when it has none.
std::optional<std::string> text_variable(mat_t* mat, const char* name) {
  matvar_t* v = Mat_VarRead(mat, name);
  if (v == nullptr) return std::nullopt;
  std::optional<std::string> text;
  // An empty text may come without data, and it must give an empty string, not nullopt:
  // results_reason tells the two apart.
  if (v->class_type == MAT_C_CHAR && (v->data != nullptr || v->nbytes == 0)) {
    text.emplace();
    // The guard keeps an element size of 0 from dividing by zero.
    const size_t count = v->nbytes / size_t(v->data_size > 0 ? v->data_size : 1);
    for (size_t i = 0; i < count; ++i) {
      const char* at = static_cast<const char*>(v->data) + i * size_t(v->data_size);
      const unsigned value = v->data_size == 2   ? *reinterpret_cast<const uint16_t*>(at)
                             : v->data_size == 4 ? *reinterpret_cast<const uint32_t*>(at)
                                                 : static_cast<unsigned char>(*at);
      // Zero elements are dropped, so they play no part when the text is compared.
      if (value != 0) text->push_back(char(value));
    }
  }
  // text holds its own copy of the characters, so the variable can be freed here.
  Mat_VarFree(v);
  return text;
}

// Returns why the results cannot be kept, or an empty string when they can. The tests run from the
// file's kind through its completeness to its content, so the reason given is the most basic one.
std::string results_reason(const std::string& path, const std::string& input, bool test_signal,
                           const Settings& settings) {
  const std::unique_ptr<mat_t, int (*)(mat_t*)> mat(Mat_Open(path.c_str(), MAT_ACC_RDONLY),
                                                    Mat_Close);
  if (!mat || !is_results_of_morva(path)) return path + " is not a results file of morva";
  if (Mat_GetVersion(mat.get()) == MAT_FT_MAT5 && !is_complete_v5(path))
    return path + " is not complete";
  const std::optional<std::string> made_with = text_variable(mat.get(), "settings");
  if (!made_with) return path + " does not record its settings";
  if (*made_with != settings_record(settings)) return path + " was made with other settings";
  // A file without this variable compares unequal even to the empty text expected for a test
  // signal, so it is made again.
  if (text_variable(mat.get(), "input_identity") != (test_signal ? "" : input_identity(input)))
    return path + " was made from another version of the input";
  return "";
}

// The key two output paths share when they name one file.
std::string file_key(const std::string& path) {
  std::error_code error;
  // Resolves links in the part of the path that exists and tidies the rest, so it also works for
  // outputs not yet made: "a.mat" and "./a.mat" get one key. If that fails, the path is compared
  // by its text alone.
  const fs::path canonical = fs::weakly_canonical(fs::absolute(path), error);
  return error ? fs::absolute(path).lexically_normal().string() : canonical.string();
}

std::string folder_of(const std::string& path) {
  const fs::path folder = fs::path(path).parent_path();
  // A bare name such as "a.mat" has an empty parent, which is no usable folder name, so it becomes
  // ".".
  return folder.empty() ? "." : folder.string();
}

// Throws UsageError when two outputs, of one job or of two, would land in the same file. The
// claims point into jobs, which must not change meanwhile.
void claim_names(const std::vector<Job>& jobs, const Options& o) {
  struct Claim {
    const Job* job;
    const char* what;
  };
  std::map<std::string, Claim> taken;  // file key -> the job that writes it
  for (const Job& job : jobs)
    for (const auto& [path, what] : {std::pair{&job.results, "results"},
                                     {&job.picture, "picture"},
                                     {&job.resynthesis, "resynthesis"}}) {
      if (path->empty()) continue;
      // emplace leaves an existing entry alone, so when fresh is false, at is the earlier claim
      // that the message names.
      const auto [at, fresh] = taken.emplace(file_key(*path), Claim{&job, what});
      if (fresh) continue;
      const Job& other = *at->second.job;
      if (&other == &job)
        throw UsageError(job.given_name() + " would write both its " + at->second.what +
                         " and its " + what + " to " + *path);
      std::string refusal =
          other.given_name() + " and " + job.given_name() + " would both write " + *path;
      // The hint about --relative-to is added just where outputs are named after their inputs, no
      // base is given yet, and two real inputs lie in different folders.
      const bool mirrored = !o.out_dir.empty() || !o.pictures.empty() || !o.resyntheses.empty();
      if (mirrored && o.relative_to.empty() && !other.test_signal && !job.test_signal &&
          file_key(folder_of(other.input)) != file_key(folder_of(job.input)))
        refusal += "; --relative-to BASE keeps the inputs' folders below BASE apart";
      throw UsageError(refusal);
    }
}

// Outputs that are an input, that are not regular files, or that hold what this tool may not
// replace.
void check_outputs(const std::vector<Job>& jobs, const Options& o) {
  // Keyed by device and inode, so an input is recognised through a hard link or a symbolic link
  // too. The map is filled for all jobs before any output is checked, since one job's output may
  // be another's input.
  std::map<std::pair<dev_t, ino_t>, std::string> inputs;
  for (const Job& job : jobs)
    if (!job.test_signal)
      if (const auto st = input_file(job.input))
        inputs.emplace(std::pair{st->st_dev, st->st_ino}, job.input);
  for (const Job& job : jobs)
    for (const std::string* path : {&job.results, &job.picture, &job.resynthesis}) {
      if (path->empty()) continue;
      const auto st = stat_of(*path);
      if (st)
        if (const auto input = inputs.find({st->st_dev, st->st_ino}); input != inputs.end())
          throw UsageError(*path + " is the input " + shown_name(input->second) +
                           "; an input is never written over");
      if (const std::string unfit = unfit_output(*path); !unfit.empty()) throw UsageError(unfit);
      // A missing or empty file holds nothing to lose. Under no_clobber the kind of an existing
      // file is not examined here.
      if (!st || st->st_size == 0 || o.no_clobber) continue;
      // Compares addresses, not names, to learn which of the three outputs this is.
      const bool results = path == &job.results, picture = path == &job.picture;
      if (results ? !is_results_of_morva(*path) : picture ? !is_png(*path) : !is_wav(*path))
        throw UsageError(*path + ": exists and is not " +
                         (results   ? "a results file of morva"
                          : picture ? "a PNG picture"
                                    : "a WAV file") +
                         "; it is left as it is (remove it, or give another name)");
    }
}

}  // namespace

std::vector<Job> plan_jobs(const Options& o) {
  std::vector<Job> jobs;
  std::vector<std::pair<std::string, bool>> inputs;
  for (const std::string& input : o.inputs) inputs.push_back({input, false});
  if (o.test_signal) inputs.push_back({"test-signal", true});
  for (const auto& [input, test_signal] : inputs) {
    // Single output names are copied into every job, so two inputs with one results name are
    // refused by claim_names.
    Job job{input, test_signal, o.results, o.picture, o.resynthesis};
    if (!o.out_dir.empty() || !o.pictures.empty() || !o.resyntheses.empty()) {
      const std::string stem = output_stem(input, test_signal, o.relative_to);
      if (!o.out_dir.empty()) job.results = (fs::path(o.out_dir) / (stem + ".mat")).string();
      if (!o.pictures.empty()) job.picture = (fs::path(o.pictures) / (stem + ".png")).string();
      if (!o.resyntheses.empty())
        job.resynthesis = (fs::path(o.resyntheses) / (stem + ".wav")).string();
    }
    jobs.push_back(job);
  }
  claim_names(jobs, o);
  check_outputs(jobs, o);

  // A set, so a folder shared by many jobs is prepared once.
  std::set<std::string> folders;
  for (const Job& job : jobs)
    for (const std::string& path : {job.results, job.picture, job.resynthesis})
      if (!path.empty()) folders.insert(folder_of(path));
  for (const std::string& folder : folders) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw UsageError(folder + ": cannot create: " + error.message());
    if (!fs::is_directory(folder)) throw UsageError(folder + ": is not a directory");
    const size_t removed = remove_stale_temporaries(folder);
    if (removed > 0 && !o.quiet)
      std::fprintf(stderr, "morva: %s: removed %zu unfinished file%s of a run that died\n",
                   folder.c_str(), removed, removed == 1 ? "" : "s");
    const std::string probe = (fs::path(folder) / "probe").string();
    try {
      // Created and destroyed at once: a folder that takes no files is reported now and not after
      // a job has done its work.
      const TemporaryFile file(probe);
    } catch (const std::runtime_error& e) {
      // Relies on the message starting with the probe's path. Cutting that many characters turns
      // "out/probe: reason" into "out: reason".
      throw UsageError(folder + std::string(e.what()).substr(probe.size()));
    }
  }
  return jobs;
}

// Returns the first reason found to run the job again, or an empty string when its outputs can
// stay. Outputs the job does not ask for have empty paths and are skipped.
std::string redo_reason(const Job& job, const Settings& settings) {
  if (!job.test_signal && job.input == kStandardInput) return "standard input is always run";
  if (!job.results.empty()) {
    if (!stat_of(job.results)) return "its results file is not there";
    if (const std::string reason =
            results_reason(job.results, job.input, job.test_signal, settings);
        !reason.empty())
      return reason;
  }
  if (!job.picture.empty()) {
    if (!stat_of(job.picture)) return "its picture is not there";
    if (!is_complete_png(job.picture)) return job.picture + " is not a complete picture";
  }
  // Presence is enough here; the content of a resynthesis is not examined.
  if (!job.resynthesis.empty() && !stat_of(job.resynthesis)) return "its resynthesis is not there";
  return "";
}

// Returns the first output already there, or an empty string. lstat does not follow links, so a
// symbolic link whose target is gone still counts as existing, unlike in stat_of.
std::string existing_output(const Job& job) {
  struct stat st;
  for (const std::string& path : {job.results, job.picture, job.resynthesis})
    if (!path.empty() && lstat(path.c_str(), &st) == 0) return path;
  return "";
}

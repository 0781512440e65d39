#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>

namespace {

constexpr char kPrefix[] = ".morva-", kSuffix[] = ".part";
constexpr size_t kDigits = 8;

bool is_temporary_name(const std::string& name) {
  const size_t prefix = sizeof kPrefix - 1, suffix = sizeof kSuffix - 1;
  return name.size() == prefix + kDigits + suffix && name.compare(0, prefix, kPrefix) == 0 &&
         name.compare(prefix + kDigits, suffix, kSuffix) == 0 &&
         name.find_first_not_of("0123456789abcdef", prefix) == prefix + kDigits;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the name still leads to the file open at fd: a cleaner may have unlinked it.
bool still_named(int fd, const std::string& name) {
  struct stat open_file, named;
  return fstat(fd, &open_file) == 0 && lstat(name.c_str(), &named) == 0 &&
         same_file(open_file, named);
}

}  // namespace

std::string cannot_write(const std::string& path) {
  return path + ": cannot write: " + std::strerror(errno);
}

std::string unfit_output(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return "";
  const char* kind = S_ISDIR(st.st_mode)                          ? "a directory"
                     : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                     : S_ISFIFO(st.st_mode)                       ? "a FIFO"
                     : S_ISSOCK(st.st_mode)                       ? "a socket"
                     : S_ISLNK(st.st_mode)                        ? "a symbolic link"
                                                                  : "not a regular file";
  return path + ": is " + kind + "; outputs go only to new names or over regular files";
}

TemporaryFile::TemporaryFile(const std::string& path) : path_(path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::random_device random;
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    char name[sizeof kPrefix + kDigits + sizeof kSuffix];
    std::snprintf(name, sizeof name, "%s%08x%s", kPrefix, unsigned(random()), kSuffix);
    temporary_ = folder + name;
    fd_ = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST) break;
    // Between the open and the lock a cleaner may take the new file for a stale one.
    if (fd_ >= 0 && (flock(fd_, LOCK_EX | LOCK_NB) != 0 || !still_named(fd_, temporary_))) {
      close(fd_);
      fd_ = -1;
    }
  }
  if (fd_ < 0) throw std::runtime_error(cannot_write(path));
}

TemporaryFile::~TemporaryFile() {
  if (!committed_) unlink(temporary_.c_str());
  if (fd_ >= 0) close(fd_);
}

void TemporaryFile::commit() {
  if (fsync(fd_) != 0) throw std::runtime_error(cannot_write(path_));
  // Checked again here, since the path may have changed while the output was written.
  if (const std::string unfit = unfit_output(path_); !unfit.empty())
    throw std::runtime_error(unfit);
  // A new name stays a new name: a device made there meanwhile is not replaced.
  bool renamed =
      renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) == 0;
  if (!renamed && (errno == EEXIST || errno == EINVAL)) {
    if (const std::string unfit = unfit_output(path_); !unfit.empty())
      throw std::runtime_error(unfit);
    renamed = rename(temporary_.c_str(), path_.c_str()) == 0;
  }
  if (!renamed) throw std::runtime_error(cannot_write(path_));
  committed_ = true;
  // The data are on the disk (fsync); closing only releases the descriptor and its lock.
  close(fd_);
  fd_ = -1;
}

size_t remove_stale_temporaries(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return 0;
  size_t removed = 0;
  while (const dirent* entry = readdir(dir)) {
    if (!is_temporary_name(entry->d_name)) continue;
    const std::string name = folder + "/" + entry->d_name;
    const int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    // A live run holds its lock until the file is renamed or removed.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        still_named(fd, name) && unlink(name.c_str()) == 0)
      ++removed;
    close(fd);
  }
  closedir(dir);
  return removed;
}

// A file written under a temporary name beside its final path, so that an interrupted run leaves
// nothing under the final name: created with the usual permissions (umask applied) under a short
// name of its own (".morva-" and 8 hex digits ".part", whatever the final name's length), locked
// with flock while it is written, renamed by commit() once its data are on the disk onto the
// path only where that is a new name or a regular file, and removed if it is never committed.
// A run that dies leaves its temporary files unlocked: remove_stale_temporaries finds them.
#ifndef TOOL_FILES_H
#define TOOL_FILES_H

#include <string>

class TemporaryFile {
 public:
  // Throws std::runtime_error "PATH: cannot write: reason" when the folder does not take the file.
  explicit TemporaryFile(const std::string& path);
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  const std::string& path() const { return path_; }
  const std::string& temporary() const { return temporary_; }
  int fd() const { return fd_; }  // open for writing until commit
  // Throws std::runtime_error as above, or with unfit_output's text.
  void commit();

 private:
  std::string path_, temporary_;
  int fd_ = -1;
  bool committed_ = false;
};

// "PATH: cannot write: " and the text of errno.
std::string cannot_write(const std::string& path);

// Why nothing may be written at path: "" when nothing is there or a regular file is, else
// "PATH: is a directory" (a device, a FIFO, a socket, a symbolic link) and that outputs go only
// to new names or over regular files.
std::string unfit_output(const std::string& path);

// Removes the temporary files in folder that no live run holds locked; returns how many.
size_t remove_stale_temporaries(const std::string& folder);

#endif

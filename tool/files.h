// A file written under a temporary name beside its final path, so that an interrupted run leaves
// nothing under the final name: created with the usual permissions (umask applied), renamed onto
// the path by commit() once its data are on the disk, removed if it is never committed.
#ifndef TOOL_FILES_H
#define TOOL_FILES_H

#include <string>

class TemporaryFile {
 public:
  // Throws std::runtime_error "cannot write PATH: reason" when the folder does not take the file.
  explicit TemporaryFile(const std::string& path);
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  const std::string& path() const { return path_; }
  const std::string& temporary() const { return temporary_; }
  int fd() const { return fd_; }  // open for writing until commit
  void commit();                  // throws std::runtime_error as above

 private:
  std::string path_, temporary_;
  int fd_ = -1;
  bool committed_ = false;
};

// "cannot write PATH: " and the text of errno.
std::string cannot_write(const std::string& path);

#endif

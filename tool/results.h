// A results file, written under a temporary name beside its final path and renamed onto it only
// when complete, in one of two versions of the MAT-file format:
//  - version 5 (GNU Octave's load, the commercial host's load and scipy.io.loadmat read it): the
//    small variables go through libmatio into memory and then to the file; each stage follows as
//    a real double array whose size is fixed up front, its columns written in place as they come;
//  - version 7.3, HDF5 (the commercial host's load, h5py and libmatio read it), for stages past
//    version 5's 4 GB variables: libmatio writes the small variables, then the HDF5 library
//    appends each stage in chunks along time (both open the temporary file by its name).
// Either way a stage is never held in memory whole.
#ifndef TOOL_RESULTS_H
#define TOOL_RESULTS_H

#include <hdf5.h>
#include <matio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "files.h"
#include "model.h"

// Whether a rows x columns x pages array of doubles fits in one variable of version 5 (its byte
// count and each dimension are 32-bit).
bool fits_in_a_variable(uint64_t rows, uint64_t columns, uint64_t pages = 1);

// Sets up, once, what the MAT v7.3 library needs for the whole process (it reads the
// environment): call it before other threads start; a v7.3 ResultsFile calls it too.
void prepare_results_files();

class ResultsFile {
 public:
  // Creates the temporary file beside path. Throws std::runtime_error naming path and the reason
  // when it cannot: the check that the results can be written, before any work.
  enum class Version { kV5, kV73 };
  explicit ResultsFile(const std::string& path, Version version = Version::kV5);
  ~ResultsFile();  // the temporary file is removed unless committed
  ResultsFile(const ResultsFile&) = delete;
  ResultsFile& operator=(const ResultsFile&) = delete;

  // Small variables, in the order they are added, before begin_stages; also after it, written
  // after the stages at the commit.
  void add_scalar(const std::string& name, double value);
  void add_row(const std::string& name, const std::vector<double>& values);
  // A char row of text as UTF-8 (valid_utf8: a file name need not be), one element per byte:
  // readers that decode UTF-8 find the text followed by a NUL for each byte past its first in a
  // character.
  void add_text(const std::string& name, const std::string& text);
  void add_empty(const std::string& name);  // a 0 x 0 double
  // The structure Morva_new builds for the analyzer's design, every filter state zero.
  void add_analyzer(const std::string& name, const model::Analyzer& analyzer);

  // A rows x columns array, or rows x columns x pages with pages > 1.
  struct Stage {
    std::string name;
    uint64_t rows, columns;  // in version 5, must fit in a variable; kGrowing: see below
    uint64_t pages = 1;
  };
  // The columns of a stage whose length shows only as its columns come: as many as are written.
  // In version 5 every stage is then kGrowing, each page gathered in an unnamed file beside the
  // results until the commit copies it into place.
  static constexpr uint64_t kGrowing = UINT64_MAX;
  // Writes the small variables and lays out the stages; then each stage's columns arrive through
  // write_columns, in order, until all are there.
  void begin_stages(const std::vector<Stage>& stages);
  // The next `columns` columns of every page of stage `stage`: page p's column j (rows values) at
  // values + (p * columns + j) * rows.
  void write_columns(size_t stage, const double* values, uint64_t columns);
  // Every column written: the file whole under its temporary name (on any thread).
  void complete();
  // Completed, if it is not yet, then flushed to the disk and renamed onto the final path.
  void commit();

 private:
  struct VarFree {
    void operator()(matvar_t* v) const { Mat_VarFree(v); }
  };
  TemporaryFile file_;
  Version version_;
  hid_t hdf5_ = -1;  // version 7.3's file while its stages are written
  bool completed_ = false;
  uint64_t small_bytes_ = 1 << 20;  // at most, about, what the small variables take on the disk
  std::vector<std::unique_ptr<std::string>> texts_;  // the data of the text variables
  std::vector<std::unique_ptr<matvar_t, VarFree>> variables_;
  struct Region {
    Stage shape;
    uint64_t written, data_offset;
    // Version 7.3: its dataset, and columns gathered into appends of one chunk, `batch`
    // columns, page p's column j at (p * batch + j) * rows, `gathered` of them so far.
    hid_t dataset = -1;
    std::vector<double> gathered_values;
    uint64_t batch = 0, gathered = 0, appended = 0;
    std::vector<int> spools;  // version 5, kGrowing: each page's unnamed file
  };
  void append_columns(Region& region, const double* values, uint64_t columns);  // version 7.3
  void write_mat73(bool create);  // the small variables, through libmatio
  // Version 5, kGrowing: each stage's header and pages from their spools, from offset on; returns
  // where they end.
  uint64_t copy_spools(uint64_t offset);
  std::vector<uint8_t> mat5_bytes();  // version 5: the header and the variables, through libmatio
  std::vector<Region> regions_;
};

#endif

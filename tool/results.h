// A results file: a MAT-file of version 5 (GNU Octave's load, the commercial host's load and
// scipy.io.loadmat read it), written under a temporary name beside its final path and renamed
// onto it only when complete. The small variables go through libmatio; then each stage follows as
// a real double matrix whose size is fixed up front and whose columns arrive in order, so a stage
// is never held in memory whole.
#ifndef TOOL_RESULTS_H
#define TOOL_RESULTS_H

#include <matio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "files.h"
#include "model.h"

// Whether a rows x columns matrix of doubles fits in one variable of the format (its byte count
// and each dimension are 32-bit).
bool fits_in_a_variable(uint64_t rows, uint64_t columns);

class ResultsFile {
 public:
  // Creates the temporary file beside path. Throws std::runtime_error naming path and the reason
  // when it cannot: the check that the results can be written, before any work.
  explicit ResultsFile(const std::string& path);
  // The temporary file is removed unless committed.

  // Small variables, in the order they are added, before begin_stages.
  void add_scalar(const std::string& name, double value);
  void add_row(const std::string& name, const std::vector<double>& values);
  // A char row of text as UTF-8 (valid_utf8: a file name need not be), one element per byte:
  // readers that decode UTF-8 find the text followed by a NUL for each byte past its first in a
  // character.
  void add_text(const std::string& name, const std::string& text);
  void add_empty(const std::string& name);  // a 0 x 0 double
  // The structure Morva_new builds for the analyzer's design, every filter state zero.
  void add_analyzer(const std::string& name, const model::Analyzer& analyzer);

  struct Stage {
    std::string name;
    uint64_t rows, columns;  // must fit in a variable
  };
  // Writes the small variables and lays out the stages; then each stage's columns arrive through
  // write_columns, in order, until all are there.
  void begin_stages(const std::vector<Stage>& stages);
  // columns x rows doubles of stage `stage`, column-major (rows at a time).
  void write_columns(size_t stage, const double* values, uint64_t columns);
  // Every column written: flushed to the disk and renamed onto the final path.
  void commit();

 private:
  struct VarFree {
    void operator()(matvar_t* v) const { Mat_VarFree(v); }
  };
  TemporaryFile file_;
  std::vector<std::unique_ptr<std::string>> texts_;  // the data of the text variables
  std::vector<std::unique_ptr<matvar_t, VarFree>> variables_;
  struct Region {
    uint64_t rows, columns, written, data_offset;
  };
  std::vector<Region> regions_;
};

#endif

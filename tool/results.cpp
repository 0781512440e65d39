#include "results.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "utf8.h"

namespace {

// Data types and the class of the version 5 format.
constexpr uint32_t kMiInt8 = 1, kMiInt32 = 5, kMiUInt32 = 6, kMiDouble = 9, kMiMatrix = 14;
constexpr uint32_t kDoubleClass = 6;

uint64_t padded(uint64_t bytes) { return (bytes + 7) / 8 * 8; }

// The 116 bytes of text that open a MAT-file; readers need only the version and endian bytes after.
constexpr const char* kHeaderText = "MAT-file written by morva, the auditory model's tool";

// The tags and sub-elements before a real double array's data: array flags, dimensions, name,
// and the data's own tag. Its byte count covers them and the data.
std::vector<uint8_t> matrix_header(const ResultsFile::Stage& stage) {
  const std::string& name = stage.name;
  std::vector<uint8_t> h;
  auto put = [&h](uint32_t v) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&v);
    h.insert(h.end(), b, b + 4);
  };
  const uint64_t data = stage.rows * stage.columns * stage.pages * sizeof(double);
  const uint64_t name_bytes = padded(name.size());
  const uint32_t dims = stage.pages > 1 ? 3 : 2, dims_bytes = uint32_t(padded(4 * dims));
  put(kMiMatrix);
  put(uint32_t(16 + 8 + dims_bytes + 8 + name_bytes + 8 + data));
  put(kMiUInt32), put(8), put(kDoubleClass), put(0);
  put(kMiInt32), put(4 * dims), put(uint32_t(stage.rows)), put(uint32_t(stage.columns));
  if (dims == 3) put(uint32_t(stage.pages)), put(0);
  put(kMiInt8), put(uint32_t(name.size()));
  h.insert(h.end(), name.begin(), name.end());
  h.resize(h.size() + (name_bytes - name.size()), 0);
  put(kMiDouble), put(uint32_t(data));
  return h;
}

// Header bytes of the longest name a stage has, three dimensions; a stage's whole element must
// fit 32 bits.
constexpr uint64_t kLongestHeader = 16 + 24 + 8 + 16 + 8;

void write_all(int fd, const void* data, uint64_t bytes, uint64_t offset, const std::string& path) {
  const char* p = static_cast<const char*>(data);
  while (bytes > 0) {
    const ssize_t put = pwrite(fd, p, size_t(std::min<uint64_t>(bytes, 1 << 30)), off_t(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = EIO;
      throw std::runtime_error(cannot_write(path));
    }
    p += put;
    bytes -= uint64_t(put);
    offset += uint64_t(put);
  }
}

using Var = std::unique_ptr<matvar_t, void (*)(matvar_t*)>;

Var double_matrix(const char* name, size_t rows, size_t columns, const double* values) {
  size_t dims[2] = {rows, columns};
  return Var(
      Mat_VarCreate(name, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, const_cast<double*>(values), 0),
      Mat_VarFree);
}

Var complex_row(const char* name, const double* re, const double* im, size_t columns) {
  mat_complex_split_t parts{const_cast<double*>(re), const_cast<double*>(im)};
  size_t dims[2] = {1, columns};
  return Var(Mat_VarCreate(name, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, &parts, MAT_F_COMPLEX),
             Mat_VarFree);
}

Var text(const char* name, const std::string& chars) {
  size_t dims[2] = {1, chars.size()};
  return Var(
      Mat_VarCreate(name, MAT_C_CHAR, MAT_T_UTF8, 2, dims, const_cast<char*>(chars.data()), 0),
      Mat_VarFree);
}

// Hands value to field `name` of element `index` of a structure, which then owns it.
void set_field(matvar_t* structure, const char* name, size_t index, Var value) {
  if (!value) throw std::runtime_error("cannot build the results variable " + std::string(name));
  Mat_VarSetStructFieldByName(structure, name, index, value.release());
}

}  // namespace

bool fits_in_a_variable(uint64_t rows, uint64_t columns, uint64_t pages) {
  const uint64_t limit = (UINT32_MAX - kLongestHeader) / sizeof(double);
  return rows <= INT32_MAX && columns <= INT32_MAX && pages <= INT32_MAX &&
         (rows == 0 || columns <= limit / rows) &&
         (rows * columns == 0 || pages <= limit / (rows * columns));
}

ResultsFile::ResultsFile(const std::string& path, Version version)
    : file_(path), version_(version) {}

ResultsFile::~ResultsFile() {
  if (mat73_) Mat_Close(mat73_);
}

void ResultsFile::add_scalar(const std::string& name, double value) {
  variables_.emplace_back(double_matrix(name.c_str(), 1, 1, &value).release());
}

void ResultsFile::add_row(const std::string& name, const std::vector<double>& values) {
  variables_.emplace_back(double_matrix(name.c_str(), 1, values.size(), values.data()).release());
}

void ResultsFile::add_text(const std::string& name, const std::string& chars) {
  // libmatio takes a row's length as a count of UTF-8 characters: it writes that many, each of as
  // many bytes as its first byte says, from data it copies only as many bytes long as the row.
  // Here the row is as long as the text's bytes, so that readers taking those bytes get the text,
  // and libmatio writes from data that go on in as many NULs, so that readers decoding UTF-8 get
  // the text and NULs to the row's length. Version 7.3 holds the text as UTF-16, a row as long as
  // its characters.
  const std::string text = valid_utf8(chars);
  texts_.push_back(std::make_unique<std::string>(text + std::string(text.size(), '\0')));
  const size_t characters = size_t(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
  size_t dims[2] = {1, version_ == Version::kV73 ? characters : text.size()};
  variables_.emplace_back(Mat_VarCreate(name.c_str(), MAT_C_CHAR, MAT_T_UTF8, 2, dims,
                                        texts_.back()->data(), MAT_F_DONT_COPY_DATA));
}

void ResultsFile::add_empty(const std::string& name) {
  variables_.emplace_back(double_matrix(name.c_str(), 0, 0, nullptr).release());
}

void ResultsFile::add_analyzer(const std::string& name, const model::Analyzer& analyzer) {
  const char* const fields[] = {"type",        "center_frequencies_hz",
                                "filters",     "fs",
                                "f_low_hz",    "f_base_hz",
                                "f_high_hz",   "bands_per_erb",
                                "gamma_order", "bandwidth_factor",
                                nullptr};
  const char* const filter_fields[] = {"type",        "coefficient",          "state",
                                       "gamma_order", "normalization_factor", nullptr};
  const model::Design& d = analyzer.design();
  const size_t bands = analyzer.bands(), order = analyzer.order();
  size_t one[2] = {1, 1}, row[2] = {1, bands};
  Var s(Mat_VarCreateStruct2(name.c_str(), 2, one, fields), Mat_VarFree);
  Var filters(Mat_VarCreateStruct2("filters", 2, row, filter_fields), Mat_VarFree);
  if (!s || !filters) throw std::runtime_error("cannot build the results variable " + name);
  const std::vector<double> zeros(order, 0.0);
  for (size_t k = 0; k < bands; ++k) {
    set_field(filters.get(), "type", k, text("type", "cgammatone"));
    set_field(filters.get(), "coefficient", k,
              complex_row("coefficient", &analyzer.coef_re()[k], &analyzer.coef_im()[k], 1));
    set_field(filters.get(), "state", k, complex_row("state", zeros.data(), zeros.data(), order));
    set_field(filters.get(), "gamma_order", k, double_matrix("gamma_order", 1, 1, &d.gamma_order));
    set_field(filters.get(), "normalization_factor", k,
              double_matrix("normalization_factor", 1, 1, &analyzer.normalization_factors()[k]));
  }
  set_field(s.get(), "type", 0, text("type", "Morva"));
  set_field(
      s.get(), "center_frequencies_hz", 0,
      double_matrix("center_frequencies_hz", 1, bands, analyzer.center_frequencies_hz().data()));
  set_field(s.get(), "filters", 0, std::move(filters));
  const double values[] = {d.fsample,       d.f_low,       d.f_base,          d.f_high,
                           d.bands_per_erb, d.gamma_order, d.bandwidth_factor};
  for (size_t i = 0; i < 7; ++i)
    set_field(s.get(), fields[3 + i], 0, double_matrix(fields[3 + i], 1, 1, &values[i]));
  variables_.emplace_back(s.release());
}

void ResultsFile::begin_stages(const std::vector<Stage>& stages) {
  for (const auto& v : variables_)
    if (!v) throw std::runtime_error(file_.path() + ": cannot build its variables");
  if (version_ == Version::kV73) {
    // HDF5 opens its files by name: the temporary file's name, while fd stays open and unused.
    mat73_ = Mat_CreateVer(file_.temporary().c_str(), kHeaderText, MAT_FT_MAT73);
    if (mat73_ == nullptr) throw std::runtime_error(cannot_write(file_.path()));
    for (const auto& v : variables_)
      if (Mat_VarWrite(mat73_, v.get(), MAT_COMPRESSION_NONE) != 0)
        throw std::runtime_error(file_.path() + ": cannot write it");
    variables_.clear();
    for (const Stage& stage : stages) regions_.push_back({stage, 0, 0});
    return;
  }
  // libmatio writes into an anonymous file in memory whose bytes then go through fd: it never
  // opens the results file, which stays one descriptor.
  const int memory = memfd_create("morva-results", MFD_CLOEXEC);
  if (memory < 0) throw std::runtime_error(cannot_write(file_.path()));
  const std::string memory_name = "/proc/self/fd/" + std::to_string(memory);
  mat_t* mat = Mat_CreateVer(memory_name.c_str(), kHeaderText, MAT_FT_MAT5);
  bool written = mat != nullptr;
  for (const auto& v : variables_)
    written = written && Mat_VarWrite(mat, v.get(), MAT_COMPRESSION_NONE) == 0;
  written = mat != nullptr && Mat_Close(mat) == 0 && written;
  variables_.clear();
  struct stat st;
  written = written && fstat(memory, &st) == 0;
  std::vector<uint8_t> bytes(written ? size_t(st.st_size) : 0);
  written = written && pread(memory, bytes.data(), bytes.size(), 0) == ssize_t(bytes.size());
  close(memory);
  if (!written) throw std::runtime_error(file_.path() + ": cannot write it");
  write_all(file_.fd(), bytes.data(), bytes.size(), 0, file_.path());

  uint64_t offset = bytes.size();
  for (const Stage& stage : stages) {
    if (!fits_in_a_variable(stage.rows, stage.columns, stage.pages))
      throw std::runtime_error(file_.path() + ": the stage " + stage.name + " is too large");
    const std::vector<uint8_t> header = matrix_header(stage);
    write_all(file_.fd(), header.data(), header.size(), offset, file_.path());
    offset += header.size();
    regions_.push_back({stage, 0, offset});
    offset += stage.rows * stage.columns * stage.pages * sizeof(double);
  }
}

void ResultsFile::write_columns(size_t stage, const double* values, uint64_t columns) {
  Region& r = regions_.at(stage);
  const Stage& shape = r.shape;
  if (columns > shape.columns - r.written)
    throw std::logic_error("more columns than the stage holds");
  if (columns == 0) return;
  if (mat73_) {
    size_t dims[3] = {size_t(shape.rows), size_t(columns), size_t(shape.pages)};
    Var block(Mat_VarCreate(shape.name.c_str(), MAT_C_DOUBLE, MAT_T_DOUBLE, shape.pages > 1 ? 3 : 2,
                            dims, const_cast<double*>(values), MAT_F_DONT_COPY_DATA),
              Mat_VarFree);
    if (!block || Mat_VarWriteAppend(mat73_, block.get(), MAT_COMPRESSION_NONE, 2) != 0)
      throw std::runtime_error(file_.path() + ": cannot write it");
  } else {
    const uint64_t column_bytes = shape.rows * sizeof(double);
    for (uint64_t p = 0; p < shape.pages; ++p)
      write_all(file_.fd(), values + p * columns * shape.rows, columns * column_bytes,
                r.data_offset + (p * shape.columns + r.written) * column_bytes, file_.path());
  }
  r.written += columns;
}

void ResultsFile::commit() {
  for (const Region& r : regions_)
    if (r.written != r.shape.columns && r.shape.columns != kGrowing)
      throw std::logic_error("a stage was not written whole");
  if (!variables_.empty() && !mat73_) throw std::logic_error("a variable added after the stages");
  if (mat73_) {
    bool written = true;
    for (const auto& v : variables_)
      written = written && v && Mat_VarWrite(mat73_, v.get(), MAT_COMPRESSION_NONE) == 0;
    variables_.clear();
    const bool closed = Mat_Close(mat73_) == 0 && written;
    mat73_ = nullptr;
    if (!closed) throw std::runtime_error(file_.path() + ": cannot write it");
  }
  file_.commit();
}

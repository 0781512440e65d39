#include "results.h"

#include <fcntl.h>
#include <hdf5.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include "analyzer_structure.h"
#include "utf8.h"

namespace {

// Data types and the class of the version 5 format.
constexpr uint32_t kMiInt8 = 1, kMiInt32 = 5, kMiUInt32 = 6, kMiDouble = 9, kMiMatrix = 14;
constexpr uint32_t kDoubleClass = 6;

uint64_t padded(uint64_t bytes) { return (bytes + 7) / 8 * 8; }

// A version 5 file's header: text, subsystem offset, version and endian mark.
constexpr size_t kMat5Header = 128;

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

// Version 7.3's stages are chunked in columns of every band of one page, about this many bytes a
// chunk: within HDF5's chunk cache of 1 MB, so whole chunks go to the file as they come.
constexpr uint64_t kChunkBytes = uint64_t{1} << 19;

// An HDF5 object closed by its own function.
class Hdf5 {
 public:
  Hdf5(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
  Hdf5(const Hdf5&) = delete;
  Hdf5& operator=(const Hdf5&) = delete;
  ~Hdf5() {
    if (id_ >= 0) close_(id_);
  }
  hid_t id() const { return id_; }
  bool ok() const { return id_ >= 0; }

 private:
  hid_t id_;
  herr_t (*close_)(hid_t);
};

// A real double array of a stage in a version 7.3 file, as HDF5 holds the host's arrays: its
// dimensions in reverse order, pages x columns x rows, the columns growing; a chunk is one
// page's `batch` columns. -1 when it cannot be made.
hid_t create_stage(hid_t file, const ResultsFile::Stage& stage, uint64_t batch) {
  const int rank = stage.pages > 1 ? 3 : 2;
  // A chunk is never empty: an array of no rows has rows that could grow.
  const hsize_t dims3[] = {stage.pages, 0, stage.rows},
                max3[] = {stage.pages, H5S_UNLIMITED, stage.rows > 0 ? stage.rows : H5S_UNLIMITED},
                chunk3[] = {1, batch, std::max<hsize_t>(1, stage.rows)};
  const hsize_t* dims = rank == 3 ? dims3 : dims3 + 1;
  const hsize_t* max = rank == 3 ? max3 : max3 + 1;
  const hsize_t* chunk = rank == 3 ? chunk3 : chunk3 + 1;
  const Hdf5 space(H5Screate_simple(rank, dims, max), H5Sclose);
  const Hdf5 properties(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
  if (!space.ok() || !properties.ok() || H5Pset_chunk(properties.id(), rank, chunk) < 0) return -1;
  const hid_t dataset = H5Dcreate2(file, stage.name.c_str(), H5T_IEEE_F64LE, space.id(),
                                   H5P_DEFAULT, properties.id(), H5P_DEFAULT);
  if (dataset < 0) return -1;
  // The class the host's load reads it as.
  const Hdf5 type(H5Tcopy(H5T_C_S1), H5Tclose);
  const Hdf5 scalar(H5Screate(H5S_SCALAR), H5Sclose);
  const char kClass[] = "double";
  bool made = type.ok() && scalar.ok() && H5Tset_size(type.id(), sizeof kClass - 1) >= 0;
  if (made) {
    const Hdf5 attribute(
        H5Acreate2(dataset, "MATLAB_class", type.id(), scalar.id(), H5P_DEFAULT, H5P_DEFAULT),
        H5Aclose);
    made = attribute.ok() && H5Awrite(attribute.id(), type.id(), kClass) >= 0;
  }
  if (!made) {
    H5Dclose(dataset);
    return -1;
  }
  return dataset;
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

Var char_row(const char* name, const std::string& chars) {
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

void prepare_results_files() {
  // A file HDF5 could not flush (a full disk) stays open in it, and its closing at the process's
  // exit would then crash: the process ends without it. The temporary file's own lock (flock,
  // which tells a live run's file from a dead one's) would make HDF5's lock of the same file
  // fail: HDF5 opens it without one.
  static std::once_flag once;
  std::call_once(once, [] {
    H5dont_atexit();
    const char* locking = std::getenv("HDF5_USE_FILE_LOCKING");
    if (locking == nullptr || std::strcmp(locking, "FALSE") != 0)
      setenv("HDF5_USE_FILE_LOCKING", "FALSE", 1);
  });
}

ResultsFile::ResultsFile(const std::string& path, Version version)
    : file_(path), version_(version) {
  if (version == Version::kV73) prepare_results_files();
}

ResultsFile::~ResultsFile() {
  for (const Region& r : regions_) {
    if (r.dataset >= 0) H5Dclose(r.dataset);
    for (int spool : r.spools) close(spool);
  }
  if (hdf5_ >= 0) H5Fclose(hdf5_);
}

void ResultsFile::add_scalar(const std::string& name, double value) {
  variables_.emplace_back(double_matrix(name.c_str(), 1, 1, &value).release());
}

void ResultsFile::add_row(const std::string& name, const std::vector<double>& values) {
  variables_.emplace_back(double_matrix(name.c_str(), 1, values.size(), values.data()).release());
}

void ResultsFile::add_text(const std::string& name, const std::string& chars) {
  const std::string text = valid_utf8(chars);
  if (version_ == Version::kV73) {
    // Version 7.3 holds a text as UTF-16 code units, one element each.
    const std::u16string units = utf16(text);
    texts_.push_back(std::make_unique<std::string>(reinterpret_cast<const char*>(units.data()),
                                                   units.size() * sizeof(char16_t)));
    size_t dims[2] = {1, units.size()};
    variables_.emplace_back(Mat_VarCreate(name.c_str(), MAT_C_CHAR, MAT_T_UINT16, 2, dims,
                                          texts_.back()->data(), MAT_F_DONT_COPY_DATA));
    return;
  }
  // libmatio takes a row's length as a count of UTF-8 characters: it writes that many, each of as
  // many bytes as its first byte says, from data it copies only as many bytes long as the row.
  // Here the row is as long as the text's bytes, so that readers taking those bytes get the text,
  // and libmatio writes from data that go on in as many NULs, so that readers decoding UTF-8 get
  // the text and NULs to the row's length.
  texts_.push_back(std::make_unique<std::string>(text + std::string(text.size(), '\0')));
  size_t dims[2] = {1, text.size()};
  variables_.emplace_back(Mat_VarCreate(name.c_str(), MAT_C_CHAR, MAT_T_UTF8, 2, dims,
                                        texts_.back()->data(), MAT_F_DONT_COPY_DATA));
}

void ResultsFile::add_empty(const std::string& name) {
  variables_.emplace_back(double_matrix(name.c_str(), 0, 0, nullptr).release());
}

void ResultsFile::add_analyzer(const std::string& name, const model::Analyzer& analyzer) {
  using namespace analyzer_structure;
  // libmatio takes the names as a list ended by a null pointer.
  std::vector<const char*> fields(std::begin(kFields), std::end(kFields));
  std::vector<const char*> filter_fields(std::begin(kFilterFields), std::end(kFilterFields));
  fields.push_back(nullptr);
  filter_fields.push_back(nullptr);
  const model::Design& d = analyzer.design();
  const size_t bands = analyzer.bands(), order = analyzer.order();
  size_t one[2] = {1, 1}, row[2] = {1, bands};
  Var s(Mat_VarCreateStruct2(name.c_str(), 2, one, fields.data()), Mat_VarFree);
  Var filters(Mat_VarCreateStruct2("filters", 2, row, filter_fields.data()), Mat_VarFree);
  if (!s || !filters) throw std::runtime_error("cannot build the results variable " + name);
  const std::vector<double> zeros(order, 0.0);
  for (size_t k = 0; k < bands; ++k) {
    set_field(filters.get(), "type", k, char_row("type", kFilterType));
    set_field(filters.get(), "coefficient", k,
              complex_row("coefficient", &analyzer.coef_re()[k], &analyzer.coef_im()[k], 1));
    set_field(filters.get(), "state", k, complex_row("state", zeros.data(), zeros.data(), order));
    set_field(filters.get(), "gamma_order", k, double_matrix("gamma_order", 1, 1, &d.gamma_order));
    set_field(filters.get(), "normalization_factor", k,
              double_matrix("normalization_factor", 1, 1, &analyzer.normalization_factors()[k]));
  }
  set_field(s.get(), "type", 0, char_row("type", kType));
  set_field(
      s.get(), "center_frequencies_hz", 0,
      double_matrix("center_frequencies_hz", 1, bands, analyzer.center_frequencies_hz().data()));
  set_field(s.get(), "filters", 0, std::move(filters));
  const double values[] = {d.fsample,       d.f_low,       d.f_base,          d.f_high,
                           d.bands_per_erb, d.gamma_order, d.bandwidth_factor};
  for (size_t i = 0; i < std::size(values); ++i)
    set_field(s.get(), kFields[kDesignFields + i], 0,
              double_matrix(kFields[kDesignFields + i], 1, 1, &values[i]));
  variables_.emplace_back(s.release());
  // In version 7.3 each field of each filter is an object of its own.
  small_bytes_ += bands * 16384;
}

namespace {

// An unnamed file in the folder of path, for data on their way into it; -1 where none can be made.
int unnamed_file_beside(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without unnamed files: a named one, removed at once.
    std::string name = folder + ".morva-spool-XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) unlink(name.c_str());
  }
  return fd;
}

// Copies bytes from the start of `from` to `to` at offset.
void copy_into(int from, int to, uint64_t bytes, uint64_t offset, const std::string& path) {
  loff_t in = 0, out = loff_t(offset);
  while (bytes > 0) {
    const ssize_t copied =
        copy_file_range(from, &in, to, &out, size_t(std::min<uint64_t>(bytes, 1 << 30)), 0);
    if (copied < 0 && errno == EINTR) continue;
    if (copied <= 0) {
      if (copied == 0) errno = EIO;
      throw std::runtime_error(cannot_write(path));
    }
    bytes -= uint64_t(copied);
  }
}

// Reserves the disk space of a file that is to hold `bytes` (its size unchanged), so that a disk
// too small is reported before the work, with its reason; file systems that cannot reserve are
// left to report it as the data come.
void reserve_space(int fd, uint64_t bytes, const std::string& path) {
  if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(bytes)) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS)
    throw std::runtime_error(cannot_write(path));
}

}  // namespace

void ResultsFile::begin_stages(const std::vector<Stage>& stages) {
  for (const auto& v : variables_)
    if (!v) throw std::runtime_error(file_.path() + ": cannot build its variables");
  uint64_t stage_bytes = 0;
  for (const Stage& stage : stages)
    if (stage.columns != kGrowing) stage_bytes += stage.rows * stage.columns * stage.pages * 8;
  if (version_ == Version::kV73) {
    // Failures are this tool's to say, not HDF5's to print (the setting is the thread's).
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    // With room for the small variables and HDF5's index of the chunks.
    reserve_space(file_.fd(), small_bytes_ + stage_bytes + stage_bytes / 64 + (1 << 20),
                  file_.path());
    write_mat73(true);
    hdf5_ = H5Fopen(file_.temporary().c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    if (hdf5_ < 0) throw std::runtime_error(file_.path() + ": cannot write it");
    for (const Stage& stage : stages) {
      // No chunk larger than the stage.
      const uint64_t batch =
          std::max<uint64_t>(1, std::min(stage.columns, kChunkBytes / sizeof(double) /
                                                            std::max<uint64_t>(1, stage.rows)));
      regions_.push_back({stage,
                          0,
                          0,
                          -1,
                          std::vector<double>(batch * stage.rows * stage.pages),
                          batch,
                          0,
                          0,
                          {}});
      regions_.back().dataset = create_stage(hdf5_, stage, batch);
      if (regions_.back().dataset < 0) throw std::runtime_error(file_.path() + ": cannot write it");
    }
    return;
  }
  const std::vector<uint8_t> bytes = mat5_bytes();
  reserve_space(file_.fd(), bytes.size() + stages.size() * kLongestHeader + stage_bytes,
                file_.path());
  write_all(file_.fd(), bytes.data(), bytes.size(), 0, file_.path());

  uint64_t offset = bytes.size();
  for (const Stage& stage : stages) {
    if (stage.columns == kGrowing) {
      regions_.push_back({stage, 0, 0, -1, {}, 0, 0, 0, {}});
      for (uint64_t p = 0; p < stage.pages; ++p) {
        regions_.back().spools.push_back(unnamed_file_beside(file_.temporary()));
        if (regions_.back().spools.back() < 0) throw std::runtime_error(cannot_write(file_.path()));
      }
      continue;
    }
    if (!fits_in_a_variable(stage.rows, stage.columns, stage.pages))
      throw std::runtime_error(file_.path() + ": the stage " + stage.name + " is too large");
    const std::vector<uint8_t> header = matrix_header(stage);
    write_all(file_.fd(), header.data(), header.size(), offset, file_.path());
    offset += header.size();
    regions_.push_back({stage, 0, offset, -1, {}, 0, 0, 0, {}});
    offset += stage.rows * stage.columns * stage.pages * sizeof(double);
  }
}

void ResultsFile::write_columns(size_t stage, const double* values, uint64_t columns) {
  Region& r = regions_.at(stage);
  const Stage& shape = r.shape;
  if (columns > shape.columns - r.written)
    throw std::logic_error("more columns than the stage holds");
  if (columns == 0) return;
  if (hdf5_ >= 0) {
    for (uint64_t done = 0; done < columns;) {
      const uint64_t take = std::min(columns - done, r.batch - r.gathered);
      for (uint64_t p = 0; p < shape.pages; ++p)
        std::copy_n(values + (p * columns + done) * shape.rows, take * shape.rows,
                    r.gathered_values.begin() + ptrdiff_t((p * r.batch + r.gathered) * shape.rows));
      r.gathered += take;
      done += take;
      if (r.gathered == r.batch) append_columns(r, r.gathered_values.data(), r.batch);
    }
  } else if (!r.spools.empty()) {
    if (!fits_in_a_variable(shape.rows, r.written + columns, shape.pages))
      throw std::runtime_error(file_.path() + ": the " + shape.name +
                               " stage grows past what one MAT v5 variable holds (4 GB); write "
                               "MAT v7.3 (--format v7.3), or save means over frames with "
                               "--frame-rate");
    const uint64_t column_bytes = shape.rows * sizeof(double);
    for (uint64_t p = 0; p < shape.pages; ++p)
      write_all(r.spools[p], values + p * columns * shape.rows, columns * column_bytes,
                r.written * column_bytes, file_.path());
  } else {
    const uint64_t column_bytes = shape.rows * sizeof(double);
    for (uint64_t p = 0; p < shape.pages; ++p)
      write_all(file_.fd(), values + p * columns * shape.rows, columns * column_bytes,
                r.data_offset + (p * shape.columns + r.written) * column_bytes, file_.path());
  }
  r.written += columns;
}

void ResultsFile::append_columns(Region& r, const double* values, uint64_t columns) {
  const Stage& shape = r.shape;
  const int rank = shape.pages > 1 ? 3 : 2;
  const hsize_t size3[] = {shape.pages, r.appended + columns, shape.rows},
                start3[] = {0, r.appended, 0}, count3[] = {shape.pages, columns, shape.rows};
  const int skip = rank == 3 ? 0 : 1;
  bool written = H5Dset_extent(r.dataset, size3 + skip) >= 0;
  const Hdf5 file_space(H5Dget_space(r.dataset), H5Sclose);
  const Hdf5 memory_space(H5Screate_simple(rank, count3 + skip, nullptr), H5Sclose);
  written = written && file_space.ok() && memory_space.ok() &&
            H5Sselect_hyperslab(file_space.id(), H5S_SELECT_SET, start3 + skip, nullptr,
                                count3 + skip, nullptr) >= 0 &&
            H5Dwrite(r.dataset, H5T_NATIVE_DOUBLE, memory_space.id(), file_space.id(), H5P_DEFAULT,
                     values) >= 0;
  if (!written) throw std::runtime_error(file_.path() + ": cannot write it");
  r.appended += columns;
  r.gathered = 0;
}

void ResultsFile::write_mat73(bool create) {
  mat_t* mat = create ? Mat_CreateVer(file_.temporary().c_str(), kHeaderText, MAT_FT_MAT73)
                      : Mat_Open(file_.temporary().c_str(), MAT_ACC_RDWR);
  if (mat == nullptr) throw std::runtime_error(cannot_write(file_.path()));
  bool written = true;
  for (const auto& v : variables_)
    written = written && v && Mat_VarWrite(mat, v.get(), MAT_COMPRESSION_NONE) == 0;
  variables_.clear();
  if (!(Mat_Close(mat) == 0 && written))
    throw std::runtime_error(file_.path() + ": cannot write it");
}

std::vector<uint8_t> ResultsFile::mat5_bytes() {
  // libmatio writes into an anonymous file in memory whose bytes then go through fd: it never
  // opens the results file, which stays one descriptor.
  const int memory = memfd_create("morva-results", MFD_CLOEXEC);
  if (memory < 0) throw std::runtime_error(cannot_write(file_.path()));
  const std::string memory_name = "/proc/self/fd/" + std::to_string(memory);
  mat_t* mat = Mat_CreateVer(memory_name.c_str(), kHeaderText, MAT_FT_MAT5);
  bool written = mat != nullptr;
  for (const auto& v : variables_)
    written = written && v && Mat_VarWrite(mat, v.get(), MAT_COMPRESSION_NONE) == 0;
  written = mat != nullptr && Mat_Close(mat) == 0 && written;
  variables_.clear();
  struct stat st;
  written = written && fstat(memory, &st) == 0;
  std::vector<uint8_t> bytes(written ? size_t(st.st_size) : 0);
  written = written && pread(memory, bytes.data(), bytes.size(), 0) == ssize_t(bytes.size());
  close(memory);
  if (!written) throw std::runtime_error(file_.path() + ": cannot write it");
  return bytes;
}

uint64_t ResultsFile::copy_spools(uint64_t offset) {
  for (Region& r : regions_) {
    r.shape.columns = r.written;
    const std::vector<uint8_t> header = matrix_header(r.shape);
    write_all(file_.fd(), header.data(), header.size(), offset, file_.path());
    offset += header.size();
    const uint64_t page_bytes = r.shape.rows * r.written * sizeof(double);
    for (int& spool : r.spools) {
      copy_into(spool, file_.fd(), page_bytes, offset, file_.path());
      offset += page_bytes;
      close(spool);
      spool = -1;
    }
  }
  return offset;
}

void ResultsFile::complete() {
  for (const Region& r : regions_)
    if (r.written != r.shape.columns && r.shape.columns != kGrowing)
      throw std::logic_error("a stage was not written whole");
  if (hdf5_ >= 0) {
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);  // on this thread too
    for (Region& r : regions_) {
      if (r.gathered > 0) {
        // The pages of the last, shorter append one after another.
        const uint64_t page = r.gathered * r.shape.rows;
        for (uint64_t p = 1; p < r.shape.pages; ++p)
          std::copy_n(r.gathered_values.begin() + ptrdiff_t(p * r.batch * r.shape.rows), page,
                      r.gathered_values.begin() + ptrdiff_t(p * page));
        append_columns(r, r.gathered_values.data(), r.gathered);
      }
      H5Dclose(r.dataset);
      r.dataset = -1;
    }
    const bool closed = H5Fclose(hdf5_) >= 0;
    hdf5_ = -1;
    if (!closed) throw std::runtime_error(file_.path() + ": cannot write it");
    if (!variables_.empty()) write_mat73(false);
  } else {
    struct stat st;
    if (fstat(file_.fd(), &st) != 0) throw std::runtime_error(cannot_write(file_.path()));
    uint64_t end = uint64_t(st.st_size);
    if (!regions_.empty() && !regions_[0].spools.empty()) end = copy_spools(end);
    if (!variables_.empty()) {
      // The variables after the stages, without their file's own header.
      const std::vector<uint8_t> bytes = mat5_bytes();
      write_all(file_.fd(), bytes.data() + kMat5Header, bytes.size() - kMat5Header, end,
                file_.path());
    }
  }
  completed_ = true;
}

void ResultsFile::commit() {
  if (!completed_) complete();
  file_.commit();
}

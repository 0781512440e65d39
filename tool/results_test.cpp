// The results file read back through libmatio: the small variables, the analyzer structure and
// stages written column by column; nothing under the final name until commit.
#include "results.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "utf8.h"

namespace {

// The process id keeps test processes running at the same time apart. Within one process the same
// name gives the same path again, so a test that commits a file unlinks it before the path is
// reused.
std::string temp_path(const std::string& name) {
  return ::testing::TempDir() + "results_test_" + std::to_string(getpid()) + "_" + name;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Owns the open file and each variable read from it, freeing both at the end of its scope; copying
// is deleted because two copies would free them twice. Pointers from read, and the struct fields
// reached through them, are valid only while this object lives. mat is null when the open failed.
struct MatFile {
  explicit MatFile(const std::string& path) : mat(Mat_Open(path.c_str(), MAT_ACC_RDONLY)) {}
  MatFile(const MatFile&) = delete;
  ~MatFile() {
    for (matvar_t* v : vars) Mat_VarFree(v);
    if (mat) Mat_Close(mat);
  }
  matvar_t* read(const char* name) {
    matvar_t* v = Mat_VarRead(mat, name);
    if (v) vars.push_back(v);
    return v;
  }
  // Copies the values out flat, in the column-major order of the file. A missing, complex or
  // non-double variable gives an empty vector, so comparing with expected values fails instead of
  // reading through a wrong pointer.
  std::vector<double> doubles(const char* name) {
    matvar_t* v = read(name);
    if (!v || v->class_type != MAT_C_DOUBLE || v->isComplex) return {};
    const double* d = static_cast<const double*>(v->data);
    // The element count comes from the byte count: a 3 by 7 variable has 168 bytes, hence 21
    // doubles.
    return std::vector<double>(d, d + v->nbytes / sizeof(double));
  }
  mat_t* mat;
  std::vector<matvar_t*> vars;
};

TEST(ResultsFile, WritesVariablesAndStagesColumnByColumn) {
  const std::string path = temp_path("r.mat");
  const model::Analyzer analyzer(model::Design{16000, 100, 1000, 7000});
  const size_t bands = analyzer.bands();
  std::vector<double> a(bands * 5), b(3 * 7);
  for (size_t i = 0; i < a.size(); ++i) a[i] = 0.5 * double(i) - 3;
  // Most of these fractions, such as -1/3, have no exact double, so the exact comparison below
  // would show any rounding on the way through the file.
  for (size_t i = 0; i < b.size(); ++i) b[i] = -1.0 / double(i + 1);
  {
    ResultsFile file(path);
    file.add_scalar("fs", 16000);
    file.add_row("row", {1, 2, 3});
    file.add_text("input", "tone.wav");
    file.add_empty("nothing");
    file.add_analyzer("analyzer", analyzer);
    // A stage's position in this list is the index write_columns takes: 0 is envelope, 1 is
    // rectified.
    file.begin_stages({{"envelope", bands, 5}, {"rectified", 3, 7}});
    // The stages are written interleaved and unevenly: two columns of rectified, the whole
    // envelope, then the other five of rectified, which start at value 6 (2 columns of 3 rows).
    // Each stage has to keep its own write position.
    file.write_columns(1, b.data(), 2);
    file.write_columns(0, a.data(), 5);
    file.write_columns(1, b.data() + 6, 5);
    EXPECT_FALSE(exists(path));
    file.commit();
  }
  ASSERT_TRUE(exists(path));
  MatFile mat(path);
  ASSERT_NE(mat.mat, nullptr);
  EXPECT_EQ(mat.doubles("fs"), std::vector<double>{16000});
  EXPECT_EQ(mat.doubles("row"), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(mat.doubles("envelope"), a);
  matvar_t* rectified = mat.read("rectified");
  ASSERT_NE(rectified, nullptr);
  EXPECT_EQ(rectified->dims[0], 3u);
  EXPECT_EQ(rectified->dims[1], 7u);
  EXPECT_EQ(mat.doubles("rectified"), b);
  matvar_t* input = mat.read("input");
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(input->data), input->nbytes), "tone.wav");
  matvar_t* s = mat.read("analyzer");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->class_type, MAT_C_STRUCT);
  matvar_t* filters = Mat_VarGetStructFieldByName(s, "filters", 0);
  ASSERT_NE(filters, nullptr);
  EXPECT_EQ(filters->dims[1], bands);
  // The last band's element is taken, so a filters array that is short or out of order shows up
  // here.
  matvar_t* coefficient = Mat_VarGetStructFieldByName(filters, "coefficient", bands - 1);
  ASSERT_NE(coefficient, nullptr);
  // The cast below holds only for complex data, which libmatio keeps as separate Re and Im arrays.
  ASSERT_TRUE(coefficient->isComplex);
  const auto* parts = static_cast<const mat_complex_split_t*>(coefficient->data);
  EXPECT_EQ(static_cast<const double*>(parts->Re)[0], analyzer.coef_re()[bands - 1]);
  EXPECT_EQ(static_cast<const double*>(parts->Im)[0], analyzer.coef_im()[bands - 1]);
  unlink(path.c_str());
}

// A file name is any bytes; libmatio writes char rows as UTF-8 and counts their length in
// characters, which once had it write bytes from past the text, or drop some of it. Version 7.3
// holds UTF-16, one element per code unit (a character past U+FFFF, which libmatio refuses as
// UTF-8 there, a surrogate pair).
TEST(ResultsFile, TextIsWrittenAsUtf8OneElementPerByteOrAsUtf16) {
  std::string long_name;
  for (int i = 0; i < 40; ++i) long_name += "\xe2\x82\xac";  // longer than a string holds inline
  // written is the expected text in UTF-8. Each byte that is not valid UTF-8 becomes U+FFFD, three
  // bytes long, so the two bytes ff fe turn into six. The last literal is split because a hex
  // escape would otherwise take the b as a further digit.
  const struct {
    std::string given, written;
  } cases[] = {
      {"tone.wav", "tone.wav"},
      {"", ""},
      {"\xe2\x82\xac.wav", "\xe2\x82\xac.wav"},
      {long_name, long_name},
      {"caf\xe9 \xe2\x82\xac.wav", "caf\xef\xbf\xbd \xe2\x82\xac.wav"},  // Latin-1, then UTF-8
      {"\xff\xfe", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"a\xf0\x9f\x98\x80"
       "b",
       "a\xf0\x9f\x98\x80"
       "b"},  // past U+FFFF
  };
  for (const ResultsFile::Version version : {ResultsFile::Version::kV5, ResultsFile::Version::kV73})
    for (const auto& c : cases) {
      const std::string path = temp_path("text.mat");
      {
        ResultsFile file(path, version);
        file.add_text("input", c.given);
        file.begin_stages({});
        file.commit();
      }
      MatFile mat(path);
      matvar_t* v = mat.read("input");
      ASSERT_NE(v, nullptr) << c.given;
      EXPECT_EQ(v->class_type, MAT_C_CHAR);
      EXPECT_EQ(v->dims[0], 1u);
      const std::string read(static_cast<const char*>(v->data), v->nbytes);
      if (version == ResultsFile::Version::kV73) {
        // The text with the character past U+FFFF has 6 bytes in UTF-8 but 4 code units here: a,
        // two surrogates and b.
        const std::u16string units = utf16(c.written);
        EXPECT_EQ(v->dims[1], units.size()) << c.given;
        EXPECT_EQ(read, std::string(reinterpret_cast<const char*>(units.data()),
                                    units.size() * sizeof(char16_t)))
            << c.given;
      } else {
        EXPECT_EQ(v->dims[1], c.written.size()) << c.given;
        EXPECT_EQ(read.substr(0, c.written.size()), c.written);
        // Bytes after the text may be present in the data read back, but they must all be zero.
        EXPECT_EQ(read.find_first_not_of('\0', c.written.size()), std::string::npos) << c.given;
      }
      unlink(path.c_str());
    }
}

TEST(ResultsFile, NothingIsLeftWhenNotCommittedOrNotWritable) {
  const std::string path = temp_path("never.mat");
  {
    ResultsFile file(path);
    file.add_scalar("fs", 1);
    // A stage is declared and none of its columns written, so the file is dropped in the middle of
    // its work.
    file.begin_stages({{"adapted", 2, 2}});
  }
  EXPECT_FALSE(exists(path));
  try {
    ResultsFile file("/nonexistent-folder/x.mat");
    // Reached only if the constructor did not throw; an unwritable folder must be reported at
    // once, not at commit.
    ADD_FAILURE() << "created";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "/nonexistent-folder/x.mat: cannot write: No such file or directory");
  }
}

// Stages of pages (channels) written in pieces, in either version: libmatio reads back each
// stage's shape and bits, and the header names this tool.
TEST(ResultsFile, PagedStagesInEitherVersion) {
  using Version = ResultsFile::Version;
  for (const Version version : {Version::kV5, Version::kV73}) {
    const std::string path = temp_path("paged.mat");
    const size_t rows = 3, columns = 7, pages = 2;
    std::vector<double> whole(rows * columns * pages);  // page p's column j at (p * columns + j)
    // Quarters scaled by powers of two are exact in a double: i = 6 gives 6.25 * 2 = 12.5.
    for (size_t i = 0; i < whole.size(); ++i) whole[i] = std::ldexp(double(i) + 0.25, int(i % 5));
    {
      ResultsFile file(path, version);
      file.add_scalar("fs", 8000);
      file.add_text("input", "stereo.wav");
      file.begin_stages({{"envelope", rows, columns, pages}, {"adapted", rows, columns}});
      size_t done = 0;
      // The pieces add up to the 7 columns; the empty one in the middle must change nothing.
      for (const size_t piece : {size_t{2}, size_t{0}, size_t{5}}) {
        std::vector<double> pieces;
        // A piece holds its columns of page 0, then the same columns of page 1. For the last piece
        // (done = 2, piece = 5) page 1 supplies values 27 up to 42.
        for (size_t p = 0; p < pages; ++p)
          pieces.insert(pieces.end(), whole.begin() + long((p * columns + done) * rows),
                        whole.begin() + long((p * columns + done + piece) * rows));
        file.write_columns(0, pieces.data(), piece);
        // With a single page the columns are contiguous, so no gathering is needed.
        file.write_columns(1, whole.data() + done * rows, piece);
        done += piece;
      }
      file.commit();
    }
    MatFile mat(path);
    ASSERT_NE(mat.mat, nullptr);
    EXPECT_EQ(std::string(Mat_GetHeader(mat.mat)).rfind("MAT-file written by morva", 0), 0u);
    matvar_t* envelope = mat.read("envelope");
    ASSERT_NE(envelope, nullptr);
    // Asserted first, since dims[2] exists only for a variable of three dimensions.
    ASSERT_EQ(envelope->rank, 3);
    EXPECT_EQ(envelope->dims[0], rows);
    EXPECT_EQ(envelope->dims[1], columns);
    EXPECT_EQ(envelope->dims[2], pages);
    EXPECT_EQ(mat.doubles("envelope"), whole);
    EXPECT_EQ(mat.doubles("adapted"),
              std::vector<double>(whole.begin(), whole.begin() + long(rows * columns)));
    EXPECT_EQ(mat.doubles("fs"), std::vector<double>{8000});
    unlink(path.c_str());
  }
}

TEST(ResultsFile, VariableLimitsAreTheFormatsThirtyTwoBitCounts) {
  EXPECT_TRUE(fits_in_a_variable(30, 2880000));
  // 536870900 doubles take 4294967200 bytes, 96 short of 2^32.
  EXPECT_TRUE(fits_in_a_variable(1, 536870900));
  EXPECT_FALSE(fits_in_a_variable(1, 536870912));  // 2^32 bytes of data
  EXPECT_FALSE(fits_in_a_variable(30, 28800000));
  EXPECT_FALSE(fits_in_a_variable(uint64_t(1) << 31, 1));
  EXPECT_TRUE(fits_in_a_variable(30, 8000000, 2));
  // One channel takes 30 * 17000000 * 8 = 4.08e9 bytes, just under 2^32 (about 4.29e9).
  EXPECT_TRUE(fits_in_a_variable(30, 17000000, 1));
  EXPECT_FALSE(fits_in_a_variable(30, 17000000, 2));  // each channel fits, both do not
  EXPECT_FALSE(fits_in_a_variable(1, 1, uint64_t(1) << 31));
}

}  // namespace

// morva._core: the streaming library as numpy functions and classes. Inputs are converted to
// contiguous float64 (complex128 where complex is allowed) only when they are not so already, and
// are never written; outputs are new C-contiguous arrays, banks of signals shaped (bands, samples).
// The GIL is released while a kernel runs; each object serializes its own calls with a mutex, so
// objects in different threads run in parallel and one object shared by threads stays consistent.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "diagfill.h"
#include "format.h"
#include "model.h"
#include "threaded.h"

namespace py = pybind11;

// An argument as np.asarray makes an array of it (arrays as they are, lists, scalars), named
// array_like in signatures; what it holds is checked where it is used.
struct ArrayLike {
  py::array array;
};

namespace pybind11::detail {
// Lets a bound function take an ArrayLike parameter. std::optional<ArrayLike> parameters work too:
// pybind11's optional caster turns None into nullopt before this caster is asked, so None reaches
// asarray only where the argument is not optional.
template <>
struct type_caster<ArrayLike> {
  // The macro declares the member `value` that load fills, along with the text that signatures
  // show.
  PYBIND11_TYPE_CASTER(ArrayLike, const_name("array_like"));
  // The unnamed flag says whether implicit conversion is allowed. It is ignored, so the caster
  // accepts whatever asarray accepts. An exception raised by asarray passes through to the caller
  // instead of becoming a signature mismatch.
  bool load(handle source, bool) {
    value.array = module_::import("numpy").attr("asarray")(source);
    return true;
  }
};
}  // namespace pybind11::detail

namespace {

using Complex = std::complex<double>;
using RealArray = py::array_t<double, py::array::c_style>;
using ComplexArray = py::array_t<Complex, py::array::c_style>;

// Writes a shape as Python writes a tuple, for error messages: "(3,)" for one dimension, with its
// trailing comma, "(2, 3)" for two and "()" for a scalar.
std::string shape_of(const py::array& a) {
  std::string shape = "(";
  for (py::ssize_t d = 0; d < a.ndim(); ++d) shape += (d ? ", " : "") + std::to_string(a.shape(d));
  return shape + (a.ndim() == 1 ? ",)" : ")");
}

// Real inputs may be floats up to double width and integers: numpy widens them to float64
// exactly (integers past 2^53 round, as numpy rounds them). Wider floats would be rounded, and
// booleans, strings and objects are no numbers, so they are refused; so is complex data, whose
// imaginary part would be dropped.
bool real_dtype(const py::dtype& d) {
  return (d.kind() == 'f' && d.itemsize() <= 8) || d.kind() == 'i' || d.kind() == 'u';
}

// Covers complex64 and complex128. A wider complex type gives false here and in real_dtype, so
// both kinds of conversion below refuse it rather than round it.
bool complex_dtype(const py::dtype& d) { return d.kind() == 'c' && d.itemsize() <= 16; }

// The message knows only the words 1-D and 2-D, so ndim must be 1 or 2. A scalar arrives with ndim
// 0 and is refused, with its shape shown as "()".
void check_ndim(const py::array& a, const char* name, py::ssize_t ndim) {
  if (a.ndim() != ndim)
    throw py::value_error(
        format(ndim == 1 ? "%s must be 1-D, not of shape %s" : "%s must be 2-D, not of shape %s",
               name, shape_of(a).c_str()));
}

// As an array of dtype that is C-contiguous and aligned (the kernels read whole values; an array
// viewing a buffer, as pickle's out-of-band data, may start anywhere), copied only when it is not.
py::array contiguous(const py::handle& a, const char* dtype) {
  // In numpy's require, "C" asks for C-contiguous and "A" for aligned data. An array that already
  // fits comes back as it is, so the result may share memory with the caller's array and must only
  // be read. Naming the dtype also brings byte-swapped data to native order.
  return py::module_::import("numpy").attr("require")(a, dtype, "CA");
}

RealArray real_array(const py::array& a, const char* name, py::ssize_t ndim) {
  // The dtype is judged before the conversion, because the conversion itself would cast what is
  // refused here: it would drop imaginary parts, or turn booleans into 0 and 1.
  if (!real_dtype(a.dtype()))
    throw py::type_error(format(
        complex_dtype(a.dtype())
            ? "%s must be real, not %s: pass its .real (or abs()) explicitly"
            : "%s must hold real numbers (float64; float16, float32 and integers are converted), "
              "not %s",
        name, std::string(py::str(a.dtype())).c_str()));
  check_ndim(a, name, ndim);
  // The array is float64, contiguous and aligned by now, so wrapping it as a RealArray makes no
  // second copy.
  return contiguous(a, "float64");
}

// Real or complex input, as complex128 when `as_complex`, else as float64.
py::array real_or_complex_array(const py::array& a, const char* name, py::ssize_t ndim,
                                bool as_complex) {
  if (!real_dtype(a.dtype()) && !complex_dtype(a.dtype()))
    throw py::type_error(format(
        "%s must hold real or complex numbers (float64 or complex128; narrower floats, complex64 "
        "and integers are converted), not %s",
        name, std::string(py::str(a.dtype())).c_str()));
  check_ndim(a, name, ndim);
  // The element type of the result follows as_complex alone, so callers may read its data through
  // a matching pointer. Complex input must come with as_complex true, since the conversion to
  // float64 would drop the imaginary parts.
  return contiguous(a, as_complex ? "complex128" : "float64");
}

// Weaker than frozen: an array that owns its memory can be made writeable again by its holder. It
// is used for the snapshot of the states, which is a copy, so writing to it would not reach the
// analyzer.
void make_read_only(py::array& a) { a.attr("flags").attr("writeable") = false; }

// An array of `count` values that stays read-only: it views an immutable bytes object, so numpy
// refuses to make it (or its base) writeable again.
template <typename T>
py::array frozen(const T* values, size_t count) {
  // The bytes object copies the values and the array keeps it alive as its base, so the result
  // does not depend on how long the source lives or whether it changes later.
  const py::bytes memory(reinterpret_cast<const char*>(values), count * sizeof(T));
  return py::module_::import("numpy").attr("frombuffer")(memory, py::dtype::of<T>());
}

// A number as Python shows it: the shortest text that reads back as the same double.
std::string shown(double value) { return py::repr(py::float_(value)); }

// An object's arguments by name, in its constructor's order.
using Arguments = std::vector<std::pair<const char*, double>>;

// "name=value, ..." of an object's arguments, as its repr shows them.
std::string shown(const Arguments& arguments) {
  std::string text;
  // Two arguments come out as "fsample=16000.0, threshold=0.0"; an empty list gives an empty
  // string.
  for (const auto& [name, value] : arguments)
    text += (text.empty() ? "" : ", ") + std::string(name) + "=" + shown(value);
  return text;
}

// A state that does not fit the object unpickled from it (data from elsewhere, or damaged).
[[noreturn]] void bad_pickle(const char* what) {
  throw py::value_error(std::string("cannot unpickle ") + what + ": its state does not fit");
}

// Parameters cross into rectlow and adapt in single precision, so they are checked as they arrive
// there: finite. Finite values run as in the plug-ins, zero and negative ones included.
void check_single(double value, const char* message) {
  // The test is made on the value after the cast. For example 1e39 is a finite double but lies
  // past the float range of about 3.4e38, becomes infinite and is refused. NaN is refused too.
  if (!std::isfinite(static_cast<float>(value))) throw py::value_error(message);
}

void check_fsample(double fsample) {
  check_single(fsample, "fsample must be finite (it runs in single precision)");
}

// Runs work with the GIL released and, when given, the object's mutex held. Python objects are
// neither made nor dropped inside, so results are built before and returned after.
template <typename Work>
void without_gil(std::mutex* mutex, Work work) {
  // The GIL must be released before the mutex is awaited. A thread that waited for the mutex with
  // the GIL held would stop the owner from taking the GIL back, and both would hang. Destruction
  // runs in reverse, so the mutex is let go before the GIL is taken again. The same happens when
  // work throws, so the exception reaches pybind11 with the GIL held.
  py::gil_scoped_release released;
  // A null mutex is for work that touches no shared object, as in diagfill_array.
  if (!mutex) return work();
  std::lock_guard<std::mutex> lock(*mutex);
  work();
}

model::Design design_of(double fsample, double f_low, double f_base, double f_high,
                        double bands_per_erb, double gamma_order, double bandwidth_factor) {
  // Design is filled by position and all seven values are doubles, so a swapped pair would still
  // compile. The order here must follow the order of the struct's fields.
  return model::Design{fsample,       f_low,       f_base,          f_high,
                       bands_per_erb, gamma_order, bandwidth_factor};
}

// --- The filterbank ---

struct Analyzer {
  // The parameter has the same name as the member and has been moved from by the time the body
  // runs, so the body reads the filters through this->bank.
  explicit Analyzer(model::Analyzer bank, bool designed)
      : bank(std::move(bank)), designed(designed) {
    const size_t bands = this->bank.bands();
    std::vector<Complex> poles(bands);
    for (size_t k = 0; k < bands; ++k)
      poles[k] = {this->bank.coef_re()[k], this->bank.coef_im()[k]};
    // The three arrays are made once and handed out as they are at each attribute access. That
    // holds because the methods here change the filter states but not the filters. Code that
    // changed the filters would have to rebuild them.
    coefficients = frozen(poles.data(), bands);
    normalization_factors = frozen(this->bank.normalization_factors().data(), bands);
    if (designed) center_frequencies_hz = frozen(this->bank.center_frequencies_hz().data(), bands);
  }

  // The states inside change with process, reset and set_states, so they are touched under the
  // mutex once the object is shared. The number of bands, the order and the design stay fixed and
  // are read without it.
  model::Analyzer bank;
  // True when the bank came from design parameters. It decides whether the design attributes hold
  // values or None, which repr is shown and whether a pickle stores parameters to design from
  // again.
  bool designed;
  // A mutex can be neither copied nor moved, so neither can this struct. That is why the functions
  // that make one return a unique_ptr, which the Python object takes over.
  std::mutex mutex;
  py::array coefficients, normalization_factors;
  // Stays None unless the bank was designed or from_filters was given frequencies, hence a general
  // object rather than an array.
  py::object center_frequencies_hz = py::none();
};

std::unique_ptr<Analyzer> design(double fsample, double f_low, double f_base, double f_high,
                                 double bands_per_erb, double gamma_order,
                                 double bandwidth_factor) {
  return std::make_unique<Analyzer>(
      model::Analyzer(
          design_of(fsample, f_low, f_base, f_high, bands_per_erb, gamma_order, bandwidth_factor)),
      true);
}

// Sets the filter states from an array of shape (bands, gamma_order); only finite ones when
// `finite_only` (a pickled analyzer resumes with whatever states it had).
void load_states(Analyzer& self, const py::array& given, bool finite_only) {
  // All checks and the copy into plain vectors come before the mutex is taken, so input that is
  // refused leaves the current states as they were.
  const size_t bands = self.bank.bands(), order = self.bank.order();
  // Real states are accepted and get imaginary parts of 0.
  const ComplexArray states = real_or_complex_array(given, "states", 2, true);
  if (size_t(states.shape(0)) != bands || size_t(states.shape(1)) != order)
    throw py::value_error(
        format("states must be of shape (bands, gamma_order) = (%zu, %zu), not %s", bands, order,
               shape_of(states).c_str()));
  // The bank takes real and imaginary parts as separate arrays in the order of the rows. With
  // gamma_order 4, states[1, 2] lands at index 1 * 4 + 2 = 6 of both.
  std::vector<double> re(bands * order), im(bands * order);
  for (size_t i = 0; i < re.size(); ++i) {
    re[i] = states.data()[i].real();
    im[i] = states.data()[i].imag();
    if (finite_only && (!std::isfinite(re[i]) || !std::isfinite(im[i])))
      throw py::value_error("states must be finite");
  }
  without_gil(&self.mutex, [&] { self.bank.set_states(re.data(), im.data()); });
}

// The setter behind the states attribute, which from_filters uses as well, so both ways refuse
// values that are not finite.
void set_states(Analyzer& self, const ArrayLike& states) { load_states(self, states.array, true); }

std::unique_ptr<Analyzer> from_filters(const ArrayLike& coefficients_in,
                                       const ArrayLike& normalization_factors_in,
                                       const ArrayLike& states_in,
                                       const std::optional<ArrayLike>& center_frequencies_in) {
  const ComplexArray coefficients =
      real_or_complex_array(coefficients_in.array, "coefficients", 1, true);
  const RealArray norm = real_array(normalization_factors_in.array, "normalization_factors", 1);
  // Converted here so that the number of columns, which is the gamma order, is known before the
  // bank is built. When set_states converts it again below, the array already fits and is not
  // copied.
  const py::array states = real_or_complex_array(states_in.array, "states", 2, true);
  // The coefficients fix the number of bands; the other arrays are measured against it.
  const size_t bands = coefficients.size();
  if (bands == 0) throw py::value_error("coefficients must hold at least one band");
  if (size_t(norm.size()) != bands || size_t(states.shape(0)) != bands)
    throw py::value_error(format(
        "coefficients, normalization_factors and the rows of states must be as many (one per "
        "band), not %zu, %zd and %zd",
        bands, norm.size(), states.shape(0)));
  // The order is kept as a uint32_t, so a larger column count would wrap around in the cast below.
  // The check has to come first.
  if (states.shape(1) < 1 || states.shape(1) > UINT32_MAX)
    throw py::value_error("states must have from 1 to 2^32 - 1 columns (one per filter stage)");
  // Filled by position: the order, the real parts, the imaginary parts and the normalization
  // factors. The two coefficient vectors start as zeros and are filled by the loop below.
  model::Bank bank{static_cast<uint32_t>(states.shape(1)), std::vector<double>(bands),
                   std::vector<double>(bands),
                   std::vector<double>(norm.data(), norm.data() + bands)};
  for (size_t k = 0; k < bands; ++k) {
    bank.coef_re[k] = coefficients.data()[k].real();
    bank.coef_im[k] = coefficients.data()[k].imag();
  }
  // With designed false the constructor leaves center_frequencies_hz at None, and it stays so
  // unless the block below sets it.
  auto analyzer = std::make_unique<Analyzer>(model::Analyzer(bank), false);
  // Goes through the checked setter, so a column count that passed above but values that are not
  // finite still end in a ValueError, and the half-made analyzer is dropped.
  set_states(*analyzer, ArrayLike{states});
  if (center_frequencies_in) {
    RealArray fc = real_array(center_frequencies_in->array, "center_frequencies_hz", 1);
    if (size_t(fc.size()) != bands)
      throw py::value_error("center_frequencies_hz must hold one value per band");
    analyzer->center_frequencies_hz = frozen(fc.data(), bands);  // the caller's may change later
  }
  return analyzer;
}

// The output array a caller passes for a result: of exactly its dtype and shape, each row's
// elements next to one another and the rows apart, as in a C-contiguous array or the first columns
// of a wider one; aligned (the kernel writes whole values), writeable, and apart from the input,
// since it is written while the input is read. Returns the distance of its rows in elements.
size_t check_out(const py::array& out, const py::array& input, const char* dtype, size_t rows,
                 size_t cols) {
  const std::string shape = "(" + std::to_string(rows) + ", " + std::to_string(cols) + ")";
  // dtype().is() compares the dtype objects themselves. Native built-in dtypes are shared objects
  // in numpy, so a byte-swapped complex128 is a different one and does not fit. ndim is tested
  // before the shape because shape(1) throws on an array with fewer dimensions.
  const bool fits = out.dtype().is(py::dtype(dtype)) && out.ndim() == 2 &&
                    size_t(out.shape(0)) == rows && size_t(out.shape(1)) == cols;
  // numpy counts strides in bytes. Dividing by the item size gives the distance in elements that
  // the kernel wants.
  const py::ssize_t item = out.itemsize();
  // Strides of dimensions of length 1 are arbitrary in numpy.
  const bool rows_contiguous = fits && (cols <= 1 || out.strides(1) == item);
  // Rows must go forward in whole elements without overlapping. For out = whole[:, 0:128] of a
  // complex128 array with 1000 columns, the row stride is 16000 bytes and the item 16, so the
  // distance is 1000, which is at least 128. A reversed view has a negative stride and a broadcast
  // one a stride of 0, and both are refused.
  const bool rows_apart = fits && (rows <= 1 || (out.strides(0) > 0 && out.strides(0) % item == 0 &&
                                                 size_t(out.strides(0) / item) >= cols));
  if (!rows_contiguous || !rows_apart || !out.writeable() ||
      !out.attr("flags").attr("aligned").cast<bool>())
    throw py::value_error(
        format("out must be a writeable, aligned %s array of shape %s whose rows are contiguous "
               "(C-contiguous, or columns of one such as whole[:, first:first + samples])",
               dtype, shape.c_str()));
  // Here input is the converted signal, the memory the kernel really reads. If the conversion made
  // a copy, out cannot overlap it, whatever the caller passed.
  if (py::module_::import("numpy").attr("shares_memory")(out, input).cast<bool>())
    throw py::value_error("out must not share memory with the signal");
  // With a single row the stride may hold any value, so the row length is returned instead.
  return rows <= 1 ? cols : size_t(out.strides(0) / item);
}

// out is a plain py::array, which pybind11 matches only with a real numpy array. A list is refused
// with a TypeError rather than converted to a temporary whose contents the caller would never see.
py::array process(Analyzer& self, const ArrayLike& signal_in, std::optional<py::array> out_in) {
  const RealArray signal = real_array(signal_in.array, "signal", 1);
  const size_t bands = self.bank.bands(), samples = signal.size();
  // A new array has its rows directly one after another, so its row distance is the number of
  // samples. For a given out it is whatever check_out measured.
  const size_t row_stride =
      out_in ? check_out(*out_in, signal, "complex128", bands, samples) : samples;
  // When out was given this is a second reference to the same Python object, so the caller gets
  // back the very array that was passed in.
  py::array out = out_in ? *out_in : ComplexArray({bands, samples});
  // Data pointers are fetched while the GIL is held. The arrays stay alive through the local
  // variables until the kernel is done.
  const double* x = signal.data();
  Complex* y = static_cast<Complex*>(out.mutable_data());
  without_gil(&self.mutex, [&] { self.bank.process_rows(x, samples, y, row_stride); });
  return out;
}

ComplexArray states(Analyzer& self) {
  const size_t bands = self.bank.bands(), order = self.bank.order();
  ComplexArray out({bands, order});
  Complex* y = out.mutable_data();
  // Copying under the mutex means that the snapshot lies between two process calls and never shows
  // a block half done.
  without_gil(&self.mutex, [&] {
    for (size_t i = 0; i < bands * order; ++i)
      y[i] = {self.bank.state_re()[i], self.bank.state_im()[i]};
  });
  // Has to come after the data is written and its pointer taken, because mutable_data refuses an
  // array that is not writeable.
  make_read_only(out);
  return out;
}

void reset(Analyzer& self) {
  without_gil(&self.mutex, [&] { self.bank.reset(); });
}

// The design's parameters in design()'s order, with what their attributes say.
struct DesignField {
  const char* name;
  // A pointer to a member lets one loop read or set whichever parameter the row names, as in
  // design.*f.field.
  double model::Design::*field;
  const char* doc;
};
// This table drives the repr, the pickled tuple and the design attributes of both Analyzer and
// Chain. The order of the rows is the layout of the pickled design, so moving, adding or removing
// one makes pickles written before unreadable or misread.
const DesignField kDesignFields[] = {
    {"fsample", &model::Design::fsample, "The sampling rate in Hz."},
    {"f_low", &model::Design::f_low, "The lowest allowed center frequency in Hz."},
    {"f_base", &model::Design::f_base, "The center frequency one band lies at, in Hz."},
    {"f_high", &model::Design::f_high, "The highest allowed center frequency in Hz, as used."},
    {"bands_per_erb", &model::Design::bands_per_erb, "Bands per ERB-number unit."},
    {"gamma_order", &model::Design::gamma_order, "Filter stages per band."},
    {"bandwidth_factor", &model::Design::bandwidth_factor, "Bandwidth in units of ERB(fc)."},
};

// Gives the list that shown turns into text for the reprs of Analyzer and Chain.
Arguments design_arguments(const model::Design& design) {
  Arguments arguments;
  for (const DesignField& f : kDesignFields) arguments.emplace_back(f.name, design.*f.field);
  return arguments;
}

// Keeps each parameter as a full double, so designing from the tuple starts from the same bits.
py::tuple design_tuple(const model::Design& design) {
  py::tuple values(std::size(kDesignFields));
  for (size_t i = 0; i < std::size(kDesignFields); ++i)
    values[i] = py::float_(design.*kDesignFields[i].field);
  return values;
}

// The inverse of design_tuple. Only the number of values is judged here and they go back by
// position; whether they make a usable design is left to the constructor that receives them.
model::Design design_from(const py::tuple& values) {
  if (values.size() != std::size(kDesignFields)) bad_pickle("a design");
  model::Design design;
  for (size_t i = 0; i < std::size(kDesignFields); ++i)
    design.*kDesignFields[i].field = values[i].cast<double>();
  return design;
}

// "N bands from LOW to HIGH Hz", as reprs show a design's bands.
std::string band_span(const std::vector<double>& fc) {
  // front and back need at least one frequency. %.6g keeps six significant digits, so 1234.5678 is
  // shown as 1234.57.
  return format("%zu bands from %.6g to %.6g Hz", fc.size(), fc.front(), fc.back());
}

// Takes no mutex, since it reads the design, the band count and the order but no states. The
// design's frequencies are shown only when there is a design.
std::string analyzer_repr(const Analyzer& self) {
  if (!self.designed)
    return "<morva.Analyzer from_filters: " + std::to_string(self.bank.bands()) +
           " bands, gamma_order " + std::to_string(self.bank.order()) + ">";
  return "<morva.Analyzer design(" + shown(design_arguments(self.bank.design())) +
         "): " + band_span(self.bank.center_frequencies_hz()) + ">";
}

// Pickled: the design's parameters (None for given filters), the filters as given, and the
// states; a designed analyzer is designed again, which gives the same filters.
py::tuple analyzer_state(Analyzer& self) {
  const py::object design =
      self.designed ? py::object(design_tuple(self.bank.design())) : py::none();
  // analyzer_from_state reads these five by index, so the order must stay the same on both sides.
  // For a designed analyzer the middle three are stored but not read back. states(self) takes the
  // mutex itself, so it must not be held here: std::mutex cannot be locked twice by one thread.
  return py::make_tuple(design, self.coefficients, self.normalization_factors,
                        self.center_frequencies_hz, states(self));
}

std::unique_ptr<Analyzer> analyzer_from_state(const py::tuple& state) {
  if (state.size() != 5) bad_pickle("an Analyzer");
  std::unique_ptr<Analyzer> analyzer;
  // A stored design is enough to make the filters again. Without one they are rebuilt from the
  // stored arrays.
  if (!state[0].is_none()) {
    analyzer = std::make_unique<Analyzer>(model::Analyzer(design_from(state[0])), true);
  } else {
    // The states follow below, whatever they hold.
    const py::object fc = state[3];
    // The zeros have the shape of the saved states, so from_filters learns the gamma order from
    // them and its test for finite values passes. The real states may hold infinities or NaN,
    // which that test would refuse.
    analyzer = from_filters(ArrayLike{state[1]}, ArrayLike{state[2]},
                            ArrayLike{py::module_::import("numpy").attr("zeros_like")(state[4])},
                            fc.is_none() ? std::nullopt : std::optional<ArrayLike>({fc}));
  }
  // Needed on both paths, since either analyzer starts at zero. The shape is still checked, so
  // states that do not match the filters raise a ValueError.
  load_states(*analyzer, state[4], false);
  return analyzer;
}

// --- Rectify and adapt ---

// A stage with the arguments it was made with, by name in its constructor's order: its
// attributes, its repr and, with the stage's state, its pickled form.
template <typename Stage>
struct Streaming {
  // Keeps the arguments for display and pickling and forwards the rest to the stage's own
  // constructor. The two are given separately, and the caller must make them agree: a copy is
  // rebuilt from the kept arguments, not from the stage.
  template <typename... Args>
  explicit Streaming(Arguments arguments, Args&&... args)
      : arguments(std::move(arguments)), stage(std::forward<Args>(args)...) {}
  // Set once and not changed afterwards, so attributes, repr and pickling read them without the
  // mutex. The stage is the part that needs it.
  Arguments arguments;
  Stage stage;
  std::mutex mutex;
};
using Rectifier = Streaming<model::Rectifier>;
using Adaptation = Streaming<model::Adaptation>;

const char* const kRectifierArguments[] = {"fsample", "threshold"};
// The order must match the parameters of make_adaptation. The names are paired with values by
// position, and adaptation_from_state hands the unpickled values back by index.
const char* const kAdaptationArguments[] = {"fsample", "lp_cutoff", "tau1", "tau2",
                                            "tau3",    "tau4",      "tau5"};

// N comes from the list of names, since a braced list of values does not take part in deducing it.
// Too many values fail to compile, but too few would be filled up with zeros without notice.
template <size_t N>
Arguments named(const char* const (&names)[N], const std::array<double, N>& values) {
  Arguments arguments;
  for (size_t i = 0; i < N; ++i) arguments.emplace_back(names[i], values[i]);
  return arguments;
}

// The constructor, the rectlow function and unpickling all come through here, so each gets the
// same checks.
std::unique_ptr<Rectifier> make_rectifier(double fsample, double threshold) {
  check_fsample(fsample);
  if (!std::isfinite(static_cast<float>(threshold)))
    throw py::value_error("threshold must be finite (it runs in single precision)");
  return std::make_unique<Rectifier>(named(kRectifierArguments, {fsample, threshold}), fsample,
                                     threshold);
}

std::unique_ptr<Adaptation> make_adaptation(double fsample, double lp_cutoff, double tau1,
                                            double tau2, double tau3, double tau4, double tau5) {
  check_fsample(fsample);
  check_single(
      lp_cutoff,
      "lp_cutoff must be finite; 0 switches the lowpass off (it runs in single precision)");
  // The list has five entries and the loop below runs to kLoops, so a change in the number of
  // loops has to be made here, in the names and in the bindings together.
  const double taus[kLoops] = {tau1, tau2, tau3, tau4, tau5};
  for (int k = 0; k < kLoops; ++k) {
    const std::string message = "tau" + std::to_string(k + 1) +
                                " must be finite, in ms (it runs in seconds in single precision)";
    // The check follows the value into seconds, the unit it runs in. A tau of 1e40 ms is too large
    // for a float as it stands, but becomes 1e37 s, which fits, and is accepted.
    check_single(taus[k] / 1000.0, message.c_str());
  }
  // The stage is given the time constants in milliseconds, as the caller wrote them; the division
  // above served the check alone.
  return std::make_unique<Adaptation>(
      named(kAdaptationArguments, {fsample, lp_cutoff, tau1, tau2, tau3, tau4, tau5}), fsample,
      lp_cutoff, taus);
}

// Shared by both stages. The state lives in self.stage, so each call goes on where the last one
// ended, and the one-shot functions get a fresh start by passing a new object.
template <typename Stage>
RealArray stream(Streaming<Stage>& self, const ArrayLike& signal_in) {
  const RealArray signal = real_array(signal_in.array, "signal", 1);
  // Allocated while the GIL is held, along with both pointers. Inside the kernel call only the raw
  // memory and the array's size are used, and no reference count changes.
  RealArray out(signal.size());
  const double* x = signal.data();
  double* y = out.mutable_data();
  without_gil(&self.mutex, [&] { self.stage.process(x, y, signal.size()); });
  return out;
}

template <typename Stage>
void stream_reset(Streaming<Stage>& self) {
  without_gil(&self.mutex, [&] { self.stage.reset(); });
}

// The constructor's arguments as attributes and in the repr.
template <typename Stage, size_t N>
void add_arguments(py::class_<Streaming<Stage>>& cls, const char* const (&names)[N]) {
  // i is captured by value because the property outlives the loop. The index is good for names and
  // arguments alike, as both follow the constructor's order.
  for (size_t i = 0; i < N; ++i)
    cls.def_property_readonly(
        names[i], [i](const Streaming<Stage>& self) { return self.arguments[i].second; },
        "As given to the constructor.");
  // Takes the Python object rather than the C++ one so that the class name comes from Python, and
  // a subclass shows its own. The result reads like "morva.Rectifier(fsample=16000.0,
  // threshold=0.0)".
  cls.def("__repr__", [](const py::object& self) {
    return "morva." + self.attr("__class__").attr("__name__").cast<std::string>() + "(" +
           shown(self.cast<const Streaming<Stage>&>().arguments) + ")";
  });
}

// Pickled: the constructor's arguments and the state the next call starts from.
template <typename Stage>
py::tuple argument_values(const Streaming<Stage>& self) {
  py::tuple values(self.arguments.size());
  for (size_t i = 0; i < self.arguments.size(); ++i) values[i] = self.arguments[i].second;
  return values;
}

// Checks the pair that the two stages are pickled as: a tuple of N constructor values, then the
// stage's state. It returns the values and leaves the state at index 1 for the caller to read.
template <size_t N>
std::array<double, N> unpickled_arguments(const py::tuple& state, const char* what) {
  if (state.size() != 2) bad_pickle(what);
  const py::tuple values = state[0];
  if (values.size() != N) bad_pickle(what);
  std::array<double, N> arguments;
  for (size_t i = 0; i < N; ++i) arguments[i] = values[i].cast<double>();
  return arguments;
}

py::tuple rectifier_state(Rectifier& self) {
  double last = 0;
  // The value leaves the lambda through a plain double, and the Python tuple is built only once
  // the GIL is held again.
  without_gil(&self.mutex, [&] { last = self.stage.state(); });
  return py::make_tuple(argument_values(self), last);
}

std::unique_ptr<Rectifier> rectifier_from_state(const py::tuple& state) {
  const auto a = unpickled_arguments<2>(state, "a Rectifier");
  // The stored arguments go through the same checks as fresh ones, and only then is the saved
  // state put over the starting one.
  auto rectifier = make_rectifier(a[0], a[1]);
  // No mutex is needed, as no other thread can know the object yet.
  rectifier->stage.set_state(state[1].cast<double>());
  return rectifier;
}

// An adapt record as float32 [each loop's divisor..., the lowpass], exactly as it runs.
constexpr size_t kRecordValues = kLoops + 1;
using Record = py::array_t<float, py::array::c_style | py::array::forcecast>;

// Writes kLoops + 1 floats, the loops at 0 to kLoops - 1 and the lowpass at kLoops. record_of
// reads the same layout, so the two must change together. The caller provides the room.
void record_values(const NrglState& state, float* values) {
  std::copy(state.loop_state, state.loop_state + kLoops, values);
  values[kLoops] = state.lp_state;
}

NrglState record_of(const float* values) {
  NrglState state;
  std::copy(values, values + kLoops, state.loop_state);
  state.lp_state = values[kLoops];
  return state;
}

py::tuple adaptation_state(Adaptation& self) {
  // Stored as float32, the precision the state runs in, so saving and loading does not round it.
  Record record(kRecordValues);
  float* values = record.mutable_data();
  without_gil(&self.mutex, [&] { record_values(self.stage.state(), values); });
  return py::make_tuple(argument_values(self), record);
}

std::unique_ptr<Adaptation> adaptation_from_state(const py::tuple& state) {
  const auto a = unpickled_arguments<std::size(kAdaptationArguments)>(state, "an Adaptation");
  auto adaptation = make_adaptation(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
  // Brings whatever the pickle holds at this place to contiguous float32, so the six values can be
  // read through a plain pointer once the size has been checked.
  const Record record = contiguous(state[1], "float32");
  // record_of reads kRecordValues floats without looking at a length, so this check must come
  // before it.
  if (record.ndim() != 1 || size_t(record.size()) != kRecordValues) bad_pickle("an Adaptation");
  adaptation->stage.set_state(record_of(record.data()));
  return adaptation;
}

// --- The chain ---

struct PyChain {
  // The name threads means the parameter in these initializers, not the member, which is set last.
  PyChain(const model::Design& design, size_t threads)
      : chain(design, threads),
        center_frequencies_hz(
            frozen(chain.analyzer().center_frequencies_hz().data(), chain.bands())),
        threads(threads) {}
  // Must stay declared before center_frequencies_hz. Members are initialized in the order of
  // declaration, and that array is filled from the finished chain.
  model::ThreadedChain chain;
  std::mutex mutex;
  py::array center_frequencies_hz;
  size_t threads;  // as asked for; chain may use fewer
};

// f_high left out is the pipeline's: 8 kHz, or 0.45 * fsample when that is lower.
std::unique_ptr<PyChain> make_chain(double fsample, double f_low, double f_base,
                                    std::optional<double> f_high, double bands_per_erb,
                                    double gamma_order, double bandwidth_factor, size_t threads) {
  // The 0 only fills the field while f_high is missing; with_default_top then supplies the value.
  // At 16000 Hz that is 0.45 * 16000 = 7200, and at 44100 Hz it is 8000, since 19845 is higher.
  const model::Design design = design_of(fsample, f_low, f_base, f_high.value_or(0), bands_per_erb,
                                         gamma_order, bandwidth_factor);
  // The choice depends on whether f_high was given, not on its value, so an explicit 0 goes to the
  // chain as it is and is not taken for the default.
  return std::make_unique<PyChain>(f_high ? design : model::with_default_top(design), threads);
}

// Shows the seven design values, with f_high as used, but not the number of threads.
std::string chain_repr(const PyChain& self) {
  const model::Analyzer& analyzer = self.chain.analyzer();
  return "<morva.Chain(" + shown(design_arguments(analyzer.design())) +
         "): " + band_span(analyzer.center_frequencies_hz()) + ">";
}

// Pickled: the design (f_high as used), the filter states (bands, gamma_order), each band's
// rectlow output (bands,) and adapt record (bands, 6), and the threads asked for.
py::tuple chain_state(PyChain& self) {
  model::ChainStates state;
  // All parts are taken under a single lock, so filters, rectlow outputs and adapt records belong
  // to the same point in the signal. The arrays are then built from this copy with the GIL held.
  without_gil(&self.mutex, [&] { state = self.chain.states(); });
  const size_t bands = self.chain.bands(), order = self.chain.analyzer().order();
  ComplexArray filters({bands, order});
  for (size_t i = 0; i < bands * order; ++i)
    filters.mutable_data()[i] = {state.filter_re[i], state.filter_im[i]};
  // One row of kRecordValues floats for each band, so band k starts at k * kRecordValues in the
  // flat data.
  Record records({bands, kRecordValues});
  for (size_t k = 0; k < bands; ++k)
    record_values(state.adapt[k], records.mutable_data() + k * kRecordValues);
  // chain_from_state reads these five by index. RealArray built from a pointer without a base
  // copies the values, so it does not depend on the local state.
  return py::make_tuple(design_tuple(self.chain.analyzer().design()), filters,
                        RealArray(bands, state.rectlow_last.data()), records, self.threads);
}

std::unique_ptr<PyChain> chain_from_state(const py::tuple& saved) {
  // The thread count is tested as a signed integer before it is cast to size_t, so zero and
  // negative counts are refused here. The short-circuit order matters: the size must be known
  // before saved[4] is read.
  if (saved.size() != 5 || !py::isinstance<py::int_>(saved[4]) || saved[4].cast<long>() < 1)
    bad_pickle("a Chain");
  // The saved f_high is the one that was used, so the default rule is not applied again.
  auto chain = std::make_unique<PyChain>(design_from(saved[0]), saved[4].cast<size_t>());
  const size_t bands = chain->chain.bands(), order = chain->chain.analyzer().order();
  const ComplexArray filters = contiguous(saved[1], "complex128");
  const RealArray rectlow = contiguous(saved[2], "float64");
  const Record records = contiguous(saved[3], "float32");
  // The loops below read the arrays as flat data up to these counts, so the totals are compared
  // before anything is read.
  if (size_t(filters.size()) != bands * order || size_t(rectlow.size()) != bands ||
      size_t(records.size()) != bands * kRecordValues)
    bad_pickle("a Chain");
  model::ChainStates state;
  // Undoes the loop in chain_state: the same flat index, band times order plus stage, with the
  // parts split again.
  for (size_t i = 0; i < bands * order; ++i) {
    state.filter_re.push_back(filters.data()[i].real());
    state.filter_im.push_back(filters.data()[i].imag());
  }
  state.rectlow_last.assign(rectlow.data(), rectlow.data() + bands);
  for (size_t k = 0; k < bands; ++k)
    state.adapt.push_back(record_of(records.data() + k * kRecordValues));
  // The chain is not yet shared with other threads, so its states are set without the mutex.
  chain->chain.set_states(state);
  return chain;
}

py::tuple chain_process(PyChain& self, const ArrayLike& signal_in) {
  const RealArray signal = real_array(signal_in.array, "signal", 1);
  const size_t bands = self.chain.bands(), samples = signal.size();
  // The three results always get new arrays whose rows follow one another, which is why samples is
  // passed as the row distance below.
  RealArray envelope({bands, samples}), rectified({bands, samples}), adapted({bands, samples});
  const double* x = signal.data();
  double* out[3] = {envelope.mutable_data(), rectified.mutable_data(), adapted.mutable_data()};
  without_gil(&self.mutex,
              [&] { self.chain.process_rows(x, samples, out[0], out[1], out[2], samples); });
  return py::make_tuple(envelope, rectified, adapted);
}

// --- diagfill ---

// A C-ordered rows x cols T is, in storage, the column-major cols x rows transpose T', a Toeplitz
// matrix itself: its first row is r[0] followed by c[1:], and its first column below the diagonal
// r[1:]. The kernel fills T' directly, so T comes out in numpy's order without a transpose.
void fill_c_ordered(double* t, const double* c, const double* r, size_t rows, size_t cols) {
  // Must come first: the lines below write first_row[0] and read r[0], which do not exist when a
  // side is empty.
  if (rows == 0 || cols == 0) return;
  // A copy, because c belongs to the caller and element 0 has to be replaced by the diagonal value
  // r[0]. With c = [9, 2, 3] and r = [1, 5, 6] it becomes [1, 2, 3], and the 9 is never used.
  std::vector<double> first_row(c, c + rows);
  first_row[0] = r[0];
  // r goes in as the first column and the changed c as the first row, with cols before rows, since
  // the kernel sees the transpose. For the example above storage becomes 1 5 6, 2 1 5, 3 2 1,
  // which numpy reads as the rows of T. The casts to int32_t rely on the caller having checked the
  // sizes.
  diagfill(r, first_row.data(), static_cast<int32_t>(cols), static_cast<int32_t>(rows), t);
}

py::array diagfill_array(const ArrayLike& c_in, const ArrayLike& r_in) {
  // One complex input makes both complex, so a single element type runs through the rest. Each
  // input is still judged by its own dtype in the conversions below.
  const bool complex = complex_dtype(c_in.array.dtype()) || complex_dtype(r_in.array.dtype());
  const py::array c = real_or_complex_array(c_in.array, "c", 1, complex);
  const py::array r = real_or_complex_array(r_in.array, "r", 1, complex);
  // The kernel counts rows and columns in int32_t, so a longer input would wrap around in the
  // casts of fill_c_ordered.
  for (const py::array* input : {&c, &r})
    if (input->size() > INT32_MAX)
      throw py::value_error("c and r must each have at most 2147483647 elements");
  const size_t rows = c.size(), cols = r.size();
  if (!complex) {
    RealArray t({rows, cols});
    const double* cp = static_cast<const double*>(c.data());
    const double* rp = static_cast<const double*>(r.data());
    double* tp = t.mutable_data();
    // There is no object with state here, so no mutex is given. Calls from several threads work on
    // their own output arrays.
    without_gil(nullptr, [&] { fill_c_ordered(tp, cp, rp, rows, cols); });
    return t;
  }
  ComplexArray t({rows, cols});
  const Complex* cp = static_cast<const Complex*>(c.data());
  const Complex* rp = static_cast<const Complex*>(r.data());
  Complex* tp = t.mutable_data();
  // Each part through the kernel alone, as the plug-in fills its two part arrays.
  without_gil(nullptr, [&] {
    // The kernel takes separate arrays of doubles while numpy keeps the parts side by side, so
    // each pass gathers one part, fills a matrix of it and spreads that out again. The scratch
    // matrix adds half the size of the result to the memory needed.
    std::vector<double> c_part(rows), r_part(cols), t_part(rows * cols);
    for (const bool imaginary : {false, true}) {
      for (size_t i = 0; i < rows; ++i) c_part[i] = imaginary ? cp[i].imag() : cp[i].real();
      for (size_t j = 0; j < cols; ++j) r_part[j] = imaginary ? rp[j].imag() : rp[j].real();
      fill_c_ordered(t_part.data(), c_part.data(), r_part.data(), rows, cols);
      // The setters change one part and leave the other, so the second pass keeps what the first
      // wrote. Together the two passes set every element of the new array, whose memory starts out
      // uninitialized.
      for (size_t i = 0; i < rows * cols; ++i) {
        if (imaginary)
          tp[i].imag(t_part[i]);
        else
          tp[i].real(t_part[i]);
      }
    }
  });
  return t;
}

// Pickling through a state and back, for every protocol: protocols 0 and 1 would make the object
// with object.__new__, which a pybind11 class refuses, so they take protocol 2's way
// (copyreg.__newobj__ and __setstate__), which they can store as well.
template <typename Class, typename Get, typename Set>
void add_pickling(py::class_<Class>& cls, Get get, Set set) {
  // Defines __getstate__ from get and __setstate__ from set. The latter builds the C++ object, so
  // set must return a complete one.
  cls.def(py::pickle(get, set));
  cls.def("__reduce_ex__", [](const py::object& self, int protocol) {
    // Calls object's own method rather than the one found on self, which would be this override
    // again and recurse without end. A protocol of 0 or 1 becomes 2, and higher ones pass through
    // unchanged.
    return py::module_::import("builtins")
        .attr("object")
        .attr("__reduce_ex__")(self, std::max(protocol, 2));
  });
}

}  // namespace

// The synthesizer, in synthesis.cpp: registered after Analyzer, on which it puts synthesizer().
void register_synthesis(py::module_& m);
// The modulation stage and the analyzer's responses (modulation.cpp), after Analyzer.
void register_modulation(py::module_& m);
void register_sound(py::module_& m);  // python/sound.cpp

PYBIND11_MODULE(_core, m) {
  m.doc() = "The compiled part of morva; import morva instead.";
  m.attr("__version__") = MORVA_VERSION;
  py::register_exception<model::DesignError>(m, "DesignError", PyExc_ValueError).doc() =
      "A design that cannot be made or run: parameters Morva_new refuses, or bands the filter "
      "tables cannot run (a ValueError; the message says which and why).";
  register_sound(m);

  // No constructor is bound, so calling morva.Analyzer(...) directly raises a TypeError. Objects
  // come from design, from_filters and unpickling, which all return a unique_ptr.
  py::class_<Analyzer> analyzer(
      m, "Analyzer",
      R"doc(A gammatone filterbank: Morva_new's design and Morva_run's filtering, with the filter states
carried from one process() call to the next.

Make one with morva.design(...) or Analyzer.from_filters(...). The design values are read-only
arrays: center_frequencies_hz (None for given filters), coefficients (each band's complex pole)
and normalization_factors; states is a read-only snapshot (bands, gamma_order) of the plain filter
states, and can be set. Band k is a cascade of gamma_order one-pole stages sharing the pole c_k,
y_s(n) = y_{s-1}(n) + c_k y_s(n-1), fed with normalization_factors[k] * signal(n).

An analyzer may be used from several threads; its calls then run one at a time. It pickles and
copies (pickle, copy.deepcopy) with its states: a copy resumed elsewhere gives the bits the
original would have given.
)doc");
  // Where None is the default of an argument it reaches the C++ side as an empty optional. The
  // getter states hands out a new array each time, while the three design arrays are the same
  // objects on every access.
  analyzer
      .def_static(
          "from_filters", &from_filters, py::arg("coefficients"), py::arg("normalization_factors"),
          py::arg("states"), py::arg("center_frequencies_hz") = py::none(),
          R"doc(An analyzer from filters given band by band, as Morva_run takes them from an analyzer structure.

Parameters
----------
coefficients : array_like, shape (bands,), complex or real
    Each band's pole.
normalization_factors : array_like, shape (bands,), real
    Each band's input factor.
states : array_like, shape (bands, gamma_order), complex or real
    The plain filter states to start from (zeros for a fresh start); its column count is the
    gamma order.
center_frequencies_hz : array_like, shape (bands,), optional
    Carried along, as Morva_run carries them; not used in filtering.

Returns
-------
Analyzer
    Whose process() gives the bits Morva_run gives for a structure holding these filters.

Raises
------
TypeError
    An input that does not hold numbers of the kind named above.
ValueError
    Shapes that do not match, non-finite states, or a band the filter tables cannot run
    (morva.DesignError: a non-finite coefficient or factor, a factor not above 0, or a pole
    with |c| below 0.0628).
)doc")
      .def("process", &process, py::arg("signal"), py::arg("out") = py::none(),
           R"doc(Filters the next block of a signal, carrying the states.

Parameters
----------
signal : array_like, shape (samples,), real
    float64 is used as it is; float16, float32 and integer arrays, non-contiguous arrays and
    lists are converted to a contiguous float64 copy first. The input is never written.
out : numpy.ndarray, optional
    A writeable complex128 array of shape (bands, samples), apart from the signal, that receives
    the result and is returned, instead of a new array: C-contiguous, or the columns of a wider
    one (whole[:, first:first + samples]), so that blocks can fill one array in turn.

Returns
-------
numpy.ndarray, complex128, shape (bands, samples), C-contiguous (or out, when given)
    Each band's output: the bits Morva_run returns for the same block with the structure
    carried. Blocks whose lengths (all but the last) are multiples of 128 give exactly the bits
    of one call over the whole signal; other splits agree up to rounding.

Raises
------
TypeError
    A signal that is complex, boolean or not numbers.
ValueError
    A signal that is not 1-D, or an out that does not fit.
)doc")
      .def("reset", &reset, "reset()\n\nSets every filter state back to zero, as after design.")
      .def_property(
          "states", &states, &set_states,
          R"doc(The filter states, complex128 of shape (bands, gamma_order): a read-only snapshot. Assigning an
array of that shape (real or complex, finite) sets them, so an analyzer can resume elsewhere.
)doc")
      .def_property_readonly(
          "bands", [](const Analyzer& a) { return a.bank.bands(); }, "The number of bands.")
      .def_property_readonly(
          "gamma_order", [](const Analyzer& a) { return a.bank.order(); },
          "Filter stages per band.")
      .def_readonly("center_frequencies_hz", &Analyzer::center_frequencies_hz,
                    "Each band's center frequency in Hz, ascending, read-only; None for an "
                    "analyzer from given filters.")
      .def_readonly("coefficients", &Analyzer::coefficients,
                    "Each band's pole, complex128, read-only.")
      .def_readonly("normalization_factors", &Analyzer::normalization_factors,
                    "Each band's input factor, float64, read-only.")
      .def("__repr__", &analyzer_repr);
  // Wraps the functions that return and take the five-part state, which also serve copy.deepcopy.
  add_pickling(analyzer, &analyzer_state, &analyzer_from_state);
  // gamma_order is the count of stages above, given filters included.
  for (const DesignField& f : kDesignFields)
    if (f.field != &model::Design::gamma_order)
      analyzer.def_property_readonly(
          f.name,
          [field = f.field](const Analyzer& a) {
            // The field pointer is captured by value, so the getter does not depend on the loop
            // variable. Both branches are made py::object because the conditional needs one type.
            // pybind11 copies the doc text, so the temporary string is enough.
            return a.designed ? py::object(py::float_(a.bank.design().*field)) : py::none();
          },
          (std::string(f.doc) + " None for an analyzer from given filters.").c_str());
  register_synthesis(m);

  m.def(
      "default_f_high", &model::default_f_high, py::arg("fsample"),
      R"doc(The f_high that Chain, chain and process_file use when none is given, as the morva tool
does: 8000 Hz, or 0.45 * fsample when that is lower.)doc");

  m.def(
      "design", &design, py::arg("fsample"), py::arg("f_low"), py::arg("f_base"), py::arg("f_high"),
      py::arg("bands_per_erb") = 1.0, py::arg("gamma_order") = 4.0,
      py::arg("bandwidth_factor") = 1.0,
      R"doc(Designs a gammatone filterbank as Morva_new does: the same center frequencies, coefficients and
normalization factors, bit for bit.

Center frequencies lie one 1/bands_per_erb step apart on the ERB-number scale
9.26449 * ln(1 + f / (24.7 * 9.26449)), one of them exactly at f_base; each band's pole is
lambda * exp(2j*pi*fc/fsample) with lambda = exp(-2*pi*b/fsample), b = bandwidth_factor *
ERB(fc) / a_gamma, and its normalization factor 2 * (1 - lambda)**gamma_order (a gain of 2 at fc).

Parameters
----------
fsample : float
    Sampling rate in Hz, positive and finite.
f_low, f_base, f_high : float
    Lowest allowed, base and highest allowed center frequency in Hz:
    0 < f_low <= f_base <= f_high < fsample/2.
bands_per_erb : float, default 1
    Bands per ERB-number unit, greater than 0 and at most 1000.
gamma_order : float, default 4
    Filter stages per band, a whole number from 1 to 40.
bandwidth_factor : float, default 1
    Bandwidth in units of ERB(fc), positive and finite.

Returns
-------
Analyzer
    With its states at zero.

Raises
------
morva.DesignError (a ValueError)
    Parameters Morva_new refuses, or a design whose bands the filter tables cannot run; the
    message says which and why.

Examples
--------
>>> analyzer = morva.design(16000, 100, 1000, 6000)
>>> out = analyzer.process(signal)          # complex128, (analyzer.bands, len(signal))
>>> more = analyzer.process(next_block)     # states carried
)doc");

  py::class_<Rectifier> rectifier(m, "Rectifier", R"doc(Rectifier(fsample, threshold=0.0)

The rectlow stage in pieces: samples below threshold become threshold, then a first-order 1 kHz
lowpass that starts at threshold. process() calls over the pieces of a signal, of any lengths,
give the bits of one rectlow call over the whole signal.

Its arguments are attributes of the same names. It pickles and copies (pickle, copy.deepcopy)
with its state: a copy resumed elsewhere gives the bits the original would have given.

Parameters
----------
fsample : float
    Sampling rate in Hz; rounded to single precision, as rectlow rounds it, and then finite.
threshold : float, default 0
    Rounded to single precision; finite.

Raises
------
ValueError
    A parameter out of range.
)doc");
  // py::init takes the factory, so the checks in make_rectifier run before an object exists, and a
  // refused parameter raises a ValueError from the constructor.
  rectifier.def(py::init(&make_rectifier), py::arg("fsample"), py::arg("threshold") = 0.0)
      .def("process", &stream<model::Rectifier>, py::arg("signal"),
           R"doc(Rectifies and smooths the next piece of the signal.

Parameters
----------
signal : array_like, shape (samples,), real
    Converted as Analyzer.process converts it; never written.

Returns
-------
numpy.ndarray, float64, shape (samples,)
)doc")
      .def("reset", &stream_reset<model::Rectifier>,
           "reset()\n\nStarts afresh, as at the start of a signal.");
  add_pickling(rectifier, &rectifier_state, &rectifier_from_state);
  // Adds the repr as well as the attributes, using the same list of names as make_rectifier.
  add_arguments(rectifier, kRectifierArguments);

  m.def(
      "rectlow",
      [](const ArrayLike& signal, double fsample, double threshold) {
        // A new stage is made for each call, so the filter starts from its initial state and
        // nothing carries over to the next call.
        auto rectifier = make_rectifier(fsample, threshold);
        return stream(*rectifier, signal);
      },
      py::arg("signal"), py::arg("fsample"), py::arg("threshold") = 0.0,
      R"doc(rectlow: samples below threshold become threshold, and the result is smoothed by a first-order
1 kHz lowpass that starts at threshold; the plug-in's output bit for bit.

Parameters
----------
signal : array_like, shape (samples,), real
    Converted as Analyzer.process converts it; never written. May be empty (the plug-in refuses
    that; here the result is empty too).
fsample : float
    Sampling rate in Hz, rounded to single precision; then finite.
threshold : float, default 0
    Rounded to single precision; finite.

Returns
-------
numpy.ndarray, float64, shape (samples,)

Raises
------
TypeError, ValueError
    A signal that is not real numbers or not 1-D; a parameter out of range.
)doc");

  py::class_<Adaptation> adaptation(
      m, "Adaptation",
      R"doc(Adaptation(fsample, lp_cutoff=7.957746982574463, tau1=5.0, tau2=50.0, tau3=129.0, tau4=253.0, tau5=500.0)

The adapt stage in pieces: five divisive feedback loops in series in single precision, an output
offset and scale (a constant input at 1e-5 settles at 0 and one of 1 at about 100), and an
optional first-order lowpass. process() calls over the pieces of a signal, of any lengths, give
the bits of one adapt call over the whole signal.

Its arguments are attributes of the same names. It pickles and copies (pickle, copy.deepcopy)
with its state: a copy resumed elsewhere gives the bits the original would have given.

Parameters
----------
fsample : float
    Sampling rate in Hz; rounded to single precision, then finite.
lp_cutoff : float, default 7.957747 (a 20 ms time constant)
    Cutoff of the output lowpass in Hz, rounded to single precision; finite, and 0 (or what
    rounds to 0) switches the lowpass off.
tau1, tau2, tau3, tau4, tau5 : float, defaults 5, 50, 129, 253, 500
    The loops' time constants in ms; each divided by 1000 and rounded to single precision, then
    finite.

Raises
------
ValueError
    A parameter out of range.
)doc");
  // The defaults come from the constants in model, but the signature line and parameter texts in
  // the docstrings of Adaptation and adapt spell them out as numbers, so these must be changed
  // along with the constants.
  adaptation
      .def(py::init(&make_adaptation), py::arg("fsample"),
           py::arg("lp_cutoff") = model::Adaptation::kDefaultLpCutoff,
           py::arg("tau1") = model::Adaptation::kDefaultTausMs[0],
           py::arg("tau2") = model::Adaptation::kDefaultTausMs[1],
           py::arg("tau3") = model::Adaptation::kDefaultTausMs[2],
           py::arg("tau4") = model::Adaptation::kDefaultTausMs[3],
           py::arg("tau5") = model::Adaptation::kDefaultTausMs[4])
      .def(
          "process", &stream<model::Adaptation>, py::arg("signal"),
          R"doc(Adapts the next piece of the signal; inputs at or below 1e-5, and NaN, count as 1e-5.

Parameters
----------
signal : array_like, shape (samples,), real
    Converted as Analyzer.process converts it; never written.

Returns
-------
numpy.ndarray, float64, shape (samples,)
)doc")
      .def("reset", &stream_reset<model::Adaptation>,
           "reset()\n\nStarts afresh: every loop at its minimum, the lowpass at 0.");
  add_pickling(adaptation, &adaptation_state, &adaptation_from_state);
  add_arguments(adaptation, kAdaptationArguments);

  m.def(
      "adapt",
      [](const ArrayLike& signal, double fsample, double lp_cutoff, double tau1, double tau2,
         double tau3, double tau4, double tau5) {
        // As in rectlow, the object lives for one call. Its checks run before the signal is looked
        // at, so a bad parameter is reported ahead of a bad signal.
        auto adaptation = make_adaptation(fsample, lp_cutoff, tau1, tau2, tau3, tau4, tau5);
        return stream(*adaptation, signal);
      },
      py::arg("signal"), py::arg("fsample"),
      py::arg("lp_cutoff") = model::Adaptation::kDefaultLpCutoff,
      py::arg("tau1") = model::Adaptation::kDefaultTausMs[0],
      py::arg("tau2") = model::Adaptation::kDefaultTausMs[1],
      py::arg("tau3") = model::Adaptation::kDefaultTausMs[2],
      py::arg("tau4") = model::Adaptation::kDefaultTausMs[3],
      py::arg("tau5") = model::Adaptation::kDefaultTausMs[4],
      R"doc(adapt: five divisive feedback loops in series in single precision, an output offset and scale,
and an optional output lowpass; the plug-in's output bit for bit, starting afresh.

Parameters
----------
signal : array_like, shape (samples,), real
    Converted as Analyzer.process converts it; never written. May be empty (the plug-in refuses
    that; here the result is empty too).
fsample : float
    Sampling rate in Hz; rounded to single precision, then finite.
lp_cutoff : float, default 7.957747 (a 20 ms time constant)
    Cutoff of the output lowpass in Hz, rounded to single precision; finite, and 0 (or what
    rounds to 0) switches the lowpass off.
tau1, tau2, tau3, tau4, tau5 : float, defaults 5, 50, 129, 253, 500
    The loops' time constants in ms; each divided by 1000 and rounded to single precision, then
    finite. Unlike the plug-in, any of them may be given alone.

Returns
-------
numpy.ndarray, float64, shape (samples,)

Raises
------
TypeError, ValueError
    A signal that is not real numbers or not 1-D; a parameter out of range.
)doc");

  py::class_<PyChain> chain(
      m, "Chain",
      R"doc(Chain(fsample, f_low=100.0, f_base=1000.0, f_high=None, bands_per_erb=1.0, gamma_order=4.0, bandwidth_factor=1.0, threads=1)

The whole model in pieces, as the morva tool runs it: the filterbank, then each band's real part
through rectlow (threshold 0) and that through adapt (its defaults), every state carried. Pieces
whose lengths (all but the last) are multiples of 128 give the bits of the plug-ins called on the
whole signal: Morva_run, rectlow(real(OUT(k,:)), fsample) and adapt(..., fsample) per band.

Its arguments are attributes of the same names. It pickles and copies (pickle, copy.deepcopy)
with its state: a copy resumed elsewhere gives the bits the original would have given.

Parameters
----------
fsample, f_low, f_base, bands_per_erb, gamma_order, bandwidth_factor
    As for morva.design, with the defaults of the morva tool.
f_high : float, optional
    Default: 8000, or 0.45 * fsample when that is lower.
threads : int, optional
    Threads that process runs the bands on side by side, in groups of whole sets of eight bands
    (so at most one per eight bands), with the bits of one thread. Default 1.

Raises
------
morva.DesignError (a ValueError)
    A design that cannot be made or run.
ValueError
    threads below 1.
)doc");
  // f_high left as None arrives as an empty optional, which is what make_chain tests to pick the
  // default top frequency.
  chain
      .def(py::init(&make_chain), py::arg("fsample"), py::arg("f_low") = 100.0,
           py::arg("f_base") = 1000.0, py::arg("f_high") = py::none(),
           py::arg("bands_per_erb") = 1.0, py::arg("gamma_order") = 4.0,
           py::arg("bandwidth_factor") = 1.0, py::arg("threads") = 1)
      .def("process", &chain_process, py::arg("signal"),
           R"doc(Runs the next piece of the signal through the chain.

Parameters
----------
signal : array_like, shape (samples,), real
    Converted as Analyzer.process converts it; never written.

Returns
-------
(envelope, rectified, adapted) : tuple of numpy.ndarray, float64, shape (bands, samples)
    The envelope sqrt(re*re + im*im) of the filterbank output, its real part after rectlow, and
    that after adapt.
)doc")
      .def(
          "reset", [](PyChain& self) { without_gil(&self.mutex, [&] { self.chain.reset(); }); },
          "reset()\n\nStarts afresh, as at the start of a signal.")
      .def_property_readonly(
          "bands", [](const PyChain& c) { return c.chain.bands(); }, "The number of bands.")
      .def_readonly("threads", &PyChain::threads, "The threads asked for.")
      .def_readonly("center_frequencies_hz", &PyChain::center_frequencies_hz,
                    "Each band's center frequency in Hz, ascending, read-only.")
      .def("__repr__", &chain_repr);
  add_pickling(chain, &chain_state, &chain_from_state);
  // Unlike an Analyzer, a chain is always made from a design, so these getters return a number and
  // need no case for None. gamma_order is skipped and defined below as the whole-number stage
  // count, where the design holds a double.
  for (const DesignField& f : kDesignFields)
    if (f.field != &model::Design::gamma_order)
      chain.def_property_readonly(
          f.name,
          [field = f.field](const PyChain& c) { return c.chain.analyzer().design().*field; },
          f.doc);
  chain.def_property_readonly(
      "gamma_order", [](const PyChain& c) { return c.chain.analyzer().order(); },
      "Filter stages per band.");

  m.def(
      "diagfill", &diagfill_array, py::arg("c"), py::arg("r"),
      R"doc(The Toeplitz matrix whose first row is r and whose first column below the diagonal comes from c:
T[i, j] = r[j - i] for i <= j and c[i - j] for i > j, so c[0] is never read (unlike
scipy.linalg.toeplitz, where c[0] is the diagonal). The plug-in diagfill's result bit for bit.

Parameters
----------
c, r : array_like, shape (rows,) and (cols,), real or complex
    1-D: a matrix must be flattened explicitly (c.ravel(order='F') gives the plug-in's storage
    order). float64 and complex128 are used as they are, other real and complex numbers
    converted; never written. At most 2147483647 elements each.

Returns
-------
numpy.ndarray, shape (rows, cols), C-contiguous
    complex128 when c or r is complex (a real input's imaginary parts are 0), else float64.

Raises
------
TypeError, ValueError
    An input that is not real or complex numbers, not 1-D, or too long.

Examples
--------
>>> morva.diagfill([9, 2, 3], [1, 5, 6])
array([[1., 5., 6.],
       [2., 1., 5.],
       [3., 2., 1.]])
)doc");

  register_modulation(m);
}

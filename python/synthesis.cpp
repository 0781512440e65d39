// morva._core's synthesizer: model::Synthesizer for the complex (bands, samples) arrays
// Analyzer.process returns, and Analyzer.synthesizer(), which makes one from an analyzer's
// filters (read through its Python attributes, so this file needs nothing of the analyzer's).
#include "synthesis.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <complex>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model.h"

namespace py = pybind11;

namespace {

using Complex = std::complex<double>;

// Pairs the model's synthesizer, whose delay lines carry over from one block to the next, with the
// mutex that process and reset hold while they touch those lines. The mutex can be neither copied
// nor moved, so synthesizer_of builds the struct in place on the heap and hands it over in a
// unique_ptr.
struct Synthesizer {
  model::Synthesizer synthesizer;
  std::mutex mutex;
};

// Runs as a method of Analyzer, with the instance as its first argument. It copies what it needs
// from the Python attributes into a plain Bank, then builds the synthesizer from that copy alone,
// so later changes to the analyzer don't reach it.
std::unique_ptr<Synthesizer> synthesizer_of(const py::object& analyzer, double delay,
                                            std::optional<double> fsample) {
  const auto coefficients = analyzer.attr("coefficients").cast<py::array_t<Complex>>();
  const auto norm = analyzer.attr("normalization_factors").cast<py::array_t<double>>();
  const py::object own_rate = analyzer.attr("fsample");
  // A rate passed by the caller wins over the analyzer's own. The None test has to come before the
  // cast, since None doesn't convert to double.
  if (!fsample) {
    if (own_rate.is_none())
      throw py::value_error(
          "an analyzer from given filters has no sampling rate: pass fsample to synthesizer()");
    fsample = own_rate.cast<double>();
  }
  model::Bank bank{analyzer.attr("gamma_order").cast<uint32_t>(),
                   {},
                   {},
                   std::vector<double>(norm.data(), norm.data() + norm.size())};
  // The bank keeps real and imaginary parts in separate vectors under one index: a coefficient
  // 0.9+0.1i at k adds 0.9 to coef_re and 0.1 to coef_im.
  for (py::ssize_t k = 0; k < coefficients.size(); ++k) {
    bank.coef_re.push_back(coefficients.data()[k].real());
    bank.coef_im.push_back(coefficients.data()[k].imag());
  }
  // From here on only C++ data is used, so the GIL can go. Being declared last, this guard is
  // destroyed first, also when the constructor throws, and the GIL is held again when the Python
  // handles above drop their references.
  py::gil_scoped_release released;
  return std::unique_ptr<Synthesizer>(
      new Synthesizer{model::Synthesizer(bank, *fsample, delay), {}});
}

py::array_t<double> process(Synthesizer& self, const py::object& bands_in) {
  const py::array given = py::module_::import("numpy").attr("asarray")(bands_in);
  // Checked before the conversion below, which would turn booleans into complex numbers without
  // complaint. Real and integer arrays pass and get zero imaginary parts.
  const char kind = given.dtype().kind();
  if (!(kind == 'c' || kind == 'f' || kind == 'i' || kind == 'u'))
    throw py::type_error(
        "bands must hold complex numbers (as Analyzer.process returns them), not " +
        std::string(py::str(given.dtype())));
  const size_t bands = self.synthesizer.bands();
  // The dimension count is tested first, so shape(0) is never asked of a zero-dimensional array.
  if (given.ndim() != 2 || size_t(given.shape(0)) != bands)
    throw py::value_error("bands must be of shape (" + std::to_string(bands) +
                          ", samples), as Analyzer.process returns them");
  // An array that is already C-contiguous complex128 is used as it is, anything else is copied.
  // The rows then lie back to back: with 100 samples, band 2 starts at element 200.
  const auto rows = py::module_::import("numpy")
                        .attr("ascontiguousarray")(given, "complex128")
                        .cast<py::array_t<Complex, py::array::c_style>>();
  const size_t samples = rows.shape(1);
  // Allocating the result and taking both pointers need the GIL, so they come before the block
  // that releases it; rows and out keep the memory alive meanwhile.
  py::array_t<double> out(samples);
  const Complex* in = rows.data();
  double* y = out.mutable_data();
  {
    // The GIL is released before the mutex is taken, and the mutex is unlocked before the GIL
    // comes back. In the other order, one thread could hold the GIL while waiting for the mutex,
    // and another hold the mutex while waiting for the GIL.
    py::gil_scoped_release released;
    std::lock_guard<std::mutex> lock(self.mutex);
    self.synthesizer.process_rows(in, samples, samples, y);
  }
  return out;
}

template <typename T>
py::array_t<T> read_only(const std::vector<T>& values) {
  // With no base object given, pybind11 copies the values, so the array may outlive both the
  // vector and the synthesizer. Clearing the writeable flag makes an assignment in Python raise
  // instead of changing only this copy.
  py::array_t<T> a(values.size(), values.data());
  a.attr("flags").attr("writeable") = false;
  return a;
}

}  // namespace

// Registered after Analyzer, on which it puts synthesizer(); called from module.cpp.
void register_synthesis(py::module_& m) {
  // No constructor is bound, so instances reach Python through synthesizer_of.
  py::class_<Synthesizer>(
      m, "Synthesizer",
      R"doc(The analyzer's bands summed back into one real signal: the input again, delayed.

Made by Analyzer.synthesizer(delay). Per band an integer delay moves the band's impulse
response envelope peak to the desired delay (bands that peak later are not delayed), a unit
phase factor puts the real part's peak on it, and a real gain makes the whole response flat at
every band's centre frequency. The output is the sum over bands of
real(gain * phase_factor * the delayed band). process() calls over the blocks of a signal, of any
lengths, give the bits of one call (each band's delay line carried): the bits of the library and
of Morva_synth_run.

A synthesizer may be used from several threads; its calls then run one at a time.
)doc")
      .def("process", &process, py::arg("bands"),
           R"doc(Sums the next block of bands back into a signal.

Parameters
----------
bands : array_like, shape (bands, samples), complex
    As Analyzer.process returns it; converted to a C-contiguous complex128 copy when it is not
    one. Never written.

Returns
-------
numpy.ndarray, float64, shape (samples,)

Raises
------
TypeError, ValueError
    Bands that are not numbers, or not of shape (bands, samples).
)doc")
      .def(
          "reset",
          [](Synthesizer& self) {
            // Same order as in process, for the same reason; a reset waits for a running block to
            // finish.
            py::gil_scoped_release released;
            std::lock_guard<std::mutex> lock(self.mutex);
            self.synthesizer.reset();
          },
          "reset()\n\nEvery delay line back to zero, as after synthesizer().")
      .def_property_readonly(
          "bands", [](const Synthesizer& s) { return s.synthesizer.bands(); },
          "The number of bands.")
      .def_property_readonly(
          "delay_samples", [](const Synthesizer& s) { return s.synthesizer.delay_samples(); },
          "The desired delay in whole samples (delay * fsample, rounded).")
      .def_property_readonly(
          "delays",
          [](const Synthesizer& s) {
            const auto& d = s.synthesizer.delays();
            return read_only(std::vector<int64_t>(d.begin(), d.end()));
          },
          "Each band's delay in samples, int64, read-only.")
      .def_property_readonly(
          "phase_factors",
          [](const Synthesizer& s) {
            std::vector<Complex> phase(s.synthesizer.bands());
            for (size_t k = 0; k < phase.size(); ++k)
              phase[k] = {s.synthesizer.phase_re()[k], s.synthesizer.phase_im()[k]};
            return read_only(phase);
          },
          "Each band's unit phase factor, complex128, read-only.")
      .def_property_readonly(
          "gains", [](const Synthesizer& s) { return read_only(s.synthesizer.gains()); },
          "Each band's gain, float64, read-only.")
      .def_property_readonly(
          "centre_deviation", [](const Synthesizer& s) { return s.synthesizer.centre_deviation(); },
          "The largest |level - 1| of a band's stretch of the whole response (the geometric "
          "middle of its smallest and largest magnitude), as the gain iteration left it, "
          "before the gains' common scale.");

  // This lookup raises if the module has no Analyzer yet, hence the order of registration.
  py::object analyzer = m.attr("Analyzer");
  analyzer.attr("synthesizer") =
      py::cpp_function(&synthesizer_of, py::name("synthesizer"), py::is_method(analyzer),
                       py::arg("delay") = 0.004, py::arg("fsample") = py::none(),
                       R"doc(A synthesizer for this analyzer's bands (morva.Synthesizer).

Parameters
----------
delay : float, default 0.004
    The desired overall delay in seconds, rounded to whole samples; from 0 to 2^20 samples.
fsample : float, optional
    The sampling rate; needed only for an analyzer from given filters, which has none.

Raises
------
ValueError
    A delay out of range, more than 2000 bands, a pole not inside the unit circle, or no
    sampling rate.
)doc");
}

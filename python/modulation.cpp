// morva._core's modulation stage (ModulationLowpass, ModulationFilterbank and their functions)
// and the filterbank's responses as Analyzer methods, on model/modulation.h and model/responses.h.
// Signals of several bands are (bands, samples) arrays, as the other stages give them; outputs are
// new C-contiguous arrays. The GIL is released while a stage filters, each object's calls one at
// a time.
#include "modulation.h"

#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <complex>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model.h"
#include "responses.h"

namespace py = pybind11;

namespace {

using Complex = std::complex<double>;
using RealArray = py::array_t<double, py::array::c_style>;
using ComplexArray = py::array_t<Complex, py::array::c_style>;

// The import is looked up on each call, which Python answers from its table of loaded modules
// after the first time. Callers must hold the GIL, so it belongs outside without_gil.
py::object numpy() { return py::module_::import("numpy"); }

// Real numbers as float64, 1-D or 2-D as allowed; complex, boolean and other data refused.
RealArray real_input(const py::object& value, const char* name, int min_ndim, int max_ndim) {
  // asarray lets lists and scalars through to the checks below; a scalar becomes 0-D and is then
  // refused, as both callers' limits start at one dimension.
  const py::array a = numpy().attr("asarray")(value);
  const char kind = a.dtype().kind();
  // The type is tested before the conversion to float64, because that conversion would quietly
  // turn booleans into 0 and 1 and drop imaginary parts. The size limit admits floats of 2, 4 and
  // 8 bytes and refuses wider ones, which would lose precision.
  if (!((kind == 'f' && a.itemsize() <= 8) || kind == 'i' || kind == 'u'))
    throw py::type_error(std::string(name) + " must hold real numbers, not " +
                         std::string(py::str(a.dtype())));
  if (a.ndim() < min_ndim || a.ndim() > max_ndim)
    throw py::value_error(std::string(name) +
                          (min_ndim == max_ndim ? " must be 1-D" : " must be 1-D or 2-D"));
  // An input that is already contiguous float64 comes back without a copy, so the result may share
  // the caller's memory and must only be read.
  return numpy().attr("ascontiguousarray")(a, "float64");
}

// Copies the elements in C order, so the vector stays valid independently of the Python array.
std::vector<double> as_vector(const RealArray& a) {
  return std::vector<double>(a.data(), a.data() + a.size());
}

// A (bands, samples) array, or one band's (samples,), as the library lays bands out: (samples,
// bands), band k's sample n at k + n*bands.
RealArray side_by_side(const RealArray& signal) {
  // The transpose is only a view with swapped strides; ascontiguousarray then writes it out in the
  // new order. With 2 bands of 3 samples, a0 a1 a2 and b0 b1 b2 become a0 b0 a1 b1 a2 b2, so b1 is
  // at 1 + 1*2 = 3. A 1-D signal already has this order, with bands = 1.
  return numpy().attr("ascontiguousarray")(signal.ndim() == 1 ? py::object(signal)
                                                              : py::object(signal.attr("T")));
}

// A 1-D signal counts as one band, however many samples it has.
size_t bands_of(const RealArray& signal) { return signal.ndim() == 1 ? 1 : signal.shape(0); }

// Runs work with the GIL released and the object's mutex held. Work must not touch Python objects,
// so callers fetch their data pointers first and keep the arrays alive until it returns.
template <typename Work>
void without_gil(std::mutex& mutex, Work work) {
  // The order of these two locals matters. The GIL is given up before waiting for the mutex, and
  // on leaving, the mutex is unlocked before the GIL is taken back. The other way round, one
  // thread could hold the mutex while waiting for the GIL and another hold the GIL while waiting
  // for the mutex, and both would hang.
  py::gil_scoped_release released;
  std::lock_guard<std::mutex> lock(mutex);
  work();
}

// The library gets only pointers and a sample count, so a wrong band count has to be stopped here,
// before it leads to reads or writes of the wrong extent.
void check_bands(size_t given, size_t expected) {
  if (given != expected)
    throw py::value_error("signal must have " + std::to_string(expected) + " band(s), not " +
                          std::to_string(given));
}

// Library errors of the parameters as ValueError with their message.
template <typename Make>
auto made(Make make) {
  // Only std::invalid_argument is translated; other exceptions pass through unchanged. The result
  // of make() is returned directly, so a stage is constructed in place in the member it
  // initialises.
  try {
    return make();
  } catch (const std::invalid_argument& e) {
    throw py::value_error(e.what());
  }
}

// The stage with the states it carries between calls, and the mutex that keeps concurrent process
// calls from interleaving on them. The mutex also makes the struct neither copyable nor movable.
struct Lowpass {
  Lowpass(double fsample, size_t bands)
      : fsample(fsample), stage(made([&] { return model::ModulationLowpass(fsample, bands); })) {}
  // Kept for the Python property of the same name.
  double fsample;
  model::ModulationLowpass stage;
  std::mutex mutex;
};

// Checks the signal, lays its bands side by side, filters without the GIL and turns the result
// back to the shape of the input. The checks come before the stage is touched, so a refused signal
// leaves the states as they were.
RealArray lowpass_process(Lowpass& self, const py::object& signal_in) {
  const RealArray signal = real_input(signal_in, "signal", 1, 2);
  // A 1-D signal therefore passes only if the stage has exactly one band.
  check_bands(bands_of(signal), self.stage.bands());
  const RealArray in = side_by_side(signal);
  const size_t samples = signal.ndim() == 1 ? signal.shape(0) : signal.shape(1);
  // Shape (samples, bands) in C order is the same side-by-side layout as the input: band k's
  // sample n at k + n*bands.
  RealArray out(std::vector<py::ssize_t>{py::ssize_t(samples), py::ssize_t(self.stage.bands())});
  const double* x = in.data();
  // Both pointers are taken while the GIL is still held; the lambda below uses nothing else of the
  // arrays.
  double* y = out.mutable_data();
  without_gil(self.mutex, [&] { self.stage.process(x, y, samples); });
  // With one band, (samples, 1) and (samples,) hold the same sequence, so a reshape is enough. A
  // 2-D input of one band goes on to the transpose and stays 2-D.
  if (signal.ndim() == 1) return out.attr("reshape")(samples);
  return numpy().attr("ascontiguousarray")(out.attr("T"));
}

// Like Lowpass, a stage with carried states and the mutex for its process calls; the properties
// read the design, which they copy into new arrays.
struct Filterbank {
  Filterbank(double fsample, const std::vector<double>& centers)
      : stage(made([&] { return model::ModulationFilterbank(fsample, centers); })) {}
  model::ModulationFilterbank stage;
  std::mutex mutex;

  template <typename Field>
  py::array per_filter(Field field) const {
    // The element type is whatever field returns, so the array's dtype follows from it. The
    // expression inside decltype is not evaluated, so design()[0] is not accessed here.
    std::vector<decltype(field(stage.design()[0]))> values;
    for (const model::ModulationFilter& f : stage.design()) values.push_back(field(f));
    // The cast makes a Python list and py::array converts that, so callers get a copy and cannot
    // change the design through it.
    return py::array(py::cast(values));
  }
};

// One field of every filter, in order.
template <auto field>
py::array filter_field(const Filterbank& self) {
  // The member pointer is a template argument, so each instance is an ordinary function that can
  // be registered as a property getter.
  return self.per_filter([](const model::ModulationFilter& f) { return f.*field; });
}

// Follows the same steps as lowpass_process with a filter axis added. The result is 3-D even for a
// 1-D signal: (1, filters, samples).
py::array filterbank_process(Filterbank& self, const py::object& signal_in) {
  const RealArray signal = real_input(signal_in, "signal", 1, 2);
  check_bands(bands_of(signal), self.stage.bands());
  const RealArray in = side_by_side(signal);
  const size_t bands = self.stage.bands(), filters = self.stage.filters();
  const size_t samples = signal.ndim() == 1 ? signal.shape(0) : signal.shape(1);
  // Band k of filter m at sample n lies at k + bands*(m + filters*n). With 2 bands and 3 filters,
  // band 1 of filter 2 at sample 1 is at 1 + 2*(2 + 3*1) = 11.
  RealArray out(
      std::vector<py::ssize_t>{py::ssize_t(samples), py::ssize_t(filters), py::ssize_t(bands)});
  const double* x = in.data();
  double* y = out.mutable_data();
  without_gil(self.mutex, [&] { self.stage.process(x, y, samples); });
  // (samples, filters, bands) in C order is bands x filters x samples column-major.
  return numpy().attr("ascontiguousarray")(out.attr("transpose")(2, 1, 0));
}

// Computed from the design and the sample rate alone, so it neither reads nor changes the filter
// states and takes no mutex. Row m holds filter m, one column per frequency.
ComplexArray filterbank_response(const Filterbank& self, const py::object& frequencies_in) {
  const RealArray f = real_input(frequencies_in, "frequencies_hz", 1, 1);
  const size_t filters = self.stage.filters(), count = f.size();
  ComplexArray out(std::vector<py::ssize_t>{py::ssize_t(filters), py::ssize_t(count)});
  for (size_t m = 0; m < filters; ++m)
    for (size_t j = 0; j < count; ++j)
      out.mutable_data()[m * count + j] =
          model::modulation_response(self.stage.design()[m], self.stage.fsample(), f.data()[j]);
  return out;
}

// --- The analyzer's responses, from its Python attributes ---

model::Analyzer bank_of(const py::object& analyzer) {
  // Reads the Python attributes and builds a separate Analyzer, so computing a response leaves the
  // states of the caller's object alone.
  const ComplexArray c =
      numpy().attr("ascontiguousarray")(analyzer.attr("coefficients"), "complex128");
  const RealArray g =
      numpy().attr("ascontiguousarray")(analyzer.attr("normalization_factors"), "float64");
  // The order and the factors are set here; the loop adds the poles, split into real and imaginary
  // parts, so that index k means the same band in all three vectors.
  model::Bank bank{analyzer.attr("gamma_order").cast<uint32_t>(), {}, {}, as_vector(g)};
  for (py::ssize_t k = 0; k < c.size(); ++k) {
    bank.coef_re.push_back(c.data()[k].real());
    bank.coef_im.push_back(c.data()[k].imag());
  }
  return model::Analyzer(bank);
}

// An explicit rate wins over the design's. The test is for presence, not value: a given 0.0 is
// passed on and not replaced by the default.
double fsample_of(const py::object& analyzer, const std::optional<double>& fsample) {
  if (fsample) return *fsample;
  const py::object designed = analyzer.attr("fsample");
  if (designed.is_none()) throw py::value_error("an analyzer from given filters needs fsample");
  return designed.cast<double>();
}

// Resolves the rate before building the bank, so a missing fsample is reported without that work.
// The library fills the (bands, frequencies) result directly.
ComplexArray frequency_response(const py::object& analyzer, const py::object& frequencies_in,
                                std::optional<double> fsample) {
  const RealArray f = real_input(frequencies_in, "frequencies_hz", 1, 1);
  const double fs = fsample_of(analyzer, fsample);
  const model::Analyzer bank = bank_of(analyzer);
  ComplexArray out(std::vector<py::ssize_t>{py::ssize_t(bank.bands()), f.size()});
  made([&] {
    model::frequency_response(bank, fs, f.data(), f.size(), out.mutable_data());
    return 0;
  });
  return out;
}

// The copy is flat, so h must hold band after band, band k's sample n at k*length + n, and no more
// than bands*length values.
ComplexArray impulse_response(const py::object& analyzer, size_t length) {
  const model::Analyzer bank = bank_of(analyzer);
  ComplexArray out(std::vector<py::ssize_t>{py::ssize_t(bank.bands()), py::ssize_t(length)});
  const std::vector<Complex> h = model::impulse_response(bank, length);
  std::copy(h.begin(), h.end(), out.mutable_data());
  return out;
}

// One instance per field of BandMeasures. Each call rebuilds the bank and computes the measures of
// all bands, then keeps a single field, so asking for several measures repeats the work.
template <double model::BandMeasures::*field>
RealArray measure(const py::object& analyzer, std::optional<double> fsample) {
  const double fs = fsample_of(analyzer, fsample);
  // bank_of runs inside made too, so an invalid_argument from building the Analyzer also arrives
  // as a ValueError.
  const std::vector<model::BandMeasures> measures =
      made([&] { return model::band_measures(bank_of(analyzer), fs); });
  RealArray out(measures.size());
  for (size_t k = 0; k < measures.size(); ++k) out.mutable_data()[k] = measures[k].*field;
  return out;
}

}  // namespace

// Must run after Analyzer has been added to m, since its attribute is fetched below and a missing
// one raises.
void register_modulation(py::module_& m) {
  py::class_<Lowpass>(m, "ModulationLowpass",
                      R"doc(ModulationLowpass(fsample, bands=1)

The modulation lowpass, per band: y[n] = a*y[n-1] + (1-a)*x[n], a = exp(-1/(0.02*fsample)), a
20 ms time constant (about 8 Hz). States start at zero and are carried from one process() call to
the next: blocks of any lengths give the bits of one call. Double precision, each operation
rounded by itself.
)doc")
      .def(py::init<double, size_t>(), py::arg("fsample"), py::arg("bands") = 1)
      .def(
          "process", &lowpass_process, py::arg("signal"),
          R"doc(Filters the next block: signal of shape (bands, samples), or (samples,) for one band.

Returns
-------
numpy.ndarray, float64, the shape of signal.
)doc")
      .def(
          "reset", [](Lowpass& self) { self.stage.reset(); }, "States back to zero.")
      .def_property_readonly(
          "pole", [](const Lowpass& self) { return self.stage.pole(); },
          "a = exp(-1/(0.02*fsample)).")
      .def_property_readonly("bands", [](const Lowpass& self) { return self.stage.bands(); })
      .def_readonly("fsample", &Lowpass::fsample);

  // The signal is converted first because its shape decides the band count. lowpass_process checks
  // it again, but by then it is contiguous float64 and is not copied. The stage is local, so each
  // call starts from zero states.
  m.def(
      "modulation_lowpass",
      [](const py::object& signal, double fsample) {
        const RealArray s = real_input(signal, "signal", 1, 2);
        Lowpass stage(fsample, bands_of(s));
        return lowpass_process(stage, s);
      },
      py::arg("signal"), py::arg("fsample"),
      R"doc(The modulation lowpass over a whole signal, (bands, samples) or (samples,): ModulationLowpass(fsample, bands).process(signal).)doc");

  // The constructor goes through a factory so that the centres pass real_input first. It returns a
  // unique_ptr because the mutex makes Filterbank immovable.
  py::class_<Filterbank>(m, "ModulationFilterbank",
                         R"doc(ModulationFilterbank(fsample, center_frequencies_hz)

The modulation filterbank for auditory bands at center_frequencies_hz (positive, ascending, below
fsample/2): a first-order lowpass at 2.5 Hz, resonators at 5 and 10 Hz (bandwidth 5 Hz) and, above,
every 5/3 of the last centre with bandwidth centre/2, up to min(1000 Hz, a quarter of the band's
centre). Each filter is y[n] = pole*y[n-1] + gain*x[n] with a complex y, pole
exp(-pi*bandwidth/fsample) * exp(2i*pi*centre/fsample) and gain 1 - |pole| (unit gain at its
centre; the lowpass is the filter at centre 0 with bandwidth 5 Hz). The output is Re y up to 10 Hz
and |y| above; a filter a band does not have gives NaN. Full rate, double precision, states
carried from call to call.
)doc")
      .def(py::init([](double fsample, const py::object& centers) {
             return std::make_unique<Filterbank>(
                 fsample, as_vector(real_input(centers, "center_frequencies_hz", 1, 1)));
           }),
           py::arg("fsample"), py::arg("center_frequencies_hz"))
      .def(
          "process", &filterbank_process, py::arg("signal"),
          R"doc(Filters the next block: signal of shape (bands, samples), or (samples,) for one band.

Returns
-------
numpy.ndarray, float64, shape (bands, filters, samples).
)doc")
      .def(
          "reset", [](Filterbank& self) { self.stage.reset(); }, "States back to zero.")
      .def("frequency_response", &filterbank_response, py::arg("frequencies_hz"),
           "Each filter's complex response gain / (1 - pole*exp(-iw)) at the frequencies: "
           "complex128 of shape (filters, frequencies).")
      .def_property_readonly("modulation_frequencies_hz",
                             &filter_field<&model::ModulationFilter::frequency_hz>,
                             "Each filter's centre (the lowpass's cutoff, 2.5 Hz, first).")
      .def_property_readonly("bandwidths_hz", &filter_field<&model::ModulationFilter::bandwidth_hz>,
                             "Each filter's -3 dB bandwidth (the lowpass's: 2.5 Hz, from 0).")
      .def_property_readonly(
          "poles",
          [](const Filterbank& self) {
            // The pole is spread over two members, which filter_field cannot join, hence the
            // lambda.
            return self.per_filter(
                [](const model::ModulationFilter& f) { return Complex(f.pole_re, f.pole_im); });
          },
          "Each filter's pole, complex128.")
      .def_property_readonly("gains", &filter_field<&model::ModulationFilter::gain>,
                             "Each filter's input gain, 1 - |pole|.")
      .def_property_readonly("magnitude", &filter_field<&model::ModulationFilter::magnitude>,
                             "Whether a filter's output is |y| (True, above 10 Hz) or Re y.")
      .def_property_readonly(
          "filters_per_band",
          [](const Filterbank& self) { return py::array(py::cast(self.stage.filters_per_band())); },
          "How many filters each band has: band k has the first filters_per_band[k].")
      .def_property_readonly("bands", [](const Filterbank& self) { return self.stage.bands(); })
      .def_property_readonly("filters", [](const Filterbank& self) { return self.stage.filters(); })
      .def_property_readonly("fsample",
                             [](const Filterbank& self) { return self.stage.fsample(); });

  // Here the band count comes from the centres, not from the signal, so a signal of another count
  // is refused by filterbank_process.
  m.def(
      "modulation_filterbank",
      [](const py::object& signal, double fsample, const py::object& centers) {
        Filterbank stage(fsample, as_vector(real_input(centers, "center_frequencies_hz", 1, 1)));
        return filterbank_process(stage, signal);
      },
      py::arg("signal"), py::arg("fsample"), py::arg("center_frequencies_hz"),
      R"doc(The modulation filterbank over a whole signal of shape (bands, samples): ModulationFilterbank(fsample, center_frequencies_hz).process(signal), shape (bands, filters, samples).)doc");

  // The responses, as methods of the Analyzer class registered before.
  py::object analyzer = m.attr("Analyzer");
  // Attaches a function to the finished class from outside its definition. is_method makes the
  // instance the first argument, and sibling chains to a method of that name if there is one,
  // adding an overload instead of replacing it.
  auto method = [&](const char* name, auto function, auto... extra) {
    analyzer.attr(name) =
        py::cpp_function(function, py::name(name), py::is_method(analyzer),
                         py::sibling(py::getattr(analyzer, name, py::none())), extra...);
  };
  // The common ending of the docstrings below. Each joined string is a temporary that lives until
  // its method call ends, which is enough because pybind11 copies docstrings on registration.
  const char* fsample_doc = "fsample defaults to the design's (needed for given filters).";
  method(
      "frequency_response", &frequency_response, py::arg("frequencies_hz"),
      py::arg("fsample") = py::none(),
      (std::string(
           "Each band's complex response g / (1 - c*exp(-iw))**gamma_order at the "
           "frequencies, computed from the pole c, the order and the factor g: complex128 (bands, "
           "frequencies). ") +
       fsample_doc)
          .c_str());
  // Takes no fsample, since the response is indexed by sample and not by time.
  method("impulse_response", &impulse_response, py::arg("length"),
         "The first length samples of each band's response to a unit impulse, by filtering from "
         "zero states (the bits Morva_run gives for [1, 0, ...]): complex128 (bands, length).");
  // None as the default arrives as an empty optional, which sends fsample_of to the analyzer's own
  // attribute.
  method("bandwidth_3db_hz", &measure<&model::BandMeasures::bandwidth_3db_hz>,
         py::arg("fsample") = py::none(),
         (std::string("Each band's -3 dB bandwidth in Hz, between the half-power points of its "
                      "response around the centre (NaN where it has none). ") +
          fsample_doc)
             .c_str());
  method("erb_hz", &measure<&model::BandMeasures::erb_hz>, py::arg("fsample") = py::none(),
         (std::string("Each band's equivalent rectangular bandwidth in Hz: its power response "
                      "over the frequency circle divided by that at the centre. ") +
          fsample_doc)
             .c_str());
  method("group_delay_s", &measure<&model::BandMeasures::group_delay_s>,
         py::arg("fsample") = py::none(),
         (std::string("Each band's group delay at its centre in seconds. ") + fsample_doc).c_str());
  method("envelope_peak_s", &measure<&model::BandMeasures::envelope_peak_s>,
         py::arg("fsample") = py::none(),
         (std::string("The time in seconds of each band's impulse response envelope's peak (its "
                      "first largest |h[n]|, n / fsample). ") +
          fsample_doc)
             .c_str());
}

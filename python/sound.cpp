// morva._core's sound input: the morva tool's own reader (sound/), with every check it makes of a
// file and of a stream, and the reasons the tool gives for a stage that overflows. Reads release
// the GIL (a stream may wait for its data); one Sound's reads run one at a time.
#include "sound.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model.h"

namespace py = pybind11;

namespace {

struct PySound {
  Sound sound;
  bool each;  // every channel apart
  std::mutex mutex;
};

// The next count frames (fewer at the end, none after it): (frames,) for one channel, or
// (channels, frames) for a sound opened with every channel apart.
py::array_t<double> read_frames(PySound& self, size_t count) {
  const size_t outputs = size_t(self.sound.outputs());
  std::vector<double> block(outputs * count);
  size_t got = 0;
  {
    py::gil_scoped_release released;
    std::lock_guard<std::mutex> lock(self.mutex);
    got = self.each ? self.sound.read_each(block.data(), count)
                    : self.sound.read(block.data(), count);
  }
  if (!self.each) return py::array_t<double>(got, block.data());
  py::array_t<double> out({outputs, got});
  double* data = out.mutable_data();
  for (size_t c = 0; c < outputs; ++c) std::copy_n(block.data() + c * count, got, data + c * got);
  return out;
}

}  // namespace

void register_sound(py::module_& m) {
  py::register_exception<InputError>(m, "InputError", PyExc_ValueError).doc() =
      "An input the morva tool refuses (a ValueError; the message names the input and why): a "
      "file that is not a sound libsndfile reads, is empty, cut short of what its header "
      "promises, holds a NaN or infinite sample or no samples, lacks the channel asked for, or "
      "whose stages overflow.";
  m.attr("EVERY_CHANNEL") = kEveryChannel;

  py::class_<PySound>(m, "Sound",
                      R"doc(Sound(path, channel=0, raw=None)

A sound input read as the morva tool reads it: a file, or a stream (a FIFO, standard input as
"-") read as it arrives. channel 0 gives the mean of all channels, k >= 1 channel k alone,
kEveryChannel every channel apart. raw is the tool's --raw text, "RATE,CHANNELS,ENCODING".
Raises morva.InputError for what the tool refuses.
)doc")
      .def(py::init([](const std::string& path, int channel, std::optional<std::string> raw) {
             OpenOptions options;
             if (raw) {
               options.raw = parse_raw_format(*raw);
               if (!options.raw)
                 throw py::value_error("raw takes RATE,CHANNELS,ENCODING, ENCODING one of " +
                                       raw_encodings() + ", not '" + *raw + "'");
             }
             py::gil_scoped_release released;
             return new PySound{Sound::open(path, channel, options), channel == kEveryChannel, {}};
           }),
           py::arg("path"), py::arg("channel") = 0, py::arg("raw") = py::none())
      .def("read", &read_frames, py::arg("count"),
           "read(count)\n\nThe next count frames as float64, fewer at the end, none after it: "
           "(frames,), or (channels, frames) for every channel apart.")
      .def_property_readonly("fsample", [](const PySound& s) { return s.sound.fsample(); })
      .def_property_readonly("channels", [](const PySound& s) { return s.sound.channels(); })
      .def_property_readonly(
          "frames", [](const PySound& s) { return s.sound.frames(); },
          "The frames its header gives, 0 when length_known is False.")
      .def_property_readonly("length_known",
                             [](const PySound& s) { return s.sound.length_known(); });

  m.def("overflow_reason", &model::overflow_reason, py::arg("stage"), py::arg("seconds"),
        "overflow_reason(stage, seconds)\n\nWhy the morva tool refuses an input whose stage "
        "(0 envelope, 1 rectified, 2 adapted) is not finite at seconds.");
}

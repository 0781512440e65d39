// morva._core's sound input: the morva tool's own reader (sound/), with every check it makes of a
// file and of a stream, and the reasons the tool gives for a stage that overflows. Opening and
// reading release the GIL (a stream may wait for its data) and end on Ctrl-C; one Sound's reads
// run one at a time.
#include "sound.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model.h"

namespace py = pybind11;

namespace {

struct PySound {
  std::unique_ptr<std::atomic<bool>> stop;  // set on Ctrl-C; the sound's stream looks at it
  Sound sound;
  bool each;  // every channel apart
  std::mutex mutex;
};

// work() (which may wait for a stream's data) on a thread of its own without the GIL, while this
// one runs Python's signal handlers every 100 ms: a KeyboardInterrupt they raise sets stop, which
// ends the wait, and is raised here.
template <class Work>
auto interruptible(std::atomic<bool>& stop, Work work) {
  auto done = std::async(std::launch::async, work);
  for (;;) {
    {
      py::gil_scoped_release released;
      if (done.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready) break;
    }
    if (PyErr_CheckSignals() != 0) {
      stop = true;
      {
        py::gil_scoped_release released;
        done.wait();  // its InputError ("interrupted") gives way to the KeyboardInterrupt
      }
      throw py::error_already_set();
    }
  }
  return done.get();
}

// The next count frames (fewer at the end, none after it): (frames,) for one channel, or
// (channels, frames) for a sound opened with every channel apart.
py::array_t<double> read_frames(PySound& self, size_t count) {
  const size_t outputs = size_t(self.sound.outputs());
  std::vector<double> block(outputs * count);
  const size_t got = interruptible(*self.stop, [&] {
    std::lock_guard<std::mutex> lock(self.mutex);
    return self.each ? self.sound.read_each(block.data(), count)
                     : self.sound.read(block.data(), count);
  });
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
EVERY_CHANNEL every channel apart. raw is the tool's --raw text, "RATE,CHANNELS,ENCODING".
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
             auto stop = std::make_unique<std::atomic<bool>>(false);
             options.stop = stop.get();
             Sound sound =
                 interruptible(*stop, [&] { return Sound::open(path, channel, options); });
             return new PySound{std::move(stop), std::move(sound), channel == kEveryChannel, {}};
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

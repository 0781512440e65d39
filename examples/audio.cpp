/*
 * Produces the mono samples the pipeline runs on, either computed or read through libsndfile. The
 * synthetic signal is built sample by sample from its time t: a fixed timetable picks a tone,
 * silence or the sweep, and one shared gain curve fades both kinds of sound in and out. File input
 * is read whole as interleaved frames and then averaged, and failures are thrown as exceptions.
 */
#include "audio.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

const double kPi = std::acos(-1.0);
const double kAmplitude = 0.5;
const double kRamp = 0.010;  // s

// Raised-cosine gain at time t of a segment lasting length seconds.
double ramp_gain(double t, double length) {
  // Distance to the nearer end of the segment. The gain is 0 at the end itself, 0.5 at 5 ms and 1
  // from 10 ms on.
  const double edge = std::fmin(t, length - t);
  if (edge >= kRamp) return 1;
  return 0.5 - 0.5 * std::cos(kPi * edge / kRamp);
}

}  // namespace

std::vector<double> test_signal(double fsample) {
  const double burst = 0.100, gap = 0.050, sweep = 0.750;
  const double tones[] = {250, 500, 1000, 2000, 4000};
  const double sweep_start = 5 * (burst + gap), sweep_low = 100, sweep_high = 8000;
  std::vector<double> out(static_cast<size_t>(std::lround(1.5 * fsample)), 0.0);
  for (size_t n = 0; n < out.size(); ++n) {
    const double t = n / fsample;
    if (t < sweep_start) {
      // At t = 0.32 s, 0.32 / 0.15 = 2.13 picks tone 2, 0.02 s into its burst. The min keeps the
      // index in the table should rounding give 5 just before the sweep.
      const int tone = std::min(4, static_cast<int>(t / (burst + gap)));
      const double in_burst = t - tone * (burst + gap);
      if (in_burst < burst)
        out[n] = kAmplitude * ramp_gain(in_burst, burst) * std::sin(2 * kPi * tones[tone] * t);
    } else {
      // Exponential sweep: the phase is the integral of f(s) = low * (high/low)^(s/sweep).
      const double s = t - sweep_start, rate = std::log(sweep_high / sweep_low) / sweep;
      const double phase = 2 * kPi * sweep_low * (std::exp(rate * s) - 1) / rate;
      out[n] = kAmplitude * ramp_gain(s, sweep) * std::sin(phase);
    }
  }
  return out;
}

Audio read_audio(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) throw std::runtime_error("cannot read " + path + ": " + sf_strerror(nullptr));
  const size_t channels = static_cast<size_t>(info.channels);
  std::vector<double> frames(static_cast<size_t>(info.frames) * channels);
  const sf_count_t read = sf_readf_double(file, frames.data(), info.frames);
  // Closed before the length check, so the throw below does not leak the handle.
  sf_close(file);
  if (read != info.frames) throw std::runtime_error("cannot read " + path + ": file is cut short");
  Audio audio;
  audio.fsample = info.samplerate;
  audio.samples.resize(static_cast<size_t>(info.frames));
  for (size_t n = 0; n < audio.samples.size(); ++n) {
    double sum = 0;
    for (size_t c = 0; c < channels; ++c) sum += frames[n * channels + c];
    audio.samples[n] = sum / channels;
  }
  return audio;
}

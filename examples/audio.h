// The pipeline's input: a synthetic test signal, or the samples of a sound file mixed down to one
// channel.
#ifndef EXAMPLES_AUDIO_H
#define EXAMPLES_AUDIO_H

#include <string>
#include <vector>

struct Audio {
  std::vector<double> samples;
  double fsample = 0;  // Hz
};

// 1.5 s at fsample Hz (round(1.5 * fsample) samples, all within [-0.5, 0.5]): tone bursts of 100 ms
// at 250, 500, 1000, 2000 and 4000 Hz, each followed by 50 ms of silence, then a 750 ms rising
// sweep, exponential from 100 Hz to 8 kHz. Bursts and sweep start and end with 10 ms ramps.
std::vector<double> test_signal(double fsample);

// Reads any file libsndfile reads (WAV and others); several channels are averaged to one.
// Throws std::runtime_error naming the path and the reason when the file cannot be read.
Audio read_audio(const std::string& path);

#endif

// make_input FILE SECONDS [RATE]: a mono 16-bit WAV file of SECONDS seconds at RATE Hz (48000):
// a tone that comes and goes over noise, for the tool's benchmarks.
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_input FILE SECONDS [RATE]\n");
    return 2;
  }
  SF_INFO info{};
  info.samplerate = argc > 3 ? std::atoi(argv[3]) : 48000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(argv[1], SFM_WRITE, &info);
  if (file == nullptr) {
    std::fprintf(stderr, "make_input: %s: %s\n", argv[1], sf_strerror(nullptr));
    return 1;
  }
  const long long frames = std::llround(std::atof(argv[2]) * info.samplerate);
  std::mt19937 random(1);
  std::normal_distribution<double> noise(0.0, 0.02);
  std::vector<double> block(1 << 16);
  const double pi = std::acos(-1.0), rate = info.samplerate;
  for (long long first = 0; first < frames; first += long(block.size())) {
    const long long count = std::min<long long>(long(block.size()), frames - first);
    for (long long n = 0; n < count; ++n) {
      const double t = double(first + n) / rate;
      const double on = std::fmod(t, 2.0) < 1.0 ? 1.0 : 0.0;
      block[size_t(n)] = 0.3 * on * std::sin(2 * pi * 440 * t) + noise(random);
    }
    sf_write_double(file, block.data(), count);
  }
  sf_close(file);
  return 0;
}

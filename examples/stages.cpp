/*
 * Runs a signal through four plug-ins in a fixed order: the designer makes an analyzer from the
 * sampling rate, the analyzer filters the signal in blocks, and each band then passes through
 * rectlow and adapt. Each block returns the analyzer that the next one needs, so blocks must run
 * in order. Bands are stored as contiguous rows, so the second loop can hand over a whole band at
 * once.
 */
#include "stages.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

host::Array one_row(const double* values, size_t count) {
  host::Array a = host::real_matrix(1, count);
  std::memcpy(mxGetPr(a.get()), values, count * sizeof(double));
  return a;
}

}  // namespace

Plugins::Plugins(const std::string& folder)
    : designer(folder + "/Morva_new.mexa64"),
      analyzer(folder + "/Morva_run.mexa64"),
      rectlow(folder + "/rectlow.mexa64"),
      adapt(folder + "/adapt.mexa64") {}

Stages run_pipeline(Plugins& plugins, const double* signal, size_t samples, double fsample,
                    size_t block, const std::function<void(double)>& progress) {
  // At an fsample of 16000 the upper edge is 7200, not 8000, which keeps it below half the
  // sampling rate.
  const host::Array fs = host::scalar(fsample), f_low = host::scalar(100),
                    f_base = host::scalar(1000),
                    f_high = host::scalar(std::min(8000.0, 0.45 * fsample));
  host::Array analyzer = std::move(
      plugins.designer.call(1, {fs.get(), f_low.get(), f_base.get(), f_high.get()}).values[0]);

  Stages out;
  const mxArray* centers = mxGetField_700(analyzer.get(), 0, "center_frequencies_hz");
  out.bands = mxGetNumberOfElements(centers);
  out.samples = samples;
  out.center_frequencies_hz.assign(mxGetPr(centers), mxGetPr(centers) + out.bands);
  out.envelope.resize(out.bands * samples);
  std::vector<double> real_part(out.bands * samples);

  // Rounds up so that a short last block counts: 1000 samples in blocks of 300 give 4. block must
  // not be zero. Each band adds one more unit of work, so the last band reports exactly 1.
  const size_t blocks = (samples + block - 1) / block, work = blocks + out.bands;
  for (size_t start = 0, done = 0; start < samples; start += block, ++done) {
    const size_t count = std::min(block, samples - start);
    const host::Array piece = one_row(signal + start, count);
    host::Results r = plugins.analyzer.call(2, {analyzer.get(), piece.get()});
    analyzer = std::move(r.values[1]);
    const double* re = mxGetPr(r.values[0].get());
    const double* im = mxGetPi(r.values[0].get());
    for (size_t n = 0; n < count; ++n)
      for (size_t k = 0; k < out.bands; ++k) {
        // The output holds one column of bands per sample and is transposed here into one row per
        // band. With 3 bands, 10 samples and start 4, k = 2 and n = 1 read index 5 and write index
        // 25.
        const size_t from = k + n * out.bands, to = k * samples + start + n;
        real_part[to] = re[from];
        out.envelope[to] = std::sqrt(re[from] * re[from] + im[from] * im[from]);
      }
    if (progress) progress(double(done + 1) / work);
  }

  // Each band's real part is copied into a host array before its row is overwritten.
  out.rectified = std::move(real_part);
  out.adapted.resize(out.bands * samples);
  for (size_t k = 0; k < out.bands; ++k) {
    const host::Array band = one_row(&out.rectified[k * samples], samples);
    const host::Array rectified =
        std::move(plugins.rectlow.call(1, {band.get(), fs.get()}).values[0]);
    const host::Array adapted =
        std::move(plugins.adapt.call(1, {rectified.get(), fs.get()}).values[0]);
    std::memcpy(&out.rectified[k * samples], mxGetPr(rectified.get()), samples * sizeof(double));
    std::memcpy(&out.adapted[k * samples], mxGetPr(adapted.get()), samples * sizeof(double));
    if (progress) progress(double(blocks + k + 1) / work);
  }
  return out;
}

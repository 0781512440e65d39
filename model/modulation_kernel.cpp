/*
 * Holds the scalar form of the recursion and the table from which a vector form is chosen at run
 * time. The scalar form is the fallback, since it needs neither a minimum number of bands nor
 * special instructions.
 */
#include "modulation_kernel.h"

#include <cmath>
#include <limits>

#include "cpu.h"

namespace model {

void modulation_scalar(const ModulationRecursion* recursions, size_t filters, size_t bands,
                       size_t samples, const double* in, double* out, double* state_re,
                       double* state_im) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (size_t n = 0; n < samples; ++n) {
    const double* x = in + n * bands;
    double* o = out + n * bands * filters;
    for (size_t m = 0; m < filters; ++m, o += bands) {
      const ModulationRecursion& f = recursions[m];
      double* r = state_re + m * bands;
      double* i = state_im + m * bands;
      for (size_t k = 0; k < f.first_band; ++k) o[k] = nan;
      for (size_t k = f.first_band; k < bands; ++k) {
        // Both parts are computed from the old state before either is stored; storing r[k] first
        // would feed the new real part into yi.
        const double yr = (f.pole_re * r[k] - f.pole_im * i[k]) + f.gain * x[k];
        const double yi = f.pole_re * i[k] + f.pole_im * r[k];
        r[k] = yr;
        i[k] = yi;
        o[k] = f.magnitude ? std::sqrt(yr * yr + yi * yi) : yr;
      }
    }
  }
}

// Widest first: the selection takes the first entry that fits.
const ModulationPath kModulationPaths[2] = {
    {"avx512", 8, cpu_has_avx512, modulation_avx512},
    {"avx2", 4, cpu_has_avx2, modulation_avx2},
};

ModulationKernel modulation_kernel_for(size_t bands) {
  // Where both forms run, 30 bands get avx512, 5 get avx2 and 3 get the scalar form.
  for (const ModulationPath& path : kModulationPaths)
    if (bands >= path.lanes && path.runs_here()) return path.run;
  return modulation_scalar;
}

}  // namespace model

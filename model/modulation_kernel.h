// The modulation filterbank's recursion on raw arrays: per band and filter y[n] = pole*y[n-1] +
// gain*x[n], y complex and x real, computed as
//   re = (pole_re*re - pole_im*im) + gain*x,  im = pole_re*im + pole_im*re
// with the output re or sqrt(re*re + im*im). A scalar form and vector forms with bands in the
// lanes of a register; every lane does the scalar operations in their order, so all give its bits.
#ifndef MODEL_MODULATION_KERNEL_H
#define MODEL_MODULATION_KERNEL_H

#include <cstddef>

namespace model {

struct ModulationRecursion {
  double pole_re, pole_im, gain;
  size_t first_band;  // the bands from here up have the filter; below it they give NaN
  bool magnitude;     // the output is |y|, otherwise Re y
};

// Runs `filters` recursions (each first_band < bands) over `samples` samples: in [bands*samples],
// band k's sample n at k + n*bands; out [bands*filters*samples], band k's filter m at sample n at
// k + m*bands + n*bands*filters; states [filters*bands], filter m's band k at m*bands + k, carried
// from call to call (those of bands below first_band mean nothing).
using ModulationKernel = void (*)(const ModulationRecursion* recursions, size_t filters,
                                  size_t bands, size_t samples, const double* in, double* out,
                                  double* state_re, double* state_im);

void modulation_scalar(const ModulationRecursion* recursions, size_t filters, size_t bands,
                       size_t samples, const double* in, double* out, double* state_re,
                       double* state_im);

// The vector forms: four bands to an AVX2 register, eight to an AVX-512 one, over the bands in
// groups of that many, the last group overlapping the one before when the bands are not a
// multiple (its shared lanes computed twice, to the same bits). Each needs at least `lanes` bands.
struct ModulationPath {
  const char* name;
  size_t lanes;
  bool (*runs_here)();
  ModulationKernel run;
};
extern const ModulationPath kModulationPaths[2];
void modulation_avx2(const ModulationRecursion* recursions, size_t filters, size_t bands,
                     size_t samples, const double* in, double* out, double* state_re,
                     double* state_im);
void modulation_avx512(const ModulationRecursion* recursions, size_t filters, size_t bands,
                       size_t samples, const double* in, double* out, double* state_re,
                       double* state_im);

// The form the filterbank runs for this many bands here: the widest that runs and fits.
ModulationKernel modulation_kernel_for(size_t bands);

}  // namespace model

#endif

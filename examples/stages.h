// The auditory pipeline through the plug-in files, loaded and called as a host does: Morva_new
// designs the filterbank, Morva_run filters the signal block by block carrying the analyzer it
// returns, and the real part of each band goes through rectlow and then adapt.
#ifndef EXAMPLES_STAGES_H
#define EXAMPLES_STAGES_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "runtime.h"

struct Plugins {
  // Loads Morva_new, Morva_run, rectlow and adapt (<name>.mexa64) from folder.
  explicit Plugins(const std::string& folder);
  host::Plugin designer, analyzer, rectlow, adapt;
};

// Every stage's output, each bands x samples with band k's samples at [k * samples, (k + 1) *
// samples).
struct Stages {
  size_t bands = 0, samples = 0;
  std::vector<double> center_frequencies_hz;  // bands, ascending
  std::vector<double> envelope;               // |filterbank output|, sqrt(re^2 + im^2)
  std::vector<double> rectified;              // after rectlow
  std::vector<double> adapted;                // after adapt
};

// Filterbank: one band per ERB from 100 Hz to 8 kHz (or to 0.45 * fsample when that is lower), one
// band at 1 kHz. The analyzer sees blocks of block samples (the last one shorter). progress, when
// set, is called with the fraction of the work done, rising to 1. A plug-in's refusal arrives as
// host::Error; samples must be at least 1.
Stages run_pipeline(Plugins& plugins, const double* signal, size_t samples, double fsample,
                    size_t block, const std::function<void(double)>& progress = {});

#endif

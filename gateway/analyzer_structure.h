// The analyzer structure Morva_new builds and Morva_run reads, named once for the plug-ins, the
// results file and the tests: its tag, its fields in order (the three Morva_run reads first, in
// the order it reads them, then the design parameters), and each filter's type and fields.
#ifndef GATEWAY_ANALYZER_STRUCTURE_H
#define GATEWAY_ANALYZER_STRUCTURE_H

#include <cstddef>

namespace analyzer_structure {

constexpr const char* kType = "Morva";  // the structure's `type`
constexpr const char* kFilterType =
    "cgammatone";  // each filter's `type`: Morva_run takes any ten characters

constexpr const char* kFields[] = {"type",        "center_frequencies_hz",
                                   "filters",     "fs",
                                   "f_low_hz",    "f_base_hz",
                                   "f_high_hz",   "bands_per_erb",
                                   "gamma_order", "bandwidth_factor"};
constexpr size_t kRunFields = 3;     // the fields Morva_run reads
constexpr size_t kDesignFields = 3;  // the first design parameter: fs, then as Morva_new takes them

constexpr const char* kFilterFields[] = {"type", "coefficient", "state", "gamma_order",
                                         "normalization_factor"};

}  // namespace analyzer_structure

#endif

// What this processor offers beyond the baseline, for the library's loops built twice (and the
// tool's): each form gives the same bits, so the choice changes only the time.
#ifndef MODEL_CPU_H
#define MODEL_CPU_H

namespace model {

bool cpu_has_avx2();
bool cpu_has_avx512();

}  // namespace model

#endif

/*
 * Asks the processor at run time which vector instructions it supports.
 */
#include "cpu.h"

namespace model {

bool cpu_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

bool cpu_has_avx512() {
  __builtin_cpu_init();
  // This covers the AVX-512 foundation instructions only.
  return __builtin_cpu_supports("avx512f");
}

}  // namespace model

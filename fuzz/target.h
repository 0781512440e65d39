// What every fuzz target defines. The fuzz tree links it with libFuzzer, which calls
// LLVMFuzzerTestOneInput with each input and treats a crash or an abort as a finding; the other
// trees link replay_main.cpp, which runs inputs from files and writes and checks the seeds.
#ifndef FUZZ_TARGET_H
#define FUZZ_TARGET_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Runs one input; returns 0. A fault aborts, after printing what went wrong to stderr.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

struct Seed {
  std::string name;   // its file name in the seed folder
  std::string bytes;  // its content
};

// The seed corpus committed beside the target, made by code (gateway_fuzz.h encodes calls; a file
// reader's target can have a library write its files into memory).
std::vector<Seed> seeds();

}  // namespace fuzz

#endif

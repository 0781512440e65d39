// adapt's gateway under the fuzz harness: any call ends in a 1 x length real row for a real
// double vector, the usage text for a wrong count, or its one message.
#include "gateway_fuzz.h"

#include "mexapi.h"

namespace {

bool usage_due(int nlhs, size_t nrhs) { return nlhs != 1 || (nrhs != 2 && nrhs != 3 && nrhs != 8); }

std::string check_results(int nlhs, const std::vector<const mxArray*>& args,
                          const std::vector<host::Array>& values) {
  if (usage_due(nlhs, args.size())) return "results for a wrong count";
  return fuzz::expect_row_per_sample(args, values);
}

const fuzz::Gateway kGateway = {
    mexFunction,
    fuzz::case_messages("adapt", {"USAGE"}),
    fuzz::case_text("adapt", "USAGE"),
    usage_due,
    check_results,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::run(kGateway, data, size);
  return 0;
}

std::vector<fuzz::Seed> fuzz::seeds() {
  const std::vector<double> signal = {0, 1, 1, 1, 0.5, 1e-5, 0, -1, 2};
  Encoder all_eight = call(1, 8).real_row(signal).real_scalar(16000).real_scalar(7.957747);
  for (double tau : {5, 50, 129, 253, 500}) all_eight.real_scalar(tau);
  return seeds_of(
      kGateway,
      {
          {"row", Outcome::Results, call(1, 2).real_row(signal).real_scalar(16000)},
          {"column_no_lowpass", Outcome::Results,
           call(1, 3).real_matrix(9, 1, signal).real_scalar(44100).real_scalar(0)},
          {"all_eight", Outcome::Results, all_eight},
          {"four_arguments", Outcome::Usage,
           call(1, 4).real_row(signal).real_scalar(16000).real_scalar(8).real_scalar(5)},
          {"complex", Outcome::Error, call(1, 2).complex_row({1, 2}, {0, 1}).real_scalar(16000)},
      });
}

// rectlow's gateway under the fuzz harness: any call ends in a 1 x length real row for a real
// double vector, the usage text for a wrong count, or its one message.
#include "gateway_fuzz.h"

#include "mexapi.h"

namespace {

bool usage_due(int nlhs, size_t nrhs) { return nrhs < 2 || nrhs > 3 || nlhs != 1; }

std::string check_results(int nlhs, const std::vector<const mxArray*>& args,
                          const std::vector<host::Array>& values) {
  if (usage_due(nlhs, args.size())) return "results for a wrong count";
  return fuzz::expect_row_per_sample(args, values);
}

const fuzz::Gateway kGateway = {
    mexFunction,
    fuzz::case_messages("rectlow", {"USAGE"}),
    fuzz::case_text("rectlow", "USAGE"),
    usage_due,
    check_results,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::run(kGateway, data, size);
  return 0;
}

std::vector<fuzz::Seed> fuzz::seeds() {
  const std::vector<double> signal = {0, 0.5, -1, 2, 1e-3, -0.25, 3};
  return seeds_of(
      kGateway,
      {
          {"row", Outcome::Results, call(1, 2).real_row(signal).real_scalar(16000)},
          {"column_threshold", Outcome::Results,
           call(1, 3).real_matrix(7, 1, signal).real_scalar(44100).real_scalar(0.5)},
          {"scalar", Outcome::Results, call(1, 2).real_scalar(-2).real_scalar(8000)},
          {"no_result", Outcome::Usage, call(0, 2).real_row(signal).real_scalar(16000)},
          {"matrix", Outcome::Error, call(1, 2).real_matrix(2, 2, {1, 2, 3, 4}).real_scalar(1)},
      });
}

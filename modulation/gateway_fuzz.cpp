// modulation's gateway under the fuzz harness: any call ends in a real double bands x N result
// (bands * filters rows for the filterbank) for a real full double IN and scalar FSAMPLE, or one of
// its messages.
#include "gateway_fuzz.h"

#include <vector>

#include "../model/modulation.h"
#include "mexapi.h"

namespace {

std::string check_results(int nlhs, const std::vector<const mxArray*>& args,
                          const std::vector<host::Array>& values) {
  if (nlhs > 1 || args.size() < 2 || args.size() > 3) return "results for a wrong count";
  const mxArray* in = args[0];
  if (test_support::class_of(in) != host::Class::Double || mxIsSparse(in) || mxIsComplex(in))
    return "an IN accepted that is not a real, full, double matrix";
  size_t rows = mxGetM(in);
  if (args.size() == 3) {
    const double* fc = mxGetPr(args[2]);
    rows *= model::ModulationFilterbank(mxGetScalar(args[1]), std::vector<double>(fc, fc + rows))
                .filters();
  }
  return fuzz::expect_double(values[0].get(), rows, mxGetN(in), false);
}

const fuzz::Gateway kGateway = {
    mexFunction, fuzz::case_messages("modulation"), "", nullptr, check_results,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::run(kGateway, data, size);
  return 0;
}

std::vector<fuzz::Seed> fuzz::seeds() {
  const std::vector<double> two_bands = {1, 30, 2, 40, 0, 50, -1, 60};
  return seeds_of(
      kGateway,
      {
          {"lowpass", Outcome::Results, call(1, 2).real_matrix(2, 4, two_bands).real_scalar(16000)},
          {"filterbank", Outcome::Results,
           call(1, 3).real_matrix(2, 4, two_bands).real_scalar(16000).real_row({500, 6000})},
          {"centres_column", Outcome::Results,
           call(1, 3).real_row({1, 2, 3}).real_scalar(8000).real_matrix(1, 1, {3000})},
          {"descending", Outcome::Error,
           call(1, 3).real_matrix(2, 4, two_bands).real_scalar(16000).real_row({600, 500})},
          {"one_argument", Outcome::Error, call(1, 1).real_row({1, 2})},
          {"complex", Outcome::Error, call(1, 2).complex_row({1, 2}, {0, 1}).real_scalar(100)},
      });
}

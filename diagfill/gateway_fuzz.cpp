// diagfill's gateway under the fuzz harness: any call ends in a numel(C) x numel(R) double matrix,
// complex when an input is, or one of its messages.
#include "gateway_fuzz.h"

#include "mexapi.h"

namespace {

// Runs on calls that ended in results. It returns a text naming the first broken rule, or else
// whatever fuzz::expect_double says of the value.
std::string check_results(int nlhs, const std::vector<const mxArray*>& args,
                          const std::vector<host::Array>& values) {
  // The count is judged first because args[0] and args[1] are indexed further down. nlhs 0 passes
  // as well as 1.
  if (nlhs > 1 || args.size() != 2) return "results for a wrong count";
  for (const mxArray* a : args)
    if (test_support::class_of(a) != host::Class::Double || mxIsSparse(a))
      return "an input accepted that is not a full double array";
  const bool complex = mxIsComplex(args[0]) || mxIsComplex(args[1]);
  // Sizes come from element counts, not shapes: the complex_row seed's 2x2 C and 1x2 R must give a
  // 4x2 matrix, complex because R is.
  return fuzz::expect_double(values[0].get(), mxGetNumberOfElements(args[0]),
                             mxGetNumberOfElements(args[1]), complex);
}

const fuzz::Gateway kGateway = {
    mexFunction, fuzz::case_messages("diagfill"), "", nullptr, check_results,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::run(kGateway, data, size);
  return 0;
}

std::vector<fuzz::Seed> fuzz::seeds() {
  return seeds_of(
      kGateway,
      {
          {"real", Outcome::Results, call(1, 2).real_row({9, 2, 3}).real_row({1, 4, 5, 6})},
          {"complex_row", Outcome::Results,
           call(1, 2).real_matrix(2, 2, {0, 1, 2, 3}).complex_row({1, 2}, {-1, 0.5})},
          {"empty", Outcome::Results, call(0, 2).real_row({}).real_row({1, 2})},
          {"one_argument", Outcome::Error, call(1, 1).real_row({1, 2})},
          {"text", Outcome::Error, call(1, 2).text("ab").real_row({1})},
      });
}

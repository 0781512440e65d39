#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>

#include "design.h"
#include "sound.h"

const char kUsage[] =
    "usage: morva [options] INPUT...\n"
    "Runs each INPUT (a sound file libsndfile reads, or - for standard input) through the\n"
    "auditory model: the gammatone filterbank (Morva_new, Morva_run), rectlow and adapt.\n"
    "\n"
    "Outputs, at least one:\n"
    "  -o FILE.mat            the results of the one input (a MAT-file)\n"
    "  --out-dir DIR          one results file per input: DIR/<input name>.mat\n"
    "  --picture FILE.png     the picture of the one input\n"
    "  --pictures DIR         one picture per input: DIR/<input name>.png\n"
    "What the results hold:\n"
    "  --stages LIST          any of envelope,rectified,adapted (default: all three)\n"
    "  --frame-rate HZ        means over frames of 1/HZ s, HZ a whole number (default: every\n"
    "                         sample)\n"
    "Filterbank, with Morva_new's parameters:\n"
    "  --f-low HZ             lowest centre frequency (default 100)\n"
    "  --f-base HZ            one band exactly here (default 1000)\n"
    "  --f-high HZ            highest centre frequency (default 8000, or 0.45 times the\n"
    "                         sampling rate where that is lower)\n"
    "  --bands-per-erb N      bands per ERB-number unit (default 1)\n"
    "  --gamma-order N        filter stages per band, 1 to 40 (default 4)\n"
    "  --bandwidth-factor X   bandwidth in units of ERB (default 1)\n"
    "Input:\n"
    "  --channel K            channel K (from 1) alone (default: the mean of all channels)\n"
    "  --full-scale-spl DB    a sample of 1 (digital full scale) stands for DB dB SPL; the\n"
    "                         model's own scale puts 1 at 100 dB SPL (default: samples as\n"
    "                         they are)\n"
    "  --test-signal          also run the built-in 1.5 s test signal at 32 kHz\n"
    "  --block N              samples per filterbank call, a multiple of 128 (default 1024)\n"
    "Running:\n"
    "  --jobs N               inputs processed at once (default: one per core)\n"
    "  --skip-existing        leave out inputs whose outputs are already there\n"
    "  --quiet                no progress line\n"
    "  -h, --help             this text\n";

namespace {

double number(const std::string& option, const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(v))
    throw UsageError(option + " needs a number, not '" + text + "'");
  return v;
}

// A whole number from low to high.
uint64_t whole(const std::string& option, const std::string& text, uint64_t low, uint64_t high) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno == ERANGE || text[0] == '-' || v < low || v > high)
    throw UsageError(option + " needs a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not '" + text + "'");
  return v;
}

double positive(const std::string& option, const std::string& text) {
  const double v = number(option, text);
  if (!(v > 0)) throw UsageError(option + " must be positive, not '" + text + "'");
  return v;
}

void parse_stages(const std::string& text, Settings& s) {
  s.save_envelope = s.save_rectified = s.save_adapted = false;
  size_t from = 0;
  do {
    const size_t comma = text.find(',', from);
    const std::string stage = text.substr(from, comma - from);
    if (stage == "envelope")
      s.save_envelope = true;
    else if (stage == "rectified")
      s.save_rectified = true;
    else if (stage == "adapted")
      s.save_adapted = true;
    else
      throw UsageError("--stages takes envelope, rectified and adapted, not '" + stage + "'");
    from = comma == std::string::npos ? comma : comma + 1;
  } while (from != std::string::npos);
}

}  // namespace

std::string output_stem(const std::string& input, bool test_signal) {
  if (test_signal) return "test-signal";
  if (input == kStandardInput) return "stdin";
  const size_t slash = input.rfind('/');
  std::string base = slash == std::string::npos ? input : input.substr(slash + 1);
  const size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0) base.erase(dot);
  return base;
}

Options parse_options(const std::vector<std::string>& args) {
  Options o;
  Settings& s = o.settings;
  using Setter = std::function<void(const std::string& option, const std::string& value)>;
  const std::map<std::string, Setter> with_value = {
      {"-o", [&](auto&, auto& v) { o.results = v; }},
      {"--out-dir", [&](auto&, auto& v) { o.out_dir = v; }},
      {"--picture", [&](auto&, auto& v) { o.picture = v; }},
      {"--pictures", [&](auto&, auto& v) { o.pictures = v; }},
      {"--stages", [&](auto&, auto& v) { parse_stages(v, s); }},
      {"--frame-rate", [&](auto& n, auto& v) { s.frame_rate = whole(n, v, 1, 1000000000); }},
      {"--f-low", [&](auto& n, auto& v) { s.f_low = positive(n, v); }},
      {"--f-base", [&](auto& n, auto& v) { s.f_base = positive(n, v); }},
      {"--f-high", [&](auto& n, auto& v) { s.f_high = positive(n, v); }},
      {"--bands-per-erb",
       [&](auto& n, auto& v) {
         s.bands_per_erb = positive(n, v);
         if (s.bands_per_erb > kMaxBandsPerErb) throw UsageError(n + " must be at most 1000");
       }},
      {"--gamma-order",
       [&](auto& n, auto& v) { s.gamma_order = double(whole(n, v, 1, uint64_t(kMaxOrder))); }},
      {"--bandwidth-factor", [&](auto& n, auto& v) { s.bandwidth_factor = positive(n, v); }},
      {"--channel", [&](auto& n, auto& v) { s.channel = int(whole(n, v, 1, 1u << 16)); }},
      {"--full-scale-spl",
       [&](auto& n, auto& v) {
         s.full_scale_spl = number(n, v);
         if (std::fabs(*s.full_scale_spl) > 1000)
           throw UsageError(n + " must lie between -1000 and 1000 dB SPL");
       }},
      {"--block",
       [&](auto& n, auto& v) {
         s.block = size_t(whole(n, v, 128, 1u << 20));
         if (s.block % 128 != 0)
           throw UsageError(n +
                            " must be a multiple of 128, so that blocks give the bits of one "
                            "call over the whole signal");
       }},
      {"--jobs", [&](auto& n, auto& v) { o.jobs = unsigned(whole(n, v, 1, 4096)); }},
  };
  const std::map<std::string, std::function<void()>> flags = {
      {"--test-signal", [&] { o.test_signal = true; }},
      {"--skip-existing", [&] { o.skip_existing = true; }},
      {"--quiet", [&] { o.quiet = true; }},
      {"-h", [&] { o.help = true; }},
      {"--help", [&] { o.help = true; }},
  };

  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_done || arg == kStandardInput || arg.empty() || arg[0] != '-') {
      if (arg.empty()) throw UsageError("an empty file name is not an input");
      o.inputs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    if (const auto flag = flags.find(arg); flag != flags.end()) {
      flag->second();
    } else if (const auto option = with_value.find(name); option != with_value.end()) {
      std::string value;
      if (equals != std::string::npos)
        value = arg.substr(equals + 1);
      else if (i + 1 < args.size())
        value = args[++i];
      else
        throw UsageError(name + " needs a value");
      if (value.empty()) throw UsageError(name + " needs a value");
      option->second(name, value);
    } else {
      throw UsageError("unknown option " + arg);
    }
  }
  if (o.help) return o;

  size_t standard_inputs = 0;
  for (const std::string& input : o.inputs) standard_inputs += input == kStandardInput;
  if (standard_inputs > 1) throw UsageError("standard input (-) can be an input only once");
  const size_t inputs = o.inputs.size() + (o.test_signal ? 1 : 0);
  if (inputs == 0) throw UsageError("no input: name sound files, - or --test-signal");
  if (o.results.empty() && o.out_dir.empty() && o.picture.empty() && o.pictures.empty())
    throw UsageError("nothing to write: give -o, --out-dir, --picture or --pictures");
  if (!o.results.empty() && !o.out_dir.empty()) throw UsageError("give -o or --out-dir, not both");
  if (!o.picture.empty() && !o.pictures.empty())
    throw UsageError("give --picture or --pictures, not both");
  if (inputs > 1 && !o.results.empty())
    throw UsageError("-o names the results of one input; for several, use --out-dir");
  if (inputs > 1 && !o.picture.empty())
    throw UsageError("--picture names the picture of one input; for several, use --pictures");
  if (!(s.save_envelope || s.save_rectified || s.save_adapted))
    throw UsageError("--stages names no stage");
  return o;
}

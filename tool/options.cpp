#include "options.h"

#include <CLI/CLI.hpp>
#include <cmath>

#include "sound.h"

namespace {

const char kDescription[] =
    "Runs each INPUT (a sound file libsndfile reads, or - for standard input) through the\n"
    "auditory model: the gammatone filterbank (Morva_new, Morva_run), rectlow and adapt,\n"
    "and saves the stages in a MAT-file and a picture per input.";

// A value check with this tool's own message.
CLI::Validator check(const std::string& name, std::function<bool(const std::string&)> ok,
                     const std::string& message) {
  return CLI::Validator([=](std::string& value) { return ok(value) ? "" : message; }, "", name);
}

bool is_number(const std::string& text, double& value) {
  size_t used = 0;
  try {
    value = std::stod(text, &used);
  } catch (const std::exception&) {
    return false;
  }
  return used == text.size() && std::isfinite(value);
}

CLI::Validator positive_number() {
  return check(
      "POSITIVE",
      [](const std::string& text) {
        double v;
        return is_number(text, v) && v > 0;
      },
      "must be a positive number");
}

// A finite number for which ok holds.
CLI::Validator number_where(const std::string& name, bool (*ok)(double),
                            const std::string& message) {
  return check(
      name,
      [=](const std::string& text) {
        double v;
        return is_number(text, v) && ok(v);
      },
      message);
}

// One of two words.
CLI::Validator either(const std::string& a, const std::string& b) {
  return check(
      a + "|" + b, [=](const std::string& text) { return text == a || text == b; },
      "must be " + a + " or " + b);
}

struct Parser {
  CLI::App app{kDescription, "morva"};
  Options o;
  std::string stages = "envelope,rectified,adapted";
  double full_scale_spl = 100;
  CLI::Option* full_scale = nullptr;
  std::string channels = "mean", format_name = "auto";
  CLI::Option* channel = nullptr;
  CLI::Option* duration = nullptr;
  double duration_s = 0;

  Parser() {
    Settings& s = o.settings;
    app.set_version_flag("--version", std::string("morva ") + MORVA_VERSION);
    app.get_formatter()->column_width(26);
    app.add_option("INPUT", o.inputs, "Sound files, or - for standard input")->take_all();

    const char* outputs = "Outputs, at least one";
    app.add_option("-o", o.results, "The results of the one input (a MAT-file)")
        ->type_name("FILE.mat")
        ->group(outputs);
    app.add_option("--out-dir", o.out_dir, "One results file per input: DIR/<input name>.mat")
        ->type_name("DIR")
        ->group(outputs);
    app.add_option("--picture", o.picture, "The picture of the one input")
        ->type_name("FILE.png")
        ->group(outputs);
    app.add_option("--pictures", o.pictures, "One picture per input: DIR/<input name>.png")
        ->type_name("DIR")
        ->group(outputs);

    const char* results = "What the results hold";
    app.add_option("--stages", stages, "Any of envelope,rectified,adapted (default: all three)")
        ->type_name("LIST")
        ->group(results);
    app.add_option("--frame-rate", s.frame_rate,
                   "Save means over frames of 1/HZ s, HZ whole (default: every sample)")
        ->type_name("HZ")
        ->check(CLI::Range(uint64_t{1}, uint64_t{1000000000}).description(""))
        ->group(results);

    const char* filterbank = "Filterbank, with Morva_new's parameters";
    app.add_option("--f-low", s.f_low, "Lowest centre frequency (default 100)")
        ->type_name("HZ")
        ->check(positive_number())
        ->group(filterbank);
    app.add_option("--f-base", s.f_base, "One band exactly here (default 1000)")
        ->type_name("HZ")
        ->check(positive_number())
        ->group(filterbank);
    app.add_option("--f-high", s.f_high,
                   "Highest centre frequency (default 8000, or 0.45 fs if lower)")
        ->type_name("HZ")
        ->check(positive_number())
        ->group(filterbank);
    app.add_option("--bands-per-erb", s.bands_per_erb, "Bands per ERB-number unit (default 1)")
        ->type_name("N")
        ->check(check(
            "DENSITY",
            [](const std::string& text) {
              double v;
              return is_number(text, v) && v > 0 && v <= 1000;
            },
            "must be greater than 0 and at most 1000"))
        ->group(filterbank);
    app.add_option("--gamma-order", s.gamma_order, "Filter stages per band (default 4)")
        ->type_name("N")
        ->check(check(
            "ORDER",
            [](const std::string& text) {
              double v;
              return is_number(text, v) && v >= 1 && v <= 40 && std::floor(v) == v;
            },
            "must be a whole number from 1 to 40"))
        ->group(filterbank);
    app.add_option("--bandwidth-factor", s.bandwidth_factor,
                   "Bandwidth in units of ERB (default 1)")
        ->type_name("X")
        ->check(positive_number())
        ->group(filterbank);

    const char* input = "Input";
    channel = app.add_option("--channel", s.channel,
                             "Channel K (from 1) alone (default: the mean of all)")
                  ->type_name("K")
                  ->check(CLI::Range(1, 1 << 16).description(""))
                  ->group(input);
    app.add_option("--channels", channels,
                   "each: every channel through its own chain; mean: their mean (default)")
        ->type_name("mean|each")
        ->check(either("mean", "each"))
        ->group(input);
    app.add_option("--start", s.start, "Seconds into each input where processing starts")
        ->type_name("S")
        ->check(number_where(
            "START", [](double v) { return v >= 0; }, "must be a number of seconds, 0 or more"))
        ->group(input);
    duration = app.add_option("--duration", duration_s, "Seconds of each input processed")
                   ->type_name("S")
                   ->check(positive_number())
                   ->group(input);
    full_scale = app.add_option("--full-scale-spl", full_scale_spl,
                                "A sample of 1 stands for DB dB SPL (default: as they are, 100)")
                     ->type_name("DB")
                     ->check(CLI::Range(-1000.0, 1000.0).description(""))
                     ->group(input);
    app.add_flag("--test-signal", o.test_signal, "Also run the built-in 1.5 s test signal")
        ->group(input);
    app.add_option("--block", s.block, "Samples read and run at a time (default 1024)")
        ->type_name("N")
        ->check(check(
            "BLOCK",
            [](const std::string& text) {
              double v;
              return is_number(text, v) && v >= 128 && v <= 1 << 20 && std::fmod(v, 128) == 0;
            },
            "must be a multiple of 128 from 128 to 1048576, so that blocks give the bits of "
            "one call over the whole signal"))
        ->group(input);

    app.add_option("--format", format_name,
                   "Results as MAT v5 or v7.3 (HDF5) (default: v5 where the stages fit)")
        ->type_name("v5|v7.3")
        ->check(either("v5", "v7.3"))
        ->group(results);

    const char* running = "Running";
    app.add_option("--jobs", o.jobs, "Inputs processed at once (default: one per core)")
        ->type_name("N")
        ->check(CLI::Range(1u, 4096u).description(""))
        ->group(running);
    app.add_flag("--skip-existing", o.skip_existing,
                 "Leave out inputs whose outputs are already there")
        ->group(running);
    app.add_flag("--quiet", o.quiet, "No progress line")->group(running);
  }
};

void parse_stages(const std::string& text, Settings& s) {
  s.save_envelope = s.save_rectified = s.save_adapted = false;
  for (const std::string& stage : CLI::detail::split(text, ',')) {
    if (stage == "envelope")
      s.save_envelope = true;
    else if (stage == "rectified")
      s.save_rectified = true;
    else if (stage == "adapted")
      s.save_adapted = true;
    else
      throw UsageError("--stages takes envelope, rectified and adapted, not '" + stage + "'");
  }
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

std::string usage_text() { return Parser().app.help(); }

// The arguments as a shell would take them back: each quoted unless it is plainly one word.
static std::string command_line(const std::vector<std::string>& args) {
  std::string line = "morva";
  for (const std::string& a : args) {
    const bool plain = !a.empty() && a.find_first_not_of(
                                         "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLM"
                                         "NOPQRSTUVWXYZ0123456789-_./=,:+@%") == std::string::npos;
    std::string quoted = "'";
    for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += " " + (plain ? a : quoted + "'");
  }
  return line;
}

Options parse_options(const std::vector<std::string>& args) {
  Parser p;
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    p.app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    p.o.help = true;
    return p.o;
  } catch (const CLI::CallForVersion&) {
    p.o.version = true;
    return p.o;
  } catch (const CLI::ParseError& e) {
    throw UsageError(e.what());
  }
  Options& o = p.o;
  const Settings& s = o.settings;
  parse_stages(p.stages, o.settings);
  o.settings.command_line = command_line(args);
  if (p.full_scale->count() > 0) o.settings.full_scale_spl = p.full_scale_spl;
  if (p.duration->count() > 0) o.settings.duration = p.duration_s;
  if (p.channels == "each") {
    if (p.channel->count() > 0) throw UsageError("give --channel K or --channels each, not both");
    o.settings.channel = kEveryChannel;
  }
  if (p.format_name != "auto")
    o.settings.format = p.format_name == "v5" ? Settings::Format::kV5 : Settings::Format::kV73;

  size_t standard_inputs = 0;
  for (const std::string& input : o.inputs) {
    if (input.empty()) throw UsageError("an empty file name is not an input");
    standard_inputs += input == kStandardInput;
  }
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

/*
 * Turns the arguments of a command line into an Options value, or throws UsageError with a message
 * for the user. A Parser declares the CLI11 options, which write straight into its Options or into
 * holding fields, and the validators refuse bad single values while CLI11 parses. parse_options
 * then looks for unknown and repeated options, settles the holding fields, appends the listed
 * inputs, and last checks rules that span several options, since those need the final number of
 * inputs. usage_text builds the same Parser for its help, and output_stem works apart from the
 * parser, deriving an output name from an input's path by text alone.
 */
#include "options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "format.h"
#include "sound.h"
#include "stages.h"

namespace {

const char kDescription[] =
    "Runs each INPUT (a sound file libsndfile reads, or - for standard input) through the\n"
    "auditory model: the gammatone filterbank (Morva_new, Morva_run), rectlow and adapt,\n"
    "and saves the stages in a MAT-file and a picture per input.";

// A value check with this tool's own message.
CLI::Validator check(const std::string& name, std::function<bool(const std::string&)> ok,
                     const std::string& message) {
  // An empty string tells CLI11 that the value passed; any other string is the refusal. The lambda
  // copies ok and message because the validator outlives this call.
  return CLI::Validator([=](std::string& value) { return ok(value) ? "" : message; }, "", name);
}

// A finite number written out whole, nothing after it.
bool is_number(const std::string& text, double& value) {
  // std::stod stops at the first character it cannot use, so used is compared with the full
  // length: "12x" gives used = 2 of 3 and is refused. It also reads "inf" and "nan", which
  // isfinite turns away, and it throws for text with no number or one out of range. When this
  // returns false, value may be unset.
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
        // v may stay unset when is_number fails; the && keeps it from being read then. The other
        // checks built on is_number rely on the same order.
        double v;
        return is_number(text, v) && v > 0;
      },
      "must be a positive number");
}

CLI::Validator number_from(double low, double high) {
  return check(
      "NUMBER",
      [=](const std::string& text) {
        // Both ends are allowed: number_from(0, 1) takes 0 and 1 themselves.
        double v;
        return is_number(text, v) && v >= low && v <= high;
      },
      format("must be a number from %g to %g", low, high));
}

// Decimal digits alone, so that the value converts as it reads.
CLI::Validator whole_number_from(uint64_t low, uint64_t high) {
  return check(
      "WHOLE",
      [=](const std::string& text) {
        // Signs, spaces, points and exponents are all refused here, so "+5" and "1e3" fail. The
        // limit of 19 digits keeps std::stoull from overflowing: the largest such number,
        // 9999999999999999999, is below 2^64 - 1, which has 20 digits. Leading zeros count towards
        // the 19.
        if (text.empty() || text.size() > 19 ||
            text.find_first_not_of("0123456789") != std::string::npos)
          return false;
        const uint64_t v = std::stoull(text);
        return v >= low && v <= high;
      },
      format("must be a whole number from %llu to %llu", static_cast<unsigned long long>(low),
             static_cast<unsigned long long>(high)));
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

// The app holds references to the members below as the targets of its options, so a Parser has to
// stay where it was built; a copy's app would still write into the first object. Options whose
// value needs checking or converting after the parse land in the holding fields, the others
// directly in o.
struct Parser {
  CLI::App app{kDescription, "morva"};
  Options o;
  std::vector<std::string> stages;
  std::string files_from;
  // Shown as the default but not applied by itself: parse_options copies it into the settings only
  // when the option was given.
  double full_scale_spl = 100;
  // The Option pointers belong to app. They are kept so that parse_options can ask count(), which
  // tells a value the user gave from a default that happens to be equal.
  CLI::Option* full_scale = nullptr;
  CLI::Option* design_rate = nullptr;
  std::string raw;
  // The validator of --format accepts only v5 and v7.3, so "auto" can only mean that the option
  // was not given.
  std::string channels = "mean", format_name = "auto";
  CLI::Option* channel = nullptr;
  CLI::Option* duration = nullptr;
  double duration_s = 0;

  Parser() {
    Settings& s = o.settings;
    // Repeated options and unknown ones are found after parsing, and told in this tool's words.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // Without this CLI11 would throw for unknown arguments itself; with it they are collected in
    // remaining(), where parse_options reports them.
    app.allow_extras();
    app.set_version_flag("--version", std::string("morva ") + MORVA_VERSION);
    app.get_formatter()->column_width(26);
    // take_all replaces the TakeLast default set above, so the list of inputs is kept whole and in
    // order.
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
    app.add_option("--resynthesis", o.resynthesis,
                   "The one input resynthesized from its bands (a WAV of doubles)")
        ->type_name("FILE.wav")
        ->group(outputs);
    app.add_option("--resyntheses", o.resyntheses,
                   "One resynthesis per input: DIR/<input name>.wav")
        ->type_name("DIR")
        ->group(outputs);
    app.add_option("--resynthesis-delay", s.resynthesis_delay,
                   "The resynthesis's delay behind the input (default 0.004)")
        ->type_name("S")
        ->check(number_from(0, 1))
        ->group(outputs);
    app.add_option("--relative-to", o.relative_to,
                   "Under the output folders, each input's folders below BASE")
        ->type_name("BASE")
        ->group(outputs);

    const char* results = "What the results hold";
    // expected(1) without extra arguments makes the option take one word, so that a file name
    // after it is still an INPUT. The delimiter then splits that word, "envelope,adapted" becoming
    // two entries, and TakeAll keeps them all. Giving --stages twice therefore adds to the list.
    app.add_option("--stages", stages,
                   "Of envelope,rectified,adapted,modulation,modulation_bank (default: the "
                   "first three)")
        ->type_name("LIST")
        ->expected(1)
        ->allow_extra_args(false)
        ->delimiter(',')
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->group(results);
    app.add_option("--frame-rate", s.frame_rate,
                   "Save means over frames of 1/HZ s, HZ whole (default: every sample)")
        ->type_name("HZ")
        ->check(whole_number_from(1, 1000000000))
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
    // Tested as a number and not as digits, so 4.0 passes as well as 4, while 4.5 fails because
    // its floor is 4.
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
    app.add_flag("--design", o.design,
                 "Print each input's design, a line per band, and write nothing")
        ->group(filterbank);
    design_rate = app.add_option("--design-rate", o.design_rate,
                                 "Print the design at this sampling rate, with no input")
                      ->type_name("HZ")
                      ->check(positive_number())
                      ->group(filterbank);

    const char* input = "Input";
    channel = app.add_option("--channel", s.channel,
                             "Channel K (from 1) alone (default: the mean of all)")
                  ->type_name("K")
                  ->check(whole_number_from(1, 1 << 16))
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
    // Read into duration_s and passed on to the settings only when given, so that leaving it out
    // stays distinct from any number.
    duration = app.add_option("--duration", duration_s, "Seconds of each input processed")
                   ->type_name("S")
                   ->check(positive_number())
                   ->group(input);
    full_scale = app.add_option("--full-scale-spl", full_scale_spl,
                                "A sample of 1 stands for DB dB SPL (default: as they are, 100)")
                     ->type_name("DB")
                     ->check(number_from(-1000, 1000))
                     ->group(input);
    // The validator only asks whether the layout can be parsed; parse_options parses the same text
    // again to get the value.
    app.add_option("--raw", raw,
                   "Inputs are raw samples: RATE,CHANNELS,ENCODING (e.g. 16000,1,s16le)")
        ->type_name("LAYOUT")
        ->check(check(
            "RAW", [](const std::string& text) { return parse_raw_format(text).has_value(); },
            "takes RATE,CHANNELS,ENCODING, ENCODING one of " + raw_encodings()))
        ->group(input);
    app.add_option("--files-from", files_from, "More inputs: one path a line (- : standard input)")
        ->type_name("FILE")
        ->group(input);
    app.add_flag("--test-signal", o.test_signal, "Also run the built-in 1.5 s test signal")
        ->group(input);
    // fmod leaves 0 for multiples of 128 alone: 1536 is 12 x 128 and passes, 1000 leaves 104 and
    // is refused. The shift binds tighter than the comparison, so the upper bound is 1048576.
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
    app.add_option("--jobs", o.jobs, "Inputs processed at once (default: one per CPU)")
        ->type_name("N")
        ->check(whole_number_from(1, 4096))
        ->group(running);
    app.add_flag("--skip-existing", o.skip_existing,
                 "Leave out inputs done before: same input, same settings, complete")
        ->group(running);
    app.add_flag("--no-clobber", o.no_clobber,
                 "Never replace an existing file: skip the inputs whose outputs exist")
        ->group(running);
    app.add_flag("--quiet", o.quiet, "Say nothing but errors")->group(running);
  }
};

// With no --stages the defaults in Settings stand. A list replaces them instead of adding to them:
// "adapted" alone leaves envelope and rectified off. Order and duplicates in the list make no
// difference, as each name just sets its flag.
void parse_stages(const std::vector<std::string>& stages, Settings& s) {
  if (stages.empty()) return;
  // saved is a pointer to a member of Settings, so each row of kStages leads to its own flag in s.
  // All must be cleared before the loop below sets the named ones.
  for (const StageKind& kind : kStages) s.*kind.saved = false;
  for (const std::string& stage : stages) {
    const auto kind = std::find_if(std::begin(kStages), std::end(kStages),
                                   [&](const StageKind& k) { return stage == k.name; });
    if (kind == std::end(kStages))
      throw UsageError(
          "--stages takes envelope, rectified, adapted, modulation and modulation_bank, not '" +
          stage + "'");
    s.*kind->saved = true;
  }
}

}  // namespace

// For input /data/s1/a.wav and relative_to /data, below is s1/a.wav, folders is s1 and the result
// is s1/a. Without relative_to the folders are dropped, so inputs with the same file name in
// different folders get the same stem.
std::string output_stem(const std::string& input, bool test_signal,
                        const std::string& relative_to) {
  namespace fs = std::filesystem;
  if (test_signal) return "test-signal";
  if (input == kStandardInput) return "stdin";
  fs::path folders;
  if (!relative_to.empty()) {
    // Both paths are made absolute and normalized as text, so a relative input and an absolute
    // base can be compared; symbolic links are not followed.
    const fs::path base = fs::absolute(relative_to).lexically_normal();
    // A base written with a trailing slash has an empty last element; parent_path drops it, so
    // /data/ and /data mean the same folder.
    const fs::path below = fs::absolute(input).lexically_normal().lexically_relative(
        base.has_filename() ? base : base.parent_path());
    // An empty result means that no relative path exists, and a leading ".." that the input is
    // outside the base. The whole first element is compared, so a folder called "..old" is still
    // accepted.
    if (below.empty() || *below.begin() == "..")
      throw UsageError(input + " does not lie under --relative-to " + relative_to);
    folders = below.parent_path();
  }
  const size_t slash = input.rfind('/');
  std::string base = slash == std::string::npos ? input : input.substr(slash + 1);
  const size_t dot = base.rfind('.');
  // Only the last extension goes: a.b.wav becomes a.b. A dot in first place is part of the name,
  // so .wav stays as it is.
  if (dot != std::string::npos && dot > 0) base.erase(dot);
  return (folders / base).string();
}

std::string usage_text() { return Parser().app.help(); }

// The arguments as a shell would take them back: each quoted unless it is plainly one word.
static std::string command_line(const std::vector<std::string>& args) {
  std::string line = "morva";
  for (const std::string& a : args) {
    // An empty argument must not count as plain, or it would vanish from the line; it comes out as
    // ''.
    const bool plain = !a.empty() && a.find_first_not_of(
                                         "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLM"
                                         "NOPQRSTUVWXYZ0123456789-_./=,:+@%") == std::string::npos;
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote in the argument closes them, adds an
    // escaped quote and opens them again: it's becomes 'it'\''s'.
    for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += " " + (plain ? a : quoted + "'");
  }
  return line;
}

namespace {

// The paths a list holds, one a line; empty lines are left out.
std::vector<std::string> read_list(const std::string& list) {
  const bool standard_input = list == kStandardInput;
  FILE* file = standard_input ? stdin : std::fopen(list.c_str(), "r");
  if (file == nullptr)
    throw UsageError(list + ": cannot read the list of inputs: " + std::strerror(errno));
  std::vector<std::string> paths;
  // getline allocates this buffer and enlarges it as needed, reusing it for each line, so a single
  // free after the loop is enough.
  char* line = nullptr;
  size_t capacity = 0;
  errno = 0;
  for (ssize_t length; (length = getline(&line, &capacity, file)) >= 0;) {
    std::string path(line, size_t(length));
    // The newline goes first, then a carriage return, so lists with CRLF line ends work and a line
    // holding only those is skipped as empty. Spaces are kept as part of the path.
    if (!path.empty() && path.back() == '\n') path.pop_back();
    if (!path.empty() && path.back() == '\r') path.pop_back();
    if (!path.empty()) paths.push_back(path);
  }
  // getline returns -1 both at the end and on failure; ferror tells them apart. errno is saved at
  // once because free and fclose may change it before the message is made.
  const int error = errno;
  const bool failed = std::ferror(file) != 0;
  std::free(line);
  if (!standard_input) std::fclose(file);
  if (failed) throw UsageError(list + ": cannot read the list of inputs: " + std::strerror(error));
  return paths;
}

// A CLI11 refusal in this tool's words: the option it concerns is the text before the colon.
UsageError reworded(const CLI::ParseError& e) {
  // CLI11 puts the option's name before a colon, as in "--f-low: must be a positive number".
  // Without a colon, find gives npos, option equals the whole text, and the message is passed on
  // unchanged.
  const std::string what = e.what();
  const std::string option = what.substr(0, what.find(':'));
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) && option != what)
    return UsageError(option + " needs a value");
  return UsageError(what);
}

}  // namespace

// The steps depend on their order: help and version return before any further check, repeated
// options are refused before their values are used, and the list is read before inputs are
// counted. args must not hold the program's name, since command_line puts "morva" in front itself.
Options parse_options(const std::vector<std::string>& args) {
  Parser p;
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    // parse changes the vector it is given, while command_line below still needs args intact. The
    // help and version exceptions derive from ParseError, so their handlers have to come before
    // the general one.
    p.app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    p.o.help = true;
    return p.o;
  } catch (const CLI::CallForVersion&) {
    p.o.version = true;
    return p.o;
  } catch (const CLI::ParseError& e) {
    throw reworded(e);
  }
  // Plain words go to INPUT, so what remains here is an option nobody declared, or the "--"
  // separator, which is let through.
  for (const std::string& extra : p.app.remaining())
    if (extra != "--") throw UsageError(extra + " is not an option of morva");
  // count() counts values. INPUT and --stages are exempt because one proper use can give them
  // several: "--stages envelope,adapted" already counts 2.
  for (const CLI::Option* option : p.app.get_options())
    if (!option->get_positional() && option->get_name() != "--stages" && option->count() > 1)
      throw UsageError(option->get_name() + " is given more than once");
  Options& o = p.o;
  const Settings& s = o.settings;
  parse_stages(p.stages, o.settings);
  o.settings.command_line = command_line(args);
  if (p.full_scale->count() > 0) o.settings.full_scale_spl = p.full_scale_spl;
  if (!p.raw.empty()) o.settings.raw = parse_raw_format(p.raw);
  if (p.duration->count() > 0) o.settings.duration = p.duration_s;
  // "mean", typed or by default, changes nothing here, so --channel K with --channels mean still
  // selects channel K.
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
  // The listed paths follow those of the command line. They need no check for empty names, as
  // read_list leaves empty lines out.
  if (!p.files_from.empty())
    for (const std::string& input : read_list(p.files_from)) {
      standard_inputs += input == kStandardInput;
      o.inputs.push_back(input);
    }
  // Tested only after reading because the "-" may itself be a line of the list, which by then has
  // used up standard input.
  if (standard_inputs > 0 && p.files_from == kStandardInput)
    throw UsageError("standard input cannot hold both a sound (-) and the list (--files-from -)");
  if (standard_inputs > 1) throw UsageError("standard input (-) can be an input only once");
  // The test signal counts as an input, so one file with --test-signal makes 2 and rules out the
  // options that name a single output file.
  const size_t inputs = o.inputs.size() + (o.test_signal ? 1 : 0);
  // A rate alone is enough to ask for the design, so it switches design on; the branch below then
  // accepts having no inputs.
  if (p.design_rate->count() > 0) {
    if (inputs > 0)
      throw UsageError("--design-rate prints the design without an input; give --design");
    o.design = true;
  }
  if (o.design) {
    if (inputs == 0 && p.design_rate->count() == 0)
      throw UsageError("--design needs an input, or a sampling rate with --design-rate HZ");
    if (!(o.results.empty() && o.out_dir.empty() && o.picture.empty() && o.pictures.empty() &&
          o.resynthesis.empty() && o.resyntheses.empty()))
      throw UsageError("--design prints the design and writes nothing; leave out the outputs");
    // Returning here skips the rules below, which would otherwise demand an output that a design
    // must not have.
    return o;
  }
  if (inputs == 0) throw UsageError("no input: name sound files, - or --test-signal");
  if (o.results.empty() && o.out_dir.empty() && o.picture.empty() && o.pictures.empty() &&
      o.resynthesis.empty() && o.resyntheses.empty())
    throw UsageError(
        "nothing to write: give -o, --out-dir, --picture, --pictures, --resynthesis or "
        "--resyntheses");
  // Each kind of output is checked separately, so -o may go with --pictures; only the single-file
  // and folder forms of the same kind exclude each other.
  if (!o.results.empty() && !o.out_dir.empty()) throw UsageError("give -o or --out-dir, not both");
  if (!o.picture.empty() && !o.pictures.empty())
    throw UsageError("give --picture or --pictures, not both");
  if (inputs > 1 && !o.results.empty())
    throw UsageError("-o names the results of one input; for several, use --out-dir");
  if (inputs > 1 && !o.picture.empty())
    throw UsageError("--picture names the picture of one input; for several, use --pictures");
  if (!o.resynthesis.empty() && !o.resyntheses.empty())
    throw UsageError("give --resynthesis or --resyntheses, not both");
  if (inputs > 1 && !o.resynthesis.empty())
    throw UsageError(
        "--resynthesis names the resynthesis of one input; for several, use --resyntheses");
  if (!o.relative_to.empty() && o.out_dir.empty() && o.pictures.empty() && o.resyntheses.empty())
    throw UsageError(
        "--relative-to places files under --out-dir, --pictures or --resyntheses; give one");
  // Looks at the flags as they ended up, whether from --stages or from the defaults.
  if (std::none_of(std::begin(kStages), std::end(kStages),
                   [&](const StageKind& kind) { return s.*kind.saved; }))
    throw UsageError("--stages names no stage");
  // o refers to a member of the local Parser, so this copies the Options out before p is
  // destroyed.
  return o;
}

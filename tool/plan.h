// Which files each input writes, checked before any work so that nothing the user gave is harmed:
// no output is an input, names no file twice, or lands on anything but a new name, a regular file
// this tool may replace, or (with --no-clobber) nothing at all; and which inputs a rerun leaves
// out.
#ifndef TOOL_PLAN_H
#define TOOL_PLAN_H

#include <string>
#include <vector>

#include "options.h"
#include "run.h"

// The jobs of the command line, in its order, the test signal last. Creates the folders the
// outputs go into and removes there the temporary files of runs that died (said on standard error
// unless quiet). Throws UsageError when an output is the same file as an input, two outputs are
// one file, an output exists and is not a regular file, an existing regular file is neither
// empty nor an output of this tool (results whose header names morva, a PNG picture, a WAV
// resynthesis) while --no-clobber is not given, or a folder cannot be made or written.
std::vector<Job> plan_jobs(const Options& options);

// Why --skip-existing runs the job again: "" when its results file is there and complete, made
// with these settings from the input as it is now (size and modification time), and its picture
// (when it has one) is there and complete, and its resynthesis (when it has one) is there: it
// takes its name only once complete. Standard input is always run. Without a results file the
// other outputs alone decide.
std::string redo_reason(const Job& job, const Settings& settings);

// The first output of the job that exists, or "": what --no-clobber keeps.
std::string existing_output(const Job& job);

#endif

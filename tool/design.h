// The filterbank's design as a table for --design: per band its centre, -3 dB bandwidth, ERB,
// group delay at the centre and envelope peak time, at an input's sampling rate.
#ifndef TOOL_DESIGN_H
#define TOOL_DESIGN_H

#include <string>

#include "model.h"
#include "options.h"

// A heading line, then one line per band, columns separated by spaces.
std::string design_table(const model::Analyzer& analyzer, double fsample);

// Prints to standard output the table of each input's rate, or of options.design_rate without
// inputs, after a line naming it; an input that cannot be opened or designed gets its message on
// standard error. Returns the exit status: 0, or 1 when an input failed.
int print_designs(const Options& options);

#endif

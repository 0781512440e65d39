// What the runtime uses of libmx and libmex to run one call; plug-ins never see it.
#ifndef HOST_INTERNAL_H
#define HOST_INTERNAL_H

#include <cstddef>
#include <string>

#include "mex.h"

namespace host::detail {

// libmx: arrays and blocks created from here on belong to the call until end_call frees them.
void begin_call(size_t memory_limit);
// Takes a result off the call's list; false when the call did not create it (an argument, say).
bool hand_out(mxArray* a);
void end_call();
// An array not tied to any call, for results that must outlive it.
mxArray* copy_array(const mxArray* a);

// libmex: mexPrintf output collects until end_print; mexAtExit stores its hook into *slot.
void begin_print(void (**exit_hook_slot)(void));
std::string end_print();

}  // namespace host::detail

#endif

#include "error.h"

namespace host {

Error::Error(const std::string& text, std::string printed)
    : std::runtime_error(text), printed_(std::move(printed)) {}
// Defined here, so the type has one home across the host's shared libraries and the plug-ins.
Error::~Error() = default;

void out_of_memory(size_t bytes) {
  throw Error("Out of memory: the host could not provide " + std::to_string(bytes) + " bytes.");
}

}  // namespace host

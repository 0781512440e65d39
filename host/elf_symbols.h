// Reads the dynamic symbol table of a 64-bit ELF shared library: the symbols it defines for
// others (global or weak, not undefined), each with the version it is defined under ("" when
// unversioned). Version-name symbols the linker adds are left out. Throws std::runtime_error on
// a file that is not such a library.
#ifndef HOST_ELF_SYMBOLS_H
#define HOST_ELF_SYMBOLS_H

#include <string>
#include <vector>

namespace host {

struct ExportedSymbol {
  std::string name;
  std::string version;
  bool operator==(const ExportedSymbol& o) const { return name == o.name && version == o.version; }
};

std::vector<ExportedSymbol> exported_symbols(const std::string& file);

}  // namespace host

#endif

/*
 * Loads the whole library into memory and finds three sections: the dynamic symbols, their version
 * indices and the version definitions. The version names are collected by index first, then each
 * defined global or weak symbol is given its name through its own index. Structures are read
 * through at(), which throws when one would pass the end of the image.
 */
#include "elf_symbols.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

namespace host {
namespace {

template <typename T>
const T& at(const std::string& image, size_t offset) {
  // Subtracts rather than adds, so a huge offset cannot wrap. In a 100-byte image a 64-byte
  // section header fits at offset 36 but not at 37.
  if (offset > image.size() || sizeof(T) > image.size() - offset)
    throw std::runtime_error("ELF file truncated");
  return *reinterpret_cast<const T*>(image.data() + offset);
}

std::string text_at(const std::string& image, const Elf64_Shdr& strings, size_t offset) {
  const size_t start = strings.sh_offset + offset;
  if (offset >= strings.sh_size || start >= image.size()) throw std::runtime_error("bad string");
  // The image string ends in a null of its own, so an unterminated name stops there.
  return std::string(image.c_str() + start);
}

}  // namespace

std::vector<ExportedSymbol> exported_symbols(const std::string& file) {
  // A file that cannot be opened gives an empty image, and the first at() throws.
  std::ifstream in(file, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto& header = at<Elf64_Ehdr>(image, 0);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
    throw std::runtime_error(file + ": not a 64-bit ELF file");
  auto section = [&](size_t i) -> const Elf64_Shdr& {
    return at<Elf64_Shdr>(image, header.e_shoff + i * header.e_shentsize);
  };

  const Elf64_Shdr *symbols = nullptr, *versions = nullptr, *definitions = nullptr;
  for (size_t i = 0; i < header.e_shnum; ++i) {
    const auto& s = section(i);
    if (s.sh_type == SHT_DYNSYM) symbols = &s;
    if (s.sh_type == SHT_GNU_versym) versions = &s;
    if (s.sh_type == SHT_GNU_verdef) definitions = &s;
  }
  if (symbols == nullptr) throw std::runtime_error(file + ": no dynamic symbol table");
  const auto& strings = section(symbols->sh_link);

  std::map<unsigned, std::string> version_names;
  if (definitions != nullptr) {
    size_t offset = definitions->sh_offset;
    for (size_t i = 0; i < definitions->sh_info; ++i) {
      const auto& def = at<Elf64_Verdef>(image, offset);
      const auto& aux = at<Elf64_Verdaux>(image, offset + def.vd_aux);
      // A definition's first auxiliary entry is its own name; further ones name its parents and
      // are not read.
      version_names[def.vd_ndx] = text_at(image, section(definitions->sh_link), aux.vda_name);
      offset += def.vd_next;
    }
  }

  std::vector<ExportedSymbol> exported;
  const size_t count = symbols->sh_size / sizeof(Elf64_Sym);
  // Entry 0 of an ELF symbol table is reserved and names nothing.
  for (size_t i = 1; i < count; ++i) {
    const auto& sym = at<Elf64_Sym>(image, symbols->sh_offset + i * sizeof(Elf64_Sym));
    const unsigned binding = ELF64_ST_BIND(sym.st_info);
    if (sym.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
    ExportedSymbol entry{text_at(image, strings, sym.st_name), ""};
    if (versions != nullptr) {
      // The top bit marks a hidden version and is masked off, so 0x8002 gives index 2. Indices 0
      // and 1 mean local and unversioned, and such symbols keep an empty version.
      const unsigned index = at<Elf64_Half>(image, versions->sh_offset + i * 2) & 0x7fff;
      if (version_names.count(index) != 0 && index > 1) entry.version = version_names[index];
    }
    const bool version_name = sym.st_shndx == SHN_ABS && entry.name == entry.version;
    if (!version_name) exported.push_back(entry);
  }
  return exported;
}

}  // namespace host

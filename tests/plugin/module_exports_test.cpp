// The built module exports what the module definition records, and nothing
// else: the plug-in's own code stays hidden.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kvtiff {
namespace {

// The names under EXPORTS in a module definition file, up to the next
// section keyword.
std::set<std::string> DefinitionExports(const std::string& path) {
  std::ifstream file(path);
  EXPECT_TRUE(file) << "cannot read " << path;
  std::set<std::string> names;
  bool inExports = false;
  for (std::string line; std::getline(file, line);) {
    if (const auto comment = line.find(';'); comment != std::string::npos) line.erase(comment);
    std::istringstream words(line);
    std::string first;
    if (!(words >> first)) continue;
    const bool indented = line[0] == ' ' || line[0] == '\t';
    if (!indented) {
      inExports = first == "EXPORTS";
      continue;
    }
    if (inExports) names.insert(first);
  }
  return names;
}

// The defined global and weak symbols of a 64-bit ELF shared object's
// dynamic symbol table: what a loader can find by name in it.
std::set<std::string> DefinedDynamicSymbols(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
  std::set<std::string> names;
  auto fits = [&](std::uint64_t offset, std::uint64_t length) {
    return offset <= bytes.size() && length <= bytes.size() - offset;
  };
  Elf64_Ehdr header;
  if (!fits(0, sizeof header)) {
    ADD_FAILURE() << path << " is too short for an ELF header";
    return names;
  }
  std::memcpy(&header, bytes.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_shentsize != sizeof(Elf64_Shdr) ||
      !fits(header.e_shoff, std::uint64_t{header.e_shnum} * sizeof(Elf64_Shdr))) {
    ADD_FAILURE() << path << " is no 64-bit ELF file with section headers";
    return names;
  }
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), bytes.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
  for (const Elf64_Shdr& table : sections) {
    if (table.sh_type != SHT_DYNSYM) continue;
    if (table.sh_link >= sections.size() || table.sh_entsize != sizeof(Elf64_Sym) ||
        !fits(table.sh_offset, table.sh_size)) {
      ADD_FAILURE() << "a damaged dynamic symbol table";
      return names;
    }
    const Elf64_Shdr& strings = sections[table.sh_link];
    if (!fits(strings.sh_offset, strings.sh_size)) {
      ADD_FAILURE() << "a damaged string table";
      return names;
    }
    for (std::uint64_t at = sizeof(Elf64_Sym); at + sizeof(Elf64_Sym) <= table.sh_size;
         at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, bytes.data() + table.sh_offset + at, sizeof symbol);
      const unsigned binding = ELF64_ST_BIND(symbol.st_info);
      if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) {
        continue;
      }
      if (symbol.st_name >= strings.sh_size) {
        ADD_FAILURE() << "a symbol name outside the string table";
        continue;
      }
      const char* name = bytes.data() + strings.sh_offset + symbol.st_name;
      names.insert(std::string(name, strnlen(name, strings.sh_size - symbol.st_name)));
    }
  }
  return names;
}

TEST(ModuleExportsTest, ExactlyTheModuleDefinitionsNames) {
  std::set<std::string> want = DefinitionExports(KVTIFF_SOURCE_DIR "/plugin/kvtiff.def");
  ASSERT_EQ(want.size(), 9u) << "WEP and the eight X entry points";
  // On Windows the run-time start-up calls the library initialisation and
  // Windows itself finds the registration resources; here the loading host
  // finds both by name.
  want.insert("LibMain");
  want.insert("FindPluginResource");
  EXPECT_EQ(DefinedDynamicSymbols(KVTIFF_MODULE), want);
}

}  // namespace
}  // namespace kvtiff

// What the tests read from the programs and libraries the build makes: the dynamic section's
// entries, the run path entries and the dynamic symbols of a 64-bit ELF file. Only the headers
// and the sections asked for are read, so a whole build folder is read quickly.
#pragma once

#include <elf.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace taskelo::test_support {

struct TElfFacts {
  bool Linked = false;  // a program or shared library (not an object file, not another file)
  std::set<std::int64_t> Tags;
  std::vector<std::string> RunPaths;  // the entries of DT_RUNPATH and DT_RPATH, in order
  std::set<std::string> Defined;
  std::set<std::string> Imported;
};

inline TElfFacts ReadElf(const std::string& path, bool symbols = true) {
  TElfFacts facts;
  std::ifstream in(path, std::ios::binary);
  const auto read = [&in](std::uint64_t offset, void* to, std::size_t size) {
    in.seekg(static_cast<std::streamoff>(offset));
    return static_cast<bool>(in.read(static_cast<char*>(to), static_cast<std::streamsize>(size)));
  };
  Elf64_Ehdr header{};
  if (!read(0, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || (header.e_type != ET_EXEC && header.e_type != ET_DYN) ||
      header.e_shentsize != sizeof(Elf64_Shdr))
    return facts;
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (!read(header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) return facts;
  facts.Linked = true;
  const auto text = [&](const Elf64_Shdr& s) {
    std::string bytes(s.sh_size, '\0');
    read(s.sh_offset, bytes.data(), bytes.size());
    return bytes;
  };
  for (const Elf64_Shdr& s : sections) {
    if (s.sh_link >= sections.size()) continue;
    if (s.sh_type == SHT_DYNAMIC) {
      const std::string names = text(sections[s.sh_link]);
      std::vector<Elf64_Dyn> entries(s.sh_size / sizeof(Elf64_Dyn));
      read(s.sh_offset, entries.data(), entries.size() * sizeof(Elf64_Dyn));
      for (const Elf64_Dyn& entry : entries) {
        facts.Tags.insert(entry.d_tag);
        if ((entry.d_tag != DT_RUNPATH && entry.d_tag != DT_RPATH) || entry.d_un.d_val >= names.size()) continue;
        const std::string value = names.c_str() + entry.d_un.d_val;
        std::size_t start = 0;
        for (std::size_t colon; (colon = value.find(':', start)) != std::string::npos; start = colon + 1)
          facts.RunPaths.push_back(value.substr(start, colon - start));
        facts.RunPaths.push_back(value.substr(start));
      }
    } else if (symbols && s.sh_type == SHT_DYNSYM) {
      const std::string names = text(sections[s.sh_link]);
      std::vector<Elf64_Sym> entries(s.sh_size / sizeof(Elf64_Sym));
      read(s.sh_offset, entries.data(), entries.size() * sizeof(Elf64_Sym));
      for (const Elf64_Sym& symbol : entries) {
        if (symbol.st_name >= names.size()) continue;
        const std::string name = names.c_str() + symbol.st_name;
        (symbol.st_shndx == SHN_UNDEF ? facts.Imported : facts.Defined).insert(name);
      }
    }
  }
  return facts;
}

}  // namespace taskelo::test_support

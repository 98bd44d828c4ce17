// What the qxcmd executable itself carries: no loader audit module (a module named by a path in
// the build tree made a copied or installed qxcmd print a loader error on every start), and no
// memory management of its own (its operator new, sbrk, mallopt): allocation is left to the
// allocator it links, which the sanitizer builds check like any other code.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>


namespace qxcmd_binary_test {

// The dynamic entries and the dynamic symbols (name, defined here) of a 64-bit ELF file.
struct TElfFacts {
  std::set<std::int64_t> Tags;
  std::set<std::string> Defined;
  std::set<std::string> Imported;
};

TElfFacts ReadElf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  TElfFacts facts;
  if (bytes.size() < sizeof(Elf64_Ehdr)) return facts;
  Elf64_Ehdr header;
  std::memcpy(&header, bytes.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return facts;
  const auto section = [&](std::size_t i) {
    Elf64_Shdr s;
    std::memcpy(&s, bytes.data() + header.e_shoff + i * header.e_shentsize, sizeof s);
    return s;
  };
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr s = section(i);
    if (s.sh_type == SHT_DYNAMIC) {
      for (std::size_t at = s.sh_offset; at + sizeof(Elf64_Dyn) <= s.sh_offset + s.sh_size; at += sizeof(Elf64_Dyn)) {
        Elf64_Dyn entry;
        std::memcpy(&entry, bytes.data() + at, sizeof entry);
        facts.Tags.insert(entry.d_tag);
      }
    } else if (s.sh_type == SHT_DYNSYM) {
      const Elf64_Shdr names = section(s.sh_link);
      for (std::size_t at = s.sh_offset; at + sizeof(Elf64_Sym) <= s.sh_offset + s.sh_size; at += sizeof(Elf64_Sym)) {
        Elf64_Sym symbol;
        std::memcpy(&symbol, bytes.data() + at, sizeof symbol);
        const std::string name(bytes.data() + names.sh_offset + symbol.st_name);
        (symbol.st_shndx == SHN_UNDEF ? facts.Imported : facts.Defined).insert(name);
      }
    }
  }
  return facts;
}

#if defined(__SANITIZE_ADDRESS__)
#define QXCMD_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QXCMD_TEST_SANITIZED 1
#endif
#endif

TEST(QxcmdBinary, CarriesNoLoaderModuleNorMemoryManagementOfItsOwn) {
#ifdef QXCMD_TEST_SANITIZED
  GTEST_SKIP() << "a sanitizer's runtime, linked into the executable, brings its own operator new";
#endif
  const TElfFacts facts = ReadElf(TASKELO_QXCMD_PATH);
  ASSERT_FALSE(facts.Tags.empty()) << "not a 64-bit ELF file: " << TASKELO_QXCMD_PATH;
  EXPECT_EQ(facts.Tags.count(DT_AUDIT), 0u);
  EXPECT_EQ(facts.Tags.count(DT_DEPAUDIT), 0u);
  // operator new and delete (plain, sized, aligned): defined here, they would replace the
  // allocator's for the whole process.
  for (const char* name : {"_Znwm", "_Znam", "_ZdlPv", "_ZdlPvm", "_ZdaPv", "_ZnwmSt11align_val_t"})
    EXPECT_EQ(facts.Defined.count(name), 0u) << name;
  for (const char* name : {"sbrk", "brk", "mallopt"}) EXPECT_EQ(facts.Imported.count(name), 0u) << name;
}

}  // namespace qxcmd_binary_test

// What the qxcmd runner itself carries: no loader audit module (a module named by a path in
// the build tree made a copied or installed qxcmd print a loader error on every start), and no
// memory management of its own (its operator new, sbrk, mallopt): allocation is left to the
// allocator it links, which the sanitizer builds check like any other code.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "qxcmd_elf.h"

namespace qxcmd_binary_test {

using taskelo::test_support::ReadElf;
using taskelo::test_support::TElfFacts;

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
  // The runner beside the launcher: the launcher loads nothing (it is linked statically).
  const std::string runner = (std::filesystem::path(TASKELO_QXCMD_PATH).parent_path() / "qxcmd-run").string();
  const TElfFacts facts = ReadElf(runner);
  ASSERT_FALSE(facts.Tags.empty()) << "not a 64-bit ELF file: " << runner;
  EXPECT_EQ(facts.Tags.count(DT_AUDIT), 0u);
  EXPECT_EQ(facts.Tags.count(DT_DEPAUDIT), 0u);
  // operator new and delete (plain, sized, aligned): defined here, they would replace the
  // allocator's for the whole process.
  for (const char* name : {"_Znwm", "_Znam", "_ZdlPv", "_ZdlPvm", "_ZdaPv", "_ZnwmSt11align_val_t"})
    EXPECT_EQ(facts.Defined.count(name), 0u) << name;
  for (const char* name : {"sbrk", "brk", "mallopt"}) EXPECT_EQ(facts.Imported.count(name), 0u) << name;
}

}  // namespace qxcmd_binary_test

// Where the built programs and libraries look for the libraries they load: every run path entry
// (DT_RUNPATH, DT_RPATH) of every ELF file of the build names an absolute folder or one relative
// to the file itself ($ORIGIN). An empty entry is the current folder: qxcmd run in a user's folder
// would load a library lying there (and its initialiser would run at once).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "qxcmd_elf.h"

namespace {

namespace fs = std::filesystem;
using taskelo::test_support::ReadElf;

bool NamedFolder(const std::string& entry) {
  return (!entry.empty() && entry[0] == '/') || entry.rfind("$ORIGIN", 0) == 0 || entry.rfind("${ORIGIN}", 0) == 0;
}

TEST(QxcmdRunPathTest, NoBuiltFileLoadsLibrariesFromAnUnnamedFolder) {
  int files = 0, withRunPath = 0;
  for (const auto& entry :
       fs::recursive_directory_iterator(TASKELO_BUILD_DIR, fs::directory_options::skip_permission_denied)) {
    if (entry.is_symlink() || !entry.is_regular_file()) continue;
    const auto facts = ReadElf(entry.path().string(), false);
    if (!facts.Linked) continue;
    ++files;
    if (!facts.RunPaths.empty()) ++withRunPath;
    for (const std::string& path : facts.RunPaths)
      EXPECT_TRUE(NamedFolder(path)) << entry.path() << ": run path entry \"" << path << "\"";
  }
  // The library, qxcmd and the test programs at least; the plug-ins and the runners have run paths.
  EXPECT_GT(files, 3);
  EXPECT_GT(withRunPath, 0);
}

// The runner of the build tree finds the library in the build folder; the copy that is installed
// beside the launcher finds it relative to itself; the launcher loads nothing.
TEST(QxcmdRunPathTest, TheRunnersNameTheLibrarysFolder) {
  const fs::path launcher = TASKELO_QXCMD_PATH;
  const auto built = ReadElf((launcher.parent_path() / "qxcmd-run").string(), false);
  ASSERT_EQ(built.RunPaths.size(), 1u);
  EXPECT_TRUE(fs::exists(fs::path(built.RunPaths[0]) / "libtaskelo.so")) << built.RunPaths[0];
  const auto installed = ReadElf((launcher.parent_path() / "installed" / "qxcmd-run").string(), false);
  ASSERT_EQ(installed.RunPaths.size(), 1u);
  EXPECT_EQ(installed.RunPaths[0].rfind("$ORIGIN/../lib", 0), 0u) << installed.RunPaths[0];
  const auto started = ReadElf(launcher.string(), false);
  EXPECT_TRUE(started.Linked);
  EXPECT_TRUE(started.Tags.empty());
  EXPECT_FALSE(NamedFolder(""));
  EXPECT_FALSE(NamedFolder("lib"));
}

}  // namespace

// libzip is loaded only by a process that opens a zip archive: qxcmd and libtaskelo do not need
// it to start, a text project never maps it (nor libcrypto, which it needs), a compressed project
// opens it on the way, and where it cannot be opened the compressed project is refused with the
// reason. The loader's own trace (LD_DEBUG=files) names every library the process maps, needed
// or opened later.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "../../core/foundation/utils/temp_dir.h"
#include "core/base/strings.h"
#include "platform/zip/zip_archive.h"
#include "support/child_run.h"

namespace qxcmd_zip_loading_test {

using taskelo::test_support::RunQxcmd;

const std::string kProjectText =
    "project\r\nbegin\r\n  name = T\r\n  targets\r\n  begin\r\n    target\r\n    begin\r\n"
    "      name = Default\r\n      trootaction\r\n      begin\r\n        action.variable.set\r\n"
    "        begin\r\n          newvalue = \"The project ran\"\r\n          variablename = MSG\r\n"
    "        end\r\n      end\r\n    end\r\n  end\r\n  variables\r\n  begin\r\n    name = Project\r\n"
    "    variable\r\n    begin\r\n      name = MSG\r\n    end\r\n  end\r\nend\r\n";

struct TLoadingCase {
  const char* Name;
  const char* File;     // p.qxp5 (text) or p.qxz5 (the same project in an archive)
  const char* Env;      // for the child, besides the loader's trace
  int ExitCode;
  const char* Printed;  // what the run printed
  bool Mapped;          // libzip was opened
};

TEST(QxcmdZipLoading, OnlyARunThatOpensAnArchiveLoadsLibzip) {
  taskelo::utils_test::TempDir temp;
  std::ofstream(temp.File("p.qxp5"), std::ios::binary) << kProjectText;
  const taskelo::TBytes zip =
      taskelo::BuildSingleEntryZip(u"project.zbp8", taskelo::TBytes(kProjectText.begin(), kProjectText.end()), u"");
  std::ofstream(temp.File("p.qxz5"), std::ios::binary) << std::string(zip.begin(), zip.end());
  const std::string missing = "Error: Cannot open the archive " + temp.File("p.qxz5") +
                              " : zip support is not available: libtaskelo-no-zip.so: cannot open shared object file";
  const TLoadingCase cases[] = {
      {"text", "p.qxp5", "", 0, "Set Variable MSG to [ The project ran ]", false},
      {"archive", "p.qxz5", "", 0, "Set Variable MSG to [ The project ran ]", true},
      // The loader pointed at a file that does not exist: the archive is refused, nothing crashes.
      {"libzip_missing", "p.qxz5", "TASKELO_ZIP_LIBRARY=libtaskelo-no-zip.so", 9, missing.c_str(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto run = RunQxcmd(temp.path(), c.File, std::string("LD_DEBUG=files ") + c.Env);
    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Output;
    EXPECT_TRUE(run.Has(c.Printed)) << run.Output;
    const std::size_t at = run.Output.find("file=libzip");
    EXPECT_EQ(at != std::string::npos, c.Mapped) << run.Output;
    // Nor what libzip needs, unless libzip brought it.
    EXPECT_EQ(run.Has("file=libcrypto"), c.Mapped) << run.Output;
    if (at != std::string::npos) {
      // Opened by the library when the archive was read, not needed by it at start-up.
      const std::string line = run.Output.substr(at, run.Output.find('\n', at) - at);
      EXPECT_NE(line.find("dynamically loaded by"), std::string::npos) << line;
    }
  }
}

}  // namespace qxcmd_zip_loading_test

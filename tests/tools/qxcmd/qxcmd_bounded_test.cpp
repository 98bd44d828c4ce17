// The console runner on hostile compressed projects: a ".qxz5" whose header lies about its size
// or names an encryption that cannot be undone is refused with a clear error, without reading
// past the size the header claims.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "../../core/foundation/utils/temp_dir.h"
#include "core/base/strings.h"
#include "platform/zip/zip_archive.h"
#include "support/child_run.h"

namespace qxcmd_bounded_test {

using taskelo::test_support::RunQxcmd;

const std::string kProjectText =
    "project\r\nbegin\r\n  name = T\r\n  targets\r\n  begin\r\n    target\r\n    begin\r\n"
    "      name = Default\r\n      trootaction\r\n      begin\r\n        action.comment\r\n"
    "        begin\r\n          description = Hello\r\n        end\r\n      end\r\n    end\r\n  end\r\nend\r\n";

// The archive of the project text, with the central directory entry changed by damage.
std::string Container(void (*damage)(std::uint8_t* centralEntry)) {
  taskelo::TBytes zip =
      taskelo::BuildSingleEntryZip(u"project.zbp8", taskelo::TBytes(kProjectText.begin(), kProjectText.end()), u"");
  for (std::size_t i = 0; i + 4 <= zip.size(); ++i)
    if (std::memcmp(zip.data() + i, "PK\1\2", 4) == 0) damage(zip.data() + i);
  return std::string(zip.begin(), zip.end());
}

struct TCase {
  const char* Name;
  void (*Damage)(std::uint8_t* centralEntry);
  const char* Reason;
};

class QxcmdHostileContainer : public ::testing::TestWithParam<TCase> {};

TEST_P(QxcmdHostileContainer, IsRefusedWithAClearError) {
  taskelo::utils_test::TempDir temp;
  std::ofstream(temp.File("p.qxz5"), std::ios::binary) << Container(GetParam().Damage);
  const auto run = RunQxcmd(temp.path(), "p.qxz5");
  // Exactly the load error: under the leak checker a leak would change the exit code.
  EXPECT_EQ(run.ExitCode, 9) << run.Output;
  EXPECT_TRUE(run.Has("Error: Cannot read project.zbp8 from the archive " + temp.File("p.qxz5") + " : " +
                      GetParam().Reason + "\n"))
      << run.Output;
  EXPECT_TRUE(run.Has("Return code: 9 (PROJECTLOADERROR)\n")) << run.Output;
  EXPECT_FALSE(run.Has("Hello")) << run.Output;
}

INSTANTIATE_TEST_SUITE_P(
    Damages, QxcmdHostileContainer,
    ::testing::Values(
        // The uncompressed size at offset 24 of the central directory entry says 10 bytes.
        TCase{"SizeTooSmall", [](std::uint8_t* e) { std::memcpy(e + 24, "\x0a\0\0\0", 4); },
              "The entry holds more than its declared size of 10 bytes"},
        // The flags at offset 8: enciphered (bit 0) with the strong encryption (bit 6).
        TCase{"StrongEncryption", [](std::uint8_t* e) { e[8] |= 0x41; }, "Encryption method not supported"}),
    [](const ::testing::TestParamInfo<TCase>& info) { return std::string(info.param.Name); });

}  // namespace qxcmd_bounded_test

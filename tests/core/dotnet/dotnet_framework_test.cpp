// Framework discovery: the configuration file, the install root from the registry store, tool
// paths with a backup framework.
#include <gtest/gtest.h>

#include "../custom/custom_fixture.h"
#include "core/base/secrets/mini_reg.h"
#include "core/base/io/path.h"
#include "core/scripting/dotnet/dotnet_framework.h"

namespace taskelo {
namespace {

using namespace custom_test;

// Checks how installed .NET frameworks are found by pointing the InstallRoot value of the registry
// store at a scratch folder. The fixture writes that value and removes it again; a test writes a
// configuration file, calls Refresh on a service and asks it for frameworks and tool paths. The
// last two tests do without the fixture: one covers the version conversion, the other needs a Mono
// installation on the machine.
const char* kRootValue = "Software\\Microsoft\\.NETFramework\\InstallRoot";

class DotNetFrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = ScratchDir("fw");
    std::filesystem::create_directories(root_ / "v4.0.30319");
    std::filesystem::create_directories(root_ / "v3.5");
    // An empty file is enough, since the lookup only has to find it. It exists under v3.5 alone,
    // so that v4.0 must fall back.
    WriteText(root_ / "v3.5" / "csc.exe", "");
    ASSERT_TRUE(RegSetString(HKEY_LOCAL_MACHINE, FromUTF8(kRootValue), FromUTF8(root_.string())));
  }
  // Without this a scratch root would stay behind for later tests, such as the stock configuration
  // one.
  void TearDown() override { RegDelValue(HKEY_LOCAL_MACHINE, FromUTF8(kRootValue)); }

  // Wraps the fragment without checking it, so an unclosed tag makes a malformed file. Each call
  // overwrites the same file.
  String Config(const std::string& frameworks) {
    return WriteText(root_ / "DotNetConfig.xml", "<?xml version=\"1.0\"?><Config>" + frameworks + "</Config>");
  }

  std::filesystem::path root_;
};

TEST_F(DotNetFrameworkTest, InstalledFrameworksComeFromTheFileAndTheDisk) {
  String file = Config(
      "<Framework version=\"v4.0\" integer=\"40\"><Directory>v4.0.30319</Directory>"
      "<CustomActionDirectory>4.0</CustomActionDirectory><BackupFramework>v3.5</BackupFramework></Framework>"
      "<Framework version=\"v3.5\" integer=\"40\"><Directory>v3.5</Directory><CLRVersion>v2.0.50727</CLRVersion>"
      "</Framework>"
      "<Group><Framework version=\"v9.9\" integer=\"99\"><Directory>v9.9</Directory></Framework></Group>");
  // Constructing the service reads nothing; Refresh does the work and reports the errors.
  TDotNetFrameWorkInfoService service(file);
  service.Refresh();
  ASSERT_EQ(service.GetInstalledFrameWorkCount(), 2);  // v9.9's folder does not exist
  // Versions are looked up without regard to case.
  auto v4 = service.GetFrameWorkByVersion(u"V4.0");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->GetCLRVersion(), u"v4.0.30319");  // the Directory's last component
  EXPECT_EQ(v4->GetCustomActionDirectory(), u"4.0");
  EXPECT_EQ(v4->GetFrameWork64Location(), u"");
  // An explicit CLRVersion wins over the name of the directory.
  EXPECT_EQ(service.GetFrameWorkByVersion(u"v3.5")->GetCLRVersion(), u"v2.0.50727");
  EXPECT_EQ(service.GetHighestFramework(), v4);  // equal ranking: the earlier one
  // The tool is missing from v4.0 and found in its backup framework.
  EXPECT_EQ(v4->GetToolPath(u"csc.exe", ttFramework, ta32), FromUTF8((root_ / "v3.5" / "csc.exe").string()));
  // With ttNone the result is empty, although the backup framework has the file.
  EXPECT_EQ(v4->GetToolPath(u"csc.exe", ttNone, ta32), u"");
  // Two frameworks are installed, so the valid indexes are 0 and 1.
  EXPECT_THROW(service.GetFrameWork(2), EListError);
}

TEST_F(DotNetFrameworkTest, ConfigurationErrorsAndAMissingRoot) {
  TDotNetFrameWorkInfoService missing(FromUTF8((root_ / "nothere.xml").string()));
  try {
    missing.Refresh();
    FAIL();
  } catch (const Exception& e) {
    // A prefix test: rfind from position 0 can only match at the start, which leaves the rest of
    // the message open.
    EXPECT_EQ(e.Message().rfind(u".NET Configuration File ", 0), 0u);
  }
  TDotNetFrameWorkInfoService broken(Config("<Framework"));
  EXPECT_THROW(broken.Refresh(), Exception);
  // An empty install root: nothing installed, the file is not read.
  RegSetString(HKEY_LOCAL_MACHINE, FromUTF8(kRootValue), u"");
  TDotNetFrameWorkInfoService none(FromUTF8((root_ / "nothere.xml").string()));
  EXPECT_NO_THROW(none.Refresh());
  EXPECT_EQ(none.GetInstalledFrameWorkCount(), 0);
  EXPECT_EQ(none.GetHighestFramework(), nullptr);
}

// Major times ten plus minor: "v4.0.30319" gives 4*10+0 = 40 and "v3.5" gives 35. The leading v is
// optional, later parts are ignored, and text without a major number gives 0.
TEST(DotNetVersionTest, VersionToBigInt) {
  struct {
    const char16_t* text;
    int value;
  } cases[] = {{u"v4.0.30319", 40}, {u"v3.5", 35}, {u"2.0", 20}, {u"vX", 0}, {u"", 0}, {u"v.4", 0}};
  for (const auto& c : cases) EXPECT_EQ(VersionToBigInt(c.text), c.value) << ToUTF8(c.text);
}

TEST(DotNetStockConfigTest, MonoFrameworkAndCompilerAreFound) {
  TDotNetFrameWorkInfoService service;
  service.Refresh();
  auto v4 = service.GetFrameWorkByVersion(u"v4.0");
  // Asserted, not just expected, because the next check dereferences v4.
  ASSERT_TRUE(v4) << "Mono's 4.5 profile should be installed";
  EXPECT_TRUE(FileExists(v4->GetToolPath(u"mcs.exe", ttFramework, ta32)));
}

}  // namespace
}  // namespace taskelo

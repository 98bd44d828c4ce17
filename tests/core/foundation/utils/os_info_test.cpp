/*
 * Checks how Windows version facts are turned into product, type, edition and service pack names,
 * and what the system helpers answer on Linux. The table tests fill a TOSVersionFacts by hand and
 * pass it to static functions, so the Windows rules can be checked without a Windows machine. The
 * remaining tests call the helpers that ask the running system, and there the expected values are
 * the neutral ones or depend on the current user. The last groups cover tick arithmetic, reference
 * counting, GUID text and floating point behaviour.
 */
#include "core/base/io/os_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>

#include "core/base/io/system_utils.h"
#include "core/base/io/windows_utils.h"
#include "core/base/io/wow64_redirect.h"

namespace taskelo {
namespace {

// Builds the facts of an NT system with extended info present, so the type byte and suite mask
// count. By default it describes a workstation (type 1) with no suite bits.
TOSVersionFacts NT(int major, int minor, std::uint8_t type = 1, std::uint16_t suite = 0) {
  TOSVersionFacts f;
  f.PlatformId = TOSVersionFacts::PlatformWinNT;
  f.MajorVersion = major;
  f.MinorVersion = minor;
  f.ExtendedInfo = true;
  f.ProductTypeByte = type;
  f.SuiteMask = suite;
  return f;
}

TEST(OSInfoTableTest, ProductFromVersion) {
  struct Case {
    int platform, major, minor;
    TOSProduct expected;
  };
  // The platform matters as much as the version: 4.0 is osWin95 on platform 1 but osWinNT4 on
  // platform 2. Versions outside the table, such as 6.1 and 10.0, give osUnknown instead of the
  // nearest known product.
  const Case cases[] = {
      {1, 4, 0, osWin95}, {1, 4, 10, osWin98}, {1, 4, 90, osWinMe},        {1, 5, 0, osUnknown},
      {2, 4, 0, osWinNT4}, {2, 5, 0, osWin2000}, {2, 5, 1, osWinXP},        {2, 5, 2, osWinServer2003},
      {2, 6, 1, osUnknown}, {2, 10, 0, osUnknown}, {0, 5, 1, osUnknown},
  };
  for (const auto& c : cases) {
    TOSVersionFacts f;
    f.PlatformId = c.platform;
    f.MajorVersion = c.major;
    f.MinorVersion = c.minor;
    EXPECT_EQ(TOSInfo::ProductOf(f), c.expected) << c.platform << " " << c.major << "." << c.minor;
  }
}

TEST(OSInfoTableTest, ProductTypes) {
  EXPECT_EQ(TOSInfo::ProductTypeFromByte(1), ptNTWorkstation);
  EXPECT_EQ(TOSInfo::ProductTypeFromByte(2), ptNTDomainController);
  EXPECT_EQ(TOSInfo::ProductTypeFromByte(3), ptNTServer);
  EXPECT_EQ(TOSInfo::ProductTypeFromByte(7), ptUnknown);
  // The registry text is compared without regard to case: "winnt" is accepted in lower case and
  // "LANMANNT" in upper case.
  EXPECT_EQ(TOSInfo::ProductTypeFromRegistryText(u"winnt"), ptNTWorkstation);
  EXPECT_EQ(TOSInfo::ProductTypeFromRegistryText(u"LANMANNT"), ptNTServer);
  EXPECT_EQ(TOSInfo::ProductTypeFromRegistryText(u"ServerNT"), ptNTAdvancedServer);
  EXPECT_EQ(TOSInfo::ProductTypeFromRegistryText(u"x"), ptUnknown);
  TOSVersionFacts nine;
  nine.PlatformId = TOSVersionFacts::PlatformWin9x;
  EXPECT_EQ(TOSInfo::ProductTypeOf(nine), ptNA);
  TOSVersionFacts old = NT(4, 0);
  // Without extended info the type byte is ignored. NT() left it at 1, a workstation, yet the
  // registry type is the one returned.
  old.ExtendedInfo = false;
  old.RegistryProductType = ptNTAdvancedServer;
  EXPECT_EQ(TOSInfo::ProductTypeOf(old), ptNTAdvancedServer);
  EXPECT_TRUE(TOSInfo::IsServerType(ptNTDomainController));
  EXPECT_FALSE(TOSInfo::IsServerType(ptNTWorkstation));
}

TEST(OSInfoTableTest, EditionTable) {
  struct Case {
    TOSVersionFacts facts;
    const char16_t* expected;
  };
  TOSVersionFacts media = NT(5, 1);
  media.MediaCenter = true;
  // The personal suite bit alone would give "Home Edition", so this case proves that the tablet
  // flag is tested first.
  TOSVersionFacts tablet = NT(5, 1, 1, TOSInfo::VER_SUITE_PERSONAL);
  tablet.TabletPC = true;
  TOSVersionFacts noExt = NT(4, 0);
  // The type byte still says workstation here; the expected "Server 4.0" can come only from the
  // registry type.
  noExt.ExtendedInfo = false;
  noExt.RegistryProductType = ptNTServer;
  // Where several suite bits are set the order of tests decides: on 5.2 datacenter wins over
  // enterprise. The same bit is also worded by version, as enterprise is "Advanced Server" on 5.0
  // and "Enterprise Edition" on 5.2. Version 6.1 has no edition text for either type.
  const Case cases[] = {
      {NT(4, 0, 3, TOSInfo::VER_SUITE_ENTERPRISE), u"Server 4.0, Enterprise Edition"},
      {NT(4, 0, 3), u"Server 4.0"},
      {NT(5, 0, 3, TOSInfo::VER_SUITE_DATACENTER), u"Datacenter Server"},
      {NT(5, 0, 2, TOSInfo::VER_SUITE_ENTERPRISE), u"Advanced Server"},
      {NT(5, 0, 3), u"Standard Edition"},
      {NT(5, 2, 3, TOSInfo::VER_SUITE_DATACENTER | TOSInfo::VER_SUITE_ENTERPRISE), u"DataCenter Edition"},
      {NT(5, 2, 3, TOSInfo::VER_SUITE_ENTERPRISE), u"Enterprise Edition"},
      {NT(5, 2, 3, TOSInfo::VER_SUITE_BLADE), u"Web Edition"},
      {NT(5, 2, 3), u"Standard Edition"},
      {NT(4, 0, 1), u"Workstation 4.0"},
      {NT(5, 0, 1), u"Professional"},
      {media, u"Media Center Edition"},
      {tablet, u"Tablet PC Edition"},
      {NT(5, 1, 1, TOSInfo::VER_SUITE_PERSONAL), u"Home Edition"},
      {NT(5, 1, 1), u"Professional"},
      {NT(6, 1, 1), u""},
      {NT(6, 1, 3), u""},
      {noExt, u"Server 4.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TOSInfo::EditionOf(c.facts), c.expected)
        << c.facts.MajorVersion << "." << c.facts.MinorVersion << " type " << int(c.facts.ProductTypeByte);
  }
}

TEST(OSInfoTableTest, ServicePackTable) {
  TOSVersionFacts w95;
  w95.PlatformId = TOSVersionFacts::PlatformWin9x;
  w95.MajorVersion = 4;
  w95.CSDVersion = u"b";
  EXPECT_EQ(TOSInfo::ServicePackOf(w95), u"OSR2");
  // The copy keeps platform and major version, so minor version 10 alone moves it from the Windows
  // 95 letters to the Windows 98 ones.
  TOSVersionFacts w98 = w95;
  w98.MinorVersion = 10;
  w98.CSDVersion = u"A";
  EXPECT_EQ(TOSInfo::ServicePackOf(w98), u"SE");
  TOSVersionFacts nt4 = NT(4, 0);
  nt4.CSDVersion = u"service pack 6";
  EXPECT_EQ(TOSInfo::ServicePackOf(nt4), u"service pack 6");
  // The hotfix flag replaces the reported text with a fixed one, which is why the capitals differ
  // from the line above.
  nt4.NT4SP6aHotfix = true;
  EXPECT_EQ(TOSInfo::ServicePackOf(nt4), u"Service Pack 6a");
}

TEST(OSInfoLinuxTest, ThisMachineIsNoWindows) {
  EXPECT_EQ(TOSInfo::Product(), osUnknown);
  EXPECT_EQ(TOSInfo::ProductType(), ptNA);
  EXPECT_EQ(TOSInfo::Edition(), u"");
  EXPECT_EQ(TOSInfo::ServicePack(), u"");
  EXPECT_FALSE(TOSInfo::IsWOW64());
  EXPECT_FALSE(TOSInfo::IsServer());
  EXPECT_FALSE(TWindowsUtils::IsWin64());
  // Root stands in for the administrator, so the expected value follows the user running the
  // tests.
  EXPECT_EQ(TWindowsUtils::IsAdministrator(), ::geteuid() == 0);
  EXPECT_EQ(TWindowsUtils::IsElevated(), ::geteuid() == 0);
  EXPECT_FALSE(TWindowsUtils::MachineName().empty());
  EXPECT_FALSE(TWindowsUtils::WindowsUserID().empty());
  // 15 characters is the NetBIOS limit for a computer name, so a longer host name has to be
  // shortened.
  EXPECT_LE(TSystemUtils::GetComputerName().size(), 15u);
  EXPECT_NE(TSystemUtils::GetSystemProcessorAffinity(), 0u);
  EXPECT_FALSE(TSystemUtils::GetIPAddress().empty());
}

TEST(WindowsUtilsTest, ElapsedTimeWrapsAround) {
  // The counter is 32 bits wide and wraps. Unsigned subtraction still gives the distance: 0x10 -
  // 0xFFFFFFF0 is 0x20 modulo 2^32, which is 32.
  EXPECT_EQ(TWindowsUtils::ElapsedTicks(0xFFFFFFF0u, 0x10u), 32u);
  EXPECT_EQ(TWindowsUtils::ElapsedTicks(100u, 250u), 150u);
  EXPECT_LT(TWindowsUtils::GetElapsedTime(TWindowsUtils::GetTickCount()), 60000u);
}

TEST(Wow64RedirectTest, GuardDoesNothingHere) {
  auto guard = NewWow64Redirect();
  EXPECT_FALSE(guard->GetIsRedirected());
  // Disable and Revert must be callable here without an error, and neither changes the reported
  // state.
  guard->Disable();
  EXPECT_FALSE(guard->GetIsRedirected());
  guard->Revert();
  EXPECT_FALSE(guard->GetIsRedirected());
  EXPECT_EQ(GUIDToString(IWow64Redirect::IID()), u"{162FB7DA-03CA-4D61-B72F-C650C82B3A03}");
}

TEST(SystemUtilsTest, ColoursReferencesAndGuids) {
  EXPECT_EQ(TSystemUtils::GetRGBColor(clNone), 0xFFFFFFFFu);
  EXPECT_EQ(TSystemUtils::GetRGBColor(clDefault), 0xFF000000u);
  EXPECT_EQ(TSystemUtils::GetRGBColor(0x00123456), 0x00123456u);

  auto obj = std::make_shared<IInterface>();
  // The raw pointer owns one count of its own, so each ReferenceIUnknown needs a matching
  // ReleaseIUnknown. FromReference leaves that count in place; otherwise the release below could
  // not bring it from 2 to 1.
  void* ref = TSystemUtils::ReferenceIUnknown(obj);
  EXPECT_EQ(obj.use_count(), 2);
  EXPECT_EQ(TSystemUtils::FromReference(ref), obj);
  TSystemUtils::ReleaseIUnknown(ref);
  EXPECT_EQ(obj.use_count(), 1);

  const String g = TSystemUtils::NewGUIDString();
  // 32 hex digits, 4 hyphens and 2 braces make 38 characters.
  EXPECT_EQ(g.size(), 38u);
  EXPECT_EQ(g, UpperCase(g));

  int* p = new int(5);
  TSystemUtils::FreeAndInvalidate(p);
  // The pointer ends as address 1 and not as null, so a null check does not reveal that the object
  // was freed.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p), 1u);
}

TEST(SystemUtilsTest, FloatingPointExceptionsAreMasked) {
  TSystemUtils::TurnOffFloatingPointExceptions();
  // volatile keeps the compiler from working out the division beforehand, so it really runs under
  // the current floating point settings.
  volatile double zero = 0.0;
  EXPECT_TRUE(std::isinf(1.0 / zero));
}

}  // namespace
}  // namespace taskelo

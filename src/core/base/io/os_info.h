// Facts about the operating system in the terms the system was written against: a Windows
// product, product type, edition and service pack.
//
// The mappings from Windows version data to those answers are kept as pure functions of a
// TOSVersionFacts record, so they hold (and are tested) where no Windows exists. On Linux the
// current facts are those of no Windows family: the product is osUnknown, the product type
// ptNA, and the edition and service pack are empty.
#pragma once

#include <cstdint>

#include "core/base/strings.h"

namespace taskelo {

enum TOSProduct { osUnknown, osWin95, osWin98, osWinMe, osWinNT4, osWin2000, osWinXP, osWinServer2003 };
enum TOSProductType { ptNA, ptUnknown, ptNTWorkstation, ptNTServer, ptNTDomainController, ptNTAdvancedServer };

// What the version queries of Windows report.
struct TOSVersionFacts {
  static constexpr int PlatformNone = 0;     // not a Windows family (Linux)
  static constexpr int PlatformWin9x = 1;    // VER_PLATFORM_WIN32_WINDOWS
  static constexpr int PlatformWinNT = 2;    // VER_PLATFORM_WIN32_NT

  int PlatformId = PlatformNone;
  int MajorVersion = 0;
  int MinorVersion = 0;
  int BuildNumber = 0;
  String CSDVersion;                 // the service-pack text
  bool ExtendedInfo = false;         // the extended version query succeeded
  int ServicePackMajor = 0;
  int ServicePackMinor = 0;
  std::uint16_t SuiteMask = 0;
  std::uint8_t ProductTypeByte = 0;  // 1 workstation, 2 domain controller, 3 server
  TOSProductType RegistryProductType = ptUnknown;  // used without the extended data
  bool MediaCenter = false;
  bool TabletPC = false;
  bool NT4SP6aHotfix = false;        // the Q246009 hotfix key exists
};

class TOSInfo {
 public:
  // Suite bits used by the edition table.
  static constexpr std::uint16_t VER_SUITE_ENTERPRISE = 2;
  static constexpr std::uint16_t VER_SUITE_DATACENTER = 128;
  static constexpr std::uint16_t VER_SUITE_PERSONAL = 512;
  static constexpr std::uint16_t VER_SUITE_BLADE = 1024;

  // The facts of this machine (no Windows family on Linux).
  static const TOSVersionFacts& Current();

  static TOSProduct Product() { return ProductOf(Current()); }
  static TOSProductType ProductType() { return ProductTypeOf(Current()); }
  static bool IsServer() { return IsServerType(ProductType()); }
  static bool IsWin9x() { return Current().PlatformId == TOSVersionFacts::PlatformWin9x; }
  static bool IsWinNT() { return Current().PlatformId == TOSVersionFacts::PlatformWinNT; }
  // No WOW64 here: false.
  static bool IsWOW64() { return false; }
  static bool IsMediaCenter() { return Current().MediaCenter; }
  static bool IsTablet() { return Current().TabletPC; }
  static bool IsNT4SP6a() { return IsNT4SP6aOf(Current()); }
  static bool CheckSuite(std::uint16_t mask) { return (Current().SuiteMask & mask) != 0; }
  static String Edition() { return EditionOf(Current()); }
  static String ServicePack() { return ServicePackOf(Current()); }
  static int ServicePackMajor() { return Current().ServicePackMajor; }
  static int ServicePackMinor() { return Current().ServicePackMinor; }
  static int BuildNumber() { return Current().BuildNumber; }

  // --- The tables, as pure functions ---
  static TOSProduct ProductOf(const TOSVersionFacts& f) noexcept;
  static TOSProductType ProductTypeOf(const TOSVersionFacts& f) noexcept;
  static TOSProductType ProductTypeFromByte(std::uint8_t productType) noexcept;
  // The registry's "ProductType" text: "WINNT", "LANMANNT", "SERVERNT" (any case).
  static TOSProductType ProductTypeFromRegistryText(StringView text) noexcept;
  static bool IsServerType(TOSProductType t) noexcept {
    return t == ptNTServer || t == ptNTDomainController || t == ptNTAdvancedServer;
  }
  static bool IsNT4SP6aOf(const TOSVersionFacts& f) noexcept;
  static String EditionOf(const TOSVersionFacts& f);
  static String ServicePackOf(const TOSVersionFacts& f);
};

}  // namespace taskelo

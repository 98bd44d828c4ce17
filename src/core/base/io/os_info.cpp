/*
 * Turns a set of Windows version facts into a product, a product type, an edition name and a
 * service pack name. The naming functions work only on the facts passed in, so they can be given
 * any combination. ProductOf and ProductTypeOf classify first; EditionOf and ServicePackOf build
 * their texts on the results. Combinations without a name give an unknown value or an empty
 * string.
 */
#include "core/base/io/os_info.h"

#include "core/base/format.h"

namespace taskelo {

const TOSVersionFacts& TOSInfo::Current() {
  // Default facts, built on the first call and shared by all callers for the rest of the process.
  static const TOSVersionFacts facts{};
  return facts;
}

TOSProduct TOSInfo::ProductOf(const TOSVersionFacts& f) noexcept {
  // Packs the version into one number: 4.10 becomes 410 and 5.1 becomes 501. The platform is
  // tested before it, because 400 occurs in both families.
  const int v = f.MajorVersion * 100 + f.MinorVersion;
  if (f.PlatformId == TOSVersionFacts::PlatformWin9x) {
    switch (v) {
      case 400: return osWin95;
      case 410: return osWin98;
      case 490: return osWinMe;
      default: return osUnknown;
    }
  }
  if (f.PlatformId == TOSVersionFacts::PlatformWinNT) {
    switch (v) {
      case 400: return osWinNT4;
      case 500: return osWin2000;
      case 501: return osWinXP;
      case 502: return osWinServer2003;
      default: return osUnknown;
    }
  }
  return osUnknown;
}

TOSProductType TOSInfo::ProductTypeFromByte(std::uint8_t productType) noexcept {
  switch (productType) {
    case 1: return ptNTWorkstation;
    case 2: return ptNTDomainController;
    case 3: return ptNTServer;
    default: return ptUnknown;
  }
}

TOSProductType TOSInfo::ProductTypeFromRegistryText(StringView text) noexcept {
  if (SameText(text, u"WINNT")) return ptNTWorkstation;
  if (SameText(text, u"LANMANNT")) return ptNTServer;
  if (SameText(text, u"SERVERNT")) return ptNTAdvancedServer;
  return ptUnknown;
}

TOSProductType TOSInfo::ProductTypeOf(const TOSVersionFacts& f) noexcept {
  if (f.PlatformId != TOSVersionFacts::PlatformWinNT) return ptNA;
  // Without the extended information there is no product type byte to go by, so the type taken
  // from the registry stands in.
  if (!f.ExtendedInfo) return f.RegistryProductType;
  return ProductTypeFromByte(f.ProductTypeByte);
}

bool TOSInfo::IsNT4SP6aOf(const TOSVersionFacts& f) noexcept {
  // The service pack text reads the same for 6 and 6a; only the hotfix flag separates them.
  return ProductOf(f) == osWinNT4 && SameText(f.CSDVersion, u"Service Pack 6") && f.NT4SP6aHotfix;
}

String TOSInfo::EditionOf(const TOSVersionFacts& f) {
  if (f.PlatformId != TOSVersionFacts::PlatformWinNT) return String();
  const TOSProductType type = ProductTypeOf(f);
  if (!f.ExtendedInfo) {
    String name;
    switch (type) {
      case ptNTWorkstation: name = u"WorkStation"; break;
      case ptNTServer: name = u"Server"; break;
      case ptNTAdvancedServer: name = u"Advanced Server"; break;
      default: return String();
    }
    // The version is appended, as in "Server 4.0".
    return name + Format(u" %d.%d", {f.MajorVersion, f.MinorVersion});
  }
  const TOSProduct product = ProductOf(f);
  const auto has = [&](std::uint16_t bit) { return (f.SuiteMask & bit) != 0; };
  if (IsServerType(type)) {
    switch (product) {
      case osWinNT4: return has(VER_SUITE_ENTERPRISE) ? u"Server 4.0, Enterprise Edition" : u"Server 4.0";
      case osWin2000:
        // The order matters when several suite bits are set: Datacenter wins over Enterprise.
        if (has(VER_SUITE_DATACENTER)) return u"Datacenter Server";
        if (has(VER_SUITE_ENTERPRISE)) return u"Advanced Server";
        return u"Standard Edition";
      case osWinServer2003:
        if (has(VER_SUITE_DATACENTER)) return u"DataCenter Edition";
        if (has(VER_SUITE_ENTERPRISE)) return u"Enterprise Edition";
        if (has(VER_SUITE_BLADE)) return u"Web Edition";
        return u"Standard Edition";
      default: return String();
    }
  }
  if (type == ptNTWorkstation) {
    switch (product) {
      case osWinNT4: return u"Workstation 4.0";
      case osWin2000: return u"Professional";
      case osWinXP:
        // The two flags are tested before the suite mask, so a Media Center system is not reported
        // as Home or Professional.
        if (f.MediaCenter) return u"Media Center Edition";
        if (f.TabletPC) return u"Tablet PC Edition";
        if (has(VER_SUITE_PERSONAL)) return u"Home Edition";
        return u"Professional";
      default: return String();
    }
  }
  return String();
}

String TOSInfo::ServicePackOf(const TOSVersionFacts& f) {
  if (f.PlatformId == TOSVersionFacts::PlatformWin9x) {
    if (f.CSDVersion.empty()) return String();
    // Reading the first character relies on the empty check above. Upper-casing makes "b" count as
    // "B".
    char16_t first = AsciiUpper(f.CSDVersion[0]);
    TOSProduct product = ProductOf(f);
    if (product == osWin95 && (first == u'B' || first == u'C')) return u"OSR2";
    if (product == osWin98 && first == u'A') return u"SE";
    return String();
  }
  // Apart from the 6a case, the system's own text is passed through unchanged.
  if (f.PlatformId == TOSVersionFacts::PlatformWinNT) return IsNT4SP6aOf(f) ? u"Service Pack 6a" : f.CSDVersion;
  return String();
}

}  // namespace taskelo

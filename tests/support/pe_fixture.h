// Tiny PE files built from bytes, for the version-information reader: a 32-bit image with one
// ".rsrc" section holding a version resource (fixed part, one string table, one translation),
// and the pieces to break one on purpose.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace taskelo::test_support {

using Bytes = std::vector<std::uint8_t>;

inline void PutU16(Bytes& b, std::size_t at, std::uint32_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = v & 0xFF;
  b[at + 1] = (v >> 8) & 0xFF;
}
inline void PutU32(Bytes& b, std::size_t at, std::uint32_t v) {
  PutU16(b, at, v & 0xFFFF);
  PutU16(b, at + 2, v >> 16);
}
inline void Pad4(Bytes& b) {
  while (b.size() % 4) b.push_back(0);
}
inline Bytes Utf16z(const std::u16string& s) {
  Bytes b;
  for (char16_t c : s) {
    b.push_back(c & 0xFF);
    b.push_back(c >> 8);
  }
  b.push_back(0);
  b.push_back(0);
  return b;
}

// One block of a version resource: length, value length, type, key, value, children.
inline Bytes VersionBlock(const std::u16string& key, std::uint16_t type, const Bytes& value, std::uint16_t valueLength,
                          const std::vector<Bytes>& children) {
  Bytes b(6, 0);
  const Bytes k = Utf16z(key);
  b.insert(b.end(), k.begin(), k.end());
  Pad4(b);
  b.insert(b.end(), value.begin(), value.end());
  for (const Bytes& c : children) {
    Pad4(b);
    b.insert(b.end(), c.begin(), c.end());
  }
  PutU16(b, 0, static_cast<std::uint32_t>(b.size()));
  PutU16(b, 2, valueLength);
  PutU16(b, 4, type);
  return b;
}

inline Bytes StringValue(const std::u16string& name, const std::u16string& text) {
  return VersionBlock(name, 1, Utf16z(text), static_cast<std::uint16_t>(text.size() + 1), {});
}

// VS_VERSIONINFO of version major.minor.release.build with the strings in table 040904E4.
inline Bytes VersionInfoBlock(std::uint16_t major, std::uint16_t minor, std::uint16_t release, std::uint16_t build,
                              const std::vector<std::pair<std::u16string, std::u16string>>& strings) {
  Bytes fixed(52, 0);
  PutU32(fixed, 0, 0xFEEF04BD);
  PutU32(fixed, 4, 0x00010000);
  PutU32(fixed, 8, (static_cast<std::uint32_t>(major) << 16) | minor);
  PutU32(fixed, 12, (static_cast<std::uint32_t>(release) << 16) | build);
  PutU32(fixed, 16, (static_cast<std::uint32_t>(major) << 16) | minor);
  PutU32(fixed, 20, (static_cast<std::uint32_t>(release) << 16) | build);
  std::vector<Bytes> items;
  for (const auto& [name, text] : strings) items.push_back(StringValue(name, text));
  const Bytes table = VersionBlock(u"040904E4", 1, {}, 0, items);
  const Bytes stringInfo = VersionBlock(u"StringFileInfo", 1, {}, 0, {table});
  Bytes translation(4, 0);
  PutU16(translation, 0, 0x0409);
  PutU16(translation, 2, 1252);
  const Bytes var = VersionBlock(u"Translation", 0, translation, 4, {});
  const Bytes varInfo = VersionBlock(u"VarFileInfo", 1, {}, 0, {var});
  return VersionBlock(u"VS_VERSION_INFO", 0, fixed, 52, {stringInfo, varInfo});
}

// Offsets of the image built by PEImage, for tests that break it.
struct PELayout {
  static constexpr std::size_t kPE = 0x40;
  static constexpr std::size_t kOptional = kPE + 24;
  static constexpr std::size_t kSections = kOptional + 224;
  static constexpr std::size_t kRaw = 0x200;           // file offset of .rsrc
  static constexpr std::uint32_t kRva = 0x1000;        // its virtual address
  static constexpr std::size_t kLevel2 = 0x18, kLevel3 = 0x30, kDataEntry = 0x48, kVersion = 0x58;
};

// A 32-bit PE image whose .rsrc section holds versionBlock as its only resource (type 16).
inline Bytes PEImage(const Bytes& versionBlock) {
  using L = PELayout;
  Bytes b(L::kRaw, 0);
  b[0] = 'M';
  b[1] = 'Z';
  PutU32(b, 0x3C, L::kPE);
  PutU32(b, L::kPE, 0x00004550);
  PutU16(b, L::kPE + 4, 0x14C);      // i386
  PutU16(b, L::kPE + 6, 1);          // one section
  PutU16(b, L::kPE + 20, 224);       // optional header size
  PutU16(b, L::kPE + 22, 0x0102);
  PutU16(b, L::kOptional, 0x10B);    // PE32
  PutU32(b, L::kOptional + 92, 16);  // data directories
  Bytes rsrc(L::kVersion, 0);
  PutU16(rsrc, 14, 1);
  PutU32(rsrc, 16, 16);
  PutU32(rsrc, 20, 0x80000000u | L::kLevel2);
  PutU16(rsrc, L::kLevel2 + 14, 1);
  PutU32(rsrc, L::kLevel2 + 16, 1);
  PutU32(rsrc, L::kLevel2 + 20, 0x80000000u | L::kLevel3);
  PutU16(rsrc, L::kLevel3 + 14, 1);
  PutU32(rsrc, L::kLevel3 + 16, 0x409);
  PutU32(rsrc, L::kLevel3 + 20, L::kDataEntry);
  PutU32(rsrc, L::kDataEntry, L::kRva + L::kVersion);
  PutU32(rsrc, L::kDataEntry + 4, static_cast<std::uint32_t>(versionBlock.size()));
  rsrc.insert(rsrc.end(), versionBlock.begin(), versionBlock.end());
  Pad4(rsrc);
  PutU32(b, L::kOptional + 96 + 16, L::kRva);
  PutU32(b, L::kOptional + 96 + 20, static_cast<std::uint32_t>(rsrc.size()));
  const char name[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
  for (int i = 0; i < 8; ++i) b[L::kSections + i] = static_cast<std::uint8_t>(name[i]);
  PutU32(b, L::kSections + 8, static_cast<std::uint32_t>(rsrc.size()));
  PutU32(b, L::kSections + 12, L::kRva);
  PutU32(b, L::kSections + 16, static_cast<std::uint32_t>(rsrc.size()));
  PutU32(b, L::kSections + 20, L::kRaw);
  b.insert(b.end(), rsrc.begin(), rsrc.end());
  return b;
}

}  // namespace taskelo::test_support

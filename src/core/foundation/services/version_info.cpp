/*
 * Reads the version resource of a Windows PE image from the file's own bytes, and writes
 * resource-script text for such a resource from version settings. Reading goes through the PE
 * headers and section table to the resource, which TVersionResource parses as nested blocks into
 * string tables and translations; TVersionInfo then picks the table of the first translation.
 * Writing starts with LoadFromPropertySet, which fills an IVersionInformation from named
 * properties, and GenerateVersionInfoRC turns that object into script lines. Values are expanded
 * through the object's TryExpandExpression, so a TVersionInfoContainer needs its FExpandProc
 * before lines can be generated.
 */
#include "core/foundation/services/version_info.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "core/base/date_time.h"
#include "core/base/format.h"
#include "core/base/io/path.h"
#include "core/base/text/string_utils.h"
#include "core/base/variant.h"

namespace taskelo {

namespace {

// Files larger than this are not read for a version resource.
constexpr std::uint64_t cMaxPEFileSize = 512ull * 1024 * 1024;
constexpr std::uint32_t cFixedFileInfoSignature = 0xFEEF04BD;
constexpr std::uint32_t cResourceTypeVersion = 16;

// Bounds-checked little-endian reads from a byte buffer: every read says whether it fitted.
class TByteReader {
 public:
  // Keeps a reference, not a copy, so the buffer must outlive the reader.
  explicit TByteReader(const std::vector<std::uint8_t>& data) : FData(data) {}
  std::size_t Size() const noexcept { return FData.size(); }
  // Compares the length with the room left instead of adding it to the offset, so a huge offset
  // taken from a file cannot wrap around. In 100 bytes, offset 98 takes a length of 2 but not of
  // 4.
  bool Fits(std::uint64_t offset, std::uint64_t length) const noexcept {
    return offset <= FData.size() && length <= FData.size() - offset;
  }
  // On failure v keeps its old value, here and in U32, so v means something only after a true
  // result.
  bool U16(std::uint64_t offset, std::uint32_t& v) const noexcept {
    if (!Fits(offset, 2)) return false;
    v = FData[offset] | (FData[offset + 1] << 8);
    return true;
  }
  bool U32(std::uint64_t offset, std::uint32_t& v) const noexcept {
    if (!Fits(offset, 4)) return false;
    // Each byte is widened before the shift: a plain byte promotes to int, and a top byte of 0x80
    // or more shifted by 24 would run into the sign bit.
    v = static_cast<std::uint32_t>(FData[offset]) | (static_cast<std::uint32_t>(FData[offset + 1]) << 8) |
        (static_cast<std::uint32_t>(FData[offset + 2]) << 16) | (static_cast<std::uint32_t>(FData[offset + 3]) << 24);
    return true;
  }
  // UTF-16 text from offset up to a NUL or limit (exclusive); the offset after the NUL.
  String Text(std::size_t offset, std::size_t limit, std::size_t& next) const {
    String s;
    limit = std::min(limit, FData.size());
    std::size_t p = offset;
    // Needs both bytes of a unit, so an odd last byte before the limit is ignored. Text without a
    // NUL ends at the limit, and next is then the limit itself.
    while (p + 1 < limit) {
      const char16_t c = static_cast<char16_t>(FData[p] | (FData[p + 1] << 8));
      p += 2;
      if (c == 0) {
        next = p;
        return s;
      }
      s.push_back(c);
    }
    next = limit;
    return s;
  }

 private:
  const std::vector<std::uint8_t>& FData;
};

// Rounds up to a multiple of 4: 38 gives 40, and 40 stays 40. Offsets count from the start of the
// buffer, so a version block has to begin at offset 0, as it does in the copy FindVersionResource
// makes.
std::size_t Align4(std::size_t v) noexcept { return (v + 3) & ~static_cast<std::size_t>(3); }

// One block of a version resource: length, value, children, all inside its parent.
struct TBlock {
  String Key;
  std::size_t ValueOffset = 0, ValueLength = 0;  // value bytes (clipped to the block)
  std::uint32_t Type = 0;
  // Offsets count from the start of the buffer, not of the block. ReadBlock keeps ChildrenOffset
  // and the end of the value at or below End.
  std::size_t ChildrenOffset = 0, End = 0;
};

// Reads three 16-bit header words, then the key, then places value and children on 4-byte
// boundaries. For the root, the key VS_VERSION_INFO is 15 characters plus a NUL, 32 bytes from
// offset 6, so it ends at 38 and the value starts at 40; a 52-byte value puts the children at 92.
bool ReadBlock(const TByteReader& bytes, std::size_t offset, std::size_t limit, TBlock& block) {
  std::uint32_t length, valueLength, type;
  if (!bytes.U16(offset, length) || !bytes.U16(offset + 2, valueLength) || !bytes.U16(offset + 4, type)) return false;
  // A block shorter than its own 6-byte header is malformed. Zero padding reads as length 0, so it
  // also ends the walk over the parent's children here.
  if (length < 6 || offset + length > limit) return false;
  block.End = offset + length;
  std::size_t afterKey;
  block.Key = bytes.Text(offset + 6, block.End, afterKey);
  block.Type = type;
  block.ValueOffset = std::min(Align4(afterKey), block.End);
  // Text values count characters, binary values bytes.
  const std::size_t valueBytes = type == 1 ? static_cast<std::size_t>(valueLength) * 2 : valueLength;
  // A value length that overstates the block is cut at the block's end rather than rejected, so
  // reads of the value stay inside it.
  block.ValueLength = std::min(valueBytes, block.End - block.ValueOffset);
  block.ChildrenOffset = std::min(Align4(block.ValueOffset + block.ValueLength), block.End);
  return true;
}

// Calls visit for each child block; stops at the first malformed one.
template <typename F>
void ForEachChild(const TByteReader& bytes, const TBlock& parent, F&& visit) {
  std::size_t p = parent.ChildrenOffset;
  while (p + 6 <= parent.End) {
    TBlock child;
    if (!ReadBlock(bytes, p, parent.End, child)) return;
    visit(child);
    // Siblings start on 4-byte boundaries: a child ending at 101 is followed by one at 104. The
    // position must grow on each round, or the loop would not end.
    const std::size_t next = Align4(child.End);
    if (next <= p) return;
    p = next;
  }
}

// Checks the two-byte MZ mark and the size limit before allocating, so a file of another kind is
// turned away cheaply. A short read gives false, and data may then be partly filled.
bool ReadFileBytes(const String& fileName, std::vector<std::uint8_t>& data) {
  std::ifstream in(ToUTF8(fileName), std::ios::binary);
  if (!in) return false;
  char magic[2] = {};
  if (!in.read(magic, 2) || magic[0] != 'M' || magic[1] != 'Z') return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size <= 0 || static_cast<std::uint64_t>(size) > cMaxPEFileSize) return false;
  data.resize(static_cast<std::size_t>(size));
  in.seekg(0);
  return static_cast<bool>(in.read(reinterpret_cast<char*>(data.data()), size));
}

// The file offset of a relative virtual address, through the section table.
struct TSections {
  struct TSection {
    std::uint32_t VirtualAddress, VirtualSize, RawSize, RawOffset;
  };
  std::vector<TSection> Items;
  // With a section at virtual address 0x4000, raw offset 0x1200 and raw size 0x600, address 0x4050
  // lies 0x50 into the section and maps to file offset 0x1250. The first section containing the
  // address decides; later ones are not tried.
  bool ToOffset(std::uint32_t rva, std::uint32_t length, const TByteReader& bytes, std::size_t& offset) const {
    for (const TSection& s : Items) {
      // The larger of the two sizes decides whether the address belongs to the section; the raw
      // size alone then decides whether its bytes exist in the file.
      const std::uint64_t span = std::max(s.VirtualSize, s.RawSize);
      if (rva < s.VirtualAddress || rva - s.VirtualAddress >= span) continue;
      const std::uint64_t delta = rva - s.VirtualAddress;
      if (delta + length > s.RawSize) return false;  // beyond the section's bytes in the file
      const std::uint64_t o = s.RawOffset + delta;
      if (!bytes.Fits(o, length)) return false;
      offset = static_cast<std::size_t>(o);
      return true;
    }
    return false;
  }
};

// The entry of a resource directory: the first one with that id, or the first of all when
// wanted is negative. False when the directory does not fit or has no such entry.
bool FindEntry(const TByteReader& bytes, std::size_t directory, long wanted, std::uint32_t& target) {
  // The directory header is 16 bytes, with the counts of named and numbered entries in its last
  // two words; the 8-byte entries follow it, named ones first.
  std::uint32_t named, ids;
  if (!bytes.U16(directory + 12, named) || !bytes.U16(directory + 14, ids)) return false;
  const std::uint32_t count = named + ids;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = directory + 16 + static_cast<std::size_t>(i) * 8;
    std::uint32_t name, data;
    if (!bytes.U32(entry, name) || !bytes.U32(entry + 4, data)) return false;
    // A named entry has the top bit of its first field set, so it cannot be mistaken for a small
    // id such as 16.
    if (wanted < 0 || name == static_cast<std::uint32_t>(wanted)) {
      target = data;
      return true;
    }
  }
  return false;
}

// The bytes of the version resource of a PE image.
bool FindVersionResource(const TByteReader& bytes, std::vector<std::uint8_t>& block, const std::vector<std::uint8_t>& file) {
  std::uint32_t peOffset, signature;
  // The word at 0x3C holds the offset of the PE signature; the 20-byte COFF header follows that
  // signature, and the optional header comes after it.
  if (!bytes.U32(0x3C, peOffset) || !bytes.U32(peOffset, signature) || signature != 0x00004550) return false;
  const std::size_t coff = static_cast<std::size_t>(peOffset) + 4;
  std::uint32_t sectionCount, optionalSize, magic;
  if (!bytes.U16(coff + 2, sectionCount) || !bytes.U16(coff + 16, optionalSize)) return false;
  const std::size_t optional = coff + 20;
  if (!bytes.U16(optional, magic)) return false;
  std::size_t directories;
  std::uint32_t directoryCount;
  // The 32-bit and 64-bit optional headers differ in length, so in the 64-bit form the directory
  // count and the directories sit 16 bytes later.
  if (magic == 0x10B) {
    if (!bytes.U32(optional + 92, directoryCount)) return false;
    directories = optional + 96;
  } else if (magic == 0x20B) {
    if (!bytes.U32(optional + 108, directoryCount)) return false;
    directories = optional + 112;
  } else {
    return false;
  }
  std::uint32_t resourceRva, resourceSize;
  // The resource directory is the third one, behind two 8-byte entries, hence offset 16 and a
  // count of at least 3.
  if (directoryCount < 3 || !bytes.U32(directories + 16, resourceRva) || !bytes.U32(directories + 20, resourceSize) ||
      resourceRva == 0)
    return false;
  TSections sections;
  // The section table is found by the declared size of the optional header, not by counting
  // directories.
  const std::size_t table = optional + optionalSize;
  for (std::uint32_t i = 0; i < sectionCount; ++i) {
    const std::size_t s = table + static_cast<std::size_t>(i) * 40;
    TSections::TSection section{};
    if (!bytes.U32(s + 8, section.VirtualSize) || !bytes.U32(s + 12, section.VirtualAddress) ||
        !bytes.U32(s + 16, section.RawSize) || !bytes.U32(s + 20, section.RawOffset))
      return false;
    sections.Items.push_back(section);
  }
  std::size_t root;
  // Only the 16-byte header of the root directory is checked here; its entries are checked as
  // FindEntry reads them.
  if (!sections.ToOffset(resourceRva, 16, bytes, root)) return false;
  // Type, name, language: exactly three levels, so a directory that points back at itself
  // cannot make the walk endless.
  std::uint32_t entry;
  // In an entry's target, a set top bit means a subdirectory and a clear one a data entry; the
  // other bits are an offset from root, not from the current directory. The first two levels must
  // therefore have the bit set and the last must not.
  if (!FindEntry(bytes, root, cResourceTypeVersion, entry) || !(entry & 0x80000000u)) return false;
  // Takes the first name and, below, the first language, so an image with several versions of the
  // resource yields the one listed first. The old entry is turned into an offset before the call
  // overwrites it.
  if (!FindEntry(bytes, root + (entry & 0x7FFFFFFFu), -1, entry) || !(entry & 0x80000000u)) return false;
  if (!FindEntry(bytes, root + (entry & 0x7FFFFFFFu), -1, entry) || (entry & 0x80000000u)) return false;
  // The data entry holds a virtual address, unlike the root-relative offsets above, so it goes
  // through the section table again.
  std::uint32_t dataRva, dataSize;
  if (!bytes.U32(root + entry, dataRva) || !bytes.U32(root + entry + 4, dataSize)) return false;
  std::size_t data;
  if (dataSize == 0 || !sections.ToOffset(dataRva, dataSize, bytes, data)) return false;
  // The range was checked through bytes but is cut from file, so both must refer to the same
  // buffer.
  block.assign(file.begin() + static_cast<std::ptrdiff_t>(data),
               file.begin() + static_cast<std::ptrdiff_t>(data + dataSize));
  return true;
}

// The first match of (\d*)\.(\d*)\.(\d*)\.(\d*) in text, its four groups normalised to
// integers (an empty group is 0) and joined by "."; false when nothing matches.
bool MatchVersionNumbers(const String& text, String& normalised) {
  auto digits = [&](std::size_t& p) {
    const std::size_t start = p;
    while (p < text.size() && text[p] >= u'0' && text[p] <= u'9') ++p;
    return text.substr(start, p - start);
  };
  for (std::size_t start = 0; start <= text.size(); ++start) {
    std::size_t p = start;
    String groups[4];
    bool ok = true;
    for (int g = 0; g < 4 && ok; ++g) {
      groups[g] = digits(p);
      if (g < 3) {
        if (p < text.size() && text[p] == u'.') ++p;
        else ok = false;
      }
    }
    if (!ok) continue;
    normalised.clear();
    for (int g = 0; g < 4; ++g) {
      if (g > 0) normalised += u'.';
      // Going through an integer drops leading zeros: 01.2..7 becomes 1.2.0.7.
      normalised += IntToStr(StrToIntDef(groups[g], 0));
    }
    return true;
  }
  return false;
}

bool ToBoolDef(const String& s, bool def) {
  bool b;
  return TryStrToBool(s, b) ? b : def;
}

String CompileDateText() {
  // One reading of the clock serves both parts, so date and time cannot fall on either side of
  // midnight.
  const TDateTime now = Now();
  return FormatDateTime(FormatSettings().LongDateFormat, now) + u" " +
         FormatDateTime(FormatSettings().ShortTimeFormat, now);
}

String ValueLine(const String& name, const String& text) {
  // The \0 goes into the script as two characters, a backslash and a zero, not as a NUL in the
  // line.
  return u"              VALUE \"" + name + u"\", \"" + text + u"\\0\"";
}

String ReadExecutablePath() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  // readlink adds no terminator, so the text is built from the returned length; a failure gives an
  // empty string.
  return n > 0 ? FromUTF8(std::string(buffer, static_cast<std::size_t>(n))) : String();
}

}  // namespace

// --- TVersionResource ---

bool TVersionResource::LoadFromFile(const String& fileName) {
  std::vector<std::uint8_t> file;
  if (!ReadFileBytes(fileName, file)) return false;
  return LoadFromBytes(file);
}

// Existing contents are replaced only once a resource has been found; when there is none, the
// object keeps what it held before.
bool TVersionResource::LoadFromBytes(const std::vector<std::uint8_t>& file) {
  const TByteReader bytes(file);
  std::vector<std::uint8_t> block;
  if (!FindVersionResource(bytes, block, file)) return false;
  return LoadVersionBlock(block);
}

// Clears the object first, so a block that is rejected leaves it empty instead of mixed with an
// earlier load.
bool TVersionResource::LoadVersionBlock(const std::vector<std::uint8_t>& data) {
  *this = TVersionResource();
  const TByteReader bytes(data);
  TBlock root;
  if (!ReadBlock(bytes, 0, data.size(), root) || root.Key != u"VS_VERSION_INFO") return false;
  // The fixed values are read only when the value is long enough for all of them, so the reads
  // below need no check of their own. They count as present only if the signature matches as well.
  if (root.ValueLength >= sizeof FFixed) {
    for (std::size_t i = 0; i < 13; ++i) bytes.U32(root.ValueOffset + i * 4, FFixed[i]);
    FHasFixed = FFixed[0] == cFixedFileInfoSignature;
  }
  ForEachChild(bytes, root, [&](const TBlock& section) {
    if (SameText(section.Key, u"StringFileInfo")) {
      ForEachChild(bytes, section, [&](const TBlock& table) {
        TStringTable t;
        t.Name = table.Key;
        ForEachChild(bytes, table, [&](const TBlock& item) {
          std::size_t next;
          // The value is cut at its first NUL, or at its end when it has none. Names are kept in
          // file order, duplicates included.
          t.Values.emplace_back(item.Key, bytes.Text(item.ValueOffset, item.ValueOffset + item.ValueLength, next));
        });
        FTables.push_back(std::move(t));
      });
    } else if (SameText(section.Key, u"VarFileInfo")) {
      ForEachChild(bytes, section, [&](const TBlock& var) {
        if (!SameText(var.Key, u"Translation")) return;
        // Each translation takes four bytes; a remainder of fewer is ignored.
        for (std::size_t p = 0; p + 4 <= var.ValueLength; p += 4) {
          std::uint32_t v;
          if (bytes.U32(var.ValueOffset + p, v)) FTranslations.push_back(v);
        }
      });
    }
  });
  return true;
}

// Ignores letter case in both names and returns the first match. A table name may occur more than
// once, so the search goes on into later tables; value is untouched when nothing is found.
bool TVersionResource::TryGetString(const String& table, const String& name, String& value) const {
  for (const TStringTable& t : FTables) {
    if (!SameText(t.Name, table)) continue;
    for (const auto& [key, text] : t.Values)
      if (SameText(key, name)) {
        value = text;
        return true;
      }
  }
  return false;
}

// --- TVersionInfoContainer ---

void TVersionInfoContainer::SetIsDLLFileType(bool value) {
  FIsDLL = value;
  // The three file types exclude each other: turning one on clears the other two, while turning
  // one off leaves them alone. With none set, GenerateVersionInfoRC writes file type 0x1.
  if (value) FIsDRV = FIsVXD = false;
}

void TVersionInfoContainer::SetIsDriverFileType(bool value) {
  FIsDRV = value;
  if (value) FIsDLL = FIsVXD = false;
}

void TVersionInfoContainer::SetIsVXDFileType(bool value) {
  FIsVXD = value;
  if (value) FIsDLL = FIsDRV = false;
}

void TVersionInfoContainer::RemoveVersionInfoKey(const String& name) {
  const int index = FVersionInfoKeys.IndexOfName(name);
  // Removing a name that is not there does nothing.
  if (index >= 0) FVersionInfoKeys.Delete(index);
}

String TVersionInfoContainer::GetCompileDate() { return CompileDateText(); }

String TVersionInfoContainer::GetFileVersion() {
  return Format(u"%d.%d.%d.%d", {FMajorVer, FMinorVer, FReleaseVer, FBuildVer});
}

String TVersionInfoContainer::GetFileVersionString() {
  // With automatic updating the string follows the four numbers; otherwise it is whatever the
  // FileVersion key holds.
  return FAutoUpdateFileVersionString ? GetFileVersion() : FVersionInfoKeys.Values(u"FileVersion");
}

String TVersionInfoContainer::GetProductVersion() {
  String result = FLinkFileAndProductVersion ? GetFileVersion() : FProductVersion;
  // Only an unlinked product version can be empty here, since the file version has its four
  // numbers at the least. The ProductVersion key then stands in.
  if (result.empty()) result = FVersionInfoKeys.Values(u"ProductVersion");
  return result;
}

String TVersionInfoContainer::GetProductVersionString() {
  return FAutoUpdateProductVersionString ? GetProductVersion() : FVersionInfoKeys.Values(u"ProductVersion");
}

bool TVersionInfoContainer::TryExpandExpression(const String& propName, const String& value, String& newValue,
                                                bool failIfBlank) {
  // Without an expander this is a failure, not a pass-through of value, and it makes
  // GenerateVersionInfoRC give up.
  if (!FExpandProc) return false;
  return FExpandProc(propName, value, newValue, failIfBlank);
}

// --- TVersionInfo ---

TVersionRec TVersionInfo::GetVersion(const String& fileName, const IVersionInfoReporterPtr& action, TStatusTag tag) {
  auto report = [&](const String& text) {
    if (action) action->SendMessage(text, tag);
  };
  // An empty name means the running program itself.
  const String path = fileName.empty() ? ReadExecutablePath() : fileName;
  TVersionRec result;
  TVersionResource resource;
  // On this path Loaded is not set, which is how a caller tells a missing resource from one with
  // blank fields.
  if (!resource.LoadFromFile(path)) {
    report(u"Version Information block not in file");
    return result;
  }
  result.FullFileName = path;
  result.FileName = ExtractFileName(path);
  if (resource.HasFixedInfo()) {
    // Each 32-bit half packs two numbers, the first in the high word: 0x000A0002 gives major 10
    // and minor 2.
    result.MajorVersion = static_cast<std::uint16_t>(resource.FileVersionMS() >> 16);
    result.MinorVersion = static_cast<std::uint16_t>(resource.FileVersionMS() & 0xFFFF);
    result.ReleaseVersion = static_cast<std::uint16_t>(resource.FileVersionLS() >> 16);
    result.BuildVersion = static_cast<std::uint16_t>(resource.FileVersionLS() & 0xFFFF);
    result.FileVersion = Format(u"%d.%d.%d.%d", {static_cast<int>(result.MajorVersion), static_cast<int>(result.MinorVersion),
                                                  static_cast<int>(result.ReleaseVersion), static_cast<int>(result.BuildVersion)});
    result.Signature = IntToHex(resource.Signature(), 8);
  } else {
    report(u"Can't read fixed file information (VerQueryValue returned false)");
  }
  if (!resource.Translations().empty()) {
    const std::uint32_t t = resource.Translations().front();
    // A translation has the language in its low word and the code page in its high word, while the
    // table is named language first: 0x04B00409 gives 040904B0. Only the first translation is
    // used.
    const String table = IntToHex(t & 0xFFFF, 4) + IntToHex(t >> 16, 4);
    auto read = [&](const char16_t* name) {
      String value;
      resource.TryGetString(table, name, value);
      return value;
    };
    result.FileDescription = read(u"FileDescription");
    result.InternalName = read(u"InternalName");
    result.LegalCopyright = read(u"LegalCopyright");
    // The odd capital M does no harm, because TryGetString ignores letter case.
    result.LegalTrademarks = read(u"LegalTradeMarks");
    result.OriginalFilename = read(u"OriginalFilename");
    result.ProductName = read(u"ProductName");
    result.ProductVersion = read(u"ProductVersion");
    result.Comments = read(u"Comments");
    result.CompanyName = read(u"CompanyName");
  }
  // Set even when the fixed information is missing, so the numbers may be unset while the strings
  // are filled.
  result.Loaded = true;
  return result;
}

String TVersionInfo::GetCustomValue(const String& fileName, const String& valueName) {
  // Unlike GetVersion, an empty file name gives an empty result here, not the running program's
  // value.
  if (fileName.empty()) return String();
  TVersionResource resource;
  if (!resource.LoadFromFile(fileName) || resource.Translations().empty()) return String();
  const std::uint32_t t = resource.Translations().front();
  String value;
  resource.TryGetString(IntToHex(t & 0xFFFF, 4) + IntToHex(t >> 16, 4), valueName, value);
  return value;
}

String TVersionInfo::GetFileFlagString(IInterface* info) {
  // A null pointer or an object that is no IVersionInformation gives an empty string.
  auto* version = dynamic_cast<IVersionInformation*>(info);
  if (!version) return String();
  unsigned flags = 0;
  if (version->GetIsDebugFlag()) flags |= 0x01;
  if (version->GetIsPreReleaseFlag()) flags |= 0x02;
  if (version->GetIsPrivateFlag()) flags |= 0x08;
  if (version->GetIsSpecialFlag()) flags |= 0x20;
  // The flags are combined bit by bit: debug with private is 0x01 + 0x08, written 0x09L.
  return u"0x" + IntToHex(flags, 2) + u"L";
}

void TVersionInfo::LoadFromPropertySet(const IVersionPropertySetPtr& propertySet, IVersionInformation& info) {
  // A null property set leaves the type name empty, so it fails the assertion below like a wrong
  // type does.
  const String typeName = propertySet ? propertySet->GetTypeName() : String();
  const bool isInfo = typeName == u"Win32 Version Info";
  TASKELO_ASSERT(isInfo || typeName == u"Win32 Version Numbers",
                 u"Invalid property set passed to TVersionInfo.LoadFromPropertySet!");
  TStringList names;
  names.SetCommaText(propertySet->GetPropertyList());
  // Only the full version info starts from an empty key list; the numbers-only set is applied on
  // top of the keys already in info.
  if (isInfo) info.SetVersionInfoKeys(String());
  // Keeps a key in step with its flag: the text is stored under the property's own name while the
  // flag is on and removed when it is off.
  auto flagKey = [&](const String& name, const String& value, bool flag) {
    if (flag) info.SetVersionInfoKey(name, value);
    else info.RemoveVersionInfoKey(name);
  };
  for (int i = 0; i < names.Count(); ++i) {
    const String& name = names[i];
    // These two would otherwise reach the final else below, where names not handled earlier become
    // version keys.
    if (name == u"ObjectID" || name == u"Name") continue;
    // Text that is no boolean counts as false for the file types and flags, but as true for the
    // automatic updating, linking and compile date options.
    const String value = propertySet->GetPropertyAsString(name, false);
    if (name == u"MajorVersion") info.SetMajorVersion(StrToIntDef(value, 0));
    else if (name == u"MinorVersion") info.SetMinorVersion(StrToIntDef(value, 0));
    else if (name == u"ReleaseVersion") info.SetReleaseVersion(StrToIntDef(value, 0));
    else if (name == u"BuildVersion") info.SetBuildVersion(StrToIntDef(value, 0));
    else if (name == u"ProductVersion") info.SetProductVersion(value);
    else if (name == u"DLL" || name == u"FileTypeDLL") info.SetIsDLLFileType(ToBoolDef(value, false));
    else if (name == u"FileTypeDRV") info.SetIsDriverFileType(ToBoolDef(value, false));
    else if (name == u"FileTypeVXD") info.SetIsVXDFileType(ToBoolDef(value, false));
    else if (name == u"FileSubType") info.SetFileSubType(static_cast<std::uint32_t>(StrToIntDef(value, 0)));
    else if (name == u"SpecialBuild" || name == u"FileFlagSpecial") info.SetIsSpecialFlag(ToBoolDef(value, false));
    else if (name == u"PrivateBuild" || name == u"FileFlagPrivate") {
      info.SetIsPrivateFlag(ToBoolDef(value, false));
      flagKey(name, value, info.GetIsPrivateFlag());
    } else if (name == u"PreReleaseBuild" || name == u"FileFlagPreRelease") {
      info.SetIsPreReleaseFlag(ToBoolDef(value, false));
      flagKey(name, value, info.GetIsPreReleaseFlag());
    } else if (name == u"FileFlagDebug" || name == u"DebugBuild") info.SetIsDebugFlag(ToBoolDef(value, false));
    else if (name == u"Locale") info.SetLocale(StrToIntDef(value, 0));
    else if (name == u"CodePage") info.SetCodePage(StrToIntDef(value, 0));
    else if (name == u"AutoUpdateFileVersionString") info.SetAutoUpdateFileVersionString(ToBoolDef(value, true));
    else if (name == u"AutoUpdateProductVersionString") info.SetAutoUpdateProductVersionString(ToBoolDef(value, true));
    else if (name == u"LinkProductVersion") info.SetLinkFileAndProductVersion(ToBoolDef(value, true));
    else if (name == u"IncludeCompileDate") info.SetIncludeCompileDate(ToBoolDef(value, true));
    else if (name == u"FileVersionString") info.SetVersionInfoKey(u"FileVersion", value);
    else if (name == u"ProductVersionString") info.SetVersionInfoKey(u"ProductVersion", value);
    else info.SetVersionInfoKey(name, value);
  }
  // Waits until the loop is over because the properties come in any order: the details may have
  // been stored before the special flag was read.
  if (isInfo && !info.GetIsSpecialFlag()) info.RemoveVersionInfoKey(u"SpecialBuildDetails");
}

bool TVersionInfo::GenerateVersionInfoRC(IVersionInformation& info, TStringList& lines, const String& moduleName,
                                         bool withHeader, const TVersionInfoRCCallback& callback) {
  // This changes info itself; the key changes further down are made on a copy.
  if (!info.GetIsSpecialFlag()) info.RemoveVersionInfoKey(u"SpecialBuildDetails");
  TStringList keys;
  keys.SetText(info.GetVersionInfoKeys());
  if (info.GetIncludeCompileDate()) keys.SetValue(u"CompileDate", CompileDateText());
  if (withHeader) lines.Add(u"1 VERSIONINFO");
  String fileVersion = info.GetFileVersion();
  String productVersion = info.GetProductVersion();
  String expanded = productVersion;
  // From here on a false result can leave lines partly filled, with the header already added, so
  // the caller must discard them.
  if (!info.TryExpandExpression(u"ProductVersion", productVersion, expanded, false)) return false;
  productVersion = expanded;
  // A linked or blank product version takes the file version, replacing what was just expanded.
  if (info.GetLinkFileAndProductVersion() || productVersion.empty()) productVersion = fileVersion;
  String numbers;
  if (fileVersion == u"0.0.0.0" && MatchVersionNumbers(productVersion, numbers)) fileVersion = numbers;
  if (callback) {
    bool handled = false;
    callback(fileVersion, productVersion, handled);
    // False therefore has two meanings: an expansion failed, or the callback took over the work.
    if (handled) return false;
  }
  // The loop below writes only keys that are in the list, so both version strings are added when
  // missing.
  if (keys.IndexOfName(u"FileVersion") < 0) keys.Add(u"FileVersion=");
  if (keys.IndexOfName(u"ProductVersion") < 0) keys.Add(u"ProductVersion=");
  lines.Add(u"FILEVERSION " + ReplaceAll(fileVersion, u".", u","));
  // The numeric line needs four numbers, so a product version such as 2.5 beta falls back to the
  // file version here while its text is still used for the string.
  const String productNumbers = MatchVersionNumbers(productVersion, numbers) ? numbers : fileVersion;
  lines.Add(u"PRODUCTVERSION " + ReplaceAll(productNumbers, u".", u","));
  lines.Add(u"FILEFLAGSMASK 0x3FL");
  lines.Add(u"FILEFLAGS " + GetFileFlagString(&info));
  lines.Add(u"FILEOS 0x40004L");
  lines.Add(info.GetIsDLLFileType()      ? u"FILETYPE 0x2L"
            : info.GetIsDriverFileType() ? u"FILETYPE 0x3L"
            : info.GetIsVXDFileType()    ? u"FILETYPE 0x5L"
                                         : u"FILETYPE 0x1L");
  lines.Add(u"FILESUBTYPE 0x" + IntToHex(info.GetFileSubType(), 2) + u"L");
  lines.Add(u"BEGIN");
  lines.Add(u"    BLOCK \"StringFileInfo\"");
  lines.Add(u"    BEGIN");
  // The table name is language then code page in hex, 1033 and 1200 giving 040904B0. The
  // Translation line at the end must name the same pair, since GetVersion finds the table through
  // it.
  lines.Add(u"         BLOCK \"" + IntToHex(static_cast<std::uint32_t>(info.GetLocale()) & 0xFFFF, 4) +
            IntToHex(static_cast<std::uint32_t>(info.GetCodePage()) & 0xFFFF, 4) + u"\"");
  lines.Add(u"         BEGIN");
  for (int i = 0; i < keys.Count(); ++i) {
    const String name = keys.Names(i);
    String value = keys.ValueFromIndex(i);
    // The module name is filled in before the expander runs, so the expander does not have to know
    // these two references.
    value = StringReplace(value, u"$(ModuleName)", moduleName, rfReplaceAll | rfIgnoreCase);
    value = StringReplace(value, u"$(MSBuildProjectName)", moduleName, rfReplaceAll | rfIgnoreCase);
    String newValue = value;
    // Every key is expanded, even a version string whose result is replaced below, so a failure
    // there also ends the generation.
    if (!info.TryExpandExpression(name, value, newValue, false)) return false;
    value = newValue;
    const String upper = UpperCase(name);
    if (upper == u"FILEVERSION") {
      // The numeric FILEVERSION line is already written, so a text of one's own changes only the
      // string value.
      if (!info.GetAutoUpdateFileVersionString()) fileVersion = value;
      lines.Add(ValueLine(name, fileVersion));
    } else if (upper == u"PRODUCTVERSION") {
      if (!info.GetAutoUpdateProductVersionString()) productVersion = value;
      lines.Add(ValueLine(name, productVersion));
    } else if (!Trim(value).empty()) {
      // Other keys are left out when their value is blank; the two version strings above are
      // written even then.
      lines.Add(ValueLine(name, value));
    }
  }
  lines.Add(u"         END");
  lines.Add(u"    END");
  lines.Add(u"    BLOCK \"VarFileInfo\"");
  lines.Add(u"    BEGIN");
  lines.Add(u"         VALUE \"Translation\", 0x" + IntToHex(static_cast<std::uint32_t>(info.GetLocale()) & 0xFFFF, 4) +
            u", " + IntToStr(info.GetCodePage()));
  lines.Add(u"    END");
  lines.Add(u"END");
  return true;
}

}  // namespace taskelo

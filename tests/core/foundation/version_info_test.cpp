// Version information: reading PE version resources (good, hostile and non-PE files), the
// container's rules, property-set loading and the VERSIONINFO script.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/foundation/services/version_info.h"
#include "support/pe_fixture.h"

namespace taskelo {
namespace {

using namespace test_support;

// The process id in the name keeps parallel runs apart, while a repeated name within one run
// overwrites the earlier file. The stream is a temporary that closes at the end of its statement,
// so the bytes are on disk before the path is returned.
String WriteTemp(const std::string& name, const Bytes& bytes) {
  const auto path = std::filesystem::temp_directory_path() / ("taskelo-pe-" + std::to_string(::getpid()) + "-" + name);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return FromUTF8(path.string());
}

// Keeps each message with its tag, so a test can check how many were sent as well as what they
// said.
struct Messages : TInterfacedObject, IVersionInfoReporter {
  std::vector<std::pair<String, TStatusTag>> sent;
  void SendMessage(const String& text, TStatusTag tag) override { sent.emplace_back(text, tag); }
};

// Names and values for the fixture's string table. "Custom" has no field in TVersionRec and is
// read through GetCustomValue.
const std::vector<std::pair<std::u16string, std::u16string>> kStrings = {
    {u"CompanyName", u"Keldra"},        {u"FileDescription", u"Demo tool"}, {u"InternalName", u"demo"},
    {u"LegalCopyright", u"(c) 2026"},   {u"LegalTradeMarks", u"TM"},        {u"OriginalFilename", u"demo.exe"},
    {u"ProductName", u"Demo"},          {u"ProductVersion", u"1.2 beta"},   {u"Comments", u"none"},
    {u"Custom", u"custom value"}};

TEST(VersionInfoReader, AFixtureGivesItsNumbersAndStrings) {
  const String file = WriteTemp("good.exe", PEImage(VersionInfoBlock(1, 2, 3, 4, kStrings)));
  const TVersionRec v = TVersionInfo::GetVersion(file, nullptr, Information);
  ASSERT_TRUE(v.Loaded);
  EXPECT_EQ(v.FullFileName, file);
  // The expected name is whatever follows the last slash of the full path.
  EXPECT_EQ(v.FileName, file.substr(file.rfind(u'/') + 1));
  EXPECT_EQ(v.FileVersion, u"1.2.3.4");
  EXPECT_EQ(v.Signature, u"FEEF04BD");
  EXPECT_EQ(v.MajorVersion, 1);
  EXPECT_EQ(v.MinorVersion, 2);
  EXPECT_EQ(v.ReleaseVersion, 3);
  EXPECT_EQ(v.BuildVersion, 4);
  EXPECT_EQ(v.CompanyName, u"Keldra");
  EXPECT_EQ(v.FileDescription, u"Demo tool");
  EXPECT_EQ(v.InternalName, u"demo");
  EXPECT_EQ(v.LegalCopyright, u"(c) 2026");
  EXPECT_EQ(v.LegalTrademarks, u"TM");
  EXPECT_EQ(v.OriginalFilename, u"demo.exe");
  EXPECT_EQ(v.ProductName, u"Demo");
  // This comes from the string table, not from the fixed numbers, which would have given 1.2.3.4.
  EXPECT_EQ(v.ProductVersion, u"1.2 beta");
  EXPECT_EQ(v.Comments, u"none");
  // The key is stored as "Custom", so finding it here shows that the lookup ignores case. A
  // missing key and an empty file name below both give an empty string.
  EXPECT_EQ(TVersionInfo::GetCustomValue(file, u"custom"), u"custom value");
  EXPECT_EQ(TVersionInfo::GetCustomValue(file, u"Missing"), u"");
  EXPECT_EQ(TVersionInfo::GetCustomValue(u"", u"Custom"), u"");
}

// Each broken file gives "no version information": never a crash, never an endless walk.
TEST(VersionInfoReader, HostileAndForeignFilesGiveNone) {
  using L = PELayout;
  const Bytes good = PEImage(VersionInfoBlock(1, 2, 3, 4, kStrings));
  // Copies the good image and overwrites four bytes, so a failing row points at one damaged field.
  auto patched = [&](std::size_t at, std::uint32_t value) {
    Bytes b = good;
    PutU32(b, at, value);
    return b;
  };
  // Offsets follow the PE layout: 0x3C holds the position of the PE header, and the data
  // directories start 96 bytes into the 32-bit optional header, with the resource entry 16 bytes
  // further on. In a resource directory the high bit marks a link to a subdirectory, so 0x80000000
  // means offset 0, the root itself, which makes the loops.
  const std::pair<const char*, Bytes> cases[] = {
      {"empty", {}},
      {"truncated", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(L::kRaw + 0x40))},
      {"pe offset past the end", patched(0x3C, 0x7FFFFFF0)},
      {"resource rva outside every section", patched(L::kOptional + 96 + 16, 0x50000)},
      {"data rva past the end", patched(L::kRaw + L::kDataEntry, 0xFFFFFF00)},
      {"data size past the end", patched(L::kRaw + L::kDataEntry + 4, 0x7FFFFFFF)},
      {"directory looping to itself", patched(L::kRaw + 20, 0x80000000u)},
      {"level two looping to the root", patched(L::kRaw + L::kLevel2 + 20, 0x80000000u)},
      {"subdirectory offset past the end", patched(L::kRaw + L::kLevel2 + 20, 0x8FFFFFFFu)},
      {"entry count past the end", [&] {
         // The four bytes at 12 hold two 16-bit counts: this sets the named entries to 0 and the
         // numbered ones to 65535, far more than the section can hold.
         Bytes b = patched(L::kRaw + 12, 0xFFFF0000u);
         PutU32(b, L::kRaw + 16, 3);  // the first entry is not the version type
         return b;
       }()},
      {"section raw offset past the end", patched(L::kSections + 20, 0x7FFFFFFF)},
      {"block longer than the resource", patched(L::kRaw + L::kVersion, 0xFFFF)},
      {"not a version block", patched(L::kRaw + L::kVersion + 6, 0x00580058)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    auto messages = std::make_shared<Messages>();
    // The same file name is used for every row, so each image replaces the one before it.
    const TVersionRec v = TVersionInfo::GetVersion(WriteTemp("bad.exe", bytes), messages, Warning);
    EXPECT_FALSE(v.Loaded);
    EXPECT_EQ(v.FileVersion, u"");
    // Exactly one message is expected, carrying the tag passed to GetVersion; a second report of
    // the same failure would fail here.
    ASSERT_EQ(messages->sent.size(), 1u);
    EXPECT_EQ(messages->sent[0].first, u"Version Information block not in file");
    EXPECT_EQ(messages->sent[0].second, Warning);
  }
  // This test program is an ELF file: no version resource; nor does a missing file have one.
  EXPECT_FALSE(TVersionInfo::GetVersion(u"", nullptr, Information).Loaded);
  EXPECT_FALSE(TVersionInfo::GetVersion(u"/no/such/file.exe", nullptr, Information).Loaded);
}

TEST(VersionInfoReader, ChildBlocksThatDoNotFitAreIgnored) {
  Bytes block = VersionInfoBlock(5, 6, 7, 8, {{u"ProductName", u"P"}});
  // A child whose length is zero ends the walk of its parent without looping.
  TVersionResource resource;
  Bytes zeroChild = block;
  // The block's 6-byte header and its 32-byte key, terminator included, end at 38 and are padded
  // to 40. The fixed part takes 52 bytes, which puts the first child at 92.
  PutU16(zeroChild, 40 + 52, 0);  // the first child: after the key (padded) and the fixed part
  // Loading still succeeds, because the fixed part comes before the damaged child and stays
  // readable.
  EXPECT_TRUE(resource.LoadVersionBlock(zeroChild));
  EXPECT_TRUE(resource.HasFixedInfo());
  EXPECT_TRUE(resource.Translations().empty());
  // Without the fixed part's signature there are no numbers.
  Bytes unsigned_ = block;
  PutU32(unsigned_, 40, 0);
  // The same object is loaded again after holding fixed information, so this also shows that a new
  // load clears the old result.
  EXPECT_TRUE(resource.LoadVersionBlock(unsigned_));
  EXPECT_FALSE(resource.HasFixedInfo());
}

TEST(VersionInfoContainer, DefaultsAndRules) {
  TVersionInfoContainer c;
  EXPECT_TRUE(c.GetAutoIncBuild());
  EXPECT_EQ(c.GetLocale(), 1033);
  EXPECT_EQ(c.GetCodePage(), 1252);
  EXPECT_TRUE(c.GetLinkFileAndProductVersion());
  EXPECT_TRUE(c.GetAutoUpdateFileVersionString());
  EXPECT_FALSE(c.GetAutoUpdateProductVersionString());
  EXPECT_TRUE(c.GetIncludeVerInfo());
  c.SetMajorVersion(1);
  c.SetMinorVersion(2);
  EXPECT_EQ(c.GetFileVersion(), u"1.2.0.0");
  // The two versions are linked by default, so the product version follows the file's numbers
  // without being set.
  EXPECT_EQ(c.GetProductVersion(), u"1.2.0.0");
  c.SetLinkFileAndProductVersion(false);
  c.SetProductVersionString(u"from key");
  // With the link off and no product version of its own, the container falls back to the
  // ProductVersion key.
  EXPECT_EQ(c.GetProductVersion(), u"from key");
  c.SetProductVersion(u"own");
  EXPECT_EQ(c.GetProductVersion(), u"own");
  // A product version set directly takes precedence but leaves the key untouched, so the two now
  // differ.
  EXPECT_EQ(c.GetProductVersionString(), u"from key");
  // Setting a key to an empty value removes it, leaving the key list empty.
  c.SetVersionInfoKey(u"ProductVersion", u"");
  EXPECT_EQ(c.GetVersionInfoKeys(), u"");
  c.SetIsDLLFileType(true);
  // The DLL and driver file types exclude each other, and the later setting wins.
  c.SetIsDriverFileType(true);
  EXPECT_FALSE(c.GetIsDLLFileType());
  EXPECT_TRUE(c.GetIsDriverFileType());
  String out = u"unchanged";
  // With no expansion method the call returns false and leaves the output as it was.
  EXPECT_FALSE(c.TryExpandExpression(u"X", u"v", out, false));
  EXPECT_EQ(out, u"unchanged");
  c.SetIsDebugFlag(true);
  c.SetIsSpecialFlag(true);
  // The debug flag is 0x01 and the special-build flag 0x20, which together give 0x21.
  EXPECT_EQ(TVersionInfo::GetFileFlagString(&c), u"0x21L");
  EXPECT_EQ(TVersionInfo::GetFileFlagString(nullptr), u"");
}

// An expander that hands the value back unchanged and reports success, for tests that need script
// generation to work without real macros.
const TVersionExpandProc kIdentity = [](const String&, const String& v, String& out, bool) {
  out = v;
  return true;
};

TEST(VersionInfoRC, TheWorkedExample) {
  TVersionInfoContainer c(kIdentity);
  c.SetMajorVersion(1);
  c.SetMinorVersion(2);
  c.SetReleaseVersion(3);
  c.SetBuildVersion(4);
  // Updating this string is off by default, unlike the one for FileVersion; without this call the
  // ProductVersion line would be empty.
  c.SetAutoUpdateProductVersionString(true);
  c.SetVersionInfoKey(u"FileDescription", u"Demo tool");
  TStringList lines;
  ASSERT_TRUE(TVersionInfo::GenerateVersionInfoRC(c, lines, u"tool", true, nullptr));
  // The block name joins the locale and the code page in hexadecimal: 1033 is 0409 and 1252 is
  // 04E4. The Translation line repeats the pair with the code page in decimal. Only
  // FileDescription was set as a key; the two version strings come from the automatic updates.
  EXPECT_EQ(lines.Text(),
            u"1 VERSIONINFO\r\nFILEVERSION 1,2,3,4\r\nPRODUCTVERSION 1,2,3,4\r\nFILEFLAGSMASK 0x3FL\r\n"
            u"FILEFLAGS 0x00L\r\nFILEOS 0x40004L\r\nFILETYPE 0x1L\r\nFILESUBTYPE 0x00L\r\nBEGIN\r\n"
            u"    BLOCK \"StringFileInfo\"\r\n    BEGIN\r\n         BLOCK \"040904E4\"\r\n         BEGIN\r\n"
            u"              VALUE \"FileDescription\", \"Demo tool\\0\"\r\n"
            u"              VALUE \"FileVersion\", \"1.2.3.4\\0\"\r\n"
            u"              VALUE \"ProductVersion\", \"1.2.3.4\\0\"\r\n"
            u"         END\r\n    END\r\n    BLOCK \"VarFileInfo\"\r\n    BEGIN\r\n"
            u"         VALUE \"Translation\", 0x0409, 1252\r\n    END\r\nEND\r\n");
}

// Runs the generator and returns the script as one text. EXPECT is used because ASSERT cannot
// stand in a function that returns a value.
String Generate(TVersionInfoContainer& c, const String& module = u"tool") {
  TStringList lines;
  EXPECT_TRUE(TVersionInfo::GenerateVersionInfoRC(c, lines, module, false, nullptr));
  return lines.Text();
}

TEST(VersionInfoRC, EdgeCases) {
  {  // version numbers taken from an unlinked product version
    TVersionInfoContainer c(kIdentity);
    c.SetLinkFileAndProductVersion(false);
    c.SetProductVersion(u"v2.5.0.7-beta");
    const String text = Generate(c);
    // The file numbers were never set, yet FILEVERSION also takes 2,5,0,7 from the product
    // version; the leading "v" and the "-beta" are dropped.
    EXPECT_NE(text.find(u"FILEVERSION 2,5,0,7\r\n"), String::npos);
    EXPECT_NE(text.find(u"PRODUCTVERSION 2,5,0,7\r\n"), String::npos);
    // The ProductVersion line is empty: no key and no automatic update.
    EXPECT_NE(text.find(u"VALUE \"ProductVersion\", \"\\0\""), String::npos);
  }
  {  // a product version of 1.2 uses the file version
    TVersionInfoContainer c(kIdentity);
    c.SetMajorVersion(3);
    c.SetLinkFileAndProductVersion(false);
    c.SetProductVersion(u"1.2");
    // "1.2" supplies two of the four numbers, and they are not filled up with zeros: the file
    // version 3,0,0,0 is written instead.
    EXPECT_NE(Generate(c).find(u"PRODUCTVERSION 3,0,0,0\r\n"), String::npos);
  }
  {  // blank keys, a fixed FileVersion string, the module macro, the sub-type
    TVersionInfoContainer c(kIdentity);
    c.SetMajorVersion(1);
    c.SetVersionInfoKey(u"Blank", u"   ");
    // With the update off, the key's own "9.9" is written as the string, while the numeric
    // FILEVERSION still comes from the version fields.
    c.SetAutoUpdateFileVersionString(false);
    c.SetVersionInfoKey(u"FileVersion", u"9.9");
    // The generator replaces the macro with the module name, since kIdentity expands nothing:
    // "tool" gives "tool.exe".
    c.SetVersionInfoKey(u"OriginalFilename", u"$(modulename).exe");
    c.SetFileSubType(7);
    const String text = Generate(c);
    EXPECT_EQ(text.find(u"Blank"), String::npos);
    EXPECT_NE(text.find(u"FILEVERSION 1,0,0,0\r\n"), String::npos);
    EXPECT_NE(text.find(u"VALUE \"FileVersion\", \"9.9\\0\""), String::npos);
    EXPECT_NE(text.find(u"VALUE \"OriginalFilename\", \"tool.exe\\0\""), String::npos);
    EXPECT_NE(text.find(u"FILESUBTYPE 0x07L\r\n"), String::npos);
  }
  {  // without an expansion method, or when the callback handles it: false
    TVersionInfoContainer c;
    TStringList lines;
    EXPECT_FALSE(TVersionInfo::GenerateVersionInfoRC(c, lines, u"m", true, nullptr));
    TVersionInfoContainer d(kIdentity);
    EXPECT_FALSE(TVersionInfo::GenerateVersionInfoRC(d, lines, u"m", false,
                                                     [](String&, String&, bool& handled) { handled = true; }));
  }
  {  // SpecialBuildDetails stays only with the special flag
    TVersionInfoContainer c(kIdentity);
    c.SetVersionInfoKey(u"SpecialBuildDetails", u"x");
    EXPECT_EQ(Generate(c).find(u"SpecialBuildDetails"), String::npos);
  }
}

// A property set held in memory. Names are listed in the order of values, and a lookup returns the
// first match or an empty string for an unknown name.
struct PropertySet : TInterfacedObject, IVersionPropertySet {
  String type;
  std::vector<std::pair<String, String>> values;
  String GetTypeName() override { return type; }
  String GetPropertyList() override {
    String list;
    // The comma goes in front of each name but the first, so the list neither starts nor ends with
    // one.
    for (const auto& [n, v] : values) list += (list.empty() ? u"" : u",") + n;
    return list;
  }
  String GetPropertyAsString(const String& name, bool) override {
    for (const auto& [n, v] : values)
      if (n == name) return v;
    return String();
  }
};

TEST(VersionInfoPropertySet, LoadsByName) {
  auto set = std::make_shared<PropertySet>();
  set->type = u"Win32 Version Info";
  set->values = {{u"BuildVersion", u"9"},      {u"CompanyName", u"Keldra"}, {u"FileTypeDLL", u"True"},
                 {u"LinkProductVersion", u"x"}, {u"MajorVersion", u"2"},     {u"Name", u"ignored"},
                 {u"PrivateBuild", u"True"},    {u"PreReleaseBuild", u"False"},
                 {u"SpecialBuildDetails", u"d"}};
  TVersionInfoContainer c;
  // A key left from before, which loading must clear; the exact key list checked below would
  // otherwise contain it.
  c.SetVersionInfoKey(u"Old", u"gone");
  TVersionInfo::LoadFromPropertySet(set, c);
  // Major 2 and build 9 come from the set; minor and release are not in it and stay 0.
  EXPECT_EQ(c.GetFileVersion(), u"2.0.0.9");
  EXPECT_TRUE(c.GetIsDLLFileType());
  EXPECT_TRUE(c.GetLinkFileAndProductVersion());  // not a Boolean: the default
  EXPECT_TRUE(c.GetIsPrivateFlag());
  // Of the nine properties two end up as keys. PrivateBuild sets a flag and is also kept as a key,
  // while PreReleaseBuild, being False, leaves none. Name and SpecialBuildDetails do not appear
  // either.
  EXPECT_EQ(c.GetVersionInfoKeys(), u"CompanyName=Keldra\r\nPrivateBuild=True\r\n");
  // The type name is what identifies a version property set, so the same values under another name
  // are refused.
  set->type = u"Other";
  EXPECT_THROW(TVersionInfo::LoadFromPropertySet(set, c), EAssertionFailed);
}

}  // namespace
}  // namespace taskelo

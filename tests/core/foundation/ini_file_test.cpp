/*
 * Checks how INI files are read and written, mostly by comparing the file's exact bytes.
 * TKeldraIniFile works on the file itself: a write is there at once, and a read sees what another
 * object has written. TMemIniFile, from which it derives, gathers changes until UpdateFile. Lines
 * that no write touches must stay as they were, and new lines follow the file's own line breaks.
 */
#include "core/base/secrets/ini_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/base/exceptions.h"

namespace taskelo {
namespace {

class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(std::getenv("HOME")) / ("ini-" + std::to_string(::getpid()) + "-" +
                                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    // Just the path is set; the file does not exist until Write or an ini object makes it.
    path_ = (dir_ / "Taskelo5.ini").string();
  }
  // Binary mode keeps the line breaks as given. The temporary stream closes at the end of the
  // statement, so the next open sees the whole text.
  void Write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string Read() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(IniFileTest, ReadsWithPrivateProfileRules) {
  Write("; comment\r\n[General]\r\n  Name = Value with spaces  \r\nquoted=\"  padded \"\r\nname=second\r\n"
        "[other]\r\nx=1\r\n[GENERAL]\r\nlate=1\r\n");
  TKeldraIniFile ini(FromUTF8(path_));
  // Section and key match without regard to case, the blanks around name and value are dropped,
  // and the first "Name" wins over the later "name=second".
  EXPECT_EQ(ini.ReadString(u"general", u"NAME", u"d"), u"Value with spaces");
  // The quotes are removed but protect the blanks inside them.
  EXPECT_EQ(ini.ReadString(u"General", u"quoted", u"d"), u"  padded ");
  EXPECT_EQ(ini.ReadString(u"General", u"missing", u"d"), u"d");
  EXPECT_EQ(ini.ReadString(u"nosection", u"x", u"d"), u"d");
  EXPECT_EQ(ini.ReadInteger(u"other", u"x", 0), 1);
  TStringList keys;
  ini.ReadSection(u"General", keys);
  EXPECT_EQ(keys.Text(), u"Name\r\nquoted\r\n");  // the first of two equal keys only
  TStringList sections;
  ini.ReadSections(sections);
  // [GENERAL] counts as the section already listed. Its key "late" is missing from the keys above,
  // so the first of two equal sections is the one read.
  EXPECT_EQ(sections.Text(), u"General\r\nother\r\n");
}

// A hand-edited line in Latin-1 ("caf\xE9", not UTF-8) that no write touches keeps its bytes.
TEST_F(IniFileTest, UntouchedLinesKeepTheirBytesWhenTheyAreNotUTF8) {
  const std::string latin1 = "; caf\xE9 au lait\r\n[Hand]\r\ncity=Z\xFCrich\r\n\r\n";
  // The first pass uses TMemIniFile and the second TKeldraIniFile; both must leave the same bytes.
  for (int live = 0; live < 2; ++live) {
    Write(latin1 + "[Prog]\r\nv=1\r\n");
    std::unique_ptr<TMemIniFile> ini = live ? std::make_unique<TKeldraIniFile>(FromUTF8(path_))
                                            : std::make_unique<TMemIniFile>(FromUTF8(path_));
    ini->WriteString(u"Prog", u"v", u"2");
    ini->WriteString(u"New", u"name", u"caf\u00E9");
    // Needed for TMemIniFile. With the live class the writes are already in the file, and this
    // call must not alter it.
    ini->UpdateFile();
    // The new text is written as UTF-8, C3 A9, while the old E9 stays a single byte. A new section
    // gets a blank line in front.
    EXPECT_EQ(Read(), latin1 + "[Prog]\r\nv=2\r\n\r\n[New]\r\nname=caf\xC3\xA9\r\n") << live;
  }
}

TEST_F(IniFileTest, LongValuesAndManyKeysHaveNoLimit) {
  TKeldraIniFile ini(FromUTF8(path_));
  const String longValue(5000, u'v');
  ini.WriteString(u"S", u"long", longValue);
  // A second object shows that the value comes from the file and not from the first one's memory.
  TKeldraIniFile again(FromUTF8(path_));
  EXPECT_EQ(again.ReadString(u"S", u"long", u""), longValue);

  TMemIniFile mem(FromUTF8(path_));
  for (int i = 0; i < 3000; ++i) mem.WriteString(u"Many", u"k" + IntToStr(i), IntToStr(i));
  mem.UpdateFile();
  TKeldraIniFile live(FromUTF8(path_));
  TStringList keys;
  live.ReadSection(u"Many", keys);
  ASSERT_EQ(keys.Count(), 3000);
  // Keys come back in the order they were written.
  EXPECT_EQ(keys[2999], u"k2999");
}

TEST_F(IniFileTest, WritesKeepOtherLinesAndReachTheFileAtOnce) {
  Write("; keep me\n[A]\nx=1\n\n[B]\ny=2\n");
  TKeldraIniFile ini(FromUTF8(path_));
  // The key x is found without regard to case, but the line takes the new spelling, X.
  ini.WriteString(u"a", u"X", u"10");
  // A new key goes after the section's last one, before the blank line that separates it from [B].
  ini.WriteString(u"A", u"z", u"3");
  ini.WriteString(u"C", u"w", u"\u00e9");
  EXPECT_EQ(Read(), "; keep me\n[A]\nX=10\nz=3\n\n[B]\ny=2\n\n[C]\nw=\xC3\xA9\n");
  ini.DeleteKey(u"B", u"y");
  ini.EraseSection(u"C");
  // Erasing [C] also takes away the blank line that was put in front of it.
  EXPECT_EQ(Read(), "; keep me\n[A]\nX=10\nz=3\n\n[B]\n");
  // Written as it is, the value would run on into a line of its own, and the "]" below would end
  // the section name early, so both are refused.
  EXPECT_THROW(ini.WriteString(u"A", u"bad", u"two\nlines"), EArgumentException);
  EXPECT_THROW(ini.WriteString(u"A]", u"k", u"v"), EArgumentException);
}

TEST_F(IniFileTest, ALiveFileSeesOtherWriters) {
  TKeldraIniFile reader(FromUTF8(path_));
  // Asked before the file exists and again after each write, so a copy kept from an earlier read
  // would show.
  EXPECT_EQ(reader.ReadString(u"S", u"k", u"none"), u"none");
  TKeldraIniFile writer(FromUTF8(path_));
  writer.WriteString(u"S", u"k", u"v1");
  EXPECT_EQ(reader.ReadString(u"S", u"k", u"none"), u"v1");
  EXPECT_TRUE(reader.SectionExists(u"s"));
  writer.WriteString(u"S", u"k", u"v2");
  EXPECT_EQ(reader.ReadString(u"S", u"k", u"none"), u"v2");
}

TEST_F(IniFileTest, MissingFileGivesEmptyResults) {
  TKeldraIniFile ini(FromUTF8((dir_ / "none.ini").string()));
  TStringList list;
  // An old entry shows that the list is emptied even when there is nothing to read.
  list.Add(u"stale");
  ini.ReadSections(list);
  EXPECT_EQ(list.Count(), 0);
  ini.ReadSection(u"x", list);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_FALSE(ini.ValueExists(u"x", u"y"));
}

TEST_F(IniFileTest, KeepsByteOrderMarkAndLineBreaks) {
  Write("\xEF\xBB\xBF[S]\r\nk=v\r\n");
  TKeldraIniFile ini(FromUTF8(path_));
  // The byte order mark must not count as part of the first line, or [S] would not be found.
  EXPECT_EQ(ini.ReadString(u"S", u"k", u""), u"v");
  ini.WriteBool(u"S", u"b", true);
  EXPECT_EQ(Read(), "\xEF\xBB\xBF[S]\r\nk=v\r\nb=1\r\n");
  EXPECT_TRUE(ini.ReadBool(u"S", u"b", false));
}

}  // namespace
}  // namespace taskelo

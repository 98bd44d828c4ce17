// Settings files keep their form through every writer: the in-memory ini file, the live ini
// file and an options-store commit. Each layout is written back with one key changed (only that
// key's line differs) and without a change (byte for byte); a value the file's encoding cannot
// hold is refused, naming the file and the key, and the file stays as it was.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../product_home.h"
#include "core/base/exceptions.h"
#include "core/base/secrets/ini_file.h"

namespace taskelo {
namespace {

using product_test::ProductHome;
using IniLayoutsTest = ProductHome;

// The text in UTF-16 with its byte-order mark, or without one.
std::string UTF16(const std::u16string& text, bool bigEndian, bool mark = true) {
  std::string out = !mark ? "" : bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t c : text) {
    const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
  }
  return out;
}

struct TLayout {
  const char* name;
  std::string before;   // the file as a user or another program left it
  std::string changed;  // the same after [S] k = 2
};

std::vector<TLayout> Layouts() {
  return {
      {"plain ASCII", "[S]\r\nk=1\r\nother=2\r\n", "[S]\r\nk=2\r\nother=2\r\n"},
      {"UTF-8", "[S]\r\nk=1\r\nname=J\xC3\xB6rg\r\n", "[S]\r\nk=2\r\nname=J\xC3\xB6rg\r\n"},
      {"UTF-8 with mark", "\xEF\xBB\xBF[S]\r\nk=1\r\nname=J\xC3\xB6rg\r\n",
       "\xEF\xBB\xBF[S]\r\nk=2\r\nname=J\xC3\xB6rg\r\n"},
      {"Windows-1252 bytes", "[S]\r\nk=1\r\ncity=Z\xFCrich\r\n", "[S]\r\nk=2\r\ncity=Z\xFCrich\r\n"},
      {"differing non-UTF-8 bytes", "[A]\r\nx=\xE9\r\n[B]\r\nx=\xE8\r\n[S]\r\nk=1\r\n",
       "[A]\r\nx=\xE9\r\n[B]\r\nx=\xE8\r\n[S]\r\nk=2\r\n"},
      {"encoded surrogate", "[S]\r\nk=1\r\nodd=\xED\xA0\x80\r\n", "[S]\r\nk=2\r\nodd=\xED\xA0\x80\r\n"},
      {"mixed CR LF and LF", "[S]\nk=1\r\nother=2\n; note\r\n", "[S]\nk=2\r\nother=2\n; note\r\n"},
      {"no final line break", "[S]\r\nother=2\r\nk=1", "[S]\r\nother=2\r\nk=2"},
      {"UTF-16LE with mark", UTF16(u"[S]\r\nk=1\r\nname=J\u00F6rg \u65E5\u672C\r\n", false),
       UTF16(u"[S]\r\nk=2\r\nname=J\u00F6rg \u65E5\u672C\r\n", false)},
      {"UTF-16BE with mark", UTF16(u"[S]\r\nk=1\r\nname=J\u00F6rg\r\n", true),
       UTF16(u"[S]\r\nk=2\r\nname=J\u00F6rg\r\n", true)},
      // Without a mark the zero bytes tell UTF-16 and its byte order; it stays without one.
      {"UTF-16LE without mark", UTF16(u"[S]\r\nk=1\r\nname=J\u00F6rg \u65E5\u672C\r\n", false, false),
       UTF16(u"[S]\r\nk=2\r\nname=J\u00F6rg \u65E5\u672C\r\n", false, false)},
      {"UTF-16BE without mark", UTF16(u"[S]\r\nk=1\r\nname=J\u00F6rg\r\n", true, false),
       UTF16(u"[S]\r\nk=2\r\nname=J\u00F6rg\r\n", true, false)},
      {"UTF-16LE without mark or final break", UTF16(u"; x\n[S]\nk=1", false, false),
       UTF16(u"; x\n[S]\nk=2", false, false)},
      {"comments and blank lines", "; top\r\n\r\n[S] ; own\r\n  k = 1  \r\n\r\n# hash\r\n[T]\r\nv=\"q\"\r\n",
       "; top\r\n\r\n[S] ; own\r\nk=2\r\n\r\n# hash\r\n[T]\r\nv=\"q\"\r\n"},
  };
}

struct TWriter {
  const char* name;
  // Writes [S] k := value to the file through this writer.
  std::function<void(const std::string& path, const String& value)> write;
};

std::vector<TWriter> Writers() {
  return {
      {"in-memory ini file",
       [](const std::string& path, const String& value) {
         TMemIniFile ini(FromUTF8(path));
         ini.WriteString(u"S", u"k", value);
         ini.UpdateFile();
       }},
      {"live ini file",
       [](const std::string& path, const String& value) {
         TKeldraIniFile ini(FromUTF8(path));
         ini.WriteString(u"S", u"k", value);
       }},
      {"options-store commit",
       [](const std::string&, const String& value) {
         TZBOptionsStore::FreeSharedFiles();
         TZBOptionsStore store(ktUser);
         store.SetKey(u"S", false);
         store.WriteString(u"k", value);
         store.Commit();
       }},
      // As an option group saves: its section erased and every value written again.
      {"options-store group save",
       [](const std::string&, const String& value) {
         TZBOptionsStore::FreeSharedFiles();
         TZBOptionsStore store(ktUser);
         store.SetKey(u"S", false);
         TStringList names;
         store.ReadCurrentSectionNames(&names);
         std::vector<std::pair<String, String>> values;
         for (int i = 0; i < names.Count(); ++i) values.emplace_back(names[i], store.ReadString(names[i], u""));
         store.SetKey(u"S", true);
         for (const auto& [name, old] : values) store.WriteString(name, SameText(name, u"k") ? value : old);
         if (values.empty()) store.WriteString(u"k", value);
         store.Commit();
       }},
  };
}

TEST_F(IniLayoutsTest, EveryLayoutKeepsItsBytesThroughEveryWriter) {
  for (const TLayout& layout : Layouts()) {
    for (const TWriter& writer : Writers()) {
      SCOPED_TRACE(std::string(layout.name) + " / " + writer.name);
      // Read and written without a change: byte for byte (the in-memory file also when only
      // read and written back).
      Spit(UserIni(), layout.before);
      writer.write(UserIni(), u"1");
      EXPECT_EQ(Slurp(UserIni()), layout.before);
      {
        TMemIniFile ini(FromUTF8(UserIni()));
        EXPECT_EQ(ini.ReadString(u"S", u"k", u""), u"1");
        ini.UpdateFile();
      }
      EXPECT_EQ(Slurp(UserIni()), layout.before);
      // One key changed: only its line differs.
      writer.write(UserIni(), u"2");
      EXPECT_EQ(Slurp(UserIni()), layout.changed);
      TMemIniFile again(FromUTF8(UserIni()));
      EXPECT_EQ(again.ReadString(u"S", u"k", u""), u"2");
    }
  }
}

// What the lines read as: non-UTF-8 lines are Windows-1252, so two lines that differ in bytes
// differ in text too; UTF-16 reads whole.
TEST_F(IniLayoutsTest, LinesReadAsTheirBytesSay) {
  Spit(UserIni(), "[A]\r\nx=\xE9\r\n[B]\r\nx=\xE8\r\n[C]\r\nx=caf\xC3\xA9\r\n");
  TMemIniFile ini(FromUTF8(UserIni()));
  EXPECT_EQ(ini.ReadString(u"A", u"x", u""), u"\u00E9");
  EXPECT_EQ(ini.ReadString(u"B", u"x", u""), u"\u00E8");
  EXPECT_EQ(ini.ReadString(u"C", u"x", u""), u"caf\u00E9");
  // Writing a line the text it already has keeps its bytes; a new key takes the file's form.
  ini.WriteString(u"A", u"x", u"\u00E9");
  ini.WriteString(u"B", u"y", u"\u00E8");
  ini.UpdateFile();
  EXPECT_EQ(Slurp(UserIni()), "[A]\r\nx=\xE9\r\n[B]\r\nx=\xE8\r\ny=\xC3\xA8\r\n[C]\r\nx=caf\xC3\xA9\r\n");

  Spit(UserIni(), UTF16(u"[S]\r\nk=\u65E5\U0001F600", false));
  TKeldraIniFile wide(FromUTF8(UserIni()));
  EXPECT_EQ(wide.ReadString(u"S", u"k", u""), u"\u65E5\U0001F600");
  wide.WriteString(u"S", u"new", u"\u00E9");
  EXPECT_EQ(Slurp(UserIni()), UTF16(u"[S]\r\nk=\u65E5\U0001F600\r\nnew=\u00E9", false));
  // A new file takes CR LF.
  const std::string fresh = root_ + "/fresh.ini";
  TMemIniFile made(FromUTF8(fresh));
  made.WriteString(u"S", u"k", u"v");
  made.WriteString(u"T", u"k", u"v");
  made.UpdateFile();
  EXPECT_EQ(Slurp(fresh), "[S]\r\nk=v\r\n\r\n[T]\r\nk=v\r\n");
}

// Lines holding encoded surrogates (CESU-8, Java's modified UTF-8) are UTF-8 text: a pair reads
// as its character, a lone one as U+FFFD (it is no character); an untouched line keeps its bytes.
TEST_F(IniLayoutsTest, EncodedSurrogatesReadAsUTF8) {
  const std::string before = "[S]\r\nface=\xED\xA0\xBD\xED\xB8\x80 caf\xC3\xA9\r\nodd=\xED\xA0\x80\r\nk=1\r\n";
  Spit(UserIni(), before);
  TMemIniFile ini(FromUTF8(UserIni()));
  EXPECT_EQ(ini.ReadString(u"S", u"face", u""), u"\U0001F600 caf\u00E9");
  EXPECT_EQ(ini.ReadString(u"S", u"odd", u""), u"\uFFFD");
  ini.WriteString(u"S", u"odd", u"\uFFFD");  // the value it has: the line keeps its bytes
  ini.WriteString(u"S", u"k", u"2");
  ini.UpdateFile();
  EXPECT_EQ(Slurp(UserIni()), "[S]\r\nface=\xED\xA0\xBD\xED\xB8\x80 caf\xC3\xA9\r\nodd=\xED\xA0\x80\r\nk=2\r\n");
}

// A file with zero bytes that do not tell UTF-16 (a stray zero in 8-bit text, UTF-16 of mostly
// other scripts) is never written, whatever the writer: the error names the file.
TEST_F(IniLayoutsTest, AFileWhoseEncodingCannotBeToldIsNotWritten) {
  const std::string files[] = {
      std::string("; note\0d\r\n[S]\r\nk=1\r\nname=J\xC3\xB6rg\r\n", 32),
      UTF16(u"[S]\u65E5\u672C\u65E5\u672C\u65E5\u672C\u65E5\u672C\u65E5\u672C\u65E5\u672C\u65E5\u672C"
            u"\u65E5\u672C\u65E5\u672C\u65E5\u672C", false, false),
  };
  for (const std::string& before : files) {
    for (const TWriter& writer : Writers()) {
      SCOPED_TRACE(writer.name);
      Spit(UserIni(), before);
      try {
        writer.write(UserIni(), u"2");
        ADD_FAILURE() << "no error";
      } catch (const EArgumentException& e) {
        EXPECT_NE(e.Message().find(u"Cannot write " + FromUTF8(UserIni())), String::npos) << ToUTF8(e.Message());
      }
      EXPECT_EQ(Slurp(UserIni()), before);
    }
  }
  // Reading still works.
  Spit(UserIni(), files[0]);
  TMemIniFile ini(FromUTF8(UserIni()));
  EXPECT_EQ(ini.ReadString(u"S", u"k", u""), u"1");
}

TEST_F(IniLayoutsTest, AValueTheEncodingCannotHoldIsRefusedAndTheFileStays) {
  for (const TLayout& layout : Layouts()) {
    for (const TWriter& writer : Writers()) {
      SCOPED_TRACE(std::string(layout.name) + " / " + writer.name);
      Spit(UserIni(), layout.before);
      try {
        writer.write(UserIni(), String(u"half ") + char16_t(0xD83D) + u" pair");
        ADD_FAILURE() << "no error";
      } catch (const EArgumentException& e) {
        EXPECT_NE(e.Message().find(FromUTF8(UserIni())), String::npos) << ToUTF8(e.Message());
        EXPECT_NE(e.Message().find(u"\"k\""), String::npos) << ToUTF8(e.Message());
        EXPECT_NE(e.Message().find(u"U+D83D"), String::npos) << ToUTF8(e.Message());
      }
      EXPECT_EQ(Slurp(UserIni()), layout.before);
    }
  }
}

}  // namespace
}  // namespace taskelo

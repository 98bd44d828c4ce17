#include "core/base/secrets/ini_file.h"

#include "core/base/io/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <unordered_map>

#include "core/base/exceptions.h"

namespace taskelo {

// The file as lines; sections and keys are found by scanning, which keeps untouched lines as
// they were.
struct TMemIniFile::Model {
  std::vector<String> lines;
  // The bytes of each line read that is not valid UTF-8, by the text it decoded to: such a line
  // is written back as it was read while its text is unchanged (a hand-edited Latin-1 line
  // survives every save).
  std::unordered_map<String, std::string> rawLines;
  bool crlf = false;
  bool bom = false;
  // What the file looked like when read, to notice changes by others.
  bool known = false;
  struct stat st {};
};

namespace {

bool IsSectionLine(const String& line, String& name) {
  String t = Trim(line);
  if (t.size() < 2 || t.front() != u'[') return false;
  std::size_t close = t.find(u']');
  if (close == String::npos) return false;
  name = Trim(StringView(t).substr(1, close - 1));
  return true;
}

bool IsKeyLine(const String& line, String& name, String& value) {
  String t = TrimLeft(line);
  if (t.empty() || t[0] == u';' || t[0] == u'[') return false;
  std::size_t eq = t.find(u'=');
  if (eq == String::npos) return false;
  name = Trim(StringView(t).substr(0, eq));
  value = Trim(StringView(t).substr(eq + 1));
  if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return !name.empty();
}

// [begin, end) line range of a section's body; begin = -1 when the section is absent.
void FindSection(const std::vector<String>& lines, StringView section, int& header, int& end) {
  header = -1;
  end = static_cast<int>(lines.size());
  String name;
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
    if (!IsSectionLine(lines[i], name)) continue;
    if (header >= 0) {
      end = i;
      return;
    }
    if (SameText(name, section)) header = i;
  }
}

int FindKey(const std::vector<String>& lines, int header, int end, StringView ident) {
  String name, value;
  for (int i = header + 1; i < end; ++i)
    if (IsKeyLine(lines[i], name, value) && SameText(name, ident)) return i;
  return -1;
}

void CheckText(StringView what, StringView s, char16_t forbidden) {
  for (char16_t c : s)
    if (c == u'\r' || c == u'\n' || (forbidden && c == forbidden))
      throw EArgumentException(u"Ini " + String(what) + u" cannot hold this character: " + QuotedStr(s));
}

}  // namespace

TMemIniFile::TMemIniFile(String fileName) : FModel(std::make_unique<Model>()), FFileName(std::move(fileName)) {
  Reload();
}

TMemIniFile::~TMemIniFile() = default;

void TMemIniFile::Reload() {
  Model& m = *FModel;
  m.lines.clear();
  m.known = false;
  const std::string path = ToUTF8(FFileName);
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  m.known = ::stat(path.c_str(), &m.st) == 0;
  m.bom = data.compare(0, 3, "\xEF\xBB\xBF") == 0;
  m.crlf = data.find("\r\n") != std::string::npos;
  m.rawLines.clear();
  // Split as SetText does: line breaks are single bytes in UTF-8, so each line is decoded alone
  // and one that is not UTF-8 keeps its bytes aside.
  const std::string_view body = std::string_view(data).substr(m.bom ? 3 : 0);
  std::size_t p = 0;
  while (p < body.size()) {
    std::size_t e = body.find_first_of("\r\n", p);
    if (e == std::string_view::npos) e = body.size();
    const std::string_view bytes = body.substr(p, e - p);
    String line = FromUTF8(bytes);
    if (TByteInfo::DetectUTF8Encoding(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) ==
        TByteInfo::udOther)
      m.rawLines.emplace(line, std::string(bytes));
    m.lines.push_back(std::move(line));
    if (e < body.size() && body[e] == '\r' && e + 1 < body.size() && body[e + 1] == '\n') ++e;
    p = e + 1;
  }
}

void TMemIniFile::Refresh() {
  Model& m = *FModel;
  struct stat st;
  const bool exists = ::stat(ToUTF8(FFileName).c_str(), &st) == 0;
  if (exists == m.known && (!exists || (st.st_ino == m.st.st_ino && st.st_size == m.st.st_size &&
                                        st.st_mtim.tv_sec == m.st.st_mtim.tv_sec &&
                                        st.st_mtim.tv_nsec == m.st.st_mtim.tv_nsec)))
    return;
  Reload();
}

void TMemIniFile::SetText(StringView text) {
  std::vector<String>& lines = FModel->lines;
  lines.clear();
  std::size_t p = 0;
  while (p < text.size()) {
    std::size_t e = text.find_first_of(u"\r\n", p);
    if (e == StringView::npos) e = text.size();
    lines.emplace_back(text.substr(p, e - p));
    if (e < text.size() && text[e] == u'\r' && e + 1 < text.size() && text[e + 1] == u'\n') ++e;
    p = e + 1;
  }
}

String TMemIniFile::Text() const {
  String out;
  const char16_t* lb = FModel->crlf ? u"\r\n" : u"\n";
  for (const String& l : FModel->lines) out += l + lb;
  return out;
}

String TMemIniFile::ReadString(StringView section, StringView ident, StringView defaultValue) {
  int header, end;
  FindSection(FModel->lines, section, header, end);
  if (header < 0) return String(defaultValue);
  String name, value;
  int i = FindKey(FModel->lines, header, end, ident);
  if (i < 0) return String(defaultValue);
  IsKeyLine(FModel->lines[i], name, value);
  return value;
}

void TMemIniFile::WriteString(StringView section, StringView ident, StringView value) {
  CheckText(u"section", section, u']');
  CheckText(u"name", ident, u'=');
  CheckText(u"value", value, 0);
  if (Trim(section).empty() || Trim(ident).empty()) throw EArgumentException(u"Ini section and name cannot be empty");
  std::vector<String>& lines = FModel->lines;
  int header, end;
  FindSection(lines, section, header, end);
  const String line = String(ident) + u"=" + String(value);
  if (header < 0) {
    if (!lines.empty() && !Trim(lines.back()).empty()) lines.emplace_back();
    lines.push_back(u"[" + String(section) + u"]");
    lines.push_back(line);
    return;
  }
  int i = FindKey(lines, header, end, ident);
  if (i >= 0) {
    lines[i] = line;
    return;
  }
  // After the section's last non-blank line, so blank separators stay between sections.
  int at = end;
  while (at - 1 > header && Trim(lines[at - 1]).empty()) --at;
  lines.insert(lines.begin() + at, line);
}

int TMemIniFile::ReadInteger(StringView section, StringView ident, int defaultValue) {
  return StrToIntDef(Trim(ReadString(section, ident, u"")), defaultValue);
}
void TMemIniFile::WriteInteger(StringView section, StringView ident, int value) {
  WriteString(section, ident, IntToStr(value));
}
bool TMemIniFile::ReadBool(StringView section, StringView ident, bool defaultValue) {
  return ReadInteger(section, ident, defaultValue ? 1 : 0) != 0;
}
void TMemIniFile::WriteBool(StringView section, StringView ident, bool value) {
  WriteString(section, ident, value ? u"1" : u"0");
}

void TMemIniFile::ReadSection(StringView section, TStringList& strings) {
  strings.BeginUpdate();
  strings.Clear();
  int header, end;
  FindSection(FModel->lines, section, header, end);
  String name, value;
  for (int i = header < 0 ? end : header + 1; i < end; ++i)
    if (IsKeyLine(FModel->lines[i], name, value) && FindKey(FModel->lines, header, i, name) < 0) strings.Add(name);
  strings.EndUpdate();
}

void TMemIniFile::ReadSections(TStringList& strings) {
  strings.BeginUpdate();
  strings.Clear();
  String name;
  std::vector<String> seen;
  for (const String& l : FModel->lines)
    if (IsSectionLine(l, name)) {
      bool dup = false;
      for (const String& s : seen) dup = dup || SameText(s, name);
      if (!dup) {
        seen.push_back(name);
        strings.Add(name);
      }
    }
  strings.EndUpdate();
}

void TMemIniFile::ReadSectionValues(StringView section, TStringList& strings) {
  TStringList keys;
  ReadSection(section, keys);
  strings.Clear();
  for (int i = 0; i < keys.Count(); ++i) strings.Add(keys[i] + u"=" + ReadString(section, keys[i], u""));
}

bool TMemIniFile::SectionExists(StringView section) {
  BeforeRead();
  int header, end;
  FindSection(FModel->lines, section, header, end);
  return header >= 0;
}

bool TMemIniFile::ValueExists(StringView section, StringView ident) {
  BeforeRead();
  int header, end;
  FindSection(FModel->lines, section, header, end);
  return header >= 0 && FindKey(FModel->lines, header, end, ident) >= 0;
}

void TMemIniFile::EraseSection(StringView section) {
  while (true) {
    int header, end;
    FindSection(FModel->lines, section, header, end);
    if (header < 0) break;
    FModel->lines.erase(FModel->lines.begin() + header, FModel->lines.begin() + end);
  }
  // The blank separator before a removed last section goes with it.
  while (!FModel->lines.empty() && Trim(FModel->lines.back()).empty()) FModel->lines.pop_back();
}

void TMemIniFile::DeleteKey(StringView section, StringView ident) {
  int header, end;
  FindSection(FModel->lines, section, header, end);
  if (header < 0) return;
  int i = FindKey(FModel->lines, header, end, ident);
  if (i >= 0) FModel->lines.erase(FModel->lines.begin() + i);
}

void TMemIniFile::UpdateFile() {
  const std::string path = ToUTF8(FFileName);
  std::string data = FModel->bom ? "\xEF\xBB\xBF" : "";
  const char* lb = FModel->crlf ? "\r\n" : "\n";
  for (const String& line : FModel->lines) {
    const auto raw = FModel->rawLines.find(line);
    data += raw != FModel->rawLines.end() ? raw->second : ToUTF8(line);
    data += lb;
  }
  WriteFileAtomic(FFileName, data.data(), data.size());
  FModel->known = ::stat(path.c_str(), &FModel->st) == 0;
}

// ---- TKeldraIniFile: every read sees the file, every write reaches it ----

TKeldraIniFile::TKeldraIniFile(String fileName) : TMemIniFile(std::move(fileName)) {}

String TKeldraIniFile::ReadString(StringView section, StringView ident, StringView defaultValue) {
  Refresh();
  return TMemIniFile::ReadString(section, ident, defaultValue);
}

void TKeldraIniFile::WriteString(StringView section, StringView ident, StringView value) {
  Refresh();
  TMemIniFile::WriteString(section, ident, value);
  TMemIniFile::UpdateFile();
}

void TKeldraIniFile::ReadSection(StringView section, TStringList& strings) {
  Refresh();
  TMemIniFile::ReadSection(section, strings);
}

void TKeldraIniFile::ReadSections(TStringList& strings) {
  Refresh();
  TMemIniFile::ReadSections(strings);
}

void TKeldraIniFile::EraseSection(StringView section) {
  Refresh();
  if (!SectionExists(section)) return;
  TMemIniFile::EraseSection(section);
  TMemIniFile::UpdateFile();
}

void TKeldraIniFile::DeleteKey(StringView section, StringView ident) {
  Refresh();
  if (!ValueExists(section, ident)) return;
  TMemIniFile::DeleteKey(section, ident);
  TMemIniFile::UpdateFile();
}

}  // namespace taskelo

#include "core/base/secrets/ini_file.h"

#include "core/base/io/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "core/base/exceptions.h"
#include "core/base/io/encoding.h"

namespace taskelo {

// The file as lines, each with the bytes it was read from and its own line break, so that a
// line no write touches is written back exactly as it was, wherever it sits.
struct TMemIniFile::Model {
  enum TBreak : std::uint8_t { brNone, brCRLF, brLF, brCR };
  enum TForm : std::uint8_t { fmUTF8, fmUTF16LE, fmUTF16BE };
  struct Line {
    String text;
    // The line's bytes as read, without its break; written back while the line is untouched
    // (a hand-edited Windows-1252 line keeps its bytes, whatever its text decoded to).
    std::string raw;
    bool kept = false;
    TBreak brk = brCRLF;
  };
  std::vector<Line> lines;
  TForm form = fmUTF8;
  bool bom = false;
  // The break of new lines: the file's first, CR LF in a file that has none.
  TBreak newBreak = brCRLF;
  // A trailing odd byte of a UTF-16 file, kept as it was.
  std::string tail;
  // Zero bytes without a mark that do not read clearly as UTF-16: the file is read as 8-bit
  // text, but never written, since a write could break it whichever way it is meant.
  bool unknownForm = false;
  // What the file looked like when read, to notice changes by others.
  bool known = false;
  struct stat st {};

  // A line made or changed by a write.
  Line Fresh(String text) const { return Line{std::move(text), std::string(), false, newBreak}; }
  // Appends at the end: a file that ended without a line break still does.
  void Append(String text) {
    Line line = Fresh(std::move(text));
    if (!lines.empty() && lines.back().brk == brNone) {
      lines.back().brk = newBreak;
      line.brk = brNone;
    }
    lines.push_back(std::move(line));
  }
  // Removes lines [from, to); the new last line takes the removed last one's missing break.
  void Erase(std::size_t from, std::size_t to) {
    const bool noFinalBreak = to == lines.size() && to > from && lines.back().brk == brNone;
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.begin() + static_cast<std::ptrdiff_t>(to));
    if (noFinalBreak && !lines.empty()) lines.back().brk = brNone;
  }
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

using TLines = std::vector<TMemIniFile::Model::Line>;

// [begin, end) line range of a section's body; begin = -1 when the section is absent.
void FindSection(const TLines& lines, StringView section, int& header, int& end) {
  header = -1;
  end = static_cast<int>(lines.size());
  String name;
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
    if (!IsSectionLine(lines[i].text, name)) continue;
    if (header >= 0) {
      end = i;
      return;
    }
    if (SameText(name, section)) header = i;
  }
}

int FindKey(const TLines& lines, int header, int end, StringView ident) {
  String name, value;
  for (int i = header + 1; i < end; ++i)
    if (IsKeyLine(lines[i].text, name, value) && SameText(name, ident)) return i;
  return -1;
}

void CheckText(StringView what, StringView s, char16_t forbidden) {
  for (char16_t c : s)
    if (c == u'\r' || c == u'\n' || (forbidden && c == forbidden))
      throw EArgumentException(u"Ini " + String(what) + u" cannot hold this character: " + QuotedStr(s));
}

// The first UTF-16 unit of s that is half of a surrogate pair standing alone, or -1: no Unicode
// encoding can hold it.
int LoneSurrogateAt(StringView s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (IsHighSurrogate(s[i]) && i + 1 < s.size() && IsLowSurrogate(s[i + 1])) {
      ++i;
      continue;
    }
    if (IsHighSurrogate(s[i]) || IsLowSurrogate(s[i])) return static_cast<int>(i);
  }
  return -1;
}

// A file without a byte-order mark that holds zero bytes: text written 8 bits at a time holds
// none, while UTF-16 text of mostly Latin characters (and every line break in it) has one in each
// unit's high byte. The byte order is the one whose high bytes hold the zeros; the file is taken
// as UTF-16 when at least half its units have a zero high byte and the other bytes are seldom
// zero. Anything else (a stray zero byte in 8-bit text, UTF-16 of mostly other scripts) cannot be
// told apart safely: it is read as 8-bit text and never written.
void GuessUTF16(const std::string& data, TMemIniFile::Model& m) {
  if (data.find('\0') == std::string::npos) return;
  std::size_t even = 0, odd = 0;
  for (std::size_t i = 0; i < data.size(); ++i)
    if (data[i] == '\0') ++(i % 2 == 0 ? even : odd);
  const std::size_t units = data.size() / 2;
  const bool littleEndian = odd >= even;
  const std::size_t high = littleEndian ? odd : even, low = littleEndian ? even : odd;
  if (units > 0 && high * 2 >= units && low * 4 <= high) {
    m.form = littleEndian ? TMemIniFile::Model::fmUTF16LE : TMemIniFile::Model::fmUTF16BE;
    return;
  }
  m.unknownForm = true;
}

const char16_t* FormName(TMemIniFile::Model::TForm form) {
  switch (form) {
    case TMemIniFile::Model::fmUTF16LE: return u"UTF-16LE";
    case TMemIniFile::Model::fmUTF16BE: return u"UTF-16BE";
    default: return u"UTF-8";
  }
}

void AppendUnit(std::string& out, char16_t c, bool bigEndian) {
  const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
  out += bigEndian ? hi : lo;
  out += bigEndian ? lo : hi;
}

void AppendEncoded(std::string& out, StringView text, TMemIniFile::Model::TForm form) {
  if (form == TMemIniFile::Model::fmUTF8) {
    AppendUTF8(out, text);
    return;
  }
  for (char16_t c : text) AppendUnit(out, c, form == TMemIniFile::Model::fmUTF16BE);
}

void AppendBreak(std::string& out, TMemIniFile::Model::TBreak brk, TMemIniFile::Model::TForm form) {
  const char16_t* text = brk == TMemIniFile::Model::brCRLF ? u"\r\n"
                         : brk == TMemIniFile::Model::brLF ? u"\n"
                         : brk == TMemIniFile::Model::brCR ? u"\r"
                                                           : u"";
  AppendEncoded(out, text, form);
}

}  // namespace

TMemIniFile::TMemIniFile(String fileName) : FModel(std::make_unique<Model>()), FFileName(std::move(fileName)) {
  Reload();
}

TMemIniFile::~TMemIniFile() = default;

void TMemIniFile::Reload() {
  Model& m = *FModel;
  m = Model();
  const std::string path = ToUTF8(FFileName);
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  m.known = ::stat(path.c_str(), &m.st) == 0;
  std::size_t start = 0;
  if (data.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    m.bom = true;
    start = 3;
  } else if (data.compare(0, 2, "\xFF\xFE") == 0 || data.compare(0, 2, "\xFE\xFF") == 0) {
    m.bom = true;
    m.form = data[0] == '\xFF' ? Model::fmUTF16LE : Model::fmUTF16BE;
    start = 2;
  } else {
    GuessUTF16(data, m);
  }
  bool breakSeen = false;
  auto addLine = [&](std::string raw, String text, Model::TBreak brk) {
    if (brk != Model::brNone && !breakSeen) {
      m.newBreak = brk;
      breakSeen = true;
    }
    m.lines.push_back(Model::Line{std::move(text), std::move(raw), true, brk});
  };
  if (m.form == Model::fmUTF8) {
    // Line breaks are single bytes in UTF-8, so each line is decoded alone: a line that is not
    // UTF-8 is a hand-edited Windows-1252 (ANSI) line.
    const std::string_view body = std::string_view(data).substr(start);
    std::size_t p = 0;
    while (p < body.size()) {
      std::size_t e = body.find_first_of("\r\n", p);
      Model::TBreak brk = Model::brNone;
      std::size_t next = body.size();
      if (e == std::string_view::npos) {
        e = body.size();
      } else if (body[e] == '\r' && e + 1 < body.size() && body[e + 1] == '\n') {
        brk = Model::brCRLF;
        next = e + 2;
      } else {
        brk = body[e] == '\r' ? Model::brCR : Model::brLF;
        next = e + 1;
      }
      const std::string_view bytes = body.substr(p, e - p);
      const auto* u = reinterpret_cast<const std::uint8_t*>(bytes.data());
      String text = TByteInfo::DetectUTF8Encoding(u, bytes.size()) == TByteInfo::udOther
                        ? TEncoding::ANSI()->GetString(u, bytes.size())
                        : FromUTF8(bytes);
      addLine(std::string(bytes), std::move(text), brk);
      p = next;
    }
  } else {
    // UTF-16: the text is the code units themselves, so nothing is lost in decoding.
    const bool be = m.form == Model::fmUTF16BE;
    const std::size_t units = (data.size() - start) / 2;
    m.tail = data.substr(start + units * 2);
    auto unit = [&](std::size_t k) {
      const auto b0 = static_cast<std::uint8_t>(data[start + 2 * k]), b1 = static_cast<std::uint8_t>(data[start + 2 * k + 1]);
      return static_cast<char16_t>(be ? (b0 << 8) | b1 : (b1 << 8) | b0);
    };
    std::size_t k = 0;
    while (k < units) {
      String text;
      std::size_t e = k;
      while (e < units && unit(e) != u'\r' && unit(e) != u'\n') text += unit(e++);
      Model::TBreak brk = Model::brNone;
      std::size_t next = units;
      if (e < units) {
        if (unit(e) == u'\r' && e + 1 < units && unit(e + 1) == u'\n') {
          brk = Model::brCRLF;
          next = e + 2;
        } else {
          brk = unit(e) == u'\r' ? Model::brCR : Model::brLF;
          next = e + 1;
        }
      }
      addLine(data.substr(start + 2 * k, 2 * (e - k)), std::move(text), brk);
      k = next;
    }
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
  Model& m = *FModel;
  m.lines.clear();
  m.tail.clear();
  std::size_t p = 0;
  while (p < text.size()) {
    std::size_t e = text.find_first_of(u"\r\n", p);
    Model::TBreak brk = Model::brNone;
    std::size_t next = text.size();
    if (e == StringView::npos) {
      e = text.size();
    } else if (text[e] == u'\r' && e + 1 < text.size() && text[e + 1] == u'\n') {
      brk = Model::brCRLF;
      next = e + 2;
    } else {
      brk = text[e] == u'\r' ? Model::brCR : Model::brLF;
      next = e + 1;
    }
    m.lines.push_back(Model::Line{String(text.substr(p, e - p)), std::string(), false, brk});
    p = next;
  }
}

String TMemIniFile::Text() const {
  String out;
  for (const Model::Line& l : FModel->lines) {
    out += l.text;
    out += l.brk == Model::brCRLF ? u"\r\n" : l.brk == Model::brLF ? u"\n" : l.brk == Model::brCR ? u"\r" : u"";
  }
  return out;
}

bool TMemIniFile::LookUpValue(StringView section, StringView ident, String& value) const {
  int header, end;
  FindSection(FModel->lines, section, header, end);
  if (header < 0) return false;
  const int i = FindKey(FModel->lines, header, end, ident);
  String name;
  return i >= 0 && IsKeyLine(FModel->lines[i].text, name, value);
}

String TMemIniFile::ReadString(StringView section, StringView ident, StringView defaultValue) {
  String value;
  return LookUpValue(section, ident, value) ? value : String(defaultValue);
}

void TMemIniFile::CheckWritable() const {
  if (FModel->unknownForm)
    throw EArgumentException(u"Cannot write " + FFileName +
                             u": it holds zero bytes but has no byte-order mark and does not read clearly as "
                             u"UTF-16, so its encoding is unknown; the file is left as it is");
}

bool TMemIniFile::HoldsValue(StringView section, StringView ident, StringView value) const {
  String old;
  return LookUpValue(section, ident, old) && old == value;
}

void TMemIniFile::CheckWrite(StringView section, StringView ident, StringView value) const {
  CheckWritable();
  CheckText(u"section", section, u']');
  CheckText(u"name", ident, u'=');
  CheckText(u"value", value, 0);
  if (Trim(section).empty() || Trim(ident).empty()) throw EArgumentException(u"Ini section and name cannot be empty");
  for (StringView part : {section, ident, value}) {
    const int at = LoneSurrogateAt(part);
    // A key given the value it has keeps its line as read: nothing is encoded.
    if (at >= 0 && !HoldsValue(section, ident, value))
      throw EArgumentException(u"Cannot write \"" + String(ident) + u"\" in section [" + String(section) + u"] of " +
                               FFileName + u": " + FormName(FModel->form) + u" cannot hold the lone surrogate U+" +
                               IntToHex(part[static_cast<std::size_t>(at)], 4) + u" it holds");
  }
}

void TMemIniFile::WriteString(StringView section, StringView ident, StringView value) {
  CheckWrite(section, ident, value);
  Model& m = *FModel;
  TLines& lines = m.lines;
  int header, end;
  FindSection(lines, section, header, end);
  const String line = String(ident) + u"=" + String(value);
  if (header < 0) {
    if (!lines.empty() && !Trim(lines.back().text).empty()) m.Append(String());
    m.Append(u"[" + String(section) + u"]");
    m.Append(line);
    return;
  }
  int i = FindKey(lines, header, end, ident);
  if (i >= 0) {
    // The same value again leaves the line as it is, bytes and layout.
    String name, old;
    if (IsKeyLine(lines[i].text, name, old) && old == value) return;
    const Model::TBreak brk = lines[i].brk;
    lines[i] = m.Fresh(line);
    lines[i].brk = brk;
    return;
  }
  // After the section's last non-blank line, so blank separators stay between sections.
  int at = end;
  while (at - 1 > header && Trim(lines[at - 1].text).empty()) --at;
  if (at == static_cast<int>(lines.size())) {
    m.Append(line);
    return;
  }
  lines.insert(lines.begin() + at, m.Fresh(line));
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
    if (IsKeyLine(FModel->lines[i].text, name, value) && FindKey(FModel->lines, header, i, name) < 0) strings.Add(name);
  strings.EndUpdate();
}

void TMemIniFile::ReadSections(TStringList& strings) {
  strings.BeginUpdate();
  strings.Clear();
  String name;
  std::vector<String> seen;
  for (const Model::Line& l : FModel->lines)
    if (IsSectionLine(l.text, name)) {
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
  Model& m = *FModel;
  bool erased = false;
  while (true) {
    int header, end;
    FindSection(m.lines, section, header, end);
    if (header < 0) break;
    m.Erase(static_cast<std::size_t>(header), static_cast<std::size_t>(end));
    erased = true;
  }
  // The blank separator before a removed last section goes with it.
  if (!erased) return;
  std::size_t keep = m.lines.size();
  while (keep > 0 && Trim(m.lines[keep - 1].text).empty()) --keep;
  m.Erase(keep, m.lines.size());
}

void TMemIniFile::DeleteKey(StringView section, StringView ident) {
  int header, end;
  FindSection(FModel->lines, section, header, end);
  if (header < 0) return;
  int i = FindKey(FModel->lines, header, end, ident);
  if (i >= 0) FModel->Erase(static_cast<std::size_t>(i), static_cast<std::size_t>(i) + 1);
}

void TMemIniFile::ReplaceSection(StringView section, const std::vector<std::pair<String, String>>& values) {
  for (const auto& [ident, value] : values) CheckWrite(section, ident, value);
  Model& m = *FModel;
  int header, end;
  FindSection(m.lines, section, header, end);
  if (header < 0) {
    for (const auto& [ident, value] : values) TMemIniFile::WriteString(section, ident, value);
    return;
  }
  // Later sections of the same name go, as erasing would remove them.
  for (;;) {
    int h2 = -1, e2 = static_cast<int>(m.lines.size());
    String name;
    for (int i = end; i < static_cast<int>(m.lines.size()); ++i) {
      if (!IsSectionLine(m.lines[i].text, name)) continue;
      if (h2 >= 0) {
        e2 = i;
        break;
      }
      if (SameText(name, section)) h2 = i;
    }
    if (h2 < 0) break;
    m.Erase(static_cast<std::size_t>(h2), static_cast<std::size_t>(e2));
  }
  std::vector<bool> placed(values.size(), false);
  String name, old;
  for (int i = header + 1; i < end;) {
    if (!IsKeyLine(m.lines[i].text, name, old)) {
      ++i;
      continue;
    }
    std::size_t k = 0;
    while (k < values.size() && !SameText(values[k].first, name)) ++k;
    if (k == values.size() || placed[k]) {
      m.Erase(static_cast<std::size_t>(i), static_cast<std::size_t>(i) + 1);
      --end;
      continue;
    }
    placed[k] = true;
    if (old != values[k].second) TMemIniFile::WriteString(section, name, values[k].second);
    ++i;
  }
  for (std::size_t k = 0; k < values.size(); ++k)
    if (!placed[k]) TMemIniFile::WriteString(section, values[k].first, values[k].second);
}

void TMemIniFile::UpdateFile() {
  CheckWritable();
  const Model& m = *FModel;
  const std::string path = ToUTF8(FFileName);
  std::string data;
  if (m.bom) data = m.form == Model::fmUTF8 ? "\xEF\xBB\xBF" : m.form == Model::fmUTF16LE ? "\xFF\xFE" : "\xFE\xFF";
  for (const Model::Line& line : m.lines) {
    if (line.kept)
      data += line.raw;
    else
      AppendEncoded(data, line.text, m.form);
    AppendBreak(data, line.brk, m.form);
  }
  data += m.tail;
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
  CheckWritable();
  TMemIniFile::EraseSection(section);
  TMemIniFile::UpdateFile();
}

void TKeldraIniFile::DeleteKey(StringView section, StringView ident) {
  Refresh();
  if (!ValueExists(section, ident)) return;
  CheckWritable();
  TMemIniFile::DeleteKey(section, ident);
  TMemIniFile::UpdateFile();
}

}  // namespace taskelo

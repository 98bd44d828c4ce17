// Ini files with the rules of the platform's private-profile functions: section and key names
// compare without regard to ASCII case, names and values are trimmed, a value in matching
// quotes loses them, the first of two equal keys wins, and reads have no length limit.
//
// TMemIniFile holds the file in memory and writes it on UpdateFile; TKeldraIniFile reads the
// file afresh when it has changed on disk and writes every change at once, as the platform's
// functions do. Neither locks: callers serialise access to a shared file with TFileMutex.
//
// A file keeps its form through every write:
// - Every line no write changes is written back with the bytes it was read from and its own
//   line break, wherever it sits; a file that ended without a line break still does. Writing a
//   key the value it already has changes nothing. New lines take the file's first line break
//   (CR LF in a file that has none).
// - The encoding: a file with a UTF-16 byte-order mark (LE or BE) is read and written as
//   UTF-16; so is one without a mark whose zero bytes show it is UTF-16 (most units with a zero
//   high byte, in either order), and it stays without a mark. A file with zero bytes that do not
//   show that clearly is read as 8-bit text and every write to it is refused (EArgumentException
//   naming the file): whatever it is, a write could break it. Any other file is UTF-8, with its
//   UTF-8 mark kept when it has one. In a UTF-8 file a line that is not UTF-8 (by
//   TByteInfo::DetectUTF8Encoding, the one test of what is UTF-8) is a hand-edited Windows-1252
//   line: it reads as such and keeps its bytes while untouched; a line holding encoded
//   surrogates is UTF-8 (FromUTF8: a pair is its character, a lone one U+FFFD).
// - A write the file's encoding cannot hold (a lone surrogate) is refused with
//   EArgumentException naming the file, section and key, before anything changes.
// - The file is replaced through a temporary file renamed over it (WriteFileAtomic): a failed
//   write leaves it as it was.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "core/base/string_list.h"
#include "core/base/strings.h"

namespace taskelo {

class TMemIniFile {
 public:
  // Reads the file if it exists; a missing or unreadable file gives an empty ini.
  explicit TMemIniFile(String fileName);
  virtual ~TMemIniFile();
  TMemIniFile(const TMemIniFile&) = delete;
  TMemIniFile& operator=(const TMemIniFile&) = delete;

  const String& FileName() const noexcept { return FFileName; }

  // The lines of the file (its layout and bytes); public for the file's own helpers.
  struct Model;

  virtual String ReadString(StringView section, StringView ident, StringView defaultValue);
  // Raises EArgumentException for a section, name or value holding a line break, and for a
  // section name holding "]" or a key name holding "=", which the file could not keep.
  virtual void WriteString(StringView section, StringView ident, StringView value);
  int ReadInteger(StringView section, StringView ident, int defaultValue);
  void WriteInteger(StringView section, StringView ident, int value);
  // "1"/"0" as written; reading accepts any integer (non-zero is true).
  bool ReadBool(StringView section, StringView ident, bool defaultValue);
  void WriteBool(StringView section, StringView ident, bool value);

  // Key names of one section, in file order.
  virtual void ReadSection(StringView section, TStringList& strings);
  virtual void ReadSections(TStringList& strings);
  // name=value lines of one section.
  void ReadSectionValues(StringView section, TStringList& strings);
  bool SectionExists(StringView section);
  bool ValueExists(StringView section, StringView ident);
  virtual void EraseSection(StringView section);
  virtual void DeleteKey(StringView section, StringView ident);
  // The section afterwards holds exactly these keys and values, as erasing it and writing them
  // would leave it, but in its place: a key that keeps its value keeps its line, a changed one
  // is rewritten where it stands, keys not given are removed, new ones follow the section's
  // last key; other lines of the section (comments, blank lines) stay. A repeated section
  // beyond the first is removed. Values are checked as WriteString checks them.
  void ReplaceSection(StringView section, const std::vector<std::pair<String, String>>& values);

  // Writes the file (TMemIniFile); TKeldraIniFile has nothing pending.
  virtual void UpdateFile();
  void SetText(StringView text);
  String Text() const;

 protected:
  // Called before every read; the live file re-reads what changed on disk.
  virtual void BeforeRead() {}
  // Raises what WriteString raises for a write the file cannot take.
  void CheckWrite(StringView section, StringView ident, StringView value) const;
  // Raises EArgumentException naming the file when its encoding could not be told.
  void CheckWritable() const;
  // The value of the section's key as ReadString gives it; false when the section or the key is
  // missing. Reads the lines as they are (no re-read of a live file).
  bool LookUpValue(StringView section, StringView ident, String& value) const;
  // Whether the section's key already has this value.
  bool HoldsValue(StringView section, StringView ident, StringView value) const;
  // Re-reads the file when it changed since the last read.
  void Refresh();
  void Reload();
  std::unique_ptr<Model> FModel;
  String FFileName;
};

class TKeldraIniFile : public TMemIniFile {
 public:
  explicit TKeldraIniFile(String fileName);

  String ReadString(StringView section, StringView ident, StringView defaultValue) override;
  void WriteString(StringView section, StringView ident, StringView value) override;
  void ReadSection(StringView section, TStringList& strings) override;
  void ReadSections(TStringList& strings) override;
  void EraseSection(StringView section) override;
  void DeleteKey(StringView section, StringView ident) override;
  void UpdateFile() override {}

 protected:
  void BeforeRead() override { Refresh(); }
};

}  // namespace taskelo

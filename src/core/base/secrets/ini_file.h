// Ini files with the rules of the platform's private-profile functions: section and key names
// compare without regard to ASCII case, names and values are trimmed, a value in matching
// quotes loses them, the first of two equal keys wins, and reads have no length limit.
//
// TMemIniFile holds the file in memory and writes it on UpdateFile; TKeldraIniFile reads the
// file afresh when it has changed on disk and writes every change at once, as the platform's
// functions do. Both write through a temporary file renamed over the target, keep the lines
// they do not change (comments, layout) and keep the file's line breaks and byte-order mark.
// Neither locks: callers serialise access to a shared file with TFileMutex.
#pragma once

#include <memory>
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

  // Writes the file (TMemIniFile); TKeldraIniFile has nothing pending.
  virtual void UpdateFile();
  void SetText(StringView text);
  String Text() const;

 protected:
  struct Model;
  // Called before every read; the live file re-reads what changed on disk.
  virtual void BeforeRead() {}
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

// The options store: the only way the settings framework touches the disk.
//
// Settings live in two ini files, the per-user file and the machine-wide file
// (GetProductUserIniFileName, GetProductIniFileName). Each file is read into memory once per
// process, on first use, and shared by every store of that file. A store selects a section
// (its key), reads and writes typed values there, and writes the file back on Commit under the
// file's TFileMutex. Option groups see a store as IZBOptionsReader while loading and as
// IZBOptionsWriter while saving.
//
// What stays true:
// - Every read and write needs a key ("Key Name not set!" otherwise).
// - Text values keep their line breaks: CR LF (and a lone CR or LF) is stored as "{[CRLF]}"
//   and read back as CR LF, so a value is always one line of the file.
// - Commit writes back only what this process changed: under the file mutex it reads the file
//   afresh, replays the changes made since the last write-back (values written, sections
//   erased) and writes the result, which becomes the shared image. Two processes that save
//   different groups therefore keep each other's values; for one group, the last save wins.
// - The file keeps its form (see TMemIniFile): a section erased and written again, as a group
//   saves, is replaced in place, so a save that changes one value changes that value's line
//   only, and a save that changes nothing writes the file back byte for byte.
// - The shared images are locked per file, so stores of one file may be used from several
//   threads; a caller that needs a group's values written together still keeps to one thread.
// - A store that wrote something and is released without Commit commits when destroyed,
//   swallowing any error.
#pragma once

#include <memory>

#include "core/base/core_types.h"
#include "core/base/date_time.h"
#include "core/base/export.h"
#include "core/base/interface.h"
#include "core/base/string_list.h"
#include "core/base/strings.h"
#include "core/base/weak_reference.h"

namespace taskelo {
TASKELO_API_BEGIN

class IZBOptionStore : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBOptionStore)
  TASKELO_INTERFACE_GUID("{0DE49369-39B3-4043-8328-C0A1E9E02775}")
  // The current key becomes name; with erase the section of that name is removed first.
  virtual void SetKey(const String& name, bool erase) = 0;
  // With a key set: saves it and makes key + "_" + name current; without one acts as SetKey.
  // With erase the (new) current section is removed.
  virtual void PushKey(const String& name, bool erase) = 0;
  // Back to the key saved by the last PushKey; with none saved, no key is set.
  virtual void PopKey() = 0;
  virtual TZBOptionType GetOptionType() = 0;
  // True when the file has a section of that name (letter case ignored).
  virtual bool HasKey(const String& name) = 0;
  // Writes the file back; raises the file mutex's time-out and the file errors.
  virtual void Commit() = 0;
};

class IZBOptionsReader : public virtual IZBOptionStore {
 public:
  TASKELO_INTERFACE(IZBOptionsReader)
  TASKELO_INTERFACE_GUID("{30AF55F8-F7A9-4873-930F-93E893E8D3E6}")
  // A missing value, or one that does not convert, gives the default.
  virtual bool ReadBool(const String& name, bool defaultValue) = 0;
  virtual TDateTime ReadDate(const String& name, TDateTime defaultValue) = 0;
  virtual TDateTime ReadDateTime(const String& name, TDateTime defaultValue) = 0;
  virtual double ReadFloat(const String& name, double defaultValue) = 0;
  virtual int ReadInteger(const String& name, int defaultValue) = 0;
  virtual String ReadString(const String& name, const String& defaultValue) = 0;
  virtual TDateTime ReadTime(const String& name, TDateTime defaultValue) = 0;
  // The key names of the current section, in file order; list must not be null.
  virtual void ReadCurrentSectionNames(TStringList* list) = 0;
  // The section names of the file; list must not be null.
  virtual void GetSectionNames(TStringList* list) = 0;
  // False for an empty name.
  virtual bool ValueExists(const String& name) = 0;
};

class IZBOptionsWriter : public virtual IZBOptionStore {
 public:
  TASKELO_INTERFACE(IZBOptionsWriter)
  TASKELO_INTERFACE_GUID("{F5F72633-A55D-46A0-8DBC-5A6EFC9E5D37}")
  // A write with an empty name does nothing (and does not mark the store modified).
  virtual void WriteBool(const String& name, bool value) = 0;
  virtual void WriteDate(const String& name, TDateTime value) = 0;
  virtual void WriteDateTime(const String& name, TDateTime value) = 0;
  virtual void WriteFloat(const String& name, double value) = 0;
  virtual void WriteInteger(const String& name, int value) = 0;
  virtual void WriteString(const String& name, const String& value) = 0;
  virtual void WriteTime(const String& name, TDateTime value) = 0;
  // The ini file's name.
  virtual String GetFilename() = 0;
};

using IZBOptionsReaderPtr = std::shared_ptr<IZBOptionsReader>;
using IZBOptionsWriterPtr = std::shared_ptr<IZBOptionsWriter>;

class TZBOptionsStore : public TInterfacedObject, public virtual IZBOptionsReader, public virtual IZBOptionsWriter {
 public:
  // Binds the shared image of the user or machine file, loading it on its first use in the
  // process: under the file's mutex (10000 ms for the machine file, the default for the user
  // file) the folder is created and the file read (UTF-8, a missing file is empty). A user
  // folder that cannot be created raises; the machine folder usually lies where only the
  // administrator may write, so there a missing folder just gives an empty image.
  explicit TZBOptionsStore(TZBOptionType optionType);
  ~TZBOptionsStore() override;

  void SetKey(const String& name, bool erase) override;
  void PushKey(const String& name, bool erase) override;
  void PopKey() override;
  TZBOptionType GetOptionType() override { return FOptionType; }
  bool HasKey(const String& name) override;
  void Commit() override;

  bool ReadBool(const String& name, bool defaultValue) override;
  TDateTime ReadDate(const String& name, TDateTime defaultValue) override;
  TDateTime ReadDateTime(const String& name, TDateTime defaultValue) override;
  double ReadFloat(const String& name, double defaultValue) override;
  int ReadInteger(const String& name, int defaultValue) override;
  String ReadString(const String& name, const String& defaultValue) override;
  TDateTime ReadTime(const String& name, TDateTime defaultValue) override;
  void ReadCurrentSectionNames(TStringList* list) override;
  void GetSectionNames(TStringList* list) override;
  bool ValueExists(const String& name) override;

  void WriteBool(const String& name, bool value) override;
  void WriteDate(const String& name, TDateTime value) override;
  void WriteDateTime(const String& name, TDateTime value) override;
  void WriteFloat(const String& name, double value) override;
  void WriteInteger(const String& name, int value) override;
  void WriteString(const String& name, const String& value) override;
  void WriteTime(const String& name, TDateTime value) override;
  String GetFilename() override;

  bool IsModified() const noexcept { return FModified; }
  const String& CurrentKey() const noexcept { return FSection; }

  // Drops both shared images; the next store reads its file afresh. Runs when the library
  // unloads; tests call it to start from the disk. Stores alive keep the image they bound.
  static void FreeSharedFiles() noexcept;

  struct TSharedFile;

 private:
  void CheckKey() const;
  // The stored text of the current key's value; empty when missing.
  String ReadRaw(const String& name);
  void WriteRaw(const String& name, const String& text);
  void EraseSection(const String& section);

  // Constant after construction.
  std::shared_ptr<TSharedFile> FInifile;
  TZBOptionType FOptionType;
  // One store is used by one thread at a time (a load or save pass).
  String FSection;
  TStringList FKeyStack;  // saved keys, most recent first
  bool FModified = false;
};

TASKELO_API_END
}  // namespace taskelo

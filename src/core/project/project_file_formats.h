// Which project file form a file name means, the project readers and writers of every form, the
// compressed container (a zip archive holding the text form) and the factories that pick a
// reader or writer by the file name. Nobody else chooses a format: the application instance and
// the save-project action hand a file name to TProjectReaderFactory / TProjectWriterFactory.
//
// Extensions: ".qxp5" text language, ".qxx5" XML, ".qxz5" zip holding the text language;
// ".kdxml" is written on request; ".qxp", ".qxpz", ".qxp2" to ".qxp4" and ".qxz2" to ".qxz4"
// (and any extension the version rule maps to version 1) are legacy KDXML projects, read and
// upgraded.
//
// Every writer builds the whole file in memory and replaces the old file atomically; when the
// project cannot be written, it raises an Exception naming the file and the reason and the old
// file stays as it was.
#pragma once

#include <memory>

#include "core/foundation/services/project_interface.h"
#include "core/base/io/encoding.h"
#include "core/project/project_interfaces.h"

namespace taskelo {

class TXMLDocument;

TASKELO_ENUM(TProjectFileType, std::uint8_t, dsl, xml, kdxml);

// The version, compression and text form a lower-cased extension (with its dot) stands for.
TProjectFileVersion GetProjectVersion(const String& extension, bool& compressed, TProjectFileType& fileType);

// Saving never leaves a file that its own name cannot read back: a name whose extension the
// readers take for an earlier version (".qxp", ".qxp4", ".xml", none ...) or that no reader takes
// (".qxp6") gets no project. Empty for a name a project may be saved under (".qxp5", ".qxz5",
// ".qxx5" and the ".kdxml" export, letter case ignored), else the error naming the file and,
// from savedAs, the names the saver takes.
String ProjectSaveNameError(const String& fileName, StringView savedAs = u".qxp5, .qxz5 or .qxx5");

// The state of a project file as this process read or wrote it last (noted by the load and by
// every project writer), and whether the file changed since: another hand wrote it. False for a
// file never noted.
void NoteProjectFile(const String& fileName);
bool ProjectFileChanged(const String& fileName);

// Where a project read from fileName is saved without a new name: fileName itself, or, for a
// file of an earlier version, the same name with ".qxp5" beside it (the old file stays as it was).
String ProjectSavePath(const String& fileName);

// --- The compressed container ---

// The entry name of a version's project text ("project.zbp8" for version 5).
String ZipEntryName(TProjectFileVersion version);
// The fixed archive password of containers of projects that have an edit password.
extern const char16_t* const cProjectZipPassword;

class IZBProjectZipStream : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBProjectZipStream)
  TASKELO_INTERFACE_GUID("{7D637D86-3139-4DA1-842C-3D07C7585D82}")
  // Writes an archive holding the stream (from its start) as "project.zbp8"; replaces the file
  // atomically.
  virtual bool SaveStreamToZip(const String& fileName, TStream& stream, bool usePassword) = 0;
  // The entry of the version, else the first entry, into the stream; false when the archive
  // holds no entry. Raises for an unsafe or oversize entry and an unreadable archive.
  virtual bool LoadStreamFromZip(const String& fileName, TProjectFileVersion version, TStream& stream) = 0;
};
using IZBProjectZipStreamPtr = std::shared_ptr<IZBProjectZipStream>;
IZBProjectZipStreamPtr NewProjectZipStream();

// --- Readers ---

class TXMLProjectReader : public TInterfacedObject, public virtual IProjectReader {
 public:
  explicit TXMLProjectReader(TProjectFileVersion version = qx5) : FProjectVersion(version) {}
  bool GetIsModified() override { return FProjectVersion < qx5; }
  TProjectFileVersion GetProjectVersion() override { return FProjectVersion; }
  void LoadFromFile(const String& fileName, IZBProjectPtr& project) override;
  // Raises "Error loading project : " + the parser's reason for a document that does not
  // parse, and "The file holds no project" when its root object is not a project.
  void LoadFromStream(TStream& stream, IZBProjectPtr& project) override;

 private:
  TProjectFileVersion FProjectVersion;
};

// Legacy projects (versions 1 to 4): the older document shapes are rewritten, the KDXML reader
// builds the tree and UpgradeTo8 turns the old "Main"/"OnFailure" pair into a "Default" list.
class TKDXMLProjectReader : public TInterfacedObject, public virtual IProjectReader {
 public:
  explicit TKDXMLProjectReader(TProjectFileVersion version) : FProjectVersion(version) {}
  bool GetIsModified() override { return true; }
  TProjectFileVersion GetProjectVersion() override { return FProjectVersion; }
  void LoadFromFile(const String& fileName, IZBProjectPtr& project) override;
  void LoadFromStream(TStream& stream, IZBProjectPtr& project) override;
  static IZBProjectPtr UpgradeTo8(const IZBProjectPtr& project);
  // The rewrites of older versions, applied to a loaded document.
  static void RenameVariableScopes(TXMLDocument& document);
  static void MoveGlobalScripts(TXMLDocument& document);

 private:
  TProjectFileVersion FProjectVersion;
};

class TZipProjectReader : public TInterfacedObject, public virtual IProjectReader {
 public:
  explicit TZipProjectReader(IProjectReaderPtr reader) : FReader(std::move(reader)) {}
  bool GetIsModified() override { return FReader->GetIsModified(); }
  TProjectFileVersion GetProjectVersion() override { return FReader->GetProjectVersion(); }
  // Raises "The archive <file> holds no project" for an archive without an entry.
  void LoadFromFile(const String& fileName, IZBProjectPtr& project) override;
  void LoadFromStream(TStream& stream, IZBProjectPtr& project) override;

 private:
  IProjectReaderPtr FReader;
};

// --- Writers ---

class TDSLProjectWriter : public TInterfacedObject, public virtual IProjectWriter {
 public:
  bool WriteToFile(const IZBProjectPtr& project, const String& fileName, const TEncoding* encoding) override;
  bool WriteToStream(const IZBProjectPtr& project, TStream& stream, const TEncoding* encoding,
                     bool prettyFormat) override;
};

class TXMLProjectWriter : public TInterfacedObject, public virtual IProjectWriter {
 public:
  // Writes the file name with its extension changed to ".qxx5".
  bool WriteToFile(const IZBProjectPtr& project, const String& fileName, const TEncoding* encoding) override;
  bool WriteToStream(const IZBProjectPtr& project, TStream& stream, const TEncoding* encoding,
                     bool prettyFormat) override;
};

class TKDXMLProjectWriter : public TInterfacedObject, public virtual IProjectWriter {
 public:
  bool WriteToFile(const IZBProjectPtr& project, const String& fileName, const TEncoding* encoding) override;
  bool WriteToStream(const IZBProjectPtr& project, TStream& stream, const TEncoding* encoding,
                     bool prettyFormat) override;
};

class TCompressedProjectWriter : public TInterfacedObject, public virtual IProjectWriter {
 public:
  explicit TCompressedProjectWriter(IProjectWriterPtr writer) : FWriter(std::move(writer)) {}
  // The archive's entry is enciphered with the archive password when the project has an edit
  // password.
  bool WriteToFile(const IZBProjectPtr& project, const String& fileName, const TEncoding* encoding) override;
  bool WriteToStream(const IZBProjectPtr& project, TStream& stream, const TEncoding* encoding,
                     bool prettyFormat) override;

 private:
  IProjectWriterPtr FWriter;
};

class TProjectReaderFactory {
 public:
  // Raises "Invalid project file format" for a version-5 extension other than ".qxp5",
  // ".qxx5" and ".qxz5".
  static IProjectReaderPtr CreateReader(const String& fileName);
};

class TProjectWriterFactory {
 public:
  static IProjectWriterPtr CreateWriter(const String& fileName);
};

}  // namespace taskelo

#include "core/project/project_file_formats.h"

#include <sys/stat.h>

#include <mutex>
#include <string>
#include <unordered_map>

#include "core/base/format.h"
#include "core/base/strings.h"
#include "core/base/io/files.h"
#include "core/base/io/path.h"
#include "core/base/io/streams.h"
#include "core/base/secrets/secret_registry.h"
#include "core/project/action_node.h"
#include "core/serialization/dsl/serialization_dsl.h"
#include "core/serialization/kdxml/kdxml_serializer.h"
#include "core/serialization/xml_format/xml_serializer.h"
#include "platform/xml/xml_dom.h"
#include "platform/zip/zip_archive.h"

namespace taskelo {

const char16_t* const cProjectZipPassword = u"gu3xkrhpnbvc:";

TProjectFileVersion GetProjectVersion(const String& extension, bool& compressed, TProjectFileType& fileType) {
  fileType = dsl;
  if (extension == u".qxpz") {
    compressed = true;
    return qx1;
  }
  if (extension == u".qxp") {
    compressed = false;
    return qx1;
  }
  compressed = extension.size() >= 4 && extension[3] == u'z';
  int digit = 0;
  if (extension.size() >= 5 && extension[4] >= u'0' && extension[4] <= u'9') digit = extension[4] - u'0';
  switch (digit) {
    case 0: return qx1;
    case 2: return qx2;
    case 3: return qx3;
    case 4: return qx4;
    default:
      if (SameText(extension, u".qxx5")) fileType = xml;
      return qx5;
  }
}

String ProjectSaveNameError(const String& fileName, StringView savedAs) {
  const String ext = LowerCase(ExtractFileExt(fileName));
  if (ext == u".qxp5" || ext == u".qxz5" || ext == u".qxx5" || ext == u".kdxml") return String();
  bool compressed = false;
  TProjectFileType fileType = dsl;
  const String why = GetProjectVersion(ext, compressed, fileType) != qx5
                         ? u"a file of this name is read as a project of an earlier version"
                         : u"no project reader takes a file of this name";
  return u"Cannot save the project to " + fileName + u": " + why + u"; a project is saved as " + String(savedAs) +
         u". Nothing was written.";
}

namespace {

// A file's identity and content stamp: a write through WriteFileAtomic makes a new inode.
struct TFileState {
  dev_t Device = 0;
  ino_t Inode = 0;
  off_t Size = 0;
  struct timespec Modified {};
  bool operator==(const TFileState& o) const {
    return Device == o.Device && Inode == o.Inode && Size == o.Size && Modified.tv_sec == o.Modified.tv_sec &&
           Modified.tv_nsec == o.Modified.tv_nsec;
  }
};

bool StateOf(const std::string& file, TFileState& state) {
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0) return false;
  state = {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
  return true;
}

std::mutex& FileStatesLock() {
  static std::mutex lock;
  return lock;
}

std::unordered_map<std::string, TFileState>& FileStates() {
  static auto* states = new std::unordered_map<std::string, TFileState>();
  return *states;
}

}  // namespace

void NoteProjectFile(const String& fileName) {
  const std::string file = ToUTF8(fileName);
  TFileState state;
  if (!StateOf(file, state)) return;
  std::lock_guard<std::mutex> guard(FileStatesLock());
  FileStates()[file] = state;
}

bool ProjectFileChanged(const String& fileName) {
  const std::string file = ToUTF8(fileName);
  TFileState noted;
  {
    std::lock_guard<std::mutex> guard(FileStatesLock());
    const auto at = FileStates().find(file);
    if (at == FileStates().end()) return false;
    noted = at->second;
  }
  TFileState now;
  return !StateOf(file, now) || !(now == noted);
}

String ProjectSavePath(const String& fileName) {
  if (fileName.empty() || ProjectSaveNameError(fileName).empty()) return fileName;
  return ChangeFileExt(fileName, u".qxp5");
}

String ZipEntryName(TProjectFileVersion version) {
  switch (version) {
    case qx1: return u"project.zbp";
    case qx2: return u"project.zbp2";
    case qx3: return u"project.zbp6";
    case qx4: return u"project.zbp7";
    default: return u"project.zbp8";
  }
}

// --- Container ---

namespace {

class TZBProjectZipToStream : public TInterfacedObject, public virtual IZBProjectZipStream {
 public:
  bool SaveStreamToZip(const String& fileName, TStream& stream, bool usePassword) override {
    TMemoryStream buffer;
    stream.SetPosition(0);
    buffer.LoadFromStream(stream);
    const TBytes archive =
        BuildSingleEntryZip(u"project.zbp8", buffer.Bytes(), usePassword ? String(cProjectZipPassword) : String());
    WriteFileAtomic(fileName, archive);
    return true;
  }

  bool LoadStreamFromZip(const String& fileName, TProjectFileVersion version, TStream& stream) override {
    TBytes data;
    String entry;
    if (!ReadZipEntry(fileName, ZipEntryName(version), cProjectZipPassword,
                      static_cast<std::uint64_t>(TDSLProjectReader::cMaxStreamBytes), data, entry))
      return false;
    stream.SetPosition(0);
    stream.Write(data.data(), static_cast<std::int64_t>(data.size()));
    return true;
  }
};

IZBProjectPtr ProjectOf(const ISerializablePtr& obj) {
  auto project = Supports<IZBProject>(obj);
  if (!project) throw Exception(u"The file holds no project");
  return project;
}

ISerializablePtr SerializableOf(const IZBProjectPtr& project) {
  auto obj = Supports<ISerializable>(project);
  if (!obj) throw EArgumentNilException(u"No project to write");
  return obj;
}

}  // namespace

IZBProjectZipStreamPtr NewProjectZipStream() { return std::make_shared<TZBProjectZipToStream>(); }

// --- Readers ---

void TXMLProjectReader::LoadFromFile(const String& fileName, IZBProjectPtr& project) {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream, project);
}

void TXMLProjectReader::LoadFromStream(TStream& stream, IZBProjectPtr& project) {
  project = nullptr;
  stream.SetPosition(0);
  TXMLReader reader;
  if (!reader.LoadFromStream(stream)) throw Exception(u"Error loading project : " + reader.GetErrorString());
  ISerializablePtr obj;
  reader.Deserialize(nullptr, obj);
  project = ProjectOf(obj);
  // Values of names that no property has were ignored: the host may say so.
  ReportUnknownProperties(reader.IgnoredProperties());
  ReportReadWarnings(reader.ReadWarnings());
}

void TZipProjectReader::LoadFromFile(const String& fileName, IZBProjectPtr& project) {
  TMemoryStream buffer;
  if (!NewProjectZipStream()->LoadStreamFromZip(fileName, FReader->GetProjectVersion(), buffer))
    throw Exception(u"The archive " + fileName + u" holds no project");
  buffer.SetPosition(0);
  LoadFromStream(buffer, project);
}

void TZipProjectReader::LoadFromStream(TStream& stream, IZBProjectPtr& project) {
  FReader->LoadFromStream(stream, project);
}

// --- Writers ---

namespace {

// The project as its file holds it, read again only when a value holding a password is in
// question: a value the file held is the user's, written back as it was. Nothing is kept at load,
// so a load costs nothing for it. A file the run itself saved holds only values that passed this
// check.
class TProjectAsStored {
 public:
  explicit TProjectAsStored(String fileName) : FFileName(std::move(fileName)) {}

  // Whether the object at the value's place in the file holds the same value in that property.
  bool Holds(const TSecretInClear& value) {
    String text;
    return ValueAt(Root(FRead, FRoot), value, text) && text == value.Value;
  }

  // Whether the file holds no value there, so that each read makes one afresh (an identity the
  // system makes when the file holds none): two reads of the file give two different values, and
  // neither is this one. A project that has no file yet holds only identities the system made.
  bool MadeAfresh(const TSecretInClear& value) {
    if (FFileName.empty() || !FileExists(FFileName)) return true;
    String first, second;
    return ValueAt(Root(FRead, FRoot), value, first) && ValueAt(Root(FReadAgain, FAgain), value, second) &&
           first != second && first != value.Value && second != value.Value;
  }

  // Whether the project file changed since this process read or wrote it.
  bool Changed() const { return ProjectFileChanged(FFileName); }

 private:
  // The property's value in the object at the value's place in a read of the file.
  static bool ValueAt(const ISerializablePtr& root, const TSecretInClear& value, String& text) {
    ISerializablePtr obj = root;
    for (std::size_t i = 1; i < value.Chain.size() && obj; ++i) {
      ISerializablePtr next;
      int at = 0;
      obj->GetChildren([&](const ISerializablePtr& child) {
        if (at++ == value.Chain[i].Index) next = child;
      });
      obj = std::move(next);
    }
    IMetaObject* impl = obj ? obj->GetImplementation() : nullptr;
    if (!impl || GetSerializeName(*impl) != value.Owner) return false;
    for (auto& [name, held] : ClearValuesOf(obj))
      if (name == value.Property) {
        text = std::move(held);
        return true;
      }
    return false;
  }

  const ISerializablePtr& Root(bool& read, ISerializablePtr& root) {
    if (read) return root;
    read = true;
    if (FFileName.empty() || !FileExists(FFileName)) return root;
    try {
      TQuietUnknownProperties quiet;  // said when the project was loaded
      IZBProjectPtr project;
      TProjectReaderFactory::CreateReader(FFileName)->LoadFromFile(FFileName, project);
      root = Supports<ISerializable>(project);
    } catch (const std::exception&) {
      root = nullptr;  // nothing to compare with: every such value is the run's
    }
    return root;
  }

  String FFileName;
  bool FRead = false, FReadAgain = false;
  ISerializablePtr FRoot, FAgain;
};

// Where a value sits, for a user to find it: its object, and the action it belongs to with its
// description and its place (the list and the position of each action level, from 1).
String PlaceOf(const TSecretInClear& value) {
  IActionNodePtr action;
  String list, positions;
  for (std::size_t i = 0; i < value.Chain.size(); ++i) {
    const ISerializablePtr& obj = value.Chain[i].Object;
    if (auto target = Supports<ITarget>(obj)) {
      list = target->GetListName();
      positions.clear();
      action = nullptr;
      continue;
    }
    auto node = Supports<IActionNode>(obj);
    if (!node || Supports<IRootActionNode>(obj)) continue;
    auto parent = i > 0 ? Supports<IActionNode>(value.Chain[i - 1].Object) : nullptr;
    int position = 0;
    for (int k = 0; parent && k < parent->GetChildActionCount(); ++k)
      if (parent->GetChildAction(k) == node) position = k + 1;
    positions += (positions.empty() ? String() : String(u".")) + IntToStr(position);
    action = node;
  }
  String place = u"property \"" + value.Property + u"\" of " + value.Owner;
  if (!action) return place;
  IMetaObject* impl = action->GetImplementation();
  if (action != Supports<IActionNode>(value.Chain.back().Object) && impl)
    place += u" in " + GetSerializeName(*impl);
  place += u" \"" + TSecretRegistry::Mask(action->GetDescription()) + u"\" (";
  if (!list.empty()) place += u"list " + list + u", ";
  return place + u"action " + positions + u")";
}

// A password's value never reaches a project file in clear: a run can put one into a value the
// file stores in clear (a property set's value set from a password variable, say). Such a save
// fails naming the property and its action, and the file stays as it was. A value the project
// file held when it was read is the user's own and is written as it was.
// An identity the system made (an object's ID, made afresh on each read of a file that holds
// none) holds a password only by chance (a one-letter one, say): it is written. A value that is a
// whole password (a GUID-shaped API key copied into an ID property) is never such an identity.
bool IsMadeIdentity(const TSecretInClear& value, TProjectAsStored& stored) {
  TGUID guid;
  if (!EndsText(u"id", value.Property) || !TryStringToGUID(value.Value, guid)) return false;
  // A GUID's text is its 36 units, braced or not: the value is one of the two.
  const String inner = value.Value.size() == 38 ? value.Value.substr(1, 36) : value.Value;
  if (TSecretRegistry::Knows(inner) || TSecretRegistry::Knows(u"{" + inner + u"}")) return false;
  return stored.MadeAfresh(value);
}

void RefuseSecretsInClear(const IZBProjectPtr& project, const String& fileName) {
  TProjectAsStored stored(project->GetFileName());
  TSecretInClear found;
  const auto refused = [&](const TSecretInClear& value) {
    return !stored.Holds(value) && !IsMadeIdentity(value, stored);
  };
  if (!FindSecretInClear(SerializableOf(project), refused, found)) return;
  // A value the user stored is known only from the file as it is now.
  const String changed = stored.Changed() ? u" (the project file changed since it was read, so a value it held "
                                            u"then is not known as the user's)"
                                          : String();
  throw Exception(u"Cannot write the project " + (fileName.empty() ? String() : fileName + u" ") + u": the " +
                  PlaceOf(found) + u" holds the value of a password, which a project file keeps only enciphered" +
                  changed);
}

}  // namespace

bool TDSLProjectWriter::WriteToFile(const IZBProjectPtr& project, const String& fileName, const TEncoding* encoding) {
  RefuseSecretsInClear(project, fileName);
  TDSLWriterFactory::CreateWriter()->WriteToFile(project, fileName, encoding);
  NoteProjectFile(fileName);
  return true;
}

bool TDSLProjectWriter::WriteToStream(const IZBProjectPtr& project, TStream& stream, const TEncoding* encoding,
                                      bool) {
  RefuseSecretsInClear(project, String());
  TDSLWriterFactory::CreateWriter()->WriteToStream(project, stream, encoding);
  return true;
}

bool TXMLProjectWriter::WriteToFile(const IZBProjectPtr& project, const String& fileName, const TEncoding*) {
  const String target = ChangeFileExt(fileName, u".qxx5");
  RefuseSecretsInClear(project, target);
  // Written straight to a temporary file that replaces the file only when complete.
  String walkError;  // set when the objects could not be written, not the file
  try {
    WriteFileAtomic(target, [&](TStream& stream) {
      TXMLStreamWriter writer(stream, true);
      try {
        writer.WriteProject(project);
      } catch (const Exception& e) {
        if (!writer.SaveFailed() && !dynamic_cast<const EStreamError*>(&e)) walkError = e.Message();
        throw;
      }
    });
  } catch (const Exception&) {
    if (!walkError.empty()) throw Exception(u"Cannot write the project " + target + u" : " + walkError);
    throw Exception(u"Cannot write the project " + target);
  }
  NoteProjectFile(target);
  return true;
}

bool TXMLProjectWriter::WriteToStream(const IZBProjectPtr& project, TStream& stream, const TEncoding*,
                                      bool prettyFormat) {
  RefuseSecretsInClear(project, String());
  stream.SetPosition(0);
  TXMLStreamWriter writer(stream, prettyFormat);
  try {
    writer.WriteProject(project);
  } catch (const Exception& e) {
    // What was handed over is taken back: the stream holds a whole project or none.
    try {
      stream.SetSize(0);
    } catch (const Exception&) {  // a stream that cannot be cut keeps the piece
    }
    if (writer.SaveFailed() || dynamic_cast<const EStreamError*>(&e)) return false;
    throw Exception(u"Cannot write the project : " + e.Message());
  }
  return true;
}

bool TKDXMLProjectWriter::WriteToFile(const IZBProjectPtr& project, const String& fileName, const TEncoding*) {
  RefuseSecretsInClear(project, fileName);
  TKDXMLWriter writer(false);
  if (!writer.WriteRootObject(SerializableOf(project)))
    throw Exception(u"Cannot write the project " + fileName + u" : " + writer.LastError());
  writer.SetPrettyFormat(true);
  if (!writer.SaveFile(fileName)) throw Exception(u"Cannot write the project " + fileName);
  NoteProjectFile(fileName);
  return true;
}

bool TKDXMLProjectWriter::WriteToStream(const IZBProjectPtr& project, TStream& stream, const TEncoding*,
                                        bool prettyFormat) {
  RefuseSecretsInClear(project, String());
  TKDXMLWriter writer(false);
  if (!writer.WriteRootObject(SerializableOf(project)))
    throw Exception(u"Cannot write the project : " + writer.LastError());
  writer.SetPrettyFormat(prettyFormat);
  stream.SetPosition(0);
  return writer.SaveToStream(stream);
}

bool TCompressedProjectWriter::WriteToFile(const IZBProjectPtr& project, const String& fileName,
                                           const TEncoding* encoding) {
  TMemoryStream buffer;
  if (!FWriter->WriteToStream(project, buffer, encoding, false)) return false;
  buffer.SetPosition(0);
  if (!NewProjectZipStream()->SaveStreamToZip(fileName, buffer, !project->GetEditPassword().empty())) return false;
  NoteProjectFile(fileName);
  return true;
}

bool TCompressedProjectWriter::WriteToStream(const IZBProjectPtr& project, TStream& stream, const TEncoding* encoding,
                                             bool prettyFormat) {
  return FWriter->WriteToStream(project, stream, encoding, prettyFormat);
}

// --- Factories ---

IProjectReaderPtr TProjectReaderFactory::CreateReader(const String& fileName) {
  const String ext = LowerCase(ExtractFileExt(fileName));
  bool compressed = false;
  TProjectFileType fileType = dsl;
  const TProjectFileVersion version = GetProjectVersion(ext, compressed, fileType);
  if (version != qx5) {
    IProjectReaderPtr reader = std::make_shared<TKDXMLProjectReader>(version);
    return compressed ? std::make_shared<TZipProjectReader>(reader) : reader;
  }
  if (ext == u".qxp5") return std::make_shared<TDSLProjectReader>(qx5);
  if (ext == u".qxx5") return std::make_shared<TXMLProjectReader>(qx5);
  if (ext == u".qxz5") return std::make_shared<TZipProjectReader>(std::make_shared<TDSLProjectReader>(qx5));
  throw Exception(u"Invalid project file format");
}

IProjectWriterPtr TProjectWriterFactory::CreateWriter(const String& fileName) {
  const String ext = LowerCase(ExtractFileExt(fileName));
  if (ext == u".qxz5") return std::make_shared<TCompressedProjectWriter>(std::make_shared<TDSLProjectWriter>());
  if (ext == u".qxx5") return std::make_shared<TXMLProjectWriter>();
  if (ext == u".kdxml") return std::make_shared<TKDXMLProjectWriter>();
  return std::make_shared<TDSLProjectWriter>();
}

}  // namespace taskelo

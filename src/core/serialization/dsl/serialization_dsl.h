// Reading and writing whole projects in the text project language (".qxp5" files and the
// entry inside ".qxz5" containers).
//
// The writer emits one block per object (serialize name, "begin", properties in name order,
// dynamic "as." properties, children, "end"), one line per property, script blocks for
// properties of type "TScriptProperty", two spaces of indentation per level. The reader parses
// with TDSLParser and turns any recorded parse error into one exception that lists every error
// with its line and character.
//
// The crypto algorithm for encrypted properties is the project's (ISerializationCipherSource).
// Writers and readers are made per call and are not shared between threads.
#pragma once

#include <cstdint>
#include <memory>

#include "core/foundation/services/project_interface.h"
#include "core/base/secrets/crypto.h"
#include "core/serialization/serialization_common.h"

namespace taskelo {

class TEncoding;
class TStream;

// Backslash, double quote, "+", "=" and ">" each get a backslash in front.
String EscapeString(StringView text);
// The reverse, replacement by replacement in the order of EscapeString.
String UnEscapeString(StringView text);

class IDSLWriter : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IDSLWriter)
  TASKELO_INTERFACE_GUID("{C21EC4B2-AF97-4A06-89B3-BF9C1F1C6B71}")
  // Replaces the file atomically: a failed write leaves the old file as it was. A null encoding
  // is the configured project file encoding.
  virtual void WriteToFile(const IZBProjectPtr& project, const String& fileName, const TEncoding* encoding) = 0;
  // Writes the encoding's byte-order mark, then the project. Nothing reaches the stream when
  // the write fails before the end.
  virtual void WriteToStream(const IZBProjectPtr& project, TStream& stream, const TEncoding* encoding) = 0;
};
using IDSLWriterPtr = std::shared_ptr<IDSLWriter>;

class TDSLWriter : public TInterfacedObject, public virtual IDSLWriter, public virtual ICustomPropertyWriter {
 public:
  void WriteToFile(const IZBProjectPtr& project, const String& fileName, const TEncoding* encoding) override;
  void WriteToStream(const IZBProjectPtr& project, TStream& stream, const TEncoding* encoding) override;
  // A dynamic property, written as "as." + name unless it is an empty string.
  void WriteProperty(const String& name, TCustomPropType propType, const String& value) override;

 private:
  void WriteObject(const ISerializablePtr& obj, bool isRoot);
  void WriteProperties(IMetaObject& obj);
  void WriteProperty(const String& name, const String& value, bool isScript);
  void WriteLine(StringView text);
  void WriteIndent();
  static bool IsKeyword(StringView text);
  // Hands the text made so far to the stream, encoded, once it has grown past a few pages.
  void FlushText(bool always);

  String FText;      // the output not yet handed to the stream
  TStream* FStream = nullptr;              // set only during a write
  const TEncoding* FEncoding = nullptr;    // set only during a write
  int FIndent = 0;   // never below 0
  TCryptoAlgorithm FCryptoAlgorithm = TCryptoAlgorithm::Blowfish;
};

class TDSLWriterFactory {
 public:
  static IDSLWriterPtr CreateWriter();
};

// Reads the text language. LoadFromStream parses the text from the stream's position to its end
// (encoding from its byte-order mark, else UTF-8 when the bytes are valid UTF-8, else the ANSI
// code page) and raises Exception "Error
// parsing project. Errors Reported: " with one line "Error <n> [<line>],[<character>]
// <description>" per recorded error; LoadFromFile opens the file with writers denied first.
class TDSLProjectReader : public TInterfacedObject, public virtual IProjectReader {
 public:
  // The largest stream a reader takes, in bytes: four bytes for each character the parser's
  // input limit allows, so that no encoding is refused before the parser's own check.
  static constexpr std::int64_t cMaxStreamBytes = 4LL * 64 * 1024 * 1024;

  explicit TDSLProjectReader(TProjectFileVersion version = qx5) : FProjectVersion(version) {}

  bool GetIsModified() override { return false; }
  TProjectFileVersion GetProjectVersion() override { return FProjectVersion; }
  // Raises "The project text holds no project" when the root object is not a project.
  void LoadFromStream(TStream& stream, IZBProjectPtr& project) override;
  void LoadFromFile(const String& fileName, IZBProjectPtr& project) override;

 private:
  TProjectFileVersion FProjectVersion;
};

class TDSLReaderFactory {
 public:
  static IProjectReaderPtr CreateReader();
};

}  // namespace taskelo

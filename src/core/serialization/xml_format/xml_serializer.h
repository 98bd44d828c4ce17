// The XML project format (".qxx5"): a direct image of an object tree. One element per object,
// named by its serialize name, holding one element per persisted property (lower-cased name,
// escaped text or CDATA), then "as."-prefixed elements for dynamic properties, then the elements
// of its children. TXMLWriter builds the document and saves it; TXMLReader walks a loaded
// document and creates objects through the serialization registry.
//
// Readers take outside input: object nesting is capped (kMaxXMLObjectDepth), a failed load
// reports the parser's reason with line and column, and nothing crashes on malformed content.
#pragma once

#include <memory>
#include <unordered_map>
#include <utility>

#include "core/foundation/services/project_interface.h"
#include "core/serialization/cipher_source.h"
#include "core/base/secrets/crypto.h"
#include "core/base/weak_reference.h"
#include "core/serialization/serialization_common.h"
#include "platform/xml/xml_dom.h"

namespace taskelo {

class TEncoding;
class TStream;

// Deepest object nesting either XML reader or writer follows; deeper trees are refused with an
// error instead of exhausting the stack (and a writer meeting a child cycle stops there).
constexpr int kMaxXMLObjectDepth = 256;

class IXMLFiler : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IXMLFiler)
  TASKELO_INTERFACE_GUID("{1E3B0F1B-1D6D-4334-B668-E1245638CD3F}")
  virtual String GetFileName() const = 0;
  virtual std::shared_ptr<TXMLDocument> GetXMLDocument() const = 0;
  virtual TXMLNode GetCurrentElement() const = 0;
};

class IXMLWriter : public virtual IXMLFiler {
 public:
  TASKELO_INTERFACE(IXMLWriter)
  TASKELO_INTERFACE_GUID("{F895D311-1D91-49BB-84E0-085CCB74E39F}")
  virtual bool GetPrettyFormat() const = 0;
  virtual void SetPrettyFormat(bool value) = 0;
  virtual void WriteObject(const ISerializablePtr& obj) = 0;
  virtual bool WriteRootObject(const ISerializablePtr& root) = 0;
  virtual bool WriteProject(const IZBProjectPtr& project) = 0;
  virtual void SetFileName(const String& value) = 0;
  virtual bool WriteToFile(const String& fileName, const TEncoding* encoding) = 0;
  virtual bool WriteToStream(TStream& stream, const TEncoding* encoding) = 0;
  virtual String SaveAsXMLString() = 0;
};

class IXMLReader : public virtual IXMLFiler {
 public:
  TASKELO_INTERFACE(IXMLReader)
  TASKELO_INTERFACE_GUID("{22F6E364-9BD2-4399-862F-6D2FE420FC43}")
  virtual String GetErrorString() const = 0;
  virtual void Deserialize(const ISerializablePtr& root, ISerializablePtr& obj) = 0;
  virtual bool LoadFile(const String& fileName) = 0;
  virtual bool LoadFromStream(TStream& stream) = 0;
  virtual bool LoadFromXMLString(const String& text) = 0;
  virtual bool LoadFromXMLDoc(const std::shared_ptr<TXMLDocument>& document) = 0;
};

// The state both directions share: the document and the element being filled or read.
class TXMLFiler : public TInterfacedObject, public virtual IXMLFiler {
 public:
  String GetFileName() const override { return FFileName; }
  std::shared_ptr<TXMLDocument> GetXMLDocument() const override { return FDocument; }
  TXMLNode GetCurrentElement() const override { return FCurrentElement; }

 protected:
  String FFileName;
  std::shared_ptr<TXMLDocument> FDocument;
  TXMLNode FCurrentElement;
};

class TXMLWriter : public TXMLFiler, public virtual IXMLWriter, public virtual ICustomPropertyWriter {
 public:
  TXMLWriter() = default;
  // Writes into an existing document under the given element.
  TXMLWriter(std::shared_ptr<TXMLDocument> ADocument, const TXMLNode& AParentElement);

  bool GetPrettyFormat() const override { return FPrettyFormat; }
  void SetPrettyFormat(bool value) override { FPrettyFormat = value; }
  // Raises when an object has no serialize name; WriteRootObject turns that into false.
  void WriteObject(const ISerializablePtr& obj) override;
  bool WriteRootObject(const ISerializablePtr& root) override;
  // Takes the project's cipher for encrypted properties, then writes it as the root.
  bool WriteProject(const IZBProjectPtr& project) override;
  void SetFileName(const String& value) override { FFileName = value; }
  // Replaces the file atomically: without a document, or when saving fails, the old file stays.
  bool WriteToFile(const String& fileName, const TEncoding* encoding) override;
  // The document's declaration decides the encoding; the argument is accepted for callers that
  // pass one and is not consulted.
  bool WriteToStream(TStream& stream, const TEncoding* encoding) override;
  String SaveAsXMLString() override;

  void WriteProperty(const String& name, TCustomPropType propType, const String& value) override;

  // Why the last WriteRootObject returned false; empty after a success.
  const String& LastError() const noexcept { return FLastError; }
  TCryptoAlgorithm CryptoAlgorithm() const noexcept { return FCryptoAlgorithm; }
  void SetCryptoAlgorithm(TCryptoAlgorithm value) noexcept { FCryptoAlgorithm = value; }

 private:
  void WriteObjectAt(const ISerializablePtr& obj, int depth);
  void WriteProperties(ISerializable& obj);
  void PrettyFormatDocument();

  bool FPrettyFormat = false;
  int FIndent = 0;
  String FLastError;
  TCryptoAlgorithm FCryptoAlgorithm = TCryptoAlgorithm::Blowfish;
};

// Writes a project in the same form straight to a stream, without building a document: the very
// bytes TXMLWriter's document saves as (pretty-printed when asked), handed over a few pages at a
// time, so that the save takes time and memory in proportion to the project.
class TXMLStreamWriter : public TInterfacedObject, public virtual ICustomPropertyWriter {
 public:
  TXMLStreamWriter(TStream& stream, bool prettyFormat);
  ~TXMLStreamWriter() override;
  // Raises what the walk raises (as TXMLWriter's WriteRootObject records it); SaveFailed() tells
  // a failure of the text itself (a character the document could not have saved).
  void WriteProject(const IZBProjectPtr& project);
  bool SaveFailed() const noexcept { return FSaveFailed; }

  void WriteProperty(const String& name, TCustomPropType propType, const String& value) override;

 private:
  void WriteObjectAt(const ISerializablePtr& obj, int depth);
  void WriteProperties(ISerializable& obj);
  void WriteValue(const String& elementName, const String& value, bool asCData);
  // Before a child of the element open at the given level: its line and indentation.
  void BeforeChild();

  TStream& FStream;
  bool FPrettyFormat;
  bool FSaveFailed = false;
  std::unique_ptr<TXMLTextWriter> FOut;
  std::vector<String> FOpen;        // the elements open, outermost first
  std::vector<bool> FHasChildren;   // per open element: a child has been written
  TCryptoAlgorithm FCryptoAlgorithm = TCryptoAlgorithm::Blowfish;
};

class TXMLReader : public TXMLFiler, public virtual IXMLReader {
 public:
  TXMLReader() = default;
  // Reads from an existing document starting at the parent element's first child. Raises
  // "TXMLReader.Create - AParentElement has zero child nodes!" when it has none.
  TXMLReader(std::shared_ptr<TXMLDocument> ADocument, const TXMLNode& AParentElement);

  String GetErrorString() const override { return FErrorString; }
  // Builds the object tree of the loaded document; obj stays null when there is nothing to
  // read or the root type is unknown (and the class-not-found hook does not ask to raise).
  // Raises "Invalid project file" when the document element is not "taskelo".
  void Deserialize(const ISerializablePtr& root, ISerializablePtr& obj) override;
  bool LoadFile(const String& fileName) override;
  bool LoadFromStream(TStream& stream) override;
  bool LoadFromXMLString(const String& text) override;
  bool LoadFromXMLDoc(const std::shared_ptr<TXMLDocument>& document) override;

  const ISerializablePtr& Root() const noexcept { return FRoot; }
  // The element names of the last Deserialize that named no property or class of their object
  // (their values were ignored), in document order.
  const std::vector<TIgnoredProperty>& IgnoredProperties() const noexcept { return FIgnored; }
  // What the last read took although the file meant something else by it (TChildNameCheck).
  const std::vector<String>& ReadWarnings() const noexcept { return FChildNames.Warnings(); }

 private:
  // What an element name stands for in a class: the lower-cased name ("as." taken off a
  // dynamic property's), and the published writable property or else the creatable class it
  // names.
  struct TNameInfo {
    String Name;
    bool IsCustom = false;
    const TMetaProperty* Property = nullptr;
    const TMetaClass* ChildClass = nullptr;
  };
  using TNameKey = std::pair<const TMetaClass*, const void*>;
  struct TNameKeyHash {
    std::size_t operator()(const TNameKey& k) const noexcept {
      return std::hash<const void*>()(k.first) * 31 + std::hash<const void*>()(k.second);
    }
  };

  void ReadObject(const ISerializablePtr& obj, const ISerializablePtr& root, int depth);
  const TNameInfo& NameInfoOf(const TMetaClass& cls, const TXMLNode& child);
  bool FinishLoad(bool loaded);

  ISerializablePtr FRoot;
  String FErrorString;
  ISerializationCipherSourcePtr FCipherSource;  // the root project, once reading has begun
  TXMLNode FParentElement;  // set by the second constructor: its children are read
  // Element names already looked up in this Deserialize, by class and the element's NameKey.
  std::unordered_map<TNameKey, TNameInfo, TNameKeyHash> FNames;
  TNameInfo FUncachedName;  // the answer for a name that has no key
  std::vector<TIgnoredProperty> FIgnored;
  TChildNameCheck FChildNames;
};

// Copies source through the XML format: a new object of the same type with the same persisted
// content, whose root object is dest (copy is null when the type is not registered).
void CopyXMLObject(const ISerializablePtr& source, const ISerializablePtr& dest, ISerializablePtr& copy);

namespace xml_format_internal {
// Loads a document from a file, stream or text; on failure fills errorString with the parser's
// reason, "Line : " and "Char : " on lines of their own, and returns false. Never raises.
bool LoadDocument(const std::shared_ptr<TXMLDocument>& doc, const std::function<bool()>& load, String& errorString);
// Value of a property element: CDATA data or the first child's text, unescaped; empty
// without a child.
String ElementValue(const TXMLNode& element);
// True when the value must go in a CDATA section: a line break, tab or space in it.
bool NeedsCData(StringView value);
// A newly made declaration for the file encoding and the named document element.
TXMLNode NewDocument(std::shared_ptr<TXMLDocument>& doc, StringView documentElement);
// Sets one state on an object and clears its states however the scope is left.
class TStatesScope {
 public:
  TStatesScope(ISerializable& obj, TObjectState state) : FObj(obj) { FObj.SetObjectStates(TObjectStates{state}); }
  ~TStatesScope() {
    try {
      FObj.SetObjectStates(TObjectStates{});
    } catch (...) {
    }
  }
  TStatesScope(const TStatesScope&) = delete;
  TStatesScope& operator=(const TStatesScope&) = delete;

 private:
  ISerializable& FObj;
};

// "<where>" text naming an element by its path from the document element, for messages.
String ElementPath(const TXMLNode& element);
// A string-list property (TStrings).
bool IsStringListType(const TTypeInfo& type);
// Refuses objects nested deeper than kMaxXMLObjectDepth.
[[noreturn]] void RaiseTooDeep(const TXMLNode& element);
}  // namespace xml_format_internal

}  // namespace taskelo

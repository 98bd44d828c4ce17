// KDXML, the older generic XML form of an object tree: project files of versions 1 to 4, the
// project export, projects saved as ".kdxml" and the deep copy used to clone actions. Every
// "Object" element names its implementation class and carries its object ID ("XMLID"); every
// "Property" element names its type, so a value whose property type has changed since it was
// written can be converted (TSerializationRegistry type converters) when it is read.
#pragma once

#include <memory>

#include "core/base/weak_reference.h"
#include "core/serialization/serialization_common.h"
#include "platform/xml/xml_dom.h"

namespace taskelo {

class TStream;

class IKDXMLFiler : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IKDXMLFiler)
  TASKELO_INTERFACE_GUID("{9B255038-6A32-47CB-871F-058DD4545DD8}")
  virtual String GetFileName() const = 0;
  virtual std::shared_ptr<TXMLDocument> GetXMLDocument() const = 0;
  virtual TXMLNode GetCurrentElement() const = 0;
};

class IKDXMLWriter : public virtual IKDXMLFiler {
 public:
  TASKELO_INTERFACE(IKDXMLWriter)
  TASKELO_INTERFACE_GUID("{B1B17C32-6ECA-4F94-B5CE-03A22916E497}")
  virtual bool GetPrettyFormat() const = 0;
  virtual void SetPrettyFormat(bool value) = 0;
  virtual void WriteObject(const ISerializablePtr& obj) = 0;
  virtual bool WriteRootObject(const ISerializablePtr& root) = 0;
  virtual void SetFileName(const String& value) = 0;
  virtual bool SaveFile(const String& fileName) = 0;
  virtual bool SaveToStream(TStream& stream) = 0;
  virtual String SaveAsXMLString() = 0;
};

class IKDXMLReader : public virtual IKDXMLFiler {
 public:
  TASKELO_INTERFACE(IKDXMLReader)
  TASKELO_INTERFACE_GUID("{87A0E285-06E8-459C-B193-84ADA502C6EE}")
  virtual String GetErrorString() const = 0;
  virtual void ReadRootObject(const ISerializablePtr& existing, const ISerializablePtr& root, ISerializablePtr& obj) = 0;
  virtual void ReadObject(const ISerializablePtr& existing, const ISerializablePtr& root, ISerializablePtr& obj) = 0;
  virtual bool LoadFile(const String& fileName) = 0;
  virtual bool LoadFromStream(TStream& stream) = 0;
  virtual bool LoadFromXMLString(const String& text) = 0;
  virtual bool LoadFromXMLDoc(const std::shared_ptr<TXMLDocument>& document) = 0;
};

class TKDXMLFiler : public TInterfacedObject, public virtual IKDXMLFiler {
 public:
  String GetFileName() const override { return FFileName; }
  std::shared_ptr<TXMLDocument> GetXMLDocument() const override { return FDocument; }
  TXMLNode GetCurrentElement() const override { return FCurrentElement; }

 protected:
  String FFileName;
  std::shared_ptr<TXMLDocument> FDocument;
  TXMLNode FCurrentElement;
};

class TKDXMLWriter : public TKDXMLFiler, public virtual IKDXMLWriter, public virtual ICustomPropertyWriter {
 public:
  // forceDefaults is kept for callers that pass it; no rule of the format depends on it.
  explicit TKDXMLWriter(bool forceDefaults = false) : FForceDefaults(forceDefaults) {}
  // Writes into an existing document under the given element.
  TKDXMLWriter(std::shared_ptr<TXMLDocument> ADocument, const TXMLNode& AParentElement);

  bool GetPrettyFormat() const override { return FPrettyFormat; }
  void SetPrettyFormat(bool value) override { FPrettyFormat = value; }
  // Gives an object without an ID a new GUID first (the object keeps it).
  void WriteObject(const ISerializablePtr& obj) override;
  bool WriteRootObject(const ISerializablePtr& root) override;
  void SetFileName(const String& value) override { FFileName = value; }
  // Replaces the file atomically; false when there is no document or anything failed.
  bool SaveFile(const String& fileName) override;
  bool SaveToStream(TStream& stream) override;
  String SaveAsXMLString() override;

  void WriteProperty(const String& name, TCustomPropType propType, const String& value) override;
  // Dynamic properties always carry a type here: raises ENotSupportedException "not supported".
  void WriteProperty(const String& name, const String& value);

  // Why the last WriteRootObject returned false; empty after a success.
  const String& LastError() const noexcept { return FLastError; }
  bool ForceDefaults() const noexcept { return FForceDefaults; }

 private:
  void WriteObjectAt(const ISerializablePtr& obj, int depth);
  void WriteProperties(ISerializable& obj);
  void PrettyFormatDocument();

  bool FPrettyFormat = false;
  int FIndent = 0;
  String FLastError;
  bool FForceDefaults = false;
};

class TKDXMLReader : public TKDXMLFiler, public virtual IKDXMLReader {
 public:
  TKDXMLReader() = default;
  // Reads from an existing document starting at the parent element's first child. Raises
  // "TKDXMLReader.Create - AParentElement has zero child nodes!" when it has none.
  TKDXMLReader(std::shared_ptr<TXMLDocument> ADocument, const TXMLNode& AParentElement);

  String GetErrorString() const override { return FErrorString; }
  // Reads the first object element. With `existing`, reads into it when the element names its
  // class; otherwise creates the object by class name (old names mapped). obj is null when
  // nothing could be read. Property assignment errors pass through.
  void ReadRootObject(const ISerializablePtr& existing, const ISerializablePtr& root, ISerializablePtr& obj) override;
  // The next object element after the one read last (the first one on the first call).
  void ReadObject(const ISerializablePtr& existing, const ISerializablePtr& root, ISerializablePtr& obj) override;
  bool LoadFile(const String& fileName) override;
  bool LoadFromStream(TStream& stream) override;
  bool LoadFromXMLString(const String& text) override;
  bool LoadFromXMLDoc(const std::shared_ptr<TXMLDocument>& document) override;

  const ISerializablePtr& Root() const noexcept { return FRoot; }

 private:
  void ReadElement(const TXMLNode& element, const ISerializablePtr& existing, const ISerializablePtr& root,
                   ISerializablePtr& obj);
  void ReadData(const ISerializablePtr& obj, const ISerializablePtr& root, int depth);
  void ReadProperty(ISerializable& obj, const TXMLNode& element);
  void ReadCustomProperty(ICustomPropertyObject& obj, const TXMLNode& element);
  TXMLNode FirstObjectElement() const;
  void ResetPosition();

  ISerializablePtr FRoot;
  String FErrorString;
  TXMLNode FParentElement;  // set by the second constructor: its children are read
  bool FStarted = false;    // ReadObject has read its first element
};

// Whether a value stored under type name `storedType` can be assigned to a property now of
// type `currentType` without a converter.
bool KDXMLTypesCompatible(const String& storedType, const String& currentType);

// A deep copy through KDXML: a new object of source's class with the same property values,
// children and object IDs, whose root object is root. Null when source's class is unknown.
ISerializablePtr CopyKDXMLObject(const ISerializablePtr& source, const ISerializablePtr& root);

}  // namespace taskelo

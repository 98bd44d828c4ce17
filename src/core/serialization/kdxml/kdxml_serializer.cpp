/*
 * Turns a tree of serializable objects into a KDXML document and builds objects back from one. The
 * writer goes down the tree depth first with FCurrentElement as its cursor: an object becomes an
 * "Object" element that holds its properties, its custom properties and its child objects. The
 * reader needs a document first, from its constructor or a Load call; ReadRootObject then reads
 * the first object and ReadObject moves on to the next sibling. Each stored property type is
 * compared with the type the property has now, and a value that neither fits nor converts is
 * dropped. CopyKDXMLObject runs both halves in a row.
 */
#include "core/serialization/kdxml/kdxml_serializer.h"

#include "core/foundation/metadata/class_info.h"
#include "core/base/format.h"
#include "core/foundation/metadata/rtti.h"
#include "core/base/io/files.h"
#include "core/foundation/xml/xml_utils.h"
#include "core/serialization/xml_format/xml_serializer.h"

#include "core/serialization/serialization_registry.h"

namespace taskelo {

using namespace xml_format_internal;

namespace {

// Starts behind node, so node itself is never returned; comments and text between elements are
// passed over, and an empty node marks the end.
TXMLNode NextElement(TXMLNode node) {
  for (node = node.NextSibling(); node && node.NodeType() != ntElement; node = node.NextSibling()) {
  }
  return node;
}

TXMLNode FirstElement(const TXMLNode& parent) {
  TXMLNode node = parent.FirstChild();
  while (node && node.NodeType() != ntElement) node = node.NextSibling();
  return node;
}

// The first child's CDATA data or text, unescaped; empty without a child.
String FirstChildValue(const TXMLNode& element) { return ElementValue(element); }

// The data of a CDATA first child, unescaped; empty when the first child is anything else.
String FirstCDataValue(const TXMLNode& element, bool& found) {
  // Only the first child counts: a text node ahead of the CDATA section gives found = false and an
  // empty value.
  TXMLNode first = element.FirstChild();
  found = first && first.NodeType() == ntCData;
  return found ? UnEscapeForXML(first.NodeValue()) : String();
}

// The name under which the type-compatibility rule compares type names: upper-cased, every
// string-like type name folded into "STRING".
String CompatName(const String& typeName) {
  // "WideString" and "TScriptProperty" both end as "STRING" through the table, while "String" gets
  // there by upper-casing alone.
  String u = UpperCase(typeName);
  static const char16_t* const kStringNames[] = {u"UTF8STRING",  u"WIDESTRING", u"UNICODESTRING",
                                                 u"ANSISTRING",  u"SHORTSTRING", u"TSTRINGS",
                                                 u"TVARIABLENAME", u"TSCRIPTPROPERTY"};
  for (const char16_t* s : kStringNames)
    if (u == s) return u"STRING";
  return u;
}

// The two names may differ or be equal, but one list must hold both: INTEGER and INT64 pass with
// the integer list, INTEGER and WORDBOOL pass with none.
bool BothIn(const String& a, const String& b, std::initializer_list<const char16_t*> names) {
  bool inA = false, inB = false;
  for (const char16_t* n : names) {
    inA = inA || a == n;
    inB = inB || b == n;
  }
  return inA && inB;
}

}  // namespace

// The rule is symmetric but does not chain: Int64 fits Integer and Integer fits
// TBuildVariableType, yet Int64 does not fit TBuildVariableType, because no single list holds
// both.
bool KDXMLTypesCompatible(const String& storedType, const String& currentType) {
  if (storedType == currentType) return true;
  String s = CompatName(storedType), c = CompatName(currentType);
  if (s == c) return true;
  return BothIn(s, c, {u"BOOLEAN", u"WORDBOOL"}) || BothIn(s, c, {u"INTEGER", u"CARDINAL", u"INT64"}) ||
         BothIn(s, c, {u"INTEGER", u"TBUILDVARIABLETYPE"});
}

// --- TKDXMLWriter ---

TKDXMLWriter::TKDXMLWriter(std::shared_ptr<TXMLDocument> ADocument, const TXMLNode& AParentElement) {
  // Lets WriteObject append below an element of a document the caller already has; WriteRootObject
  // instead moves the cursor to a new "KDXML" document.
  FDocument = std::move(ADocument);
  FCurrentElement = AParentElement;
}

bool TKDXMLWriter::WriteRootObject(const ISerializablePtr& root) {
  FLastError.clear();
  if (!root) {
    FLastError = u"No object to write";
    return false;
  }
  // Only Exception becomes a false result with its message in FLastError; an exception of another
  // type passes through to the caller.
  try {
    FCurrentElement = NewDocument(FDocument, u"KDXML");
    WriteObject(root);
    return true;
  } catch (const Exception& e) {
    FLastError = e.Message();
    return false;
  }
}

void TKDXMLWriter::WriteObject(const ISerializablePtr& obj) { WriteObjectAt(obj, 0); }

// The new element is made current before the properties and children are written, so they attach
// to it. An object at depth kMaxXMLObjectDepth raises, and ReadData applies the same limit,
// counting from 0 as well.
void TKDXMLWriter::WriteObjectAt(const ISerializablePtr& obj, int depth) {
  if (!obj) return;
  TStatesScope states(*obj, osWriting);
  if (!FDocument || !FCurrentElement) return;
  IMetaObject* impl = obj->GetImplementation();
  if (!impl) throw Exception(u"No implementation object to write");
  if (depth >= kMaxXMLObjectDepth) RaiseTooDeep(FCurrentElement);
  // Writing changes the source here: an object without an ID gets one, which stays with it after
  // the save.
  if (obj->GetObjectID().empty()) obj->SetObjectID(NewGUIDString());
  TXMLNode element = FDocument->CreateElement(u"Object");
  element.SetAttribute(u"Class", MetaClassOf(*impl).ClassName());
  element.SetAttribute(u"XMLID", obj->GetObjectID());
  FCurrentElement.AppendChild(element);
  FCurrentElement = element;
  // Properties go ahead of the children because ReadData works in document order: an object has
  // its values before its children are added.
  WriteProperties(*obj);
  obj->GetChildren([&](const ISerializablePtr& child) { WriteObjectAt(child, depth + 1); });
  // Steps back out, so that the next sibling lands beside this element and not inside it.
  FCurrentElement = element.ParentNode();
}

// SerializeIfForced overrides both the IsStored test and the omission of default ordinals, but an
// empty string or string list is still left out.
void TKDXMLWriter::WriteProperties(ISerializable& obj) {
  IMetaObject& impl = *obj.GetImplementation();
  for (const TMetaProperty* prop : GetObjectTypeInfo(impl).props) {
    if (!prop->IsReadable() || !prop->IsWritable()) continue;
    bool forced = prop->HasAttribute<SerializeIfForced>();
    if (!forced && !prop->IsStored(impl)) continue;
    const TTypeInfo& type = prop->PropType();
    // The element joins the tree only at the end of the loop body, so a "continue" on the way
    // simply discards it.
    TXMLNode element = FDocument->CreateElement(u"Property");
    String value = TValueUtils::GetPropAsString(impl, prop);
    if (type.IsStringKind()) {
      if (value.empty()) continue;
      bool multi = NeedsCData(value);
      // ReadProperty uses this mark to decide whether a "String" value must come from a CDATA
      // section. The text is escaped in both forms, and both are unescaped on reading.
      element.SetAttribute(u"MultiValue", multi ? u"1" : u"0");
      String escaped = EscapeForXML(value, true, false);
      element.AppendChild(multi ? FDocument->CreateCDATASection(escaped) : FDocument->CreateTextNode(escaped));
    } else if (type.Kind == TTypeKind::tkClass) {
      if (!IsStringListType(type) || value.empty()) continue;
      element.AppendChild(FDocument->CreateCDATASection(value));
    } else {
      if (type.IsOrdinal() && !forced && prop->IsDefaultValue(impl)) continue;
      if (TValueUtils::IsBoolType(type)) value = LowerCase(value);
      element.AppendChild(FDocument->CreateTextNode(EscapeForXML(value, true, false)));
    }
    element.SetAttribute(u"name", prop->Name());
    element.SetAttribute(u"type", prop->TypeName());
    FCurrentElement.AppendChild(element);
  }
  if (auto custom = dynamic_cast<ICustomPropertyObject*>(&obj)) custom->WriteProperties(*this);
}

// Unlike a published string, an empty custom value is written, so that reading calls
// UpdateProperty with the empty text.
void TKDXMLWriter::WriteProperty(const String& name, TCustomPropType propType, const String& value) {
  if (!FDocument || !FCurrentElement) return;
  // Kinds ordered after ptStrings are skipped without an error, so the order of TCustomPropType
  // matters here.
  if (static_cast<int>(propType) > static_cast<int>(ptStrings)) return;
  TXMLNode element = FDocument->CreateElement(u"CustomProperty");
  String escaped = EscapeForXML(value, true, false);
  bool multi = false;
  if (propType == ptString || propType == ptStrings) {
    multi = NeedsCData(value);
    element.SetAttribute(u"MultiValue", multi ? u"1" : u"0");
  }
  element.AppendChild(multi ? FDocument->CreateCDATASection(escaped) : FDocument->CreateTextNode(escaped));
  element.SetAttribute(u"name", name);
  // The constant's own name is stored, such as "ptString"; ReadCustomProperty compares with these
  // exact spellings, so renaming a constant changes the format.
  element.SetAttribute(u"type", TypeInfoOf<TCustomPropType>().GetEnumName(static_cast<int>(propType)));
  FCurrentElement.AppendChild(element);
}

// Without a property kind there is nothing to put in the type attribute, so this overload always
// raises.
void TKDXMLWriter::WriteProperty(const String& /*name*/, const String& /*value*/) {
  throw ENotSupportedException(u"not supported");
}

// Formats the document held by the writer, not a copy, and starts again from indent 0 at each
// save.
void TKDXMLWriter::PrettyFormatDocument() {
  if (!FPrettyFormat) return;
  TXMLNode root = FDocument->DocumentElement();
  if (!root) return;
  FIndent = 0;
  PrettyFormatXML(root, 2, FIndent);
}

bool TKDXMLWriter::SaveFile(const String& fileName) {
  if (!FDocument) return false;
  try {
    PrettyFormatDocument();
    WriteFileAtomic(fileName, [&](TStream& stream) { XMLSaveToStream(*FDocument, stream); });
    // The name is remembered only once the file is complete; a failed save keeps the earlier one
    // and leaves FLastError untouched.
    FFileName = fileName;
    return true;
  } catch (const Exception&) {
    return false;
  }
}

bool TKDXMLWriter::SaveToStream(TStream& stream) {
  if (!FDocument) return false;
  try {
    PrettyFormatDocument();
    XMLSaveToStream(*FDocument, stream);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

// An empty result stands for both a missing document and a failed save.
String TKDXMLWriter::SaveAsXMLString() {
  if (!FDocument) return String();
  try {
    PrettyFormatDocument();
    return FDocument->Xml();
  } catch (const Exception&) {
    return String();
  }
}

// --- TKDXMLReader ---

TKDXMLReader::TKDXMLReader(std::shared_ptr<TXMLDocument> ADocument, const TXMLNode& AParentElement) {
  // Checked before any field is set: a reader placed on an element needs something below it to
  // read.
  if (!AParentElement || !AParentElement.HasChildNodes())
    throw Exception(u"TKDXMLReader.Create - AParentElement has zero child nodes!");
  FDocument = std::move(ADocument);
  FParentElement = AParentElement;
  FCurrentElement = AParentElement.FirstChild();
}

// Clearing the parent makes FirstObjectElement fall back to the document's own root, and clearing
// FStarted makes the next ReadObject start over; otherwise reading would go on in the previous
// document.
void TKDXMLReader::ResetPosition() {
  FParentElement = TXMLNode();
  FCurrentElement = TXMLNode();
  FStarted = false;
  FRoot = nullptr;
}

bool TKDXMLReader::LoadFile(const String& fileName) {
  auto doc = TXMLDocument::Create();
  // The new document takes the old one's place before loading, so a failed load does not bring the
  // earlier document back.
  FDocument = doc;
  FFileName = fileName;
  ResetPosition();
  return LoadDocument(doc, [&] { return doc->Load(fileName); }, FErrorString);
}

bool TKDXMLReader::LoadFromStream(TStream& stream) {
  auto doc = TXMLDocument::Create();
  FDocument = doc;
  ResetPosition();
  return LoadDocument(doc, [&] {
    // Reading begins at the start of the stream, wherever the caller left its position.
    stream.SetPosition(0);
    return XMLLoadFromStream(*doc, stream);
  }, FErrorString);
}

bool TKDXMLReader::LoadFromXMLString(const String& text) {
  auto doc = TXMLDocument::Create();
  FDocument = doc;
  ResetPosition();
  return LoadDocument(doc, [&] { return doc->LoadXML(text); }, FErrorString);
}

// A null document is accepted and still gives true; ReadRootObject then finds no element and
// returns a null object.
bool TKDXMLReader::LoadFromXMLDoc(const std::shared_ptr<TXMLDocument>& document) {
  FDocument = document;
  FErrorString.clear();
  ResetPosition();
  return true;
}

// The container itself, a given parent or the document's root element, is never read as an object;
// only its first child element is.
TXMLNode TKDXMLReader::FirstObjectElement() const {
  if (FParentElement) return FirstElement(FParentElement);
  if (!FDocument) return TXMLNode();
  TXMLNode docElement = FDocument->DocumentElement();
  return docElement ? FirstElement(docElement) : TXMLNode();
}

void TKDXMLReader::ReadRootObject(const ISerializablePtr& existing, const ISerializablePtr& root,
                                  ISerializablePtr& obj) {
  // Cleared first, so that each early return below leaves the caller with null and not with an
  // older object.
  obj = nullptr;
  FRoot = nullptr;
  TXMLNode element = FirstObjectElement();
  if (!element) return;
  FCurrentElement = element;
  FStarted = true;
  if (existing) {
    if (element.NodeName() != u"Object") return;
    IMetaObject* impl = existing->GetImplementation();
    // A class that differs from existing's gives null without an exception here, while ReadElement
    // may raise for the same mismatch.
    if (!impl || element.GetAttribute(u"Class") != MetaClassOf(*impl).ClassName()) return;
    obj = existing;
    obj->SetRootObject(root);
    // With no root given, the object just read serves as root for everything below it.
    ReadData(obj, root ? root : obj, 0);
  } else {
    ReadElement(element, nullptr, root, obj);
  }
  FRoot = obj;
}

// The first call after a load reads the first element through ReadRootObject. Later calls step to
// the next sibling element, which works because ReadData puts FCurrentElement back after each
// child. An element that is not an "Object" gives null but is still passed, so the following call
// goes on behind it.
void TKDXMLReader::ReadObject(const ISerializablePtr& existing, const ISerializablePtr& root, ISerializablePtr& obj) {
  if (!FStarted) {
    ReadRootObject(existing, nullptr, obj);
    return;
  }
  obj = nullptr;
  if (!FCurrentElement) return;
  FCurrentElement = NextElement(FCurrentElement);
  if (!FCurrentElement || FCurrentElement.NodeName() != u"Object") return;
  ReadElement(FCurrentElement, existing, root, obj);
}

// Reads one "Object" element into existing (when it names existing's class) or into a new
// object of the class it names.
void TKDXMLReader::ReadElement(const TXMLNode& element, const ISerializablePtr& existing,
                               const ISerializablePtr& root, ISerializablePtr& obj) {
  obj = nullptr;
  String className = element.GetAttribute(u"Class");
  if (existing) {
    IMetaObject* impl = existing->GetImplementation();
    if (impl && className == MetaClassOf(*impl).ClassName()) {
      obj = existing;
    } else {
      // ShouldRaiseClassNotFound decides between an exception and skipping the element with a null
      // obj.
      if (ShouldRaiseClassNotFound(className))
        throw ESerializableClassNotFound(className, u"class : " + className + u" not registered");
      return;
    }
  } else {
    const TMetaClass* cls = TSerializationRegistry::FindClassByClassName(className);
    if (!cls || !cls->CanCreate()) {
      if (ShouldRaiseClassNotFound(className))
        throw ESerializableClassNotFound(className, u"class : " + className + u" not registered");
      return;
    }
    // ReadObject has already tested the element name, but ReadRootObject without an existing
    // object has not, so this is the test for that path.
    if (element.NodeName() != u"Object") return;
    obj = CreateSerializable(*cls, existing, className);
  }
  obj->SetRootObject(root);
  ReadData(obj, root ? root : obj, 0);
}

// FCurrentElement must already stand on obj's element, and obj must have its root set.
void TKDXMLReader::ReadData(const ISerializablePtr& obj, const ISerializablePtr& root, int depth) {
  if (depth >= kMaxXMLObjectDepth) RaiseTooDeep(FCurrentElement);
  TStatesScope states(*obj, osReading);
  // Kept in a local because FCurrentElement moves to each child object while that child is read.
  TXMLNode element = FCurrentElement;
  auto* custom = dynamic_cast<ICustomPropertyObject*>(obj.get());
  for (TXMLNode child = FirstElement(element); child; child = NextElement(child)) {
    String name = child.NodeName();
    if (name == u"Property") {
      ReadProperty(*obj, child);
    } else if (name == u"CustomProperty") {
      if (custom) ReadCustomProperty(*custom, child);
    } else if (name == u"Object") {
      String className = child.GetAttribute(u"Class");
      const TMetaClass* cls = TSerializationRegistry::FindClassByClassName(className);
      if (!cls || !cls->CanCreate()) {
        if (ShouldRaiseClassNotFound(className))
          throw ESerializableClassNotFound(className, u"class : " + className + u" not registered");
        // The unknown object is skipped with everything inside it, and reading goes on with its
        // next sibling.
        continue;
      }
      ISerializablePtr childObj = CreateSerializable(*cls, obj, className);
      childObj->SetRootObject(root);
      FCurrentElement = child;
      // A child is complete, its own Loaded call included, before its parent receives it, so
      // Loaded runs from the innermost objects outward.
      ReadData(childObj, root, depth + 1);
      FCurrentElement = element;
      obj->AddChildObject(childObj);
    }
  }
  String id;
  // Without an XMLID attribute the object keeps the ID it has.
  if (element.TryGetAttribute(u"XMLID", id)) obj->SetObjectID(id);
  obj->Loaded();
}

void TKDXMLReader::ReadProperty(ISerializable& obj, const TXMLNode& element) {
  IMetaObject& impl = *obj.GetImplementation();
  // Old names are mapped to current ones before the lookup; a name that still matches no
  // published, writable property is ignored.
  String name = obj.GetRenamedProperty(element.GetAttribute(u"name"));
  String typeName = element.GetAttribute(u"type");
  const TMetaProperty* prop = impl.GetMetaClass().FindProperty(name);
  if (!prop || !prop->IsPublished() || !prop->IsWritable()) return;
  TSerializationRegistry::TTypeConversion convert;
  if (!KDXMLTypesCompatible(typeName, prop->TypeName())) {
    convert = TSerializationRegistry::GetTypeConvertor(typeName, prop->TypeName());
    if (!convert) return;
    // A converted value is read by the rules of the current type. A merely compatible one keeps
    // its stored type name, so a "String" stored for what is now a TStrings property is still
    // unescaped.
    typeName = prop->TypeName();
  }
  String value;
  if (SameText(typeName, u"TStrings")) {
    // String lists are written as raw CDATA, so they are read back raw: unescaping here would
    // turn a stored "&amp;" into "&".
    TXMLNode first = element.FirstChild();
    if (!first || first.NodeType() != ntCData) return;
    value = first.NodeValue();
  } else if (SameText(typeName, u"String") && element.GetAttribute(u"MultiValue") == u"1") {
    bool found = false;
    value = FirstCDataValue(element, found);
  } else {
    value = FirstChildValue(element);
  }
  // The convertor gets the text after unescaping and before the property parses it.
  if (convert) value = convert(value);
  try {
    // Enumeration names pass through the registry's value aliases inside SetPropAsString.
    TValueUtils::SetPropAsString(impl, prop, value);
  } catch (Exception& e) {
    // The caught object is changed and rethrown, so its type survives while the message gains the
    // property and its place in the document.
    e.SetMessage(e.Message() + u" (property " + prop->Name() + u" at " + ElementPath(element) + u")");
    throw;
  }
}

// The type only selects how the value is read and is not passed on; the name goes to
// UpdateProperty as stored, without the renaming that published properties get.
void TKDXMLReader::ReadCustomProperty(ICustomPropertyObject& obj, const TXMLNode& element) {
  String name = element.GetAttribute(u"name");
  String typeName = element.GetAttribute(u"type");
  String value;
  if ((typeName == u"ptString" || typeName == u"ptStrings") && element.GetAttribute(u"MultiValue") == u"1") {
    bool found = false;
    value = FirstCDataValue(element, found);
  } else {
    TXMLNode first = element.FirstChild();
    value = first ? UnEscapeForXML(first.NodeValue()) : String();
  }
  obj.UpdateProperty(name, value);
}

// The copy passes through XML text, so it holds only what the writer stores, and it is given the
// same XMLIDs as the source. A null source raises, because WriteRootObject refuses it; the result
// can be null when the class cannot be created and no exception is raised for it.
ISerializablePtr CopyKDXMLObject(const ISerializablePtr& source, const ISerializablePtr& root) {
  auto writer = std::make_shared<TKDXMLWriter>(false);
  if (!writer->WriteRootObject(source)) throw Exception(u"Unable to copy the object: writing it failed");
  auto reader = std::make_shared<TKDXMLReader>();
  if (!reader->LoadFromXMLString(writer->SaveAsXMLString())) throw Exception(reader->GetErrorString());
  ISerializablePtr copy;
  reader->ReadRootObject(nullptr, root, copy);
  return copy;
}

}  // namespace taskelo

/*
 * Writes object trees as project XML and reads them back. One writer builds a document in memory
 * and the other puts the same elements straight onto a stream; both name an object's element by
 * its serialize name, write its properties first and then recurse into its children. The reader
 * loads a document, and Deserialize creates the root object through the registry and lets
 * ReadObject match each child element to a property or a nested object. TXMLWriter and TXMLReader
 * share their position between methods in FCurrentElement, which the recursion moves and puts
 * back. A document must be loaded, or passed to the constructor, before Deserialize gives
 * anything.
 */
#include "core/serialization/xml_format/xml_serializer.h"


#include "core/foundation/metadata/class_info.h"
#include "core/base/format.h"
#include "core/base/scope_exit.h"
#include "core/foundation/services/project_interface.h"
#include "core/foundation/metadata/rtti.h"
#include "core/base/io/files.h"
#include "core/foundation/xml/xml_utils.h"

#include "core/base/output.h"
#include "core/serialization/serialization_registry.h"

namespace taskelo {

namespace {
// Files of this format (and of the KDXML format) may name the serializable base itself; it is known as soon as the
// library is loaded.
const bool cBaseRegistered = [] {
  TSerializationRegistry::RegisterClass<TSerializableObject>();
  return true;
}();
}  // namespace

namespace xml_format_internal {

// Turns both ways of failing into one result and a text: a false return is described by the parse
// error of doc, an exception by its own message. For the first case, doc has to be the document
// that load fills.
bool LoadDocument(const std::shared_ptr<TXMLDocument>& doc, const std::function<bool()>& load, String& errorString) {
  errorString.clear();
  try {
    if (load()) return true;
    const TXMLParseError& e = doc->ParseError();
    errorString = e.Reason + u"\r\nLine : " + IntToStr(e.Line) + u"\r\nChar : " + IntToStr(e.LinePos);
  } catch (const Exception& e) {
    errorString = e.Message();
  } catch (const std::exception& e) {
    errorString = FromUTF8(e.what());
  }
  return false;
}

// Only the first child node counts as the value, and an element without child nodes gives an empty
// string.
String ElementValue(const TXMLNode& element) {
  TXMLNode first = element.FirstChild();
  if (!first) return String();
  String value = first.NodeValue();
  // Most values hold nothing to unescape: they are taken as they are, without a copy.
  if (value.find_first_of(u"&\n") == String::npos) return value;
  return UnEscapeForXML(value);
}

bool NeedsCData(StringView value) {
  for (char16_t c : value)
    if (c == u'\t' || c == u'\n' || c == u'\r' || c == u' ') return true;
  return false;
}

TXMLNode NewDocument(std::shared_ptr<TXMLDocument>& doc, StringView documentElement) {
  doc = TXMLDocument::Create();
  TXMLNode docNode = doc->AsNode();
  docNode.AppendChild(
      doc->CreateProcessingInstruction(u"xml", u"version=\"1.0\" encoding=\"" + FileEncoding() + u"\""));
  return docNode.AppendChild(doc->CreateElement(documentElement));
}

// Climbs from the element and puts each parent's name in front: "target", then "project/target",
// then "taskelo/project/target", returned as "/taskelo/project/target". The climb ends at the
// document node, which is not an element.
String ElementPath(const TXMLNode& element) {
  String path;
  for (TXMLNode n = element; n && n.NodeType() == ntElement; n = n.ParentNode())
    path = path.empty() ? n.NodeName() : n.NodeName() + u"/" + path;
  return u"/" + path;
}

bool IsStringListType(const TTypeInfo& type) {
  return type.Kind == TTypeKind::tkClass && type.ClassType == nullptr && type.Name == u"TStrings";
}

[[noreturn]] void RaiseTooDeep(const TXMLNode& element) {
  throw Exception(Format(u"Objects are nested deeper than %d levels at %s",
                         {kMaxXMLObjectDepth, ElementPath(element)}));
}

}  // namespace xml_format_internal

using namespace xml_format_internal;

namespace {

// A value that holds a line feed before its last character.
bool IsMultiLine(StringView value) {
  if (value.size() < 2) return false;
  return value.substr(0, value.size() - 1).find(u'\n') != StringView::npos;
}

void AppendValue(TXMLDocument& doc, TXMLNode& element, const String& value, bool asCData) {
  // The text is escaped for a CDATA section too, because ElementValue unescapes the value without
  // looking at the kind of node. Changing one side alone would alter values that contain an
  // ampersand.
  String escaped = EscapeForXML(value, true, false);
  element.AppendChild(asCData ? doc.CreateCDATASection(escaped) : doc.CreateTextNode(escaped));
}

// Calls write(name, value, asCData) for each property the XML form stores, in file order: both
// writers (into a document, onto a stream) write the same values.
template <typename Write>
void ForEachStoredValue(IMetaObject& impl, TCryptoAlgorithm algorithm, Write&& write) {
  for (const TMetaProperty* prop : GetObjectTypeInfo(impl).props) {
    if (!prop->IsReadable() || !prop->IsWritable() || !prop->IsStored(impl)) continue;
    const TTypeInfo& type = prop->PropType();
    String value;
    bool asCData = false;
    if (type.IsStringKind()) {
      value = TValueUtils::GetPropAsString(impl, prop);
      // Tested before encryption, so an empty secret leaves no element rather than the cipher text
      // of an empty string.
      if (value.empty()) continue;
      if (const auto* enc = prop->GetAttribute<SerializeEncrypted>()) {
        value = enc->Password().empty() ? TCryptoUtils::EncryptString(algorithm, value)
                                        : TCryptoUtils::EncryptStringWithKey(algorithm, value, enc->Password());
      }
      // Judged on the text that goes into the file: for an encrypted property the cipher text
      // decides, not the plain value.
      asCData = type.Name == u"TScriptProperty" || IsMultiLine(value) || NeedsCData(value);
    } else if (type.Kind == TTypeKind::tkClass) {
      // Of the class-typed properties only string lists are stored as values. Other objects get
      // into the file only as children, through GetChildren.
      if (!IsStringListType(type)) continue;
      value = TValueUtils::GetPropAsString(impl, prop);
      if (value.empty()) continue;
      asCData = true;
    } else if (type.Kind == TTypeKind::tkVariant) {
      continue;
    } else {
      // Only ordinal values are left out at their default; a value of another kind that reaches
      // this branch is written even then.
      if (type.IsOrdinal() && prop->IsDefaultValue(impl)) continue;
      value = TValueUtils::GetPropAsString(impl, prop);
      if (TValueUtils::IsBoolType(type)) value = LowerCase(value);
    }
    write(LowerCase(prop->Name()), value, asCData);
  }
}

}  // namespace

// --- TXMLWriter ---

TXMLWriter::TXMLWriter(std::shared_ptr<TXMLDocument> ADocument, const TXMLNode& AParentElement) {
  FDocument = std::move(ADocument);
  FCurrentElement = AParentElement;
}

bool TXMLWriter::WriteProject(const IZBProjectPtr& project) {
  // The algorithm has to be set before the root is written, because encryption happens while each
  // property is being written.
  if (project) FCryptoAlgorithm = CipherOf(project);
  return WriteRootObject(Supports<ISerializable>(project));
}

bool TXMLWriter::WriteRootObject(const ISerializablePtr& root) {
  FLastError.clear();
  if (!root) {
    FLastError = u"No object to write";
    return false;
  }
  try {
    FCurrentElement = NewDocument(FDocument, u"taskelo");
    WriteObject(root);
    return true;
  } catch (const Exception& e) {
    FLastError = e.Message();
    return false;
  }
}

void TXMLWriter::WriteObject(const ISerializablePtr& obj) { WriteObjectAt(obj, 0); }

void TXMLWriter::WriteObjectAt(const ISerializablePtr& obj, int depth) {
  if (!obj) return;
  TStatesScope states(*obj, osWriting);
  if (!FDocument || !FCurrentElement) return;
  IMetaObject* impl = obj->GetImplementation();
  if (!impl) throw Exception(u"No implementation object to write");
  String name = GetSerializeName(*impl);
  if (name.empty()) throw Exception(u"No SerializeName for " + MetaClassOf(*impl).ClassName());
  // The root has depth 0, so depths 0 to kMaxXMLObjectDepth - 1 are accepted. The test comes
  // before the new element is added, so the path in the message ends at the parent.
  if (depth >= kMaxXMLObjectDepth) RaiseTooDeep(FCurrentElement);
  TXMLNode element = FCurrentElement.AppendChild(FDocument->CreateElement(name));
  FCurrentElement = element;
  WriteProperties(*obj);
  obj->GetChildren([&](const ISerializablePtr& child) { WriteObjectAt(child, depth + 1); });
  // WriteProperties and the nested calls append to FCurrentElement. Putting the parent back makes
  // the next sibling land beside this element instead of inside it.
  FCurrentElement = element.ParentNode();
}

void TXMLWriter::WriteProperties(ISerializable& obj) {
  ForEachStoredValue(*obj.GetImplementation(), FCryptoAlgorithm, [&](const String& name, const String& value, bool asCData) {
    TXMLNode element = FCurrentElement.AppendChild(FDocument->CreateElement(name));
    AppendValue(*FDocument, element, value, asCData);
  });
  // Custom properties follow the published ones. The object receives the writer itself, whose
  // WriteProperty adds a value to the current element.
  if (auto custom = dynamic_cast<ICustomPropertyObject*>(&obj)) custom->WriteProperties(*this);
}

void TXMLWriter::WriteProperty(const String& name, TCustomPropType propType, const String& value) {
  if (propType == ptString && value.empty()) return;
  if (!FDocument || !FCurrentElement) return;
  // The prefix marks a custom property for the reader, where NameInfoOf strips it again: "Timeout"
  // is written as "as.timeout" and looked up as "timeout".
  TXMLNode element = FCurrentElement.AppendChild(FDocument->CreateElement(u"as." + LowerCase(name)));
  AppendValue(*FDocument, element, value, IsMultiLine(value));
}

void TXMLWriter::PrettyFormatDocument() {
  if (!FPrettyFormat) return;
  TXMLNode root = FDocument->DocumentElement();
  if (!root) return;
  FIndent = 0;
  PrettyFormatXML(root, 2, FIndent);
}

bool TXMLWriter::WriteToFile(const String& fileName, const TEncoding* encoding) {
  if (!FDocument) return false;
  try {
    bool ok = true;
    // The file is replaced only by a complete document.
    WriteFileAtomic(fileName, [&](TStream& stream) {
      if (!WriteToStream(stream, encoding)) {
        ok = false;
        // WriteToStream reports failure by its result and swallows exceptions. The throw carries
        // that failure out of the callback, so that an incomplete document does not replace the
        // file, and the catch below turns it into false.
        throw EWriteError(u"Unable to write the XML document to " + fileName);
      }
    });
    FFileName = fileName;
    return ok;
  } catch (const Exception&) {
    return false;
  }
}

bool TXMLWriter::WriteToStream(TStream& stream, const TEncoding* /*encoding*/) {
  if (!FDocument) return false;
  try {
    PrettyFormatDocument();
    XMLSaveToStream(*FDocument, stream);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

String TXMLWriter::SaveAsXMLString() {
  if (!FDocument) return String();
  try {
    PrettyFormatDocument();
    return FDocument->Xml();
  } catch (const Exception&) {
    return String();
  }
}

// --- TXMLStreamWriter ---

TXMLStreamWriter::TXMLStreamWriter(TStream& stream, bool prettyFormat) : FStream(stream), FPrettyFormat(prettyFormat) {}

TXMLStreamWriter::~TXMLStreamWriter() = default;

// Has to be called ahead of every element inside an open one. It indents by the number of open
// elements, so below taskelo and project the child starts after 4 blanks, and it marks the parent
// as having children, which later puts the parent's end tag on its own line.
void TXMLStreamWriter::BeforeChild() {
  if (FHasChildren.empty()) return;
  // Each child of an element stands on its own line, two spaces deeper than the element.
  if (FPrettyFormat) FOut->LineBreak(static_cast<int>(2 * FOpen.size()));
  FHasChildren.back() = true;
}

void TXMLStreamWriter::WriteProject(const IZBProjectPtr& project) {
  const ISerializablePtr root = Supports<ISerializable>(project);
  // Checked before the text writer is created, so a missing root object raises without putting
  // anything on the stream.
  if (!root) throw Exception(u"No object to write");
  FCryptoAlgorithm = CipherOf(project);
  FOut = std::make_unique<TXMLTextWriter>(FStream, u"version=\"1.0\" encoding=\"" + FileEncoding() + u"\"");
  FOut->StartElement(u"taskelo");
  FOpen.push_back(u"taskelo");
  // FHasChildren runs parallel to FOpen, one entry for each open element. The two must be pushed
  // and popped together, since the indent comes from one and the end tag's line break from the
  // other.
  FHasChildren.push_back(false);
  WriteObjectAt(root, 0);
  FOpen.pop_back();
  const bool any = FHasChildren.back();
  FHasChildren.pop_back();
  if (FPrettyFormat && any) FOut->LineBreak(0);
  FOut->EndElement();
  try {
    FOut->Finish();
  } catch (const EXMLError&) {
    // The flag marks a failure raised by the XML writer, here and in WriteValue; the exception
    // still goes on to the caller.
    FSaveFailed = true;
    throw;
  }
}

void TXMLStreamWriter::WriteObjectAt(const ISerializablePtr& obj, int depth) {
  if (!obj) return;
  TStatesScope states(*obj, osWriting);
  IMetaObject* impl = obj->GetImplementation();
  if (!impl) throw Exception(u"No implementation object to write");
  String name = GetSerializeName(*impl);
  if (name.empty()) throw Exception(u"No SerializeName for " + MetaClassOf(*impl).ClassName());
  if (depth >= kMaxXMLObjectDepth) {
    // There is no node tree to climb here, so the path is put together from the names of the open
    // elements.
    String path;
    for (const String& open : FOpen) path += u"/" + open;
    throw Exception(Format(u"Objects are nested deeper than %d levels at %s", {kMaxXMLObjectDepth, path}));
  }
  BeforeChild();
  FOut->StartElement(name);
  FOpen.push_back(std::move(name));
  FHasChildren.push_back(false);
  WriteProperties(*obj);
  obj->GetChildren([&](const ISerializablePtr& child) { WriteObjectAt(child, depth + 1); });
  FOpen.pop_back();
  const bool any = FHasChildren.back();
  FHasChildren.pop_back();
  // FOpen has already lost this element, so the indent is the one its start tag had and the two
  // tags line up. An element without children gets no break and ends on the line it began.
  if (FPrettyFormat && any) FOut->LineBreak(static_cast<int>(2 * FOpen.size()));
  FOut->EndElement();
}

void TXMLStreamWriter::WriteValue(const String& elementName, const String& value, bool asCData) {
  BeforeChild();
  FOut->StartElement(elementName);
  const String escaped = EscapeForXML(value, true, false);
  try {
    // The value's element is not pushed on FOpen, hence the extra level for the section: with two
    // elements open, the element starts after 4 blanks, its CDATA after 6 and its end tag after 4.
    if (asCData) {
      // A CDATA section stands on its own line inside its element, as pretty-printing puts it.
      if (FPrettyFormat) FOut->LineBreak(static_cast<int>(2 * (FOpen.size() + 1)));
      FOut->CData(escaped);
      if (FPrettyFormat) FOut->LineBreak(static_cast<int>(2 * FOpen.size()));
    } else {
      FOut->Text(escaped);
    }
  } catch (const EXMLError&) {
    FSaveFailed = true;
    throw;
  }
  FOut->EndElement();
}

void TXMLStreamWriter::WriteProperties(ISerializable& obj) {
  ForEachStoredValue(*obj.GetImplementation(), FCryptoAlgorithm,
                     [&](const String& name, const String& value, bool asCData) { WriteValue(name, value, asCData); });
  if (auto custom = dynamic_cast<ICustomPropertyObject*>(&obj)) custom->WriteProperties(*this);
}

void TXMLStreamWriter::WriteProperty(const String& name, TCustomPropType propType, const String& value) {
  if (propType == ptString && value.empty()) return;
  if (!FOut || FOpen.empty()) return;
  WriteValue(u"as." + LowerCase(name), value, IsMultiLine(value));
}

// --- TXMLReader ---

TXMLReader::TXMLReader(std::shared_ptr<TXMLDocument> ADocument, const TXMLNode& AParentElement) {
  // Deserialize starts from the first child element of this parent, so a parent without child
  // nodes is refused at once.
  if (!AParentElement || !AParentElement.HasChildNodes())
    throw Exception(u"TXMLReader.Create - AParentElement has zero child nodes!");
  FDocument = std::move(ADocument);
  FParentElement = AParentElement;
  FCurrentElement = AParentElement.FirstChild();
}

// Drops the nodes that the constructor may have set, as they belong to the earlier document. After
// a load, even a failed one, Deserialize therefore starts from the document element again.
bool TXMLReader::FinishLoad(bool loaded) {
  FParentElement = TXMLNode();
  FCurrentElement = TXMLNode();
  return loaded;
}

bool TXMLReader::LoadFile(const String& fileName) {
  auto doc = TXMLDocument::Create();
  FDocument = doc;
  FFileName = fileName;
  return FinishLoad(LoadDocument(doc, [&] { return doc->Load(fileName); }, FErrorString));
}

bool TXMLReader::LoadFromStream(TStream& stream) {
  auto doc = TXMLDocument::Create();
  FDocument = doc;
  return FinishLoad(LoadDocument(doc, [&] {
    stream.SetPosition(0);
    return XMLLoadFromStream(*doc, stream);
  }, FErrorString));
}

bool TXMLReader::LoadFromXMLString(const String& text) {
  auto doc = TXMLDocument::Create();
  FDocument = doc;
  return FinishLoad(LoadDocument(doc, [&] { return doc->LoadXML(text); }, FErrorString));
}

bool TXMLReader::LoadFromXMLDoc(const std::shared_ptr<TXMLDocument>& document) {
  FDocument = document;
  FErrorString.clear();
  return FinishLoad(true);
}

// The result is assigned only after the whole tree has been read, so an exception on the way
// leaves obj null. It also stays null, without an exception, when there is no root element or when
// ShouldRaiseClassNotFound lets an unknown root name pass.
void TXMLReader::Deserialize(const ISerializablePtr& root, ISerializablePtr& obj) {
  obj = nullptr;
  FRoot = nullptr;
  FCipherSource = nullptr;
  FNames.clear();
  FIgnored.clear();
  FChildNames.Clear();
  // The names' keys are valid only while this document lives.
  const auto forgetNames = ScopeExit([this]() noexcept { FNames.clear(); });
  if (!FDocument) return;
  TXMLNode rootElement;
  if (FParentElement) {
    rootElement = FParentElement.FirstChildElement();
  } else {
    TXMLNode docElement = FDocument->DocumentElement();
    if (!docElement) return;
    if (!SameText(docElement.NodeName(), u"taskelo")) throw Exception(u"Invalid project file");
    // A comment or processing instruction ahead of the root object is not the root object.
    rootElement = docElement.FirstChildElement();
  }
  if (!rootElement) return;
  String name = rootElement.NodeName();
  const TMetaClass* cls = TSerializationRegistry::FindClass(name);
  if (cls && cls->CanCreate()) {
    ISerializablePtr created = CreateSerializable(*cls, nullptr, String());
    created->SetRootObject(root);
    FCurrentElement = rootElement;
    // Without a root from the caller, the created object is the root for everything below it and
    // must itself supply the cipher.
    ReadObject(created, root ? root : created, 0);
    obj = created;
  } else if (ShouldRaiseClassNotFound(name)) {
    throw ESerializableClassNotFound(name, u"class not found for : " + name);
  }
  FRoot = obj;
}

// Finds what a child element means for a class. The key joins the class and the name, because one
// name may be a property of one class and a nested object in another. A published, writable
// property wins over a registered class of the same name; if neither is found, both pointers stay
// unset and ReadObject decides what to do.
const TXMLReader::TNameInfo& TXMLReader::NameInfoOf(const TMetaClass& cls, const TXMLNode& child) {
  const void* key = child.NameKey();
  if (key) {
    const auto it = FNames.find({&cls, key});
    if (it != FNames.end()) return it->second;
  }
  TNameInfo info;
  info.Name = LowerCase(child.NodeName());
  if (info.Name.starts_with(u"as.")) {
    info.Name.erase(0, 3);
    info.IsCustom = true;
  }
  const TMetaProperty* prop = cls.FindProperty(info.Name);
  if (prop && prop->IsPublished() && prop->IsWritable()) {
    info.Property = prop;
  } else if (const TMetaClass* childCls = TSerializationRegistry::FindClass(info.Name);
             childCls && childCls->CanCreate()) {
    info.ChildClass = childCls;
  }
  if (!key) {
    // A name without a key cannot be cached and goes into a single slot, so the reference returned
    // is good only until the next call of this kind.
    FUncachedName = std::move(info);
    return FUncachedName;
  }
  return FNames.emplace(TNameKey{&cls, key}, std::move(info)).first->second;
}

void TXMLReader::ReadObject(const ISerializablePtr& obj, const ISerializablePtr& root, int depth) {
  if (!FCipherSource) {
    FCipherSource = Supports<ISerializationCipherSource>(root);
    // The project supplies the cipher of encrypted properties.
    if (!FCipherSource) throw EInvalidCast(u"The root object of an XML project must be a project");
  }
  if (depth >= kMaxXMLObjectDepth) RaiseTooDeep(FCurrentElement);
  TStatesScope states(*obj, osReading);
  // Kept in a local because nested reads move FCurrentElement, through which each call receives
  // its element.
  TXMLNode element = FCurrentElement;
  if (!element.HasChildNodes()) return;
  IMetaObject& impl = *obj->GetImplementation();
  const TMetaClass& cls = impl.GetMetaClass();
  auto* custom = dynamic_cast<ICustomPropertyObject*>(obj.get());
  for (TXMLNode child = element.FirstChild(); child; child = child.NextSibling()) {
    if (child.NodeType() != ntElement) continue;
    // What the element's name stands for in this class is looked up once per read.
    const TNameInfo& info = NameInfoOf(cls, child);
    const String& name = info.Name;
    // Custom properties are tried first. If the object has no such custom property, the stripped
    // name goes on to the published property or child class found for it.
    if (info.IsCustom && custom && custom->HasProperty(name)) {
      try {
        custom->UpdateProperty(name, ElementValue(child));
      } catch (const EConvertError& e) {
        // A value the property cannot hold fails the load, named as the published ones are.
        throw EConvertError(u"Invalid value for property \"" + LowerCase(child.NodeName()) + u"\" at " +
                            ElementPath(child) + u" (line " + IntToStr(child.LineNumber()) + u"): " + e.Message());
      }
      continue;
    }
    if (const TMetaProperty* prop = info.Property) {
      String value = ElementValue(child);
      // A value the property cannot hold fails the load, as in the text form: taking it as 0 or
      // as the default would run something other than what the file says.
      if (!prop->PropType().IsStringKind() && !TValueUtils::CanSetPropAsString(prop, value))
        throw EConvertError(u"Invalid value for property \"" + name + u"\" at " + ElementPath(child) + u" (line " +
                            IntToStr(child.LineNumber()) + u"): \"" + MessageValue(value) + u"\" is not a valid " +
                            prop->PropType().Name + u" value");
      // Unlike the conversion check above, a failure in here, such as an exception from
      // decryption, is only written to the output, and the read goes on with the next element.
      try {
        if (const auto* enc = prop->GetAttribute<SerializeEncrypted>(); enc && prop->PropType().IsStringKind()) {
          TCryptoAlgorithm alg = FCipherSource->GetCryptoAlgorithm();
          value = enc->Password().empty() ? TCryptoUtils::DecryptString(alg, value)
                                          : TCryptoUtils::DecryptStringWithKey(alg, value, enc->Password());
        }
        // Enumeration names pass through the registry's value aliases inside SetPropAsString.
        TValueUtils::SetPropAsString(impl, prop, value);
      } catch (const Exception& e) {
        WriteOutput(TOutputKind::okOut, u"Error reading property " + name + u" at " + ElementPath(child) + u": " +
                                            e.Message() + u"\n");
      }
      continue;
    }
    if (const TMetaClass* childCls = info.ChildClass) {
      ISerializablePtr childObj = CreateSerializable(*childCls, obj, String());
      childObj->SetRootObject(root);
      // The nested call may overwrite FUncachedName, to which info and name may refer. After it,
      // the element's name is therefore taken from child again.
      FCurrentElement = child;
      ReadObject(childObj, root, depth + 1);
      FCurrentElement = element;
      // An element that means nothing without a property it lacks fails the read where it starts.
      if (const auto check = Supports<IReadCompleteness>(childObj)) {
        const String missing = check->GetMissingOnRead();
        if (!missing.empty())
          throw Exception(LowerCase(child.NodeName()) + u" at " + ElementPath(child) + u" (line " +
                          IntToStr(child.LineNumber()) + u"): " + missing);
      }
      FChildNames.Note(obj, childObj, child.NodeName(), child.LineNumber());
      // The parent receives the child only once the child's own element has been read and the
      // completeness check has passed.
      obj->AddChildObject(childObj);
      continue;
    }
    // A name with a dot, such as "action.group", is taken for a type and goes on to the class
    // check below. One without a dot, such as "timeot", is taken for a property, and so is
    // anything that began with "as.".
    if (info.IsCustom || name.find(u'.') == String::npos) {
      // A name that no property of this object has (a misspelling, or one of another version):
      // ignored, but kept so that a host can say so.
      FIgnored.push_back({LowerCase(child.NodeName()), LowerCase(element.NodeName()), child.LineNumber()});
      continue;
    }
    // When ShouldRaiseClassNotFound says no, the element and all below it are skipped without an
    // entry in FIgnored.
    if (ShouldRaiseClassNotFound(name))
      throw ESerializableClassNotFound(name, u"class : " + name + u" not registered (line " +
                                                 IntToStr(child.LineNumber()) + u")");
  }
  // Runs after the last child element has been handled and before the parent adds this object, so
  // nested objects are told before the ones that contain them.
  obj->Loaded();
}

// Copies by writing the source to XML text and reading that back, so only what the writer stores
// reaches the copy; read-only and unstored properties do not. The dest object serves as the root
// of the copy, not as its parent: adding the copy to a parent is left to the caller. It has to
// supply the cipher, or, when dest is null, the copied object itself has to.
void CopyXMLObject(const ISerializablePtr& source, const ISerializablePtr& dest, ISerializablePtr& copy) {
  copy = nullptr;
  auto writer = std::make_shared<TXMLWriter>();
  if (!writer->WriteRootObject(source)) throw Exception(u"Unable to copy the object: writing it failed");
  auto reader = std::make_shared<TXMLReader>();
  if (!reader->LoadFromXMLString(writer->SaveAsXMLString())) throw Exception(reader->GetErrorString());
  reader->Deserialize(dest, copy);
}

}  // namespace taskelo

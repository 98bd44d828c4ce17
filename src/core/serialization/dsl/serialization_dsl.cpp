#include "core/serialization/dsl/serialization_dsl.h"

#include "core/base/scope_exit.h"
#include "core/foundation/metadata/class_info.h"
#include "core/foundation/dsl/lexing_text_reader.h"
#include "core/base/format.h"
#include "core/foundation/services/project_interface.h"
#include "core/foundation/metadata/rtti.h"
#include "core/base/string_list.h"
#include "core/base/io/encoding.h"
#include "core/base/io/files.h"
#include "core/base/io/streams.h"
#include "core/base/text/string_utils.h"
#include "core/serialization/cipher_source.h"
#include "core/serialization/dsl/dsl_parser.h"
#include "core/serialization/dsl/dsl_types.h"

namespace taskelo {

namespace {

constexpr char16_t cCRLF[] = u"\r\n";

bool IsEscaped(char16_t ch) { return ch == u'\\' || ch == u'"' || ch == u'+' || ch == u'=' || ch == u'>'; }

bool IsOrdinalKind(TTypeKind kind) {
  return kind == TTypeKind::tkInteger || kind == TTypeKind::tkChar || kind == TTypeKind::tkEnumeration ||
         kind == TTypeKind::tkSet || kind == TTypeKind::tkWChar || kind == TTypeKind::tkInt64;
}

// A script written as a block ends at the first "endscript" token in it, which is a run of
// non-blank characters after any leading "=", "+" or ">" (each of those is a token of its own);
// such a script is written as an ordinary quoted value instead, which reads back unchanged.
bool HoldsEndScriptWord(StringView text) {
  const auto isBlank = [](char16_t ch) { return ch == u' ' || ch == u'\t' || ch == u'\r' || ch == u'\n' || ch == u'\0'; };
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isBlank(text[i])) ++i;
    while (i < text.size() && (text[i] == u'=' || text[i] == u'+' || text[i] == u'>')) ++i;
    const std::size_t start = i;
    while (i < text.size() && !isBlank(text[i])) ++i;
    if (i - start == 9 && SameText(text.substr(start, 9), u"endscript")) return true;
  }
  return false;
}

}  // namespace

String EscapeString(StringView text) {
  String result;
  result.reserve(text.size() + 8);
  for (const char16_t ch : text) {
    if (IsEscaped(ch)) result += u'\\';
    result += ch;
  }
  return result;
}

String UnEscapeString(StringView text) {
  if (text.find(u'\\') == StringView::npos) return String(text);
  // Stored files have always been read with one replacement pass per escape, in the order
  // EscapeString applies them: first "\\" to "\", then "\"", "\+", "\=", "\>" each to its
  // character, so hand-written text such as a\\" reads as a". Two passes give the same text: the
  // last four pairs never overlap (none starts with the character another ends with) and
  // dropping the backslash of one never forms another, so they can be undone together.
  String out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == u'\\' && i + 1 < text.size() && text[i + 1] == u'\\') ++i;
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const bool escape = out[i] == u'\\' && i + 1 < out.size() &&
                        (out[i + 1] == u'"' || out[i + 1] == u'+' || out[i + 1] == u'=' || out[i + 1] == u'>');
    if (!escape) out[kept++] = out[i];
  }
  out.resize(kept);
  return out;
}

// --- Writer ---

namespace {
// A failed write takes back what it had handed over, so that the stream holds no half project.
void DropWrittenSince(TStream& stream, std::int64_t start) noexcept {
  try {
    stream.SetSize(start);
    stream.SetPosition(start);
  } catch (...) {  // a stream that cannot be cut keeps the piece; the failure is raised all the same
  }
}

// The text handed to the stream at a time (characters): enough to make each write cheap, small
// enough to stay in the cache.
constexpr std::size_t kFlushChars = 32768;
}  // namespace

void TDSLWriter::WriteToFile(const IZBProjectPtr& project, const String& fileName, const TEncoding* encoding) {
  // The text goes to a temporary file that replaces the file only when complete: a failed write
  // leaves the old file as it was.
  WriteFileAtomic(fileName, [&](TStream& stream) { WriteToStream(project, stream, encoding); });
}

void TDSLWriter::WriteToStream(const IZBProjectPtr& project, TStream& stream, const TEncoding* encoding) {
  const auto root = Supports<ISerializable>(project);
  if (!root) throw EArgumentNilException(u"No project to write");
  const TEncoding* enc = encoding ? encoding : GetDefaultFileEncoding();
  FCryptoAlgorithm = CipherOf(project);
  FText.clear();
  FIndent = 0;
  FStream = &stream;
  FEncoding = enc;
  const auto clearOnExit = ScopeExit([this]() noexcept {
    FText.clear();
    FText.shrink_to_fit();
    FIndent = 0;
    FStream = nullptr;
    FEncoding = nullptr;
  });
  // The text is handed over in pieces of a few pages as it is made: a large project is never held
  // whole, once as text and again as bytes, which made the save grow faster than the project.
  FText.reserve(kFlushChars + kFlushChars / 4);
  const std::int64_t start = stream.Position();
  try {
    stream.WriteBytes(enc->GetPreamble());
    WriteObject(root, true);
    FlushText(true);
  } catch (...) {
    DropWrittenSince(stream, start);
    throw;
  }
}

void TDSLWriter::FlushText(bool always) {
  if (FText.empty() || (!always && FText.size() < kFlushChars)) return;
  FStream->WriteBytes(FEncoding->GetBytes(FText));
  FText.clear();
}

void TDSLWriter::WriteIndent() { FText.append(static_cast<std::size_t>(FIndent), u' '); }

void TDSLWriter::WriteLine(StringView text) {
  WriteIndent();
  FText += text;
  FText += cCRLF;
}

bool TDSLWriter::IsKeyword(StringView text) { return GetKeyword(text, true) != TDSLTokenKind::tkText; }

void TDSLWriter::WriteObject(const ISerializablePtr& obj, bool isRoot) {
  obj->SetObjectStates(TObjectStates{osWriting});
  const auto clearStates = ScopeExit([o = obj.get()]() noexcept { o->SetObjectStates(TObjectStates{}); });
  IMetaObject* impl = obj->GetImplementation();
  if (!impl) throw Exception(u"No serializationType for an object without implementation");
  const TRttiCacheItem& info = GetObjectTypeInfo(*impl);
  if (info.typeName.empty()) throw Exception(u"No serializationType for " + impl->GetMetaClass().ClassName());
  try {
    WriteLine(info.typeName);
    WriteLine(u"begin");
    FIndent += 2;
    WriteProperties(*impl);
    FlushText(false);  // between objects the text ends with a whole line
    obj->GetChildren([this](const ISerializablePtr& child) {
      if (child) WriteObject(child, false);
    });
    FIndent = std::max(0, FIndent - 2);
    if (isRoot)
      FText += u"end";
    else
      WriteLine(u"end");
  } catch (const std::exception& e) {
    // Each enclosing object adds its name, so the message shows the path to the failure.
    throw Exception(info.typeName + u": " + ExceptionMessage(e));
  }
}

void TDSLWriter::WriteProperties(IMetaObject& obj) {
  const TRttiCacheItem& info = GetObjectTypeInfo(obj);
  for (const TMetaProperty* prop : info.props) {
    if (!prop->IsPublished() || !prop->IsReadable() || !prop->IsWritable() || !prop->IsStored(obj)) continue;
    const TTypeKind kind = prop->Kind();
    if (IsStringKind(kind)) {
      String value = TValueUtils::GetPropAsString(obj, prop);
      if (value.empty()) continue;
      if (const auto* enc = prop->GetAttribute<SerializeEncrypted>()) {
        value = enc->Password().empty() ? TCryptoUtils::EncryptString(FCryptoAlgorithm, value)
                                        : TCryptoUtils::EncryptStringWithKey(FCryptoAlgorithm, value, enc->Password());
      }
      WriteProperty(prop->Name(), value, prop->TypeName() == u"TScriptProperty");
    } else if (kind == TTypeKind::tkClass) {
      if (prop->TypeName() != u"TStrings") continue;
      WriteProperty(prop->Name(), TValueUtils::GetPropAsString(obj, prop), false);
    } else if (kind == TTypeKind::tkVariant) {
      continue;
    } else {
      if (IsOrdinalKind(kind) && prop->IsDefaultValue(obj)) continue;
      String value = TValueUtils::GetPropAsString(obj, prop);
      if (TValueUtils::IsBoolType(prop->PropType())) value = LowerCase(value);
      WriteProperty(prop->Name(), value, false);
    }
  }
  if (auto* custom = dynamic_cast<ICustomPropertyObject*>(&obj)) custom->WriteProperties(*this);
}

void TDSLWriter::WriteProperty(const String& name, TCustomPropType propType, const String& value) {
  if (propType != ptString || !value.empty()) WriteProperty(u"as." + name, value, false);
}

void TDSLWriter::WriteProperty(const String& name, const String& value, bool isScript) {
  if (value.empty()) return;
  // The lexer takes a NUL for the end of the text: the rest of the file would be lost silently.
  if (value.find(u'\0') != String::npos)
    throw Exception(u"The value of property " + name + u" holds a NUL character, which a project text cannot hold");
  const String lowerName = LowerCase(name);
  if (isScript && !HoldsEndScriptWord(value)) {
    WriteLine(lowerName + u" >");
    WriteLine(u"beginscript");
    FIndent += 2;
    for (const String& line : SplitAtLineBreaks(Trim(value))) WriteLine(line);
    FIndent -= 2;
    WriteLine(u"endscript");
    return;
  }
  const String v = EscapeString(value);
  if (v.find_first_of(u"\t\n\r ") == String::npos && !IsKeyword(v)) {
    WriteIndent();
    FText += lowerName;
    FText += u" = ";
    FText += v;
    FText += cCRLF;
    return;
  }
  WriteIndent();
  FText += lowerName;
  FText += u" = ";
  const int savedIndent = FIndent;
  FIndent += static_cast<int>(lowerName.size()) + 3;  // follow-on lines start under the opening quote
  if (v.find_first_of(u"\r\n") == String::npos) {
    FText += u'"';
    FText += v;
    FText += u'"';
    FText += cCRLF;
  } else {
    const std::vector<String> lines = SplitAtLineBreaks(v);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) WriteIndent();
      FText += u'"';
      FText += lines[i];
      FText += i + 1 < lines.size() ? u"\" +" : u"\"";
      FText += cCRLF;
    }
  }
  FIndent = savedIndent;
}

IDSLWriterPtr TDSLWriterFactory::CreateWriter() { return std::make_shared<TDSLWriter>(); }

// --- Reader ---

void TDSLProjectReader::LoadFromStream(TStream& stream, IZBProjectPtr& project) {
  project = nullptr;
  const std::int64_t remaining = stream.Size() - stream.Position();
  if (remaining > cMaxStreamBytes)
    throw Exception(Format(u"Error parsing project. The text of %d bytes is longer than the limit of %d bytes.",
                           {remaining, cMaxStreamBytes}));
  const ITextReaderPtr reader = TTextReader::Create(stream);
  TDSLParser parser;
  const IDSLParseDataPtr result = parser.Parse(reader);
  if (result->GetHasErrors()) {
    String lines;
    const auto errors = result->GetErrors();
    for (int i = 0; i < errors->GetCount(); ++i) {
      const auto error = errors->GetItem(i);
      const TTextPosition start = error->GetTextPositionRange().GetStartPosition();
      lines += Format(u"Error %d [%d],[%d] %s", {i + 1, start.GetLine(), start.GetCharacter(),
                                                error->GetErrorDescription()}) +
               u"\r\n";
    }
    throw Exception(u"Error parsing project. Errors Reported: " + lines);
  }
  ISerializablePtr root;
  if (auto node = Supports<IProjectASTNode>(result->GetAST())) root = node->GetProject();
  project = Supports<IZBProject>(root);
  if (!project) throw Exception(u"The project text holds no project");
  // Values of names that no property has were ignored: the host may say so.
  ReportUnknownProperties(parser.IgnoredProperties());
  ReportReadWarnings(parser.ReadWarnings());
}

void TDSLProjectReader::LoadFromFile(const String& fileName, IZBProjectPtr& project) {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream, project);
}

IProjectReaderPtr TDSLReaderFactory::CreateReader() { return std::make_shared<TDSLProjectReader>(); }

}  // namespace taskelo

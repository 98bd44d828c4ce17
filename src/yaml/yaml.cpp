/*
 * Runs each load and each write as one short-lived chain of objects. A load settles its options,
 * tries a one-pass reader when JSON mode is on and a single document is wanted, and otherwise
 * feeds an input reader through a lexer into a parser. A write builds a YAML or JSON writer from
 * the document's own options, or from the options passed along with a bare value. An array of
 * documents is written with the first document's options throughout. The process-wide default
 * options are the only state kept between calls; they stand in for null options, except when a
 * `.json` file name calls for JSON mode.
 */
#include "yaml/yaml.h"

#include "core/base/format.h"
#include "core/base/io/files.h"
#include "core/base/io/streams.h"
#include "yaml/yaml_classes.h"
#include "yaml/yaml_io.h"
#include "yaml/yaml_json_reader.h"
#include "yaml/yaml_lexer.h"
#include "yaml/yaml_parser.h"
#include "yaml/yaml_writer.h"
#include "yaml/yaml_writer_json.h"

namespace taskelo {

EYAMLParseException::EYAMLParseException(const String& message, int line, int column)
    : Exception(Format(u"%s at line %d, column %d", {message, line, column})), FLine(line), FColumn(column) {}

namespace {

// Shared for the whole process; built on first use, never released before exit.
const IYAMLParserOptionsPtr& SharedParserOptions() {
  // A function-local static is initialized once even when several threads arrive together. The
  // const covers only the pointer: the options behind it can still be changed, and a change
  // reaches every later load that falls back on them.
  static const IYAMLParserOptionsPtr options = std::make_shared<TYAMLParserOptions>();
  return options;
}

const IYAMLEmitOptionsPtr& SharedWriterOptions() {
  static const IYAMLEmitOptionsPtr options = std::make_shared<TYAMLEmitOptions>();
  return options;
}

IYAMLDocumentPtr NewDocument(const IYAMLValuePtr& root) {
  return std::make_shared<TYAMLDocument>(root, nullptr, nullptr);
}

// The parser works on the lexer it is given, so the lexer is declared first and destroyed last.
// Both get the same options object, so they cannot disagree on a setting.
IYAMLDocumentPtr ParseOne(const IInputReaderPtr& reader, const IYAMLParserOptionsPtr& options) {
  TYAMLLexer lexer(reader, options);
  TYAMLParser parser(lexer, options);
  return parser.Parse();
}

TYAMLDocumentArray ParseMany(const IInputReaderPtr& reader, const IYAMLParserOptionsPtr& options) {
  TYAMLLexer lexer(reader, options);
  TYAMLParser parser(lexer, options);
  return parser.ParseAll();
}

// Plain JSON in UTF-8 read whole from the stream in one pass; null, with the stream back where
// it was, when the general reader must read it (another encoding, anything but plain JSON).
IYAMLDocumentPtr TryReadPlainJSONStream(TStream& stream, const IYAMLParserOptionsPtr& options) {
  std::int64_t start = 0;
  std::int64_t size = 0;
  try {
    start = stream.Position();
    // Only the bytes from the current position on are counted: at position 10 of a 110-byte
    // stream, size is 100.
    size = stream.Size() - start;
  } catch (const Exception&) {
    return nullptr;  // a pipe or a terminal: read as it comes, by the token reader
  }
  // Checked before anything is allocated or read, so the stream needs no rewind here. The lower
  // bound also makes the look at bytes[0] and bytes[1] below valid.
  if (size < 3 || size > YAMLMaxInputLength) return nullptr;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  // A short read means the reported size did not hold. The bytes already taken are given back so
  // that the general reader starts at the same place.
  if (stream.Read(bytes.data(), size) != size) {
    stream.SetPosition(start);
    return nullptr;
  }
  // Plain char may be signed, and then a byte such as 0xEF would be negative and pass the `< 0x80`
  // test below.
  const unsigned char first = static_cast<unsigned char>(bytes[0]);
  IYAMLDocumentPtr doc;
  // A byte-order mark or a zero byte (UTF-16 or UTF-32 text) is for the general reader.
  if (first < 0x80 && first != 0 && bytes[1] != 0)
    doc = TryReadPlainJSONUTF8(bytes.data(), bytes.size(), options->GetMemoryBudget());
  // Success leaves the stream after the last byte read; a null result puts it back for the token
  // reader.
  if (!doc) stream.SetPosition(start);
  return doc;
}

IYAMLParserOptionsPtr Effective(const IYAMLParserOptionsPtr& options) {
  return options ? options : SharedParserOptions();
}

// Options for a file load: JSON mode for ".json" files, without touching the shared defaults.
IYAMLParserOptionsPtr FileOptions(const String& fileName, const IYAMLParserOptionsPtr& options) {
  // The dot must belong to the last path part. In "data/x.json" the dot at 6 follows the slash at
  // 4, so the extension counts; in "a.json/readme" the dot at 1 precedes the slash at 6, so it
  // does not. Testing npos first keeps substr from being called without a dot.
  const std::size_t dot = fileName.rfind(u'.');
  const std::size_t slash = fileName.rfind(u'/');
  const bool isJSON = dot != String::npos && (slash == String::npos || dot > slash) &&
                      SameText(fileName.substr(dot), u".json");
  // Another extension does not switch JSON mode off: a caller who set it keeps it for a file of
  // any name.
  if (!isJSON) return Effective(options);
  if (options) {
    options->SetJSONMode(true);
    return options;
  }
  // A fresh object is needed because setting JSON mode on the shared one would turn it on for all
  // later loads that pass null.
  IYAMLParserOptionsPtr own = std::make_shared<TYAMLParserOptions>();
  own->SetJSONMode(true);
  return own;
}

IYAMLEmitOptionsPtr EffectiveWriter(const IYAMLEmitOptionsPtr& options) {
  return options ? options : SharedWriterOptions();
}

// The options every document of an array is written with: the first document's, with document
// markers when there is more than one document (YAML only).
IYAMLEmitOptionsPtr ArrayOptions(const TYAMLDocumentArray& docs, bool yaml) {
  // The clone lets the markers be switched on without changing the first document's own options.
  // The array must not be empty, which the callers check before they get here.
  IYAMLEmitOptionsPtr o = docs.front()->GetOptions()->Clone();
  // A single document keeps its own marker setting; from two on, markers are forced so that the
  // output still reads as separate documents.
  if (yaml && docs.size() > 1) o->SetEmitDocumentMarkers(true);
  return o;
}

// Writes the roots rather than the documents, since each becomes one array element. Roots that
// write as 1 and 2 give `[1,2]`; one root alone still gets its brackets.
String JSONArrayText(const TYAMLDocumentArray& docs) {
  TJSONWriterImpl writer(ArrayOptions(docs, false));
  String s = u"[";
  for (std::size_t i = 0; i < docs.size(); ++i) {
    if (i) s += u",";
    s += writer.WriteToString(docs[i]->GetRoot());
  }
  return s + u"]";
}

}  // namespace

IYAMLParserOptionsPtr TYAML::CreateParserOptions() { return std::make_shared<TYAMLParserOptions>(); }
IYAMLParserOptionsPtr TYAML::DefaultParserOptions() { return SharedParserOptions(); }
IYAMLEmitOptionsPtr TYAML::DefaultWriterOptions() { return SharedWriterOptions(); }
IYAMLEmitOptionsPtr TYAML::CreateWriterOptions() { return std::make_shared<TYAMLEmitOptions>(); }

IYAMLDocumentPtr TYAML::CreateMapping() { return NewDocument(std::make_shared<TYAMLMapping>(nullptr)); }
IYAMLDocumentPtr TYAML::CreateSequence() { return NewDocument(std::make_shared<TYAMLSequence>(nullptr)); }
IYAMLDocumentPtr TYAML::CreateSet() { return NewDocument(std::make_shared<TYAMLSet>(nullptr)); }

// The caller's text outlives the load: the reader reads it in place instead of copying it.
IYAMLDocumentPtr TYAML::LoadFromString(const String& value, const IYAMLParserOptionsPtr& parserOptions) {
  const IYAMLParserOptionsPtr options = Effective(parserOptions);
  // Plain JSON, the bulk of what JSON mode reads, is read in one pass without the token layer.
  if (options->GetJSONMode())
    if (IYAMLDocumentPtr doc = TryReadPlainJSON(value.data(), value.size(), options->GetMemoryBudget())) return doc;
  return ParseOne(std::make_shared<TStringInputReader>(value, TStringInputReader::TBorrowed()), options);
}

// Goes through the lexer and parser even in JSON mode, because the one-pass reader yields a single
// document. The text is borrowed, so it must stay unchanged until ParseMany returns.
TYAMLDocumentArray TYAML::LoadAllFromString(const String& value, const IYAMLParserOptionsPtr& parserOptions) {
  return ParseMany(std::make_shared<TStringInputReader>(value, TStringInputReader::TBorrowed()),
                   Effective(parserOptions));
}

IYAMLDocumentPtr TYAML::LoadFromStream(TStream& stream, const IYAMLParserOptionsPtr& parserOptions) {
  const IYAMLParserOptionsPtr options = Effective(parserOptions);
  // The general reader can follow a failed attempt because the attempt puts the stream back where
  // it started.
  if (options->GetJSONMode())
    if (IYAMLDocumentPtr doc = TryReadPlainJSONStream(stream, options)) return doc;
  return ParseOne(TInputReaderFactory::CreateFromStream(stream), options);
}

TYAMLDocumentArray TYAML::LoadAllFromStream(TStream& stream, const IYAMLParserOptionsPtr& parserOptions) {
  return ParseMany(TInputReaderFactory::CreateFromStream(stream), Effective(parserOptions));
}

IYAMLDocumentPtr TYAML::LoadFromFile(const String& fileName, const IYAMLParserOptionsPtr& parserOptions) {
  const IYAMLParserOptionsPtr options = FileOptions(fileName, parserOptions);
  // Other processes may still read the file during the load but not write to it. The stream closes
  // when this method is left, by return or by exception.
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  return LoadFromStream(stream, options);
}

TYAMLDocumentArray TYAML::LoadAllFromFile(const String& fileName, const IYAMLParserOptionsPtr& parserOptions) {
  const IYAMLParserOptionsPtr options = FileOptions(fileName, parserOptions);
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  return LoadAllFromStream(stream, options);
}

// ---- YAML output ----

String TYAML::WriteToString(const IYAMLDocumentPtr& doc) {
  TYAMLWriterImpl writer(doc->GetOptions());
  return writer.WriteToString(doc);
}

String TYAML::WriteToString(const TYAMLDocumentArray& docs) {
  if (docs.empty()) return String();
  TYAMLWriterImpl writer(ArrayOptions(docs, true));
  String s;
  for (std::size_t i = 0; i < docs.size(); ++i) {
    // The break goes between documents, not after the last: three documents get two.
    if (i) s += u"\r\n";
    s += writer.WriteToString(docs[i]);
  }
  return s;
}

String TYAML::WriteToString(const IYAMLValuePtr& value, const IYAMLEmitOptionsPtr& options) {
  TYAMLWriterImpl writer(EffectiveWriter(options));
  return writer.WriteToString(value);
}

void TYAML::WriteToFile(const IYAMLDocumentPtr& doc, const String& fileName) {
  TYAMLWriterImpl writer(doc->GetOptions());
  writer.WriteToFile(doc, fileName);
}

void TYAML::WriteToFile(const TYAMLDocumentArray& docs, const String& fileName) {
  // Leaving before the file is touched means an empty array neither creates a file nor replaces an
  // existing one.
  if (docs.empty()) return;
  WriteFileAtomic(fileName, [&](TStream& stream) { WriteToStream(docs, stream); });
}

void TYAML::WriteToFile(const IYAMLValuePtr& value, const String& fileName, const IYAMLEmitOptionsPtr& options) {
  TYAMLWriterImpl writer(EffectiveWriter(options));
  writer.WriteToFile(value, fileName);
}

void TYAML::WriteToStream(const IYAMLDocumentPtr& doc, TStream& stream) {
  TYAMLWriterImpl writer(doc->GetOptions());
  writer.WriteToStream(doc, stream);
}

void TYAML::WriteToStream(const TYAMLDocumentArray& docs, TStream& stream) {
  if (docs.empty()) return;
  const IYAMLEmitOptionsPtr first = ArrayOptions(docs, true);
  // A second clone is needed because clearing the byte-order mark on `first` itself would also
  // take it from the first document. The mark may stand only at the start of the output, not
  // before later documents.
  const IYAMLEmitOptionsPtr rest = first->Clone();
  rest->SetWriteBOM(false);
  for (std::size_t i = 0; i < docs.size(); ++i) {
    // A writer gets its options when it is built, so each document has its own.
    TYAMLWriterImpl writer(i == 0 ? first : rest);
    writer.WriteToStream(docs[i], stream);
  }
}

void TYAML::WriteToStream(const IYAMLValuePtr& value, TStream& stream, const IYAMLEmitOptionsPtr& options) {
  TYAMLWriterImpl writer(EffectiveWriter(options));
  writer.WriteToStream(value, stream);
}

// ---- JSON output ----

String TYAML::WriteToJSONString(const IYAMLDocumentPtr& doc) {
  TJSONWriterImpl writer(doc->GetOptions());
  return writer.WriteToString(doc);
}

String TYAML::WriteToJSONString(const TYAMLDocumentArray& docs) {
  // No documents give empty text, not `[]`.
  if (docs.empty()) return String();
  return JSONArrayText(docs);
}

String TYAML::WriteToJSONString(const IYAMLValuePtr& value, const IYAMLEmitOptionsPtr& options) {
  TJSONWriterImpl writer(EffectiveWriter(options));
  return writer.WriteToString(value);
}

void TYAML::WriteToJSONFile(const IYAMLDocumentPtr& doc, const String& fileName) {
  TJSONWriterImpl writer(doc->GetOptions());
  writer.WriteToFile(doc, fileName);
}

void TYAML::WriteToJSONFile(const TYAMLDocumentArray& docs, const String& fileName) {
  if (docs.empty()) return;
  WriteFileAtomic(fileName, [&](TStream& stream) { WriteToJSONStream(docs, stream); });
}

void TYAML::WriteToJSONFile(const IYAMLValuePtr& value, const String& fileName, const IYAMLEmitOptionsPtr& options) {
  TJSONWriterImpl writer(EffectiveWriter(options));
  writer.WriteToFile(value, fileName);
}

void TYAML::WriteToJSONStream(const IYAMLDocumentPtr& doc, TStream& stream) {
  TJSONWriterImpl writer(doc->GetOptions());
  writer.WriteToStream(doc, stream);
}

void TYAML::WriteToJSONStream(const TYAMLDocumentArray& docs, TStream& stream) {
  if (docs.empty()) return;
  const TEncoding* encoding = docs.front()->GetOptions()->GetEncoding();
  // The whole array is built as one string and then encoded in a single step, so its full text is
  // in memory before the first byte is written.
  stream.WriteBytes((encoding ? encoding : TEncoding::UTF8())->GetBytes(JSONArrayText(docs)));
}

void TYAML::WriteToJSONStream(const IYAMLValuePtr& value, TStream& stream, const IYAMLEmitOptionsPtr& options) {
  TJSONWriterImpl writer(EffectiveWriter(options));
  writer.WriteToStream(value, stream);
}

}  // namespace taskelo

/*
 * Walks a value tree depth first and writes it as JSON, piece by piece, to the sink held in
 * FWriter. Public calls install a sink and start at level 0 unless a stream call finds one in
 * place; WriteValue then picks the container or scalar writer, and containers recurse for their
 * members. A document is reduced to its root value, and comments and tags do not reach the output.
 * Line breaks and indentation are added in pretty mode, while compact text stays on one line.
 */
#include "yaml/yaml_writer_json.h"

#include <cmath>

#include "core/base/io/files.h"
#include "core/base/io/streams.h"
#include "yaml/yaml_classes.h"
#include "yaml/yaml_utils.h"

namespace taskelo {

// FPrettyPrint is read from the cloned options, so FOptions has to be declared before it in the
// class.
TJSONWriterImpl::TJSONWriterImpl(const IYAMLEmitOptionsPtr& options)
    : FOptions(options->Clone()), FPrettyPrint(FOptions->GetPrettyPrint()) {
  FStringBuilder.reserve(8192);
}

String TJSONWriterImpl::WriteToString(const IYAMLValuePtr& value) {
  TYAMLStringWriter sink;
  TSinkScope scope(FWriter, &sink);
  FIndentLevel = 0;
  WriteValue(value);
  return sink.ToString();
}

String TJSONWriterImpl::WriteToString(const IYAMLDocumentPtr& document) { return WriteToString(document->GetRoot()); }

// With a sink already installed, the value continues that output at its current level and stream
// is not touched.
void TJSONWriterImpl::WriteToStream(const IYAMLValuePtr& value, TStream& stream) {
  if (FWriter) {
    WriteValue(value);
    return;
  }
  TYAMLStreamWriter sink(stream, 8192, FOptions->GetEncoding(), FOptions->GetWriteBOM());
  TSinkScope scope(FWriter, &sink);
  FIndentLevel = 0;
  WriteValue(value);
  sink.Close();
}

void TJSONWriterImpl::WriteToStream(const IYAMLDocumentPtr& document, TStream& stream) {
  WriteToStream(document->GetRoot(), stream);
}

void TJSONWriterImpl::WriteToFile(const IYAMLValuePtr& value, const String& fileName) {
  WriteFileAtomic(fileName, [&](TStream& stream) { WriteToStream(value, stream); });
}

void TJSONWriterImpl::WriteToFile(const IYAMLDocumentPtr& document, const String& fileName) {
  WriteToFile(document->GetRoot(), fileName);
}

void TJSONWriterImpl::WriteString(const String& text) {
  TASKELO_ASSERT(FWriter != nullptr, u"Assertion failure");
  FWriter->Write(text);
}

void TJSONWriterImpl::WriteIndent() {
  WriteString(String(static_cast<std::size_t>(FIndentLevel) * FOptions->GetIndentSize(), u' '));
}

void TJSONWriterImpl::WriteNewlineAndIndent() {
  if (!FPrettyPrint) return;
  WriteString(u"\r\n");
  WriteIndent();
}

void TJSONWriterImpl::WriteValue(const IYAMLValuePtr& value) {
  switch (value->GetValueType()) {
    case vtSequence: WriteSequence(value); break;
    case vtMapping: WriteMapping(value); break;
    case vtSet: WriteSet(value); break;
    default: WriteScalar(value); break;
  }
}

// Commas come before each member but the first, so none trails. An empty mapping skips the block
// and gives {} without a line break.
void TJSONWriterImpl::WriteMapping(const IYAMLValuePtr& value) {
  WriteString(u"{");
  auto* m = dynamic_cast<TYAMLMapping*>(value.get());
  if (m && m->GetCount() > 0) {
    IncIndent();
    const std::vector<String> keys = m->Keys();
    TYAMLValueType type;
    String text;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (!IsFirstItem(static_cast<int>(i))) WriteString(u",");
      WriteNewlineAndIndent();
      // The builder is shared by all nesting levels. That works because the key is written out
      // before WriteValue recurses and a nested mapping reuses it.
      FStringBuilder.assign(u"\"");
      TYAMLCharUtils::EscapeStringForJSON(keys[i], FStringBuilder);
      FStringBuilder += FPrettyPrint ? u"\": " : u"\":";
      WriteString(FStringBuilder);
      // A compact value is formatted from its type and text, without a node.
      if (m->CompactScalar(static_cast<int>(i), type, text)) WriteString(FormatScalar(TYAMLValue(nullptr, type, text, String())));
      else WriteValue(m->ValueView(static_cast<int>(i)));
    }
    // Lowering the level before the last line break aligns the closing brace with the line that
    // opened the mapping.
    DecIndent();
    WriteNewlineAndIndent();
  }
  WriteString(u"}");
}

void TJSONWriterImpl::WriteSequence(const IYAMLValuePtr& value) {
  WriteString(u"[");
  auto* s = dynamic_cast<TYAMLSequence*>(value.get());
  if (s && s->GetCount() > 0) {
    IncIndent();
    TYAMLValueType type;
    String text;
    for (int i = 0; i < s->GetCount(); ++i) {
      if (!IsFirstItem(i)) WriteString(u",");
      WriteNewlineAndIndent();
      // A compact member is formatted from its type and text, without a node.
      if (s->CompactScalar(i, type, text)) WriteString(FormatScalar(TYAMLValue(nullptr, type, text, String())));
      else WriteValue(s->ItemView(i));
    }
    DecIndent();
    WriteNewlineAndIndent();
  }
  WriteString(u"]");
}

// JSON has no set type, so a set becomes an array.
void TJSONWriterImpl::WriteSet(const IYAMLValuePtr& value) { WriteSequence(value); }

void TJSONWriterImpl::WriteScalar(const IYAMLValuePtr& value) { WriteString(FormatScalar(*value)); }

// Takes a reference so that temporary values built for compact members can be formatted too. Types
// without a case here become quoted raw text.
String TJSONWriterImpl::FormatScalar(const IYAMLValue& value) {
  auto quoted = [](const String& text) { return u"\"" + TYAMLCharUtils::EscapeStringForJSON(text) + u"\""; };
  try {
    switch (value.GetValueType()) {
      case vtNull: return u"null";
      case vtBoolean: return value.AsBoolean() ? u"true" : u"false";
      case vtInteger: return IntToStr(value.AsInteger());
      case vtFloat: {
        const double d = value.AsFloat();
        // JSON has no NaN or infinities.
        if (!std::isfinite(d)) return u"null";
        return YAMLFloatOutputText(d);
      }
      case vtString: return quoted(value.AsString());
      default: return quoted(value.GetRawValue());
    }
  } catch (const EConvertError&) {
    // The raw text is quoted, since bare text that is no valid number would break the JSON syntax.
    return quoted(value.GetRawValue());
  }
}

}  // namespace taskelo

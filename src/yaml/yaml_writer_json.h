// Writes values of the YAML model, or a document's root, as JSON: pretty (line breaks and
// indentation) or compact, as the emit option PrettyPrint says. Tags, comments, anchors,
// directives and document markers are not written; sets become arrays.
#pragma once

#include "yaml/yaml.h"
#include "yaml/yaml_stream_writer.h"

namespace taskelo {

class TJSONWriterImpl {
 public:
  explicit TJSONWriterImpl(const IYAMLEmitOptionsPtr& options);
  TJSONWriterImpl(const TJSONWriterImpl&) = delete;
  TJSONWriterImpl& operator=(const TJSONWriterImpl&) = delete;

  String WriteToString(const IYAMLValuePtr& value);
  String WriteToString(const IYAMLDocumentPtr& document);
  void WriteToStream(const IYAMLValuePtr& value, TStream& stream);
  void WriteToStream(const IYAMLDocumentPtr& document, TStream& stream);
  void WriteToFile(const IYAMLValuePtr& value, const String& fileName);
  void WriteToFile(const IYAMLDocumentPtr& document, const String& fileName);

 private:
  void WriteValue(const IYAMLValuePtr& value);
  void WriteMapping(const IYAMLValuePtr& value);
  void WriteSequence(const IYAMLValuePtr& value);
  void WriteSet(const IYAMLValuePtr& value);
  void WriteScalar(const IYAMLValuePtr& value);
  void WriteString(const String& text);
  String FormatScalar(const IYAMLValue& value);
  void IncIndent() { ++FIndentLevel; }
  void DecIndent() { --FIndentLevel; }
  void WriteIndent();
  void WriteNewlineAndIndent();
  static bool IsFirstItem(int index) { return index == 0; }

  IYAMLEmitOptionsPtr FOptions;
  TYAMLWriter* FWriter = nullptr;
  int FIndentLevel = 0;
  bool FPrettyPrint;
  String FStringBuilder;
};

}  // namespace taskelo

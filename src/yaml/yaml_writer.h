// Writes values and documents of the YAML model as YAML text, line by line, through an output
// sink. The emit options choose block, flow or mixed layout, indentation, quoting, explicit
// nulls, tags, block scalars, document markers and directives. Lines end with CR LF.
#pragma once

#include "yaml/yaml.h"
#include "yaml/yaml_stream_writer.h"

namespace taskelo {

class TYAMLWriterImpl {
 public:
  explicit TYAMLWriterImpl(const IYAMLEmitOptionsPtr& options);
  TYAMLWriterImpl(const TYAMLWriterImpl&) = delete;
  TYAMLWriterImpl& operator=(const TYAMLWriterImpl&) = delete;

  String WriteToString(const IYAMLValuePtr& value);
  String WriteToString(const IYAMLDocumentPtr& document);
  void WriteToStream(const IYAMLValuePtr& value, TStream& stream);
  void WriteToStream(const IYAMLDocumentPtr& document, TStream& stream);
  // The file is replaced as a whole; a failed write leaves the old file.
  void WriteToFile(const IYAMLValuePtr& value, const String& fileName);
  void WriteToFile(const IYAMLDocumentPtr& document, const String& fileName);

 private:
  void WriteDocument(const IYAMLDocumentPtr& document);
  void WriteValue(const IYAMLValuePtr& value);
  void WriteScalar(const IYAMLValuePtr& value);
  void WriteMapping(const IYAMLValuePtr& mapping);
  void WriteSequence(const IYAMLValuePtr& sequence);
  void WriteSet(const IYAMLValuePtr& set);
  void WriteSequenceMapping(const IYAMLValuePtr& mapping);
  void WriteMappingFlow(const IYAMLValuePtr& mapping, const String& prefix);
  void WriteSequenceFlow(const IYAMLValuePtr& sequence, const String& prefix);
  String WriteNestedMappingFlow(const IYAMLValuePtr& mapping);
  String WriteNestedSequenceFlow(const IYAMLValuePtr& sequence);
  String WriteNestedSetFlow(const IYAMLValuePtr& set);
  String NestedFlow(const IYAMLValuePtr& value);
  void WriteBlockScalar(const String& text, const String& key, const String& tag);
  void WriteSequenceBlockScalar(const String& text);
  void WriteSequenceMappingBlockScalar(const String& text, const String& key, const String& prefix);
  void WriteBlockLines(const String& text, int extraLevels);
  void WriteCollectionComments(const IYAMLValuePtr& collection);
  // In flow text a null is always written out: an empty item would not read back.
  String FormatScalar(const IYAMLValuePtr& value, bool inFlow = false);
  String FormatKey(const String& key);
  bool NeedsQuoting(const String& text) const;
  static bool ShouldUseDoubleQuotes(const String& text);
  static String EscapeString(const String& text);
  static String EscapeForSingleQuotes(const String& text);
  static String GetFormattedTag(const IYAMLValuePtr& value);
  static bool ContainsLineBreaks(const String& text);
  bool ShouldUseBlockScalar(const IYAMLValuePtr& value) const;
  bool ShouldUseFlowStyle(const IYAMLValuePtr& value) const;
  String GetChompingIndicator() const;
  static String Comment(const IYAMLValuePtr& value);
  // Levels below a "- " or "  " entry line that put nested content right of the entry's key.
  int SequenceMappingNestLevels() const;
  void AddLine(const String& line);
  void IncIndent();
  void DecIndent();
  const String& GetIndent() const { return FCurrentIndent; }
  void UpdateIndentCache();

  IYAMLEmitOptionsPtr FOptions;
  int FIndentLevel = 0;
  String FCurrentIndent;
  TYAMLWriter* FWriter = nullptr;
  String FStringBuilder;
};

}  // namespace taskelo

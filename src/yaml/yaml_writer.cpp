/*
 * Walks a value tree and turns it into lines of YAML. A public Write call installs a local sink in
 * FWriter, then WriteDocument or WriteValue picks the writer for the value's type. Block writers
 * recurse through WriteValue with the indentation raised, while the nested flow methods return a
 * string that their caller places on one line. FIndentLevel and FCurrentIndent are shared by the
 * whole walk, so each IncIndent needs a matching DecIndent, and FWriter must be set before AddLine
 * runs.
 */
#include "yaml/yaml_writer.h"

#include <cmath>

#include "core/base/format.h"
#include "core/base/io/files.h"
#include "core/base/io/streams.h"
#include "yaml/yaml_classes.h"
#include "yaml/yaml_parser.h"
#include "yaml/yaml_utils.h"

namespace taskelo {

namespace {

bool IsCollectionType(TYAMLValueType t) { return t == vtSequence || t == vtMapping || t == vtSet; }

TYAMLSequence* AsSeq(const IYAMLValuePtr& v) { return dynamic_cast<TYAMLSequence*>(v.get()); }
TYAMLMapping* AsMap(const IYAMLValuePtr& v) { return dynamic_cast<TYAMLMapping*>(v.get()); }

}  // namespace

TYAMLWriterImpl::TYAMLWriterImpl(const IYAMLEmitOptionsPtr& options) : FOptions(options->Clone()) {
  FStringBuilder.reserve(16384);
}

String TYAMLWriterImpl::WriteToString(const IYAMLValuePtr& value) {
  TYAMLStringWriter sink;
  TSinkScope scope(FWriter, &sink);
  WriteValue(value);
  return sink.ToString();
}

String TYAMLWriterImpl::WriteToString(const IYAMLDocumentPtr& document) {
  TYAMLStringWriter sink;
  TSinkScope scope(FWriter, &sink);
  WriteDocument(document);
  return sink.ToString();
}

// With a sink already installed, the value joins that sink's output at the current indentation and
// stream is not touched.
void TYAMLWriterImpl::WriteToStream(const IYAMLValuePtr& value, TStream& stream) {
  if (FWriter) {
    WriteValue(value);
    return;
  }
  TYAMLStreamWriter sink(stream, 8192, FOptions->GetEncoding(), FOptions->GetWriteBOM());
  TSinkScope scope(FWriter, &sink);
  WriteValue(value);
  sink.Close();
}

void TYAMLWriterImpl::WriteToStream(const IYAMLDocumentPtr& document, TStream& stream) {
  TYAMLStreamWriter sink(stream, 8192, FOptions->GetEncoding(), FOptions->GetWriteBOM());
  TSinkScope scope(FWriter, &sink);
  WriteDocument(document);
  sink.Close();
}

void TYAMLWriterImpl::WriteToFile(const IYAMLValuePtr& value, const String& fileName) {
  WriteFileAtomic(fileName, [&](TStream& stream) { WriteToStream(value, stream); });
}

void TYAMLWriterImpl::WriteToFile(const IYAMLDocumentPtr& document, const String& fileName) {
  WriteFileAtomic(fileName, [&](TStream& stream) { WriteToStream(document, stream); });
}

void TYAMLWriterImpl::AddLine(const String& line) {
  TASKELO_ASSERT(FWriter != nullptr, u"Assertion failure");
  FWriter->WriteLine(line);
}

// Rebuilds the text that GetIndent returns; a change to FIndentLevel without this call would leave
// lines at the old margin. Level 3 with an indent size of 2 gives six spaces.
void TYAMLWriterImpl::UpdateIndentCache() {
  FCurrentIndent.assign(static_cast<std::size_t>(FIndentLevel) * FOptions->GetIndentSize(), u' ');
}

void TYAMLWriterImpl::IncIndent() {
  ++FIndentLevel;
  UpdateIndentCache();
}

// The level stops at 0, since a negative one would become a huge length in the cast to size_t.
void TYAMLWriterImpl::DecIndent() {
  if (FIndentLevel > 0) --FIndentLevel;
  UpdateIndentCache();
}

// Directives come first, then the marker that closes them, then the root. Resetting the level puts
// the document at the left margin whatever an earlier call left behind.
void TYAMLWriterImpl::WriteDocument(const IYAMLDocumentPtr& document) {
  FIndentLevel = 0;
  UpdateIndentCache();
  if (FOptions->GetEmitYAMLDirective()) AddLine(u"%YAML " + document->GetVersion()->ToString());
  if (FOptions->GetEmitTagDirectives()) {
    const TYAMLTagDirectiveList& list = document->GetTagDirectives();
    for (std::size_t i = 2; i < list.size(); ++i) AddLine(u"%TAG " + list[i]->GetHandle() + u" " + list[i]->GetPrefix());
  }
  // YAML requires --- between directives and content, so asking for either kind of directive
  // forces the marker even when document markers are off.
  if (FOptions->GetEmitDocumentMarkers() || FOptions->GetEmitTagDirectives() || FOptions->GetEmitYAMLDirective())
    AddLine(u"---");
  WriteValue(document->GetRoot());
  if (FOptions->GetEmitDocumentMarkers()) AddLine(u"...");
}

// The leading space belongs to the result because YAML takes # as a comment mark only after white
// space. No comment gives empty text, so callers append the result without a test.
String TYAMLWriterImpl::Comment(const IYAMLValuePtr& value) {
  const String c = value->GetComment();
  return c.empty() ? String() : u" # " + c;
}

void TYAMLWriterImpl::WriteValue(const IYAMLValuePtr& value) {
  switch (value->GetValueType()) {
    case vtSequence: WriteSequence(value); break;
    case vtMapping: WriteMapping(value); break;
    case vtSet: WriteSet(value); break;
    default: WriteScalar(value); break;
  }
}

// Collection writers put scalar members on the key or dash line themselves, so this serves a
// scalar root. Line breaks in such a string come out as escapes in double quotes, not as a block
// scalar.
void TYAMLWriterImpl::WriteScalar(const IYAMLValuePtr& value) { AddLine(GetIndent() + FormatScalar(value) + Comment(value)); }

void TYAMLWriterImpl::WriteCollectionComments(const IYAMLValuePtr& collection) {
  auto c = std::dynamic_pointer_cast<IYAMLCollection>(collection);
  if (!c || !c->GetHasComments()) return;
  const TStringList& comments = c->GetComments();
  for (int i = 0; i < comments.Count(); ++i) AddLine(GetIndent() + u"# " + comments[i]);
}

// Mixed format looks at the content: a mapping of up to three entries or a sequence of up to five
// goes on one line if all members are simple. A fourth entry turns the mapping into block form. An
// empty collection passes too.
bool TYAMLWriterImpl::ShouldUseFlowStyle(const IYAMLValuePtr& value) const {
  switch (FOptions->GetFormat()) {
    case yofFlow: return true;
    case yofBlock: return false;
    case yofMixed: break;
  }
  auto simple = [](const IYAMLValuePtr& v) {
    const TYAMLValueType t = v->GetValueType();
    return t == vtNull || t == vtBoolean || t == vtInteger || t == vtFloat || t == vtString;
  };
  if (auto* m = AsMap(value)) {
    if (m->GetCount() >= 4) return false;
    for (int i = 0; i < m->GetCount(); ++i)
      if (!simple(m->ValueView(i))) return false;
    return true;
  }
  if (auto* s = AsSeq(value)) {
    if (s->GetCount() >= 6) return false;
    for (int i = 0; i < s->GetCount(); ++i)
      if (!simple(s->ItemView(i))) return false;
    return true;
  }
  return false;
}

// Finds the smallest number of levels wider than the two columns of the dash and its space. Size 1
// gives 3 levels, size 2 gives 2 and size 4 gives 1. The size is the divisor, so it must be at
// least 1.
int TYAMLWriterImpl::SequenceMappingNestLevels() const {
  const int size = static_cast<int>(FOptions->GetIndentSize());
  return 2 / size + 1;
}

void TYAMLWriterImpl::WriteMapping(const IYAMLValuePtr& value) {
  WriteCollectionComments(value);
  TYAMLMapping* m = AsMap(value);
  if (!m || m->GetCount() == 0) {
    AddLine(GetIndent() + u"{}");
    return;
  }
  if (ShouldUseFlowStyle(value)) {
    WriteMappingFlow(value, String());
    return;
  }
  const std::vector<String> keys = m->Keys();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const IYAMLValuePtr v = m->ValueView(static_cast<int>(i));
    const String key = FormatKey(keys[i]);
    // Tag text ends in a space so it can stand directly before a value; the line that ends after
    // the tag trims it.
    const String tag = FOptions->GetEmitTags() ? GetFormattedTag(v) : String();
    if (IsCollectionType(v->GetValueType())) {
      if (ShouldUseFlowStyle(v)) {
        if (v->IsMapping()) WriteMappingFlow(v, key + u": ");
        else WriteSequenceFlow(v, key + u": ");
      } else {
        AddLine(GetIndent() + key + u":" + (tag.empty() ? String() : u" " + TrimRight(tag)));
        IncIndent();
        WriteValue(v);
        DecIndent();
      }
    } else if (ShouldUseBlockScalar(v)) {
      WriteBlockScalar(v->AsString(), key, tag);
    } else {
      AddLine(GetIndent() + key + u": " + tag + FormatScalar(v) + Comment(v));
    }
  }
}

void TYAMLWriterImpl::WriteSequence(const IYAMLValuePtr& value) {
  WriteCollectionComments(value);
  TYAMLSequence* s = AsSeq(value);
  if (!s || s->GetCount() == 0) {
    AddLine(GetIndent() + u"[]");
    return;
  }
  if (ShouldUseFlowStyle(value)) {
    WriteSequenceFlow(value, String());
    return;
  }
  // A nested sequence or set goes below a bare dash, a mapping starts on the dash line, and a
  // scalar follows the dash. In block form [[1, 2]] is a lone dash, then - 1 and - 2 one level in.
  for (int i = 0; i < s->GetCount(); ++i) {
    const IYAMLValuePtr item = s->ItemView(i);
    const TYAMLValueType t = item->GetValueType();
    if (t == vtSequence || t == vtSet) {
      AddLine(GetIndent() + u"-");
      IncIndent();
      WriteValue(item);
      DecIndent();
    } else if (t == vtMapping) {
      WriteSequenceMapping(item);
    } else if (ShouldUseBlockScalar(item)) {
      WriteSequenceBlockScalar(item->AsString());
    } else {
      AddLine(GetIndent() + u"- " + FormatScalar(item) + Comment(item));
    }
  }
}

void TYAMLWriterImpl::WriteSet(const IYAMLValuePtr& value) {
  WriteCollectionComments(value);
  TYAMLSequence* s = AsSeq(value);
  if (!s || s->GetCount() == 0) {
    AddLine(GetIndent() + u"[]");
    return;
  }
  if (ShouldUseFlowStyle(value)) {
    WriteSequenceFlow(value, String());
    return;
  }
  for (int i = 0; i < s->GetCount(); ++i) {
    const IYAMLValuePtr item = s->ItemView(i);
    const TYAMLValueType t = item->GetValueType();
    // A collection member is written in flow form after "? ": the reader takes no block
    // collection after "?" and no "-" item inside a set.
    if (IsCollectionType(t)) {
      AddLine(GetIndent() + u"? " + NestedFlow(item));
    } else {
      AddLine(GetIndent() + u"? " + FormatScalar(item) + Comment(item));
    }
  }
}

// Writes a mapping as a sequence item without raising the indentation: the first key shares the
// dash line and later keys get two spaces in place of the dash. That keeps the keys in one column,
// as YAML needs to read them as one mapping.
void TYAMLWriterImpl::WriteSequenceMapping(const IYAMLValuePtr& value) {
  TYAMLMapping* m = AsMap(value);
  if (!m || m->GetCount() == 0) {
    AddLine(GetIndent() + u"- {}");
    return;
  }
  const int levels = SequenceMappingNestLevels();
  bool first = true;
  const std::vector<String> keys = m->Keys();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const String prefix = first ? u"- " : u"  ";
    first = false;
    const IYAMLValuePtr v = m->ValueView(static_cast<int>(i));
    const String key = FormatKey(keys[i]);
    const TYAMLValueType t = v->GetValueType();
    // A nested mapping does not come this way: it goes below its key, where WriteMapping may still
    // write it as a single flow line.
    if ((t == vtSequence || t == vtSet) && ShouldUseFlowStyle(v)) {
      AddLine(GetIndent() + prefix + key + u": " + NestedFlow(v) + Comment(v));
    } else if (IsCollectionType(t)) {
      AddLine(GetIndent() + prefix + key + u":");
      // With an indent size of 2, one level would put a child mapping's keys in the column of this
      // key, and they would read as its siblings. Two levels place them at column 4, past the key
      // at column 2.
      for (int i = 0; i < levels; ++i) IncIndent();
      WriteValue(v);
      for (int i = 0; i < levels; ++i) DecIndent();
    } else if (ShouldUseBlockScalar(v)) {
      WriteSequenceMappingBlockScalar(v->AsString(), key, prefix);
    } else {
      AddLine(GetIndent() + prefix + key + u": " + FormatScalar(v) + Comment(v));
    }
  }
}

// Builds the text of a whole subtree by recursion. Comments of inner values are left out, since a
// # would hide the rest of the line.
String TYAMLWriterImpl::NestedFlow(const IYAMLValuePtr& value) {
  switch (value->GetValueType()) {
    case vtMapping: return WriteNestedMappingFlow(value);
    case vtSequence: return WriteNestedSequenceFlow(value);
    case vtSet: return WriteNestedSetFlow(value);
    default: return FormatScalar(value, true);
  }
}

String TYAMLWriterImpl::WriteNestedMappingFlow(const IYAMLValuePtr& value) {
  TYAMLMapping* m = AsMap(value);
  if (!m || m->GetCount() == 0) return u"{}";
  String s = u"{";
  bool first = true;
  const std::vector<String> keys = m->Keys();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!first) s += u", ";
    first = false;
    s += FormatKey(keys[i]) + u": " + NestedFlow(m->ValueView(static_cast<int>(i)));
  }
  return s + u"}";
}

String TYAMLWriterImpl::WriteNestedSequenceFlow(const IYAMLValuePtr& value) {
  TYAMLSequence* q = AsSeq(value);
  if (!q || q->GetCount() == 0) return u"[]";
  String s = u"[";
  bool first = true;
  for (int i = 0; i < q->GetCount(); ++i) {
    if (!first) s += u", ";
    first = false;
    s += NestedFlow(q->ItemView(i));
  }
  return s + u"]";
}

String TYAMLWriterImpl::WriteNestedSetFlow(const IYAMLValuePtr& value) { return WriteNestedSequenceFlow(value); }

void TYAMLWriterImpl::WriteMappingFlow(const IYAMLValuePtr& mapping, const String& prefix) {
  AddLine(GetIndent() + prefix + WriteNestedMappingFlow(mapping) + Comment(mapping));
}

void TYAMLWriterImpl::WriteSequenceFlow(const IYAMLValuePtr& sequence, const String& prefix) {
  AddLine(GetIndent() + prefix + WriteNestedSequenceFlow(sequence) + Comment(sequence));
}

bool TYAMLWriterImpl::ContainsLineBreaks(const String& text) {
  return text.find_first_of(u"\r\n") != String::npos;
}

// A single-line string stays on its key or dash line even when a block style is set. With bssNone,
// line breaks become escapes in double quotes.
bool TYAMLWriterImpl::ShouldUseBlockScalar(const IYAMLValuePtr& value) const {
  if (value->GetValueType() != vtString || FOptions->GetBlockScalarStyle() == bssNone) return false;
  const String text = value->AsString();
  return !text.empty() && ContainsLineBreaks(text);
}

// Empty text selects YAML's default, which keeps one final line break; the minus drops trailing
// breaks and the plus keeps them all.
String TYAMLWriterImpl::GetChompingIndicator() const {
  switch (FOptions->GetBlockChompingIndicator()) {
    case bciStrip: return u"-";
    case bciKeep: return u"+";
    default: return String();
  }
}

// Splits the text, then writes each piece extraLevels deeper than the header line. CR, LF and CR
// LF each end one piece, and a final break adds no extra line: "a", CR LF, "b", LF gives two
// lines, as it would without the last LF.
void TYAMLWriterImpl::WriteBlockLines(const String& text, int extraLevels) {
  std::vector<String> lines;
  String current;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      lines.push_back(current);
      current.clear();
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else {
      current += c;
    }
  }
  if (!current.empty()) lines.push_back(current);
  for (int i = 0; i < extraLevels; ++i) IncIndent();
  for (const String& line : lines) AddLine(GetIndent() + line);
  for (int i = 0; i < extraLevels; ++i) DecIndent();
}

void TYAMLWriterImpl::WriteBlockScalar(const String& text, const String& key, const String& tag) {
  const String header = (FOptions->GetBlockScalarStyle() == bssFolded ? u">" : u"|") + GetChompingIndicator();
  AddLine(GetIndent() + key + u": " + tag + header);
  WriteBlockLines(text, 1);
}

void TYAMLWriterImpl::WriteSequenceBlockScalar(const String& text) {
  const String header = (FOptions->GetBlockScalarStyle() == bssFolded ? u">" : u"|") + GetChompingIndicator();
  AddLine(GetIndent() + u"- " + header);
  WriteBlockLines(text, 1);
}

// The text uses the same depth as nested collections, so it lies right of the key: four columns in
// with an indent size of 2.
void TYAMLWriterImpl::WriteSequenceMappingBlockScalar(const String& text, const String& key, const String& prefix) {
  const String header = (FOptions->GetBlockScalarStyle() == bssFolded ? u">" : u"|") + GetChompingIndicator();
  AddLine(GetIndent() + prefix + key + u": " + header);
  WriteBlockLines(text, SequenceMappingNestLevels());
}

// Outside flow text a null may become empty text, leaving just the key or dash. Whole floats keep
// a decimal part, so 3.0 does not turn into the integer 3.
String TYAMLWriterImpl::FormatScalar(const IYAMLValuePtr& value, bool inFlow) {
  try {
    switch (value->GetValueType()) {
      case vtNull: return FOptions->GetEmitExplicitNull() || inFlow ? u"null" : String();
      case vtBoolean: return value->AsBoolean() ? u"true" : u"false";
      case vtInteger: return IntToStr(value->AsInteger());
      case vtFloat: {
        const double d = value->AsFloat();
        if (std::isnan(d)) return u".nan";
        if (std::isinf(d)) return d > 0 ? u".inf" : u"-.inf";
        return YAMLFloatOutputText(d);
      }
      case vtString: {
        const String text = value->AsString();
        // Double quotes are taken when single ones cannot carry the text. The text it's becomes
        // 'it''s', while a text with a tab gets double quotes and \t.
        if (!NeedsQuoting(text)) return text;
        if (ShouldUseDoubleQuotes(text)) return u"\"" + EscapeString(text) + u"\"";
        return u"'" + EscapeForSingleQuotes(text) + u"'";
      }
      default: return value->GetRawValue();
    }
  } catch (const EConvertError&) {
    // A number whose text does not convert is written as it is held.
    return value->GetRawValue();
  }
}

// Makes the same choice as for string values, so the key 1 is written '1' and reads back as text,
// not as a number.
String TYAMLWriterImpl::FormatKey(const String& key) {
  if (!NeedsQuoting(key)) return key;
  if (ShouldUseDoubleQuotes(key)) return u"\"" + EscapeString(key) + u"\"";
  return u"'" + EscapeForSingleQuotes(key) + u"'";
}

// Empty text must be quoted because an empty plain value reads as null. Testing it first also
// means front and back below have a character to return. Indicators count at any position, so even
// a:b is quoted.
bool TYAMLWriterImpl::NeedsQuoting(const String& text) const {
  if (FOptions->GetQuoteStrings() || text.empty()) return true;
  for (const char16_t* w : {u"true", u"false", u"null", u"~", u"yes", u"no", u"on", u"off"})
    if (text == w) return true;
  int i;
  double d;
  if (TryStrToInt(text, i) || YAMLTryStrToFloat(text, d)) return true;
  for (char16_t c : text) {
    if (c <= 0x1F || c == u'!' || c == u'"' || c == u'#' || c == u'%' || c == u'&' || c == u'\'' || c == u'*' ||
        c == u',' || c == u':' || c == u'>' || c == u'@' || c == u'[' || c == u'\\' || c == u']' || c == u'`' ||
        c == u'{' || c == u'|' || c == u'}' || c == 0x7F || c == 0x85 || c == 0xA0 || c == 0x2028 || c == 0x2029)
      return true;
  }
  if (text.front() == u' ' || text.back() == u' ') return true;
  // Plain text the reader would take for something else: another type ("Yes", "0x1F", a date),
  // a number-like start ("12abc", "-x", ".5"), or an indicator ("? ").
  const char16_t f = text.front();
  if ((f >= u'0' && f <= u'9') || f == u'-' || f == u'+' || f == u'.' || f == u'?') return true;
  return YAMLPlainScalarType(text) != vtString;
}

// Single quotes offer no escape except the doubled quote, so control characters and line breaks
// need the double form. A backslash also selects it and is then doubled by EscapeString.
bool TYAMLWriterImpl::ShouldUseDoubleQuotes(const String& text) {
  for (char16_t c : text)
    if (c <= 0x1F || c == u'\\' || c == 0x7F || c == 0x85 || c == 0xA0 || c == 0x2028 || c == 0x2029) return true;
  return false;
}

String TYAMLWriterImpl::EscapeString(const String& text) {
  String s;
  s.reserve(text.size() + 8);
  for (char16_t c : text) {
    switch (c) {
      case 0: s += u"\\0"; break;
      case 7: s += u"\\a"; break;
      case 8: s += u"\\b"; break;
      case 9: s += u"\\t"; break;
      case 10: s += u"\\n"; break;
      case 11: s += u"\\v"; break;
      case 12: s += u"\\f"; break;
      case 13: s += u"\\r"; break;
      case 27: s += u"\\e"; break;
      case u'"': s += u"\\\""; break;
      case u'\\': s += u"\\\\"; break;
      case 0x85: s += u"\\N"; break;
      case 0xA0: s += u"\\_"; break;
      case 0x2028: s += u"\\L"; break;
      case 0x2029: s += u"\\P"; break;
      default: s += c; break;
    }
  }
  return s;
}

String TYAMLWriterImpl::EscapeForSingleQuotes(const String& text) { return ReplaceAll(text, u"'", u"''"); }

// Gives the resolved form when tag information is present and resolved, else the tag as held. A
// nonempty result ends in a space for the value that follows.
String TYAMLWriterImpl::GetFormattedTag(const IYAMLValuePtr& value) {
  const String tag = value->GetTag();
  if (tag.empty()) return String();
  const IYAMLTagInfoPtr info = value->GetTagInfo();
  if (!info || info->IsUnresolved()) return tag + u" ";
  return info->ToString() + u" ";
}

}  // namespace taskelo

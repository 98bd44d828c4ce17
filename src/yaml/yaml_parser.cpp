/*
 * Turns the token stream of a lexer into a tree of YAML or JSON values and wraps each root value
 * in a document. Control runs by recursive descent with one current token: ParseValue looks at
 * that token, sometimes at the one after it, and hands over to the scalar, block, flow, tag,
 * anchor or alias reader, which calls back for nested values. The readers share the pending
 * comments, anchor table, scalar buffer, nesting depth and a running byte count that is checked
 * against a memory budget. Plain scalars get their type from fixed patterns for words, timestamps
 * and numbers. Parse reads one document, while ParseAll loops over the stream and resets the
 * directives, anchors and merge count between documents.
 */
#include "yaml/yaml_parser.h"


#include "core/base/format.h"
#include "yaml/yaml_classes.h"
#include "yaml/yaml_tag_info.h"
#include "yaml/yaml_utils.h"

namespace taskelo {

namespace {

using K = TYAMLTokenKind;

bool IsDigitChar(char16_t c) { return c >= u'0' && c <= u'9'; }

// Gives -1 when either position lies past the end or is no ASCII digit, so a lower bound check in
// the caller rejects malformed text along with small values. "05" at 0 gives 5.
int TwoDigits(const String& s, std::size_t at) {
  if (at + 1 >= s.size() || !IsDigitChar(s[at]) || !IsDigitChar(s[at + 1])) return -1;
  return (s[at] - u'0') * 10 + (s[at + 1] - u'0');
}

// RFC 8259: true, false, null, or -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJSONBareWord(const String& t) {
  if (t == u"true" || t == u"false" || t == u"null") return true;
  std::size_t i = 0;
  const std::size_t n = t.size();
  // Moves the shared index i past a run of digits and tells whether there was at least one, which
  // is how "1." and "1e" fail.
  auto digits = [&] {
    const std::size_t start = i;
    while (i < n && IsDigitChar(t[i])) ++i;
    return i > start;
  };
  if (i < n && t[i] == u'-') ++i;
  // A leading zero must stand alone: in "01" the index stops at 1, no fraction or exponent
  // follows, and the final comparison with n fails.
  if (i < n && t[i] == u'0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < n && t[i] == u'.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < n && (t[i] == u'e' || t[i] == u'E')) {
    ++i;
    if (i < n && (t[i] == u'+' || t[i] == u'-')) ++i;
    if (!digits()) return false;
  }
  return i == n;
}

// A decimal integer that 64 bits cannot hold is read as a float (an infinity past the double
// range), so that every number the reader types converts without raising.
TYAMLValueType DecimalIntegerType(const String& t) {
  // Expects text that FastIsNumber accepted, so t[0] exists. The signed read is tried first; the
  // unsigned one serves unsigned text above the signed range, such as 9223372036854775808, which
  // is one past the largest signed value.
  std::int64_t v;
  if (TryStrToInt64(t, v)) return vtInteger;
  std::uint64_t u;
  if (t[0] != u'+' && t[0] != u'-' && t.size() >= 13 && YAMLTryStrToUInt64(t, u)) return vtInteger;
  return vtFloat;
}

bool IsRadixPrefixed(const String& t) {
  // Needs at least one character behind the prefix, so "0x" alone does not count. What follows the
  // prefix is not looked at here.
  if (t.size() <= 2 || t[0] != u'0') return false;
  const char16_t c = t[1];
  return c == u'b' || c == u'B' || c == u'o' || c == u'O' || c == u'x' || c == u'X';
}

// Counts nesting for the duration of one grammar call (the caller checks the limit first).
class TDepthGuard {
 public:
  explicit TDepthGuard(int& depth) : depth_(depth) { ++depth_; }
  // Runs on exceptions too, so the depth is right again however the grammar call ends.
  ~TDepthGuard() { --depth_; }
  // A copy would lower the counter a second time without having raised it.
  TDepthGuard(const TDepthGuard&) = delete;
  TDepthGuard& operator=(const TDepthGuard&) = delete;

 private:
  // Refers to the parser's own counter, which has to outlive the guard.
  int& depth_;
};

}  // namespace

// Options may be null: the parser then reads YAML with the default budget and does not raise on
// duplicate keys. The last step reads the first token, because the grammar methods expect
// FCurrentToken to hold the next token not yet consumed.
TYAMLParser::TYAMLParser(TYAMLLexer& ALexer, const IYAMLParserOptionsPtr& options)
    : FOptions(options),
      FJSONMode(options ? options->GetJSONMode() : false),
      FLexer(ALexer),
      FMemoryBudget(options ? options->GetMemoryBudget() : YAMLDefaultMemoryBudget),
      FDuplicateKeyError(options && options->GetDuplicateKeyBehavior() == dkError) {
  // ParseMapping indexes this by FDepth, which can equal YAMLMaxParseDepth inside the deepest
  // permitted call, hence one extra slot. It is sized once, up front, because ParseMapping keeps a
  // reference to its slot while nested values are parsed, and a later resize could leave that
  // reference dangling.
  FKeyBuffers.resize(YAMLMaxParseDepth + 1);
  InitializeDirectiveDefaults();
  NextToken();
}

// Reports the position of the current token. A caller that has already advanced therefore points
// at the token after the offending text; ScanScalar saves its own position where that matters.
void TYAMLParser::RaiseParseError(const String& message) const {
  throw EYAMLParseException(message, FCurrentToken.Line, FCurrentToken.Column);
}

void TYAMLParser::NextToken() {
  // Taken before the lexer moves on, so it holds the line where the token being left ended. The
  // same-line comment checks compare against it.
  FLastTokenLine = FLexer.GetLine();
  FLexer.NextToken(FCurrentToken);
}

void TYAMLParser::ExpectToken(TYAMLTokenKind kind) {
  if (FCurrentToken.TokenKind != kind)
    RaiseParseError(Format(u"Expected %s but got %s", {TokenKindName(kind), TokenKindName(FCurrentToken.TokenKind)}));
  NextToken();
}

// For optional tokens: on a mismatch nothing is consumed and the caller can test for something
// else.
bool TYAMLParser::MatchToken(TYAMLTokenKind kind) {
  if (FCurrentToken.TokenKind != kind) return false;
  NextToken();
  return true;
}

// Comments met on the way are queued, not dropped. A value that may own a comment on its own line
// must call CheckForSameLineComment first, or the comment ends up in this queue.
void TYAMLParser::SkipNewlines() {
  while (At(K::NewLine) || At(K::Comment)) {
    if (At(K::Comment)) ProcessComment();
    NextToken();
  }
}

void TYAMLParser::ProcessComment() {
  if (!FCurrentToken.Value.empty()) FPendingComments.Add(FCurrentToken.Value);
}

// Gives the queued comments to a collection that has just been created, then empties the queue so
// no later collection receives them again.
void TYAMLParser::AssignPendingCommentsToCollection(const IYAMLCollectionPtr& collection) {
  if (FPendingComments.Count() == 0 || !collection) return;
  // While the document-level flag is set, a root collection leaves the queue alone; the first
  // collection with a parent that finds comments waiting takes them and clears the flag.
  if (FIsDocumentLevel && !collection->GetParent()) return;
  for (int i = 0; i < FPendingComments.Count(); ++i) collection->AddComment(FPendingComments[i]);
  FPendingComments.Clear();
  FIsDocumentLevel = false;
}

// Call this right after the value's last token is consumed. At that moment FLastTokenLine is the
// line the value ended on, so a comment on a later line does not match and stays the current
// token.
void TYAMLParser::CheckForSameLineComment(const IYAMLValuePtr& value) {
  if (At(K::Comment) && FCurrentToken.Line == FLastTokenLine) {
    AssignSameLineCommentToValue(value, FCurrentToken.Value);
    NextToken();
  }
}

void TYAMLParser::AssignSameLineCommentToValue(const IYAMLValuePtr& value, const String& text) {
  if (value) value->SetComment(text);
}

// ---- values ----

IYAMLValuePtr TYAMLParser::ParseValue(const IYAMLValuePtr& parent, const String& tag) {
  // Checked before the guard counts up, so FDepth never exceeds YAMLMaxParseDepth in here and
  // stays a valid index into FKeyBuffers.
  if (FDepth >= YAMLMaxParseDepth) RaiseParseError(u"Maximum nesting depth exceeded");
  TDepthGuard guard(FDepth);
  // A value may begin on a later line than its key, dash, tag or anchor, so line breaks and
  // indents before it carry no meaning here.
  while (At(K::NewLine) || At(K::Indent) || At(K::Comment)) {
    if (At(K::Comment)) ProcessComment();
    NextToken();
  }
  switch (FCurrentToken.TokenKind) {
    // Input that ends where a value is due yields null, still carrying the tag.
    case K::EOF_: return TYAMLValue::Make(parent, vtNull, String(), tag);
    case K::Value:
    case K::QuotedString:
      // The token after the text decides: with a colon behind it the text is the first key of a
      // block mapping, otherwise it is a scalar. Nothing is consumed before the choice, so
      // ParseMapping reads the key itself.
      if (PeekKind() == K::Colon) return ParseMapping(parent, tag, nullptr);
      return ParseScalar(parent, tag);
    case K::SequenceItem: return ParseSequence(parent, tag);
    case K::LBracket: return ParseFlowSequence(parent, tag);
    case K::LBrace: return ParseFlowMapping(parent, tag);
    case K::RBracket: RaiseParseError(u"Unexpected closing bracket \"]\" - no matching opening bracket");
    case K::RBrace: RaiseParseError(u"Unexpected closing brace \"}\" - no matching opening brace");
    case K::Literal:
    case K::Folded: return ParseScalar(parent, tag);
    case K::Anchor: return ParseAnchoredValue(parent, tag);
    case K::Alias: return ParseAlias();
    case K::Tag: return ParseTaggedValue(parent);
    case K::SetItem: return ParseMappingOrSet(parent, tag);
    default: RaiseParseError(u"Unexpected token in value context : " + TokenKindName(FCurrentToken.TokenKind));
  }
}

// What a node costs beyond its text, and what a collection member or a mapping entry costs
// beyond its value: the object, the shared pointer's control block, the allocator's header.
constexpr std::size_t kNodeBytes = sizeof(TYAMLValue) + 32;
// Sequences and sets are charged with this mapping-based size as well.
constexpr std::size_t kCollectionBytes = sizeof(TYAMLMapping) + 32;
// A flat estimate; the text of a mapping key is charged on top of it.
constexpr std::size_t kEntryBytes = 96;

// Adds first and compares afterwards, so reaching the budget exactly is still allowed. Nothing
// here lowers the total, and ParseAll does not reset it between documents, so one budget covers
// the whole stream.
void TYAMLParser::Charge(std::size_t bytes) {
  FTreeBytes += bytes;
  if (FTreeBytes > FMemoryBudget)
    RaiseParseError(u"The document needs more memory than the reader's budget of " + UIntToStr(FMemoryBudget) +
                    u" bytes");
}

void TYAMLParser::ChargeScalarNode(const String& text) {
  // Text of up to seven characters adds nothing to the node's cost. Longer text adds its
  // characters and a terminator: ten characters count as 11 times two bytes, which is 22.
  Charge(kNodeBytes + (text.size() > 7 ? (text.size() + 1) * sizeof(char16_t) : 0));
}

IYAMLValuePtr TYAMLParser::ParseScalar(const IYAMLValuePtr& parent, const String& tag) {
  // A buffer shared by the scalar readers. Its content lasts until the next scan, so the value has
  // to be built from it before anything else is parsed.
  String& text = FScalarText;
  TYAMLValueType type;
  // A missing parent marks the document's root, which turns on the check for a forgotten colon.
  ScanScalar(!parent, text, type);
  ChargeScalarNode(text);
  IYAMLValuePtr value = TYAMLValue::Make(parent, type, text, tag);
  CheckForSameLineComment(value);
  return value;
}

// An untagged scalar member of a sequence is stored compact (no node of its own) unless a comment
// follows it on its line. Returns false when the current token starts no such scalar.
bool TYAMLParser::ParseScalarItem(TYAMLSequence& sequence, const IYAMLValuePtr& self) {
  // When this method returns false no token has been consumed, so the caller can pass the same
  // position to ParseValue.
  const bool plainOrQuoted = At(K::Value) || At(K::QuotedString);
  if (!plainOrQuoted && !At(K::Literal) && !At(K::Folded)) return false;
  // Text before a colon opens a mapping that is itself the item, which ParseValue handles.
  if (plainOrQuoted && PeekKind() == K::Colon) return false;
  String& text = FScalarText;
  TYAMLValueType type;
  ScanScalar(false, text, type);
  if (At(K::Comment) && FCurrentToken.Line == FLastTokenLine) {
    ChargeScalarNode(text);
    IYAMLValuePtr value = TYAMLValue::Make(self, type, text);
    CheckForSameLineComment(value);
    sequence.AddValue(value);
    return true;
  }
  // AddScalar reports what the compact form cost, so this charge follows the insertion instead of
  // preceding it.
  Charge(sequence.AddScalar(type, text));
  return true;
}

// The same for a mapping's value: an untagged plain or quoted scalar without a comment on its line
// is kept in the mapping's entry. entryBytes is the entry's own charge, made after the value's.
bool TYAMLParser::ParseScalarEntry(TYAMLMapping& mapping, const IYAMLValuePtr& self, const String& key,
                                   std::size_t entryBytes) {
  // At the depth limit the shortcut declines, so ParseValue raises the nesting error just as it
  // would for a value that needs a node. Literal and folded blocks also go through ParseValue.
  // Declining consumes nothing.
  if (!(At(K::Value) || At(K::QuotedString)) || FDepth >= YAMLMaxParseDepth || PeekKind() == K::Colon) return false;
  String& text = FScalarText;
  TYAMLValueType type;
  ScanScalar(false, text, type);
  ChargeScalarNode(text);
  if (At(K::Comment) && FCurrentToken.Line == FLastTokenLine) {
    IYAMLValuePtr value = TYAMLValue::Make(self, type, text);
    CheckForSameLineComment(value);
    // ParseFlowMapping passes 0 here because it has charged the entry before reading the value.
    Charge(entryBytes);
    mapping.AddParsedValue(key, value, false);
    return true;
  }
  Charge(entryBytes);
  mapping.AddParsedScalar(key, type, text);
  return true;
}

// Reads one scalar into text and leaves the token after it current. Consecutive plain tokens are
// joined by one blank and typed as a whole. Other scalar kinds are strings whatever they spell, so
// a quoted "12" stays text.
void TYAMLParser::ScanScalar(bool isRoot, String& text, TYAMLValueType& type) {
  if (At(K::Value)) {
    // Saved because the coming NextToken calls overwrite the token, and the JSON literal error
    // should point at the start of the text.
    const int firstLine = FCurrentToken.Line;
    const int firstColumn = FCurrentToken.Column;
    // Swapped, not copied: the two buffers keep their room for the tokens to come.
    text.swap(FCurrentToken.Value);
    // Marks the end of the first token within the joined text, so the missing colon message can
    // name that word alone.
    const std::size_t firstLength = text.size();
    NextToken();
    int joined = 1;
    while (At(K::Value)) {
      text += u' ';
      text += FCurrentToken.Value;
      ++joined;
      NextToken();
    }
    // Several plain tokens at the root that start with a letter or underscore look like a key
    // without its colon: tokens "name" and "Bob" raise an error naming "name". Text starting with
    // a digit passes, as do nested scalars.
    if (isRoot && joined > 1 && firstLength > 0 && (TCharClassHelper::IsAlpha(text[0]) || text[0] == u'_'))
      RaiseParseError(u"Missing colon after key \"" + text.substr(0, firstLength) + u"\"");
    // A JSON integer that 64 bits surely hold, the commonest bare word, is typed at once (the
    // lexer has already refused signs, leading zeros and other forms JSON does not have).
    bool isFloat = false;
    // With at most 18 characters the value is below 10 to the 18th, well inside the signed 64-bit
    // limit of about 9.22 times 10 to the 18th, so no range check is needed.
    if (FJSONMode && joined == 1 && text.size() <= 18 && (IsDigitChar(text[0]) || text[0] == u'-') &&
        FastIsNumber(text, isFloat) && !isFloat) {
      type = vtInteger;
      return;
    }
    type = IsScalarValue(text, FJSONMode);
    // A bare word of JSON is exactly true, false, null or a number of RFC 8259's grammar;
    // anything else ("1 true", "+1", "NaN", "1.", "Infinity") is refused, never read as text.
    if (FJSONMode && !IsRadixPrefixed(text) && !IsJSONBareWord(text))
      throw EYAMLParseException(u"Invalid literal value in JSON: \"" + text +
                                    u"\". JSON only supports true, false, null, numbers, and quoted strings.",
                                firstLine, firstColumn);
    if (type == vtString) {
      if (FJSONMode) {
        // Prefixed numbers were let past the bare word check above and typed as strings, so that
        // they get this more precise message.
        if (IsRadixPrefixed(text))
          RaiseParseError(u"Invalid number format in JSON: \"" + text +
                          u"\". JSON does not support hex, octal, or binary number literals.");
        bool literal = text.empty();
        for (const char16_t* w : {u"yes", u"no", u"on", u"off", u"truth", u"false", u"True", u"False", u"~"})
          if (SameText(text, w)) literal = true;
        if (literal)
          RaiseParseError(u"Invalid literal value in JSON: \"" + text +
                          u"\". JSON only supports true, false, null, numbers, and quoted strings.");
      }
      if (!text.empty()) {
        // Counts characters that are unusual in plain text. The share is an integer percentage and
        // must exceed 40: "a*b&" has 2 of 4, or 50, and is refused, while "a*b&c" has 2 of 5,
        // exactly 40, and passes. Texts of one or two characters skip this test.
        std::size_t special = 0;
        for (char16_t c : text)
          if (c == u'#' || c == u'$' || c == u'%' || c == u'&' || c == u'(' || c == u')' || c == u'*' || c == u'<' ||
              c == u'>' || c == u'\\' || c == u'^' || c == u'|')
            ++special;
        if (text[0] == u'@' || (text.size() > 2 && special * 100 / text.size() > 40))
          RaiseParseError(u"Invalid characters in unquoted string: \"" + text + u"\"");
      }
    }
  } else if (At(K::QuotedString) || At(K::Literal) || At(K::Folded)) {
    text = FCurrentToken.Value;
    type = vtString;
    NextToken();
  } else {
    RaiseParseError(u"Expected scalar value");
  }
}

// Reads a block mapping, one entry per round, for as long as a key follows that is not indented
// less than the first. A non-null key supplies the first key from outside; the current token must
// then already belong to its value.
IYAMLValuePtr TYAMLParser::ParseMapping(const IYAMLValuePtr& parent, const String& tag, const String* key) {
  if (FJSONMode) RaiseParseError(u"Object members must stand inside braces in JSON");
  Charge(kCollectionBytes);
  auto mapping = std::make_shared<TYAMLMapping>(parent, tag);
  AssignPendingCommentsToCollection(mapping);
  // Taken from the first key before it is consumed; the test at the end of the loop measures later
  // keys against it.
  const int indent = FCurrentToken.IndentLevel;
  const IYAMLValuePtr self = mapping;
  // Paired with the Finish call after the loop. Both need the same FDepth, which holds because
  // nested calls restore it.
  FShapes.Reserve(*mapping, FDepth);
  bool first = true;
  // After a merge the table may be shared with the merged mapping: values then go in as nodes.
  bool merged = false;
  for (;;) {
    // Each nesting level reads its keys into a buffer of its own, kept from key to key.
    String& k = FKeyBuffers[static_cast<std::size_t>(FDepth)];
    int keyIndent;
    // Remains 0 for a key handed in from outside, whose column is unknown; the test for an outer
    // "-" is then not met.
    int keyColumn = 0;
    if (first && key) {
      k = *key;
      keyIndent = 0;
    } else {
      keyColumn = FCurrentToken.Column;
      if (FJSONMode && At(K::Value)) RaiseParseError(u"Object keys must be quoted strings in JSON");
      // Exchanges buffers with the token, so the key has to be taken before NextToken fills the
      // token again.
      k.swap(FCurrentToken.Value);
      // Checked before the value is read, so the error points at the repeated key and not behind
      // its value.
      if (FDuplicateKeyError && mapping->ContainsKey(k))
        RaiseParseError(u"duplicated mapping key : \"" + k + u"\"");
      keyIndent = FCurrentToken.IndentLevel;
      NextToken();
      ExpectToken(K::Colon);
    }
    first = false;
    // The value may start on the next line, possibly behind an indent token.
    SkipNewlines();
    MatchToken(K::Indent);
    IYAMLValuePtr value;
    // Comparing this count after the value has been read tells whether an alias occurred anywhere
    // inside it, however deep.
    const std::size_t aliasesBefore = FAliasesRead;
    // Another key that is not indented deeper means the present one has no value: in "a:" followed
    // by "b: 1" at the same indent, a becomes null. With b indented deeper, b starts a nested
    // mapping that is the value of a.
    const bool nextKey = (At(K::Value) || At(K::QuotedString)) && PeekKind() == K::Colon &&
                         FCurrentToken.IndentLevel <= keyIndent;
    // A document marker after a key also ends the mapping, leaving the key null; so does a "-"
    // left of the key (the next item of the sequence that holds this mapping).
    const bool outerItem = At(K::SequenceItem) && FCurrentToken.Column < keyColumn;
    if (At(K::EOF_) || nextKey || outerItem || At(K::DocStart) || At(K::DocEnd)) {
      value = TYAMLValue::Make(self, vtNull, String());
    } else if (!merged && k != u"<<" && ParseScalarEntry(*mapping, self, k, kEntryBytes + k.size() * sizeof(char16_t))) {
      // An empty pointer signals that the entry is already stored and charged, so the branches
      // below must not add it again.
      value = nullptr;
    } else {
      value = ParseValue(self, String());
    }
    if (!value) {
      // Stored by ParseScalarEntry.
    } else if (k == u"<<") {
      merged = true;
      if (value->IsMapping()) {
        // Merged entries are counted per document, so a small hostile text cannot stand for
        // an unbounded table.
        auto* source = dynamic_cast<TYAMLMapping*>(value.get());
        // Uses the full size of the source before merging, so the limit holds even if no key turns
        // out to be a repeat. The counter afterwards grows by the entries really added.
        if (FMergedEntries + static_cast<std::size_t>(value->GetCount()) > YAMLMaxMergedEntries)
          RaiseParseError(Format(u"Merge keys expand to more than %d entries", {static_cast<int>(YAMLMaxMergedEntries)}));
        if (source) {
          bool copied = false;
          const std::size_t added = mapping->MergeShared(*source, copied);
          FMergedEntries += added;
          // A shared table costs one flat entry however large it is; a copied one costs each entry
          // added. Three copied entries come to 288 bytes, against 96 when shared.
          Charge(copied ? added * kEntryBytes : kEntryBytes);
        }
        else mapping->MergeMapping(value->AsMapping());
      }
    } else {
      Charge(kEntryBytes + k.size() * sizeof(char16_t));
      mapping->AddParsedValue(k, value, FAliasesRead != aliasesBefore);
    }
    // Steps over the line end, blank lines and the next line's indent, so the test below sees
    // either a key or the token that ends the mapping. An ending token is left for the caller.
    SkipNewlines();
    MatchToken(K::Indent);
    SkipNewlines();
    if (!((At(K::Value) || At(K::QuotedString)) && PeekKind() == K::Colon && FCurrentToken.IndentLevel >= indent))
      break;
  }
  FShapes.Finish(*mapping, FDepth);
  return mapping;
}

// Collects items while dashes stand at the indent of the first one. A dash at another indent is
// left for the caller, which lets an outer sequence go on with its next item.
IYAMLValuePtr TYAMLParser::ParseSequence(const IYAMLValuePtr& parent, const String& tag) {
  Charge(kCollectionBytes);
  auto sequence = std::make_shared<TYAMLSequence>(parent, tag);
  AssignPendingCommentsToCollection(sequence);
  const IYAMLValuePtr self = sequence;
  const int indent = FCurrentToken.IndentLevel;
  while (At(K::SequenceItem) && FCurrentToken.IndentLevel == indent) {
    NextToken();
    // The item's content is not on the dash's line, so it has to be settled whether a deeper line
    // supplies it or the item is empty.
    if (At(K::NewLine) || At(K::Comment)) {
      SkipNewlines();
      // "-" with nothing after it, followed by the next item or the end of the sequence: a null
      // item, not a nested sequence.
      const bool empty = At(K::EOF_) || At(K::DocStart) || At(K::DocEnd) ||
                         ((At(K::SequenceItem) || At(K::Value) || At(K::QuotedString)) &&
                          FCurrentToken.IndentLevel <= indent);
      if (empty) {
        sequence->AddValue(TYAMLValue::Make(self, vtNull, String()));
        // Consumes the indent that may precede the next dash, since the loop condition looks for
        // the dash itself.
        MatchToken(K::Indent);
        continue;
      }
    }
    if (!ParseScalarItem(*sequence, self)) {
      // Pays for the slot in the sequence; ParseValue makes the charges for the item's own
      // content.
      Charge(sizeof(std::uint64_t) + sizeof(IYAMLValuePtr));
      sequence->AddValue(ParseValue(self, String()));
    }
    SkipNewlines();
    MatchToken(K::Indent);
  }
  return sequence;
}

// A "?" with its content on the same line is read as a set member. The peek looks behind the "?"
// without consuming it, because ParseSet expects to find it as the current token.
IYAMLValuePtr TYAMLParser::ParseMappingOrSet(const IYAMLValuePtr& parent, const String& tag) {
  if (PeekKind() == K::NewLine) RaiseParseError(u"complex keys in non flow format are not currently supported");
  return ParseSet(parent, tag);
}

IYAMLValuePtr TYAMLParser::ParseSet(const IYAMLValuePtr& parent, const String& tag) {
  Charge(kCollectionBytes);
  auto set = std::make_shared<TYAMLSet>(parent, tag);
  AssignPendingCommentsToCollection(set);
  const IYAMLValuePtr self = set;
  const int indent = FCurrentToken.IndentLevel;
  // Line breaks are skipped before the test so that the next "?" can be seen. Members must share
  // the indent of the first, and each may be any value ParseValue accepts.
  for (;;) {
    SkipNewlines();
    if (!(At(K::SetItem) && FCurrentToken.IndentLevel == indent)) break;
    NextToken();
    Charge(kEntryBytes);
    set->AddValue(ParseValue(self, String()));
    SkipNewlines();
    MatchToken(K::Indent);
  }
  return set;
}

// Called after a flow collection that is the document's root. On its closing line nothing but a
// comment may follow; the flag picks the wording for bracket or brace.
void TYAMLParser::CheckRootTrailer(bool bracket) {
  if (At(K::EOF_) || At(K::NewLine) || At(K::Comment)) return;
  if (At(K::Value) || At(K::QuotedString))
    RaiseParseError(bracket ? u"Unexpected text after closing bracket" : u"Unexpected text after closing brace");
  if (At(K::Comma))
    RaiseParseError(bracket ? u"Unexpected comma after closing bracket" : u"Unexpected comma after closing brace");
  if (bracket && At(K::RBracket))
    RaiseParseError(u"Unexpected closing bracket \"]\" - no matching opening bracket");
  if (!bracket && At(K::RBrace)) RaiseParseError(u"Unexpected closing brace \"}\" - no matching opening brace");
  RaiseParseError((bracket ? u"Unexpected token after closing bracket: " : u"Unexpected token after closing brace: ") +
                  TokenKindName(FCurrentToken.TokenKind));
}

IYAMLValuePtr TYAMLParser::ParseFlowSequence(const IYAMLValuePtr& parent, const String& tag) {
  Charge(kCollectionBytes);
  auto sequence = std::make_shared<TYAMLSequence>(parent, tag);
  AssignPendingCommentsToCollection(sequence);
  const IYAMLValuePtr self = sequence;
  ExpectToken(K::LBracket);
  SkipNewlines();
  if (!At(K::RBracket)) {
    if (FJSONMode && At(K::Comma)) RaiseParseError(u"Missing array element: array cannot start with comma in JSON");
    for (;;) {
      // In YAML the same text is a mapping used as an item, as in "[a: 1]", and reaches
      // ParseMapping through ParseValue.
      if (FJSONMode && (At(K::Value) || At(K::QuotedString)) && PeekKind() == K::Colon)
        RaiseParseError(u"Invalid syntax: object key-value pairs are not allowed in JSON arrays");
      if (!ParseScalarItem(*sequence, self)) {
        Charge(sizeof(std::uint64_t) + sizeof(IYAMLValuePtr));
        sequence->AddValue(ParseValue(self, String()));
      }
      SkipNewlines();
      // Without a comma the list must be over; the check for the closing bracket after the loop
      // tells a proper end from a missing separator.
      if (!MatchToken(K::Comma)) break;
      SkipNewlines();
      if (FJSONMode && At(K::Comma)) RaiseParseError(u"Missing array element: consecutive commas are not allowed in JSON");
      if (FJSONMode && At(K::RBracket)) RaiseParseError(u"Missing array element: trailing comma is not allowed in JSON");
      if (At(K::RBracket)) break;  // YAML allows one trailing comma
    }
  }
  if (!At(K::RBracket)) {
    if (At(K::EOF_)) RaiseParseError(u"Unexpected end of file in flow sequence (missing \"]\")");
    RaiseParseError(u"Expected \",\" or \"]\" in flow sequence");
  }
  // The comment check has to come directly after the bracket is consumed, while FLastTokenLine
  // still names the bracket's line.
  NextToken();
  CheckForSameLineComment(sequence);
  // Nested collections skip this test because their parent examines the next token.
  if (!parent) CheckRootTrailer(true);
  return sequence;
}

IYAMLValuePtr TYAMLParser::ParseFlowMapping(const IYAMLValuePtr& parent, const String& tag) {
  Charge(kCollectionBytes);
  auto mapping = std::make_shared<TYAMLMapping>(parent, tag);
  AssignPendingCommentsToCollection(mapping);
  const IYAMLValuePtr self = mapping;
  ExpectToken(K::LBrace);
  SkipNewlines();
  if (!At(K::RBrace)) {
    FShapes.Reserve(*mapping, FDepth);
    for (;;) {
      MatchToken(K::Indent);
      if (At(K::EOF_)) RaiseParseError(u"Unexpected end of file in flow mapping (expected key)");
      if (FJSONMode && At(K::Value)) RaiseParseError(u"Object keys must be quoted strings in JSON");
      if (!At(K::Value) && !At(K::QuotedString)) RaiseParseError(u"Expected key in flow mapping");
      // A copy, because the token is overwritten when the parser advances and the key is needed
      // after the value is read.
      const String key = FCurrentToken.Value;
      // Entry and key text are paid before the value, so ParseScalarEntry is called with 0 below.
      // The key "name" costs 96 plus 8 bytes.
      Charge(kEntryBytes + key.size() * sizeof(char16_t));
      NextToken();
      SkipNewlines();
      ExpectToken(K::Colon);
      SkipNewlines();
      // "{a: , b: 1}" and "{a: }": an empty value is null.
      if (!FJSONMode && (At(K::Comma) || At(K::RBrace)))
        mapping->AddOrSetValue(key, TYAMLValue::Make(self, vtNull, String()));
      else if (!ParseScalarEntry(*mapping, self, key, 0))
        mapping->AddOrSetValue(key, ParseValue(self, String()));
      SkipNewlines();
      if (!MatchToken(K::Comma)) break;
      SkipNewlines();
      // In JSON mode the loop goes round again instead, and the closing brace is then refused as a
      // missing key.
      if (!FJSONMode && At(K::RBrace)) break;  // YAML allows one trailing comma
    }
  }
  if (!At(K::RBrace)) RaiseParseError(u"Expected \",\" or \"}\" in flow mapping");
  // An empty mapping never ran Reserve, so Finish is left out for it too.
  if (mapping->GetCount() > 0) FShapes.Finish(*mapping, FDepth);
  NextToken();
  CheckForSameLineComment(mapping);
  if (!parent) CheckRootTrailer(false);
  return mapping;
}

IYAMLValuePtr TYAMLParser::ParseAnchoredValue(const IYAMLValuePtr& parent, const String& /*tag*/) {
  if (!At(K::Anchor)) RaiseParseError(u"Expected anchor");
  const String name = FCurrentToken.Value;
  NextToken();
  // The name is registered after its value is complete. An alias to the anchor inside that value
  // is therefore undefined, and a node cannot come to contain itself this way.
  IYAMLValuePtr value = ParseValue(parent, String());
  RegisterAnchor(name, value);
  return value;
}

// Returns the anchored node itself, not a copy, so the places that use the alias share one object
// with the anchor. The counter lets ParseMapping notice that a value involves such a node.
IYAMLValuePtr TYAMLParser::ParseAlias() {
  if (!At(K::Alias)) RaiseParseError(u"Expected alias");
  IYAMLValuePtr value = ResolveAlias(FCurrentToken.Value);
  ++FAliasesRead;
  NextToken();
  return value;
}

void TYAMLParser::RegisterAnchor(const String& name, const IYAMLValuePtr& value) {
  // A name can be bound once per document; ParseAll empties the table before the next one.
  if (FAnchorMap.count(name)) RaiseParseError(Format(u"Anchor \"%s\" already defined", {name}));
  FAnchorMap.emplace(name, value);
}

IYAMLValuePtr TYAMLParser::ResolveAlias(const String& name) {
  auto it = FAnchorMap.find(name);
  if (it == FAnchorMap.end()) RaiseParseError(Format(u"Undefined alias \"%s\"", {name}));
  return it->second;
}

IYAMLValuePtr TYAMLParser::ParseTaggedValue(const IYAMLValuePtr& parent) {
  if (!At(K::Tag)) RaiseParseError(u"Expected tag");
  // The lexer hands over a local or named tag without its marks ("!foo" as "foo", "!e!foo" as
  // prefix "e" and "foo"); put them back so the tag keeps its kind and is written back as read.
  String text = FCurrentToken.Value;
  if (!text.starts_with(u"!"))
    text = FCurrentToken.Prefix.empty() ? u"!" + text : u"!" + FCurrentToken.Prefix + u"!" + text;
  // The value may stand on a line below its tag.
  NextToken();
  SkipNewlines();
  const String resolved = ResolveTag(text);
  IYAMLValuePtr value = ParseValue(parent, resolved);
  // Other tags need no more work, since the value was already built with the resolved tag. A set
  // tag may sit on a mapping or sequence, which is rebuilt as a set below.
  if (!SameText(resolved, u"!!set")) return value;
  if (value->IsSet()) return value;
  if (value->IsMapping()) {
    auto set = std::make_shared<TYAMLSet>(parent, resolved);
    const IYAMLMappingPtr m = value->AsMapping();
    // Just the keys are carried over; the mapping's values are dropped.
    for (int i = 0; i < m->GetCount(); ++i) set->AddValue(m->GetKey(i), String());
    return set;
  }
  if (value->IsSequence()) {
    auto set = std::make_shared<TYAMLSet>(parent, resolved);
    const IYAMLSequencePtr s = value->AsSequence();
    // Items become members by their text, so an integer item 1 enters as "1".
    for (int i = 0; i < s->GetCount(); ++i) set->AddValue(s->GetItem(i)->AsString(), String());
    return set;
  }
  RaiseParseError(u"Cannot apply !!set tag to scalar value");
}

// ---- typing ----

TYAMLValueType TYAMLParser::IsScalarValue(const String& text, bool json) const {
  // Nothing at all is null in YAML. JSON has no such form, so there it is typed as a string.
  if (text.empty()) return json ? vtString : vtNull;
  // The trimmed copy is made only when an edge holds a blank or control character, and it serves
  // the typing alone; the caller's text keeps its blanks.
  if (text.front() <= u' ' || text.back() <= u' ') {
    const String t = Trim(text);
    if (t.empty()) return json ? vtString : vtNull;
    return json ? IsScalarValueJSON(t, t.size()) : IsScalarValueYAML(t, t.size());
  }
  return json ? IsScalarValueJSON(text, text.size()) : IsScalarValueYAML(text, text.size());
}

TYAMLValueType TYAMLParser::IsScalarValueJSON(const String& text, std::size_t /*length*/) const {
  if (text == u"null") return vtNull;
  if (text == u"true" || text == u"false") return vtBoolean;
  // Typed as a string on purpose: ScanScalar looks for this case and raises its error about number
  // formats.
  if (IsRadixPrefixed(text)) return vtString;
  const char16_t c = text[0];
  if (c == u'+' || c == u'-' || IsDigitChar(c)) {
    bool isFloat;
    if (FastIsNumber(text, isFloat)) return isFloat ? vtFloat : DecimalIntegerType(text);
  }
  return vtString;
}

TYAMLValueType TYAMLParser::IsScalarValueYAML(const String& t, std::size_t /*length*/) const { return TypePlainYAML(t); }

// Tries the fixed words by length, then timestamps, prefixed integers and decimal numbers; what
// matches none is a string. Callers trim the text and turn empty text into null beforehand,
// because blanks at the edges would defeat the patterns.
TYAMLValueType TYAMLParser::TypePlainYAML(const String& t) {
  const std::size_t length = t.size();
  auto ci = [&](std::size_t i, char16_t lower) { return AsciiLower(t[i]) == lower; };
  const StringView v(t);
  // The null, boolean and special float words, by length.
  switch (length) {
    case 1:
      if (t[0] == u'~') return vtNull;
      break;
    // "no" counts in any mix of cases, and so do "on", "On" and "ON", but "oN" stays a string.
    case 2: {
      const char16_t a = t[0], b = t[1];
      if (((a == u'n' || a == u'N') && (b == u'o' || b == u'O')) || (a == u'o' && b == u'n') ||
          (a == u'O' && (b == u'n' || b == u'N')))
        return vtBoolean;
      break;
    }
    case 3:
      // A capital first letter admits any case after it, so "YeS" is boolean while "yES" is a
      // string.
      if (v == u"yes" || v == u"off") return vtBoolean;
      if (t[0] == u'Y' && ci(1, u'e') && ci(2, u's')) return vtBoolean;
      if (t[0] == u'O' && ci(1, u'f') && ci(2, u'f')) return vtBoolean;
      break;
    case 4:
      if (v == u"null" || v == u"Null") return vtNull;
      if (v == u"true" || v == u"True") return vtBoolean;
      // The dot is required: ".inf" and ".NaN" are floats, plain "inf" is a string. The
      // five-letter case accepts a sign before the infinity form but not before the other.
      if (t[0] == u'.' && ((ci(1, u'n') && ci(2, u'a') && ci(3, u'n')) || (ci(1, u'i') && ci(2, u'n') && ci(3, u'f'))))
        return vtFloat;
      break;
    case 5:
      if (v == u"false" || v == u"False") return vtBoolean;
      if ((t[0] == u'+' || t[0] == u'-') && t[1] == u'.' && ci(2, u'i') && ci(3, u'n') && ci(4, u'f')) return vtFloat;
      break;
    default:
      break;
  }
  if (IsTimestampPattern(t)) return vtTimestamp;
  // Hexadecimal beyond 64 bits would store an integer that raises on read: such text stays a string.
  if (IsRadixPrefixed(t)) return (AsciiLower(t[1]) == u'x' && t.size() > 18) ? vtString : vtInteger;
  bool isFloat;
  if (FastIsNumber(t, isFloat)) return isFloat ? vtFloat : DecimalIntegerType(t);
  return vtString;
}

// Matches an optional sign, digits, an optional fraction and an optional exponent, with digits
// required in each part: "1e5" is a float, while ".5" and "1." are no numbers. The flag means
// something only when the result is true, since "1.5x" sets it before failing.
bool TYAMLParser::FastIsNumber(const String& s, bool& isFloat) {
  isFloat = false;
  std::size_t i = 0;
  const std::size_t n = s.size();
  if (i < n && (s[i] == u'+' || s[i] == u'-')) ++i;
  if (i >= n || !IsDigitChar(s[i])) return false;
  while (i < n && IsDigitChar(s[i])) ++i;
  if (i < n && s[i] == u'.') {
    ++i;
    if (i >= n || !IsDigitChar(s[i])) return false;
    while (i < n && IsDigitChar(s[i])) ++i;
    isFloat = true;
  }
  if (i < n && (s[i] == u'e' || s[i] == u'E')) {
    ++i;
    if (i < n && (s[i] == u'+' || s[i] == u'-')) ++i;
    if (i >= n || !IsDigitChar(s[i])) return false;
    while (i < n && IsDigitChar(s[i])) ++i;
    isFloat = true;
  }
  return i == n;
}

// Accepts YYYY-MM-DD, optionally followed by "T" or a blank, a time and a zone. The date is
// checked at fixed positions, so single-digit months or days do not match.
bool TYAMLParser::IsTimestampPattern(const String& text) {
  const std::size_t n = text.size();
  if (n < 10) return false;
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
    if (!IsDigitChar(text[i])) return false;
  if (text[4] != u'-' || text[7] != u'-') return false;
  const int year = StrToIntDef(text.substr(0, 4), 0);
  const int month = TwoDigits(text, 5);
  const int day = TwoDigits(text, 8);
  if (year < 100 || year > 2400 || month < 1 || month > 12 || day < 1 || day > 31) return false;
  if (n == 10) return true;
  if (text[10] != u'T' && text[10] != u' ') return false;
  // Becomes the length without the zone, which is "Z", "+hh:mm" or "+hh", with either sign. In
  // "2024-01-31T10:20:30+02:00" there are 25 characters, with the sign at 19 and the colon at 22,
  // so 19 remain.
  std::size_t len = n;
  if (text[n - 1] == u'Z') len = n - 1;
  else if (n > 15 && (text[n - 6] == u'+' || text[n - 6] == u'-') && text[n - 3] == u':') len = n - 6;
  else if (n > 12 && (text[n - 3] == u'+' || text[n - 3] == u'-')) len = n - 3;
  // A time needs at least hours and minutes, which end at position 16.
  if (len <= 15) return false;
  const int hour = TwoDigits(text, 11);
  const int minute = TwoDigits(text, 14);
  if (hour < 0 || hour > 23 || text[13] != u':' || minute < 0 || minute > 59) return false;
  // Minutes without seconds are enough, as in "2024-01-31 10:20".
  if (len == 16) return true;
  if (len < 19 || text[16] != u':') return false;
  const int second = TwoDigits(text, 17);
  return second >= 0 && second <= 59;
}

// Offers the parser's YAML typing to code that has a text but no parser, with the same trimming
// and the same rule that blank text is null.
TYAMLValueType YAMLPlainScalarType(const String& text) {
  if (text.empty()) return vtNull;
  String t = text;
  if (t.front() <= u' ' || t.back() <= u' ') t = Trim(t);
  if (t.empty()) return vtNull;
  return TYAMLParser::TypePlainYAML(t);
}

// ---- directives and tags ----

void TYAMLParser::ClearDirectives() {
  FTagDirectives.clear();
  FHasYAMLDirective = false;
}

// Runs at construction, at the start of Parse and before each further document of ParseAll. The
// list is cleared first, or the two default handles would pile up. Clearing also permits the next
// document a YAML directive of its own.
void TYAMLParser::InitializeDirectiveDefaults() {
  FYAMLVersion = TYAMLVersionDirective::YAML_1_2();
  ClearDirectives();
  FTagDirectives.push_back({u"!", u"!"});
  FTagDirectives.push_back({u"!!", YAMLStandardTagPrefix});
}

void TYAMLParser::ProcessDirective(const String& text) {
  // Drops the directive's leading mark; the name then runs up to the first blank and the rest are
  // the arguments.
  const String body = text.size() > 1 ? text.substr(1) : String();
  const std::size_t space = body.find(u' ');
  const String name = space == String::npos ? body : body.substr(0, space);
  String args = space == String::npos ? String() : Trim(body.substr(space + 1));
  // A comment may follow the arguments after a blank.
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i] == u'#' && (args[i - 1] == u' ' || args[i - 1] == u'\t')) {
      // A "#" counts as a comment only behind a blank or tab, so "tag:x#y" stays whole. The loop
      // stops here because the text it walks over has been replaced.
      args = Trim(args.substr(0, i));
      break;
    }
  // Directives with other names are ignored without an error.
  if (SameText(name, u"YAML")) ParseYAMLDirective(args);
  else if (SameText(name, u"TAG")) ParseTAGDirective(args);
}

void TYAMLParser::ParseYAMLDirective(const String& args) {
  if (FHasYAMLDirective) RaiseParseError(u"Multiple YAML directives are not allowed in the same document");
  // "1.2" splits into 1 and 2; both halves must be integers.
  const std::size_t dot = args.find(u'.');
  if (dot == String::npos) RaiseParseError(u"Invalid YAML directive format, expected \"major.minor\"");
  int major, minor;
  if (!TryStrToInt(args.substr(0, dot), major) || !TryStrToInt(args.substr(dot + 1), minor))
    RaiseParseError(u"Invalid YAML version numbers");
  if (major > 1) RaiseParseError(Format(u"Unsupported YAML version %s - major version %d not supported", {args, major}));
  auto version = std::make_shared<TYAMLVersionDirective>(major, minor);
  // Minor versions above 2 under major 1, such as 1.3, are accepted without the compatibility
  // check.
  if ((major == 1 && minor <= 2) || major < 1) {
    if (!version->IsCompatible(TYAMLVersionDirective::YAML_1_2()))
      RaiseParseError(Format(u"Incompatible YAML version %s", {args}));
  }
  // Set after all checks have passed, so a refused directive leaves the default version in place.
  FYAMLVersion = version;
  FHasYAMLDirective = true;
}

void TYAMLParser::ParseTAGDirective(const String& args) {
  if (args.empty()) RaiseParseError(u"TAG directive requires handle and prefix");
  std::vector<String> parts;
  String current;
  for (char16_t c : args) {
    if (c == u' ') {
      // A run of blanks yields no empty part, so each part has a first character and handle[0] can
      // be read.
      if (!current.empty()) parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts.push_back(current);
  if (parts.size() < 2) RaiseParseError(u"TAG directive requires both handle and prefix");
  const String& handle = parts[0];
  if (handle[0] != u'!') RaiseParseError(u"TAG handle must start with \"!\"");
  if (handle.size() > 1 && handle.back() != u'!') RaiseParseError(u"Named TAG handle must end with \"!\"");
  for (TDirective& d : FTagDirectives) {
    if (d.Handle == handle) {
      // Redefining a handle replaces its prefix in place, which is how a document overrides the
      // default entries for "!" and "!!".
      d.Prefix = parts[1];
      return;
    }
  }
  FTagDirectives.push_back({handle, parts[1]});
}

// The first handle in list order that begins the text is replaced by its prefix, so order matters.
// With the defaults, "!!set" matches "!" and comes back as "!!set", the form ParseTaggedValue
// tests for. Text without a matching handle is returned unchanged.
String TYAMLParser::ResolveTag(const String& text) const {
  for (const TDirective& d : FTagDirectives)
    if (text.starts_with(d.Handle)) return d.Prefix + text.substr(d.Handle.size());
  return text;
}

IYAMLTagInfoPtr TYAMLParser::CreateTagInfo(const String& text) const {
  if (text.empty() || text == u"?") return TYAMLTagInfoFactory::CreateUnresolvedTag(text);
  for (const TDirective& d : FTagDirectives) {
    if (!text.starts_with(d.Handle)) continue;
    const String rest = text.substr(d.Handle.size());
    if (d.Handle == u"!!") return TYAMLTagInfoFactory::CreateStandardTag(rest);
    if (d.Handle != u"!") return TYAMLTagInfoFactory::CreateCustomTag(d.Handle, rest, d.Prefix);
    return TYAMLTagInfoFactory::CreateLocalTag(rest);
  }
  return TYAMLTagInfoFactory::ParseTag(text);
}

// Builds new objects from the current list. It has to run before the next document resets the
// directives, or it would describe the wrong document.
TYAMLTagDirectiveList TYAMLParser::DocumentTagDirectives() const {
  TYAMLTagDirectiveList list;
  for (const TDirective& d : FTagDirectives) list.push_back(std::make_shared<TYAMLTagDirective>(d.Handle, d.Prefix));
  return list;
}

// ---- documents ----

// A document's root value must take the whole document: what follows it is a document marker
// or the end. Anything else is content the parser could not place (a construct it does not
// read); it is refused here instead of being dropped or read as a further document.
void TYAMLParser::CheckDocumentEnd() {
  // Comments after the root are queued like others. The marker that ends the document is left in
  // place for the caller to consume.
  while (At(K::NewLine) || At(K::Indent) || At(K::Comment)) {
    if (At(K::Comment)) ProcessComment();
    NextToken();
  }
  if (At(K::EOF_) || At(K::DocStart) || At(K::DocEnd)) return;
  RaiseParseError(u"Unexpected " + TokenKindName(FCurrentToken.TokenKind) +
                  u" after the end of the document's root value");
}

IYAMLValuePtr TYAMLParser::ParseDocument() {
  for (;;) {
    if (At(K::Directive)) {
      ProcessDirective(FCurrentToken.Value);
      NextToken();
    } else if (At(K::NewLine) || At(K::Comment)) {
      if (At(K::Comment)) ProcessComment();
      NextToken();
    } else {
      break;
    }
  }
  // The start marker is optional, and so is the end marker consumed after the root.
  MatchToken(K::DocStart);
  SkipNewlines();
  IYAMLValuePtr root = ParseValue(nullptr, String());
  CheckDocumentEnd();
  MatchToken(K::DocEnd);
  return root;
}

// Reads one document. In YAML mode whatever follows it stays unread, whereas JSON mode insists on
// the end of the text.
IYAMLDocumentPtr TYAMLParser::Parse() {
  try {
    InitializeDirectiveDefaults();
    while (At(K::NewLine) || At(K::Directive)) {
      if (At(K::Directive)) ProcessDirective(FCurrentToken.Value);
      NextToken();
    }
    // Thrown directly so that it carries the lexer's position, raised to at least 1 for text where
    // the lexer has not advanced.
    if (FJSONMode && At(K::EOF_))
      throw EYAMLParseException(u"Empty JSON text: a value is expected", std::max(1, FLexer.GetLine()),
                                std::max(1, FLexer.GetColumn()));
    // Empty YAML text is a document whose root is null.
    IYAMLValuePtr root = At(K::EOF_) ? TYAMLValue::CreateNull() : ParseDocument();
    if (FJSONMode) {
      // A JSON text is one value: only white space may follow it.
      while (At(K::NewLine) || At(K::Indent)) NextToken();
      if (!At(K::EOF_)) RaiseParseError(u"Unexpected text after the JSON value");
    }
    const TYAMLTagDirectiveList directives = DocumentTagDirectives();
    return std::make_shared<TYAMLDocument>(root, FYAMLVersion, &directives);
  } catch (const EYAMLParseException&) {
    // Parse errors pass through unchanged, keeping their message and position; the handler below
    // gives other exceptions the current token's position.
    throw;
  } catch (const std::exception& e) {
    RaiseParseError(u"Unexpected parsing error: " + ExceptionMessage(e));
  }
}

TYAMLDocumentArray TYAMLParser::ParseAll() {
  // Declared outside the try blocks because the outer handler derives the failing document's
  // number from its size.
  TYAMLDocumentArray docs;
  try {
    // The inner block turns foreign exceptions into parse errors, so the outer one can add the
    // document number to both kinds in one place.
    try {
      SkipNewlines();
      bool firstRound = true;
      while (!At(K::EOF_)) {
        if (!firstRound) {
          // Anchors reach no further than their document, so an alias cannot name one from an
          // earlier document, and each document gets a fresh merge allowance. This precedes the
          // directive loop, which would otherwise have its results wiped.
          FAnchorMap.clear();
          FMergedEntries = 0;
          InitializeDirectiveDefaults();
        }
        firstRound = false;
        SkipNewlines();
        while (At(K::Directive)) {
          ProcessDirective(FCurrentToken.Value);
          NextToken();
          SkipNewlines();
        }
        if (At(K::EOF_)) break;
        // Records that a start marker was seen, because a marker with nothing behind it still
        // counts as a document. Two markers followed by "a" give a null document and then one
        // holding "a".
        bool isExplicit = false;
        if (At(K::DocStart)) {
          isExplicit = true;
          NextToken();
          SkipNewlines();
        }
        if (!At(K::DocStart) && !At(K::DocEnd) && !At(K::EOF_)) {
          IYAMLValuePtr root = ParseValue(nullptr, String());
          CheckDocumentEnd();
          const TYAMLTagDirectiveList directives = DocumentTagDirectives();
          docs.push_back(std::make_shared<TYAMLDocument>(root, FYAMLVersion, &directives));
        } else if (isExplicit) {
          const TYAMLTagDirectiveList directives = DocumentTagDirectives();
          docs.push_back(std::make_shared<TYAMLDocument>(TYAMLValue::CreateNull(), FYAMLVersion, &directives));
          if (At(K::EOF_)) break;
        }
        // Also consumes an end marker that stands without any document, which keeps the loop
        // moving forward.
        MatchToken(K::DocEnd);
      }
    } catch (const EYAMLParseException&) {
      throw;
    } catch (const std::exception& e) {
      RaiseParseError(u"Unexpected parsing error: " + ExceptionMessage(e));
    }
  } catch (const EYAMLParseException& e) {
    // With two documents finished, an error in the next one begins "Error in document 3:". Line
    // and column are those of the original error.
    throw EYAMLParseException(Format(u"Error in document %d: %s", {static_cast<int>(docs.size()) + 1, e.Message()}),
                              e.Line(), e.Column());
  }
  // A JSON text holds a value: an empty one is refused here as by Parse, not read as null.
  if (docs.empty() && FJSONMode)
    throw EYAMLParseException(u"Empty JSON text: a value is expected", std::max(1, FLexer.GetLine()),
                              std::max(1, FLexer.GetColumn()));
  // Callers thus get at least one document for YAML text that is empty or holds only comments or
  // directives; it carries neither version nor directives.
  if (docs.empty()) docs.push_back(std::make_shared<TYAMLDocument>(TYAMLValue::CreateNull(), nullptr, nullptr));
  return docs;
}

}  // namespace taskelo

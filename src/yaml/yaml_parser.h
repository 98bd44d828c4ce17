// Recursive-descent parser from lexer tokens to documents of the value model: types plain
// scalars, resolves anchors, aliases, tags and directives, collects comments, and reads one
// document (Parse) or every document of a stream (ParseAll). Nesting is capped so that hostile
// input ends in an error, never in a stack overflow.
#pragma once

#include <unordered_map>
#include <vector>

#include "core/base/string_list.h"
#include "yaml/yaml.h"
#include "yaml/yaml_classes.h"
#include "yaml/yaml_lexer.h"

namespace taskelo {

// The deepest nesting of values the parser accepts.
constexpr int YAMLMaxParseDepth = 256;

// How the reader types a plain (unquoted) scalar of this text in YAML mode.
TYAMLValueType YAMLPlainScalarType(const String& text);

// The most entries merge keys may add to one document (a 2,000-deep merge chain adds about
// two million); past it the document is refused.
constexpr std::size_t YAMLMaxMergedEntries = 4000000;

class TYAMLParser {
 public:
  TYAMLParser(TYAMLLexer& ALexer, const IYAMLParserOptionsPtr& options);
  TYAMLParser(const TYAMLParser&) = delete;
  TYAMLParser& operator=(const TYAMLParser&) = delete;

  IYAMLDocumentPtr Parse();
  TYAMLDocumentArray ParseAll();

  // Scalar typing, also used by tests.
  TYAMLValueType IsScalarValue(const String& text, bool json) const;
  static bool IsTimestampPattern(const String& text);
  static TYAMLValueType TypePlainYAML(const String& trimmedText);
  static bool FastIsNumber(const String& text, bool& isFloat);
  // Builds a tag description from tag text with the directives in force (not used by parsing).
  IYAMLTagInfoPtr CreateTagInfo(const String& text) const;

 private:
  struct TDirective {
    String Handle;
    String Prefix;
  };

  void NextToken();
  void ExpectToken(TYAMLTokenKind kind);
  bool MatchToken(TYAMLTokenKind kind);
  void SkipNewlines();
  TYAMLTokenKind PeekKind() { return FLexer.PeekTokenKind(); }
  bool At(TYAMLTokenKind kind) const { return FCurrentToken.TokenKind == kind; }

  IYAMLValuePtr ParseValue(const IYAMLValuePtr& parent, const String& tag);
  IYAMLValuePtr ParseScalar(const IYAMLValuePtr& parent, const String& tag);
  void ScanScalar(bool isRoot, String& text, TYAMLValueType& type);
  bool ParseScalarItem(TYAMLSequence& sequence, const IYAMLValuePtr& self);
  bool ParseScalarEntry(TYAMLMapping& mapping, const IYAMLValuePtr& self, const String& key, std::size_t entryBytes);
  // Counts bytes of the tree being built against the memory budget.
  void Charge(std::size_t bytes);
  void ChargeScalarNode(const String& text);
  IYAMLValuePtr ParseMapping(const IYAMLValuePtr& parent, const String& tag, const String* key);
  IYAMLValuePtr ParseSequence(const IYAMLValuePtr& parent, const String& tag);
  IYAMLValuePtr ParseSet(const IYAMLValuePtr& parent, const String& tag);
  IYAMLValuePtr ParseMappingOrSet(const IYAMLValuePtr& parent, const String& tag);
  IYAMLValuePtr ParseFlowSequence(const IYAMLValuePtr& parent, const String& tag);
  IYAMLValuePtr ParseFlowMapping(const IYAMLValuePtr& parent, const String& tag);
  IYAMLValuePtr ParseAnchoredValue(const IYAMLValuePtr& parent, const String& tag);
  IYAMLValuePtr ParseAlias();
  IYAMLValuePtr ParseTaggedValue(const IYAMLValuePtr& parent);
  IYAMLValuePtr ParseDocument();
  void CheckDocumentEnd();
  void CheckRootTrailer(bool bracket);

  TYAMLValueType IsScalarValueYAML(const String& text, std::size_t length) const;
  TYAMLValueType IsScalarValueJSON(const String& text, std::size_t length) const;

  void RegisterAnchor(const String& name, const IYAMLValuePtr& value);
  IYAMLValuePtr ResolveAlias(const String& name);

  void InitializeDirectiveDefaults();
  void ClearDirectives();
  void ProcessDirective(const String& text);
  void ParseYAMLDirective(const String& args);
  void ParseTAGDirective(const String& args);
  String ResolveTag(const String& text) const;
  TYAMLTagDirectiveList DocumentTagDirectives() const;

  void ProcessComment();
  void AssignPendingCommentsToCollection(const IYAMLCollectionPtr& collection);
  void CheckForSameLineComment(const IYAMLValuePtr& value);
  void AssignSameLineCommentToValue(const IYAMLValuePtr& value, const String& text);

  [[noreturn]] void RaiseParseError(const String& message) const;

  IYAMLParserOptionsPtr FOptions;
  bool FJSONMode;
  TYAMLLexer& FLexer;
  TYAMLToken FCurrentToken;
  std::unordered_map<String, IYAMLValuePtr> FAnchorMap;
  TStringList FPendingComments;
  int FLastTokenLine = 0;
  bool FIsDocumentLevel = true;
  IYAMLVersionDirectivePtr FYAMLVersion;
  bool FHasYAMLDirective = false;
  std::vector<TDirective> FTagDirectives;
  int FDepth = 0;
  std::size_t FMergedEntries = 0;  // entries added by merge keys in the current document
  std::size_t FAliasesRead = 0;    // aliases resolved so far (a value read without one is new)
  std::uint64_t FMemoryBudget;
  std::uint64_t FTreeBytes = 0;  // bytes of the documents read so far, as Charge counts them
  bool FDuplicateKeyError;       // a repeated key in a block mapping is an error
  String FScalarText;            // a scalar's text between its tokens and its node (reused)
  std::vector<String> FKeyBuffers;  // the key being read at each nesting depth
  TYAMLMappingShapes FShapes;  // the size of the last mapping finished at each nesting depth
};

}  // namespace taskelo

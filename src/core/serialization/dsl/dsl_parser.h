// TDSLParser: reads a whole project in the text project language and builds the object tree
// directly. It creates the project from the class registered as "project", every nested object
// through the serialization registry, assigns published properties from their text, routes
// "as."-prefixed names to dynamic properties and reassembles script blocks. Its one syntax-tree
// product is a TProjectASTNode spanning the project, which carries the project to the caller.
//
// Errors are recorded in the parse result (with line and character), not raised; the first
// syntax error makes every enclosing object body fail. Nesting of objects is capped by the
// parser base's nesting limit, the text length by its input limit. Exceptions raised while
// creating objects (an unregistered type the class-not-found hook wants reported, a registered
// class that is not serializable) leave the parse.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <vector>

#include "core/foundation/dsl/parsing_ast_node.h"
#include "core/foundation/dsl/parsing_base_parser.h"
#include "core/serialization/dsl/dsl_types.h"
#include "core/serialization/serialization_common.h"

namespace taskelo {

enum class TDSLASTNodeType : std::uint8_t { atProject };

enum class TDSLParserErrorType : std::uint8_t {
  ExpectedProject,
  ExpectedBegin,
  ExpectedScriptBegin,
  ExpectedEnd,
  ExpectedScriptEnd,
  ExpectedEquals,
  ExpectedLineEnd,
  ExpectedEqualsOrGreaterThanOrLineEnd,
  ExpectedText,
  ExpectedPropertyName,
  ProjectClassNotFound,
  InvalidPropertyValue,
  // A block the text holds whole that the project cannot take (it lacks what it needs, or names a
  // type nobody registered): a fault of the project, not of the text's syntax.
  InvalidBlock
};

using IDSLParseDataPtr = IParseDataPtr<TDSLASTNodeType, TDSLParserErrorType>;

class IProjectASTNode : public virtual IASTNode<TDSLASTNodeType> {
 public:
  TASKELO_INTERFACE(IProjectASTNode)
  TASKELO_INTERFACE_GUID("{75942FCB-DA52-447F-8306-8DEAD8EF53D5}")
  virtual ISerializablePtr GetProject() const = 0;
};
using IProjectASTNodePtr = std::shared_ptr<IProjectASTNode>;

class TProjectASTNode : public TASTNodeBase<TDSLASTNodeType>, public virtual IProjectASTNode {
 public:
  explicit TProjectASTNode(ISerializablePtr AProject) : FProject(std::move(AProject)) {}
  TDSLASTNodeType GetNodeType() const override { return TDSLASTNodeType::atProject; }
  ISerializablePtr GetProject() const override { return FProject; }

 private:
  const ISerializablePtr FProject;
};

class TDSLParser : public TBaseParser<TDSLTokenKind, TDSLASTNodeType, TDSLParserErrorType> {
 public:
  TDSLParser() = default;

  using TIgnoredProperty = ::taskelo::TIgnoredProperty;
  // Those of the last parse, in the order of the text.
  const std::vector<TIgnoredProperty>& IgnoredProperties() const { return FIgnored; }
  // What the last parse took although the text meant something else by it (TChildNameCheck).
  const std::vector<String>& ReadWarnings() const { return FChildNames.Warnings(); }

 protected:
  ILexerPtr<TDSLTokenKind> CreateLexer(const ITextReaderPtr& reader) override;
  void DoParse(const IDSLParseDataPtr& parseData) override;
  String GetErrorString(TDSLParserErrorType errorType, const String& tokenText, const String& data) override;

 private:
  // Lower-cased names to values, looked up with a name as it lies in the text (ignoring its ASCII
  // case) and that name's Hash. Each entry keeps its hash, so a look-up never hashes a stored name.
  template <typename T>
  class TNameTable {
   public:
    // Ignores ASCII case and costs the same for any length: the length and the first and last
    // four characters, each with the case bit set (which maps a letter and its capital alike).
    static std::size_t Hash(StringView name) noexcept {
      constexpr std::uint64_t cCaseBits = 0x0020002000200020ull;
      constexpr std::uint64_t cMix = 0x9E3779B97F4A7C15ull;
      const std::size_t length = name.size();
      std::uint64_t head = 0, tail = 0;
      if (length >= 4) {
        std::memcpy(&head, name.data(), sizeof head);
        std::memcpy(&tail, name.data() + length - 4, sizeof tail);
      } else {
        for (const char16_t c : name) head = head << 16 | c;
      }
      std::uint64_t hash = ((head | cCaseBits) * cMix ^ (tail | cCaseBits)) + length;
      hash *= cMix;
      return static_cast<std::size_t>(hash ^ hash >> 32);
    }

    const T* Find(StringView name, std::size_t hash) const noexcept {
      if (FSlots.empty()) return nullptr;
      const std::size_t mask = FSlots.size() - 1;
      for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const TSlot& slot = FSlots[i];
        if (!slot.Used) return nullptr;
        if (slot.Hash == hash && SameName(name, slot.Name)) return &slot.Value;
      }
    }
    // The entry of a lower-cased name, made (value-initialised) when there is none.
    T& operator[](StringView name) {
      const std::size_t hash = Hash(name);
      if (const T* found = Find(name, hash)) return const_cast<T&>(*found);
      if (2 * (FCount + 1) > FSlots.size()) Grow();
      TSlot& slot = FreeSlot(hash);
      slot = TSlot{hash, String(name), T{}, true};
      ++FCount;
      return slot.Value;
    }
    void Clear() {
      FSlots.clear();
      FCount = 0;
    }

   private:
    struct TSlot {
      std::size_t Hash = 0;
      String Name;
      T Value{};
      bool Used = false;
    };
    // Whether text, ignoring its ASCII case, is the lower-cased name; names are mostly written
    // in lower case already.
    static bool SameName(StringView text, const String& name) noexcept {
      if (text.size() != name.size()) return false;
      if (std::memcmp(text.data(), name.data(), text.size() * sizeof(char16_t)) == 0) return true;
      for (std::size_t i = 0; i < text.size(); ++i)
        if (AsciiLower(text[i]) != name[i]) return false;
      return true;
    }
    TSlot& FreeSlot(std::size_t hash) {
      const std::size_t mask = FSlots.size() - 1;
      std::size_t i = hash & mask;
      while (FSlots[i].Used) i = (i + 1) & mask;
      return FSlots[i];
    }
    void Grow() {
      std::vector<TSlot> old = std::move(FSlots);
      FSlots = std::vector<TSlot>(old.empty() ? 16 : 2 * old.size());
      for (TSlot& slot : old)
        if (slot.Used) FreeSlot(slot.Hash) = std::move(slot);
    }
    std::vector<TSlot> FSlots;  // a power of two long, at most half full
    std::size_t FCount = 0;
  };
  // Published writable properties by lower-cased name; built once per class and parse.
  using TPropertyLookup = TNameTable<const TMetaProperty*>;
  // A serialization name's class, and whether it was found only by its name's prefix.
  struct TClassFound {
    const TMetaClass* Class = nullptr;
    bool ByPrefix = false;
  };
  // A member name as it lies in the text (which outlives the parse's objects), and its hash.
  struct TMemberName {
    StringView Text;
    std::size_t Hash = 0;
  };

  void MatchProject();
  bool MatchObject(const ISerializablePtr& obj, const ISerializablePtr& root);
  bool MatchMember(const ISerializablePtr& obj, const ISerializablePtr& root, const TPropertyLookup& lookup);
  bool MatchObjectWithRecovery(const ISerializablePtr& parent, const ISerializablePtr& root, const TMemberName& name,
                               const TTextPosition& start, int line);
  bool MatchPropertyValue(const ISerializablePtr& obj, const TMemberName& name, const TPropertyLookup& lookup);
  bool ReadPropertyValue(String& value);
  bool MatchScriptProperty(const ISerializablePtr& obj, const TMemberName& name, const TPropertyLookup& lookup);
  // Takes value (which it may change) as the property's, or raises why it cannot.
  void AssignProperty(const ISerializablePtr& obj, const TMetaProperty* prop, String& value);
  const TPropertyLookup& LookupOf(IMetaObject& impl);
  TClassFound ClassOf(const TMemberName& name);
  // The line of the current token (1-based).
  int CurrentLine() const;
  // Keeps a member that names no property, unless it lies in an object that is dropped whole.
  // Records a project error about the block whose name starts at start: labelled so, with that
  // block's own line as its context.
  void ReportBlockError(const TTextPosition& start, const String& message);
  void IgnoreProperty(StringView name, int line);
  // The name lower-cased, as messages, the class registry and dynamic properties take it.
  static String Folded(const TMemberName& name) { return LowerCase(name.Text); }

  // In the fast pass every report ends the pass, which the parse then runs again on the lexer.
  using TBaseParser::ReportError;
  void ReportError(TDSLParserErrorType errorType, const TTextPosition& startPosition, const TTextPosition& endPosition,
                   const String& tokenText, const String& data) override;

  // The grammar's view of the tokens, from the lexer or from the fast pass's own scanner.
  bool IsKind(TDSLTokenKind kind) const { return FFast ? FFastToken.Kind == kind : Expect(kind); }
  void Advance() {
    if (FFast)
      ScanFast();
    else
      AdvanceOnLexer();
  }
  // The lexer's step, out of line: inlined, its token juggling would give every small step of the
  // fast pass a stack frame.
  [[gnu::noinline]] void AdvanceOnLexer();
  bool AdvanceIf(TDSLTokenKind kind);
  bool NextIsKind(TDSLTokenKind kind);
  TTextPosition CurrentStartPosition() const;
  void SkipWhiteSpace();
  void SkipLineEnds();
  void SkipWhiteSpaceAndLineEnds();
  // Advance, then SkipWhiteSpace (or SkipLineEnds): the fast pass cuts one token, not two.
  void AdvancePastWhiteSpace();
  void AdvancePastLineEnds();
  StringView CurrentText() const;
  // The current token's text with its escapes undone, as a value takes it.
  String CurrentValueText() const;

  // The fast pass: the same grammar over a scanner that cuts the same tokens as TDSLLexer without
  // keeping token objects, lines or columns. It ends (TFastPassMiss) where the lexer's pass would
  // report something or call out to the class-not-found hook; the parse then starts again on the
  // lexer, whose report carries lines, columns and context.
  struct TFastToken {
    TDSLTokenKind Kind = TDSLTokenKind::tkUnknown;
    std::size_t Start = 0;   // 0-based index of the token's text
    std::size_t Length = 0;  // length of its text (a quoted text without its quotes)
    bool Escaped = false;    // a quoted text holding a backslash
  };
  struct TFastPassMiss {};
  void ScanFast();
  // Skips spaces and tabs, line ends, or both from the next character on, then scans.
  void ScanFastPast(bool whiteSpace, bool lineEnds);
  // The position of the current token's end, as the lexer gives it.
  TTextPosition FastEndPosition() const;
  [[noreturn]] void MissFastPass() const;

  IProjectASTNodePtr FProjectNode;
  ISerializablePtr FProject;
  std::unordered_map<const TMetaClass*, TPropertyLookup> FLookups;
  // The class asked last and its table: most objects follow one of their own class.
  const TMetaClass* FLastClass = nullptr;
  const TPropertyLookup* FLastLookup = nullptr;
  TNameTable<TClassFound> FClasses;  // by serialization name, per parse
  std::vector<TIgnoredProperty> FIgnored;
  TChildNameCheck FChildNames;
  StringView FOwner;         // the element name of the object being read (in the text)
  int FPlaceholderDepth = 0;  // inside the body of an unregistered type, which is dropped
  TTextOrigin FText;  // the text being parsed
  ITextReaderPtr FReader;
  bool FFast = false;
  bool FFastScript = false;   // between "beginscript" and "endscript", as TDSLLexer's FReadingScript
  std::size_t FFastPos = 0;   // 0-based index of the next character to scan, just after the current token
  std::size_t FFastLines = 0;    // line breaks up to FFastPos
  std::size_t FFastReturns = 0;  // carriage returns up to FFastPos (the reader's line count)
  TFastToken FFastToken;
};

}  // namespace taskelo

// The YAML and JSON library's front door: the public value model (values, sequences, sets,
// mappings, documents, tags, options), the two exception classes and TYAML, the entry class
// that loads and writes YAML and JSON from strings, streams and files.
//
// Every component is a reference-counted interface with one implementing class. Children are
// held by counted references; a child's link to its parent is weak, so parent and child never
// keep each other alive. Number and date text uses one fixed, culture-independent format
// ("." as decimal separator); output lines end with CR LF.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/base/date_time.h"
#include "core/base/exceptions.h"
#include "core/base/interface.h"
#include "core/base/string_list.h"
#include "core/base/strings.h"
#include "core/base/variant.h"

namespace taskelo {

// Declared only, since this header uses both types just by pointer or reference. Code that calls
// their methods must include their own headers.
class TEncoding;
class TStream;

// A set has its own kind although IYAMLSet derives from IYAMLSequence, so code that switches on
// the kind must handle vtSet beside vtSequence.
enum TYAMLValueType { vtNull, vtBoolean, vtInteger, vtFloat, vtString, vtSequence, vtMapping, vtSet, vtTimestamp, vtAlias };
// IYAMLTagInfo has one yes/no question for each of these kinds; a new kind needs a matching
// question there.
enum TYAMLTagType { ytStandard, ytGlobal, ytLocal, ytCustom, ytVerbatim, ytUnresolved };
// In YAML, block style shows nesting by indentation, while flow style uses brackets and braces as
// JSON does.
enum TYAMLOutputFormat { yofBlock, yofFlow, yofMixed };
// In YAML, a literal scalar (`|`) keeps its line breaks, and a folded one (`>`) turns single
// breaks between text lines into spaces.
enum TYAMLBlockScalarStyle { bssNone, bssLiteral, bssFolded };
// Says what becomes of line breaks at the end of a YAML block scalar. For "a" followed by three
// breaks, clip keeps one, strip keeps none and keep retains all three.
enum TYAMLBlockChompingIndicator { bciClip, bciStrip, bciKeep };
// Chosen on the parser options, so it concerns keys met while reading.
enum TYAMLDuplicateKeyBehavior { dkOverwrite, dkError };

// A lexer or parser error; the message ends with " at line L, column C".
class EYAMLParseException : public Exception {
 public:
  // Pass the message without its position, since the constructor appends it; a message that
  // already names the line would show it twice.
  EYAMLParseException(const String& message, int line, int column);
  const char16_t* ClassName() const noexcept override { return u"EYAMLParseException"; }
  int Line() const noexcept { return FLine; }
  int Column() const noexcept { return FColumn; }

 private:
  // Kept beside the message so that a caller can go to the position without taking the text apart.
  // There is no setter: the numbers stay as constructed and agree with the text.
  int FLine;
  int FColumn;
};

// A sibling of EYAMLParseException, not a subclass: a handler for one does not catch the other,
// while a handler for Exception catches both.
TASKELO_DECLARE_EXCEPTION(EYAMLPathError, Exception);

// The interfaces refer to each other in circles: a value can be asked for its sequence, and a
// sequence is itself a value. The names must therefore exist before the first definition;
// shared_ptr aliases may be formed over types that are still incomplete.
class IYAMLValue;
class IYAMLCollection;
class IYAMLSequence;
class IYAMLSet;
class IYAMLMapping;
class IYAMLTagInfo;
class IYAMLDocument;
class IYAMLEmitOptions;
class IYAMLParserOptions;
class IYAMLVersionDirective;
class IYAMLTagDirective;
using IYAMLValuePtr = std::shared_ptr<IYAMLValue>;
using IYAMLCollectionPtr = std::shared_ptr<IYAMLCollection>;
using IYAMLSequencePtr = std::shared_ptr<IYAMLSequence>;
using IYAMLSetPtr = std::shared_ptr<IYAMLSet>;
using IYAMLMappingPtr = std::shared_ptr<IYAMLMapping>;
using IYAMLTagInfoPtr = std::shared_ptr<IYAMLTagInfo>;
using IYAMLDocumentPtr = std::shared_ptr<IYAMLDocument>;
using IYAMLEmitOptionsPtr = std::shared_ptr<IYAMLEmitOptions>;
using IYAMLParserOptionsPtr = std::shared_ptr<IYAMLParserOptions>;
using IYAMLVersionDirectivePtr = std::shared_ptr<IYAMLVersionDirective>;
using IYAMLTagDirectivePtr = std::shared_ptr<IYAMLTagDirective>;
using TYAMLTagDirectiveList = std::vector<IYAMLTagDirectivePtr>;
using TYAMLDocumentArray = std::vector<IYAMLDocumentPtr>;

// The structured, immutable description of a tag.
class IYAMLTagInfo : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IYAMLTagInfo)
  TASKELO_INTERFACE_GUID("{A1B2C3D4-E5F6-4789-A012-3456789ABCDE}")
  virtual TYAMLTagType GetTagType() const = 0;
  // In YAML a shorthand tag is a handle plus a suffix, and it resolves to the handle's prefix plus
  // that suffix. With `!e!` declared as `tag:demo:`, the text `!e!point` has handle `!e!`, suffix
  // `point` and prefix `tag:demo:`, and resolves to `tag:demo:point`.
  virtual String GetOriginalText() const = 0;
  virtual String GetResolvedTag() const = 0;
  virtual String GetHandle() const = 0;
  virtual String GetSuffix() const = 0;
  virtual String GetPrefix() const = 0;
  virtual bool IsStandardTag() const = 0;
  virtual bool IsGlobalTag() const = 0;
  virtual bool IsLocalTag() const = 0;
  virtual bool IsCustomTag() const = 0;
  virtual bool IsVerbatimTag() const = 0;
  virtual bool IsUnresolved() const = 0;
  // Use this rather than `==` on the pointers, which compares addresses and so tells two objects
  // for the same tag apart.
  virtual bool AreEqual(const IYAMLTagInfoPtr& other) const = 0;
  virtual String ToString() const = 0;
};

// Every node of a document. Scalars keep their text (the raw value) and convert on demand;
// the typed accessors never convert across types.
class IYAMLValue : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IYAMLValue)
  TASKELO_INTERFACE_GUID("{EE9C4727-863F-4B7E-9331-A51E78E51068}")
  virtual String GetComment() const = 0;
  // One string per value. Collections also have a separate list of comment lines, reached through
  // IYAMLCollection.
  virtual void SetComment(const String& value) = 0;
  virtual String GetTag() const = 0;
  virtual IYAMLTagInfoPtr GetTagInfo() const = 0;
  // The result is a counted reference, so holding it keeps the parent alive. The link behind it is
  // weak: a child kept after its tree is gone has no parent left to return.
  virtual IYAMLValuePtr GetParent() const = 0;
  virtual String GetRawValue() const = 0;
  virtual TYAMLValueType GetValueType() const = 0;
  virtual IYAMLValuePtr GetValue(const String& key) = 0;
  virtual int GetCount() const = 0;
  virtual bool IsNull() const = 0;
  virtual bool IsBoolean() const = 0;
  virtual bool IsInteger() const = 0;
  virtual bool IsFloat() const = 0;
  virtual bool IsString() const = 0;
  virtual bool IsSequence() const = 0;
  virtual bool IsMapping() const = 0;
  virtual bool IsSet() const = 0;
  virtual bool IsScalar() const = 0;
  virtual bool IsAlias() const = 0;
  virtual bool IsTimeStamp() const = 0;
  virtual bool IsNumeric() const = 0;
  virtual bool AsBoolean() const = 0;
  // The result is signed, so numbers above 9223372036854775807 do not fit. Sequences and mappings
  // offer GetULong and GetObjectULong for the unsigned range.
  virtual std::int64_t AsInteger() const = 0;
  virtual double AsFloat() const = 0;
  virtual Currency AsCurrency() const = 0;
  virtual String AsString() const = 0;
  // This and the other three collection accessors are not const, because the pointer they return
  // lets the caller change the tree.
  virtual IYAMLSequencePtr AsSequence() = 0;
  virtual IYAMLMappingPtr AsMapping() = 0;
  virtual IYAMLCollectionPtr AsCollection() = 0;
  virtual IYAMLSetPtr AsSet() = 0;
  // The caller chooses local time or UTC by the method called. When a date is added, the same
  // choice is passed as the isUTC flag, so the zone travels apart from the TDateTime.
  virtual TDateTime AsLocalDateTime() const = 0;
  virtual TDateTime AsUTCDateTime() const = 0;
  virtual String ToString() const = 0;
  // The bool result reports whether the key was found, so a missing key can be told apart without
  // examining the value.
  virtual bool TryGetValue(const String& key, IYAMLValuePtr& value) = 0;
  // Takes the tag as text; SetTagInfo takes a ready description, which can be shared between
  // values because it does not change.
  virtual void SetTag(const String& tag) = 0;
  virtual void SetTagInfo(const IYAMLTagInfoPtr& tagInfo) = 0;
  virtual void ClearTag() = 0;
};

// A value that contains other values; carries comment lines and answers path queries.
class IYAMLCollection : public virtual IYAMLValue {
 public:
  // The interfaces derive virtually, so a class that reaches IYAMLValue by several paths still
  // holds one such base. The price is that static_pointer_cast cannot go down from IYAMLValue to a
  // collection: use AsSequence, AsMapping, AsSet or AsCollection, or a dynamic cast.
  TASKELO_INTERFACE(IYAMLCollection)
  TASKELO_INTERFACE_GUID("{9FAE91CC-6945-4D51-882F-EBA0EEF6F7DB}")
  virtual bool GetHasComments() const = 0;
  // Returns a reference to the list itself, so edits need no SetComments call. Do not keep the
  // reference longer than the collection.
  virtual TStringList& GetComments() = 0;
  virtual void SetComments(const TStringList* comments) = 0;
  virtual void AddComment(const String& comment) = 0;
  virtual void ClearComments() = 0;
  virtual void Clear() = 0;
  // Gathers its results in a sequence, while QuerySingle hands back one value and tells through
  // its result whether there was one.
  virtual IYAMLSequencePtr Query(const String& path) = 0;
  virtual bool QuerySingle(const String& path, IYAMLValuePtr& value) = 0;
};

// An ordered list of values (a YAML sequence, a JSON array). Indexes are 0-based.
class IYAMLSequence : public virtual IYAMLCollection {
 public:
  TASKELO_INTERFACE(IYAMLSequence)
  TASKELO_INTERFACE_GUID("{CDBF0300-5E70-45A7-97B7-BA268F1C57E8}")
  virtual IYAMLValuePtr GetItem(int index) = 0;
  virtual String GetString(int index) = 0;
  // The result has 32 bits; for numbers beyond 2147483647 use GetLong, or GetULong for the
  // unsigned 64-bit range.
  virtual std::int32_t GetInt(int index) = 0;
  virtual std::int64_t GetLong(int index) = 0;
  virtual std::uint64_t GetULong(int index) = 0;
  virtual double GetFloat(int index) = 0;
  virtual Currency GetCurrency(int index) = 0;
  virtual TDateTime GetDateTime(int index) = 0;
  virtual TDateTime GetUtcDateTime(int index) = 0;
  virtual bool GetBool(int index) = 0;
  virtual IYAMLSequencePtr GetArray(int index) = 0;
  virtual IYAMLMappingPtr GetObj(int index) = 0;
  // The typed setters return nothing and take no tag. To give a tag along with a new value, use
  // the AddValue overloads.
  virtual void SetString(int index, const String& value) = 0;
  virtual void SetInt(int index, std::int32_t value) = 0;
  virtual void SetLong(int index, std::int64_t value) = 0;
  virtual void SetULong(int index, std::uint64_t value) = 0;
  virtual void SetFloat(int index, double value) = 0;
  virtual void SetCurrency(int index, Currency value) = 0;
  virtual void SetDateTime(int index, TDateTime value) = 0;
  virtual void SetUtcDateTime(int index, TDateTime value) = 0;
  virtual void SetBool(int index, bool value) = 0;
  virtual void SetArray(int index, const IYAMLSequencePtr& value) = 0;
  virtual void SetObject(int index, const IYAMLMappingPtr& value) = 0;
  // Takes a node the caller already holds and so returns nothing; the other AddValue overloads
  // return the node for their value.
  virtual void AddValue(const IYAMLValuePtr& value) = 0;
  // Only the text form of the tag has a default. If tagInfo had one too, a call such as
  // AddValue(true) would fit both overloads equally well and would not compile.
  virtual IYAMLValuePtr AddValue(bool value, const String& tag = String()) = 0;
  virtual IYAMLValuePtr AddValue(bool value, const IYAMLTagInfoPtr& tagInfo) = 0;
  virtual IYAMLValuePtr AddValue(std::int32_t value, const String& tag = String()) = 0;
  virtual IYAMLValuePtr AddValue(std::int32_t value, const IYAMLTagInfoPtr& tagInfo) = 0;
  virtual IYAMLValuePtr AddValue(std::uint32_t value, const String& tag = String()) = 0;
  virtual IYAMLValuePtr AddValue(std::uint32_t value, const IYAMLTagInfoPtr& tagInfo) = 0;
  // The integer overloads match by exact type. An argument of some other integer type, such as
  // long long where std::int64_t is long, fits several of them equally well and needs a cast.
  virtual IYAMLValuePtr AddValue(std::int64_t value, const String& tag = String()) = 0;
  virtual IYAMLValuePtr AddValue(std::int64_t value, const IYAMLTagInfoPtr& tagInfo) = 0;
  virtual IYAMLValuePtr AddValue(std::uint64_t value, const String& tag = String()) = 0;
  virtual IYAMLValuePtr AddValue(std::uint64_t value, const IYAMLTagInfoPtr& tagInfo) = 0;
  // Without this overload a float would be promoted to double, and 0.1f would arrive as
  // 0.10000000149011612. Here the implementation still knows that the value was a float.
  virtual IYAMLValuePtr AddValue(float value, const String& tag = String()) = 0;
  virtual IYAMLValuePtr AddValue(float value, const IYAMLTagInfoPtr& tagInfo) = 0;
  virtual IYAMLValuePtr AddValue(double value, const String& tag = String()) = 0;
  virtual IYAMLValuePtr AddValue(double value, const IYAMLTagInfoPtr& tagInfo) = 0;
  // Currency is chosen by method name, not by overload: AddValue with a plain number picks one of
  // the integer or floating overloads.
  virtual IYAMLValuePtr AddCurrencyValue(Currency value, const String& tag = String()) = 0;
  virtual IYAMLValuePtr AddCurrencyValue(Currency value, const IYAMLTagInfoPtr& tagInfo) = 0;
  virtual IYAMLValuePtr AddValue(const String& value, const String& tag = String()) = 0;
  virtual IYAMLValuePtr AddValue(const String& value, const IYAMLTagInfoPtr& tagInfo) = 0;
  // A literal would otherwise pick the Boolean overload.
  IYAMLValuePtr AddValue(const char16_t* value, const String& tag = String()) { return AddValue(String(value), tag); }
  // Unlike the scalar overloads above, the tag has no default here and must be given.
  virtual IYAMLValuePtr AddValue(TDateTime value, bool isUTC, const String& tag) = 0;
  virtual IYAMLValuePtr AddValue(TDateTime value, bool isUTC, const IYAMLTagInfoPtr& tagInfo) = 0;
  // Returns the child through its own interface, so the caller can go on filling it without a
  // cast. The same holds for AddSequence and AddSet.
  virtual IYAMLMappingPtr AddMapping(const String& tag = String()) = 0;
  virtual IYAMLMappingPtr AddMapping(const IYAMLTagInfoPtr& tagInfo) = 0;
  virtual IYAMLSequencePtr AddSequence(const String& tag = String()) = 0;
  virtual IYAMLSequencePtr AddSequence(const IYAMLTagInfoPtr& tagInfo) = 0;
  virtual IYAMLSetPtr AddSet(const String& tag = String()) = 0;
  virtual IYAMLSetPtr AddSet(const IYAMLTagInfoPtr& tagInfo) = 0;
};

// A sequence that refuses members whose text it already holds (ignoring case).
class IYAMLSet : public virtual IYAMLSequence {
 public:
  // Adds no methods of its own, so a set can be passed wherever a sequence is expected. Code that
  // adds through the sequence interface must reckon with refusal: after `red`, the text `RED`
  // counts as already held.
  TASKELO_INTERFACE(IYAMLSet)
  TASKELO_INTERFACE_GUID("{1FEADB99-E4A3-449F-8F15-9FCEE61DDFA2}")
};

// Key/value pairs in first-insertion order; keys compared exactly.
class IYAMLMapping : public virtual IYAMLCollection {
 public:
  TASKELO_INTERFACE(IYAMLMapping)
  TASKELO_INTERFACE_GUID("{536225FF-85BF-41EB-B1D1-6E96665EC6E0}")
  virtual String GetKey(int index) const = 0;
  // GetKey alone takes a position; the other lookups declared here take the key. To walk the
  // pairs, read the key at each position and then look up its value.
  virtual String GetObjectString(const String& key) = 0;
  virtual std::int32_t GetObjectInt(const String& key) = 0;
  virtual std::int64_t GetObjectLong(const String& key) = 0;
  virtual std::uint64_t GetObjectULong(const String& key) = 0;
  virtual double GetObjectFloat(const String& key) = 0;
  virtual Currency GetObjectCurrency(const String& key) = 0;
  virtual TDateTime GetObjectDateTime(const String& key) = 0;
  virtual TDateTime GetObjectUtcDateTime(const String& key) = 0;
  virtual bool GetObjectBool(const String& key) = 0;
  virtual IYAMLSequencePtr GetArray(const String& key) = 0;
  virtual IYAMLMappingPtr GetObj(const String& key) = 0;
  // The SetObject methods return nothing and take no tag; the AddOrSetValue overloads take a tag
  // and return the node.
  virtual void SetObjectString(const String& key, const String& value) = 0;
  virtual void SetObjectInt(const String& key, std::int32_t value) = 0;
  virtual void SetObjectLong(const String& key, std::int64_t value) = 0;
  virtual void SetObjectULong(const String& key, std::uint64_t value) = 0;
  virtual void SetObjectFloat(const String& key, double value) = 0;
  virtual void SetObjectCurrency(const String& key, Currency value) = 0;
  virtual void SetObjectDateTime(const String& key, TDateTime value) = 0;
  virtual void SetObjectUtcDateTime(const String& key, TDateTime value) = 0;
  virtual void SetObjectBool(const String& key, bool value) = 0;
  virtual void SetArray(const String& key, const IYAMLSequencePtr& value) = 0;
  virtual void SetObject(const String& key, const IYAMLMappingPtr& value) = 0;
  // The tag must be given for scalars, as text or as a description. AddOrSetSequence,
  // AddOrSetMapping and AddOrSetSet let it be left out.
  virtual IYAMLValuePtr AddOrSetValue(const String& key, bool value, const String& tag) = 0;
  virtual IYAMLValuePtr AddOrSetValue(const String& key, bool value, const IYAMLTagInfoPtr& tagInfo) = 0;
  virtual IYAMLValuePtr AddOrSetValue(const String& key, std::int32_t value, const String& tag) = 0;
  virtual IYAMLValuePtr AddOrSetValue(const String& key, std::int32_t value, const IYAMLTagInfoPtr& tagInfo) = 0;
  virtual IYAMLValuePtr AddOrSetValue(const String& key, std::uint32_t value, const String& tag) = 0;
  virtual IYAMLValuePtr AddOrSetValue(const String& key, std::uint32_t value, const IYAMLTagInfoPtr& tagInfo) = 0;
  virtual IYAMLValuePtr AddOrSetValue(const String& key, std::int64_t value, const String& tag) = 0;
  virtual IYAMLValuePtr AddOrSetValue(const String& key, std::int64_t value, const IYAMLTagInfoPtr& tagInfo) = 0;
  virtual IYAMLValuePtr AddOrSetValue(const String& key, std::uint64_t value, const String& tag) = 0;
  virtual IYAMLValuePtr AddOrSetValue(const String& key, std::uint64_t value, const IYAMLTagInfoPtr& tagInfo) = 0;
  virtual IYAMLValuePtr AddOrSetValue(const String& key, float value, const String& tag) = 0;
  virtual IYAMLValuePtr AddOrSetValue(const String& key, float value, const IYAMLTagInfoPtr& tagInfo) = 0;
  virtual IYAMLValuePtr AddOrSetValue(const String& key, double value, const String& tag) = 0;
  virtual IYAMLValuePtr AddOrSetValue(const String& key, double value, const IYAMLTagInfoPtr& tagInfo) = 0;
  virtual IYAMLValuePtr AddOrSetCurrencyValue(const String& key, Currency value, const String& tag) = 0;
  virtual IYAMLValuePtr AddOrSetCurrencyValue(const String& key, Currency value, const IYAMLTagInfoPtr& tagInfo) = 0;
  virtual IYAMLValuePtr AddOrSetValue(const String& key, const String& value, const String& tag) = 0;
  virtual IYAMLValuePtr AddOrSetValue(const String& key, const String& value, const IYAMLTagInfoPtr& tagInfo) = 0;
  // Converting a literal to bool is a standard conversion and beats the conversion to String, so
  // without this overload u"no" would be passed on as true. It is not virtual and only forwards. A
  // class that declares its own AddOrSetValue hides it, so call it through this interface.
  IYAMLValuePtr AddOrSetValue(const String& key, const char16_t* value, const String& tag) {
    return AddOrSetValue(key, String(value), tag);
  }
  virtual IYAMLValuePtr AddOrSetValue(const String& key, TDateTime value, bool isUTC, const String& tag) = 0;
  virtual IYAMLValuePtr AddOrSetValue(const String& key, TDateTime value, bool isUTC, const IYAMLTagInfoPtr& tagInfo) = 0;
  virtual IYAMLSequencePtr AddOrSetSequence(const String& key, const String& tag = String()) = 0;
  virtual IYAMLSequencePtr AddOrSetSequence(const String& key, const IYAMLTagInfoPtr& tagInfo) = 0;
  virtual IYAMLMappingPtr AddOrSetMapping(const String& key, const String& tag = String()) = 0;
  virtual IYAMLMappingPtr AddOrSetMapping(const String& key, const IYAMLTagInfoPtr& tagInfo) = 0;
  virtual IYAMLSetPtr AddOrSetSet(const String& key, const String& tag = String()) = 0;
  virtual IYAMLSetPtr AddOrSetSet(const String& key, const IYAMLTagInfoPtr& tagInfo) = 0;
  virtual bool ContainsKey(const String& key) const = 0;
  virtual bool Contains(const String& key) const = 0;
};

// Settings of the YAML and JSON writers.
class IYAMLEmitOptions : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IYAMLEmitOptions)
  TASKELO_INTERFACE_GUID("{22849B1C-084B-4D9D-A0B8-205AD03C4F37}")
  virtual TYAMLOutputFormat GetFormat() const = 0;
  virtual void SetFormat(TYAMLOutputFormat value) = 0;
  virtual std::uint32_t GetIndentSize() const = 0;
  virtual void SetIndentSize(std::uint32_t value) = 0;
  virtual bool GetQuoteStrings() const = 0;
  virtual void SetQuoteStrings(bool value) = 0;
  virtual bool GetEmitDocumentMarkers() const = 0;
  // Writing an array of two or more YAML documents turns this on in a copy of the first document's
  // options, whatever the setting there.
  virtual void SetEmitDocumentMarkers(bool value) = 0;
  virtual std::uint32_t GetMaxLineLength() const = 0;
  virtual void SetMaxLineLength(std::uint32_t value) = 0;
  // May be null: JSON array output to a stream then uses UTF-8. That output takes the encoding
  // from the first document alone.
  virtual const TEncoding* GetEncoding() const = 0;
  virtual void SetEncoding(const TEncoding* value) = 0;
  virtual bool GetWriteBOM() const = 0;
  // In YAML array output to a stream this holds for the first document only and is cleared for the
  // rest, because a byte-order mark (EF BB BF in UTF-8) belongs at the start of the output.
  virtual void SetWriteBOM(bool value) = 0;
  virtual bool GetEmitTags() const = 0;
  virtual void SetEmitTags(bool value) = 0;
  virtual bool GetEmitExplicitNull() const = 0;
  virtual void SetEmitExplicitNull(bool value) = 0;
  virtual bool GetEmitTagDirectives() const = 0;
  virtual void SetEmitTagDirectives(bool value) = 0;
  virtual bool GetEmitYAMLDirective() const = 0;
  virtual void SetEmitYAMLDirective(bool value) = 0;
  virtual bool GetPrettyPrint() const = 0;
  virtual void SetPrettyPrint(bool value) = 0;
  virtual TYAMLBlockScalarStyle GetBlockScalarStyle() const = 0;
  virtual void SetBlockScalarStyle(TYAMLBlockScalarStyle value) = 0;
  virtual TYAMLBlockChompingIndicator GetBlockChompingIndicator() const = 0;
  virtual void SetBlockChompingIndicator(TYAMLBlockChompingIndicator value) = 0;
  // Array output changes markers and the byte-order mark on clones and relies on the original
  // staying as it was. A setting added to this interface must be copied here too, or array output
  // would lose it.
  virtual IYAMLEmitOptionsPtr Clone() const = 0;
};

// The most memory, in bytes, the reader lets one load's documents take by default (the tree's
// nodes, members, keys and texts as the reader counts them); past it the load is refused.
constexpr std::uint64_t YAMLDefaultMemoryBudget = std::uint64_t{1} << 30;

// Settings of the reader.
class IYAMLParserOptions : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IYAMLParserOptions)
  TASKELO_INTERFACE_GUID("{193CE904-9AE9-4B02-9F76-58C739C1366D}")
  virtual TYAMLDuplicateKeyBehavior GetDuplicateKeyBehavior() const = 0;
  virtual void SetDuplicateKeyBehavior(TYAMLDuplicateKeyBehavior value) = 0;
  virtual bool GetJSONMode() const = 0;
  // Makes single-document loads from strings and streams try the one-pass reader first; text it
  // declines goes to the lexer and parser with the same options. File loads turn this on for a
  // `.json` name, on the caller's object when one is passed.
  virtual void SetJSONMode(bool value) = 0;
  // The memory budget of a load in bytes (YAMLDefaultMemoryBudget unless set).
  virtual std::uint64_t GetMemoryBudget() const = 0;
  // The one-pass JSON readers are handed this number, and the lexer and parser get the options
  // that hold it, so one setting serves both routes. A limit of 64 MiB is `std::uint64_t{64} <<
  // 20`, or 67108864.
  virtual void SetMemoryBudget(std::uint64_t value) = 0;
};

class IYAMLVersionDirective : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IYAMLVersionDirective)
  TASKELO_INTERFACE_GUID("{04670ED9-67B1-44D2-8A05-BDC10E5DB8E6}")
  virtual int GetMajor() const = 0;
  virtual int GetMinor() const = 0;
  virtual String ToString() const = 0;
  virtual bool IsCompatible(const IYAMLVersionDirectivePtr& other) const = 0;
};

// One `%TAG` line of a document: `%TAG !e! tag:demo:` has handle `!e!` and prefix `tag:demo:`,
// which replaces the handle when a tag is resolved.
class IYAMLTagDirective : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IYAMLTagDirective)
  TASKELO_INTERFACE_GUID("{2EF8BB4C-6772-41EA-B1F6-817F57F24657}")
  virtual String GetHandle() const = 0;
  virtual String GetPrefix() const = 0;
  virtual String ToString() const = 0;
};

// One document: a root value, its declared version, its %TAG directives and the emit options
// used when it is written.
class IYAMLDocument : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IYAMLDocument)
  TASKELO_INTERFACE_GUID("{8DEC7D6E-20D7-4312-B527-3C6921D640D8}")
  virtual IYAMLVersionDirectivePtr GetVersion() const = 0;
  // TYAML's single-document writes take their settings from here, so adjust this object before
  // writing. In an array, only the first document's options count.
  virtual IYAMLEmitOptionsPtr GetOptions() const = 0;
  virtual IYAMLValuePtr GetRoot() const = 0;
  virtual bool GetIsMapping() const = 0;
  virtual bool GetIsSequence() const = 0;
  virtual bool GetIsSet() const = 0;
  virtual bool GetIsScalar() const = 0;
  virtual bool GetIsNull() const = 0;
  // Returns the list by reference, so directives can be added or removed in place. The entries
  // have no setters; to change one, put another in its place.
  virtual TYAMLTagDirectiveList& GetTagDirectives() = 0;
  virtual void WriteToFile(const String& fileName) = 0;
  virtual String ToYAMLString() = 0;
  virtual IYAMLMappingPtr AsMapping() = 0;
  virtual IYAMLSequencePtr AsSequence() = 0;
  virtual IYAMLSetPtr AsSet() = 0;
  virtual IYAMLSequencePtr Query(const String& path) = 0;
  virtual bool QuerySingle(const String& path, IYAMLValuePtr& value) = 0;
};

// The entry class: every call builds the pipeline it needs and frees it before returning.
// Null options mean the shared defaults.
class TYAML {
 public:
  // Deleted because the class has only static methods and no state; an object of it would serve
  // nothing.
  TYAML() = delete;
  static IYAMLParserOptionsPtr CreateParserOptions();
  // Returns the one shared object, not a copy: a setter called on it changes all later loads that
  // fall back on the defaults. For settings of your own, start from CreateParserOptions; the
  // writer pair works the same way.
  static IYAMLParserOptionsPtr DefaultParserOptions();
  static IYAMLEmitOptionsPtr DefaultWriterOptions();
  static IYAMLEmitOptionsPtr CreateWriterOptions();
  static IYAMLDocumentPtr CreateMapping();
  static IYAMLDocumentPtr CreateSequence();
  static IYAMLDocumentPtr CreateSet();

  // The text is read in place, so it must not change during the call.
  static IYAMLDocumentPtr LoadFromString(const String& value, const IYAMLParserOptionsPtr& parserOptions = nullptr);
  static TYAMLDocumentArray LoadAllFromString(const String& value, const IYAMLParserOptionsPtr& parserOptions = nullptr);
  static IYAMLDocumentPtr LoadFromFile(const String& fileName, const IYAMLParserOptionsPtr& parserOptions = nullptr);
  static TYAMLDocumentArray LoadAllFromFile(const String& fileName, const IYAMLParserOptionsPtr& parserOptions = nullptr);
  // When the one-pass JSON reader takes the stream, it consumes everything from the current
  // position to the end as one document.
  static IYAMLDocumentPtr LoadFromStream(TStream& stream, const IYAMLParserOptionsPtr& parserOptions = nullptr);
  static TYAMLDocumentArray LoadAllFromStream(TStream& stream, const IYAMLParserOptionsPtr& parserOptions = nullptr);

  // The document must not be null, since its options are read before anything is written. This
  // holds for all the single-document writes.
  static String WriteToString(const IYAMLDocumentPtr& doc);
  static String WriteToString(const TYAMLDocumentArray& docs);
  static String WriteToString(const IYAMLValuePtr& value, const IYAMLEmitOptionsPtr& options);
  static String WriteToJSONString(const IYAMLDocumentPtr& doc);
  static String WriteToJSONString(const TYAMLDocumentArray& docs);
  static String WriteToJSONString(const IYAMLValuePtr& value, const IYAMLEmitOptionsPtr& options);
  static void WriteToFile(const IYAMLDocumentPtr& doc, const String& fileName);
  // An empty array leaves the disk as it was, with no file created or replaced. The JSON
  // counterpart does the same.
  static void WriteToFile(const TYAMLDocumentArray& docs, const String& fileName);
  static void WriteToFile(const IYAMLValuePtr& value, const String& fileName, const IYAMLEmitOptionsPtr& options);
  static void WriteToJSONFile(const IYAMLDocumentPtr& doc, const String& fileName);
  static void WriteToJSONFile(const TYAMLDocumentArray& docs, const String& fileName);
  static void WriteToJSONFile(const IYAMLValuePtr& value, const String& fileName, const IYAMLEmitOptionsPtr& options);
  static void WriteToStream(const IYAMLDocumentPtr& doc, TStream& stream);
  static void WriteToStream(const TYAMLDocumentArray& docs, TStream& stream);
  static void WriteToStream(const IYAMLValuePtr& value, TStream& stream, const IYAMLEmitOptionsPtr& options);
  static void WriteToJSONStream(const IYAMLDocumentPtr& doc, TStream& stream);
  static void WriteToJSONStream(const TYAMLDocumentArray& docs, TStream& stream);
  static void WriteToJSONStream(const IYAMLValuePtr& value, TStream& stream, const IYAMLEmitOptionsPtr& options);
};

}  // namespace taskelo

/*
 * Implements the in-memory tree of a YAML document: scalar values, sequences, sets, mappings, emit
 * options and the document that holds the root. A value keeps its type and raw text, and the typed
 * readers convert that text when called. Sequences and mappings store scalars from the parser as
 * packed 64-bit words beside a common text buffer, and turn a word into a value object when a
 * caller asks for the member. Mappings can also share one entry table, each seeing its own leading
 * part, so code that changes a table must first make sure no other mapping is affected. Lookups of
 * absent members mostly give null values, while the typed readers throw on a wrong type.
 */
#include "yaml/yaml_classes.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/format.h"
#include "core/base/io/encoding.h"
#include "yaml/yaml_path.h"
#include "yaml/yaml_tag_info.h"
#include "yaml/yaml_utils.h"

namespace taskelo {

namespace {

String BoolText(bool v) { return v ? u"true" : u"false"; }

// Accepts the six spellings that AsBoolean can read; ApplyTagConversion uses this to refuse other
// text under a !!bool tag.
bool IsBoolText(const String& s) {
  for (const char16_t* t : {u"true", u"false", u"yes", u"no", u"on", u"off"})
    if (SameText(s, t)) return true;
  return false;
}

// Reads the digits after a two-character prefix such as 0o or 0b, so t must have at least two
// characters. raw serves the error message alone. With radix 8, "0o17" gives 1 * 8 + 7 = 15.
std::int64_t ParseRadix(const String& raw, const String& t, unsigned radix, const char16_t* message) {
  std::uint64_t acc = 0;
  for (std::size_t i = 2; i < t.size(); ++i) {
    const char16_t c = t[i];
    if (c < u'0' || c >= u'0' + radix) throw Exception(Format(message, {String(1, c), raw}));
    acc = acc * radix + static_cast<unsigned>(c - u'0');
  }
  return static_cast<std::int64_t>(acc);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TYAMLValue

TYAMLValue::TYAMLValue(const IYAMLValuePtr& parent, TYAMLValueType valueType, const String& rawValue,
                       const String& tag)
    : FValueType(valueType), FRawValue(rawValue), FParent(parent) {
  // The conversion comes last because it reads both the tag and the raw text. It may change the
  // value type or throw, in which case no object is created. An untagged value never allocates
  // FExtra here.
  if (!tag.empty()) {
    TExtra& extra = Extra();
    extra.Tag = tag;
    extra.TagInfo = TYAMLTagInfoFactory::ParseTag(tag);
    ApplyTagConversion();
  }
}

TYAMLValue::TYAMLValue(const IYAMLValuePtr& parent, TYAMLValueType valueType, const String& rawValue,
                       const IYAMLTagInfoPtr& tagInfo)
    : FValueType(valueType), FRawValue(rawValue), FParent(parent) {
  // The tag text is derived from the parsed tag, so Tag and TagInfo describe the same tag. A null
  // tagInfo leaves the value untagged.
  if (tagInfo) {
    TExtra& extra = Extra();
    extra.TagInfo = tagInfo;
    extra.Tag = tagInfo->ToString();
    ApplyTagConversion();
  }
}

// Tag, parsed tag and comment live in a separate block made on first use, so a plain scalar
// carries one empty pointer instead. Readers must test FExtra themselves or they would allocate
// it.
TYAMLValue::TExtra& TYAMLValue::Extra() {
  if (!FExtra) FExtra = std::make_unique<TExtra>();
  return *FExtra;
}

const String& TYAMLValue::Tag() const {
  // A static empty string gives the returned reference something that outlives the call when the
  // value has no FExtra.
  static const String none;
  return FExtra ? FExtra->Tag : none;
}

void TYAMLValue::SetComment(const String& value) {
  // Clearing a comment that was never set must not allocate the extra block.
  if (FExtra || !value.empty()) Extra().Comment = value;
}

// The node has no parent, so FindRoot on it returns the node itself.
IYAMLValuePtr TYAMLValue::CreateNull() { return std::make_shared<TYAMLValue>(nullptr, vtNull, String(), String()); }

IYAMLValuePtr TYAMLValue::Make(const IYAMLValuePtr& parent, TYAMLValueType valueType, const String& rawValue,
                               const String& tag) {
  return std::make_shared<TYAMLValue>(parent, valueType, rawValue, tag);
}

IYAMLValuePtr TYAMLValue::Make(const IYAMLValuePtr& parent, TYAMLValueType valueType, const String& rawValue,
                               const IYAMLTagInfoPtr& tagInfo) {
  return std::make_shared<TYAMLValue>(parent, valueType, rawValue, tagInfo);
}

// Compares without regard to case against both the resolved and the original form of the tag, so a
// caller may pass the short or the full name. A value without extras matches the empty name alone.
bool TYAMLValue::IsTaggedAs(const String& tagName) const {
  if (!FExtra) return tagName.empty();
  if (const IYAMLTagInfoPtr& info = FExtra->TagInfo)
    return SameText(info->GetResolvedTag(), tagName) || SameText(info->GetOriginalText(), tagName);
  return SameText(FExtra->Tag, tagName);
}

// Makes the value type follow a standard tag, and checks that the raw text can be read as that
// type. Text "42" under !!int becomes an integer, while "abc" throws. A tag outside this list
// leaves type and text as they were.
void TYAMLValue::ApplyTagConversion() {
  if (!FExtra || (FExtra->Tag.empty() && !FExtra->TagInfo)) return;
  if (IsTaggedAs(u"!!str")) {
    FValueType = vtString;
  } else if (IsTaggedAs(u"!!int")) {
    std::int64_t i;
    std::uint64_t u;
    // The unsigned attempt admits values above the signed 64-bit maximum, such as
    // 18446744073709551615. The parsed numbers are dropped, since the value keeps its text.
    if (!YAMLTryStrToInt64(FRawValue, i) && !YAMLTryStrToUInt64(FRawValue, u))
      throw Exception(Format(u"Invalid integer value \"%s\" for !!int tag", {FRawValue}));
    FValueType = vtInteger;
  } else if (IsTaggedAs(u"!!float")) {
    double d;
    if (!YAMLTryStrToFloat(FRawValue, d)) throw Exception(Format(u"Invalid float value \"%s\" for !!float tag", {FRawValue}));
    FValueType = vtFloat;
  } else if (IsTaggedAs(u"!!bool")) {
    if (!IsBoolText(FRawValue)) throw Exception(Format(u"Invalid boolean value \"%s\" for !!bool tag", {FRawValue}));
    FValueType = vtBoolean;
  } else if (IsTaggedAs(u"!!timestamp")) {
    // Parsed for the check alone. Whatever the parser throws is replaced by an exception that
    // names the tag and the text.
    try {
      TYAMLDateUtils::ISO8601StrToUTCDateTime(FRawValue);
    } catch (const std::exception&) {
      throw Exception(Format(u"Invalid timestamp value \"%s\" for !!timestamp tag", {FRawValue}));
    }
    FValueType = vtTimestamp;
  } else if (IsTaggedAs(u"!!null")) {
    // A null keeps no text, whatever was written after the tag.
    FValueType = vtNull;
    FRawValue.clear();
  }
}

// Base behaviour for values that have no keys; a mapping overrides it. Sequences and sets get a
// message that points to Nodes instead.
IYAMLValuePtr TYAMLValue::GetValue(const String& /*key*/) {
  if (FValueType == vtSequence || FValueType == vtSet)
    throw Exception(u"Cannot access Values on sequence type. Use Nodes[index] instead.");
  throw Exception(u"Cannot access Values on non-mapping type");
}

// Asking a value without keys is an error here rather than a miss, so this throws instead of
// returning false. The output is reset first so that no old value stays in it.
bool TYAMLValue::TryGetValue(const String& /*key*/, IYAMLValuePtr& value) {
  value.reset();
  throw Exception(u"Cannot access values on non-mapping type");
}

IYAMLValuePtr TYAMLValue::GetNodes(int /*index*/) { throw Exception(u"Cannot access Nodes on non-sequence type"); }

// An alias counts as neither scalar nor collection, so this is not the opposite of IsCollection.
bool TYAMLValue::IsScalar() const {
  return FValueType != vtSequence && FValueType != vtMapping && FValueType != vtSet && FValueType != vtAlias;
}

bool TYAMLValue::IsCollection() const {
  return FValueType == vtSequence || FValueType == vtMapping || FValueType == vtSet;
}

// Follows GetParent until a node has none and returns that last node. The result depends on the
// parent each node was given when made, not on which collections hold it now.
IYAMLValuePtr TYAMLValue::FindRoot() {
  IYAMLValuePtr current = SharedThis<IYAMLValue>();
  for (IYAMLValuePtr p = current ? current->GetParent() : nullptr; p; p = p->GetParent()) current = p;
  return current;
}

bool TYAMLValue::AsBoolean() const {
  if (FValueType != vtBoolean) throw Exception(u"Value is not a boolean");
  // Text other than these three reads as false, so "no" and "off" need no test of their own.
  return SameText(FRawValue, u"true") || SameText(FRawValue, u"yes") || SameText(FRawValue, u"on");
}

// Reads the raw text by its form: 0x, 0o and 0b prefixes, a signed decimal, or a plain decimal.
// Results above the signed maximum come back as the same 64 bits, so a negative number may stand
// for a large unsigned one; GetULong casts it back.
std::int64_t TYAMLValue::AsInteger() const {
  if (FValueType != vtInteger) throw Exception(u"Value is not an integer");
  const String t = Trim(FRawValue);
  // Empty text reads as zero, and the return also protects the access to t[0] further down.
  if (t.empty()) return 0;
  if (t.size() >= 3 && t[0] == u'0') {
    const char16_t p = t[1];
    if (p == u'x' || p == u'X') {
      const String digits = t.substr(2);
      std::uint64_t acc = 0;
      // Sixteen hex digits fill exactly 64 bits, so a longer run is refused even when it starts
      // with zeros. 0xFFFFFFFFFFFFFFFF is accepted and returns -1.
      if (digits.size() > 16) YAMLRaiseInvalidInteger(t);
      for (char16_t c : digits) {
        unsigned d;
        if (c >= u'0' && c <= u'9') d = c - u'0';
        else if (c >= u'a' && c <= u'f') d = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F') d = c - u'A' + 10;
        else YAMLRaiseInvalidInteger(t);
        // YAMLRaiseInvalidInteger has to throw in the branch above, because d has no value on that
        // path.
        acc = acc * 16 + d;
      }
      return static_cast<std::int64_t>(acc);
    }
    if (p == u'o' || p == u'O') return ParseRadix(FRawValue, t, 8, u"Invalid octal digit \"%s\" in value \"%s\"");
    if (p == u'b' || p == u'B') return ParseRadix(FRawValue, t, 2, u"Invalid binary digit \"%s\" in value \"%s\"");
  }
  std::int64_t v;
  // A signed text goes through the signed parser alone, so a number below the 64-bit minimum is an
  // error.
  if (t[0] == u'+' || t[0] == u'-') {
    if (!TryStrToInt64(t, v)) YAMLRaiseInvalidInteger(t);
    return v;
  }
  // Long texts try the unsigned parser first, which lets 18446744073709551615 through as -1. A
  // shorter decimal always fits the signed type and goes straight to the parser below.
  if (t.size() >= 13) {
    std::uint64_t u;
    if (YAMLTryStrToUInt64(t, u)) return static_cast<std::int64_t>(u);
  }
  if (!TryStrToInt64(t, v)) YAMLRaiseInvalidInteger(t);
  return v;
}

double TYAMLValue::AsFloat() const {
  if (FValueType != vtFloat) throw Exception(u"Value is not a float");
  const String t = Trim(FRawValue);
  // The YAML spellings of the special values are handled before the general parser, which then
  // sees ordinary numbers.
  if (SameText(t, u".nan")) return std::numeric_limits<double>::quiet_NaN();
  if (SameText(t, u".inf") || SameText(t, u"+.inf")) return std::numeric_limits<double>::infinity();
  if (SameText(t, u"-.inf")) return -std::numeric_limits<double>::infinity();
  double d;
  if (!YAMLTryStrToFloat(t, d)) throw EConvertError(Format(u"'%s' is not a valid floating point value", {t}));
  return d;
}

Currency TYAMLValue::AsCurrency() const {
  if (FValueType != vtFloat) throw Exception(u"Value is not a float");
  const String t = Trim(FRawValue);
  // Currency has no infinity or not-a-number, so these texts give a default Currency instead of an
  // error. Other text is parsed straight to Currency without passing through a double.
  if (SameText(t, u".nan") || SameText(t, u".inf") || SameText(t, u"+.inf") || SameText(t, u"-.inf")) return Currency{};
  Currency c;
  if (!YAMLTryStrToCurrency(t, c)) throw EConvertError(Format(u"'%s' is not a valid floating point value", {t}));
  return c;
}

// A null reads as empty even when its raw text is something like "~". Other types return the raw
// text without a type check, so an integer written 0x1F reads as "0x1F".
String TYAMLValue::AsString() const { return FValueType == vtNull ? String() : FRawValue; }

IYAMLSequencePtr TYAMLValue::AsSequence() {
  if (FValueType != vtSequence) throw Exception(u"Value is not a sequence");
  return SharedThis<IYAMLSequence>();
}

IYAMLMappingPtr TYAMLValue::AsMapping() {
  if (FValueType != vtMapping) throw Exception(u"Value is not a mapping : ");
  return SharedThis<IYAMLMapping>();
}

IYAMLCollectionPtr TYAMLValue::AsCollection() {
  // The result of SharedThis is tested too, so a value with a collection type but no collection
  // interface throws instead of returning null.
  IYAMLCollectionPtr c = IsCollection() ? SharedThis<IYAMLCollection>() : nullptr;
  if (!c) throw Exception(u"Value is not a collection");
  return c;
}

IYAMLSetPtr TYAMLValue::AsSet() {
  if (FValueType != vtSet) throw Exception(u"Value is not a set");
  return SharedThis<IYAMLSet>();
}

// The same stored text serves both date readers; they differ in the time zone of the result.
TDateTime TYAMLValue::AsLocalDateTime() const {
  if (FValueType != vtTimestamp) throw Exception(u"Value is not a timestamp");
  return TYAMLDateUtils::ISO8601StrToLocalDateTime(FRawValue);
}

TDateTime TYAMLValue::AsUTCDateTime() const {
  if (FValueType != vtTimestamp) throw Exception(u"Value is not a timestamp");
  return TYAMLDateUtils::ISO8601StrToUTCDateTime(FRawValue);
}

// A short description of the value, not YAML output: collections show a placeholder and an alias
// its name after "*". A tag goes in front, so 5 tagged !!int gives "!!int 5".
String TYAMLValue::ToString() const {
  String s;
  switch (FValueType) {
    case vtNull: s = u"null"; break;
    case vtBoolean:
    case vtInteger:
    case vtFloat:
    case vtString:
    case vtTimestamp: s = FRawValue; break;
    case vtSequence: s = u"[Sequence]"; break;
    case vtMapping: s = u"[Mapping]"; break;
    case vtSet: s = u"[Set]"; break;
    case vtAlias: s = u"*" + FRawValue; break;
    default: s = u"[Unknown]"; break;
  }
  return Tag().empty() ? s : Tag() + u" " + s;
}

// Changes the tag alone. Unlike the constructors this does not run ApplyTagConversion, so type and
// raw text stay as they are. Tag and TagInfo are set together, because IsTaggedAs trusts TagInfo
// whenever there is one.
void TYAMLValue::SetTag(const String& tag) {
  if (!FExtra && tag.empty()) return;
  TExtra& extra = Extra();
  extra.Tag = tag;
  extra.TagInfo = tag.empty() ? nullptr : TYAMLTagInfoFactory::ParseTag(tag);
}

void TYAMLValue::SetTagInfo(const IYAMLTagInfoPtr& tagInfo) {
  // Removing a tag from a value that has no extras is a no-op and must not allocate them.
  if (!FExtra && !tagInfo) return;
  TExtra& extra = Extra();
  extra.TagInfo = tagInfo;
  extra.Tag = tagInfo ? tagInfo->ToString() : String();
}

void TYAMLValue::ClearTag() {
  // The extra block itself stays, since it may still hold a comment.
  if (!FExtra) return;
  FExtra->Tag.clear();
  FExtra->TagInfo.reset();
}

// ---------------------------------------------------------------------------------------------
// TYAMLCollection

TStringList& TYAMLCollection::GetComments() {
  // Creates the list on first access, so even a read through this method allocates it.
  if (!FComments) FComments = std::make_unique<TStringList>();
  return *FComments;
}

void TYAMLCollection::SetComments(const TStringList* comments) {
  // Null means no comments at all and frees the list, as ClearComments does.
  if (!comments) {
    FComments.reset();
    return;
  }
  // The copy is taken first so that the caller may pass this collection's own list, which Assign
  // would otherwise read while changing it.
  TStringList copy(*comments);
  GetComments().Assign(copy);
}

void TYAMLCollection::AddComment(const String& comment) { GetComments().Add(comment); }

void TYAMLCollection::ClearComments() { FComments.reset(); }

IYAMLSequencePtr TYAMLCollection::Query(const String& path) {
  // Paths are evaluated with this collection as the starting point, not the document root.
  return TYAMLPathProcessor::Query(SharedThis<IYAMLValue>(), path);
}

bool TYAMLCollection::QuerySingle(const String& path, IYAMLValuePtr& value) {
  // Reset before the search, so a caller's earlier value cannot pass for a match.
  value.reset();
  return TYAMLPathProcessor::QuerySingle(SharedThis<IYAMLValue>(), path, value);
}

// ---------------------------------------------------------------------------------------------
// TYAMLWordList

std::uint64_t TYAMLWordList::at(std::size_t index) const {
  // The message carries the size of the list rather than the index that was asked for. A negative
  // int cast to size_t is huge and ends up here too.
  if (index >= FSize) throw EArgumentOutOfRangeException(u"Index > " + IntToStr(static_cast<std::int64_t>(FSize)));
  return FData[index];
}

namespace {
// From this size on a word list has pages of its own.
constexpr std::size_t kMappedBytes = std::size_t{1} << 20;
}  // namespace

TYAMLWordList::~TYAMLWordList() {
  // The length given to munmap must be the mapped length, so FCapacity has to match the mapping
  // whenever FMapped is set. Below the threshold the block came from realloc and goes back through
  // free, which accepts null.
  if (FMapped) munmap(FData, FCapacity * sizeof(std::uint64_t));
  else std::free(FData);
}

// Grows the storage by half, giving capacities 4, 6, 9, 13 and so on. Small arrays live on the
// heap; once the new size reaches kMappedBytes, at 131072 words of eight bytes, they move to an
// anonymous mapping and stay there. Each failure throws before the old block is given up, so the
// list remains usable.
void TYAMLWordList::Grow() {
  const std::size_t capacity = FCapacity < 4 ? 4 : FCapacity + FCapacity / 2;
  const std::size_t bytes = capacity * sizeof(std::uint64_t);
  void* data;
  if (bytes < kMappedBytes) {
    // A failed realloc leaves the old block allocated, which is why its result is not written to
    // FData directly.
    data = std::realloc(FData, bytes);
    if (!data) throw std::bad_alloc();
  } else if (!FMapped) {
    // The one move from heap to mapping: the new pages are obtained first, then the words are
    // copied, then the heap block is freed. FMapped must change along with it, since it decides
    // how the block is released.
    data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) throw std::bad_alloc();
    std::copy(FData, FData + FSize, static_cast<std::uint64_t*>(data));
    std::free(FData);
    FMapped = true;
  } else {
    // The kernel moves the pages instead of copying their contents, so growing a large list stays
    // cheap. The old length must be the one the mapping has now, hence FCapacity before its
    // update.
    data = mremap(FData, FCapacity * sizeof(std::uint64_t), bytes, MREMAP_MAYMOVE);
    if (data == MAP_FAILED) throw std::bad_alloc();
  }
  // Large pages where the system offers them: far fewer faults while the array fills.
  if (FMapped) madvise(data, bytes, MADV_HUGEPAGE);
  // The array may have moved, so pointers and references to words taken before Grow are stale from
  // here on.
  FData = static_cast<std::uint64_t*>(data);
  FCapacity = capacity;
}

// ---------------------------------------------------------------------------------------------
// TYAMLSequence

TYAMLSequence::TYAMLSequence(const IYAMLValuePtr& parent, TYAMLValueType type, const String& tag)
    : TYAMLCollection(parent, type, String(), tag) {}

TYAMLSequence::TYAMLSequence(const IYAMLValuePtr& parent, TYAMLValueType type, const IYAMLTagInfoPtr& tagInfo)
    : TYAMLCollection(parent, type, String(), tagInfo) {}

// The parent given to nodes made by this sequence. It needs the sequence to be held by a shared
// pointer already, so members cannot be added from a constructor.
IYAMLValuePtr TYAMLSequence::Self() { return SharedThis<IYAMLValue>(); }

IYAMLValuePtr TYAMLSequence::GetValue(const String& /*key*/) {
  throw Exception(u"Cannot access Values on sequence type. Use Nodes[index] instead.");
}

// The three containers must be emptied together, since the words in FItems hold positions in
// FNodes and FTexts.
void TYAMLSequence::Clear() {
  FItems.clear();
  FNodes.clear();
  FTexts.clear();
  FComments.reset();
}

namespace {

// The value of text when it is an integer in its plain decimal form (no sign but "-", no
// leading zero, at most 18 digits): such a text is exactly IntToStr of its value.
bool PlainDecimal(const String& text, std::int64_t& value) {
  const std::size_t n = text.size();
  std::size_t i = n > 0 && text[0] == u'-' ? 1 : 0;
  // Refuses "", "-", "-0" and "007", which IntToStr would not give back unchanged; "0" alone
  // passes. Eighteen digits stay below 2^60, so the value fits in the 62 bits a compact item
  // leaves for it.
  if (n == i || n - i > 18 || (text[i] == u'0' && (n - i > 1 || i == 1))) return false;
  std::int64_t v = 0;
  for (; i < n; ++i) {
    const char16_t c = text[i];
    if (c < u'0' || c > u'9') return false;
    v = v * 10 + (c - u'0');
  }
  value = text[0] == u'-' ? -v : v;
  return true;
}

// The low two bits of an item tell its kind. The rest is an index into FNodes for a node, the
// signed value for an integer, or type, length and offset for a text.
enum : std::uint64_t { kNodeItem = 0, kIntegerItem = 1, kTextItem = 2 };
// The length field of a text item has 16 bits.
constexpr std::uint64_t kMaxCompactText = 0xFFFF;
// The offset field has the 40 bits above the length, counted in characters.
constexpr std::uint64_t kMaxTextOffset = (std::uint64_t{1} << 40) - 1;

// Codes a scalar as a compact item (an integer as its value, another text appended to texts);
// false when it is too long for one, or texts too large, and it must be a node.
bool PackCompact(TYAMLValueType type, const String& text, String& texts, std::uint64_t& item) {
  std::int64_t v;
  // An integer in another form, such as 0x1F or +5, is stored as text with its integer type, so
  // its spelling is kept.
  if (type == vtInteger && PlainDecimal(text, v)) {
    // 5 becomes 5 * 4 + 1 = 21, and -3 becomes -12 + 1 = -11 seen as signed.
    item = (static_cast<std::uint64_t>(v) << 2) | kIntegerItem;
    return true;
  }
  // Checked before anything is appended, so a refusal leaves texts unchanged. The offset limit
  // applies to where the new text starts, not to where it ends.
  if (text.size() > kMaxCompactText || texts.size() > kMaxTextOffset) return false;
  const std::uint64_t offset = texts.size();
  texts += text;
  // Bits 0-1 hold the kind, 2-7 the type, 8-23 the length and 24-63 the offset. A three-character
  // text that starts at 10 gives 10 << 24 | 3 << 8 | type << 2 | 2. The type must fit in six bits
  // or it would spill into the length.
  item = (offset << 24) | (static_cast<std::uint64_t>(text.size()) << 8) | (static_cast<std::uint64_t>(type) << 2) |
         kTextItem;
  return true;
}

// The reverse of PackCompact. The item must not be a node item, and texts must be the buffer it
// was packed against, as the offset means nothing in another one.
void UnpackCompact(std::uint64_t item, const String& texts, TYAMLValueType& type, String& text) {
  if ((item & 3) == kIntegerItem) {
    type = vtInteger;
    // The shift is done on the signed type so that the sign comes back: -11 >> 2 is -3.
    text = IntToStr(static_cast<std::int64_t>(item) >> 2);
  } else {
    type = static_cast<TYAMLValueType>((item >> 2) & 0x3F);
    text.assign(texts, item >> 24, (item >> 8) & kMaxCompactText);
  }
}

}  // namespace

// Adds an untagged scalar, packed when possible and as a node otherwise. Returns an estimate of
// the bytes the member takes: 8 for a packed integer, 8 + 2 * 5 = 18 for a text of five
// characters, and considerably more for a node.
std::size_t TYAMLSequence::AddScalar(TYAMLValueType type, const String& text) {
  std::uint64_t item;
  if (!PackCompact(type, text, FTexts, item)) {
    AddValue(TYAMLValue::Make(Self(), type, text));
    return sizeof(std::uint64_t) + sizeof(IYAMLValuePtr) + sizeof(TYAMLValue) + 32 + text.size() * sizeof(char16_t);
  }
  FItems.push_back(item);
  return sizeof(std::uint64_t) + ((item & 3) == kTextItem ? text.size() * sizeof(char16_t) : 0);
}

// Lets a reader take a packed scalar without creating a node. It returns false for a node and
// leaves the outputs alone, so the caller must then fetch the node itself. An index outside the
// list throws from at().
bool TYAMLSequence::CompactScalar(int index, TYAMLValueType& type, String& text) const {
  const std::uint64_t item = FItems.at(static_cast<std::size_t>(index));
  if ((item & 3) == kNodeItem) return false;
  UnpackCompact(item, FTexts, type, text);
  return true;
}

// Makes a new node on each call and stores it nowhere; keeping it is up to the caller.
IYAMLValuePtr TYAMLSequence::MakeScalarNode(std::uint64_t item) {
  TYAMLValueType type;
  String text;
  UnpackCompact(item, FTexts, type, text);
  return TYAMLValue::Make(Self(), type, text);
}

// Turns a packed member into a node on first access and rewrites its word to point there, so later
// calls return the same object. The text it came from stays unused in FTexts. The index must be in
// range, and the reference should not be kept while other members are turned into nodes, since
// FNodes may grow.
const IYAMLValuePtr& TYAMLSequence::NodeAt(std::size_t index) {
  std::uint64_t& item = FItems[index];
  if ((item & 3) != kNodeItem) {
    FNodes.push_back(MakeScalarNode(item));
    item = static_cast<std::uint64_t>(FNodes.size() - 1) << 2;
  }
  return FNodes[item >> 2];
}

// An index out of range gives a new null value that is not added to the sequence, where the typed
// getters throw through Checked.
IYAMLValuePtr TYAMLSequence::GetItem(int index) {
  if (index < 0 || index >= GetCount()) return std::make_shared<TYAMLValue>(Self(), vtNull, String(), String());
  return NodeAt(static_cast<std::size_t>(index));
}

// Turns the whole sequence into nodes. The returned vector is separate, but its pointers are the
// sequence's own nodes, so changes to them show in both.
std::vector<IYAMLValuePtr> TYAMLSequence::Items() {
  std::vector<IYAMLValuePtr> items;
  items.reserve(FItems.size());
  for (std::size_t i = 0; i < FItems.size(); ++i) items.push_back(NodeAt(i));
  return items;
}

// Reads a member without keeping a node for it, so walking a large sequence does not fill FNodes.
// A packed member gives a different object on each call, and changes made to that object do not
// reach the sequence; use NodeAt for that.
IYAMLValuePtr TYAMLSequence::ItemView(int index) {
  const std::uint64_t item = FItems.at(static_cast<std::size_t>(index));
  return (item & 3) == kNodeItem ? FNodes[item >> 2] : MakeScalarNode(item);
}

// The common entry of the typed getters and setters: it throws on a bad index and leaves the
// member as a node.
const IYAMLValuePtr& TYAMLSequence::Checked(int index) {
  if (index < 0 || index >= GetCount()) throw EArgumentOutOfRangeException(u"Index > " + IntToStr(GetCount()));
  return NodeAt(static_cast<std::size_t>(index));
}

// These getters go through Checked and then the node's own reader, so a bad index and a wrong
// member type both throw. There is no conversion between types, except that GetString returns the
// text of a scalar of another type.
String TYAMLSequence::GetString(int index) { return Checked(index)->AsString(); }
std::int32_t TYAMLSequence::GetInt(int index) { return static_cast<std::int32_t>(Checked(index)->AsInteger()); }
std::int64_t TYAMLSequence::GetLong(int index) { return Checked(index)->AsInteger(); }
// Undoes the cast in AsInteger: 18446744073709551615 arrives as -1 and leaves with its full value.
std::uint64_t TYAMLSequence::GetULong(int index) { return static_cast<std::uint64_t>(Checked(index)->AsInteger()); }
double TYAMLSequence::GetFloat(int index) { return Checked(index)->AsFloat(); }
Currency TYAMLSequence::GetCurrency(int index) { return Checked(index)->AsCurrency(); }
// GetDateTime gives local time; GetUtcDateTime reads the same text as UTC.
TDateTime TYAMLSequence::GetDateTime(int index) { return Checked(index)->AsLocalDateTime(); }
TDateTime TYAMLSequence::GetUtcDateTime(int index) { return Checked(index)->AsUTCDateTime(); }
bool TYAMLSequence::GetBool(int index) { return Checked(index)->AsBoolean(); }
IYAMLSequencePtr TYAMLSequence::GetArray(int index) { return Checked(index)->AsSequence(); }
IYAMLMappingPtr TYAMLSequence::GetObj(int index) { return Checked(index)->AsMapping(); }

void TYAMLSequence::Replace(int index, const IYAMLValuePtr& value) {
  Checked(index);  // the member is a node now
  // The word keeps its position in FNodes and the pointer there is exchanged, so no other member
  // moves. A caller who still holds the old node keeps it, but it no longer belongs to the
  // sequence.
  FNodes[FItems[static_cast<std::size_t>(index)] >> 2] = value;
}

void TYAMLSequence::SetString(int index, const String& value) {
  // Checks the index before a new value is built; Replace checks again, which costs little as the
  // member is a node by then. The other scalar setters follow the same order.
  Checked(index);
  Replace(index, TYAMLValue::Make(Self(), vtString, value));
}
void TYAMLSequence::SetInt(int index, std::int32_t value) { SetLong(index, value); }
void TYAMLSequence::SetLong(int index, std::int64_t value) {
  Checked(index);
  Replace(index, TYAMLValue::Make(Self(), vtInteger, IntToStr(value)));
}
void TYAMLSequence::SetULong(int index, std::uint64_t value) {
  Checked(index);
  // Written as unsigned decimal, so a value above the signed maximum keeps its digits and
  // AsInteger takes its unsigned path on reading.
  Replace(index, TYAMLValue::Make(Self(), vtInteger, UIntToStr(value)));
}
void TYAMLSequence::SetFloat(int index, double value) {
  Checked(index);
  Replace(index, TYAMLValue::Make(Self(), vtFloat, YAMLFloatToStr(value)));
}
void TYAMLSequence::SetCurrency(int index, Currency value) {
  Checked(index);
  // There is no currency type in the tree; the amount is kept as float text.
  Replace(index, TYAMLValue::Make(Self(), vtFloat, YAMLCurrencyToStr(value)));
}
void TYAMLSequence::SetDateTime(int index, TDateTime value) {
  Checked(index);
  Replace(index, TYAMLValue::Make(Self(), vtTimestamp, TYAMLDateUtils::LocalDateToISO8601Str(value)));
}
void TYAMLSequence::SetUtcDateTime(int index, TDateTime value) {
  Checked(index);
  Replace(index, TYAMLValue::Make(Self(), vtTimestamp, TYAMLDateUtils::UTCDateToISO8601Str(value)));
}
void TYAMLSequence::SetBool(int index, bool value) {
  Checked(index);
  Replace(index, TYAMLValue::Make(Self(), vtBoolean, BoolText(value)));
}
void TYAMLSequence::SetArray(int index, const IYAMLSequencePtr& value) {
  // Null is refused before the index is looked at. The given node is stored as it is, and its
  // parent is not changed.
  if (!value) throw EArgumentNilException(u"cannot add nil to sequence");
  Replace(index, value);
}
void TYAMLSequence::SetObject(int index, const IYAMLMappingPtr& value) {
  if (!value) throw EArgumentNilException(u"cannot add nil to sequence");
  Replace(index, value);
}

// Appends an existing node without changing its parent. The node goes in before the word, which
// needs its position; if the second push throws, an unused node is left behind instead of a word
// that points nowhere.
void TYAMLSequence::AddValue(const IYAMLValuePtr& value) {
  if (!value) throw EArgumentNilException(u"cannot add nil to sequence");
  FNodes.push_back(value);
  FItems.push_back(static_cast<std::uint64_t>(FNodes.size() - 1) << 2);
}

// The common path of the typed AddValue overloads: TagT is the tag as text or already parsed, and
// picks the matching Make. Make runs first, so a tag that does not fit the text throws before the
// sequence changes. With !!int, the string "42" is stored as an integer.
template <typename TagT>
IYAMLValuePtr TYAMLSequence::AddNew(TYAMLValueType type, const String& raw, const TagT& tag) {
  IYAMLValuePtr v = TYAMLValue::Make(Self(), type, raw, tag);
  AddValue(v);
  return v;
}

// The overloads from here on turn their argument into text and choose a value type; the tag then
// has the last word on the type. Each returns the new node.
IYAMLValuePtr TYAMLSequence::AddValue(bool value, const String& tag) { return AddNew(vtBoolean, BoolText(value), tag); }
IYAMLValuePtr TYAMLSequence::AddValue(bool value, const IYAMLTagInfoPtr& tagInfo) {
  return AddNew(vtBoolean, BoolText(value), tagInfo);
}
IYAMLValuePtr TYAMLSequence::AddValue(std::int32_t value, const String& tag) {
  return AddNew(vtInteger, IntToStr(value), tag);
}
IYAMLValuePtr TYAMLSequence::AddValue(std::int32_t value, const IYAMLTagInfoPtr& tagInfo) {
  return AddNew(vtInteger, IntToStr(value), tagInfo);
}
IYAMLValuePtr TYAMLSequence::AddValue(std::uint32_t value, const String& tag) {
  return AddNew(vtInteger, UIntToStr(value), tag);
}
IYAMLValuePtr TYAMLSequence::AddValue(std::uint32_t value, const IYAMLTagInfoPtr& tagInfo) {
  return AddNew(vtInteger, UIntToStr(value), tagInfo);
}
IYAMLValuePtr TYAMLSequence::AddValue(std::int64_t value, const String& tag) {
  return AddNew(vtInteger, IntToStr(value), tag);
}
IYAMLValuePtr TYAMLSequence::AddValue(std::int64_t value, const IYAMLTagInfoPtr& tagInfo) {
  return AddNew(vtInteger, IntToStr(value), tagInfo);
}
IYAMLValuePtr TYAMLSequence::AddValue(std::uint64_t value, const String& tag) {
  return AddNew(vtInteger, UIntToStr(value), tag);
}
IYAMLValuePtr TYAMLSequence::AddValue(std::uint64_t value, const IYAMLTagInfoPtr& tagInfo) {
  return AddNew(vtInteger, UIntToStr(value), tagInfo);
}
IYAMLValuePtr TYAMLSequence::AddValue(float value, const String& tag) {
  return AddNew(vtFloat, YAMLFloatToStr(static_cast<double>(value)), tag);
}
IYAMLValuePtr TYAMLSequence::AddValue(float value, const IYAMLTagInfoPtr& tagInfo) {
  return AddNew(vtFloat, YAMLFloatToStr(static_cast<double>(value)), tagInfo);
}
IYAMLValuePtr TYAMLSequence::AddValue(double value, const String& tag) { return AddNew(vtFloat, YAMLFloatToStr(value), tag); }
IYAMLValuePtr TYAMLSequence::AddValue(double value, const IYAMLTagInfoPtr& tagInfo) {
  return AddNew(vtFloat, YAMLFloatToStr(value), tagInfo);
}
IYAMLValuePtr TYAMLSequence::AddCurrencyValue(Currency value, const String& tag) {
  return AddNew(vtFloat, YAMLCurrencyToStr(value), tag);
}
IYAMLValuePtr TYAMLSequence::AddCurrencyValue(Currency value, const IYAMLTagInfoPtr& tagInfo) {
  return AddNew(vtFloat, YAMLCurrencyToStr(value), tagInfo);
}
IYAMLValuePtr TYAMLSequence::AddValue(const String& value, const String& tag) { return AddNew(vtString, value, tag); }
IYAMLValuePtr TYAMLSequence::AddValue(const String& value, const IYAMLTagInfoPtr& tagInfo) {
  return AddNew(vtString, value, tagInfo);
}
// isUTC chooses how the time is written; it is not stored apart from the text.
IYAMLValuePtr TYAMLSequence::AddValue(TDateTime value, bool isUTC, const String& tag) {
  return AddNew(vtTimestamp,
                isUTC ? TYAMLDateUtils::UTCDateToISO8601Str(value) : TYAMLDateUtils::LocalDateToISO8601Str(value), tag);
}
IYAMLValuePtr TYAMLSequence::AddValue(TDateTime value, bool isUTC, const IYAMLTagInfoPtr& tagInfo) {
  return AddNew(vtTimestamp,
                isUTC ? TYAMLDateUtils::UTCDateToISO8601Str(value) : TYAMLDateUtils::LocalDateToISO8601Str(value),
                tagInfo);
}

// The returned mapping is the object now in the sequence, so the caller can fill it afterwards.
// AddSequence and AddSet work the same way.
IYAMLMappingPtr TYAMLSequence::AddMapping(const String& tag) {
  auto m = std::make_shared<TYAMLMapping>(Self(), tag);
  AddValue(IYAMLValuePtr(m));
  return m;
}
IYAMLMappingPtr TYAMLSequence::AddMapping(const IYAMLTagInfoPtr& tagInfo) {
  auto m = std::make_shared<TYAMLMapping>(Self(), tagInfo);
  AddValue(IYAMLValuePtr(m));
  return m;
}
IYAMLSequencePtr TYAMLSequence::AddSequence(const String& tag) {
  auto s = std::make_shared<TYAMLSequence>(Self(), tag);
  AddValue(IYAMLValuePtr(s));
  return s;
}
IYAMLSequencePtr TYAMLSequence::AddSequence(const IYAMLTagInfoPtr& tagInfo) {
  auto s = std::make_shared<TYAMLSequence>(Self(), tagInfo);
  AddValue(IYAMLValuePtr(s));
  return s;
}
IYAMLSetPtr TYAMLSequence::AddSet(const String& tag) {
  auto s = std::make_shared<TYAMLSet>(Self(), tag);
  AddValue(IYAMLValuePtr(s));
  return s;
}
IYAMLSetPtr TYAMLSequence::AddSet(const IYAMLTagInfoPtr& tagInfo) {
  auto s = std::make_shared<TYAMLSet>(Self(), tagInfo);
  AddValue(IYAMLValuePtr(s));
  return s;
}

// ---------------------------------------------------------------------------------------------
// TYAMLSet

void TYAMLSet::AddValue(const IYAMLValuePtr& value) {
  // A set ignores null, while a plain sequence throws on it.
  if (!value) return;
  // The folded text goes into a hash, so each insert costs the same however large the set is.
  String folded = value->AsString();
  for (char16_t& c : folded) c = AsciiLower(c);
  // The insert reports whether the folded text is new. After "yes", a later "YES" is dropped
  // without an error and the first spelling stays.
  if (!FValues.insert(std::move(folded)).second) return;
  TYAMLSequence::AddValue(value);
}

// Both parts must go: folded texts left in FValues would make the set refuse those members when
// they are added again.
void TYAMLSet::Clear() {
  TYAMLSequence::Clear();
  FValues.clear();
}

// ---------------------------------------------------------------------------------------------
// TYAMLMapping

// Containers grow as pairs arrive: a document of many small mappings stays small.
TYAMLMapping::TYAMLMapping(const IYAMLValuePtr& parent, const String& tag) : TYAMLCollection(parent, vtMapping, String(), tag) {}

TYAMLMapping::TYAMLMapping(const IYAMLValuePtr& parent, const IYAMLTagInfoPtr& tagInfo)
    : TYAMLCollection(parent, vtMapping, String(), tagInfo) {}

IYAMLValuePtr TYAMLMapping::Self() { return SharedThis<IYAMLValue>(); }

IYAMLValuePtr TYAMLMapping::GetNodes(int /*index*/) {
  throw Exception(u"Cannot access Nodes on mapping type. Use Values[\"key\"] instead.");
}

// Returns the entry's position or kNoEntry. A table without an index is scanned from the start;
// otherwise the hash picks a slot and the search moves on by one until it meets the key or an
// empty slot. hash must be the std::hash of key, as the entries store it.
std::size_t TYAMLMapping::Find(const String& key, std::size_t hash) const {
  // An empty mapping may have no table at all, so this comes before FTable is used.
  if (FLength == 0) return kNoEntry;
  const TTable& t = *FTable;
  if (t.Index.empty()) {
    // The scan stops at this mapping's own length, since a shared table may be longer.
    for (std::size_t i = 0; i < FLength; ++i)
      if (t.Entries[i].Hash == hash && t.Entries[i].Key == key) return i;
    return kNoEntry;
  }
  // The slot count is a power of two, so the mask takes the place of a division.
  const std::size_t mask = t.Index.size() - 1;
  // The loop ends because the index is kept at most half full, so there is an empty slot to meet.
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    // A slot holds the entry position plus one, which leaves zero to mean empty.
    const std::uint32_t at = t.Index[slot];
    if (at == 0) return kNoEntry;
    const TEntry& e = t.Entries[at - 1];
    // A key past this mapping's length belongs to another mapping sharing the table.
    if (e.Hash == hash && e.Key == key) return at - 1 < FLength ? at - 1 : kNoEntry;
  }
}

// slots must be a power of two and larger than the number of entries, or the probing in Find and
// IndexEntry would not work.
void TYAMLMapping::RebuildIndex(TTable& table, std::size_t slots) {
  table.Index.assign(slots, 0);
  for (std::size_t i = 0; i < table.Entries.size(); ++i) IndexEntry(table, i);
}

// Takes the first free slot from the hash onwards, without comparing keys. The entry must already
// be in Entries and its key must not be in the index yet.
void TYAMLMapping::IndexEntry(TTable& table, std::size_t entry) {
  const std::size_t mask = table.Index.size() - 1;
  std::size_t slot = table.Entries[entry].Hash & mask;
  while (table.Index[slot] != 0) slot = (slot + 1) & mask;
  table.Index[slot] = static_cast<std::uint32_t>(entry + 1);
}

// Makes this mapping the sole user of a table that holds exactly its own entries. It must run
// before an existing entry is overwritten, or the other mappings sharing the table would change
// too. Positions below FLength stay valid.
void TYAMLMapping::Unshare() {
  if (!FTable) return;
  if (FTable.use_count() == 1) {
    // Entries past this mapping's end were appended by mappings that no longer exist.
    if (FTable->Entries.size() > FLength) {
      // Slots of removed entries cannot just be emptied, since that would cut the probe chains of
      // the keys behind them. The index is rebuilt at the same size, or dropped when the rest is
      // short enough to scan.
      FTable->Entries.resize(FLength);
      if (FLength > kScanLimit) RebuildIndex(*FTable, FTable->Index.size());
      else FTable->Index.clear();
    }
    return;
  }
  auto own = std::make_shared<TTable>();
  // Leaves some room, because a mapping is often unshared just before an append.
  own->Entries.reserve(FLength + FLength / 8 + kScanLimit);
  own->Entries.assign(FTable->Entries.begin(), FTable->Entries.begin() + static_cast<std::ptrdiff_t>(FLength));
  // The whole text buffer is copied, since packed entries refer to it by offset.
  own->Texts = FTable->Texts;
  if (FLength > kScanLimit) {
    // Doubles from 32 up to at least four slots per entry: 100 entries need 400 and get 512.
    std::size_t slots = 32;
    while (slots < 4 * FLength) slots *= 2;
    RebuildIndex(*own, slots);
  }
  FTable = std::move(own);
}

// The caller has made sure the key is new to this mapping.
void TYAMLMapping::Append(TEntry entry, bool inPlace) {
  // A mapping gets its table with its first entry.
  if (!FTable) FTable = std::make_shared<TTable>();
  // Another mapping sharing the table has appended past this one's end: the key may be there.
  // A value from anywhere else may hold a sharer of the table, which would then never be freed.
  else if (FLength != FTable->Entries.size() || (!inPlace && FTable.use_count() > 1)) Unshare();
  // Unshare leaves a table of exactly this mapping's entries.
  TTable& t = *FTable;
  // Index slots store the position plus one in 32 bits, so the number of entries has to stay below
  // that range.
  if (t.Entries.size() >= std::numeric_limits<std::uint32_t>::max() - 1) throw EListError(u"Too many entries in one mapping");
  t.Entries.push_back(std::move(entry));
  const std::size_t n = t.Entries.size();
  // Only this mapping's length moves on. Others sharing the table keep their shorter length and so
  // do not see the new entry.
  FLength = n;
  // Up to kScanLimit entries there is no index and Find scans.
  if (n <= kScanLimit) return;
  // At most half the slots are taken, so probes stay short.
  if (t.Index.size() < 2 * n) {
    // Growing well past the limit makes rebuilds rare: entry 65 finds 128 slots, fewer than 130,
    // and moves to 512, which last until entry 257.
    std::size_t slots = 32;
    while (slots < 4 * n) slots *= 2;
    RebuildIndex(t, slots);
  } else {
    IndexEntry(t, n - 1);
  }
}

// Stores a value from the parser; a repeated key takes the new value and keeps its first position.
// throughAlias marks a value that was not built in place, and Append then does not put it into a
// table other mappings use.
void TYAMLMapping::AddParsedValue(const String& key, const IYAMLValuePtr& value, bool throughAlias) {
  const std::size_t hash = std::hash<String>{}(key);
  const std::size_t at = Find(key, hash);
  if (at == kNoEntry) {
    Append(TEntry{key, value, hash}, !throughAlias);
    return;
  }
  // The position found above is still right after this, since the copy keeps the entries in order.
  Unshare();
  FTable->Entries[at].Value = value;
}

// The scalar counterpart of AddParsedValue. The table must be this mapping's own before packing,
// because PackCompact appends to its text buffer and the item holds an offset into that same
// buffer.
void TYAMLMapping::AddParsedScalar(const String& key, TYAMLValueType type, const String& text) {
  if (!FTable) FTable = std::make_shared<TTable>();
  else if (FTable.use_count() > 1) Unshare();
  std::uint64_t item;
  if (!PackCompact(type, text, FTable->Texts, item)) {
    AddParsedValue(key, TYAMLValue::Make(Self(), type, text), false);
    return;
  }
  const std::size_t hash = std::hash<String>{}(key);
  const std::size_t at = Find(key, hash);
  if (at == kNoEntry) {
    Append(TEntry{key, nullptr, hash, item});
    return;
  }
  TEntry& e = FTable->Entries[at];
  // A node takes precedence over the packed item when an entry is read, so the old one has to go
  // or the new scalar would stay hidden.
  e.Value.reset();
  e.Item = item;
}

// A hint about the expected size; wrong numbers cost memory or extra growth, not correctness.
void TYAMLMapping::Reserve(std::size_t entries, std::size_t textLength) {
  if (!FTable) FTable = std::make_shared<TTable>();
  FTable->Entries.reserve(entries);
  FTable->Texts.reserve(textLength);
}

// Gives back room that Reserve or growth left unused. A shared table is left alone.
void TYAMLMapping::Fit() {
  if (!FTable || FTable.use_count() > 1) return;
  if (FTable->Entries.capacity() > FTable->Entries.size()) FTable->Entries.shrink_to_fit();
  // Some slack is tolerated to avoid copying for little gain: 100 characters are shrunk only when
  // the capacity is above 100 + 25 + 16 = 141.
  if (FTable->Texts.capacity() > FTable->Texts.size() + FTable->Texts.size() / 4 + 16) FTable->Texts.shrink_to_fit();
}

IYAMLValuePtr TYAMLMapping::MakeScalarNode(std::uint64_t item) {
  TYAMLValueType type;
  String text;
  UnpackCompact(item, FTable->Texts, type, text);
  return TYAMLValue::Make(Self(), type, text);
}

// Makes the node on first access and keeps it in the entry, so later calls return the same object.
// The index must be below FLength, and the reference is good until the table grows or is replaced.
const IYAMLValuePtr& TYAMLMapping::ValueAt(std::size_t index) {
  TEntry& e = FTable->Entries[index];
  if (!e.Value) e.Value = MakeScalarNode(e.Item);
  return e.Value;
}

void TYAMLMapping::MakeNodes() {
  for (std::size_t i = 0; i < FLength; ++i) ValueAt(i);
}

// Like ItemView of a sequence: a packed entry gives a temporary node that is not kept, so changes
// to it do not reach the mapping.
IYAMLValuePtr TYAMLMapping::ValueView(int index) {
  if (index < 0 || index >= GetCount()) throw EListError(Format(u"List index out of bounds (%d)", {index}));
  const TEntry& e = FTable->Entries[static_cast<std::size_t>(index)];
  return e.Value ? e.Value : MakeScalarNode(e.Item);
}

// Reads a packed entry without making a node; false means the entry is a node already and the
// outputs are untouched.
bool TYAMLMapping::CompactScalar(int index, TYAMLValueType& type, String& text) const {
  if (index < 0 || index >= GetCount()) throw EListError(Format(u"List index out of bounds (%d)", {index}));
  const TEntry& e = FTable->Entries[static_cast<std::size_t>(index)];
  if (e.Value) return false;
  UnpackCompact(e.Item, FTable->Texts, type, text);
  return true;
}

// Sizes a new mapping after the last one finished at the same depth, on the expectation that
// neighbours in a document look alike. Without such a mapping nothing is reserved.
void TYAMLMappingShapes::Reserve(TYAMLMapping& mapping, int depth) const {
  const auto at = static_cast<std::size_t>(depth);
  if (at >= FShapes.size()) return;
  const TShape guess = FShapes[at];
  // Text gets an eighth more plus eight characters: after a mapping with 100, the next reserves
  // 100 + 12 + 8 = 120.
  if (guess.Entries) mapping.Reserve(guess.Entries, guess.Texts ? guess.Texts + guess.Texts / 8 + 8 : 0);
}

// Call this when the mapping is complete, since it trims the storage and records the final counts
// for the next one at this depth. Depths not seen yet are filled with default shapes.
void TYAMLMappingShapes::Finish(TYAMLMapping& mapping, int depth) {
  const auto at = static_cast<std::size_t>(depth);
  mapping.Fit();
  if (FShapes.size() <= at) FShapes.resize(at + 1);
  FShapes[at] = TShape{static_cast<std::size_t>(mapping.GetCount()), mapping.TextLength()};
}

std::vector<String> TYAMLMapping::Keys() const {
  std::vector<String> keys;
  keys.reserve(FLength);
  // Keys come in the order they were first added. With FLength zero the loop does not run, so a
  // missing table is not touched.
  for (std::size_t i = 0; i < FLength; ++i) keys.push_back(FTable->Entries[i].Key);
  return keys;
}

// An absent key gives a new null value with this mapping as parent, but does not add it.
IYAMLValuePtr TYAMLMapping::GetValue(const String& key) {
  const std::size_t at = Find(key);
  if (at != kNoEntry) return ValueAt(at);
  return TYAMLValue::Make(Self(), vtNull, String());
}

bool TYAMLMapping::TryGetValue(const String& key, IYAMLValuePtr& value) {
  const std::size_t at = Find(key);
  if (at != kNoEntry) {
    value = ValueAt(at);
    return true;
  }
  // The output is a parentless null value on a miss, not a null pointer, so the return value is
  // what tells a miss from a stored null.
  value = TYAMLValue::CreateNull();
  return false;
}

void TYAMLMapping::Clear() {
  // Only this mapping's hold on the table ends; others sharing it keep their entries. The tag
  // survives, while both kinds of comments are emptied.
  FTable.reset();
  FLength = 0;
  if (FComments) FComments->Clear();
  if (FExtra) FExtra->Comment.clear();
}

String TYAMLMapping::GetKey(int index) const {
  if (index < 0 || index >= GetCount()) throw EListError(Format(u"List index out of bounds (%d)", {index}));
  return FTable->Entries[static_cast<std::size_t>(index)].Key;
}

// Adds a key at the end or replaces the value of an existing one, which keeps its position. The
// value's parent is not changed here.
void TYAMLMapping::AddOrSetValue(const String& key, const IYAMLValuePtr& value) {
  if (!value) throw EArgumentNilException(u"cannot add nil to mapping");
  const std::size_t hash = std::hash<String>{}(key);
  const std::size_t at = Find(key, hash);
  if (at == kNoEntry) {
    Append(TEntry{key, value, hash});
    return;
  }
  Unshare();
  FTable->Entries[at].Value = value;
}

// The mapping's counterpart of AddNew: the node is built first, so a tag that does not fit the
// text throws before the mapping changes.
template <typename TagT>
IYAMLValuePtr TYAMLMapping::Store(const String& key, TYAMLValueType type, const String& raw, const TagT& tag) {
  IYAMLValuePtr v = TYAMLValue::Make(Self(), type, raw, tag);
  AddOrSetValue(key, v);
  return v;
}

namespace {
String DateText(TDateTime value, bool isUTC) {
  return isUTC ? TYAMLDateUtils::UTCDateToISO8601Str(value) : TYAMLDateUtils::LocalDateToISO8601Str(value);
}
}  // namespace

// The tagged overloads from here on differ in how they turn the value into text and in the type
// they start with; a standard tag may still change that type.
IYAMLValuePtr TYAMLMapping::AddOrSetValue(const String& key, bool value, const String& tag) {
  return Store(key, vtBoolean, BoolText(value), tag);
}
IYAMLValuePtr TYAMLMapping::AddOrSetValue(const String& key, bool value, const IYAMLTagInfoPtr& tagInfo) {
  return Store(key, vtBoolean, BoolText(value), tagInfo);
}
IYAMLValuePtr TYAMLMapping::AddOrSetValue(const String& key, std::int32_t value, const String& tag) {
  return Store(key, vtInteger, IntToStr(value), tag);
}
IYAMLValuePtr TYAMLMapping::AddOrSetValue(const String& key, std::int32_t value, const IYAMLTagInfoPtr& tagInfo) {
  return Store(key, vtInteger, IntToStr(value), tagInfo);
}
IYAMLValuePtr TYAMLMapping::AddOrSetValue(const String& key, std::uint32_t value, const String& tag) {
  return Store(key, vtInteger, UIntToStr(value), tag);
}
IYAMLValuePtr TYAMLMapping::AddOrSetValue(const String& key, std::uint32_t value, const IYAMLTagInfoPtr& tagInfo) {
  return Store(key, vtInteger, UIntToStr(value), tagInfo);
}
IYAMLValuePtr TYAMLMapping::AddOrSetValue(const String& key, std::int64_t value, const String& tag) {
  return Store(key, vtInteger, IntToStr(value), tag);
}
IYAMLValuePtr TYAMLMapping::AddOrSetValue(const String& key, std::int64_t value, const IYAMLTagInfoPtr& tagInfo) {
  return Store(key, vtInteger, IntToStr(value), tagInfo);
}
IYAMLValuePtr TYAMLMapping::AddOrSetValue(const String& key, std::uint64_t value, const String& tag) {
  return Store(key, vtInteger, UIntToStr(value), tag);
}
IYAMLValuePtr TYAMLMapping::AddOrSetValue(const String& key, std::uint64_t value, const IYAMLTagInfoPtr& tagInfo) {
  return Store(key, vtInteger, UIntToStr(value), tagInfo);
}
IYAMLValuePtr TYAMLMapping::AddOrSetValue(const String& key, float value, const String& tag) {
  return Store(key, vtFloat, YAMLFloatToStr(static_cast<double>(value)), tag);
}
IYAMLValuePtr TYAMLMapping::AddOrSetValue(const String& key, float value, const IYAMLTagInfoPtr& tagInfo) {
  return Store(key, vtFloat, YAMLFloatToStr(static_cast<double>(value)), tagInfo);
}
IYAMLValuePtr TYAMLMapping::AddOrSetValue(const String& key, double value, const String& tag) {
  return Store(key, vtFloat, YAMLFloatToStr(value), tag);
}
IYAMLValuePtr TYAMLMapping::AddOrSetValue(const String& key, double value, const IYAMLTagInfoPtr& tagInfo) {
  return Store(key, vtFloat, YAMLFloatToStr(value), tagInfo);
}
IYAMLValuePtr TYAMLMapping::AddOrSetCurrencyValue(const String& key, Currency value, const String& tag) {
  return Store(key, vtFloat, YAMLCurrencyToStr(value), tag);
}
IYAMLValuePtr TYAMLMapping::AddOrSetCurrencyValue(const String& key, Currency value, const IYAMLTagInfoPtr& tagInfo) {
  return Store(key, vtFloat, YAMLCurrencyToStr(value), tagInfo);
}
IYAMLValuePtr TYAMLMapping::AddOrSetValue(const String& key, const String& value, const String& tag) {
  // Under this overload an empty string becomes a null unless the tag says otherwise, as !!str
  // does. The overload without a tag keeps it as a string.
  return Store(key, value.empty() ? vtNull : vtString, value, tag);
}
IYAMLValuePtr TYAMLMapping::AddOrSetValue(const String& key, const String& value, const IYAMLTagInfoPtr& tagInfo) {
  return Store(key, value.empty() ? vtNull : vtString, value, tagInfo);
}
IYAMLValuePtr TYAMLMapping::AddOrSetValue(const String& key, TDateTime value, bool isUTC, const String& tag) {
  return Store(key, vtTimestamp, DateText(value, isUTC), tag);
}
IYAMLValuePtr TYAMLMapping::AddOrSetValue(const String& key, TDateTime value, bool isUTC,
                                          const IYAMLTagInfoPtr& tagInfo) {
  return Store(key, vtTimestamp, DateText(value, isUTC), tagInfo);
}

// Always creates a new child, so an existing value under the key is replaced and not extended.
// GetArray is the one that reuses it. The mapping and set versions below behave alike.
IYAMLSequencePtr TYAMLMapping::AddOrSetSequence(const String& key, const String& tag) {
  auto s = std::make_shared<TYAMLSequence>(Self(), tag);
  AddOrSetValue(key, IYAMLValuePtr(s));
  return s;
}
IYAMLSequencePtr TYAMLMapping::AddOrSetSequence(const String& key, const IYAMLTagInfoPtr& tagInfo) {
  auto s = std::make_shared<TYAMLSequence>(Self(), tagInfo);
  AddOrSetValue(key, IYAMLValuePtr(s));
  return s;
}
IYAMLMappingPtr TYAMLMapping::AddOrSetMapping(const String& key, const String& tag) {
  auto m = std::make_shared<TYAMLMapping>(Self(), tag);
  AddOrSetValue(key, IYAMLValuePtr(m));
  return m;
}
IYAMLMappingPtr TYAMLMapping::AddOrSetMapping(const String& key, const IYAMLTagInfoPtr& tagInfo) {
  auto m = std::make_shared<TYAMLMapping>(Self(), tagInfo);
  AddOrSetValue(key, IYAMLValuePtr(m));
  return m;
}
IYAMLSetPtr TYAMLMapping::AddOrSetSet(const String& key, const String& tag) {
  auto s = std::make_shared<TYAMLSet>(Self(), tag);
  AddOrSetValue(key, IYAMLValuePtr(s));
  return s;
}
IYAMLSetPtr TYAMLMapping::AddOrSetSet(const String& key, const IYAMLTagInfoPtr& tagInfo) {
  auto s = std::make_shared<TYAMLSet>(Self(), tagInfo);
  AddOrSetValue(key, IYAMLValuePtr(s));
  return s;
}

// An empty tag means the nodes made by these short forms carry no extra block.
IYAMLValuePtr TYAMLMapping::AddOrSetValue(const String& key, bool value) { return Store(key, vtBoolean, BoolText(value), String()); }
IYAMLValuePtr TYAMLMapping::AddOrSetValue(const String& key, std::int32_t value) {
  return Store(key, vtInteger, IntToStr(value), String());
}
IYAMLValuePtr TYAMLMapping::AddOrSetValue(const String& key, std::uint32_t value) {
  return Store(key, vtInteger, UIntToStr(value), String());
}
IYAMLValuePtr TYAMLMapping::AddOrSetValue(const String& key, std::int64_t value) {
  return Store(key, vtInteger, IntToStr(value), String());
}
IYAMLValuePtr TYAMLMapping::AddOrSetValue(const String& key, std::uint64_t value) {
  return Store(key, vtInteger, UIntToStr(value), String());
}
IYAMLValuePtr TYAMLMapping::AddOrSetValue(const String& key, float value) {
  return Store(key, vtFloat, YAMLFloatToStr(static_cast<double>(value)), String());
}
IYAMLValuePtr TYAMLMapping::AddOrSetValue(const String& key, double value) {
  return Store(key, vtFloat, YAMLFloatToStr(value), String());
}
IYAMLValuePtr TYAMLMapping::AddOrSetCurrencyValue(const String& key, Currency value) {
  return Store(key, vtFloat, YAMLCurrencyToStr(value), String());
}
IYAMLValuePtr TYAMLMapping::AddOrSetValue(const String& key, const String& value) {
  // Stays a string even when empty, which GetObjectString relies on for its default.
  return Store(key, vtString, value, String());
}
IYAMLValuePtr TYAMLMapping::AddOrSetValue(const String& key, TDateTime value, bool isUTC) {
  // The explicit tag makes the constructor check that the text reads back as a timestamp.
  return Store(key, vtTimestamp, DateText(value, isUTC), String(u"!!timestamp"));
}

namespace {
// Reading an absent key through this helper also stores the default, since makeDefault adds it to
// the mapping. It is called only on a miss, and replaces the null value TryGetValue left in v.
template <typename F>
auto GetOrDefault(TYAMLMapping& m, const String& key, F makeDefault) {
  IYAMLValuePtr v;
  if (!m.TryGetValue(key, v)) v = makeDefault();
  return v;
}
// The earliest date-time: 1 January of year 1, midnight.
TDateTime EarliestDateTime() { return EncodeDate(1, 1, 1); }
}  // namespace

// The getters from here on share one pattern: fetch or create the member, then read it with the
// strict reader of its type. An existing member of another type therefore throws in the numeric,
// date, boolean and collection getters.
String TYAMLMapping::GetObjectString(const String& key) {
  return GetOrDefault(*this, key, [&] { return AddOrSetValue(key, String()); })->AsString();
}
std::int32_t TYAMLMapping::GetObjectInt(const String& key) {
  return static_cast<std::int32_t>(
      GetOrDefault(*this, key, [&] { return AddOrSetValue(key, std::int64_t{0}); })->AsInteger());
}
std::int64_t TYAMLMapping::GetObjectLong(const String& key) {
  return GetOrDefault(*this, key, [&] { return AddOrSetValue(key, std::int64_t{0}); })->AsInteger();
}
std::uint64_t TYAMLMapping::GetObjectULong(const String& key) {
  return static_cast<std::uint64_t>(
      GetOrDefault(*this, key, [&] { return AddOrSetValue(key, std::int64_t{0}); })->AsInteger());
}
double TYAMLMapping::GetObjectFloat(const String& key) {
  return GetOrDefault(*this, key, [&] { return AddOrSetValue(key, 0.0); })->AsFloat();
}
Currency TYAMLMapping::GetObjectCurrency(const String& key) {
  const double d = GetOrDefault(*this, key, [&] { return AddOrSetValue(key, 0.0); })->AsFloat();
  return Currency::FromDouble(d);
}
TDateTime TYAMLMapping::GetObjectDateTime(const String& key) {
  // The default is written as local time and read back as local time; the UTC getter below uses
  // UTC for both.
  return GetOrDefault(*this, key, [&] { return AddOrSetValue(key, EarliestDateTime(), false); })->AsLocalDateTime();
}
TDateTime TYAMLMapping::GetObjectUtcDateTime(const String& key) {
  return GetOrDefault(*this, key, [&] { return AddOrSetValue(key, EarliestDateTime(), true); })->AsUTCDateTime();
}
bool TYAMLMapping::GetObjectBool(const String& key) {
  return GetOrDefault(*this, key, [&] { return AddOrSetValue(key, false); })->AsBoolean();
}
IYAMLSequencePtr TYAMLMapping::GetArray(const String& key) {
  // Creating the child on a miss lets a caller chain getters to build a nested path.
  return GetOrDefault(*this, key, [&] { return IYAMLValuePtr(AddOrSetSequence(key, String())); })->AsSequence();
}
IYAMLMappingPtr TYAMLMapping::GetObj(const String& key) {
  return GetOrDefault(*this, key, [&] { return IYAMLValuePtr(AddOrSetMapping(key, String())); })->AsMapping();
}

void TYAMLMapping::SetObjectString(const String& key, const String& value) { AddOrSetValue(key, value); }
void TYAMLMapping::SetObjectInt(const String& key, std::int32_t value) { AddOrSetValue(key, value); }
void TYAMLMapping::SetObjectLong(const String& key, std::int64_t value) { AddOrSetValue(key, value); }
void TYAMLMapping::SetObjectULong(const String& key, std::uint64_t value) { AddOrSetValue(key, value); }
void TYAMLMapping::SetObjectFloat(const String& key, double value) { AddOrSetValue(key, value); }
void TYAMLMapping::SetObjectCurrency(const String& key, Currency value) { AddOrSetCurrencyValue(key, value); }
void TYAMLMapping::SetObjectDateTime(const String& key, TDateTime value) { AddOrSetValue(key, value, false); }
void TYAMLMapping::SetObjectUtcDateTime(const String& key, TDateTime value) { AddOrSetValue(key, value, true); }
void TYAMLMapping::SetObjectBool(const String& key, bool value) { AddOrSetValue(key, value); }
// A null pointer reaches AddOrSetValue as a null value and throws there, as it does for SetObject.
void TYAMLMapping::SetArray(const String& key, const IYAMLSequencePtr& value) { AddOrSetValue(key, IYAMLValuePtr(value)); }
void TYAMLMapping::SetObject(const String& key, const IYAMLMappingPtr& value) { AddOrSetValue(key, IYAMLValuePtr(value)); }

// Adds the entries of another mapping whose keys are not here yet; existing keys keep their
// values. Scalars with a case below are copied with this mapping as parent, while other values,
// collections among them, are taken over as the same node.
void TYAMLMapping::MergeMapping(const IYAMLMappingPtr& mapping) {
  if (!mapping) return;
  const int n = mapping->GetCount();
  const IYAMLValuePtr self = Self();
  // With the concrete class at hand, the stored key and hash can be used instead of searching by
  // key for each entry.
  auto* source = dynamic_cast<TYAMLMapping*>(mapping.get());
  for (int i = 0; i < n; ++i) {
    // Fetched anew in each round, because the Append at the end of the previous one may have moved
    // the entries when both mappings use one table.
    const TEntry* entry = source ? &source->FTable->Entries[static_cast<std::size_t>(i)] : nullptr;
    const String key = entry ? entry->Key : mapping->GetKey(i);
    const std::size_t hash = entry ? entry->Hash : std::hash<String>{}(key);
    if (Find(key, hash) != kNoEntry) continue;
    const IYAMLValuePtr src = entry ? source->ValueAt(static_cast<std::size_t>(i)) : mapping->GetValue(key);
    // The parsed tag is passed on as it is: parsing its text again for every merged key made
    // long merge chains slow.
    const IYAMLTagInfoPtr tag = src->GetTagInfo();
    IYAMLValuePtr copy;
    switch (src->GetValueType()) {
      // A null is copied without its tag.
      case vtNull: copy = TYAMLValue::Make(self, vtNull, String(), IYAMLTagInfoPtr()); break;
      // The text is written in a fixed form; AsBoolean ignores case, so it reads back the same.
      // Numbers are likewise written from their value, so 0x1F arrives as 31.
      case vtBoolean: copy = TYAMLValue::Make(self, vtBoolean, String(src->AsBoolean() ? u"True" : u"False"), tag); break;
      case vtInteger: copy = TYAMLValue::Make(self, vtInteger, IntToStr(src->AsInteger()), tag); break;
      case vtFloat: copy = TYAMLValue::Make(self, vtFloat, YAMLFloatToStr(src->AsFloat()), tag); break;
      case vtString: copy = TYAMLValue::Make(self, vtString, src->AsString(), tag); break;
      default: copy = src; break;
    }
    Append(TEntry{key, copy, hash});
  }
}

// Merges like MergeMapping but without copying scalars, so the nodes keep their original parent.
// Returns the number of entries gained; copied tells whether they were copied one by one rather
// than shared as a table.
std::size_t TYAMLMapping::MergeShared(TYAMLMapping& source, bool& copied) {
  copied = false;
  if (&source == this || source.FLength == 0) return 0;
  // Compact values are coded against their own table's texts, and a node made later would name
  // whichever mapping asked first as its parent: the source's become nodes before they are shared.
  source.MakeNodes();
  // The usual merge comes first in its mapping: share the source's table.
  if (FLength == 0) {
    // Both mappings now use one table. It is separated later by Append or Unshare, when one of
    // them makes a change the other must not see.
    FTable = source.FTable;
    FLength = source.FLength;
    return FLength;
  }
  copied = true;
  std::size_t added = 0;
  for (std::size_t i = 0; i < source.FLength; ++i) {
    const TEntry& e = source.FTable->Entries[i];
    if (Find(e.Key, e.Hash) != kNoEntry) continue;
    // Passes a copy of the entry, whose value is a node after MakeNodes, so nothing depends on the
    // source's text buffer.
    Append(e);
    ++added;
  }
  return added;
}

// ---------------------------------------------------------------------------------------------
// Options

TYAMLEmitOptions::TYAMLEmitOptions() : FEncoding(TEncoding::UTF8()) {}

// Copies through the interface, so any implementation can be the source. A missing encoding
// becomes UTF-8, which keeps FEncoding non-null as SetEncoding does.
TYAMLEmitOptions::TYAMLEmitOptions(const IYAMLEmitOptions& source)
    : FEncoding(source.GetEncoding() ? source.GetEncoding() : TEncoding::UTF8()),
      FFormat(source.GetFormat()),
      FIndentSize(source.GetIndentSize()),
      FQuoteStrings(source.GetQuoteStrings()),
      FEmitDocumentMarkers(source.GetEmitDocumentMarkers()),
      FMaxLineLength(source.GetMaxLineLength()),
      FWriteBOM(source.GetWriteBOM()),
      FEmitTags(source.GetEmitTags()),
      FEmitExplicitNull(source.GetEmitExplicitNull()),
      FEmitTagDirectives(source.GetEmitTagDirectives()),
      FEmitYAMLDirective(source.GetEmitYAMLDirective()),
      FPrettyPrint(source.GetPrettyPrint()),
      FBlockScalarStyle(source.GetBlockScalarStyle()),
      FBlockChompingIndicator(source.GetBlockChompingIndicator()) {}

void TYAMLEmitOptions::SetIndentSize(std::uint32_t value) {
  // The cast treats values from 2^31 up as negative, so both 0 and 4294967295 give an indent of 1.
  FIndentSize = static_cast<std::int32_t>(value) < 1 ? 1 : value;
}

void TYAMLEmitOptions::SetMaxLineLength(std::uint32_t value) {
  // The same signed comparison with a floor of 80, so 0 does not mean unlimited.
  FMaxLineLength = static_cast<std::int32_t>(value) < 80 ? 80 : value;
}

void TYAMLEmitOptions::SetEncoding(const TEncoding* value) { FEncoding = value ? value : TEncoding::UTF8(); }

IYAMLEmitOptionsPtr TYAMLEmitOptions::Clone() const { return std::make_shared<TYAMLEmitOptions>(*this); }

// ---------------------------------------------------------------------------------------------
// Directives and documents

String TYAMLVersionDirective::ToString() const { return IntToStr(FMajor) + u"." + IntToStr(FMinor); }

// True when both versions are 1.1 or 1.2, in either combination. Version 1.3 is not compatible
// even with itself, and null is not compatible with anything.
bool TYAMLVersionDirective::IsCompatible(const IYAMLVersionDirectivePtr& other) const {
  if (!other) return false;
  auto ok = [](int major, int minor) { return major == 1 && (minor == 1 || minor == 2); };
  return ok(FMajor, FMinor) && ok(other->GetMajor(), other->GetMinor());
}

TYAMLDocument::TYAMLDocument()
    : FRoot(std::make_shared<TYAMLSequence>(nullptr, String())),
      FOptions(std::make_shared<TYAMLEmitOptions>()),
      FYAMLVersion(TYAMLVersionDirective::YAML_1_2()) {}

TYAMLDocument::TYAMLDocument(const IYAMLValuePtr& ARoot, const IYAMLVersionDirectivePtr& yamlVersion,
                             const TYAMLTagDirectiveList* tagDirectives)
    : FRoot(ARoot ? ARoot : TYAMLValue::CreateNull()),
      FOptions(std::make_shared<TYAMLEmitOptions>()),
      FYAMLVersion(yamlVersion ? yamlVersion : TYAMLVersionDirective::YAML_1_2()) {
  // The caller's list is copied, and an absent or empty one allocates nothing. A null root or
  // version was replaced above by a null value and version 1.2.
  if (tagDirectives && !tagDirectives->empty()) FTagDirectives = std::make_unique<TYAMLTagDirectiveList>(*tagDirectives);
}

TYAMLTagDirectiveList& TYAMLDocument::GetTagDirectives() {
  // Created on first access, like the comments of a collection, so the returned reference can be
  // filled directly.
  if (!FTagDirectives) FTagDirectives = std::make_unique<TYAMLTagDirectiveList>();
  return *FTagDirectives;
}

// The document passes itself on as a shared pointer, so it must already be held by one;
// ToYAMLString needs the same.
void TYAMLDocument::WriteToFile(const String& fileName) { TYAML::WriteToFile(SharedThis<IYAMLDocument>(), fileName); }

String TYAMLDocument::ToYAMLString() { return TYAML::WriteToString(SharedThis<IYAMLDocument>()); }

IYAMLSequencePtr TYAMLDocument::Query(const String& path) { return TYAMLPathProcessor::Query(FRoot, path); }

bool TYAMLDocument::QuerySingle(const String& path, IYAMLValuePtr& value) {
  // As in the collection's version, an old value must not survive a failed search.
  value.reset();
  return TYAMLPathProcessor::QuerySingle(FRoot, path, value);
}

}  // namespace taskelo

// The value model of the YAML library: scalar values, sequences, sets, mappings, documents
// with their directives, and the emit and parser option objects.
//
// A collection holds counted references to its members; a member's parent link is weak, so a
// member that outlives its collection reports no parent.
#pragma once

#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base/weak_reference.h"
#include "yaml/yaml.h"

namespace taskelo {

// A value node. Tags and comments are rare in data, so they live in a block of their own made
// when one is first set: a plain scalar costs its type, its text and its parent link.
class TYAMLValue : public TInterfacedObject, public virtual IYAMLValue {
 public:
  TYAMLValue(const IYAMLValuePtr& parent, TYAMLValueType valueType, const String& rawValue, const String& tag);
  TYAMLValue(const IYAMLValuePtr& parent, TYAMLValueType valueType, const String& rawValue,
             const IYAMLTagInfoPtr& tagInfo);
  static IYAMLValuePtr CreateNull();
  // A new scalar with the given parent, type, text and tag (tag conversion included).
  static IYAMLValuePtr Make(const IYAMLValuePtr& parent, TYAMLValueType valueType, const String& rawValue,
                            const String& tag = String());
  static IYAMLValuePtr Make(const IYAMLValuePtr& parent, TYAMLValueType valueType, const String& rawValue,
                            const IYAMLTagInfoPtr& tagInfo);

  String GetComment() const override { return FExtra ? FExtra->Comment : String(); }
  void SetComment(const String& value) override;
  String GetTag() const override { return FExtra ? FExtra->Tag : String(); }
  IYAMLTagInfoPtr GetTagInfo() const override { return FExtra ? FExtra->TagInfo : nullptr; }
  IYAMLValuePtr GetParent() const override { return FParent.lock(); }
  String GetRawValue() const override { return FRawValue; }
  TYAMLValueType GetValueType() const override { return FValueType; }
  IYAMLValuePtr GetValue(const String& key) override;
  int GetCount() const override { return 0; }
  bool IsNull() const override { return FValueType == vtNull; }
  bool IsBoolean() const override { return FValueType == vtBoolean; }
  bool IsInteger() const override { return FValueType == vtInteger; }
  bool IsFloat() const override { return FValueType == vtFloat; }
  bool IsString() const override { return FValueType == vtString; }
  bool IsSequence() const override { return FValueType == vtSequence; }
  bool IsMapping() const override { return FValueType == vtMapping; }
  bool IsSet() const override { return FValueType == vtSet; }
  bool IsScalar() const override;
  bool IsAlias() const override { return FValueType == vtAlias; }
  bool IsTimeStamp() const override { return FValueType == vtTimestamp; }
  bool IsNumeric() const override { return FValueType == vtInteger || FValueType == vtFloat; }
  bool AsBoolean() const override;
  std::int64_t AsInteger() const override;
  double AsFloat() const override;
  Currency AsCurrency() const override;
  String AsString() const override;
  IYAMLSequencePtr AsSequence() override;
  IYAMLMappingPtr AsMapping() override;
  IYAMLCollectionPtr AsCollection() override;
  IYAMLSetPtr AsSet() override;
  TDateTime AsLocalDateTime() const override;
  TDateTime AsUTCDateTime() const override;
  String ToString() const override;
  bool TryGetValue(const String& key, IYAMLValuePtr& value) override;
  void SetTag(const String& tag) override;
  void SetTagInfo(const IYAMLTagInfoPtr& tagInfo) override;
  void ClearTag() override;
  void ClearParent() { FParent.reset(); }

  virtual IYAMLValuePtr GetNodes(int index);
  bool IsCollection() const;
  bool IsTaggedAs(const String& tagName) const;
  IYAMLValuePtr FindRoot();

 protected:
  void ApplyTagConversion();

  struct TExtra {
    String Tag;
    IYAMLTagInfoPtr TagInfo;
    String Comment;
  };
  TExtra& Extra();
  const String& Tag() const;

  TYAMLValueType FValueType;
  String FRawValue;
  std::weak_ptr<IYAMLValue> FParent;
  std::unique_ptr<TExtra> FExtra;  // null while no tag or comment was ever set
};

// A growing array of 64-bit words. A large one lives in pages of its own that grow by
// remapping, never by copying into twice the room, so reading a large array neither copies its
// members again and again nor holds two copies at once.
class TYAMLWordList {
 public:
  TYAMLWordList() = default;
  TYAMLWordList(const TYAMLWordList&) = delete;
  TYAMLWordList& operator=(const TYAMLWordList&) = delete;
  ~TYAMLWordList();
  std::size_t size() const noexcept { return FSize; }
  std::uint64_t& operator[](std::size_t index) noexcept { return FData[index]; }
  std::uint64_t operator[](std::size_t index) const noexcept { return FData[index]; }
  std::uint64_t at(std::size_t index) const;
  void push_back(std::uint64_t word) {
    if (FSize == FCapacity) Grow();
    FData[FSize++] = word;
  }
  void clear() noexcept { FSize = 0; }

 private:
  void Grow();
  std::uint64_t* FData = nullptr;
  std::size_t FSize = 0;
  std::size_t FCapacity = 0;
  bool FMapped = false;  // FData is a mapping of its own, else from malloc
};

class TYAMLCollection : public TYAMLValue, public virtual IYAMLCollection {
 public:
  using TYAMLValue::TYAMLValue;
  bool GetHasComments() const override { return FComments && FComments->Count() > 0; }
  TStringList& GetComments() override;
  void SetComments(const TStringList* comments) override;
  void AddComment(const String& comment) override;
  void ClearComments() override;
  void Clear() override = 0;
  IYAMLSequencePtr Query(const String& path) override;
  bool QuerySingle(const String& path, IYAMLValuePtr& value) override;

 protected:
  std::unique_ptr<TStringList> FComments;
};

class TYAMLSequence : public TYAMLCollection, public virtual IYAMLSequence {
 public:
  TYAMLSequence(const IYAMLValuePtr& parent, const String& tag = String()) : TYAMLSequence(parent, vtSequence, tag) {}
  TYAMLSequence(const IYAMLValuePtr& parent, const IYAMLTagInfoPtr& tagInfo)
      : TYAMLSequence(parent, vtSequence, tagInfo) {}

  virtual TYAMLValueType GetNodeValueType() const { return vtSequence; }
  int GetCount() const override { return static_cast<int>(FItems.size()); }
  IYAMLValuePtr GetNodes(int index) override { return GetItem(index); }
  IYAMLValuePtr GetValue(const String& key) override;
  void Clear() override;

  IYAMLValuePtr GetItem(int index) override;
  String GetString(int index) override;
  std::int32_t GetInt(int index) override;
  std::int64_t GetLong(int index) override;
  std::uint64_t GetULong(int index) override;
  double GetFloat(int index) override;
  Currency GetCurrency(int index) override;
  TDateTime GetDateTime(int index) override;
  TDateTime GetUtcDateTime(int index) override;
  bool GetBool(int index) override;
  IYAMLSequencePtr GetArray(int index) override;
  IYAMLMappingPtr GetObj(int index) override;
  void SetString(int index, const String& value) override;
  void SetInt(int index, std::int32_t value) override;
  void SetLong(int index, std::int64_t value) override;
  void SetULong(int index, std::uint64_t value) override;
  void SetFloat(int index, double value) override;
  void SetCurrency(int index, Currency value) override;
  void SetDateTime(int index, TDateTime value) override;
  void SetUtcDateTime(int index, TDateTime value) override;
  void SetBool(int index, bool value) override;
  void SetArray(int index, const IYAMLSequencePtr& value) override;
  void SetObject(int index, const IYAMLMappingPtr& value) override;
  using IYAMLSequence::AddValue;
  void AddValue(const IYAMLValuePtr& value) override;
  IYAMLValuePtr AddValue(bool value, const String& tag = String()) override;
  IYAMLValuePtr AddValue(bool value, const IYAMLTagInfoPtr& tagInfo) override;
  IYAMLValuePtr AddValue(std::int32_t value, const String& tag = String()) override;
  IYAMLValuePtr AddValue(std::int32_t value, const IYAMLTagInfoPtr& tagInfo) override;
  IYAMLValuePtr AddValue(std::uint32_t value, const String& tag = String()) override;
  IYAMLValuePtr AddValue(std::uint32_t value, const IYAMLTagInfoPtr& tagInfo) override;
  IYAMLValuePtr AddValue(std::int64_t value, const String& tag = String()) override;
  IYAMLValuePtr AddValue(std::int64_t value, const IYAMLTagInfoPtr& tagInfo) override;
  IYAMLValuePtr AddValue(std::uint64_t value, const String& tag = String()) override;
  IYAMLValuePtr AddValue(std::uint64_t value, const IYAMLTagInfoPtr& tagInfo) override;
  IYAMLValuePtr AddValue(float value, const String& tag = String()) override;
  IYAMLValuePtr AddValue(float value, const IYAMLTagInfoPtr& tagInfo) override;
  IYAMLValuePtr AddValue(double value, const String& tag = String()) override;
  IYAMLValuePtr AddValue(double value, const IYAMLTagInfoPtr& tagInfo) override;
  IYAMLValuePtr AddCurrencyValue(Currency value, const String& tag = String()) override;
  IYAMLValuePtr AddCurrencyValue(Currency value, const IYAMLTagInfoPtr& tagInfo) override;
  IYAMLValuePtr AddValue(const String& value, const String& tag = String()) override;
  IYAMLValuePtr AddValue(const String& value, const IYAMLTagInfoPtr& tagInfo) override;
  IYAMLValuePtr AddValue(TDateTime value, bool isUTC, const String& tag) override;
  IYAMLValuePtr AddValue(TDateTime value, bool isUTC, const IYAMLTagInfoPtr& tagInfo) override;
  IYAMLMappingPtr AddMapping(const String& tag = String()) override;
  IYAMLMappingPtr AddMapping(const IYAMLTagInfoPtr& tagInfo) override;
  IYAMLSequencePtr AddSequence(const String& tag = String()) override;
  IYAMLSequencePtr AddSequence(const IYAMLTagInfoPtr& tagInfo) override;
  IYAMLSetPtr AddSet(const String& tag = String()) override;
  IYAMLSetPtr AddSet(const IYAMLTagInfoPtr& tagInfo) override;

  // The reader's way to add an untagged scalar without a node of its own (see FItems).
  // Returns the bytes the member takes.
  std::size_t AddScalar(TYAMLValueType type, const String& text);
  // Every member as its node (compact members become nodes and stay so).
  std::vector<IYAMLValuePtr> Items();
  // The member at index as a node, for reading only: a compact member comes back as a new node
  // that is not kept, so writing a large sequence does not grow it.
  IYAMLValuePtr ItemView(int index);
  // The type and text of the member at index when it is compact; false when it is a node.
  bool CompactScalar(int index, TYAMLValueType& type, String& text) const;

 protected:
  TYAMLSequence(const IYAMLValuePtr& parent, TYAMLValueType type, const String& tag);
  TYAMLSequence(const IYAMLValuePtr& parent, TYAMLValueType type, const IYAMLTagInfoPtr& tagInfo);

 private:
  const IYAMLValuePtr& Checked(int index);
  // The member at index as its node, made and kept when the member was compact.
  const IYAMLValuePtr& NodeAt(std::size_t index);
  IYAMLValuePtr MakeScalarNode(std::uint64_t item);
  void Replace(int index, const IYAMLValuePtr& value);
  IYAMLValuePtr Self();
  template <typename TagT>
  IYAMLValuePtr AddNew(TYAMLValueType type, const String& raw, const TagT& tag);

  // A member is one 64-bit word, its kind in the two low bits: the index of its node in
  // FNodes; or a scalar as the reader found it (no tag, comment or anchor), kept compact until
  // someone asks for it as a node: an integer written in its plain decimal form, held as its
  // value, or another text, held in FTexts (offset in the 40 high bits, then 16 bits of length
  // and the value type). A large array of numbers so costs 8 bytes a member.
  TYAMLWordList FItems;
  std::vector<IYAMLValuePtr> FNodes;
  String FTexts;
};

class TYAMLSet : public TYAMLSequence, public virtual IYAMLSet {
 public:
  TYAMLSet(const IYAMLValuePtr& parent, const String& tag = String()) : TYAMLSequence(parent, vtSet, tag) {}
  TYAMLSet(const IYAMLValuePtr& parent, const IYAMLTagInfoPtr& tagInfo) : TYAMLSequence(parent, vtSet, tagInfo) {}
  TYAMLValueType GetNodeValueType() const override { return vtSet; }
  using TYAMLSequence::AddValue;
  void AddValue(const IYAMLValuePtr& value) override;
  void Clear() override;

 private:
  std::unordered_set<String> FValues;  // member texts folded to lower case (ASCII)
};

class TYAMLMapping : public TYAMLCollection, public virtual IYAMLMapping {
 public:
  TYAMLMapping(const IYAMLValuePtr& parent, const String& tag = String());
  TYAMLMapping(const IYAMLValuePtr& parent, const IYAMLTagInfoPtr& tagInfo);

  int GetCount() const override { return static_cast<int>(FLength); }
  IYAMLValuePtr GetNodes(int index) override;
  IYAMLValuePtr GetValue(const String& key) override;
  bool TryGetValue(const String& key, IYAMLValuePtr& value) override;
  void Clear() override;

  String GetKey(int index) const override;
  String GetObjectString(const String& key) override;
  std::int32_t GetObjectInt(const String& key) override;
  std::int64_t GetObjectLong(const String& key) override;
  std::uint64_t GetObjectULong(const String& key) override;
  double GetObjectFloat(const String& key) override;
  Currency GetObjectCurrency(const String& key) override;
  TDateTime GetObjectDateTime(const String& key) override;
  TDateTime GetObjectUtcDateTime(const String& key) override;
  bool GetObjectBool(const String& key) override;
  IYAMLSequencePtr GetArray(const String& key) override;
  IYAMLMappingPtr GetObj(const String& key) override;
  void SetObjectString(const String& key, const String& value) override;
  void SetObjectInt(const String& key, std::int32_t value) override;
  void SetObjectLong(const String& key, std::int64_t value) override;
  void SetObjectULong(const String& key, std::uint64_t value) override;
  void SetObjectFloat(const String& key, double value) override;
  void SetObjectCurrency(const String& key, Currency value) override;
  void SetObjectDateTime(const String& key, TDateTime value) override;
  void SetObjectUtcDateTime(const String& key, TDateTime value) override;
  void SetObjectBool(const String& key, bool value) override;
  void SetArray(const String& key, const IYAMLSequencePtr& value) override;
  void SetObject(const String& key, const IYAMLMappingPtr& value) override;

  using IYAMLMapping::AddOrSetValue;
  IYAMLValuePtr AddOrSetValue(const String& key, bool value, const String& tag) override;
  IYAMLValuePtr AddOrSetValue(const String& key, bool value, const IYAMLTagInfoPtr& tagInfo) override;
  IYAMLValuePtr AddOrSetValue(const String& key, std::int32_t value, const String& tag) override;
  IYAMLValuePtr AddOrSetValue(const String& key, std::int32_t value, const IYAMLTagInfoPtr& tagInfo) override;
  IYAMLValuePtr AddOrSetValue(const String& key, std::uint32_t value, const String& tag) override;
  IYAMLValuePtr AddOrSetValue(const String& key, std::uint32_t value, const IYAMLTagInfoPtr& tagInfo) override;
  IYAMLValuePtr AddOrSetValue(const String& key, std::int64_t value, const String& tag) override;
  IYAMLValuePtr AddOrSetValue(const String& key, std::int64_t value, const IYAMLTagInfoPtr& tagInfo) override;
  IYAMLValuePtr AddOrSetValue(const String& key, std::uint64_t value, const String& tag) override;
  IYAMLValuePtr AddOrSetValue(const String& key, std::uint64_t value, const IYAMLTagInfoPtr& tagInfo) override;
  IYAMLValuePtr AddOrSetValue(const String& key, float value, const String& tag) override;
  IYAMLValuePtr AddOrSetValue(const String& key, float value, const IYAMLTagInfoPtr& tagInfo) override;
  IYAMLValuePtr AddOrSetValue(const String& key, double value, const String& tag) override;
  IYAMLValuePtr AddOrSetValue(const String& key, double value, const IYAMLTagInfoPtr& tagInfo) override;
  IYAMLValuePtr AddOrSetCurrencyValue(const String& key, Currency value, const String& tag) override;
  IYAMLValuePtr AddOrSetCurrencyValue(const String& key, Currency value, const IYAMLTagInfoPtr& tagInfo) override;
  IYAMLValuePtr AddOrSetValue(const String& key, const String& value, const String& tag) override;
  IYAMLValuePtr AddOrSetValue(const String& key, const String& value, const IYAMLTagInfoPtr& tagInfo) override;
  IYAMLValuePtr AddOrSetValue(const String& key, TDateTime value, bool isUTC, const String& tag) override;
  IYAMLValuePtr AddOrSetValue(const String& key, TDateTime value, bool isUTC, const IYAMLTagInfoPtr& tagInfo) override;
  IYAMLSequencePtr AddOrSetSequence(const String& key, const String& tag = String()) override;
  IYAMLSequencePtr AddOrSetSequence(const String& key, const IYAMLTagInfoPtr& tagInfo) override;
  IYAMLMappingPtr AddOrSetMapping(const String& key, const String& tag = String()) override;
  IYAMLMappingPtr AddOrSetMapping(const String& key, const IYAMLTagInfoPtr& tagInfo) override;
  IYAMLSetPtr AddOrSetSet(const String& key, const String& tag = String()) override;
  IYAMLSetPtr AddOrSetSet(const String& key, const IYAMLTagInfoPtr& tagInfo) override;
  bool ContainsKey(const String& key) const override { return Find(key) != kNoEntry; }
  bool Contains(const String& key) const override { return ContainsKey(key); }

  // Untagged stores (the typed setters use them).
  IYAMLValuePtr AddOrSetValue(const String& key, bool value);
  IYAMLValuePtr AddOrSetValue(const String& key, std::int32_t value);
  IYAMLValuePtr AddOrSetValue(const String& key, std::uint32_t value);
  IYAMLValuePtr AddOrSetValue(const String& key, std::int64_t value);
  IYAMLValuePtr AddOrSetValue(const String& key, std::uint64_t value);
  IYAMLValuePtr AddOrSetValue(const String& key, float value);
  IYAMLValuePtr AddOrSetValue(const String& key, double value);
  IYAMLValuePtr AddOrSetCurrencyValue(const String& key, Currency value);
  IYAMLValuePtr AddOrSetValue(const String& key, const String& value);
  IYAMLValuePtr AddOrSetValue(const String& key, TDateTime value, bool isUTC);

  void AddOrSetValue(const String& key, const IYAMLValuePtr& value);
  void MergeMapping(const IYAMLMappingPtr& mapping);
  // The reader's merge key: the entries of the merged mapping that this one lacks are added
  // as the same values, shared as an alias shares them (no copies). Into a mapping still empty
  // the merged entries are not even copied: both share the table (see FTable), so a chain of
  // merges costs in proportion to its text. Returns the number of entries added; copied says
  // whether they took room of their own. The source's compact values become nodes first.
  std::size_t MergeShared(TYAMLMapping& source, bool& copied);
  // The reader's store of a value it has just read. Only a value read without any alias may
  // be appended in place to a table this mapping shares: a value reached through an alias may
  // hold a mapping that shares the table, and the table would then own its own owner.
  void AddParsedValue(const String& key, const IYAMLValuePtr& value, bool throughAlias);

  // The reader's store of an untagged scalar it has just read, kept without a node of its own
  // (see TEntry) until someone asks for it as one.
  void AddParsedScalar(const String& key, TYAMLValueType type, const String& text);
  // Room for this many entries and characters of scalar text, as the reader expects them.
  void Reserve(std::size_t entries, std::size_t textLength);
  // Gives back the room reserved beyond the entries and texts held.
  void Fit();
  // The characters of scalar text the compact values hold.
  std::size_t TextLength() const { return FTable ? FTable->Texts.size() : 0; }

  // The keys in order.
  std::vector<String> Keys() const;
  // The value at index as a node, for reading only: a compact value comes back as a new node
  // that is not kept, so writing a large mapping does not grow it.
  IYAMLValuePtr ValueView(int index);
  // The type and text of the value at index when it is compact; false when it is a node.
  bool CompactScalar(int index, TYAMLValueType& type, String& text) const;

 private:
  // Entries in first-insertion order, each with its key's hash; a larger table also has an
  // open-addressing index over them, so that lookups cost the same however large it grows and
  // a merge copies entries without hashing their keys again.
  // An entry without a Value holds a scalar as the reader found it (no tag, comment or anchor)
  // in Item, coded as a sequence codes its compact members, its text in the table's Texts; it
  // becomes a node, and stays one, when asked for as one.
  struct TEntry {
    String Key;
    IYAMLValuePtr Value;
    std::size_t Hash = 0;
    std::uint64_t Item = 0;
  };
  struct TTable {
    std::vector<TEntry> Entries;
    std::vector<std::uint32_t> Index;  // 0 for a free slot, else the entry's position + 1
    String Texts;
  };
  static constexpr std::size_t kNoEntry = static_cast<std::size_t>(-1);
  // Up to this many entries a lookup scans their hashes and no index is kept: most mappings
  // of a document are records of a few fields, and an index would cost more than its entries.
  static constexpr std::size_t kScanLimit = 16;

  // The value at index as its node, made and kept when it was compact.
  const IYAMLValuePtr& ValueAt(std::size_t index);
  IYAMLValuePtr MakeScalarNode(std::uint64_t item);
  // Every compact value of this mapping's part of its table becomes a node.
  void MakeNodes();

  IYAMLValuePtr Self();
  template <typename TagT>
  IYAMLValuePtr Store(const String& key, TYAMLValueType type, const String& raw, const TagT& tag);
  std::size_t Find(const String& key) const { return Find(key, std::hash<String>{}(key)); }
  std::size_t Find(const String& key, std::size_t hash) const;
  // inPlace: the entry may go into a table shared with other mappings (see AddParsedValue);
  // otherwise a shared table is copied first.
  void Append(TEntry entry, bool inPlace = false);
  // Makes the table this mapping's own (a copy of its first FLength entries) when it is shared.
  void Unshare();
  static void IndexEntry(TTable& table, std::size_t entry);
  static void RebuildIndex(TTable& table, std::size_t slots);

  // The mapping is the first FLength entries of FTable. Tables only grow at their end, so
  // mappings may share one: a mapping whose length is the table's appends in place, which
  // changes nothing for a mapping sharing a shorter part of it; any other change to a shared
  // table copies this mapping's part first. Keys are unique in a whole table.
  std::shared_ptr<TTable> FTable;
  std::size_t FLength = 0;
};

// The size of the last mapping finished at each nesting depth, for the readers. Mappings at
// one depth are mostly records of one shape: the last one's size is the guess for the next, so
// that most take their room in one allocation. Texts vary a little from record to record (numbers
// grow a digit): a little room to spare, given back when the mapping is finished.
class TYAMLMappingShapes {
 public:
  // Room for a new mapping at depth, guessed from the last one finished there.
  void Reserve(TYAMLMapping& mapping, int depth) const;
  void Finish(TYAMLMapping& mapping, int depth);

 private:
  struct TShape {
    std::size_t Entries = 0;
    std::size_t Texts = 0;
  };
  std::vector<TShape> FShapes;
};

class TYAMLEmitOptions : public TInterfacedObject, public virtual IYAMLEmitOptions {
 public:
  TYAMLEmitOptions();
  explicit TYAMLEmitOptions(const IYAMLEmitOptions& source);
  TYAMLOutputFormat GetFormat() const override { return FFormat; }
  void SetFormat(TYAMLOutputFormat value) override { FFormat = value; }
  std::uint32_t GetIndentSize() const override { return FIndentSize; }
  void SetIndentSize(std::uint32_t value) override;
  bool GetQuoteStrings() const override { return FQuoteStrings; }
  void SetQuoteStrings(bool value) override { FQuoteStrings = value; }
  bool GetEmitDocumentMarkers() const override { return FEmitDocumentMarkers; }
  void SetEmitDocumentMarkers(bool value) override { FEmitDocumentMarkers = value; }
  std::uint32_t GetMaxLineLength() const override { return FMaxLineLength; }
  void SetMaxLineLength(std::uint32_t value) override;
  const TEncoding* GetEncoding() const override { return FEncoding; }
  void SetEncoding(const TEncoding* value) override;
  bool GetWriteBOM() const override { return FWriteBOM; }
  void SetWriteBOM(bool value) override { FWriteBOM = value; }
  bool GetEmitTags() const override { return FEmitTags; }
  void SetEmitTags(bool value) override { FEmitTags = value; }
  bool GetEmitExplicitNull() const override { return FEmitExplicitNull; }
  void SetEmitExplicitNull(bool value) override { FEmitExplicitNull = value; }
  bool GetEmitTagDirectives() const override { return FEmitTagDirectives; }
  void SetEmitTagDirectives(bool value) override { FEmitTagDirectives = value; }
  bool GetEmitYAMLDirective() const override { return FEmitYAMLDirective; }
  void SetEmitYAMLDirective(bool value) override { FEmitYAMLDirective = value; }
  bool GetPrettyPrint() const override { return FPrettyPrint; }
  void SetPrettyPrint(bool value) override { FPrettyPrint = value; }
  TYAMLBlockScalarStyle GetBlockScalarStyle() const override { return FBlockScalarStyle; }
  void SetBlockScalarStyle(TYAMLBlockScalarStyle value) override { FBlockScalarStyle = value; }
  TYAMLBlockChompingIndicator GetBlockChompingIndicator() const override { return FBlockChompingIndicator; }
  void SetBlockChompingIndicator(TYAMLBlockChompingIndicator value) override { FBlockChompingIndicator = value; }
  IYAMLEmitOptionsPtr Clone() const override;

 private:
  // Encodings are process-lived objects of the platform; the options only refer to them.
  const TEncoding* FEncoding;
  TYAMLOutputFormat FFormat = yofBlock;
  std::uint32_t FIndentSize = 2;
  bool FQuoteStrings = false;
  bool FEmitDocumentMarkers = false;
  std::uint32_t FMaxLineLength = 80;
  bool FWriteBOM = false;
  bool FEmitTags = true;
  bool FEmitExplicitNull = false;
  bool FEmitTagDirectives = false;
  bool FEmitYAMLDirective = false;
  bool FPrettyPrint = true;
  TYAMLBlockScalarStyle FBlockScalarStyle = bssNone;
  TYAMLBlockChompingIndicator FBlockChompingIndicator = bciClip;
};

class TYAMLParserOptions : public TInterfacedObject, public virtual IYAMLParserOptions {
 public:
  TYAMLDuplicateKeyBehavior GetDuplicateKeyBehavior() const override { return FDuplicateKeyBehavior; }
  void SetDuplicateKeyBehavior(TYAMLDuplicateKeyBehavior value) override { FDuplicateKeyBehavior = value; }
  bool GetJSONMode() const override { return FJSONMode; }
  void SetJSONMode(bool value) override { FJSONMode = value; }
  std::uint64_t GetMemoryBudget() const override { return FMemoryBudget; }
  void SetMemoryBudget(std::uint64_t value) override { FMemoryBudget = value; }

 private:
  TYAMLDuplicateKeyBehavior FDuplicateKeyBehavior = dkOverwrite;
  bool FJSONMode = false;
  std::uint64_t FMemoryBudget = YAMLDefaultMemoryBudget;
};

class TYAMLVersionDirective : public TInterfacedObject, public virtual IYAMLVersionDirective {
 public:
  TYAMLVersionDirective(int major, int minor) : FMajor(major), FMinor(minor) {}
  static IYAMLVersionDirectivePtr YAML_1_1() { return std::make_shared<TYAMLVersionDirective>(1, 1); }
  static IYAMLVersionDirectivePtr YAML_1_2() { return std::make_shared<TYAMLVersionDirective>(1, 2); }
  int GetMajor() const override { return FMajor; }
  int GetMinor() const override { return FMinor; }
  String ToString() const override;
  bool IsCompatible(const IYAMLVersionDirectivePtr& other) const override;

 private:
  int FMajor;
  int FMinor;
};

class TYAMLTagDirective : public TInterfacedObject, public virtual IYAMLTagDirective {
 public:
  TYAMLTagDirective(const String& handle, const String& prefix) : FPrefix(prefix), FHandle(handle) {}
  String GetHandle() const override { return FHandle; }
  String GetPrefix() const override { return FPrefix; }
  String ToString() const override { return FHandle + u" " + FPrefix; }

 private:
  String FPrefix;
  String FHandle;
};

class TYAMLDocument : public TInterfacedObject, public virtual IYAMLDocument {
 public:
  TYAMLDocument();
  TYAMLDocument(const IYAMLValuePtr& ARoot, const IYAMLVersionDirectivePtr& yamlVersion,
                const TYAMLTagDirectiveList* tagDirectives);
  IYAMLVersionDirectivePtr GetVersion() const override { return FYAMLVersion; }
  IYAMLEmitOptionsPtr GetOptions() const override { return FOptions; }
  IYAMLValuePtr GetRoot() const override { return FRoot; }
  bool GetIsMapping() const override { return FRoot->IsMapping(); }
  bool GetIsSequence() const override { return FRoot->IsSequence(); }
  bool GetIsSet() const override { return FRoot->IsSet(); }
  bool GetIsScalar() const override { return FRoot->IsScalar(); }
  bool GetIsNull() const override { return FRoot->IsNull(); }
  TYAMLTagDirectiveList& GetTagDirectives() override;
  bool HasTagDirectives() const { return FTagDirectives != nullptr; }
  void WriteToFile(const String& fileName) override;
  String ToYAMLString() override;
  IYAMLMappingPtr AsMapping() override { return FRoot->AsMapping(); }
  IYAMLSequencePtr AsSequence() override { return FRoot->AsSequence(); }
  IYAMLSetPtr AsSet() override { return FRoot->AsSet(); }
  IYAMLSequencePtr Query(const String& path) override;
  bool QuerySingle(const String& path, IYAMLValuePtr& value) override;

 private:
  IYAMLValuePtr FRoot;
  IYAMLEmitOptionsPtr FOptions;
  IYAMLVersionDirectivePtr FYAMLVersion;
  std::unique_ptr<TYAMLTagDirectiveList> FTagDirectives;
};

}  // namespace taskelo

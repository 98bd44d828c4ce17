/*
 * Checks the YAML value tree in two ways: nodes built by hand through TYAMLValue::Make and the
 * collection classes, and trees read from text by TYAML. The first part pins conversions, tags,
 * options, defaults, errors and parent links, which do not own the parent. The later part covers
 * what the reader stores compactly: such a scalar becomes a node when asked for, merged mappings
 * share values with their anchor but not later changes to its keys, and a load stops at its memory
 * budget. Where lifetime matters, an inner block drops the owners before the check.
 */
#include <cmath>
#include <limits>

#include "core/base/io/encoding.h"
#include "yaml/yaml.h"
#include "yaml/yaml_classes.h"
#include "yaml/yaml_tag_info.h"
#include "yaml_test_util.h"

namespace taskelo {
namespace {

// Goes through Make with no parent, because that is where a !! tag converts the raw text or
// raises; the tag tests below depend on it.
IYAMLValuePtr Scalar(TYAMLValueType t, const String& raw, const String& tag = String()) {
  return TYAMLValue::Make(nullptr, t, raw, tag);
}

TEST(YAMLValue, NullAndStringForms) {
  IYAMLValuePtr n = TYAMLValue::CreateNull();
  // AsString gives no text for null and for a mapping, while ToString gives a readable form; code
  // that must tell null from an empty string cannot use AsString.
  EXPECT_EQ(n->AsString(), u"");
  EXPECT_EQ(n->ToString(), u"null");
  auto m = std::make_shared<TYAMLMapping>(nullptr);
  EXPECT_EQ(m->AsString(), u"");
  EXPECT_EQ(m->ToString(), u"[Mapping]");
  EXPECT_EQ(Scalar(vtAlias, u"x")->ToString(), u"*x");
  EXPECT_EQ(Scalar(vtString, u"bar", u"!foo")->ToString(), u"!foo bar");
  EXPECT_EQ(Scalar(vtTimestamp, u"2001-12-14")->ToString(), u"2001-12-14");
}

TEST(YAMLValue, TagConversions) {
  IYAMLValuePtr v = Scalar(vtString, u"42", u"!!int");
  // The tag wins over the type passed in, and the conversion happens on creation, so text that
  // does not fit raises before an accessor is called.
  EXPECT_EQ(v->GetValueType(), vtInteger);
  EXPECT_EQ(v->AsInteger(), 42);
  EXPECT_EQ(MessageOf<Exception>([] { Scalar(vtString, u"abc", u"!!int"); }),
            u"Invalid integer value \"abc\" for !!int tag");
  // 2^64 - 1 fits 64 bits unsigned; read as signed the same bits are -1.
  EXPECT_EQ(Scalar(vtString, u"18446744073709551615", u"!!int")->AsInteger(), -1);
  IYAMLValuePtr b = Scalar(vtString, u"OFF", u"!!bool");
  EXPECT_EQ(b->GetValueType(), vtBoolean);
  EXPECT_FALSE(b->AsBoolean());
  EXPECT_EQ(MessageOf<Exception>([] { Scalar(vtString, u"nope", u"!!bool"); }),
            u"Invalid boolean value \"nope\" for !!bool tag");
  IYAMLValuePtr nul = Scalar(vtString, u"text", u"!!null");
  EXPECT_EQ(nul->GetValueType(), vtNull);
  EXPECT_EQ(nul->GetRawValue(), u"");
  EXPECT_EQ(Scalar(vtInteger, u"5", u"!!str")->GetValueType(), vtString);
  EXPECT_EQ(Scalar(vtString, u"1.5", u"!!float")->GetValueType(), vtFloat);
  EXPECT_EQ(MessageOf<Exception>([] { Scalar(vtString, u"x", u"!!timestamp"); }),
            u"Invalid timestamp value \"x\" for !!timestamp tag");
  // Only the "!!" forms convert.
  EXPECT_EQ(Scalar(vtString, u"5", u"!<tag:yaml.org,2002:int>")->GetValueType(), vtString);
}

TEST(YAMLValue, SetTagLeavesTypeAlone) {
  IYAMLValuePtr v = Scalar(vtString, u"42");
  v->SetTag(u"!!int");
  // Unlike a tag passed at creation, one set later is only stored: the text 42 stays a string
  // under !!int.
  EXPECT_EQ(v->GetValueType(), vtString);
  ASSERT_TRUE(v->GetTagInfo());
  EXPECT_TRUE(v->GetTagInfo()->IsStandardTag());
  v->SetTagInfo(nullptr);
  EXPECT_EQ(v->GetTag(), u"");
  v->SetTag(u"!x");
  v->ClearTag();
  EXPECT_FALSE(v->GetTagInfo());
}

TEST(YAMLValue, AsIntegerForms) {
  struct Case {
    const char16_t* text;
    std::int64_t expected;
  } cases[] = {{u"0x1F", 31},       {u"0xFFFFFFFF", 4294967295LL}, {u"0o17", 15}, {u"0b101", 5},
               {u"  12 ", 12},      {u"", 0},                      {u"-7", -7},   {u"9223372036854775808", INT64_MIN},
               {u"0xFFFFFFFFFFFFFFFF", -1}};
  // Large values wrap into the signed range: 9223372036854775808 is 2^63 and becomes INT64_MIN,
  // and sixteen F digits become -1. Blanks around the digits are ignored and empty text counts as
  // 0.
  for (const Case& c : cases) EXPECT_EQ(Scalar(vtInteger, c.text)->AsInteger(), c.expected) << ToUTF8(c.text);
  EXPECT_EQ(MessageOf<Exception>([] { Scalar(vtInteger, u"0o19")->AsInteger(); }),
            u"Invalid octal digit \"9\" in value \"0o19\"");
  EXPECT_EQ(MessageOf<Exception>([] { Scalar(vtInteger, u"0b12")->AsInteger(); }),
            u"Invalid binary digit \"2\" in value \"0b12\"");
  // With a plus sign the same 2^63 does not wrap but raises, as does a prefix with no digits after
  // it.
  EXPECT_THROW(Scalar(vtInteger, u"+9223372036854775808")->AsInteger(), EConvertError);
  EXPECT_THROW(Scalar(vtInteger, u"0x")->AsInteger(), EConvertError);
  // The type decides, not the number: 1.0 is whole but held as a float, so it is refused.
  EXPECT_EQ(MessageOf<Exception>([] { Scalar(vtFloat, u"1.0")->AsInteger(); }), u"Value is not an integer");
}

TEST(YAMLValue, FloatsAndCurrency) {
  EXPECT_EQ(Scalar(vtFloat, u".INF")->AsFloat(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(Scalar(vtFloat, u"-.inf")->AsFloat(), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(Scalar(vtFloat, u".NaN")->AsFloat()));
  // Infinity has no currency form and gives 0. Other amounts are held in ten-thousandths: 12.3456
  // is 123456.
  EXPECT_EQ(Scalar(vtFloat, u"-.inf")->AsCurrency().scaled, 0);
  EXPECT_EQ(Scalar(vtFloat, u"12.3456")->AsCurrency().scaled, 123456);
  EXPECT_DOUBLE_EQ(Scalar(vtFloat, u"1.5e3")->AsFloat(), 1500);
  EXPECT_EQ(MessageOf<Exception>([] { Scalar(vtInteger, u"1")->AsFloat(); }), u"Value is not a float");
  EXPECT_EQ(MessageOf<Exception>([] { Scalar(vtString, u"true")->AsBoolean(); }), u"Value is not a boolean");
  // A value already typed as boolean reads unknown text as false, while the string above is
  // refused for its type even though it says true.
  EXPECT_FALSE(Scalar(vtBoolean, u"maybe")->AsBoolean());
  EXPECT_TRUE(Scalar(vtBoolean, u"Yes")->AsBoolean());
}

TEST(YAMLValue, CollectionAccessors) {
  auto set = std::make_shared<TYAMLSet>(nullptr);
  // A set is a collection but not a sequence, so code that takes both must ask for AsCollection.
  EXPECT_EQ(MessageOf<Exception>([&] { set->AsSequence(); }), u"Value is not a sequence");
  EXPECT_TRUE(set->AsCollection());
  EXPECT_TRUE(set->AsSet());
  EXPECT_EQ(MessageOf<Exception>([] { TYAMLValue::CreateNull()->AsMapping(); }), u"Value is not a mapping : ");
  EXPECT_EQ(MessageOf<Exception>([&] { set->GetValue(u"a"); }),
            u"Cannot access Values on sequence type. Use Nodes[index] instead.");
  EXPECT_EQ(MessageOf<Exception>([] { Scalar(vtString, u"a")->GetValue(u"a"); }),
            u"Cannot access Values on non-mapping type");
  IYAMLValuePtr out = TYAMLValue::CreateNull();
  EXPECT_EQ(MessageOf<Exception>([&] { Scalar(vtString, u"a")->TryGetValue(u"a", out); }),
            u"Cannot access values on non-mapping type");
  // The null node put into out beforehand is gone, so out is emptied before the call raises.
  EXPECT_FALSE(out);
  auto m = std::make_shared<TYAMLMapping>(nullptr);
  EXPECT_EQ(MessageOf<Exception>([&] { m->GetNodes(0); }),
            u"Cannot access Nodes on mapping type. Use Values[\"key\"] instead.");
}

TEST(YAMLValue, ParentLinksAndRoot) {
  IYAMLValuePtr leaf;
  IYAMLSequencePtr seq;
  {
    IYAMLMappingPtr root = std::make_shared<TYAMLMapping>(nullptr);
    seq = root->AddOrSetSequence(u"list");
    leaf = seq->AddValue(u"x");
    EXPECT_EQ(std::dynamic_pointer_cast<TYAMLValue>(leaf)->FindRoot(), IYAMLValuePtr(root));
  }
  // Only the block held the root, and a parent link does not keep its parent alive: it turns empty
  // when the root goes. The list is still held here, so the leaf's link stays.
  EXPECT_FALSE(seq->GetParent());
  EXPECT_EQ(leaf->GetParent(), IYAMLValuePtr(seq));
}

TEST(YAMLValue, SharedValueKeepsItsParentWhileThatParentLives) {
  auto a = std::make_shared<TYAMLSequence>(nullptr);
  IYAMLValuePtr v = a->AddValue(u"x");
  {
    auto b = std::make_shared<TYAMLSequence>(nullptr);
    // v now sits in two sequences but has a single parent link, which must not be cleared by a
    // holder it does not name.
    b->AddValue(v);
  }
  // Destroying the other holder does not cut the link to a living parent.
  EXPECT_EQ(v->GetParent(), IYAMLValuePtr(a));
}

// ---- tags ----

TEST(YAMLTags, ParseForms) {
  IYAMLTagInfoPtr t = TYAMLTagInfoFactory::ParseTag(u"  !!int ");
  EXPECT_EQ(t->GetTagType(), ytStandard);
  EXPECT_EQ(t->GetOriginalText(), u"!!int");
  EXPECT_EQ(t->GetSuffix(), u"int");
  EXPECT_EQ(t->GetHandle(), u"!!");
  EXPECT_EQ(t->GetResolvedTag(), u"tag:yaml.org,2002:int");
  t = TYAMLTagInfoFactory::ParseTag(u"!foo");
  EXPECT_TRUE(t->IsLocalTag());
  EXPECT_EQ(t->GetResolvedTag(), u"!foo");
  t = TYAMLTagInfoFactory::ParseTag(u"!e!foo");
  EXPECT_TRUE(t->IsCustomTag());
  EXPECT_EQ(t->GetHandle(), u"!e!");
  EXPECT_EQ(t->GetSuffix(), u"foo");
  // No directive gives a prefix for !e!, so the prefix is empty and the resolved tag is the text
  // as written.
  EXPECT_EQ(t->GetPrefix(), u"");
  EXPECT_EQ(t->GetResolvedTag(), u"!e!foo");
  // An empty verbatim tag falls back to a local one whose suffix is the two brackets.
  t = TYAMLTagInfoFactory::ParseTag(u"!<>");
  EXPECT_TRUE(t->IsLocalTag());
  EXPECT_EQ(t->GetSuffix(), u"<>");
  t = TYAMLTagInfoFactory::ParseTag(u"!<tag:x>");
  EXPECT_TRUE(t->IsVerbatimTag());
  EXPECT_EQ(t->ToString(), u"!<tag:x>");
  EXPECT_TRUE(TYAMLTagInfoFactory::ParseTag(u"tag:example.com:x")->IsGlobalTag());
  t = TYAMLTagInfoFactory::ParseTag(u"word");
  EXPECT_TRUE(t->IsUnresolved());
  // Nothing resolves here, yet the text as written is kept for ToString.
  EXPECT_EQ(t->GetResolvedTag(), u"");
  EXPECT_EQ(t->ToString(), u"word");
  EXPECT_TRUE(TYAMLTagInfoFactory::ParseTag(u"!")->IsUnresolved());
  EXPECT_TRUE(TYAMLTagInfoFactory::ParseTag(u"?")->IsUnresolved());
}

TEST(YAMLTags, EqualityValidationAndPriority) {
  IYAMLTagInfoPtr std_ = TYAMLTagInfoFactory::CreateStandardTag(u"str");
  IYAMLTagInfoPtr global = TYAMLTagInfoFactory::ParseTag(u"tag:yaml.org,2002:str");
  // Both name the same URI but differ in kind, and that is enough to make them unequal; between
  // two standard tags letter case is ignored.
  EXPECT_FALSE(std_->AreEqual(global));
  EXPECT_TRUE(std_->AreEqual(TYAMLTagInfoFactory::ParseTag(u"!!STR")));
  EXPECT_FALSE(std_->AreEqual(nullptr));
  EXPECT_TRUE(TYAMLTagInfoFactory::IsValidTagHandle(u"!a-b!"));
  EXPECT_TRUE(TYAMLTagInfoFactory::IsValidTagHandle(u"!!"));
  EXPECT_FALSE(TYAMLTagInfoFactory::IsValidTagHandle(u"!"));
  EXPECT_FALSE(TYAMLTagInfoFactory::IsValidTagHandle(u"!a b!"));
  EXPECT_FALSE(TYAMLTagInfoFactory::IsValidTagSuffix(u""));
  EXPECT_TRUE(TYAMLTagInfoFactory::IsValidTagSuffix(u"a/b~c"));
  EXPECT_TRUE(TYAMLTagInfoFactory::IsValidTagURI(u"x:y"));
  // A negative result puts the first tag ahead: standard before global, global before local.
  EXPECT_LT(TYAMLTagInfoFactory::CompareTagsByPriority(std_, global), 0);
  EXPECT_GT(TYAMLTagInfoFactory::CompareTagsByPriority(TYAMLTagInfoFactory::CreateLocalTag(u"a"), global), 0);
  EXPECT_EQ(TYAMLTagInfoFactory::GetStandardTagType(u"seq"), u"sequence");
  // The lookup is case-sensitive, and a name it does not know comes back unchanged.
  EXPECT_EQ(TYAMLTagInfoFactory::GetStandardTagType(u"Seq"), u"Seq");
}

// ---- options ----

TEST(YAMLOptions, DefaultsAndRules) {
  TYAMLEmitOptions o;
  EXPECT_EQ(o.GetEncoding(), TEncoding::UTF8());
  EXPECT_EQ(o.GetFormat(), yofBlock);
  EXPECT_EQ(o.GetIndentSize(), 2u);
  EXPECT_EQ(o.GetMaxLineLength(), 80u);
  EXPECT_TRUE(o.GetEmitTags());
  EXPECT_TRUE(o.GetPrettyPrint());
  EXPECT_EQ(o.GetBlockScalarStyle(), bssNone);
  EXPECT_EQ(o.GetBlockChompingIndicator(), bciClip);
  EXPECT_FALSE(o.GetQuoteStrings() || o.GetEmitDocumentMarkers() || o.GetWriteBOM() || o.GetEmitExplicitNull() ||
               o.GetEmitTagDirectives() || o.GetEmitYAMLDirective());
  // Settings out of range are corrected rather than refused: an indent of 0 becomes 1, a length of
  // 40 leaves 80 in force, and a null encoding means UTF-8.
  o.SetIndentSize(0);
  EXPECT_EQ(o.GetIndentSize(), 1u);
  o.SetMaxLineLength(40);
  EXPECT_EQ(o.GetMaxLineLength(), 80u);
  o.SetMaxLineLength(120);
  EXPECT_EQ(o.GetMaxLineLength(), 120u);
  o.SetEncoding(nullptr);
  EXPECT_EQ(o.GetEncoding(), TEncoding::UTF8());
  o.SetEncoding(TEncoding::Unicode());
  IYAMLEmitOptionsPtr c = o.Clone();
  EXPECT_EQ(c->GetEncoding(), TEncoding::Unicode());
  EXPECT_EQ(c->GetMaxLineLength(), 120u);
  c->SetIndentSize(4);
  // The clone is separate: setting its indent to 4 leaves the 1 here.
  EXPECT_EQ(o.GetIndentSize(), 1u);
  TYAMLParserOptions p;
  EXPECT_EQ(p.GetDuplicateKeyBehavior(), dkOverwrite);
  EXPECT_FALSE(p.GetJSONMode());
}

// ---- sequences and sets ----

TEST(YAMLSequence, ItemsAndIndexErrors) {
  auto s = std::make_shared<TYAMLSequence>(nullptr);
  s->AddValue(u"a");
  // This is 2^32 + 1, so GetInt below keeps the low 32 bits and returns 1, while GetLong returns
  // it whole.
  s->AddValue(std::int64_t{4294967297});
  s->AddValue(true);
  // GetItem past the end makes a null node that names the sequence as parent but is not added to
  // it, whereas GetString raises. The number in its message is the count, also for an index below
  // 0.
  IYAMLValuePtr outside = s->GetItem(5);
  EXPECT_TRUE(outside->IsNull());
  EXPECT_EQ(outside->GetParent(), IYAMLValuePtr(s));
  EXPECT_EQ(s->GetCount(), 3);
  EXPECT_EQ(MessageOf<EArgumentOutOfRangeException>([&] { s->GetString(3); }), u"Index > 3");
  EXPECT_EQ(MessageOf<EArgumentOutOfRangeException>([&] { s->GetString(-1); }), u"Index > 3");
  EXPECT_EQ(s->GetInt(1), 1);
  EXPECT_EQ(s->GetLong(1), 4294967297LL);
  EXPECT_TRUE(s->GetBool(2));
  EXPECT_EQ(MessageOf<EArgumentNilException>([&] { s->AddValue(IYAMLValuePtr()); }), u"cannot add nil to sequence");
}

TEST(YAMLSequence, TypedAddsAndSetters) {
  TZoneScope zone(0);
  auto s = std::make_shared<TYAMLSequence>(nullptr);
  // The widened float, written so that it reads back as the same double.
  EXPECT_EQ(s->AddValue(0.1f)->GetRawValue(), u"0.10000000149011612");
  EXPECT_EQ(s->AddValue(u"42", u"!!int")->GetValueType(), vtInteger);
  EXPECT_EQ(s->AddValue(std::uint64_t{18446744073709551615ULL})->GetRawValue(), u"18446744073709551615");
  // 125000 ten-thousandths are 12.5, and trailing zeros are left off.
  EXPECT_EQ(s->AddCurrencyValue(Currency{125000})->GetRawValue(), u"12.5");
  IYAMLValuePtr ts = s->AddValue(EncodeDateTime(2024, 3, 5, 7, 8, 9, 0), true, u"!!timestamp");
  EXPECT_EQ(ts->GetRawValue(), u"2024-03-05T07:08:09Z");
  EXPECT_EQ(ts->GetTag(), u"!!timestamp");
  // Index 0 held a float and becomes a timestamp without a tag, unlike the mapping's setter, which
  // adds !!timestamp.
  s->SetDateTime(0, EncodeDateTime(2024, 3, 5, 7, 8, 9, 0));
  EXPECT_EQ(s->GetItem(0)->GetValueType(), vtTimestamp);
  EXPECT_EQ(s->GetItem(0)->GetTag(), u"");
  EXPECT_DOUBLE_EQ(s->GetDateTime(0), EncodeDateTime(2024, 3, 5, 7, 8, 9, 0));
  s->SetFloat(1, 1.5);
  EXPECT_DOUBLE_EQ(s->GetFloat(1), 1.5);
  s->SetULong(2, 7);
  EXPECT_EQ(s->GetULong(2), 7u);
  IYAMLMappingPtr m = s->AddMapping();
  EXPECT_EQ(s->GetObj(s->GetCount() - 1), m);
  // Index 2 now holds the 7 from SetULong, an integer, and integers are not widened to floats.
  EXPECT_EQ(MessageOf<Exception>([&] { s->GetFloat(2); }), u"Value is not a float");
}

TEST(YAMLSequence, ClearDropsComments) {
  auto s = std::make_shared<TYAMLSequence>(nullptr);
  s->AddComment(u"c");
  s->AddValue(u"x");
  EXPECT_TRUE(s->GetHasComments());
  s->Clear();
  EXPECT_FALSE(s->GetHasComments());
  EXPECT_EQ(s->GetCount(), 0);
}

TEST(YAMLSet, RefusesDuplicateTexts) {
  auto set = std::make_shared<TYAMLSet>(nullptr);
  set->AddValue(u"Apple");
  IYAMLValuePtr second = set->AddValue(u"apple");
  // Texts are compared without regard to case, and the refused add still returns a node, so
  // callers must look at the count to learn whether it was taken.
  EXPECT_TRUE(second);
  EXPECT_EQ(set->GetCount(), 1);
  set->AddValue(IYAMLValuePtr());  // ignored
  auto set2 = std::make_shared<TYAMLSet>(nullptr);
  set2->AddValue(TYAMLValue::CreateNull());
  // A null and a mapping both have empty text, so the second counts as a duplicate of the first.
  set2->AddMapping();
  EXPECT_EQ(set2->GetCount(), 1);
  EXPECT_TRUE(set2->GetItem(0)->IsNull());
  EXPECT_EQ(set->GetValueType(), vtSet);
}

// ---- mappings ----

TEST(YAMLMapping, OrderReplaceAndCase) {
  auto m = std::make_shared<TYAMLMapping>(nullptr);
  m->SetObjectInt(u"b", 1);
  m->SetObjectInt(u"a", 2);
  // Replacing keeps the key's place: b stays at index 0 with value 3. Keys are case-sensitive, so
  // B is a third key.
  m->SetObjectInt(u"b", 3);
  m->SetObjectInt(u"B", 4);
  EXPECT_EQ(m->GetCount(), 3);
  EXPECT_EQ(m->GetKey(0), u"b");
  EXPECT_EQ(m->GetKey(1), u"a");
  EXPECT_EQ(m->GetObjectInt(u"b"), 3);
  EXPECT_THROW(m->GetKey(9), EListError);
  // GetValue on a missing key gives a null node that is not stored; the typed getters of the next
  // test do store one.
  IYAMLValuePtr missing = m->GetValue(u"zz");
  EXPECT_TRUE(missing->IsNull());
  EXPECT_EQ(m->GetCount(), 3);
  IYAMLValuePtr out;
  EXPECT_FALSE(m->TryGetValue(u"zz", out));
  EXPECT_TRUE(out && out->IsNull());
}

TEST(YAMLMapping, TypedGettersStoreDefaults) {
  TZoneScope zone(0);
  auto m = std::make_shared<TYAMLMapping>(nullptr);
  // Reading a missing key with a typed getter adds it with a default of that type. A later read as
  // another type then raises, as GetObjectFloat does here, because n already holds an integer.
  EXPECT_EQ(m->GetObjectInt(u"n"), 0);
  EXPECT_TRUE(m->ContainsKey(u"n"));
  EXPECT_EQ(m->GetValue(u"n")->GetValueType(), vtInteger);
  EXPECT_EQ(MessageOf<Exception>([&] { m->GetObjectFloat(u"n"); }), u"Value is not a float");
  EXPECT_DOUBLE_EQ(m->GetObjectDateTime(u"d"), EncodeDate(1, 1, 1));
  EXPECT_EQ(m->GetValue(u"d")->GetValueType(), vtTimestamp);
  EXPECT_TRUE(m->GetArray(u"list")->IsSequence());
  EXPECT_TRUE(m->GetObj(u"obj")->IsMapping());
  // The same empty text becomes null through AddOrSetValue but stays a string through
  // SetObjectString.
  m->AddOrSetValue(u"empty", String(), String());
  EXPECT_TRUE(m->GetValue(u"empty")->IsNull());
  m->SetObjectString(u"empty2", u"");
  EXPECT_TRUE(m->GetValue(u"empty2")->IsString());
  const TDateTime when = EncodeDateTime(2020, 2, 29, 23, 59, 58, 120);
  m->SetObjectDateTime(u"when", when);
  // 1e-9 of a day is under 0.1 ms, so the 120 ms must survive the trip through text.
  EXPECT_NEAR(m->GetObjectDateTime(u"when"), when, 1e-9);
  EXPECT_EQ(m->GetValue(u"when")->GetTag(), u"!!timestamp");
  m->SetObjectCurrency(u"c", Currency{12345});
  EXPECT_EQ(m->GetObjectCurrency(u"c").scaled, 12345);
}

TEST(YAMLMapping, MergeKeepsOwnPairs) {
  auto src = std::make_shared<TYAMLMapping>(nullptr);
  src->AddOrSetValue(u"x", true, String());
  src->AddOrSetValue(u"y", std::int32_t{1}, String());
  IYAMLSequencePtr shared = src->AddOrSetSequence(u"s");
  auto dst = std::make_shared<TYAMLMapping>(nullptr);
  dst->SetObjectInt(u"y", 9);
  dst->MergeMapping(src);
  // One own key plus x and s; y is in both, and the own 9 wins.
  EXPECT_EQ(dst->GetCount(), 3);
  EXPECT_EQ(dst->GetKey(1), u"x");
  EXPECT_EQ(dst->GetValue(u"x")->GetRawValue(), u"True");
  EXPECT_EQ(dst->GetObjectInt(u"y"), 9);
  // The sequence is shared, not copied, so a change inside it shows through both mappings.
  EXPECT_EQ(dst->GetValue(u"s"), IYAMLValuePtr(shared));
  dst->MergeMapping(nullptr);
  EXPECT_EQ(dst->GetCount(), 3);
}

TEST(YAMLMapping, DestroyedMappingLeavesValuesWithoutParent) {
  IYAMLValuePtr v;
  {
    auto m = std::make_shared<TYAMLMapping>(nullptr);
    v = m->AddOrSetValue(u"k", u"v", String());
    EXPECT_TRUE(v->GetParent());
  }
  // The value outlives its mapping and must then report no parent rather than a dead one.
  EXPECT_FALSE(v->GetParent());
}

// ---- documents ----

TEST(YAMLDocument, EmptyDocumentAndDirectives) {
  auto doc = std::make_shared<TYAMLDocument>();
  // A document made with no root gets an empty sequence, not null, so AsMapping refuses it.
  EXPECT_TRUE(doc->GetIsSequence());
  EXPECT_FALSE(doc->GetIsNull());
  EXPECT_EQ(doc->GetRoot()->GetCount(), 0);
  EXPECT_EQ(doc->GetVersion()->ToString(), u"1.2");
  EXPECT_EQ(MessageOf<Exception>([&] { doc->AsMapping(); }), u"Value is not a mapping : ");
  TYAMLTagDirectiveList none;
  auto doc2 = std::make_shared<TYAMLDocument>(TYAMLValue::CreateNull(), nullptr, &none);
  EXPECT_TRUE(doc2->GetTagDirectives().empty());
  doc2->GetTagDirectives().push_back(std::make_shared<TYAMLTagDirective>(u"!t!", u"P"));
  // The list passed in is copied: a directive added to the document does not reach it.
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(doc2->GetTagDirectives()[0]->ToString(), u"!t! P");
  doc->GetOptions()->SetIndentSize(7);
  // Each document has its own options, so the 7 set on the other does not show.
  EXPECT_EQ(doc2->GetOptions()->GetIndentSize(), 2u);
  EXPECT_TRUE(TYAMLVersionDirective::YAML_1_1()->IsCompatible(TYAMLVersionDirective::YAML_1_2()));
  // Being compatible is not being equal: 1.1 and 1.2 go together, 1.2 and 1.3 do not, and 2.0 is
  // refused even against itself.
  EXPECT_FALSE(TYAMLVersionDirective::YAML_1_2()->IsCompatible(std::make_shared<TYAMLVersionDirective>(1, 3)));
  EXPECT_FALSE(std::make_shared<TYAMLVersionDirective>(2, 0)->IsCompatible(std::make_shared<TYAMLVersionDirective>(2, 0)));
}

}  // namespace
}  // namespace taskelo

namespace taskelo {
namespace {

// The reader keeps untagged scalars of a sequence compact; asked for, each becomes a node that
// behaves as any other: its text as written, its parent, the same instance on every call, and
// what is done to it stays.
TEST(YAMLSequence, ReadMembersAreNodesWhenAskedFor) {
  const String text = u"[7, -12, 0, 007, +3, -0, 123456789012345678901, 1.5, ~, Yes, \"q\", 'x y', "
                      u"2001-12-14, 9223372036854775807, -9223372036854775808]";
  IYAMLSequencePtr s = TYAML::LoadFromString(text)->AsSequence();
  // The text is kept as written whatever the type. The 21-digit number does not fit 64 bits and is
  // typed as a float, while both int64 limits stay integers.
  const std::vector<std::pair<String, TYAMLValueType>> want = {
      {u"7", vtInteger},    {u"-12", vtInteger},   {u"0", vtInteger},          {u"007", vtInteger},
      {u"+3", vtInteger},   {u"-0", vtInteger},    {u"123456789012345678901", vtFloat},
      {u"1.5", vtFloat},    {u"~", vtNull},        {u"Yes", vtBoolean},        {u"q", vtString},
      {u"x y", vtString},   {u"2001-12-14", vtTimestamp}, {u"9223372036854775807", vtInteger},
      {u"-9223372036854775808", vtInteger}};
  ASSERT_EQ(s->GetCount(), static_cast<int>(want.size()));
  for (int i = 0; i < s->GetCount(); ++i) {
    IYAMLValuePtr v = s->GetItem(i);
    EXPECT_EQ(v->GetRawValue(), want[static_cast<std::size_t>(i)].first) << i;
    EXPECT_EQ(v->GetValueType(), want[static_cast<std::size_t>(i)].second) << i;
    EXPECT_EQ(v->GetParent(), IYAMLValuePtr(s)) << i;
    EXPECT_EQ(s->GetItem(i), v) << i;  // the same instance
  }
  EXPECT_EQ(s->GetLong(1), -12);
  EXPECT_EQ(s->GetLong(14), std::numeric_limits<std::int64_t>::min());
  // Changes to a member stay with it; setters replace members that were never asked for.
  IYAMLSequencePtr t = TYAML::LoadFromString(u"- 1\n- 2\n- three # note\n")->AsSequence();
  t->GetItem(0)->SetTag(u"!keep");
  t->SetString(1, u"two");
  EXPECT_EQ(t->GetItem(0)->GetTag(), u"!keep");
  EXPECT_EQ(t->GetString(1), u"two");
  EXPECT_EQ(t->GetItem(2)->GetComment(), u"note");
  // With null options the lines end in CR LF although the source had LF, and the tag set on item 0
  // is not written.
  EXPECT_EQ(TYAML::WriteToString(t, nullptr), u"- 1\r\n- two\r\n- three # note\r\n");
  // A long text stays whole.
  const String longText(70000, u'a');
  // 70000 characters are more than a 16-bit length can count; cut to 16 bits it would be 4464.
  EXPECT_EQ(TYAML::LoadFromString(u"- " + longText)->AsSequence()->GetString(0), longText);
}

// The reader keeps a mapping's untagged scalar values compact, in block and flow mappings alike;
// asked for, each becomes a node as any other. A value with a comment, anchor, alias or tag, and
// the values of a mapping that merged another, are nodes from the start.
TEST(YAMLMapping, ReadValuesAreNodesWhenAskedFor) {
  // The key i comes twice: the later 8 replaces 007 in the first place and stays compact. The
  // value of w spans two lines that fold into one space.
  const String block = u"i: 007\nf: 1.5\nn: ~\nb: Yes\nq: \"12\"\nt: 2001-12-14\nw: two\n  words\n"
                       u"c: noted # note\ng: !!str 5\na: &x 1\nr: *x\ni: 8\n";
  // In the flow form a line break must follow the comment, or it would swallow the rest of the
  // mapping.
  for (const String& text : {block, String(u"{i: 007, f: 1.5, n: ~, b: Yes, q: \"12\", t: 2001-12-14, w: two words, "
                                    u"c: noted # note\n, g: !!str 5, a: &x 1, r: *x, i: 8}")}) {
    const IYAMLValuePtr root = TYAML::LoadFromString(text)->GetRoot();
    auto* m = dynamic_cast<TYAMLMapping*>(root.get());
    ASSERT_NE(m, nullptr);
    const std::vector<std::tuple<String, String, TYAMLValueType, bool>> want = {
        {u"i", u"8", vtInteger, true},          {u"f", u"1.5", vtFloat, true},     {u"n", u"~", vtNull, true},
        {u"b", u"Yes", vtBoolean, true},        {u"q", u"12", vtString, true},     {u"t", u"2001-12-14", vtTimestamp, true},
        {u"w", u"two words", vtString, true},   {u"c", u"noted", vtString, false}, {u"g", u"5", vtString, false},
        {u"a", u"1", vtInteger, false},         {u"r", u"1", vtInteger, false}};
    ASSERT_EQ(m->GetCount(), static_cast<int>(want.size()));
    TYAMLValueType type;
    String raw;
    for (int i = 0; i < m->GetCount(); ++i) {
      const auto& [key, text1, type1, compact] = want[static_cast<std::size_t>(i)];
      EXPECT_EQ(m->GetKey(i), key);
      // Asked before GetValue, which turns the value into a node.
      EXPECT_EQ(m->CompactScalar(i, type, raw), compact) << ToUTF8(key);
      const IYAMLValuePtr v = m->GetValue(key);
      EXPECT_EQ(v->GetRawValue(), text1) << ToUTF8(key);
      EXPECT_EQ(v->GetValueType(), type1) << ToUTF8(key);
      EXPECT_EQ(v->GetParent(), root) << ToUTF8(key);
      EXPECT_EQ(m->GetValue(key), v) << ToUTF8(key);  // the same instance
    }
    EXPECT_EQ(m->GetValue(u"c")->GetComment(), u"note");
    EXPECT_EQ(m->GetValue(u"r"), m->GetValue(u"a"));
  }
  const IYAMLValuePtr merged = TYAML::LoadFromString(u"base: &b\n  x: 1\nm:\n  <<: *b\n  y: 2\n")->GetRoot();
  auto* m = dynamic_cast<TYAMLMapping*>(merged->GetValue(u"m").get());
  ASSERT_NE(m, nullptr);
  TYAMLValueType type;
  String raw;
  // Index 1 is y, a plain untagged scalar that would be compact had the mapping not merged
  // another.
  EXPECT_FALSE(m->CompactScalar(1, type, raw));
  // A merged value keeps the mapping it came from as parent, and writing spells the merge out as
  // ordinary pairs.
  EXPECT_EQ(m->GetValue(u"x")->GetParent(), merged->GetValue(u"base"));
  EXPECT_EQ(m->GetObjectLong(u"y"), 2);
  EXPECT_EQ(TYAML::WriteToString(merged, nullptr), u"base:\r\n  x: 1\r\nm:\r\n  x: 1\r\n  y: 2\r\n");
}

// Writing a sequence read from text does not turn its compact members into nodes that stay.
TEST(YAMLSequence, WritingLeavesMembersCompact) {
  IYAMLDocumentPtr doc = TYAML::LoadFromString(u"[1, 2, 3, 4, 5, 6, 7]");
  auto* s = dynamic_cast<TYAMLSequence*>(doc->GetRoot().get());
  ASSERT_NE(s, nullptr);
  IYAMLValuePtr viewed = s->ItemView(3);
  EXPECT_EQ(viewed->AsInteger(), 4);
  // Holding viewed keeps its address in use, so a second node cannot be mistaken for the same one.
  EXPECT_NE(s->ItemView(3), viewed);  // a new node each time: nothing is kept
  IYAMLEmitOptionsPtr o = TYAML::CreateWriterOptions();
  o->SetPrettyPrint(false);
  EXPECT_EQ(TYAML::WriteToJSONString(doc->GetRoot(), o), u"[1,2,3,4,5,6,7]");
  EXPECT_EQ(s->GetItem(3), s->GetItem(3));  // asked for as a node, it is kept
}

// A mapping that merges an anchor shares the anchor's table; a value it then holds that reaches
// the anchor (an alias, or a new collection holding one) must not go into that table, or the
// anchor would own itself and outlive the document. Also through the mapping's own setters.
TEST(YAMLMapping, MergeThenAliasOfTheSameAnchorIsFreedWithTheDocument) {
  // In order: an alias after the merge, one before it, one inside a new collection, a merge of a
  // mapping that itself merged, and a merge alone, for which the loop adds y through the setter.
  const char16_t* const texts[] = {
      u"n: &b {x:}\na:\n  <<: *b\n  y: *b\n",
      u"n: &b {x:}\na:\n  y: *b\n  <<: *b\n",
      u"n: &b {x: 1}\na:\n  <<: *b\n  y: {z: [*b]}\n",
      u"n: &b {x: 1}\na: &a\n  <<: *b\n  y: 1\nc:\n  <<: *a\n  z: *a\n",
      u"n: &b {x: 1}\na:\n  <<: *b\n",
  };
  for (const char16_t* text : texts) {
    std::weak_ptr<IYAMLValue> anchor;
    {
      IYAMLMappingPtr root = TYAML::LoadFromString(text)->AsMapping();
      anchor = root->GetValue(u"n");
      IYAMLMappingPtr a = root->GetObj(u"a");
      EXPECT_EQ(a->GetValue(u"x"), root->GetObj(u"n")->GetValue(u"x")) << ToUTF8(text);  // merged, shared
      if (!a->ContainsKey(u"y")) a->SetObject(u"y", root->GetObj(u"n"));
      EXPECT_FALSE(root->GetObj(u"n")->ContainsKey(u"y")) << ToUTF8(text);
    }
    // The root and a are gone, so an anchor still alive could only be held through a cycle back to
    // itself.
    EXPECT_TRUE(anchor.expired()) << ToUTF8(text);
  }
}

// Mappings of any size: lookups, order, replacing, and merge keys before and after own keys.
TEST(YAMLMapping, LargeMappingsAndMergeOrder) {
  auto m = std::make_shared<TYAMLMapping>(nullptr);
  for (int i = 0; i < 1000; ++i) m->SetObjectInt(u"k" + IntToStr(i), i);
  m->SetObjectInt(u"k500", -1);
  ASSERT_EQ(m->GetCount(), 1000);
  EXPECT_EQ(m->GetKey(500), u"k500");
  EXPECT_EQ(m->GetObjectInt(u"k500"), -1);
  EXPECT_EQ(m->GetObjectInt(u"k999"), 999);
  EXPECT_FALSE(m->ContainsKey(u"k1000"));
  String text = u"base: &b\n";
  for (int i = 0; i < 20; ++i) text += u"  b" + IntToStr(i) + u": " + IntToStr(i) + u"\n";
  text += u"first:\n  <<: *b\n  b3: own\n  extra: 1\nafter:\n  b3: own\n  <<: *b\n";
  IYAMLMappingPtr root = TYAML::LoadFromString(text)->AsMapping();
  IYAMLMappingPtr first = root->GetObj(u"first");
  IYAMLMappingPtr after = root->GetObj(u"after");
  // 20 merged pairs plus extra; b3 replaces one and adds none.
  EXPECT_EQ(first->GetCount(), 21);
  EXPECT_EQ(first->GetKey(3), u"b3");  // a key given after the merge replaces the merged value in place
  EXPECT_EQ(first->GetObjectString(u"b3"), u"own");
  EXPECT_EQ(first->GetKey(20), u"extra");
  EXPECT_EQ(after->GetCount(), 20);
  EXPECT_EQ(after->GetKey(0), u"b3");  // a key given before the merge wins and keeps its place
  EXPECT_EQ(after->GetObjectString(u"b3"), u"own");
  EXPECT_EQ(after->GetObjectInt(u"b19"), 19);
  EXPECT_EQ(first->GetValue(u"b7"), root->GetObj(u"base")->GetValue(u"b7"));  // shared, as an alias shares
  // The merged mapping changed later leaves the mapping that merged it as it was.
  root->GetObj(u"base")->SetObjectInt(u"late", 1);
  EXPECT_FALSE(first->ContainsKey(u"late"));
  // A chain of merges: each mapping sees its own keys and what it merged, nothing more, also
  // after any of them changes.
  String chain = u"m0: &m0\n";
  for (int i = 0; i < 12; ++i) chain += u"  k" + IntToStr(i) + u": " + IntToStr(i) + u"\n";
  chain += u"m1: &m1\n  <<: *m0\n  x: 1\nm2:\n  <<: *m1\n  y: 2\nm3:\n  <<: *m0\n";
  IYAMLMappingPtr c = TYAML::LoadFromString(chain)->AsMapping();
  IYAMLMappingPtr m0 = c->GetObj(u"m0"), m1 = c->GetObj(u"m1"), m2 = c->GetObj(u"m2"), m3 = c->GetObj(u"m3");
  // m0 has 12 keys, m1 adds x for 13, m2 adds y for 14, and m3 merges m0 and adds nothing.
  EXPECT_EQ(m0->GetCount(), 12);
  EXPECT_EQ(m1->GetCount(), 13);
  EXPECT_EQ(m2->GetCount(), 14);
  EXPECT_EQ(m3->GetCount(), 12);
  // Absence is asked with ContainsKey, since a typed getter would store the missing key and change
  // the counts checked later.
  EXPECT_FALSE(m0->ContainsKey(u"x"));
  EXPECT_FALSE(m1->ContainsKey(u"y"));
  EXPECT_EQ(m2->GetKey(12), u"x");
  EXPECT_EQ(m2->GetObjectInt(u"y"), 2);
  // Three of the mappings change while m2 does not: it must go on seeing k0 as 0 and x as 1.
  m3->SetObjectInt(u"z", 3);
  m0->SetObjectInt(u"x", 9);
  m1->SetObjectInt(u"k0", -1);
  EXPECT_EQ(m0->GetObjectInt(u"x"), 9);
  EXPECT_EQ(m0->GetObjectInt(u"k0"), 0);
  EXPECT_EQ(m1->GetObjectInt(u"x"), 1);
  EXPECT_EQ(m1->GetObjectInt(u"k0"), -1);
  EXPECT_EQ(m2->GetObjectInt(u"k0"), 0);
  EXPECT_EQ(m2->GetObjectInt(u"x"), 1);
  EXPECT_FALSE(m2->ContainsKey(u"z"));
  EXPECT_FALSE(m0->ContainsKey(u"z"));
  EXPECT_EQ(m3->GetCount(), 13);
  EXPECT_EQ(m0->GetCount(), 13);
  m2->Clear();
  EXPECT_EQ(m2->GetCount(), 0);
  EXPECT_EQ(m1->GetCount(), 13);
}

// A load whose tree would pass the memory budget is refused with an error naming the budget and
// where the reader stood; the default budget takes the same text.
TEST(YAMLParser, MemoryBudgetRefusesLargerTrees) {
  String array = u"[";
  for (int i = 0; i < 20000; ++i) array += (i ? u"," : u"") + IntToStr(i);
  array += u"]";
  String chain = u"m0: &m0\n  k0: 0\n";
  // Each mapping merges the one before it and adds one key, so mapping i shows i + 1 keys: the
  // short text stands for 1 + 2 + ... + 200 = 20100 pairs.
  for (int i = 1; i < 200; ++i)
    chain += u"m" + IntToStr(i) + u": &m" + IntToStr(i) + u"\n  <<: *m" + IntToStr(i - 1) + u"\n  k" + IntToStr(i) +
             u": 1\n";
  IYAMLParserOptionsPtr small = TYAML::CreateParserOptions();
  EXPECT_EQ(small->GetMemoryBudget(), YAMLDefaultMemoryBudget);
  small->SetMemoryBudget(64 * 1024);
  for (const String& text : {array, chain}) {
    EXPECT_NO_THROW(TYAML::LoadFromString(text)) << ToUTF8(text.substr(0, 40));
    const String message = MessageOf<EYAMLParseException>([&] { TYAML::LoadFromString(text, small); });
    // Only the part before the line number is compared, so where the reader stopped is not pinned;
    // 64 * 1024 gives the 65536.
    EXPECT_TRUE(message.starts_with(u"The document needs more memory than the reader's budget of 65536 bytes at line "))
        << ToUTF8(message);
    EXPECT_THROW(TYAML::LoadAllFromString(text, small), EYAMLParseException);
  }
  // Many small documents count together: the budget is the load's.
  String docs;
  // One such document is small by itself; it is the sum over all 2000 that passes the budget.
  for (int i = 0; i < 2000; ++i) docs += u"---\n[a, b, c]\n";
  EXPECT_THROW(TYAML::LoadAllFromString(docs, small), EYAMLParseException);
}

}  // namespace
}  // namespace taskelo

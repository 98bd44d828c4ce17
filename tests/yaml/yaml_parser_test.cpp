/*
 * Reads YAML and JSON texts into value trees through the TYAML functions and checks types,
 * structure and the exact error messages; some tests also write a tree and read it back. Map, JSON
 * and ParseError are the shared shortcuts for loading a mapping, getting strict options and
 * catching a parse error. JSON texts can be read in two ways, by a direct reader or by the token
 * layer of TYAMLLexer and TYAMLParser, and the later tests hold both to the same trees and errors.
 * Options such as JSON mode, duplicate keys and memory budget are set before the load that uses
 * them.
 */
#include "yaml/yaml.h"

#include <unistd.h>

#include <cmath>

#include "core/base/io/streams.h"
#include "yaml/yaml_classes.h"
#include "yaml/yaml_parser.h"
#include "yaml_test_util.h"

namespace taskelo {
namespace {

// The caller keeps only the mapping and not the document, so the tree must stay usable without a
// pointer to its document.
IYAMLMappingPtr Map(const String& text, const IYAMLParserOptionsPtr& options = nullptr) {
  return TYAML::LoadFromString(text, options)->AsMapping();
}

// Asks for an options object on each call, so a test can set a memory budget on one and still use
// another without it.
IYAMLParserOptionsPtr JSON() {
  IYAMLParserOptionsPtr o = TYAML::CreateParserOptions();
  o->SetJSONMode(true);
  return o;
}

// The loaded document is dropped; only the message matters. Tests that compare the whole string
// also fix the line and column, while those with starts_with fix the wording alone.
String ParseError(const String& text, const IYAMLParserOptionsPtr& options = nullptr) {
  return MessageOf<EYAMLParseException>([&] { TYAML::LoadFromString(text, options); });
}

TEST(YAMLParser, BlockMappingsAndSequences) {
  // b stands in the same column as a, so it is the next key and a is left with null.
  IYAMLMappingPtr m = Map(u"a:\nb: 1");
  EXPECT_TRUE(m->GetValue(u"a")->IsNull());
  EXPECT_EQ(m->GetObjectInt(u"b"), 1);
  m = Map(u"a:\n  b: 1");
  EXPECT_EQ(m->GetObj(u"a")->GetObjectInt(u"b"), 1);
  // The b of the second line is aligned with the a after "- ", so it joins the first item, which
  // then has two keys.
  IYAMLSequencePtr s = TYAML::LoadFromString(u"- a: 1\n  b: 2\n- c: 3")->AsSequence();
  ASSERT_EQ(s->GetCount(), 2);
  EXPECT_EQ(s->GetObj(0)->GetCount(), 2);
  EXPECT_EQ(s->GetObj(0)->GetObjectInt(u"b"), 2);
  // A sequence may start in the column of its own key; "other", in that column without a dash,
  // ends it.
  m = Map(u"key:\n- x\n- y\nother: 1");
  EXPECT_EQ(m->GetArray(u"key")->GetString(1), u"y");
  EXPECT_EQ(m->GetObjectInt(u"other"), 1);
  // The second dash on the first line opens an inner sequence at column 3. The indented "- b"
  // continues it and "- c" returns to the outer one: [[a, b], c].
  s = TYAML::LoadFromString(u"- - a\n  - b\n- c")->AsSequence();
  EXPECT_EQ(s->GetArray(0)->GetCount(), 2);
  EXPECT_EQ(s->GetString(1), u"c");
}

TEST(YAMLParser, ScalarTyping) {
  IYAMLMappingPtr m = Map(u"a: Yes\nb: TRUE\nc: ~\nd: 0x1F\ne: 2001-12-14\nf: 1e3\ng: 12abc\nh: 'x'\ni: No\nj: .inf\nk: 1.5");
  EXPECT_EQ(m->GetValue(u"a")->GetValueType(), vtBoolean);
  // The spelling decides: Yes and No are booleans, but TRUE in capitals stays text.
  EXPECT_EQ(m->GetValue(u"b")->GetValueType(), vtString);
  EXPECT_EQ(m->GetValue(u"c")->GetValueType(), vtNull);
  // 0x1F is 1 * 16 + 15 = 31.
  EXPECT_EQ(m->GetObjectInt(u"d"), 31);
  EXPECT_EQ(m->GetValue(u"e")->GetValueType(), vtTimestamp);
  // The exponent alone makes 1e3 a float, without a dot.
  EXPECT_EQ(m->GetValue(u"f")->GetValueType(), vtFloat);
  // A number followed directly by letters is one word, kept as written.
  EXPECT_EQ(m->GetObjectString(u"g"), u"12abc");
  EXPECT_EQ(m->GetValue(u"h")->GetValueType(), vtString);
  EXPECT_EQ(m->GetValue(u"i")->GetValueType(), vtBoolean);
  EXPECT_EQ(m->GetValue(u"j")->GetValueType(), vtFloat);
  EXPECT_DOUBLE_EQ(m->GetObjectFloat(u"k"), 1.5);
  // A colon followed by no blank belongs to the scalar.
  m = Map(u"t: 12:30");
  EXPECT_EQ(m->GetCount(), 1);
  EXPECT_EQ(m->GetObjectString(u"t"), u"12:30");
}

// Valid YAML that used to come back as different data.
TEST(YAMLParser, NoSilentDataChanges) {
  // Writes the tree as compact JSON, so that one string shows both structure and type: numbers
  // stand bare, text stands in quotes.
  const auto json = [](const String& yaml) {
    IYAMLEmitOptionsPtr o = TYAML::CreateWriterOptions();
    o->SetPrettyPrint(false);
    return TYAML::WriteToJSONString(TYAML::LoadFromString(yaml)->GetRoot(), o);
  };
  // Two rules explain most rows. A line break inside a scalar folds to a blank and an empty line
  // to LF, so one, two, an empty line and three give "one two\nthree". A colon with no blank after
  // it is text, so 8080:80 is neither a mapping nor a number.
  const struct {
    const char16_t* yaml;
    const char16_t* json;
  } cases[] = {
      {u"a: one\n  two\nb: 2", u"{\"a\":\"one two\",\"b\":2}"},
      {u"- one\n  two\n\n  three\n- x", u"[\"one two\\nthree\",\"x\"]"},
      {u"- 8080:80", u"[\"8080:80\"]"},
      {u"time: 20:03:20", u"{\"time\":\"20:03:20\"}"},
      {u"a: |\n\nb: 2", u"{\"a\":\"\",\"b\":2}"},
      {u"- aaa: |2\n    xxx\n  bbb: |\n    yyy\n", u"[{\"aaa\":\"xxx\\n\",\"bbb\":\"yyy\\n\"}]"},
      {u"\"one\n  two\"", u"\"one two\""},
      {u"'one\n\n  two'", u"\"one\\ntwo\""},
      {u"a: b # c\nd: e", u"{\"a\":\"b\",\"d\":\"e\"}"},
      {u"v: 1st", u"{\"v\":\"1st\"}"},
      {u"- ::vector\n- [:x]", u"[\"::vector\",[\":x\"]]"},
  };
  for (const auto& c : cases) EXPECT_EQ(json(c.yaml), c.json) << ToUTF8(c.yaml);
  // Invalid YAML that the reader cannot take apart is refused, not read as text.
  EXPECT_THROW(TYAML::LoadFromString(u"a: b\n  c: d"), EYAMLParseException);
}

TEST(YAMLParser, TypingHelpers) {
  // Left without a value on purpose of the calls below: it is read only after a call that returned
  // true.
  bool isFloat;
  EXPECT_TRUE(TYAMLParser::FastIsNumber(u"-12", isFloat));
  EXPECT_FALSE(isFloat);
  EXPECT_TRUE(TYAMLParser::FastIsNumber(u"1.5e-3", isFloat));
  EXPECT_TRUE(isFloat);
  // A dot needs a digit after it, and a sign alone is no number.
  EXPECT_FALSE(TYAMLParser::FastIsNumber(u"1.", isFloat));
  EXPECT_FALSE(TYAMLParser::FastIsNumber(u"+", isFloat));
  // The separator between date and time must be a capital T or a blank; the same text with T
  // passes on the next line.
  EXPECT_TRUE(TYAMLParser::IsTimestampPattern(u"2001-12-14t21:59:43.10-05:00") == false);
  EXPECT_TRUE(TYAMLParser::IsTimestampPattern(u"2001-12-14T21:59:43.10-05:00"));
  EXPECT_TRUE(TYAMLParser::IsTimestampPattern(u"2001-12-14 21:59"));
  // Four digits are not enough for a year: 0099 is refused, as is month 13 below.
  EXPECT_FALSE(TYAMLParser::IsTimestampPattern(u"0099-12-14"));
  EXPECT_FALSE(TYAMLParser::IsTimestampPattern(u"2001-13-14"));
}

TEST(YAMLParser, AnchorsAliasesAndMerge) {
  IYAMLMappingPtr m = Map(u"base: &b {x: 1}\nc:\n  <<: *b\n  y: 2\nd:\n  <<: 5\n  z: 3\ne: *b");
  IYAMLMappingPtr c = m->GetObj(u"c");
  // The merge brings x from the anchored mapping and adds no "<<" key, so with its own y the count
  // is 2.
  EXPECT_EQ(c->GetCount(), 2);
  EXPECT_EQ(c->GetObjectInt(u"x"), 1);
  EXPECT_EQ(c->GetObjectInt(u"y"), 2);
  // A merge value that is no mapping is dropped without an error, which leaves z as the only key.
  EXPECT_EQ(m->GetObj(u"d")->GetCount(), 1);
  // An alias shares the node and makes no copy, so a change made through e also shows under base.
  EXPECT_EQ(m->GetValue(u"e"), m->GetValue(u"base"));  // the same instance
  EXPECT_EQ(ParseError(u"a: *x"), u"Undefined alias \"x\" at line 1, column 4");
  // Column 8 is just past the end of the second line, not the place of the anchor, which stands at
  // column 4.
  EXPECT_EQ(ParseError(u"a: &x 1\nb: &x 2"), u"Anchor \"x\" already defined at line 2, column 8");
}

TEST(YAMLParser, DuplicateKeys) {
  IYAMLParserOptionsPtr o = TYAML::CreateParserOptions();
  o->SetDuplicateKeyBehavior(dkError);
  // The error points at the second a, where the repeated key starts.
  EXPECT_EQ(ParseError(u"a: 1\nb: 2\na: 3", o), u"duplicated mapping key : \"a\" at line 3, column 1");
  // A flow mapping does not raise under dkError: the later value replaces the earlier one, as it
  // does by default in the next line.
  EXPECT_EQ(Map(u"{a: 1, a: 2}", o)->GetObjectInt(u"a"), 2);
  EXPECT_EQ(Map(u"a: 1\na: 3")->GetObjectInt(u"a"), 3);
}

TEST(YAMLParser, FlowCollections) {
  IYAMLMappingPtr m = Map(u"{a: [1, 2, {b: c}], d: {}}");
  EXPECT_EQ(m->GetArray(u"a")->GetCount(), 3);
  EXPECT_EQ(m->GetArray(u"a")->GetObj(2)->GetObjectString(u"b"), u"c");
  EXPECT_EQ(m->GetObj(u"d")->GetCount(), 0);
  // A pair inside brackets needs no braces; it becomes a mapping of its own as one item.
  IYAMLSequencePtr s = TYAML::LoadFromString(u"[a: 1, b]")->AsSequence();
  EXPECT_TRUE(s->GetItem(0)->IsMapping());
  m = Map(u"{\n  \"a\": {\n    \"b\": 1\n  },\n  \"c\": [\n    1,\n    2\n  ]\n}", JSON());
  EXPECT_EQ(m->GetObj(u"a")->GetObjectInt(u"b"), 1);
  EXPECT_EQ(m->GetArray(u"c")->GetCount(), 2);
  // The text has five characters, so column 6 is the place where the bracket was expected.
  EXPECT_EQ(ParseError(u"[1, 2"), u"Unexpected end of file in flow sequence (missing \"]\") at line 1, column 6");
  EXPECT_EQ(ParseError(u"]"), u"Unexpected closing bracket \"]\" - no matching opening bracket at line 1, column 1");
  EXPECT_EQ(ParseError(u"[1] x"), u"Unexpected text after closing bracket at line 1, column 5");
  EXPECT_EQ(ParseError(u"{a: 1} ,"), u"Unexpected comma after closing brace at line 1, column 8");
  // The bracket at column 7 does not match the open brace. The message names what the flow mapping
  // could have gone on with.
  EXPECT_TRUE(ParseError(u"{a: 1 ]").starts_with(u"Expected \",\" or \"}\" in flow mapping at line 1, column 7"));
}

TEST(YAMLParser, JSONMode) {
  struct Case {
    const char16_t* text;
    const char16_t* message;
  } cases[] = {
      {u"{\"a\": TRUE}", u"Invalid literal value in JSON: \"TRUE\". JSON only supports true, false, null, numbers, and quoted strings."},
      {u"[1,,2]", u"Missing array element: consecutive commas are not allowed in JSON"},
      {u"[1,2,]", u"Missing array element: trailing comma is not allowed in JSON"},
      {u"[,1]", u"Missing array element: array cannot start with comma in JSON"},
      {u"{a: 1}", u"Object keys must be quoted strings in JSON"},
      {u"[1] 2", u"Unexpected text after closing bracket"},
      {u"[\"a\": 1]", u"Invalid syntax: object key-value pairs are not allowed in JSON arrays"},
      {u"{\"a\": 0x1F}", u"Invalid number format in JSON: \"0x1F\". JSON does not support hex, octal, or binary number literals."},
  };
  // Only the start of each message is compared, because the line and column follow it.
  for (const Case& c : cases) {
    const String m = ParseError(c.text, JSON());
    EXPECT_TRUE(m.starts_with(c.message)) << ToUTF8(m);
  }
  // A valid text with the same options shows that JSON mode does not simply refuse everything.
  IYAMLMappingPtr m = Map(u"{\"a\": [true, null, 1.5, \"x\"]}", JSON());
  EXPECT_EQ(m->GetArray(u"a")->GetItem(1)->GetValueType(), vtNull);
}

TEST(YAMLParser, Directives) {
  EXPECT_TRUE(ParseError(u"%YAML 2.0\n--- a").starts_with(u"Unsupported YAML version 2.0 - major version 2 not supported"));
  EXPECT_TRUE(ParseError(u"%YAML 1.2\n%YAML 1.2\n--- a").starts_with(u"Multiple YAML directives are not allowed"));
  EXPECT_TRUE(ParseError(u"%YAML 1.0\n--- a").starts_with(u"Incompatible YAML version 1.0"));
  EXPECT_TRUE(ParseError(u"%YAML x\n--- a").starts_with(u"Invalid YAML directive format, expected \"major.minor\""));
  EXPECT_TRUE(ParseError(u"%TAG !x tag:x\n--- a").starts_with(u"Named TAG handle must end with \"!\""));
  EXPECT_TRUE(ParseError(u"%TAG\n--- a").starts_with(u"TAG directive requires handle and prefix"));
  // A later minor version is read and kept as written, while 1.0 and major version 2 are refused
  // above.
  IYAMLDocumentPtr d = TYAML::LoadFromString(u"%YAML 1.3\n--- a");
  EXPECT_EQ(d->GetVersion()->ToString(), u"1.3");
  d = TYAML::LoadFromString(u"%TAG !e! tag:example.com,2000:\n--- !!str 5");
  // The text declares one TAG directive but the list has three: two are present without being
  // declared and come first, so the declared one is at index 2.
  ASSERT_EQ(d->GetTagDirectives().size(), 3u);
  EXPECT_EQ(d->GetTagDirectives()[2]->GetHandle(), u"!e!");
  EXPECT_EQ(d->GetRoot()->GetValueType(), vtString);
}

TEST(YAMLParser, TagsAndSets) {
  // A tag wins over the spelling: !!str turns a bare 5 into text and !!int turns a quoted "7" into
  // a number. An unknown tag such as !foo is only kept on the value.
  IYAMLMappingPtr m = Map(u"a: !!str 5\nb: !!int \"7\"\nc: !foo bar");
  EXPECT_EQ(m->GetValue(u"a")->GetValueType(), vtString);
  EXPECT_EQ(m->GetObjectInt(u"b"), 7);
  // The lexer's token for this tag holds "foo" without its mark; on the value the "!" is back.
  EXPECT_EQ(m->GetValue(u"c")->GetTag(), u"!foo");
  // The keys of the mapping become the members of the set and their values 1 and 2 are dropped.
  IYAMLValuePtr set = TYAML::LoadFromString(u"!!set {a: 1, b: 2}")->GetRoot();
  ASSERT_TRUE(set->IsSet());
  EXPECT_EQ(set->AsSet()->GetString(1), u"b");
  set = TYAML::LoadFromString(u"? a\n? b\n? A")->GetRoot();
  ASSERT_TRUE(set->IsSet());
  // Members are compared without regard to case, so A repeats a and adds nothing.
  EXPECT_EQ(set->GetCount(), 2);
  EXPECT_TRUE(ParseError(u"!!set 5").starts_with(u"Cannot apply !!set tag to scalar value"));
  EXPECT_TRUE(ParseError(u"?\n  a").starts_with(u"complex keys in non flow format are not currently supported"));
  // A failing tag conversion is a parse error that names the cause.
  EXPECT_TRUE(ParseError(u"a: !!int abc").find(u"Invalid integer value \"abc\" for !!int tag") != String::npos);
}

TEST(YAMLParser, Comments) {
  IYAMLDocumentPtr d = TYAML::LoadFromString(u"# top\nk: v # c\nlist: # not taken\n  # inner\n  - 1\n");
  IYAMLMappingPtr m = d->AsMapping();
  EXPECT_EQ(m->GetValue(u"k")->GetComment(), u"c");
  // The comment above the root mapping is not stored on it; the checks below find "top" as the
  // first comment of the list.
  EXPECT_FALSE(m->GetHasComments());
  IYAMLSequencePtr list = m->GetArray(u"list");
  ASSERT_TRUE(list->GetHasComments());
  EXPECT_EQ(list->GetComments()[0], u"top");
}

TEST(YAMLParser, Documents) {
  // An empty text still gives a document, with a null root, so the caller need not test for a
  // missing one.
  EXPECT_TRUE(TYAML::LoadFromString(u"")->GetIsNull());
  EXPECT_EQ(TYAML::LoadAllFromString(u"").size(), 1u);
  // Each marker opens a document, so two markers with nothing after them give two null documents.
  TYAMLDocumentArray docs = TYAML::LoadAllFromString(u"---\n---\n");
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_TRUE(docs[0]->GetIsNull() && docs[1]->GetIsNull());
  // The closing "..." ends the second document and does not open a third.
  docs = TYAML::LoadAllFromString(u"a: 1\n---\nb: 2\n...\n");
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[1]->AsMapping()->GetObjectInt(u"b"), 2);
  const String m = MessageOf<EYAMLParseException>([] { TYAML::LoadAllFromString(u"a: 1\n---\nb: *x"); });
  // The load of all documents wraps the inner error: it adds the document's number, counted from
  // 1, in front and the position once more at the end.
  EXPECT_EQ(m, u"Error in document 2: Undefined alias \"x\" at line 3, column 4 at line 3, column 4");
  // A single load reads only the first document.
  EXPECT_EQ(TYAML::LoadFromString(u"a: 1\n---\nb: 2")->AsMapping()->GetCount(), 1);
}

TEST(YAMLParser, InvalidCharacters) {
  // "@" cannot start a plain scalar; in quotes it would be ordinary text.
  EXPECT_TRUE(ParseError(u"a: @x").starts_with(u"Invalid characters in unquoted string: \"@x\""));
  EXPECT_TRUE(ParseError(u"a: <<<<>>").starts_with(u"Invalid characters in unquoted string"));
}

TEST(YAMLParser, HostileNestingEndsInAnError) {
  // Three texts nest in three different ways, and each must meet the depth cap. Without a cap,
  // nesting this deep could use up the stack of a recursive reader, which no test could catch as
  // an exception.
  const String deep(100000, u'[');
  EXPECT_TRUE(ParseError(deep).starts_with(u"Maximum nesting depth exceeded"));
  String dashes;
  // Each "- " on the same line opens a sequence inside the one before it, so this is 5000 levels
  // without a line break.
  for (int i = 0; i < 5000; ++i) dashes += u"- ";
  EXPECT_TRUE(ParseError(dashes + u"x").starts_with(u"Maximum nesting depth exceeded"));
  String tags;
  // Tags in a row open no collection, but each one is counted as a level all the same.
  for (int i = 0; i < 5000; ++i) tags += u"!a ";
  EXPECT_TRUE(ParseError(tags + u"x").starts_with(u"Maximum nesting depth exceeded"));
}

}  // namespace
}  // namespace taskelo

#include "core/base/io/streams.h"

namespace taskelo {
namespace {

// Feeds bytes instead of a String, with CRLF line ends. No CR may reach a value or disturb the
// indentation: the block scalar comes back as "x\ny\n".
TEST(YAMLParser, StreamInputWithCRLF) {
  const std::string text = "a:\r\n  b: 1\r\nc: |\r\n  x\r\n  y\r\nd:\r\n  - 1\r\n  - 2\r\n";
  TBytesStream stream(TBytes(text.begin(), text.end()));
  IYAMLMappingPtr m = TYAML::LoadFromStream(stream)->AsMapping();
  EXPECT_EQ(m->GetObj(u"a")->GetObjectInt(u"b"), 1);
  EXPECT_EQ(m->GetObjectString(u"c"), u"x\ny\n");
  EXPECT_EQ(m->GetArray(u"d")->GetCount(), 2);
}

TEST(YAMLParser, DocumentMarkerAfterKeyEndsTheMapping) {
  // The marker after "a:" must not be read as the value of a, although plain "---" is a value when
  // it stands on the key's line.
  TYAMLDocumentArray docs = TYAML::LoadAllFromString(u"a:\n---\nb: 1\n");
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_TRUE(docs[0]->AsMapping()->GetValue(u"a")->IsNull());
  EXPECT_EQ(docs[1]->AsMapping()->GetObjectInt(u"b"), 1);
}

}  // namespace
}  // namespace taskelo

namespace taskelo {
namespace {

// Outside "[...]" and "{...}" the flow indicators are ordinary characters of a plain scalar.
TEST(YAMLParser, FlowIndicatorsInBlockPlainScalars) {
  // Only the first character of a value can open a flow collection: "[a, b]" is a sequence, while
  // the comma in "1, 2", the braces after "$" and the bracket in "x]" are text.
  IYAMLMappingPtr m = Map(u"message: Hello, world\nif: ${{ success() }}\nlist: 1, 2\nb: x]\nflow: [a, b]\nnext: 1");
  EXPECT_EQ(m->GetObjectString(u"message"), u"Hello, world");
  EXPECT_EQ(m->GetObjectString(u"if"), u"${{ success() }}");
  EXPECT_EQ(m->GetObjectString(u"list"), u"1, 2");
  EXPECT_EQ(m->GetObjectString(u"b"), u"x]");
  EXPECT_EQ(m->GetArray(u"flow")->GetCount(), 2);
  EXPECT_EQ(m->GetObjectInt(u"next"), 1);
  // Inside braces the comma ends a value again, so a is x and b is a key of its own.
  EXPECT_EQ(Map(u"{a: x, b: [1, 2]}")->GetArray(u"b")->GetCount(), 2);
}

}  // namespace
}  // namespace taskelo

namespace taskelo {
namespace {

TEST(YAMLParser, EmptyValuesAreNull) {
  // Five dashes give five items. The bare third and fifth are null, while the first is a mapping
  // whose key a has a null value.
  IYAMLSequencePtr s = TYAML::LoadFromString(u"- a:\n- b: 1\n-\n- x\n-\n")->AsSequence();
  ASSERT_EQ(s->GetCount(), 5);
  EXPECT_TRUE(s->GetObj(0)->GetValue(u"a")->IsNull());
  EXPECT_EQ(s->GetObj(1)->GetObjectInt(u"b"), 1);
  EXPECT_TRUE(s->GetItem(2)->IsNull());
  EXPECT_EQ(s->GetString(3), u"x");
  EXPECT_TRUE(s->GetItem(4)->IsNull());
  // A dash alone on its line is not null when a deeper line follows: "a: 1" becomes its content.
  IYAMLMappingPtr m = Map(u"key:\n- x\nnested:\n  -\n    a: 1\n");
  EXPECT_EQ(m->GetArray(u"key")->GetCount(), 1);
  EXPECT_EQ(m->GetArray(u"nested")->GetObj(0)->GetObjectInt(u"a"), 1);
  // In a flow mapping a comma or the closing brace right after the colon leaves the value null.
  m = Map(u"{a: , b: 1, c: }");
  EXPECT_TRUE(m->GetValue(u"a")->IsNull());
  EXPECT_TRUE(m->GetValue(u"c")->IsNull());
  EXPECT_EQ(m->GetObjectInt(u"b"), 1);
}


// Pretty JSON indents every level; the reader in JSON mode does not stack indentation, so a
// deeply nested text written by the JSON writer reads back.
TEST(YAMLParser, DeepJSONReadsBackAfterWriting) {
  // 200 levels lie below the nesting limit of JSON mode, yet are more than the 100 indented lines
  // the lexer refuses in YAML mode.
  String text;
  for (int i = 0; i < 200; ++i) text += u"[";
  text += u"1";
  for (int i = 0; i < 200; ++i) text += u"]";
  IYAMLParserOptionsPtr o = TYAML::CreateParserOptions();
  o->SetJSONMode(true);
  IYAMLDocumentPtr doc = TYAML::LoadFromString(text, o);
  const String pretty = TYAML::WriteToJSONString(doc);
  IYAMLDocumentPtr back = TYAML::LoadFromString(pretty, o);
  IYAMLValuePtr v = back->GetRoot();
  // Each step takes off one pair of brackets. The cast gives null for anything but a sequence, so
  // a tree with fewer levels would stop the test here.
  for (int i = 0; i < 200; ++i) v = std::dynamic_pointer_cast<IYAMLSequence>(v)->GetItem(0);
  EXPECT_EQ(v->AsInteger(), 1);
}

// Strict JSON: every text RFC 8259 forbids is refused; valid texts are read.
TEST(YAMLParser, StrictJSONMode) {
  IYAMLParserOptionsPtr o = TYAML::CreateParserOptions();
  o->SetJSONMode(true);
  // Several of these are valid in YAML mode, such as the comment, the anchor, the single quotes
  // and 1_000, so the option must reach every one of these checks.
  for (const char16_t* bad : {u"[1 true]", u"[NaN]", u"[Infinity]", u"[+1]", u"[1] x", u"{\"a\":1}\n2", u"\"a\" \"b\"",
                              u"[\"a\tb\"]", u"[1.]", u"[1_000]", u"[-]", u"", u"[.5]", u"# c\n1", u"[&a 1]", u"\"a\": 1",
                              u"[tru]", u"[01]", u"[0x10]", u"['a']"})
    EXPECT_THROW(TYAML::LoadFromString(bad, o), EYAMLParseException) << ToUTF8(bad);
  // Words separated by a blank are read as one plain scalar, so the message quotes "1 true" and
  // points to where it starts.
  EXPECT_EQ(ParseError(u"[1 true]", o),
            u"Invalid literal value in JSON: \"1 true\". JSON only supports true, false, null, numbers, and quoted strings. "
            u"at line 1, column 2");
  // Here only acceptance is checked. 1e999 is well-formed JSON although no double can hold it; its
  // value is checked below.
  for (const char16_t* good : {u"[1, -0, 0.5, -1.5e+3, 1E5, true, false, null]", u"{\"a\": {\"b\": [\"\\u00e9\\n\"]}}",
                               u" \t\r\n\"x\"\r\n", u"123", u"[1e999]", u"{}", u"[]"})
    EXPECT_NO_THROW(TYAML::LoadFromString(good, o)) << ToUTF8(good);
  // Out-of-range numbers read as infinities, never as floats that raise.
  EXPECT_TRUE(std::isinf(TYAML::LoadFromString(u"[1e999]", o)->AsSequence()->GetItem(0)->AsFloat()));
  // 24 digits do not fit a 64-bit integer, so the number is read as a float.
  EXPECT_TRUE(TYAML::LoadFromString(u"[123456789012345678901234]", o)->AsSequence()->GetItem(0)->IsFloat());
}

// Every value of a tree, with its type, raw text, tag, key and whether it knows its parent.
String Dump(const IYAMLValuePtr& v, const IYAMLValuePtr& parent) {
  // The parent check prints "p" or "-", so two trees with equal data but different parent links
  // give different strings. The root is compared with the null that the caller passes.
  String s = IntToStr(static_cast<int>(v->GetValueType())) + u"<" + v->GetRawValue() + u"|" + v->GetTag() + u"|" +
             (v->GetParent() == parent ? u"p" : u"-") + u">";
  if (v->IsMapping()) {
    IYAMLMappingPtr m = v->AsMapping();
    // Each child is dumped with v as the parent it must name. Values are fetched by key, which is
    // enough because a mapping holds a key once.
    for (int i = 0; i < m->GetCount(); ++i) s += u"{" + m->GetKey(i) + u":" + Dump(m->GetValue(m->GetKey(i)), v) + u"}";
  } else if (v->IsSequence()) {
    IYAMLSequencePtr q = v->AsSequence();
    for (int i = 0; i < q->GetCount(); ++i) s += u"[" + Dump(q->GetItem(i), v) + u"]";
  }
  return s;
}

// A JSON text gives the same tree, or the same error with its line and column, as the token
// layer gives: from a String, and from its UTF-8 bytes (beside the same bytes after a
// byte-order mark, which the token layer reads).
TEST(YAMLParser, JSONReadersAgree) {
  const IYAMLParserOptionsPtr o = JSON();
  // Writing leaves the stream at its end, so it is moved back to 0; otherwise the load would find
  // nothing to read.
  auto fromBytes = [](const std::string& bytes, const IYAMLParserOptionsPtr& options) {
    TMemoryStream stream;
    stream.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    stream.SetPosition(0);
    return TYAML::LoadFromStream(stream, options);
  };
  // The three bytes in front are the UTF-8 byte-order mark. They change no data, only which reader
  // takes the text.
  auto general = [&](const String& text, const IYAMLParserOptionsPtr& options) {
    return fromBytes("\xEF\xBB\xBF" + ToUTF8(text), options);
  };
  // Builds the lexer and parser by hand, so the TYAML functions cannot choose another reader. The
  // parser works on the lexer it is given, so the lexer is declared first.
  auto tokens = [](const String& text, const IYAMLParserOptionsPtr& options) {
    TYAMLLexer lexer(TInputReaderFactory::CreateFromString(text), options);
    TYAMLParser parser(lexer, options);
    return parser.Parse();
  };
  // Turns either outcome into a string, so a text that one reader accepts and the other refuses
  // shows as a difference. A dump starts with the number of a type and cannot be mistaken for an
  // error.
  auto dumpOrError = [](auto load) {
    try {
      return Dump(load()->GetRoot(), nullptr);
    } catch (const EYAMLParseException& e) {
      return u"error: " + e.Message();
    }
  };
  for (const char16_t* text :
       {u"[1, -0, 0.5, -1.5e+3, 1E5, true, false, null, \"\", \"abcdefgh\", 123456789012345678]",
        u"\t{ \"a\" :{\"b\":[\"\\u00e9\\n\\\"\\\\\\/\\b\\f\\r\\t\\ud83d\\ude00\"]},\r\n\"a\": 2, \"c\": {}, \"d\": []}\n",
        u"[[[[]]], {\"x\": [{\"y\": null}]}, \"r\u00e9sum\u00e9 \u4e2d \U0001F600\", 1e999, 12345678901234567890123]",
        u"{\"long key with many letters\": \"a value longer than seven\", \"\": 0, \"\": -9223372036854775808}",
        u"123", u"\"x\"", u"true", u"[1 true]", u"[1,]", u"{\"a\":1,}", u"[\"a\tb\"]", u"[01]", u"{a: 1}", u"[1] x",
        u"[\"\\x41\"]", u"", u"  ", u"[\"a\u2028b\u0085\"]", u"[\"\u007f\"]", u"[-]", u"{\"a\" 1}", u"[1.]", u"[1e]",
        u"[\"\\u12\"]", u"[\"a\"\"b\"]", u"[true1]", u"[nul]", u"[1,\n2", u"{\"a\":1 \"b\":2}"}) {
    // Compares the String path with the token layer; the next check does the same for the UTF-8
    // bytes, with and without the mark.
    EXPECT_EQ(dumpOrError([&] { return TYAML::LoadFromString(text, o); }), dumpOrError([&] { return tokens(text, o); }))
        << ToUTF8(text);
    EXPECT_EQ(dumpOrError([&] { return fromBytes(ToUTF8(text), o); }), dumpOrError([&] { return general(text, o); }))
        << ToUTF8(text);
  }
  // Nesting past the depth limit and a tree past the memory budget are refused alike.
  String deep;
  // 300 levels pass the limit, while the 200 of DeepJSONReadsBackAfterWriting stay within it.
  for (int i = 0; i < 300; ++i) deep += u"[";
  for (int i = 0; i < 300; ++i) deep += u"]";
  EXPECT_EQ(ParseError(deep, o), MessageOf<EYAMLParseException>([&] { tokens(deep, o); }));
  // A separate options object, because the small budget must not apply to the other checks that
  // use o.
  const IYAMLParserOptionsPtr small = JSON();
  small->SetMemoryBudget(4096);
  String big = u"[";
  // A thousand short strings in a flat array exceed the budget of 4096 without deep nesting. The 1
  // added after the loop takes the place after the last comma, so the text itself is valid.
  for (int i = 0; i < 1000; ++i) big += u"\"some text\",";
  big += u"1]";
  EXPECT_EQ(ParseError(big, small), MessageOf<EYAMLParseException>([&] { tokens(big, small); }));
  EXPECT_EQ(MessageOf<EYAMLParseException>([&] { fromBytes(ToUTF8(big), small); }),
            MessageOf<EYAMLParseException>([&] { general(big, small); }));
  // Bytes that are not UTF-8 are left to the general reader as well.
  EXPECT_EQ(dumpOrError([&] { return fromBytes("[\"a\xC3\"]", o); }),
            dumpOrError([&] { return fromBytes("\xEF\xBB\xBF[\"a\xC3\"]", o); }));
}

// An object's untagged scalars are kept compact by the JSON reader: writing the object makes no
// node that stays, and asked for, each value becomes a node that behaves as the token layer's
// would (its text, type and parent, the same instance on every call, and changes to it stay).
TEST(YAMLParser, JSONObjectValuesAreNodesWhenAskedFor) {
  // The key i comes twice, first -12 and last 7, to show what a repeated key does to compact
  // values.
  String text = u"{\"i\": -12, \"big\": 123456789012345678, \"f\": 1.5e3, \"t\": true, \"n\": null, "
                u"\"s\": \"r\u00e9sum\u00e9 \\n\", \"e\": \"\", \"o\": {\"x\": 0}, \"i\": 7";
  for (int k = 0; k < 20; ++k) text += u", \"key number " + IntToStr(k) + u"\": \"v" + IntToStr(k) + u"\"";
  text += u"}";
  TYAMLLexer lexer(TInputReaderFactory::CreateFromString(text), JSON());
  TYAMLParser parser(lexer, JSON());
  // The token layer's tree of the same text is the yardstick for every value below.
  const IYAMLValuePtr nodes = parser.Parse()->GetRoot();
  const IYAMLValuePtr root = TYAML::LoadFromString(text, JSON())->GetRoot();
  // CompactScalar is called on the concrete class, hence the cast from the interface pointer.
  auto* m = dynamic_cast<TYAMLMapping*>(root.get());
  ASSERT_NE(m, nullptr);
  // Eight different names, with the second i not counted, and 20 numbered keys make 28.
  ASSERT_EQ(m->GetCount(), 28);
  IYAMLEmitOptionsPtr w = TYAML::CreateWriterOptions();
  w->SetPrettyPrint(false);
  // Both writes come before any value is asked for, so the loop below can show that writing left
  // the scalars compact.
  EXPECT_EQ(TYAML::WriteToJSONString(root, w), TYAML::WriteToJSONString(nodes, w));
  EXPECT_EQ(TYAML::WriteToString(root, nullptr), TYAML::WriteToString(nodes, nullptr));
  TYAMLValueType type;
  String raw;
  // Only o, a nested mapping, is not a compact scalar. The call does not turn a value into a node,
  // so it can be repeated.
  for (int i = 0; i < m->GetCount(); ++i) EXPECT_EQ(m->CompactScalar(i, type, raw), m->GetKey(i) != u"o") << i;
  for (int i = 0; i < m->GetCount(); ++i) {
    const String key = m->GetKey(i);
    const IYAMLValuePtr v = m->GetValue(key);
    // Lookup by key on both sides, so a difference in order would not be reported as a wrong
    // value.
    const IYAMLValuePtr want = nodes->GetValue(key);
    EXPECT_EQ(v->GetRawValue(), want->GetRawValue()) << ToUTF8(key);
    EXPECT_EQ(v->GetValueType(), want->GetValueType()) << ToUTF8(key);
    EXPECT_EQ(v->GetParent(), root) << ToUTF8(key);
    EXPECT_EQ(m->GetValue(key), v) << ToUTF8(key);  // the same instance
    // GetValue has made the node, and from then on the compact form is no longer offered for that
    // entry.
    EXPECT_FALSE(m->CompactScalar(i, type, raw)) << ToUTF8(key);
  }
  // A repeated key keeps its first position, index 0, but takes the last value, 7.
  EXPECT_EQ(m->GetKey(0), u"i");
  EXPECT_EQ(m->GetObjectLong(u"i"), 7);
  // The node is fetched, changed and let go; the checks below find the tag again, in a new lookup
  // and in the written text.
  m->GetValue(u"key number 19")->SetTag(u"!keep");
  m->SetObjectString(u"t", u"now text");
  EXPECT_EQ(m->GetValue(u"key number 19")->GetTag(), u"!keep");
  EXPECT_NE(TYAML::WriteToString(root, nullptr).find(u"key number 19: !keep v19"), String::npos);
  EXPECT_EQ(m->GetObjectString(u"t"), u"now text");
}

// A stream that cannot seek (a pipe) is read as it comes.
TEST(YAMLParser, JSONFromPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string text = "{\"a\": [1, \"x\"]}";
  // The text is short enough to fit the pipe's buffer, so this write does not wait for a reader.
  ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // The write end is closed before the load. While it is open, a read on an empty pipe waits for
  // more data instead of reporting the end.
  close(fds[1]);
  THandleStream stream(fds[0]);
  EXPECT_EQ(TYAML::LoadFromStream(stream, JSON())->AsMapping()->GetArray(u"a")->GetString(1), u"x");
  close(fds[0]);
}

// Floats are written so that they read back as the same double.
TEST(YAMLWriter, FloatsRoundTrip) {
  // The edge cases of a double: a value that needs 17 digits, the largest finite one, and the
  // smallest above zero. The comparison is exact, so one lost digit fails the test.
  for (double d : {0.30000000000000004, 0.1, 1.7976931348623157e308, 5e-324, -2.5, 1e20, 123456789.123456789}) {
    IYAMLDocumentPtr doc = TYAML::CreateSequence();
    doc->AsSequence()->AddValue(d);
    const String yaml = TYAML::WriteToString(doc);
    EXPECT_EQ(TYAML::LoadFromString(yaml)->AsSequence()->GetItem(0)->AsFloat(), d) << ToUTF8(yaml);
  }
}

}  // namespace
}  // namespace taskelo

namespace taskelo {
namespace {

// Block and folded scalars join their lines with LF whatever line breaks the text used, as
// every YAML reader does.
TEST(YAMLParser, BlockScalarLinesJoinWithLF) {
  // The rows with CRLF must give the same values as those with LF. With ">" a single break becomes
  // a blank, an empty line an LF, and the more indented d keeps its break and its blank: "a b\nc\n
  // d\n".
  const struct {
    const char16_t* yaml;
    const char16_t* value;
  } cases[] = {
      {u"k: |\n  l1\n  l2\n", u"l1\nl2\n"},
      {u"k: |\r\n  l1\r\n  l2\r\n", u"l1\nl2\n"},
      {u"k: |+\n  l1\n\n", u"l1\n\n"},
      {u"k: |-\n  l1\n  l2\n", u"l1\nl2"},
      {u"k: >\n  a\n  b\n\n  c\n   d\n", u"a b\nc\n d\n"},
      {u"k: >\r\n  a\r\n\r\n  b\r\n", u"a\nb\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Map(c.yaml)->GetObjectString(u"k"), c.value) << ToUTF8(c.yaml);
}

// "#" starts a comment only at the start of a line or after a blank; inside a word it is text.
TEST(YAMLParser, HashInsideAWordIsText) {
  // 1#2 and 2001-12-14#x begin like a number and a date, so they check that the word is not cut
  // after the part that looks typed.
  const struct {
    const char16_t* yaml;
    const char16_t* value;
  } cases[] = {
      {u"k: http://h/a#b", u"http://h/a#b"},
      {u"k: a#b # comment", u"a#b"},
      {u"k: C#", u"C#"},
      {u"k: 1#2", u"1#2"},
      {u"k: 2001-12-14#x", u"2001-12-14#x"},
      {u"k: [a#b, c]", u"a#b"},
      {u"k: one\n  two#2 #c", u"one two#2"},
      {u"k: v #c", u"v"},
      {u"k: v\t#c", u"v"},
  };
  for (const auto& c : cases) {
    IYAMLValuePtr v = Map(c.yaml)->GetValue(u"k");
    // The row with brackets gives a sequence; its first item is the one to compare.
    if (v->IsSequence()) v = v->AsSequence()->GetItem(0);
    EXPECT_EQ(v->AsString(), c.value) << ToUTF8(c.yaml);
  }
  // A comment line and a comment after a blank are still comments.
  EXPECT_EQ(Map(u"# top\na: 1 # c\n#b: 2\n")->GetCount(), 1);
}

// An empty JSON text is refused alike by the one-document and the all-documents load.
TEST(YAMLParser, EmptyJSONTextRefusedByEveryLoad) {
  for (const char16_t* text : {u"", u"  \n\t\n"}) {
    const String one = ParseError(text, JSON());
    // The expected text has 36 characters; what follows it in the message is left out here.
    EXPECT_EQ(one.substr(0, 36), u"Empty JSON text: a value is expected") << ToUTF8(text);
    // Compares the whole message with that of the single load, so the position must agree too and
    // no document number may be added.
    EXPECT_EQ(MessageOf<EYAMLParseException>([&] { TYAML::LoadAllFromString(text, JSON()); }), one) << ToUTF8(text);
  }
  // In YAML an empty stream stays one document with a null root.
  TYAMLDocumentArray docs = TYAML::LoadAllFromString(u"");
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_TRUE(docs[0]->GetIsNull());
}

}  // namespace
}  // namespace taskelo

namespace taskelo {
namespace {

// The values docs/yaml.md lists as differing from YAML 1.2, as the reader gives them.
TEST(YAMLParser, ValuesThatDifferFromYAML12) {
  // Texts that hold only comments count as one null document, just like the empty one.
  for (const char16_t* text : {u"", u"# only a comment\n", u"# one\n# two\n"}) {
    TYAMLDocumentArray docs = TYAML::LoadAllFromString(text);
    ASSERT_EQ(docs.size(), 1u) << ToUTF8(text);
    EXPECT_TRUE(docs[0]->GetIsNull()) << ToUTF8(text);
  }
  IYAMLValuePtr set = TYAML::LoadFromString(u"--- !!set\n? a\n? A\n? b\n")->GetRoot();
  EXPECT_TRUE(set->IsSet());
  EXPECT_EQ(set->GetCount(), 2);
  EXPECT_EQ(Map(u"a: 1\na: 2")->GetObjectInt(u"a"), 2);
  // Keys are not typed as values are: 1, true and ~ come back as the text that was written.
  IYAMLMappingPtr keys = Map(u"1: a\ntrue: b\n~: c\n");
  EXPECT_EQ(keys->GetKey(0), u"1");
  EXPECT_EQ(keys->GetKey(1), u"true");
  EXPECT_EQ(keys->GetKey(2), u"~");
  // Numbers need a digit on both sides of the dot, so "1." and ".5" are text. A decimal integer
  // too long for 64 bits becomes a float, but a hex one of that size stays text.
  const struct {
    const char16_t* text;
    TYAMLValueType type;
  } scalars[] = {
      {u"yes", vtBoolean}, {u"Yes", vtBoolean}, {u"YES", vtBoolean}, {u"no", vtBoolean},   {u"No", vtBoolean},
      {u"NO", vtBoolean},  {u"on", vtBoolean},  {u"On", vtBoolean},  {u"ON", vtBoolean},   {u"off", vtBoolean},
      {u"Off", vtBoolean}, {u"OFF", vtBoolean}, {u"TRUE", vtString}, {u"FALSE", vtString}, {u"NULL", vtString},
      {u"0b101", vtInteger}, {u"1_000", vtInteger}, {u"1.", vtString}, {u".5", vtString}, {u"-.5", vtString},
      {u"2001-12-14", vtTimestamp}, {u"2001-12-14T21:59:43Z", vtTimestamp},
      {u"123456789012345678901234", vtFloat}, {u"0x1FFFFFFFFFFFFFFFFF", vtString},
  };
  // Each text is read as the value of a key and not as the root of a document.
  for (const auto& c : scalars)
    EXPECT_EQ(Map(String(u"v: ") + c.text)->GetValue(u"v")->GetValueType(), c.type) << ToUTF8(c.text);
  // Binary 101 is 4 + 1 = 5.
  EXPECT_EQ(Map(u"v: 0b101")->GetObjectInt(u"v"), 5);
  EXPECT_EQ(Map(u"v: 1_000")->GetObjectInt(u"v"), 1000);
  EXPECT_EQ(Map(u"b: &b {x: 1}\nm:\n  <<: *b\n  y: 2")->GetObj(u"m")->GetCount(), 2);
}

}  // namespace
}  // namespace taskelo

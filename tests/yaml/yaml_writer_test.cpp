/*
 * Checks the text that the TYAML facade writes as YAML and JSON, and that it reads back to the
 * same values. Tests build a tree by hand or load one from text, set options, write it, and
 * compare the exact string or parse it again. A bare tree takes its options as an argument, where
 * null selects the defaults, while a document carries its own and is written with those. Exact
 * comparisons fix spacing, quoting and CRLF line ends, so a change in layout shows up here first.
 * The file tests also need a writable temporary directory.
 */
#include <filesystem>
#include <limits>
#include <unistd.h>

#include "core/base/io/encoding.h"
#include "core/base/io/streams.h"
#include "yaml/yaml.h"
#include "yaml/yaml_classes.h"
#include "yaml_test_util.h"

namespace taskelo {
namespace {

// Builds a new tree on each call, so a test that writes it in several formats never shares nodes
// between writes. It pairs a scalar with a nested sequence because mixed format treats the two
// levels differently.
IYAMLMappingPtr Sample() {
  auto m = std::make_shared<TYAMLMapping>(nullptr);
  m->SetObjectInt(u"a", 1);
  IYAMLSequencePtr b = m->AddOrSetSequence(u"b");
  b->AddValue(u"x");
  b->AddValue(u"y");
  return m;
}

IYAMLEmitOptionsPtr Opts() { return TYAML::CreateWriterOptions(); }

TEST(YAMLWriter, BlockAndMixed) {
  // Null options give block layout. Items under a key are indented by two spaces, while a sequence
  // at the root starts at column one, as the six-item case below shows.
  EXPECT_EQ(TYAML::WriteToString(Sample(), nullptr), u"a: 1\r\nb:\r\n  - x\r\n  - y\r\n");
  IYAMLEmitOptionsPtr o = Opts();
  o->SetFormat(yofMixed);
  // Mixed format chooses per collection. The root has only two entries but stays in block form
  // because it holds a collection, while the short list of scalars goes inline.
  EXPECT_EQ(TYAML::WriteToString(Sample(), o), u"a: 1\r\nb: [x, y]\r\n");
  auto six = std::make_shared<TYAMLSequence>(nullptr);
  // Six scalars are too many for one line in mixed format, so the sequence falls back to block
  // form.
  for (int i = 0; i < 6; ++i) six->AddValue(i);
  EXPECT_EQ(TYAML::WriteToString(six, o), u"- 0\r\n- 1\r\n- 2\r\n- 3\r\n- 4\r\n- 5\r\n");
  auto three = std::make_shared<TYAMLMapping>(nullptr);
  three->SetObjectInt(u"a", 1);
  three->SetObjectInt(u"b", 2);
  three->SetObjectBool(u"c", true);
  EXPECT_EQ(TYAML::WriteToString(three, o), u"{a: 1, b: 2, c: true}\r\n");
  // The fourth entry tips the mapping from flow to block: three scalar entries fit on one line,
  // four do not.
  three->SetObjectInt(u"d", 4);
  EXPECT_EQ(TYAML::WriteToString(three, o), u"a: 1\r\nb: 2\r\nc: true\r\nd: 4\r\n");
  o->SetFormat(yofFlow);
  EXPECT_EQ(TYAML::WriteToString(Sample(), o), u"{a: 1, b: [x, y]}\r\n");
}

TEST(YAMLWriter, Quoting) {
  auto s = std::make_shared<TYAMLSequence>(nullptr);
  // Plain text is kept only where it reads back as the same string. true, 123, 1.5 and Yes could
  // resolve to other types, and "a: b" or "- x" would parse as structure. Single quotes are used
  // for these, with an inner quote doubled, but the tab needs double quotes because only they
  // allow escapes.
  for (const char16_t* t : {u"true", u"123", u"1.5", u"a: b", u"", u"it's: x", u"tab\there", u"plain", u"Yes", u"12abc", u"- x"})
    s->AddValue(String(t));
  EXPECT_EQ(TYAML::WriteToString(s, nullptr),
            u"- 'true'\r\n- '123'\r\n- '1.5'\r\n- 'a: b'\r\n- ''\r\n- 'it''s: x'\r\n- \"tab\\there\"\r\n- plain\r\n"
            u"- 'Yes'\r\n- '12abc'\r\n- '- x'\r\n");
}

TEST(YAMLWriter, NullsCommentsTags) {
  auto m = std::make_shared<TYAMLMapping>(nullptr);
  m->AddOrSetValue(u"key", TYAMLValue::CreateNull());
  // By default a null writes nothing after the key, yet the space after the colon remains.
  EXPECT_EQ(TYAML::WriteToString(m, nullptr), u"key: \r\n");
  IYAMLEmitOptionsPtr o = Opts();
  o->SetEmitExplicitNull(true);
  EXPECT_EQ(TYAML::WriteToString(m, o), u"key: null\r\n");
  auto c = std::make_shared<TYAMLMapping>(nullptr);
  c->AddComment(u"one");
  c->AddComment(u"two");
  // The comment hangs on the value, so it lands at the end of that line, while comments added to
  // the mapping come out above its first key.
  c->AddOrSetValue(u"k", u"v", String())->SetComment(u"c");
  c->AddOrSetValue(u"t", u"x", u"!foo");
  EXPECT_EQ(TYAML::WriteToString(c, nullptr), u"# one\r\n# two\r\nk: v # c\r\nt: !foo x\r\n");
  o = Opts();
  o->SetEmitTags(false);
  EXPECT_EQ(TYAML::WriteToString(c, o), u"# one\r\n# two\r\nk: v # c\r\nt: x\r\n");
  auto e = std::make_shared<TYAMLMapping>(nullptr);
  // An empty sequence must be written as [] because a key with nothing after it reads back as
  // null.
  e->AddOrSetSequence(u"key");
  EXPECT_EQ(TYAML::WriteToString(e, nullptr), u"key:\r\n  []\r\n");
}

TEST(YAMLWriter, BlockScalars) {
  auto m = std::make_shared<TYAMLMapping>(nullptr);
  m->SetObjectString(u"t", u"l1\nl2");
  IYAMLEmitOptionsPtr o = Opts();
  o->SetBlockScalarStyle(bssLiteral);
  o->SetBlockChompingIndicator(bciKeep);
  EXPECT_EQ(TYAML::WriteToString(m, o), u"t: |+\r\n  l1\r\n  l2\r\n");
  // Without the literal style, a multi-line string stays on one line in double quotes with its
  // break escaped.
  EXPECT_EQ(TYAML::WriteToString(m, nullptr), u"t: \"l1\\nl2\"\r\n");
}

TEST(YAMLWriter, SpecialFloatsReadBack) {
  auto s = std::make_shared<TYAMLSequence>(nullptr);
  s->AddValue(std::numeric_limits<double>::infinity());
  s->AddValue(-std::numeric_limits<double>::infinity());
  s->AddValue(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(TYAML::WriteToString(s, nullptr), u"- .inf\r\n- -.inf\r\n- .nan\r\n");
  // JSON has no literal for infinity or NaN, so all three become null. Unlike the YAML text, the
  // JSON text ends without a line break.
  EXPECT_EQ(TYAML::WriteToJSONString(s, nullptr), u"[\r\n  null,\r\n  null,\r\n  null\r\n]");
}

// A mapping inside a sequence keeps every key on read-back, whatever its nesting.
TEST(YAMLWriter, SequenceMappingsRoundTrip) {
  // The keys after the first are the delicate part: "second" must line up with "first" but sit
  // left of "inner", and "z" must end the literal block above it.
  const String text = u"- first:\n    inner: 1\n  second: 2\n- k: |\n    a\n    b\n  z: 3\n";
  IYAMLDocumentPtr doc = TYAML::LoadFromString(text);
  doc->GetOptions()->SetBlockScalarStyle(bssLiteral);
  const String out = TYAML::WriteToString(doc);
  IYAMLSequencePtr back = TYAML::LoadFromString(out)->AsSequence();
  // Stops the test on a wrong count, since the checks below index both items.
  ASSERT_EQ(back->GetCount(), 2) << ToUTF8(out);
  EXPECT_EQ(back->GetObj(0)->GetCount(), 2) << ToUTF8(out);
  EXPECT_EQ(back->GetObj(0)->GetObj(u"first")->GetObjectInt(u"inner"), 1);
  EXPECT_EQ(back->GetObj(0)->GetObjectInt(u"second"), 2);
  EXPECT_EQ(back->GetObj(1)->GetObjectString(u"k"), u"a\nb\n");
  EXPECT_EQ(back->GetObj(1)->GetObjectInt(u"z"), 3);
}

TEST(YAMLWriter, TrickyStringsRoundTrip) {
  auto m = std::make_shared<TYAMLMapping>(nullptr);
  // Mixes text that could resolve to another type, such as 0x1F or a date, with text that starts
  // like syntax, needs escapes, has outer spaces or lies outside ASCII.
  const std::vector<String> texts = {u"Yes", u"NO", u"Null", u"0x1F", u"2001-12-14", u"1_000", u"12abc", u"-x",
                                     u".5", u"? x", u"#c", u"a\"b", u"back\\slash", u"line\nbreak", u" pad ", u"~",
                                     u"x: y", u"[a]", u"caf\u00E9", u"\u2028"};
  for (std::size_t i = 0; i < texts.size(); ++i) m->SetObjectString(u"k" + IntToStr(static_cast<int>(i)), texts[i]);
  const String out = TYAML::WriteToString(m, nullptr);
  IYAMLMappingPtr back = TYAML::LoadFromString(out)->AsMapping();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    IYAMLValuePtr v = back->GetValue(u"k" + IntToStr(static_cast<int>(i)));
    // The type is checked apart from the text, because a string written without its quotes could
    // return as a number, a boolean or null.
    EXPECT_EQ(v->GetValueType(), vtString) << ToUTF8(texts[i]);
    EXPECT_EQ(v->AsString(), texts[i]) << ToUTF8(out);
  }
}

TEST(YAMLWriter, DocumentDirectivesAndMarkers) {
  IYAMLDocumentPtr doc = TYAML::LoadFromString(u"a: 1");
  doc->GetOptions()->SetEmitYAMLDirective(true);
  // The --- line appears though document markers are not switched on, since a directive must be
  // closed by it.
  EXPECT_EQ(TYAML::WriteToString(doc), u"%YAML 1.2\r\n---\r\na: 1\r\n");
  doc->GetOptions()->SetEmitDocumentMarkers(true);
  // Markers add the closing ... line but do not repeat the --- already written for the directive.
  EXPECT_EQ(doc->ToYAMLString(), u"%YAML 1.2\r\n---\r\na: 1\r\n...\r\n");
  IYAMLDocumentPtr tagged = TYAML::LoadFromString(u"%TAG !e! tag:e.com:\n--- x");
  tagged->GetOptions()->SetEmitTagDirectives(true);
  EXPECT_EQ(TYAML::WriteToString(tagged), u"%TAG !e! tag:e.com:\r\n---\r\nx\r\n");
  EXPECT_EQ(TYAML::WriteToString(TYAML::CreateMapping()), u"{}\r\n");
}

// ---- JSON ----

TEST(JSONWriter, CompactAndPretty) {
  auto m = std::make_shared<TYAMLMapping>(nullptr);
  m->SetObjectInt(u"a", 1);
  IYAMLSequencePtr b = m->AddOrSetSequence(u"b");
  b->AddValue(true);
  b->AddValue(TYAMLValue::CreateNull());
  IYAMLEmitOptionsPtr o = Opts();
  o->SetPrettyPrint(false);
  EXPECT_EQ(TYAML::WriteToJSONString(m, o), u"{\"a\":1,\"b\":[true,null]}");
  EXPECT_EQ(TYAML::WriteToJSONString(m, nullptr),
            u"{\r\n  \"a\": 1,\r\n  \"b\": [\r\n    true,\r\n    null\r\n  ]\r\n}");
  auto arr = std::make_shared<TYAMLSequence>(nullptr);
  // An empty mapping prints as {} on one line even in pretty mode.
  arr->AddMapping();
  EXPECT_EQ(TYAML::WriteToJSONString(arr, nullptr), u"[\r\n  {}\r\n]");
}

TEST(JSONWriter, ScalarsAndSets) {
  auto m = std::make_shared<TYAMLMapping>(nullptr);
  m->SetObjectString(u"q\"k", u"v\"");
  m->SetObjectFloat(u"f", 1.5);
  // This is 2^53 + 1, which a double cannot hold: passing through one would give 9007199254740992.
  m->SetObjectULong(u"big", 9007199254740993ULL);
  IYAMLSetPtr set = m->AddOrSetSet(u"s");
  set->AddValue(u"x");
  set->AddValue(u"y");
  // JSON has no comments, so this text must not appear in the output below.
  m->GetValue(u"f")->SetComment(u"hidden");
  IYAMLEmitOptionsPtr o = Opts();
  o->SetPrettyPrint(false);
  EXPECT_EQ(TYAML::WriteToJSONString(m, o), u"{\"q\\\"k\":\"v\\\"\",\"f\":1.5,\"big\":9007199254740993,\"s\":[\"x\",\"y\"]}");
}

// ---- facade ----

TEST(YAMLFacade, MultipleDocuments) {
  TYAMLDocumentArray docs = {TYAML::LoadFromString(u"1"), TYAML::LoadFromString(u"2")};
  EXPECT_EQ(TYAML::WriteToJSONString(docs), u"[1,2]");
  // The string form puts an empty line between documents; the stream form checked below does not.
  EXPECT_EQ(TYAML::WriteToString(docs), u"---\r\n1\r\n...\r\n\r\n---\r\n2\r\n...\r\n");
  EXPECT_EQ(TYAML::WriteToString(TYAMLDocumentArray{}), u"");
  TMemoryStream stream;
  TYAML::WriteToJSONStream(docs, stream);
  EXPECT_EQ(TEncoding::UTF8()->GetString(stream.Bytes()), u"[1,2]");
  TMemoryStream yaml;
  TYAML::WriteToStream(docs, yaml);
  EXPECT_EQ(TEncoding::UTF8()->GetString(yaml.Bytes()), u"---\r\n1\r\n...\r\n---\r\n2\r\n...\r\n");
}

TEST(YAMLFacade, FilesAndJSONMode) {
  namespace fs = std::filesystem;
  // The process id keeps test runs at the same time from sharing a directory.
  const fs::path dir = fs::temp_directory_path() / ("yaml_facade_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const String none = FromUTF8((dir / "none.yaml").string());
  // Writing an empty document array creates no file at all.
  TYAML::WriteToFile(TYAMLDocumentArray{}, none);
  EXPECT_FALSE(fs::exists(dir / "none.yaml"));
  // The upper-case extension still selects JSON mode on load, so {a: 1}, which is valid YAML, is
  // rejected at the unquoted key in column 2.
  const String json = FromUTF8((dir / "data.JSON").string());
  TMemoryStream m;
  m.WriteBytes(TBytes{'{', 'a', ':', ' ', '1', '}'});
  m.SaveToFile(json);
  const String msg = MessageOf<EYAMLParseException>([&] { TYAML::LoadFromFile(json); });
  EXPECT_EQ(msg, u"Object keys must be quoted strings in JSON at line 1, column 2");
  // JSON mode applied to that one load only. The shared defaults are unchanged, so the same text
  // parses as YAML on the next line.
  EXPECT_FALSE(TYAML::DefaultParserOptions()->GetJSONMode());
  EXPECT_EQ(TYAML::LoadFromString(u"{a: 1}")->AsMapping()->GetObjectInt(u"a"), 1);
  const String out = FromUTF8((dir / "out.yaml").string());
  IYAMLDocumentPtr doc = TYAML::LoadFromString(u"a: [1, 2]\nb: text");
  doc->WriteToFile(out);
  EXPECT_EQ(TYAML::LoadFromFile(out)->AsMapping()->GetArray(u"a")->GetCount(), 2);
  const String outJson = FromUTF8((dir / "out.json").string());
  TYAML::WriteToJSONFile(doc, outJson);
  EXPECT_EQ(TYAML::LoadFromFile(outJson)->AsMapping()->GetObjectString(u"b"), u"text");
  EXPECT_EQ(TYAML::LoadAllFromFile(out).size(), 1u);
  EXPECT_THROW(TYAML::LoadFromFile(FromUTF8((dir / "missing.yaml").string())), EFOpenError);
  fs::remove_all(dir);
}

TEST(YAMLFacade, StreamsAndParseException) {
  // The first three bytes are the UTF-8 byte order mark, and the --- line splits the rest into two
  // documents.
  TBytesStream in(TBytes{0xEF, 0xBB, 0xBF, 'a', ':', ' ', '1', '\n', '-', '-', '-', '\n', 'b', ':', ' ', '2'});
  TYAMLDocumentArray docs = TYAML::LoadAllFromStream(in);
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[1]->AsMapping()->GetObjectInt(u"b"), 2);
  EYAMLParseException e(u"Unterminated quoted string", 2, 7);
  EXPECT_EQ(e.Message(), u"Unterminated quoted string at line 2, column 7");
  EXPECT_EQ(e.Line(), 2);
  EXPECT_EQ(e.Column(), 7);
  IYAMLDocumentPtr d = TYAML::CreateSequence();
  d->AsSequence()->AddValue(u"x");
  TMemoryStream out;
  d->GetOptions()->SetWriteBOM(true);
  TYAML::WriteToStream(d, out);
  // Three bytes of byte order mark plus five for "- x" and its CRLF.
  EXPECT_EQ(out.Size(), 3 + 5);
  EXPECT_TRUE(TYAML::CreateSet()->GetIsSet());
}

}  // namespace
}  // namespace taskelo

namespace taskelo {
namespace {

TEST(YAMLFacade, GuideExample) {
  IYAMLDocumentPtr doc = TYAML::LoadFromString(u"name: demo\nitems: [1, 2, 3]\n");
  IYAMLMappingPtr root = doc->AsMapping();
  EXPECT_EQ(root->GetArray(u"items")->GetLong(0), 1);
  root->SetObjectString(u"owner", u"me");
  doc->GetOptions()->SetFormat(yofMixed);
  EXPECT_EQ(doc->ToYAMLString(), u"name: demo\r\nitems: [1, 2, 3]\r\nowner: me\r\n");
  // The filter keeps 2 and 3 out of 1, 2, 3.
  EXPECT_EQ(doc->Query(u"$.items[?(@ > 1)]")->GetCount(), 2);
}

}  // namespace
}  // namespace taskelo

namespace taskelo {
namespace {

// An integral float keeps its type through writing and reading.
TEST(YAMLWriter, IntegralFloatsStayFloats) {
  IYAMLDocumentPtr doc = TYAML::LoadFromString(u"v: 1.0\nw: -2.0\nx: 1e20\ny: 2.5");
  const String yaml = TYAML::WriteToString(doc);
  // The ".0" matters: written as a bare 1, the value would read back as an integer. 1E20 needs
  // none because its exponent already marks a float.
  EXPECT_EQ(yaml, u"v: 1.0\r\nw: -2.0\r\nx: 1E20\r\ny: 2.5\r\n");
  IYAMLMappingPtr back = TYAML::LoadFromString(yaml)->AsMapping();
  for (const char16_t* k : {u"v", u"w", u"x", u"y"}) EXPECT_TRUE(back->GetValue(k)->IsFloat()) << ToUTF8(k);
  IYAMLEmitOptionsPtr o = TYAML::CreateWriterOptions();
  o->SetPrettyPrint(false);
  EXPECT_EQ(TYAML::WriteToJSONString(doc->GetRoot(), o), u"{\"v\":1.0,\"w\":-2.0,\"x\":1E20,\"y\":2.5}");
}

}  // namespace
}  // namespace taskelo

namespace taskelo {
namespace {

// Whatever the layout, written YAML reads back as the same values.
TEST(YAMLWriter, LayoutsRoundTrip) {
  // Covers sets, empty and nested collections, nulls at the end of an item, and a key that looks
  // like a number.
  const char16_t* inputs[] = {
      u"a: !!set {x: 1, y: 2}\nb: [[], {}, [1, [2, 3]], {k: [4]}]\nc:\n  - - x\n    - y\n  - []\n  - {}\n  -\n",
      u"- {a: 1, b: {c: [1, 2]}}\n- k: v\n  l:\n    - 1\n  m: {}\n  n: ~\n- a:\n",
      (u"root:\n  ts: 2001-12-14T21:59:43.10-05:00\n  quoted: \"a\\tb\"\n  empty: ''\n  nul: ~\n  key with spaces: 1\n"
       u"  '123': num key\n  list: [1, ~, 2]\n"),
  };
  IYAMLEmitOptionsPtr compact = TYAML::CreateWriterOptions();
  compact->SetPrettyPrint(false);
  for (const char16_t* in : inputs) {
    for (TYAMLOutputFormat f : {yofBlock, yofFlow, yofMixed}) {
      // Loads the input again for each format, so no options or tree carry over from the previous
      // pass.
      IYAMLDocumentPtr d = TYAML::LoadFromString(in);
      // Compact JSON serves as the common form for comparison, since it does not depend on the
      // YAML layout being tested.
      const String before = TYAML::WriteToJSONString(d->GetRoot(), compact);
      d->GetOptions()->SetFormat(f);
      const String yaml = TYAML::WriteToString(d);
      const String after = TYAML::WriteToJSONString(TYAML::LoadFromString(yaml)->GetRoot(), compact);
      EXPECT_EQ(before, after) << ToUTF8(yaml);
    }
  }
}

}  // namespace
}  // namespace taskelo

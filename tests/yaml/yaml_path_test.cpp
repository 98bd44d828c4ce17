/*
 * Checks YAML path queries from three sides: what a path selects, what a single-result query hands
 * back, and which message a malformed path raises. Small documents are parsed from inline text,
 * queried, and each match is flattened to its text, so an expectation is a plain list in which
 * order and repeats count. Malformed paths skip the document and only construct the path
 * processor. Every test builds its own tree, so the tests share no changing state.
 */
#include "yaml/yaml.h"
#include "yaml/yaml_classes.h"
#include "yaml/yaml_path.h"
#include "yaml_test_util.h"

namespace taskelo {
namespace {

IYAMLDocumentPtr Doc(const String& text) { return TYAML::LoadFromString(text); }

// Flattens matches through ToString, so a container shows up as a tag such as [Mapping] and a null
// as empty text. An empty string in an expected list can therefore stand for either a null or an
// empty value.
std::vector<String> Texts(const IYAMLSequencePtr& s) {
  std::vector<String> out;
  for (int i = 0; i < s->GetCount(); ++i) out.push_back(s->GetItem(i)->ToString());
  return out;
}

std::vector<String> Q(const IYAMLDocumentPtr& d, const String& path) { return Texts(d->Query(path)); }

String PathErr(const String& path) {
  // Constructing the processor is enough to parse the path, so the error must come from the path
  // text and not from data.
  return MessageOf<EYAMLPathError>([&] { TYAMLPathProcessor p(path); });
}

String PathErr(const String& path);
const char16_t* kItems = u"items: [a, b, c, d]";

TEST(YAMLPath, MembersAndIndexes) {
  IYAMLDocumentPtr d = Doc(u"a:\n  b: 1\n'a b': 2");
  EXPECT_EQ(Q(d, u"$"), (std::vector<String>{u"[Mapping]"}));
  EXPECT_EQ(Q(d, u"$.a.b"), (std::vector<String>{u"1"}));
  EXPECT_EQ(Q(d, u"$['a'].b"), (std::vector<String>{u"1"}));
  // A blank does not end an unquoted member name, so this looks up the single key 'a b'.
  EXPECT_EQ(Q(d, u"$.a b"), (std::vector<String>{u"2"}));
  EXPECT_TRUE(Q(d, u"$.zz").empty());
  IYAMLDocumentPtr i = Doc(kItems);
  EXPECT_EQ(Q(i, u"$.items[1]"), (std::vector<String>{u"b"}));
  // An index list is answered in the order written, and a repeated index repeats its item.
  EXPECT_EQ(Q(i, u"$.items[0,2,0]"), (std::vector<String>{u"a", u"c", u"a"}));
  EXPECT_EQ(Q(i, u"$.items[1:]"), (std::vector<String>{u"b", u"c", u"d"}));
  // A negative start counts from the end: with four items, -2 begins at index 2 and gives c and d.
  EXPECT_EQ(Q(i, u"$.items[-2:]"), (std::vector<String>{u"c", u"d"}));
  EXPECT_EQ(Q(i, u"$.items[::2]"), (std::vector<String>{u"a", u"c"}));
  EXPECT_EQ(Q(i, u"$.items[3:1]"), (std::vector<String>{u"d"}));
  EXPECT_EQ(Q(i, u"$.items[0:-1]"), (std::vector<String>{u"a", u"b", u"c", u"d"}));
  EXPECT_EQ(Q(i, u"$.items[1:3]"), (std::vector<String>{u"b", u"c"}));
  EXPECT_EQ(Q(i, u"$.items[*]").size(), 4u);
  EXPECT_EQ(Q(i, u"$.items[9]").size(), 0u);
}

TEST(YAMLPath, RecursiveDescent) {
  IYAMLDocumentPtr d = Doc(u"a:\n  name: 1\n  b:\n    name: 2\nname: 3");
  // Matches come in document order, going down into a before the later top-level name is reached.
  EXPECT_EQ(Q(d, u"$..name"), (std::vector<String>{u"1", u"2", u"3"}));
  EXPECT_TRUE(Q(d, u"$..*").empty());
  // A recursive descent is followed by a member name or a wildcard.
  EXPECT_EQ(PathErr(u"$..[0]"), u"Child operator in YAML path is missing a member name.");
}

TEST(YAMLPath, Filters) {
  IYAMLDocumentPtr d = Doc(
      u"items:\n"
      u"  - {name: a, price: 5, tags: [x]}\n"
      u"  - {name: b, price: 20, tags: []}\n"
      u"  - {name: c, price: 30, tags: [y]}\n"
      u"  - {name: '', price: -10, n: 1.0}\n");
  // An operand standing alone is tested for truth, and an empty sequence counts as false: b passes
  // the price test with 20 but drops out on its empty tags.
  EXPECT_EQ(Q(d, u"$.items[?(@.price > 10 && @.tags)].name"), (std::vector<String>{u"c"}));
  EXPECT_EQ(Q(d, u"$.items[?(@.price > -5)].name").size(), 3u);
  // Numbers compare by value across types, so the float 1.0 equals the integer 1. Items without n
  // do not match.
  EXPECT_EQ(Q(d, u"$.items[?(@.n == 1)].price"), (std::vector<String>{u"-10"}));
  EXPECT_EQ(Q(d, u"$.items[?(@.name == 'b' || @.name == 'a')].price"), (std::vector<String>{u"5", u"20"}));
  EXPECT_EQ(Q(d, u"$.items[?(!(@.price < 25))].name"), (std::vector<String>{u"c"}));
  EXPECT_EQ(Q(d, u"$.items[?(@.name contains 'b')].price"), (std::vector<String>{u"20"}));
  EXPECT_EQ(Q(d, u"$.items[?(@.tags size 1)].name"), (std::vector<String>{u"a", u"c"}));
  // A missing member is null, whose text is empty.
  EXPECT_EQ(Q(d, u"$.items[?(@.tags empty)].name"), (std::vector<String>{u"b", u""}));
  EXPECT_EQ(Q(d, u"$.items[?(@.tags empty false)].name"), (std::vector<String>{u"a", u"c"}));
  // Inside a filter, @ is the item under test while $ still starts at the root. The right side is
  // b's price, 20, so 20 and 30 pass.
  EXPECT_EQ(Q(d, u"$.items[?(@.price >= $.items[1].price)].name"), (std::vector<String>{u"b", u"c"}));
  // An empty quoted literal is the boolean false; the string "" is not equal to it.
  EXPECT_TRUE(Q(d, u"$.items[?(@.name == '')]").empty());
  EXPECT_TRUE(Q(d, u"$.items[?(@.name =~ 'a')]").empty());
}

TEST(YAMLPath, QuerySingle) {
  IYAMLDocumentPtr d = Doc(kItems);
  IYAMLValuePtr v;
  EXPECT_TRUE(d->QuerySingle(u"$.items[*]", v));
  EXPECT_EQ(v->AsString(), u"a");
  // A failed lookup replaces the earlier result with a null value instead of leaving 'a' in v, and
  // v can still be called.
  EXPECT_FALSE(d->QuerySingle(u"$.nothing", v));
  EXPECT_TRUE(v->IsNull());
  IYAMLSequencePtr items = d->AsMapping()->GetArray(u"items");
  // Queried through a sequence, $ stands for that sequence and not for the document root.
  EXPECT_EQ(Texts(items->Query(u"$[2]")), (std::vector<String>{u"c"}));
  // The static query answers an empty path with no matches, whereas constructing a processor from
  // the same text raises an error.
  EXPECT_EQ(TYAMLPathProcessor::Query(d->GetRoot(), u"")->GetCount(), 0);
  // Matches are the tree's own values.
  EXPECT_EQ(d->Query(u"$.items[0]")->GetItem(0), items->GetItem(0));
}

TEST(YAMLPath, Errors) {
  // Each row pairs a path with the full message, so rewording a message in the library means
  // changing it here too. A negative index is refused although a negative slice start is accepted.
  struct Case {
    const char16_t* path;
    const char16_t* message;
  } cases[] = {
      {u"", u"A YAML path must start with a root ($) operator."},
      {u"a.b", u"A YAML path must start with a root ($) operator."},
      {u"$$", u"Multiple root operators ($) in YAML path."},
      {u"$['a'] ", u"Operator in YAML path must start with dot (.) or bracket ([)."},
      {u"$..", u"Child operator in YAML path is missing a member name."},
      {u"$.", u"Child operator in YAML path is missing a member name."},
      {u"$['a", u"Missing end quote in YAML path."},
      {u"$['a\"]", u"Quote mismatch in YAML path."},
      {u"$['a'", u"Missing close bracket (]) in YAML path."},
      {u"$.x[1:2:3:4]", u"Too many slice arguments in YAML path."},
      {u"$.x[1:a]", u"Invalid slice end value in YAML path."},
      {u"$.x[1:2:a]", u"Invalid slice step value in YAML path."},
      {u"$.x[1 a]", u"Invalid text between brackets in YAML path."},
      {u"$.x[1,a]", u"Invalid index in YAML path."},
      {u"$.x[-1]", u"Negative array index in YAML path not allowed."},
      {u"$.x[?@.a]", u"Invalid filter expression in YAML path."},
      {u"$.x[?(@.a ~~ 1)]", u"Invalid filter operator in YAML path."},
      {u"$.x[?(@.a == 1]", u"Missing closing parenthesis in filter expression."},
      {u"$.x[?(@.a == #)]", u"Invalid operand in filter expression."},
  };
  // The path is added to the failure text because all rows share this one assertion.
  for (const Case& c : cases) EXPECT_EQ(PathErr(c.path), c.message) << ToUTF8(c.path);
  // A trailing blank after a member name belongs to the name.
  IYAMLDocumentPtr d = Doc(u"'a ': 1");
  EXPECT_EQ(Q(d, u"$.a "), (std::vector<String>{u"1"}));
}

}  // namespace
}  // namespace taskelo

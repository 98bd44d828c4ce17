/*
 * Runs the YAML lexer on short texts, without the parser, and compares the tokens it gives. Lex
 * collects the whole token stream, Brief reduces it to "Kind:value" strings without the layout
 * tokens, and LexError returns the message of the exception that ends the run. Tests about
 * indentation, prefixes or line tokens index into the result of Lex instead, so they depend on the
 * exact number of tokens before the one they check. The json flag puts the same helpers into JSON
 * mode.
 */
#include <vector>

#include "yaml/yaml_classes.h"
#include "yaml/yaml_lexer.h"
#include "yaml_test_util.h"

namespace taskelo {
namespace {

using K = TYAMLTokenKind;

// The EOF_ token is kept as the last element. The bound of 10000 lets a lexer that keeps returning
// tokens without reaching the end fail a test instead of hanging it.
std::vector<TYAMLToken> Lex(const String& text, bool json = false) {
  auto options = std::make_shared<TYAMLParserOptions>();
  options->SetJSONMode(json);
  TYAMLLexer lexer(TInputReaderFactory::CreateFromString(text), options);
  std::vector<TYAMLToken> out;
  for (int guard = 0; guard < 10000; ++guard) {
    TYAMLToken t = lexer.NextToken();
    out.push_back(t);
    if (t.TokenKind == K::EOF_) break;
  }
  return out;
}

// The tokens other than NewLine, Indent and EOF, as "Kind:value".
std::vector<String> Brief(const String& text, bool json = false) {
  std::vector<String> out;
  for (const TYAMLToken& t : Lex(text, json)) {
    if (t.TokenKind == K::NewLine || t.TokenKind == K::Indent || t.TokenKind == K::EOF_) continue;
    // A token without a value gives its kind alone, so an empty block scalar shows as "Literal",
    // with no colon after it.
    out.push_back(TokenKindName(t.TokenKind) + (t.Value.empty() ? String() : u":" + t.Value));
  }
  return out;
}

String LexError(const String& text, bool json = false) {
  return MessageOf<EYAMLParseException>([&] { Lex(text, json); });
}

TEST(YAMLLexer, PlainScalarsAndComments) {
  // The first colon has a blank after it and ends the key; the one in "a:b" has none and stays in
  // the value.
  EXPECT_EQ(Brief(u"key: a:b # c"), (std::vector<String>{u"Value:key", u"Colon", u"Value:a:b", u"Comment:c"}));
  EXPECT_EQ(Brief(u"a#b"), (std::vector<String>{u"Value:a#b"}));
  EXPECT_EQ(Brief(u"a #b"), (std::vector<String>{u"Value:a", u"Comment:b"}));
  // Underscores between digits are dropped from the value here, while the hex number below keeps
  // its spelling.
  EXPECT_EQ(Brief(u"x: 1_000"), (std::vector<String>{u"Value:x", u"Colon", u"Value:1000"}));
  EXPECT_EQ(Brief(u"v: 1.2.3"), (std::vector<String>{u"Value:v", u"Colon", u"Value:1.2.3"}));
  EXPECT_EQ(Brief(u"n: 0x1F"), (std::vector<String>{u"Value:n", u"Colon", u"Value:0x1F"}));
  EXPECT_EQ(Brief(u"n: +5"), (std::vector<String>{u"Value:n", u"Colon", u"Value:+5"}));
  EXPECT_EQ(Brief(u"f: -.inf"), (std::vector<String>{u"Value:f", u"Colon", u"Value:-.inf"}));
  EXPECT_EQ(Brief(u"g: .NaN"), (std::vector<String>{u"Value:g", u"Colon", u"Value:.NaN"}));
  EXPECT_EQ(Brief(u"t: 2001-12-14 21:59:43.10"),
            (std::vector<String>{u"Value:t", u"Colon", u"Value:2001-12-14 21:59:43.10"}));
  EXPECT_EQ(Brief(u"w: -foo"), (std::vector<String>{u"Value:w", u"Colon", u"Value:-foo"}));
}

TEST(YAMLLexer, IndicatorsAndMarkers) {
  // One more token stands between the lines, so the four lines start at indexes 0, 2, 4 and 6.
  std::vector<TYAMLToken> t = Lex(u"-\n-5\n---\n...");
  EXPECT_EQ(t[0].TokenKind, K::SequenceItem);
  EXPECT_EQ(t[2].TokenKind, K::Value);
  EXPECT_EQ(t[2].Value, u"-5");
  EXPECT_EQ(t[4].TokenKind, K::DocStart);
  EXPECT_EQ(t[6].TokenKind, K::DocEnd);
  // Markers stand at the start of a line, followed by a blank or the line's end.
  EXPECT_EQ(Brief(u"a: ---"), (std::vector<String>{u"Value:a", u"Colon", u"Value:---"}));
  EXPECT_EQ(Brief(u"---word"), (std::vector<String>{u"Value:---word"}));
  EXPECT_EQ(Brief(u"--- a"), (std::vector<String>{u"DocStart", u"Value:a"}));
  EXPECT_EQ(Brief(u"? x"), (std::vector<String>{u"SetItem", u"Value:x"}));
  // !!str and !<tag:x> keep their marks in the value, but !e!foo and !foo both give "foo"; the
  // handle of the first goes to Prefix, checked below.
  EXPECT_EQ(Brief(u"&a *b !!str !e!foo !<tag:x> !foo"),
            (std::vector<String>{u"Anchor:a", u"Alias:b", u"Tag:!!str", u"Tag:foo", u"Tag:!<tag:x>", u"Tag:foo"}));
  EXPECT_EQ(Lex(u"!e!foo")[0].Prefix, u"e");
  EXPECT_EQ(Brief(u"%YAML 1.2"), (std::vector<String>{u"Directive:%YAML 1.2"}));
  EXPECT_EQ(LexError(u"& x"), u"Invalid anchor name at line 1, column 2");
  EXPECT_EQ(LexError(u"* x"), u"Invalid alias name at line 1, column 2");
}

TEST(YAMLLexer, SequenceItemIndentation) {
  std::vector<TYAMLToken> t = Lex(u"  - a");
  ASSERT_EQ(t[0].TokenKind, K::Indent);
  EXPECT_EQ(t[1].TokenKind, K::SequenceItem);
  // Both tokens carry the indentation of the line, 2, although the value itself starts further
  // right.
  EXPECT_EQ(t[1].IndentLevel, 2);
  EXPECT_EQ(t[2].IndentLevel, 2);
}

TEST(YAMLLexer, QuotedStrings) {
  EXPECT_EQ(Brief(u"\"a\\tb\\x41\\u0042\\\"\""), (std::vector<String>{u"QuotedString:a\tbAB\""}));
  std::vector<TYAMLToken> t = Lex(u"\"\\U0001F600\"");
  EXPECT_EQ(t[0].Value, u"\U0001F600");
  // 110000 hex lies just past 10FFFF, the last Unicode code point; the lexer puts "?" in its place
  // and raises no error.
  EXPECT_EQ(Lex(u"\"\\U00110000\"")[0].Value, u"?");
  // A backslash at the line's end joins the lines without a blank and drops the indentation of the
  // next one.
  EXPECT_EQ(Lex(u"\"a\\\n   b\"")[0].Value, u"ab");
  EXPECT_EQ(Lex(u"'it''s \\ x'")[0].Value, u"it's \\ x");
  EXPECT_EQ(LexError(u"\"\\q\""), u"Invalid escape sequence: \\q at line 1, column 3");
  EXPECT_EQ(LexError(u"\"abc"), u"Unterminated quoted string at line 1, column 5");
  EXPECT_EQ(LexError(u"'abc"), u"Unterminated quoted string at line 1, column 5");
  // Column 5 is the closing quote, found where the second hex digit had to be.
  EXPECT_EQ(LexError(u"\"\\x4\""), u"Invalid hex escape sequence: \\x requires 2 hex digits at line 1, column 5");
  EXPECT_EQ(LexError(u"\"\\u12\""), u"Invalid Unicode escape sequence: \\u requires 4 hex digits at line 1, column 6");
}

TEST(YAMLLexer, JSONRules) {
  struct Case {
    const char16_t* text;
    const char16_t* message;
  } cases[] = {
      {u"'abc'", u"Single-quoted strings are not valid in JSON"},
      {u"01", u"Numbers with leading zeros are not valid in JSON"},
      {u".5", u"Decimal numbers must have a leading digit before the dot in JSON"},
      {u"1e", u"Invalid number format in JSON: exponent must have at least one digit after e/E"},
      {u"\"\\x41\"", u"Invalid escape sequence in JSON: \\x is not supported"},
      {u"\"a\nb\"", u"Literal line breaks are not allowed in JSON strings. Use \\n for newlines."},
      {u"\"a\\\nb\"", u"Line continuation (backslash followed by newline) is not valid in JSON"},
  };
  for (const Case& c : cases) {
    const String m = LexError(c.text, true);
    EXPECT_TRUE(m.starts_with(c.message)) << ToUTF8(m);
  }
  // In JSON mode a leading tab is accepted and counts as two columns.
  EXPECT_EQ(Lex(u"\tx", true)[0].IndentLevel, 2);
  EXPECT_EQ(LexError(u"a:\n\tb: 1"), u"Tabs are not allowed for indentation in YAML at line 2, column 1");
}

TEST(YAMLLexer, BlockScalars) {
  // The sign after "|" decides what happens to the line breaks at the end: "+" keeps all three,
  // "-" drops them, and no sign keeps one.
  EXPECT_EQ(Lex(u"|+\n  a\n\n\n")[0].Value, u"a\n\n\n");
  EXPECT_EQ(Lex(u"|-\n  a\n\n\n")[0].Value, u"a");
  EXPECT_EQ(Lex(u"|\n  a\n\n\n")[0].Value, u"a\n");
  // A single break folds to a blank and an empty line to one LF, so "one" and "two" share a line
  // and "three" starts the next.
  EXPECT_EQ(Lex(u">\n  one\n  two\n\n  three\n")[0].Value, u"one two\nthree\n");
  // The first content line sets the indentation to 2, so b keeps its two extra blanks; "c: 1" at
  // the left edge ends the scalar.
  EXPECT_EQ(Lex(u"|\n  a\n    b\nc: 1")[0].Value, u"a\n  b\n");
  std::vector<String> rest = Brief(u"k: |\n  a\nc: 1");
  EXPECT_EQ(rest, (std::vector<String>{u"Value:k", u"Colon", u"Literal:a\n", u"Value:c", u"Colon", u"Value:1"}));
  // A comment on the header line is no content; a root scalar's lines may start at column 1.
  EXPECT_EQ(Lex(u"| # note\nx: 1")[0].Value, u"x: 1\n");
  // The content stands right of the key; an empty scalar leaves the next key alone.
  EXPECT_EQ(Brief(u"a: |\n\nb: 2"), (std::vector<String>{u"Value:a", u"Colon", u"Literal", u"Value:b", u"Colon", u"Value:2"}));
  // An explicit indentation counts from the key's column.
  EXPECT_EQ(Lex(u"- aaa: |2\n    xxx\n  bbb: |\n    y\n")[3].Value, u"xxx\n");
  // Empty lines after the header are content; folding keeps more indented lines apart.
  EXPECT_EQ(Lex(u"|\n\n  a\n")[0].Value, u"\na\n");
  // The two empty lines before c give two LF, and the breaks on both sides of the deeper d stay
  // LF.
  EXPECT_EQ(Lex(u">\n  a\n  b\n\n\n  c\n   d\n  e\n")[0].Value, u"a b\n\nc\n d\ne\n");
}

TEST(YAMLLexer, NestingDepthIsCapped) {
  String text;
  // Line i starts with i blanks, so each line opens a level below the last one and the cap is
  // reached before the text ends.
  for (int i = 1; i <= 100; ++i) text += String(static_cast<std::size_t>(i), u' ') + u"a:\n";
  const String m = LexError(text);
  EXPECT_TRUE(m.starts_with(u"Maximum nesting depth exceeded")) << ToUTF8(m);
}

TEST(YAMLLexer, BraceKeepsValueContext) {
  // After "}" the value context is unchanged: the colon inside the plain scalar stays.
  EXPECT_EQ(Brief(u"k: {} a: b"), (std::vector<String>{u"Value:k", u"Colon", u"LBrace", u"RBrace", u"Value:a", u"Colon", u"Value:b"}));
  // No "{" is open here, yet the lexer gives RBrace without an error: it does not pair the braces.
  EXPECT_EQ(Brief(u"k: } a:b"), (std::vector<String>{u"Value:k", u"Colon", u"RBrace", u"Value:a:b"}));
}

}  // namespace
}  // namespace taskelo

/*
 * Checks the registry of commands and options, the usage text built from it, and the text helpers
 * behind both. The registry tests fill the static registry, collect what its callbacks or
 * PrintUsage hand over line by line, and compare that exactly, blank lines included. The expected
 * layout rests on the settings the fixture restores around each test: description column 35 and no
 * width limit. Tests that need wrapping set a narrower console first. The utility tests at the end
 * use plain TEST, as they need no registry.
 */
#include "cmdline/command_def.h"
#include "cmdline/utils.h"
#include "cmdline_fixture.h"
#include "core/base/exceptions.h"

namespace taskelo::testing {
namespace {

using RegistryTest = CmdlineTest;

// A usage line: the start padded to the description column (35), then the text.
String At(const String& start, const String& text) { return start + String(35 - start.size(), u' ') + text; }

TEST_F(RegistryTest, CommandsAreFoundIgnoringCase) {
  auto cmd = TOptionsRegistry::RegisterCommand(u"Deploy", u"d", u"deploys", u"", u"deploy <site>");
  cmd.RegisterOption<String>(u"site", u"s", u"where", nullptr);
  for (const String name : {u"Deploy", u"deploy", u"DEPLOY"}) {
    auto found = TOptionsRegistry::GetCommandByName(name);
    ASSERT_TRUE(found) << ToUTF8(name);
    EXPECT_EQ(found->GetName(), u"Deploy");
    // Both overloads append to the same vector, so one option yields two entries: first the one
    // built from the three strings, then the one taken from the definition.
    std::vector<String> seen;
    TOptionsRegistry::EmumerateCommandOptions(
        name, [&](const String& l, const String& s, const String& h) { seen.push_back(l + u"/" + s + u"/" + h); });
    TOptionsRegistry::EmumerateCommandOptions(name,
                                              [&](const IOptionDefinitionPtr& o) { seen.push_back(o->GetLongName()); });
    EXPECT_EQ(seen, (std::vector<String>{u"site/s/where", u"site"}));
  }
  EXPECT_FALSE(TOptionsRegistry::GetCommandByName(u"d"));  // the alias is no key
  // Enumerating the options of an unknown command raises, whereas GetCommandByName only returns an
  // empty pointer.
  try {
    TOptionsRegistry::EmumerateCommandOptions(u"Nope", [](const IOptionDefinitionPtr&) {});
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Unknown command : Nope");
  }
}

TEST_F(RegistryTest, DuplicateCommandIsRefused) {
  TOptionsRegistry::RegisterCommand(u"run", u"", u"first", u"", u"");
  // Keys ignore case, so RUN collides with run. The refused call must leave the first registration
  // untouched, which the description shows.
  EXPECT_THROW(TOptionsRegistry::RegisterCommand(u"RUN", u"", u"second", u"", u""), EListError);
  EXPECT_EQ(TOptionsRegistry::GetCommandByName(u"run")->GetDescription(), u"first");
}

TEST_F(RegistryTest, OptionsLookupAndOrder) {
  auto def = TOptionsRegistry::GetDefaultCommand();
  auto first = TOptionsRegistry::RegisterOption<String>(u"zeta", u"x", u"", nullptr);
  auto second = TOptionsRegistry::RegisterOption<String>(u"Alpha", u"x", u"", nullptr);
  auto positional = TOptionsRegistry::RegisterUnNamedOption<String>(u"file", u"", nullptr);
  IOptionDefinitionPtr found;
  // Both options were registered with the short name x, and the lookup ignores case, so X reaches
  // whichever of them holds that key now.
  ASSERT_TRUE(def->TryGetOption(u"X", found));
  EXPECT_EQ(found->GetLongName(), u"Alpha");  // the later option with the same key wins
  EXPECT_TRUE(def->HasOption(u"ZETA"));
  EXPECT_FALSE(def->HasOption(u"file"));  // positional options are not looked up by name
  // Taking over the key x does not remove zeta: it stays in the list and is still found by its
  // long name.
  EXPECT_EQ(def->GetRegisteredOptions().size(), 2u);
  EXPECT_EQ(def->GetUnNamedOptions().size(), 1u);
  TOptionList all;
  def->GetAllRegisteredOptions(all);
  ASSERT_EQ(all.size(), 3u);
  // Positional options come ahead of the named ones here, although this one was registered last.
  EXPECT_EQ(all[0]->GetLongName(), u"file");
  std::vector<String> names;
  def->EmumerateCommandOptions([&](const IOptionDefinitionPtr& o) { names.push_back(o->GetLongName()); });
  // Enumeration goes by name, not by registration or kind: zeta was registered first yet comes
  // last, and the positional file sits between the named ones.
  EXPECT_EQ(names, (std::vector<String>{u"Alpha", u"file", u"zeta"}));

  def->GetExamples().Add(u"kept");
  // Clear drops the options and their lookup keys but keeps the examples, which is why the
  // fixture's Reset has to clear the default command's examples separately.
  def->Clear();
  EXPECT_TRUE(def->GetRegisteredOptions().empty());
  EXPECT_TRUE(def->GetUnNamedOptions().empty());
  EXPECT_FALSE(def->HasOption(u"x"));
  EXPECT_EQ(def->GetExamples().Count(), 1);
}

TEST_F(RegistryTest, EnumerateCommandsSkipsInvisibleOnes) {
  TOptionsRegistry::RegisterCommand(u"zip", u"", u"packs", u"", u"");
  TOptionsRegistry::RegisterCommand(u"Build", u"", u"builds", u"", u"");
  // The last argument, false, makes the command invisible: enumeration and the overall usage leave
  // it out, but it can still be found by name.
  TOptionsRegistry::RegisterCommand(u"secret", u"", u"hidden", u"", u"secret", false);
  std::vector<String> seen;
  TOptionsRegistry::EnumerateCommands([&](const String& n, const String& d) { seen.push_back(n + u":" + d); });
  TOptionsRegistry::EnumerateCommands([&](const ICommandDefinitionPtr& c) { seen.push_back(c->GetName()); });
  EXPECT_EQ(seen, (std::vector<String>{u"Build:builds", u"zip:packs", u"Build", u"zip"}));

  auto overall = Lines([](const TLineProc& p) { TOptionsRegistry::PrintUsage(p); });
  for (const auto& line : overall) EXPECT_EQ(line.find(u"secret"), String::npos) << ToUTF8(line);
  // Asking for an invisible command by name still prints its help. The first line joins the
  // program's name and the usage text given at registration.
  auto one = Lines([](const TLineProc& p) { TOptionsRegistry::PrintUsage(u"SECRET", p); });
  ASSERT_FALSE(one.empty());
  EXPECT_EQ(one[0], u"Usage: test_cmdline secret");
  // Here an unknown name produces one printed line and no exception, unlike
  // EmumerateCommandOptions.
  EXPECT_EQ(Lines([](const TLineProc& p) { TOptionsRegistry::PrintUsage(u"nope", p); }),
            (std::vector<String>{u"Unknown command : nope"}));
}

TEST_F(RegistryTest, OptionLineLayout) {
  TOptionsRegistry::RegisterOption<String>(u"output", u"o", u"Where to write", nullptr)->MarkedInUsage();
  TOptionsRegistry::RegisterOption<bool>(u"quiet", u"", u"", nullptr);
  TOptionsRegistry::RegisterUnNamedOption<String>(u"source", u"What to read", nullptr);
  auto lines = Lines([](const TLineProc& p) { TOptionsRegistry::PrintUsage(TOptionsRegistry::GetDefaultCommand(), p); });
  // Only the option with MarkedInUsage ends in " +". The Boolean one shows no ":<...>" part, as a
  // flag needs no value, and without a short name the "|-o" part is left out too. The positional
  // option comes last and stands in angle brackets without a dash.
  EXPECT_EQ(lines, (std::vector<String>{
                       u"",
                       u"Options:",
                       At(u" -output|-o:<output> +", u"Where to write"),
                       At(u" -quiet", u""),
                       At(u" <source>", u"What to read"),
                   }));
}

TEST_F(RegistryTest, HelpTextWrapsToTheConsole) {
  TOptionsRegistry::SetConsoleWidth(60);  // help lines of at most 60 - 35 - 1 = 24 columns
  TOptionsRegistry::RegisterOption<String>(u"long", u"", u"one two three four five six seven eight", nullptr);
  TOptionsRegistry::RegisterOption<String>(u"short", u"", u"fits on one line", nullptr);
  auto lines = Lines([](const TLineProc& p) { TOptionsRegistry::PrintUsage(TOptionsRegistry::GetDefaultCommand(), p); });
  const String indent(35, u' ');
  // "one two three four five" takes 23 columns and " six" would make it 27, past the limit of 24,
  // so the rest moves to a line indented to the description column. A blank line follows the
  // wrapped entry, but none follows the one that fits.
  EXPECT_EQ(lines, (std::vector<String>{
                       u"",
                       u"Options:",
                       At(u" -long:<long>", u"one two three four five"),
                       indent + u"six seven eight",
                       u"",
                       At(u" -short:<short>", u"fits on one line"),
                   }));
  // Without a console nothing wraps.
  TOptionsRegistry::SetConsoleWidth(INT_MAX);
  lines = Lines([](const TLineProc& p) { TOptionsRegistry::PrintUsage(TOptionsRegistry::GetDefaultCommand(), p); });
  EXPECT_EQ(lines[2], At(u" -long:<long>", u"one two three four five six seven eight"));
  // A width beyond the range of int must still mean no limit; cut down to an int it could turn
  // negative and wrap everything. Four lines are the blank one, the heading and two unwrapped
  // options.
  TOptionsRegistry::SetConsoleWidth(std::int64_t(INT_MAX) + 10);
  lines = Lines([](const TLineProc& p) { TOptionsRegistry::PrintUsage(TOptionsRegistry::GetDefaultCommand(), p); });
  EXPECT_EQ(lines.size(), 4u);
}

TEST_F(RegistryTest, OverallUsage) {
  // The flag decides whether the "Usage :" line appears. With no command registered, that line has
  // no "[command]" and the "Commands :" section is absent.
  EXPECT_EQ(Lines([](const TLineProc& p) { TOptionsRegistry::PrintUsage(p, true); }),
            (std::vector<String>{u"", u"", u"Usage : test_cmdline [options]", u"", u"Options:"}));
  EXPECT_EQ(Lines([](const TLineProc& p) { TOptionsRegistry::PrintUsage(p, false); }),
            (std::vector<String>{u"", u"", u"Options:"}));

  TOptionsRegistry::SetConsoleWidth(60);  // descriptions of at most 60 - 35 - 2 = 23 columns
  TOptionsRegistry::RegisterCommand(u"run", u"", u"runs a project from start to end", u"", u"run <project>");
  TOptionsRegistry::RegisterCommand(u"Check", u"", u"checks", u"", u"");
  TOptionsRegistry::RegisterOption<bool>(u"verbose", u"", u"chatty", nullptr);
  const String indent(35, u' ');
  // An empty name prints the overall usage instead of an unknown-command message. "runs a project
  // from " takes 20 columns and "start" would make it 25, past 23, so the text breaks there. The
  // blank before the break stays in a command's description, while the option help in the test
  // above loses it.
  EXPECT_EQ(Lines([](const TLineProc& p) { TOptionsRegistry::PrintUsage(u"", p); }),
            (std::vector<String>{
                u"",
                u"Usage : test_cmdline [command] [options]",
                u"",
                u"Commands :",
                At(u" Check", u"checks"),
                u"",
                At(u" run", u"runs a project from "),
                indent + u"start to end",
                u"",
                u"",
                u"Options:",
                At(u" -verbose", u"chatty"),
            }));
}

TEST_F(RegistryTest, CommandUsage) {
  auto run = TOptionsRegistry::RegisterCommand(u"run", u"r", u"Runs a project.", u"More help.", u"run <project> [options]");
  run.RegisterOption<String>(u"target", u"t", u"Target to run", nullptr);
  run.GetExamples().Add(u"run my.qxp5");
  TOptionsRegistry::RegisterOption<bool>(u"verbose", u"", u"chatty", nullptr);
  // A command's own options come first and the global ones follow in the same list, so verbose
  // appears though it was never registered on run. Each example is printed after the program's
  // name, so it is registered without it.
  EXPECT_EQ(Lines([](const TLineProc& p) { TOptionsRegistry::PrintUsage(u"RUN", p); }),
            (std::vector<String>{
                u"Usage: test_cmdline run <project> [options]",
                u"",
                u"Runs a project.",
                u"",
                u"More help.",
                u"",
                u"Options:",
                At(u" -target|-t:<target>", u"Target to run"),
                At(u" -verbose", u"chatty"),
                u"",
                u"Examples :",
                u"",
                u"  test_cmdline run my.qxp5",
            }));
}

TEST(CmdlineUtils, SplitLeavesOutEmptyPieces) {
  // Doubled, leading and trailing separators give no empty piece, and empty text gives an empty
  // list, not a list with one empty string.
  struct Case {
    String text;
    std::vector<String> pieces;
  } cases[] = {
      {u"a\r\n\r\nb", {u"a", u"b"}},
      {u"\r\na\r\nb\r\n", {u"a", u"b"}},
      {u"", {}},
      {u"one", {u"one"}},
  };
  for (const auto& c : cases) EXPECT_EQ(TStringUtils::Split(c.text, u"\r\n"), c.pieces) << ToUTF8(c.text);
}

TEST(CmdlineUtils, WrapTextBreaksAfterBreakCharacters) {
  // The break character stays at the end of its line and counts towards the width: "aaa bbb " is
  // exactly 8 columns.
  EXPECT_EQ(WrapText(u"aaa bbb ccc", u" ", 8), u"aaa bbb \r\nccc");
  // Each character of the second argument is a possible break, so the hyphen ends a line just as a
  // blank does: "well-" takes 5 columns, "known " the full 6.
  EXPECT_EQ(WrapText(u"well-known words", u" -", 6), u"well-\r\nknown \r\nwords");
  // A word longer than the width is not cut; the line runs on to the next break character.
  EXPECT_EQ(WrapText(u"unbreakable word", u" ", 4), u"unbreakable \r\nword");
  EXPECT_EQ(WrapText(u"keep\r\nlines", u" ", 80), u"keep\r\nlines");
  // A negative width, as a very narrow console could produce, must neither fail nor loop: the text
  // simply breaks after the blank.
  EXPECT_EQ(WrapText(u"a b", u" ", -5), u"a \r\nb");
}

TEST(CmdlineUtils, StringToBoolean) {
  for (StringView word : trueStrings) EXPECT_TRUE(StringToBoolean(word)) << ToUTF8(word);
  for (StringView word : falseStrings) EXPECT_FALSE(StringToBoolean(word)) << ToUTF8(word);
  EXPECT_TRUE(StringToBoolean(u"ENABLED"));
  EXPECT_FALSE(StringToBoolean(u"dIsAbLe"));
  // Only the listed words convert, so 2 is an error and not a nonzero "true". The parser puts this
  // message at the end of its own.
  try {
    StringToBoolean(u"2");
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u"Invalid value, not boolean");
  }
}

TEST(CmdlineUtils, ProgramNameAndArguments) {
  // The usage tests spell this name out in their expected lines, so renaming the test executable
  // means changing them too.
  EXPECT_EQ(GetProgramName(), u"test_cmdline");
  EXPECT_GE(GetProgramArguments().size(), 0u);
}

}  // namespace
}  // namespace taskelo::testing

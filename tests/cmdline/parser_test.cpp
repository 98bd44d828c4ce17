/*
 * Feeds argument lists and parameter files to the command line parser and checks the values it
 * assigns, the messages it collects and the position each message refers to. The fixture registers
 * a few global options whose procedures store the parsed value in its members, so a test parses
 * and then looks at those members and at the result object. The members are not reset between two
 * calls of Parse within a test, so a test that parses repeatedly sets them back where an old value
 * could hide a failure. Problems are gathered in the result rather than thrown.
 */
#include <sys/stat.h>

#include "cmdline/parser.h"
#include "cmdline/utils.h"
#include "cmdline_fixture.h"

namespace taskelo::testing {
namespace {

// The procedures registered here capture this, while the registry is static and outlives each
// fixture object. The Reset in the base class's TearDown drops them before they could be called on
// a dead object.
class ParserTest : public CmdlineTest {
 protected:
  void SetUp() override {
    // The base set-up has to run first: it clears the registry and would wipe out options
    // registered before it.
    CmdlineTest::SetUp();
    TOptionsRegistry::RegisterOption<String>(u"out", u"o", u"output", [this](const String& v) { out_ = v; });
    TOptionsRegistry::RegisterOption<bool>(u"verbose", u"v", u"chatty", [this](const bool& v) { verbose_ = v; });
    TOptionsRegistry::RegisterOption<int>(u"count", u"", u"how many", [this](const int& v) { count_ = v; });
    // IsOptionFile makes the value a path: the parser reads that file and treats its lines as
    // further arguments.
    TOptionsRegistry::RegisterOption<String>(u"params", u"", u"parameter file", nullptr)->IsOptionFile();
  }
  ICommandLineParseResultPtr Parse(const std::vector<String>& args) { return TOptionsRegistry::Parse(args); }

  // The string and the number start with values no test passes in, so an option that was never set
  // can be told from one that was.
  String out_ = u"<unset>";
  bool verbose_ = false;
  int count_ = -1;
};

TEST_F(ParserTest, EveryPrefixNamesAnOption) {
  for (const String arg : {u"--out:x", u"-out:x", u"/out:x", u"@out:x", u"-o:x", u"--OUT:x"}) {
    // Without this, the "x" left by the previous prefix would let a failing one pass.
    out_.clear();
    auto result = Parse({arg});
    EXPECT_FALSE(result->GetHasErrors()) << ToUTF8(arg) << ": " << ToUTF8(result->GetErrorText());
    EXPECT_EQ(out_, u"x") << ToUTF8(arg);
  }
}

TEST_F(ParserTest, QuotesAroundAValueGoOnce) {
  // One pair of matching quotes is removed, and only one: ''x'' becomes 'x', and three double
  // quotes leave one. A lone quote or two different ones stay as they are. Only the first colon
  // separates name from value, so C:\dir and a:b arrive whole.
  struct Case {
    String arg, expected;
  } cases[] = {
      {u"--out:\"a b\"", u"a b"}, {u"--out:'a b'", u"a b"},  {u"--out:''x''", u"'x'"},
      {u"--out:'", u"'"},         {u"--out:\"x'", u"\"x'"},  {u"--out:C:\\dir", u"C:\\dir"},
      {u"--out:a:b", u"a:b"},     {u"--out:\"\"\"", u"\""},
  };
  for (const auto& c : cases) {
    auto result = Parse({c.arg});
    EXPECT_FALSE(result->GetHasErrors()) << ToUTF8(c.arg);
    EXPECT_EQ(out_, c.expected) << ToUTF8(c.arg);
  }
}

TEST_F(ParserTest, BooleanFlags) {
  // A flag without a value counts as true.
  EXPECT_FALSE(Parse({u"--verbose"})->GetHasErrors());
  EXPECT_TRUE(verbose_);
  for (const String arg : {u"--verbose:off", u"--verbose:0", u"-v:No"}) {
    // Set back to true each time, so that the false checked below must come from this argument.
    verbose_ = true;
    EXPECT_FALSE(Parse({arg})->GetHasErrors());
    EXPECT_FALSE(verbose_) << ToUTF8(arg);
  }
  // The message joins the option's long name, the text as given and the converter's own message,
  // and ends with a line break like each entry of the error text.
  auto result = Parse({u"--verbose:maybe"});
  EXPECT_EQ(result->GetErrorText(), u"Error setting option : verbose to maybe : Invalid value, not boolean\r\n");
}

TEST_F(ParserTest, MessagesForBadArguments) {
  auto result = Parse({u"--nope:1", u"stray", u"--out", u"--count:abc", u"--count:12"});
  EXPECT_EQ(result->GetErrorText(),
            u"Unknown command line option : --nope:1\r\n"
            u"Unknown option : stray\r\n"
            u"Option [out] expected a following :<value> but none was found\r\n"
            u"Error setting option : count to abc : 'abc' is not a valid integer value\r\n");
  EXPECT_EQ(count_, 12);  // parsing goes on after each problem
  auto errors = result->GetErrors();
  ASSERT_EQ(errors.size(), 4u);
  // Positions count from 1 in the argument list. The file name is empty for arguments given
  // directly; it is filled for those read from a parameter file.
  EXPECT_EQ(errors[0].Position, 1);
  EXPECT_EQ(errors[1].Position, 2);
  EXPECT_EQ(errors[3].Position, 4);
  EXPECT_TRUE(errors[3].FileName.empty());
}

TEST_F(ParserTest, BlankSeparatorTakesTheNextArgument) {
  TOptionsRegistry::SetNameValueSeparator(u" ");
  EXPECT_FALSE(Parse({u"-out", u"x", u"-v"})->GetHasErrors());
  EXPECT_EQ(out_, u"x");
  EXPECT_TRUE(verbose_);

  // An argument that is itself an option is not taken as the value. The message shows the
  // separator in use, here a blank in place of the colon, which explains the two blanks before
  // <value>.
  EXPECT_EQ(Parse({u"-out", u"-v"})->GetErrorText(),
            u"Option [out] expected a following  <value> but none was found\r\n");

  // The first parse left this true, so it must be lowered to show that the flag after the value
  // "y" is read again.
  verbose_ = false;
  EXPECT_FALSE(Parse({u"-out", u"y", u"-v"})->GetHasErrors());
  EXPECT_TRUE(verbose_);

  // An unknown option takes its value with it; the message names the option's argument.
  EXPECT_EQ(Parse({u"-nope", u"value"})->GetErrorText(), u"Unknown command line option : -nope\r\n");
}

TEST_F(ParserTest, BlankSeparatorFlagDoesNotSwallowAPositionalArgument) {
  String input;
  // The procedure writes to a local variable of this test, so nothing may be parsed once the body
  // has returned; TearDown then empties the registry.
  TOptionsRegistry::RegisterUnNamedOption<String>(u"input", u"file to read", [&](const String& v) { input = v; });
  TOptionsRegistry::SetNameValueSeparator(u" ");
  // With a blank separator a flag looks at the next argument but takes it only if it is a Boolean
  // word. "input.txt" is not, so the flag becomes true and the word goes to the positional option.
  auto result = Parse({u"-v", u"input.txt"});
  EXPECT_FALSE(result->GetHasErrors()) << ToUTF8(result->GetErrorText());
  EXPECT_TRUE(verbose_);
  EXPECT_EQ(input, u"input.txt");
  // A Boolean word after a flag is still its value.
  EXPECT_FALSE(Parse({u"-v", u"off"})->GetHasErrors());
  EXPECT_FALSE(verbose_);
}

TEST_F(ParserTest, CommandWords) {
  String target;
  auto build = TOptionsRegistry::RegisterCommand(u"Build", u"b", u"builds", u"", u"build [options]");
  build.RegisterUnNamedOption<String>(u"target", u"what to build", [&](const String& v) { target = v; });
  // The command's own "out" shadows the global one.
  String buildOut;
  build.RegisterOption<String>(u"out", u"", u"build output", [&](const String& v) { buildOut = v; });

  // BUILD picks the command whatever its case, and --out goes to the command's own option. The
  // later "build" is then an ordinary word for the positional option, and "extra" finds no
  // positional option left.
  auto result = Parse({u"BUILD", u"--out:x", u"build", u"extra"});
  // The result carries the name as registered, not as typed.
  EXPECT_EQ(result->GetCommandName(), u"Build");
  EXPECT_EQ(buildOut, u"x");
  EXPECT_EQ(out_, u"<unset>");
  EXPECT_EQ(target, u"build");  // a second command word fills a positional option
  EXPECT_EQ(result->GetErrorText(), u"Unknown option : extra\r\n");

  // The command of the previous call is not remembered: without a command word, "out" means the
  // global option again.
  EXPECT_EQ(Parse({u"--out:y"})->GetCommandName(), u"");
  EXPECT_EQ(out_, u"y");
  // Global options stay reachable after a command word.
  verbose_ = false;
  EXPECT_FALSE(Parse({u"build", u"-v"})->GetHasErrors());
  EXPECT_TRUE(verbose_);
}

TEST_F(ParserTest, RequiredOptionsAreReportedInOrder) {
  TOptionsRegistry::RegisterOption<String>(u"must", u"", u"", nullptr)->Required();
  TOptionsRegistry::RegisterUnNamedOption<String>(u"first", u"", nullptr)->Required();
  TOptionsRegistry::RegisterUnNamedOption<String>(u"second", u"", nullptr)->Required();
  auto run = TOptionsRegistry::RegisterCommand(u"run", u"", u"", u"", u"");
  run.RegisterOption<String>(u"task", u"", u"", nullptr)->Required();
  run.RegisterUnNamedOption<String>(u"script", u"", nullptr)->Required();

  // Global options are reported before those of the command. The global ones start with the named
  // option, the command's with the positional one. "second" is missing as well but gets no
  // message: of several missing positional options in one set, only the first is reported.
  EXPECT_EQ(Parse({u"run"})->GetErrorText(),
            u"Required option [must] was not specified\r\n"
            u"Required parameter <first> was not specified\r\n"
            u"Required parameter <script> was not specified\r\n"
            u"Required option [task] was not specified\r\n");
  // A value that fails to convert is reported once, not also as missing.
  TOptionsRegistry::RegisterOption<int>(u"level", u"", u"", nullptr)->Required();
  // "a" and "b" fill the two global positional options. No command is chosen, so the requirements
  // of run do not apply.
  EXPECT_EQ(Parse({u"--must:1", u"a", u"b", u"--level:x"})->GetErrorText(),
            u"Error setting option : level to x : 'x' is not a valid integer value\r\n");
}

TEST_F(ParserTest, PositionalOptionConversionErrorNamesTheOption) {
  TOptionsRegistry::RegisterUnNamedOption<int>(u"n", u"", nullptr);
  // The argument itself carries no option name, so the message uses the one given at registration.
  EXPECT_EQ(Parse({u"abc"})->GetErrorText(), u"Error setting option : n to abc : 'abc' is not a valid integer value\r\n");
}

TEST_F(ParserTest, ExceptionFromTheProgramsProcedureBecomesAMessage) {
  // Not only the project's own Exception has to be caught here: the text of a standard exception
  // ends up in the message as well.
  TOptionsRegistry::RegisterOption<String>(u"bad", u"", u"", [](const String&) { throw std::runtime_error("boom"); });
  EXPECT_EQ(Parse({u"--bad:1"})->GetErrorText(), u"Error setting option : bad to 1 : boom\r\n");
}

TEST_F(ParserTest, ParseReadsTheProgramsOwnArguments) {
  // Whatever the test runner passed (--gtest_... options) is unknown here, one message each.
  std::size_t given = 0;
  // Empty arguments are passed over without a message, so they are left out of the count.
  for (const auto& arg : GetProgramArguments()) given += arg.empty() ? 0 : 1;
  EXPECT_EQ(TOptionsRegistry::Parse()->GetErrors().size(), given);
}

// --- Parameter files ---

TEST_F(ParserTest, ParameterFileLinesAreArguments) {
  // Both kinds of line end occur here, and the empty line between them yields no argument. Blanks
  // within a line do not split it, so a value needs no quotes.
  String path = WriteFile("args.txt", "--out:a --verbose\r\n\r\n--count:7\n");
  auto result = Parse({u"--params:" + path});
  EXPECT_FALSE(result->GetHasErrors()) << ToUTF8(result->GetErrorText());
  EXPECT_EQ(out_, u"a --verbose");  // one line is one argument
  EXPECT_FALSE(verbose_);
  EXPECT_EQ(count_, 7);
}

TEST_F(ParserTest, ParameterFileEncodings) {
  // UTF-16 LE with its mark, and UTF-8 without one.
  std::u16string text = u"\uFEFF--out:\u00e9t\u00e9\r\n--count:3";
  // Copies the code units as they lie in memory, two bytes each, so the file is UTF-16 LE only on
  // a little-endian machine. The leading mark is then stored as FF FE.
  std::string bytes(reinterpret_cast<const char*>(text.data()), text.size() * 2);
  EXPECT_FALSE(Parse({u"@params:" + WriteFile("u16.txt", bytes)})->GetHasErrors());
  EXPECT_EQ(out_, u"\u00e9t\u00e9");
  EXPECT_EQ(count_, 3);
  // The three bytes E2 82 AC are the UTF-8 form of U+20AC; with no mark in front, the file must be
  // read as UTF-8.
  EXPECT_FALSE(Parse({u"@params:" + WriteFile("u8.txt", "--out:\xe2\x82\xac")})->GetHasErrors());
  EXPECT_EQ(out_, u"\u20ac");
}

TEST_F(ParserTest, MissingOrUnreadableParameterFiles) {
  String missing = PathOf("missing.txt");
  EXPECT_EQ(Parse({u"--params:" + missing})->GetErrorText(), u"Parameter File [" + missing + u"] does not exist\r\n");
  String folder = PathOf("");
  // A folder is reported in the same words as a missing file, unlike the pipe below, which exists
  // but is refused as not regular.
  EXPECT_EQ(Parse({u"--params:" + folder})->GetErrorText(), u"Parameter File [" + folder + u"] does not exist\r\n");
  // A pipe is never opened (that would wait for a writer) nor read.
  String fifo = PathOf("fifo");
  ASSERT_EQ(mkfifo(ToUTF8(fifo).c_str(), 0600), 0);
  EXPECT_EQ(Parse({u"--params:" + fifo})->GetErrorText(),
            u"Error parsing Parameter File [" + fifo + u"] : Not a regular file\r\n");
}

TEST_F(ParserTest, ParameterFileWithoutAReportedSizeIsReadToItsEnd) {
  // Files under /proc report a size of 0; every line of this one is an unknown argument.
  auto result = Parse({u"--params:/proc/self/status"});
  // A reader that trusted the reported size would find no lines at all. How many there are depends
  // on the kernel, so only a lower bound is checked.
  EXPECT_GT(result->GetErrors().size(), 5u);
  EXPECT_EQ(result->GetErrors()[0].FileName, u"/proc/self/status");
}

TEST_F(ParserTest, ParameterFileThatNamesItselfIsReadOnce) {
  String self = PathOf("self.txt");
  // The second line names the file itself. The lines around it must still take effect, so only
  // that one argument is refused.
  WriteFile("self.txt", "--count:1\n--params:" + ToUTF8(self) + "\n--out:after\n");
  auto result = Parse({u"--params:" + self});
  EXPECT_EQ(result->GetErrorText(), u"Error parsing Parameter File [" + self +
                                        u"] : The parameter file names itself, directly or through another "
                                        u"parameter file\r\n");
  EXPECT_EQ(count_, 1);
  EXPECT_EQ(out_, u"after");
  auto errors = result->GetErrors();
  ASSERT_EQ(errors.size(), 1u);
  // The error points to the place where the file is named again: the second line of the file, not
  // the argument on the command line.
  EXPECT_EQ(errors[0].FileName, self);
  EXPECT_EQ(errors[0].Position, 2);

  // Through a second file, and through a link to the first.
  String a = PathOf("a.txt"), b = PathOf("b.txt"), link = PathOf("link.txt");
  // The chain runs a, b, link and back to a. The link has another path than a, so comparing path
  // texts would not notice the circle at that step; the file behind the path has to be compared.
  WriteFile("a.txt", "--params:" + ToUTF8(b));
  WriteFile("b.txt", "--params:" + ToUTF8(link));
  std::filesystem::create_symlink(ToUTF8(a), ToUTF8(link));
  EXPECT_EQ(Parse({u"--params:" + a})->GetErrors().size(), 1u);
}

TEST_F(ParserTest, DeepOrLargeParameterFilesAreRefused) {
  // With the limit of 32 that the message states, f0 to f33 each name the next file and f34 sets
  // the count. The chain is cut before f34, so there is one error and the count keeps its -1.
  const int depth = TCommandLineParser::MaxParameterFileDepth + 2;
  for (int i = 0; i < depth; ++i)
    WriteFile("f" + std::to_string(i), "--params:" + ToUTF8(PathOf("f" + std::to_string(i + 1))) + "\n");
  WriteFile("f" + std::to_string(depth), "--count:5\n");
  auto result = Parse({u"--params:" + PathOf("f0")});
  ASSERT_EQ(result->GetErrors().size(), 1u);
  EXPECT_NE(result->GetErrorText().find(u"nested more than 32 deep"), String::npos);
  EXPECT_EQ(count_, -1);

  // One byte over the limit. The expected message spells out both limits, so changing the
  // constants means changing this text too.
  String big = WriteFile("big.txt", std::string(TCommandLineParser::MaxParameterFileSize + 1, 'x'));
  auto large = Parse({u"--params:" + big});
  EXPECT_EQ(large->GetErrorText(), u"Error parsing Parameter File [" + big +
                                       u"] : Parameter files may hold at most 4194304 bytes (16777216 bytes in "
                                       u"all of a command line)\r\n");
}

TEST_F(ParserTest, ParameterFileMayChooseACommand) {
  String target;
  auto build = TOptionsRegistry::RegisterCommand(u"build", u"", u"", u"", u"");
  build.RegisterUnNamedOption<String>(u"target", u"", [&](const String& v) { target = v; });
  // The first line chooses the command and the second fills its positional option. That choice
  // outlasts the file: parsing continues with the next argument, and the global count is still
  // found.
  String path = WriteFile("cmd.txt", "build\nall\n");
  auto result = Parse({u"--params:" + path, u"--count:2"});
  EXPECT_FALSE(result->GetHasErrors()) << ToUTF8(result->GetErrorText());
  EXPECT_EQ(result->GetCommandName(), u"build");
  EXPECT_EQ(target, u"all");
  EXPECT_EQ(count_, 2);
}

}  // namespace
}  // namespace taskelo::testing

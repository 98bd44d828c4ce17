// What the console runner takes from its command line and what it says about a project before
// it runs it, checked through qxcmd as a child process: the lists named to run, variables set on
// the command line, the version and the help, a missing project however it is named, warnings of
// the reader, and the validation that comes before any action runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qxcmd_dir_test.h"

namespace {

using taskelo::test_support::RunQxcmd;
using TRun = taskelo::test_support::TChildRun;

const char* const kListIDs[] = {"{8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E11}", "{C4D2A9F1-6B7E-4A3C-9D8F-0E1B2C3D4E22}"};
const char* const kMissingID = "{F7A5D2C4-9EA1-4D6F-8A12-3B4C5D6E7F55}";

std::string List(int id, const std::string& name, const std::string& actions, const std::string& extra = "") {
  return "    target\r\n    begin\r\n      name = " + name + "\r\n      targetid = " + kListIDs[id] + "\r\n" + extra +
         "      trootaction\r\n      begin\r\n" + actions + "      end\r\n    end\r\n";
}

// Sets Seen to a text (which may name variables), under a description.
std::string SetSeen(const std::string& description, const std::string& value, const std::string& extra = "") {
  return "        action.variable.set\r\n        begin\r\n          description = \"" + description +
         "\"\r\n          newvalue = \"" + value + "\"\r\n          variablename = Seen\r\n" + extra + "        end\r\n";
}

std::string Variable(const std::string& name, const std::string& value, const std::string& type = "") {
  return "    variable\r\n    begin\r\n      defaultvalue = \"" + value + "\"\r\n      name = " + name +
         "\r\n      variablescope = vtProject\r\n" + (type.empty() ? "" : "      variabletype = " + type + "\r\n") +
         "    end\r\n";
}

std::string Project(const std::string& lists, const std::string& variables = Variable("Seen", "")) {
  return "project\r\nbegin\r\n  name = T\r\n  targets\r\n  begin\r\n" + lists +
         "  end\r\n  variables\r\n  begin\r\n    name = Project\r\n" + variables + "  end\r\nend\r\n";
}

using QxcmdCommandLineTest = QxcmdDirTest;

// The list named on the command line runs whatever the project's other lists are called, also
// when none of them is the main list.
TEST_F(QxcmdCommandLineTest, TheNamedListRunsWithoutAMainList) {
  Write("a.qxp5", Project(List(0, "A", SetSeen("Mark", "ran A"))));
  TRun run = Run("a.qxp5 --actionlist:A");
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("Info: Variable Seen set to: ran A\n")) << run.Output;
  EXPECT_TRUE(run.Has("Action list [A] completed\n")) << run.Output;
  EXPECT_FALSE(run.Has("failed without an error message")) << run.Output;

  // Two lists, neither of them the main one, run in the order given.
  Write("ab.qxp5", Project(List(0, "A", SetSeen("Mark", "%Seen%A")) + List(1, "B", SetSeen("Mark", "%Seen%B"))));
  TRun both = Run("ab.qxp5 '--actionlist:B;A'");
  EXPECT_EQ(both.ExitCode, 0) << both.Output;
  EXPECT_TRUE(both.Has("Info: Variable Seen set to: BA\n")) << both.Output;
}

TEST_F(QxcmdCommandLineTest, AnUnknownListNamesTheListsTheProjectHas) {
  Write("a.qxp5", Project(List(0, "Default", SetSeen("Mark", "x")) + List(1, "Build", SetSeen("Mark", "y"))));
  TRun run = Run("a.qxp5 --actionlist:Nope");
  EXPECT_EQ(run.ExitCode, 2) << run.Output;
  EXPECT_TRUE(run.Has("Error: Action List [Nope] not found in the project.\n")) << run.Output;
  EXPECT_TRUE(run.Has("The project's action lists: [Default], [Build]\n")) << run.Output;
}

TEST_F(QxcmdCommandLineTest, VersionAndHelp) {
  TRun version = Run("--version");
  EXPECT_EQ(version.ExitCode, 0) << version.Output;
  EXPECT_EQ(version.Output.rfind("qxcmd ", 0), 0u) << version.Output;
  EXPECT_NE(version.Output.find_first_of("0123456789"), std::string::npos) << version.Output;

  TRun help = Run("--help");
  EXPECT_EQ(help.ExitCode, 0) << help.Output;
  for (const char* text : {"--actionlist:<actionlist>", "--exporthtml:<exporthtml>", "--packages:<packages>",
                           "--var:<Name>=<Value>", "--version", "--context:<context>", "--triggerfiles:<triggerfiles>",
                           "Return codes:", "  0 OK\n", "  1 BUILDFAILED\n", "  2 INVALIDARGS\n", "  3 FILENOTFOUND\n",
                           "  8 RUNABORTED\n", "  9 PROJECTLOADERROR\n", "  11 VALIDATIONERROR\n",
                           "  14 ERRORSETTINGVARIABLE\n", "  15 UNHANDLEDEXCEPTION\n", "  23 EMPTYMAINACTIONLIST\n",
                           "  9999 TERMINATED (never qxcmd's exit status: no exit status can carry it)\n",
                           "qxcmd's own errors", "standard error", "a closed pipe"})
    EXPECT_TRUE(help.Has(text)) << text << "\n" << help.Output;
}

// qxcmd's own errors go to standard error, whatever stops it; the run's lines (its "Error:" lines
// too) and the return code go to standard output.
TEST_F(QxcmdCommandLineTest, TheRunnersOwnErrorsGoToStandardError) {
  Write("p.qxp5", Project(List(0, "Default", SetSeen("Mark", "x"))));
  Write("broken.qxp5", "project\r\nbegin\r\n  name = ");
  Write("context.xml", "<context");
  Write("fails.qxp5", Project(List(0, "Default", "        action.raise\r\n        begin\r\n          exceptionmessage = boom\r\n        end\r\n")));
  struct TCase {
    const char* Args;
    int Code;
    const char* Error;  // on standard error
  } const cases[] = {
      {"p.qxp5 --nosuch", 2, "Unknown command line option"},
      {"missing.qxp5", 3, "Error: File : missing.qxp5 - does not exist!"},
      {"broken.qxp5", 9, "Error: "},
      {"p.qxp5 --var:nothing", 2, "Error: --var takes Name=Value"},
      {"p.qxp5 --var:Nobody=1", 14, "Error: the project has no variable [Nobody]"},
      {"p.qxp5 -context:context.xml", 2, "Error: the build context could not be read from context.xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args);
    TRun run = taskelo::test_support::RunQxcmdApart(Dir.string(), c.Args);
    EXPECT_EQ(run.ExitCode, c.Code) << run.Output << run.Errors;
    EXPECT_NE(run.Errors.find(c.Error), std::string::npos) << run.Errors;
    EXPECT_EQ(run.Output.find("Error"), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("Return code: " + std::to_string(c.Code) + " ("), std::string::npos) << run.Output;
  }
  // A failing action's "Error:" line is the run's, on standard output.
  TRun failed = taskelo::test_support::RunQxcmdApart(Dir.string(), "fails.qxp5");
  EXPECT_EQ(failed.ExitCode, 1) << failed.Output << failed.Errors;
  EXPECT_NE(failed.Output.find("Error: boom"), std::string::npos) << failed.Output;
  EXPECT_EQ(failed.Errors, "") << failed.Errors;
}

// A project that is not there is reported as missing (3), whether its path is relative or
// absolute (which the command-line library would otherwise read as an option).
TEST_F(QxcmdCommandLineTest, AMissingProjectIsNotFoundHoweverItIsNamed) {
  // "/a:nosuch.qxp5" reads like the option "-a:" (--actionlist) too: with no other project named,
  // it is the project.
  for (const std::string& name : {std::string("missing.qxp5"), (Dir / "missing.qxp5").string(),
                                  (Dir / "no" / "such" / "missing.qxp5").string(), std::string("/a:nosuch.qxp5"),
                                  std::string("/actionlist:nosuch.qxp5")}) {
    SCOPED_TRACE(name);
    TRun run = Run("'" + name + "'");
    EXPECT_EQ(run.ExitCode, 3) << run.Output;
    EXPECT_TRUE(run.Has("Return code: 3 (FILENOTFOUND)")) << run.Output;
    EXPECT_FALSE(run.Has("Unknown command line option")) << run.Output;
  }
  // An option written with "/" is still an option.
  Write("p.qxp5", Project(List(0, "Default", SetSeen("Mark", "x")) + List(1, "Other", SetSeen("Mark", "other"))));
  TRun slash = Run("p.qxp5 /actionlist:Other");
  EXPECT_EQ(slash.ExitCode, 0) << slash.Output;
  EXPECT_TRUE(slash.Has("Info: Variable Seen set to: other\n")) << slash.Output;
  TRun before = Run("/a:Other p.qxp5");
  EXPECT_EQ(before.ExitCode, 0) << before.Output;
  EXPECT_TRUE(before.Has("Info: Variable Seen set to: other\n")) << before.Output;
  // An argument that names an existing file is the project wherever it stands, also after an
  // option written with "/".
  const std::string absolute = (Dir / "p.qxp5").string();
  for (const std::string& args : {"/a:Other '" + absolute + "'", "/var:Seen=1 /a:Other '" + absolute + "'",
                                  "'" + absolute + "' /a:Other"}) {
    SCOPED_TRACE(args);
    TRun run = Run(args);
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_TRUE(run.Has("Info: Variable Seen set to: other\n")) << run.Output;
  }
  // An absolute path holding ":" that names a project runs it.
  std::filesystem::copy_file(Dir / "p.qxp5", Dir / "a:p.qxp5");
  TRun colon = Run("'" + (Dir / "a:p.qxp5").string() + "'");
  EXPECT_EQ(colon.ExitCode, 0) << colon.Output;
  EXPECT_TRUE(colon.Has("Info: Variable Seen set to: x\n")) << colon.Output;
}

// A project path that names no regular file is refused by its type before anything opens it,
// with 3 naming the file and why: a folder, a FIFO (whose open would wait for a writer for ever,
// deaf to a stop), a link to a device that reads without end (/dev/zero), and a file far larger
// than any project (a sparse one: its size costs no disk). The SIGKILL time limit only keeps a
// qxcmd that hangs or reads without end from holding the suite up.
TEST_F(QxcmdCommandLineTest, AProjectThatIsNoRegularFileIsRefusedByItsType) {
  std::filesystem::create_directory(Dir / "folder.qxp5");
  ASSERT_EQ(mkfifo((Dir / "fifo.qxp5").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", Dir / "zero.qxp5");
  {
    std::ofstream(Dir / "huge.qxp5", std::ios::binary) << "project\r\n";
  }
  std::filesystem::resize_file(Dir / "huge.qxp5", std::uintmax_t{600} << 20);
  const std::pair<const char*, const char*> cases[] = {
      {"folder.qxp5", "Error: the project could not be read from folder.qxp5: it is a folder\n"},
      {"fifo.qxp5", "Error: the project could not be read from fifo.qxp5: it is a FIFO (a named pipe), not a regular file\n"},
      {"zero.qxp5", "Error: the project could not be read from zero.qxp5: it is a device, not a regular file\n"},
      {"huge.qxp5", "Error: the project could not be read from huge.qxp5: it holds 629145600 bytes, more than the "
                    "536870912 bytes a file read here may hold\n"},
  };
  for (const auto& [name, said] : cases) {
    SCOPED_TRACE(name);
    TRun run = taskelo::test_support::RunCommandLineApart("cd '" + Dir.string() + "' && timeout -s KILL 20 '" +
                                                          TASKELO_QXCMD_PATH + "' " + name);
    EXPECT_EQ(run.ExitCode, 3) << run.Output << run.Errors;
    EXPECT_NE(run.Errors.find(said), std::string::npos) << run.Errors;
    EXPECT_TRUE(run.Has("Return code: 3 (FILENOTFOUND)\n")) << run.Output;
  }
}

// --var sets a project variable after the reset to its defaults, so the run sees the value given;
// a variable the project does not have, or a value its type refuses, stops qxcmd with 14.
TEST_F(QxcmdCommandLineTest, VariablesGivenOnTheCommandLine) {
  Write("v.qxp5", Project(List(0, "Default", SetSeen("Show", "%Who% %Count%")),
                          Variable("Seen", "") + Variable("Who", "nobody") + Variable("Count", "1", "btInteger")));
  TRun run = Run("v.qxp5 --var:Who=Ann --var:Count=42");
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("Info: Variable Seen set to: Ann 42\n")) << run.Output;

  struct TCase {
    const char* Args;
    const char* Said;
  } const cases[] = {
      {"--var:Nobody=1", "Error: the project has no variable [Nobody] to set from the command line."},
      {"--var:Count=many", "Error: the variable [Count] cannot be set to \"many\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args);
    TRun bad = Run(std::string("v.qxp5 ") + c.Args);
    EXPECT_EQ(bad.ExitCode, 14) << bad.Output;
    EXPECT_TRUE(bad.Has(c.Said)) << bad.Output;
    EXPECT_TRUE(bad.Has("Return code: 14 (ERRORSETTINGVARIABLE)")) << bad.Output;
    EXPECT_FALSE(bad.Has("Variable Seen set to")) << bad.Output;
  }
}

// Several calls of one function in a text, one inside another's argument: each call reads its
// own arguments.
TEST_F(QxcmdCommandLineTest, EachCallOfAFunctionTakesItsOwnArguments) {
  Write("f.qxp5", Project(List(0, "Default",
                               SetSeen("Show", "%Who.SubString(1,2)%-%Who.SubString(3,3)%-"
                                               "%Who.SubString(%Who.SubString(7,1)%,2)%-"
                                               "%Who.SubString(1,5).Length%-%Who.SubString(2,1).Length%")),
                          Variable("Seen", "") + Variable("Who", "nobody4")));
  TRun run = Run("f.qxp5");
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("Info: Variable Seen set to: no-bod-od-5-1\n")) << run.Output;
}

// A name that no property has is ignored, as files of other versions need, but said with its
// line before the run.
TEST_F(QxcmdCommandLineTest, UnknownPropertiesAreWarnedOfWithTheirLines) {
  const std::string text = Project(List(0, "Default",
                                        "        action.variable.set\r\n        begin\r\n"
                                        "          descripton = \"Typo\"\r\n          newvalue = x\r\n"
                                        "          variablename = Seen\r\n        end\r\n"));
  Write("w.qxp5", text);
  // The line of the misspelt name, counted in the text as written.
  const int line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(text.find("descripton")), '\n'));
  TRun run = Run("w.qxp5");
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  const std::string warning =
      "Warning: unknown property \"descripton\" of action.variable.set, line " + std::to_string(line) + "\n";
  EXPECT_TRUE(run.Has(warning)) << run.Output;
  EXPECT_LT(run.Output.find(warning), run.Output.find("Action list [Default]")) << run.Output;
  EXPECT_TRUE(run.Has("Info: Variable Seen set to: x\n")) << run.Output;
}

// The XML form warns as the text form does: each name that no property of its object has, with
// the line it stands on; a project the XML writer wrote (the example) gives no warning.
TEST_F(QxcmdCommandLineTest, UnknownPropertiesOfTheXMLFormAreWarnedOfWithTheirLines) {
  const std::string text = std::string(
                               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<taskelo>\n  <project>\n"
                               "    <name>T</name>\n    <colour>red</colour>\n    <targets>\n      <target>\n"
                               "        <name>Default</name>\n        <targetid>") +
                           kListIDs[0] +
                           "</targetid>\n        <trootaction>\n          <action.variable.set>\n"
                           "            <descripton>Typo</descripton>\n            <newvalue>x</newvalue>\n"
                           "            <variablename>Seen</variablename>\n          </action.variable.set>\n"
                           "        </trootaction>\n      </target>\n    </targets>\n    <variables>\n"
                           "      <name>Project</name>\n      <variable>\n        <name>Seen</name>\n"
                           "        <variablescope>vtProject</variablescope>\n      </variable>\n    </variables>\n"
                           "  </project>\n</taskelo>\n";
  Write("w.qxx5", text);
  const auto lineOf = [&](const char* name) {
    return std::to_string(1 + std::count(text.begin(), text.begin() + static_cast<long>(text.find(name)), '\n'));
  };
  TRun run = Run("w.qxx5");
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  for (const std::string& warning :
       {"Warning: unknown property \"colour\" of project, line " + lineOf("<colour>") + "\n",
        "Warning: unknown property \"descripton\" of action.variable.set, line " + lineOf("<descripton>") + "\n"}) {
    EXPECT_TRUE(run.Has(warning)) << warning << run.Output;
    EXPECT_LT(run.Output.find(warning), run.Output.find("Action list [Default]")) << run.Output;
  }
  EXPECT_TRUE(run.Has("Info: Variable Seen set to: x\n")) << run.Output;

  const std::filesystem::path examples = std::filesystem::path(TASKELO_SOURCE_DIR) / "examples";
  for (const char* file : {"hello.qxx5", "greeter.qxp5"}) std::filesystem::copy_file(examples / file, Dir / file);
  TRun example = Run("hello.qxx5");
  EXPECT_EQ(example.ExitCode, 0) << example.Output;
  EXPECT_FALSE(example.Has("Warning: unknown property")) << example.Output;
}

// The XML form refuses what its property cannot hold as the text form does: the load fails naming
// the property, the value and the line, and nothing runs with a default in its place.
TEST_F(QxcmdCommandLineTest, AValueTheXMLFormCannotTakeFailsTheLoad) {
  const std::pair<const char*, const char*> cases[] = {
      {"<enabled>maybe</enabled>", "Invalid value for property \"enabled\""},
      {"<actiontextcolor>red</actiontextcolor>", "Invalid value for property \"actiontextcolor\""},
  };
  for (const auto& [element, expected] : cases) {
    SCOPED_TRACE(element);
    const std::string text = std::string(
                                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<taskelo>\n  <project>\n"
                                 "    <name>T</name>\n    <targets>\n      <target>\n"
                                 "        <name>Default</name>\n        <targetid>") +
                             kListIDs[0] +
                             "</targetid>\n        <trootaction>\n          <action.variable.set>\n"
                             "            <newvalue>x</newvalue>\n            " +
                             element +
                             "\n            <variablename>Seen</variablename>\n          </action.variable.set>\n"
                             "        </trootaction>\n      </target>\n    </targets>\n    <variables>\n"
                             "      <name>Project</name>\n      <variable>\n        <name>Seen</name>\n"
                             "        <variablescope>vtProject</variablescope>\n      </variable>\n    </variables>\n"
                             "  </project>\n</taskelo>\n";
    Write("v.qxx5", text);
    const long line = 1 + std::count(text.begin(), text.begin() + static_cast<long>(text.find(element)), '\n');
    TRun run = Run("v.qxx5");
    EXPECT_EQ(run.ExitCode, 9) << run.Output;
    EXPECT_TRUE(run.Has(expected)) << run.Output;
    EXPECT_TRUE(run.Has("(line " + std::to_string(line) + ")")) << run.Output;
    EXPECT_FALSE(run.Has("Action list [Default]")) << run.Output;
  }
}

// An If whose operator is none of the If's operators would compare by "=": the project fails
// validation, naming the operator, and nothing runs.
TEST_F(QxcmdCommandLineTest, AnIfWithAnUnknownOperatorFailsValidation) {
  Write("if.qxp5", Project(List(0, "Default",
                                SetSeen("Before", "ran") +
                                    "        action.ifthen\r\n        begin\r\n          description = \"Check\"\r\n"
                                    "          lhsstoragestring = abc\r\n          operatorsstoragestring = endswith\r\n"
                                    "          rhsstoragestring = abc\r\n        end\r\n")));
  TRun run = Run("if.qxp5");
  EXPECT_EQ(run.ExitCode, 11) << run.Output;
  EXPECT_TRUE(run.Has("unknown operator \"endswith\"")) << run.Output;
  EXPECT_TRUE(run.Has("Return code: 11 (VALIDATIONERROR)")) << run.Output;
  EXPECT_FALSE(run.Has("Variable Seen set to")) << run.Output;
}

// A dependency on a list the project does not hold is a validation error: qxcmd exits 11 before
// any action runs, naming it.
TEST_F(QxcmdCommandLineTest, AMissingDependencyFailsValidationBeforeAnythingRuns) {
  const std::string dependency = std::string("      target.dependencies\r\n      begin\r\n        target.dependency\r\n"
                                             "        begin\r\n          targetid = ") +
                                 kMissingID + "\r\n          enabled = true\r\n        end\r\n      end\r\n";
  Write("dep.qxp5", Project(List(0, "Default", SetSeen("Mark", "ran"), dependency)));
  TRun run = Run("dep.qxp5");
  EXPECT_EQ(run.ExitCode, 11) << run.Output;
  EXPECT_TRUE(run.Has(std::string("Error: Action list [Default]: Dependencies: Action List [") + kMissingID +
                      "] is not in the project."))
      << run.Output;
  EXPECT_TRUE(run.Has("Return code: 11 (VALIDATIONERROR)")) << run.Output;
  EXPECT_FALSE(run.Has("Action list [Default]\n")) << run.Output;
  EXPECT_FALSE(run.Has("Variable Seen set to")) << run.Output;
}

// A While whose condition raises inside a Try: the While fails as any action does, so the Try's
// Catch runs and the run goes on after the End.
TEST_F(QxcmdCommandLineTest, AWhileConditionThatRaisesIsCaughtByTheCatch) {
  const std::string loop =
      "          action.while\r\n          begin\r\n            description = \"Loop\"\r\n"
      "            tbuildscript\r\n            begin\r\n              name = Condition\r\n"
      "              scriptlanguage = JavaScript\r\n              script >\r\n                beginscript\r\n"
      "                throw new Error('broken condition');\r\n                endscript\r\n            end\r\n"
      "          end\r\n";
  Write("while.qxp5",
        Project(List(0, "Default",
                     "        action.try\r\n        begin\r\n          description = \"Guard\"\r\n" + loop +
                         "        end\r\n        action.catch\r\n        begin\r\n" +
                         SetSeen("Handle", "caught") +
                         "        end\r\n        action.end\r\n        begin\r\n        end\r\n" +
                         SetSeen("After", "%Seen% after"))));
  TRun run = Run("while.qxp5");
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("Error In Execute Condition (JavaScript)")) << run.Output;
  EXPECT_TRUE(run.Has("broken condition")) << run.Output;
  EXPECT_TRUE(run.Has("    Loop ... Failed\n")) << run.Output;
  EXPECT_TRUE(run.Has("Info: Variable Seen set to: caught after\n")) << run.Output;
  EXPECT_TRUE(run.Has("Return code: 0 (OK)")) << run.Output;
}

}  // namespace

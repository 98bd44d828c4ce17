// Runs the console runner as a child process and checks what it prints, its exit code and the
// run log it leaves behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "../../core/foundation/utils/temp_dir.h"
#include "core/init/core_init.h"
#include "core/logging/log_archive.h"
#include "support/child_run.h"

namespace {

using taskelo::test_support::RunQxcmd;
using TRun = taskelo::test_support::TChildRun;

bool Has(const TRun& run, const std::string& line) { return run.Has(line); }

// Each test works in a folder of its own: qxcmd writes the project's run log beside the
// project, so the examples are copied there, out of the source tree and apart from other tests.
class QxcmdTest : public ::testing::Test {
 protected:
  // Binary mode keeps the CRLF line ends of the project text as given. The stream is a temporary
  // that closes at the end of the statement, so the file is complete on disk before a child
  // process reads it. A second call with the same name replaces the file.
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(Dir / name, std::ios::binary) << text;
  }
  // Copies examples/<name> into the folder; its path there.
  // The other example projects come along: the example includes one of them.
  std::string CopyExample(const std::string& name) {
    namespace fs = std::filesystem;
    // The walk is not recursive: only project files at the top level of examples are copied, so a
    // test that needs a subfolder copies it itself. The name plays no part in the choice of files,
    // it only forms the returned path.
    for (const auto& entry : fs::directory_iterator(fs::path(TASKELO_SOURCE_DIR) / "examples")) {
      const auto ext = entry.path().extension();
      // Files already in the folder are kept. Without that check a second call in one test would
      // throw, because copy_file refuses an existing target by default.
      if (entry.is_regular_file() && (ext == ".qxp5" || ext == ".qxx5") && !fs::exists(Dir / entry.path().filename()))
        fs::copy_file(entry.path(), Dir / entry.path().filename());
    }
    return (Dir / name).string();
  }
  // Wraps action blocks in a project with one target, Default. The actions must be complete CRLF
  // lines, since the closing lines follow directly; an empty string gives an action list with
  // nothing in it. The text ends in the project's own closing "end" with no line break after it,
  // and callers rely on that to insert further sections before it.
  static std::string Project(const std::string& actions) {
    return "project\r\nbegin\r\n  name = T\r\n  targets\r\n  begin\r\n    target\r\n    begin\r\n"
           "      name = Default\r\n      targetid = {8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E11}\r\n"
           "      trootaction\r\n      begin\r\n" +
           actions + "      end\r\n    end\r\n  end\r\nend";
  }
  // Must stay declared before Dir: members are initialised in order of declaration, and Dir takes
  // its value from Temp.
  taskelo::utils_test::TempDir Temp;
  std::filesystem::path Dir{Temp.path()};
};

// The parameter is the file name of the example to run, so one list of expected output covers each
// form of the project.
class QxcmdExample : public QxcmdTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(QxcmdExample, RunsTheHelloProjectToSuccess) {
  CopyExample(GetParam());
  TRun run = RunQxcmd(Dir.string(), GetParam());
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  // The texts include their line end, which tells similar lines apart: "Action list [Prepare]"
  // plus a line break cannot match "Action list [Prepare] completed". The leading spaces ask for
  // at least that much indentation, which is how nesting shows in the output.
  const char* expected[] = {
      "Action list [Prepare]\n",
      "    Info: Variable Status set to: Prepared for Taskelo users\n",
      "Action list [Prepare] completed\n",
      "Action list [Default]\n",
      "    Info: Variable Greeting set to: Hello from Taskelo 1.2.3\n",
      "  Announce a major release ... Skipped\n",  // its JavaScript condition is false
      "    Compile ... Completed\n",
      "  Build steps ... Completed\n",
      "      Error: Taskelo 1.2.3 cannot be released today\n",
      "    Fail on purpose ... Failed\n",
      "      Info: Variable Status set to: handled: compiled Taskelo and packaged it\n",
      "    Success: Expression evaluated True - child actions will be run\n",
      "      Info: Variable Verdict set to: recovered\n",
      "  Otherwise ... Skipped\n",
      "      Info: Variable Steps set to: [1][2][3]\n",
      "    Success: No more items found - iteration ended\n",
      "  Check in parallel ... Completed\n",
      "    Action list [Report]\n",
      "        Info: Variable Report set to: Release 1.2.3: recovered after steps [1][2][3], documents checked "
      "and tests checked\n",
      "  Write the report ... Completed\n",
      "    Action list [Default]\n",
      "        Info: Variable Greeting set to: Hello from Taskelo 1.2.3, and hello to Taskelo users from "
      "greeter.qxp5\n",
      "    Success: Included project successfully run\n",
      "  Greet from another project ... Completed\n",
      "Action list [Default] completed\n",
      "Return code: 0 (OK)\n",
  };
  EXPECT_FALSE(Has(run, "is a major release")) << run.Output;
  // Each search starts where the previous match began, so a text that only appears earlier in the
  // output counts as missing. Lines that are not listed may stand in between.
  std::size_t at = 0;
  for (const char* line : expected) {
    std::size_t found = run.Output.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << run.Output;
    at = found;
  }
  // The branches of the parallel group finish in either order.
  EXPECT_TRUE(Has(run, "    Info: Variable Documents set to: documents checked\n")) << run.Output;
  EXPECT_TRUE(Has(run, "    Info: Variable Tests set to: tests checked\n")) << run.Output;
}

// Both files must give the same output, line for line as far as the list goes; a change to the
// example has to be made in both of them.
INSTANTIATE_TEST_SUITE_P(Forms, QxcmdExample, ::testing::Values("hello.qxp5", "hello.qxx5"));

// The build example: package actions compile the C sources of a file set in parallel lanes and
// link the program, which runs. A second run compiles only what changed, and a compiler warning
// reaches the log as a warning.
TEST_F(QxcmdTest, TheBuildExampleCompilesAndLinksItsSources) {
  namespace fs = std::filesystem;
  // The whole folder is copied, with its sources and packages, so the objects and the program are
  // built inside the test's folder and the first run starts from the example as it stands in the
  // source tree.
  fs::copy(fs::path(TASKELO_SOURCE_DIR) / "examples" / "build", Dir / "build", fs::copy_options::recursive);
  const std::string out = (Dir / "build/out").string();
  // The project and the package folder are given relative to the folder the run works in, while
  // the paths it reports are absolute.
  TRun run = RunQxcmd(Dir.string(), "build/build.qxp5 --packages:build/packages");
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(Has(run, "Info: built " + out + "/main.o\n")) << run.Output;
  EXPECT_TRUE(Has(run, "Info: built " + out + "/greet.o\n")) << run.Output;
  EXPECT_TRUE(Has(run, "Info: built " + out + "/hello\n")) << run.Output;
  // Running the program shows that the link step made something that works, not just that a file
  // was reported. The single quotes keep a folder path with spaces in one piece for the shell.
  TRun program = taskelo::test_support::RunCommandLine("'" + (Dir / "build/out/hello").string() + "'");
  EXPECT_EQ(program.Output, "Hello, Taskelo!\n");

  // A new source joins the file set without a change to the project. The #warning directive makes
  // the compiler speak without failing, so the run can still end with exit code 0 and the message
  // can be traced to the log.
  std::ofstream(Dir / "build/src/extra.c") << "#warning \"taskelo example warning\"\nint extra(void) { return 1; }\n";
  TRun again = RunQxcmd(Dir.string(), "build/build.qxp5 --packages:build/packages");
  ASSERT_EQ(again.ExitCode, 0) << again.Output;
  EXPECT_TRUE(Has(again, "Info: built " + out + "/extra.o\n")) << again.Output;
  // The new object makes the program out of date, so it is linked again although main.o is not
  // rebuilt.
  EXPECT_TRUE(Has(again, "Info: built " + out + "/hello\n")) << again.Output;
  EXPECT_FALSE(Has(again, "Info: built " + out + "/main.o\n")) << again.Output;  // up to date
  // The compiler's line, logged at the warning level.
  const std::size_t warning = again.Output.find("taskelo example warning");
  ASSERT_NE(warning, std::string::npos) << again.Output;
  // Cuts out the part of the line that stands before the warning text. rfind gives the line break
  // before it and adding 1 moves to the first character of the line; on the very first line rfind
  // gives npos, and npos + 1 wraps to 0, the start of the output.
  const std::size_t lineStart = again.Output.rfind('\n', warning) + 1;
  const std::string line = again.Output.substr(lineStart, warning - lineStart);
  // The level must be the first thing on the line after its indentation: in a line with four
  // leading spaces followed by "Warning: ", both searches give 4. A line that starts with another
  // level, and only quotes the compiler's warning further on, gives two different positions.
  EXPECT_EQ(line.find_first_not_of(' '), line.find("Warning: ")) << line;
  // ReferenceError is what JavaScript reports for a name that is not defined, so its absence shows
  // that no script stumbled over one.
  EXPECT_FALSE(Has(again, "ReferenceError")) << again.Output;
}

using QxcmdOutcomes = QxcmdTest;

// An error that nothing handles ends the run with code 1, and the message of the exception is
// printed as an error line under its action list.
TEST_F(QxcmdOutcomes, AFailingRunExitsWithBuildFailed) {
  Write("fail.qxp5", Project("        action.raise\r\n        begin\r\n          exceptionmessage = Broken\r\n"
                             "        end\r\n"));
  TRun run = RunQxcmd(Dir.string(), "fail.qxp5");
  EXPECT_EQ(run.ExitCode, 1) << run.Output;
  EXPECT_TRUE(Has(run, "  Error: Broken\n")) << run.Output;
  EXPECT_TRUE(Has(run, "Return code: 1 (BUILDFAILED)\n")) << run.Output;
}

// Conditions run in the script engine of their language inside a real run: JavaScript here.
TEST_F(QxcmdOutcomes, JavaScriptConditionsDecideWhichActionsRun) {
  // Makes an action that sets Answer and carries a script named Condition. The condition goes on a
  // line of its own between beginscript and endscript, so it must be script text that fits on one
  // line here.
  auto action = [](const std::string& description, const std::string& condition) {
    return "        action.variable.set\r\n        begin\r\n          description = \"" + description +
           "\"\r\n          newvalue = x\r\n          variablename = Answer\r\n          tbuildscript\r\n"
           "          begin\r\n            name = Condition\r\n            scriptlanguage = JavaScript\r\n"
           "            script >\r\n              beginscript\r\n              " +
           condition + "\r\n              endscript\r\n          end\r\n        end\r\n";
  };
  // The first condition is 2 == 2 and the second 2 == 3, so one action runs and the other is
  // skipped. A skipped action does not fail the run, hence the exit code 0 below.
  std::string project = Project(action("Holds", "1 + 1 == 2") + action("Fails", "1 + 1 == 3"));
  // Declares Answer, the variable both actions set. The last "end" in the text closes the project,
  // so the section lands inside the project and after its targets; searching from the front would
  // hit an inner block.
  project.insert(project.rfind("end"), "  variables\r\n  begin\r\n    variable\r\n    begin\r\n      name = Answer\r\n"
                                       "    end\r\n  end\r\n");
  Write("cond.qxp5", project);
  TRun run = RunQxcmd(Dir.string(), "cond.qxp5");
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(Has(run, "Condition evaluated to True")) << run.Output;
  EXPECT_TRUE(Has(run, "  Holds ... Completed\n")) << run.Output;
  EXPECT_TRUE(Has(run, "  Fails ... Skipped\n")) << run.Output;
}

// The message repeats the file name as it was typed, not as a full path.
TEST_F(QxcmdOutcomes, AMissingFileExitsWithFileNotFound) {
  TRun run = RunQxcmd(Dir.string(), "nothere.qxp5");
  EXPECT_EQ(run.ExitCode, 3) << run.Output;
  EXPECT_TRUE(Has(run, "Error: File : nothere.qxp5 - does not exist!\n")) << run.Output;
  EXPECT_TRUE(Has(run, "Return code: 3 (FILENOTFOUND)\n")) << run.Output;
}

// The failure comes while the project is read, so it has the load error code 9 rather than the 1
// of a run that failed. The output must name the class, or the user could not tell which action is
// at fault.
TEST_F(QxcmdOutcomes, AnUnknownActionClassFailsTheLoad) {
  Write("unknown.qxp5", Project("        action.nosuchthing\r\n        begin\r\n        end\r\n"));
  TRun run = RunQxcmd(Dir.string(), "unknown.qxp5");
  EXPECT_EQ(run.ExitCode, 9) << run.Output;
  EXPECT_TRUE(Has(run, "action.nosuchthing")) << run.Output;
  EXPECT_TRUE(Has(run, "Return code: 9 (PROJECTLOADERROR)\n")) << run.Output;
}

// The project itself loads; it is the command line that asks for something it does not have, so
// the code is 2, the same as for a command line without a project.
TEST_F(QxcmdOutcomes, AnUnknownActionListIsRefusedByName) {
  CopyExample("hello.qxp5");
  TRun run = RunQxcmd(Dir.string(), "hello.qxp5 --actionlist:Nope");
  EXPECT_EQ(run.ExitCode, 2) << run.Output;
  EXPECT_TRUE(Has(run, "Error: Action List [Nope] not found in the project.\n")) << run.Output;
}

// Prepare alone must run. A plain run of the same example goes on to Default, so the absence of
// that list shows that the option limits the run.
TEST_F(QxcmdOutcomes, NamedActionListsRunInTheirOrder) {
  CopyExample("hello.qxp5");
  TRun run = RunQxcmd(Dir.string(), "hello.qxp5 --actionlist:Prepare");
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(Has(run, "Action list [Prepare] completed\n")) << run.Output;
  EXPECT_FALSE(Has(run, "Action list [Default]")) << run.Output;
}

// The run starts in an empty folder beside the project, so the project can only be found through
// the absolute path that CopyExample returns.
TEST_F(QxcmdOutcomes, AnAbsoluteProjectPathIsTheProject) {
  std::string project = CopyExample("hello.qxp5");
  std::filesystem::create_directory(Dir / "elsewhere");
  TRun run = RunQxcmd((Dir / "elsewhere").string(), project);
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
}

// An empty action list is neither a success nor a failed build: it has an exit code of its own.
TEST_F(QxcmdOutcomes, AnEmptyMainActionListHasNothingToRun) {
  Write("empty.qxp5", Project(""));
  TRun run = RunQxcmd(Dir.string(), "empty.qxp5");
  EXPECT_EQ(run.ExitCode, 23) << run.Output;
  EXPECT_TRUE(Has(run, "Return code: 23 (EMPTYMAINACTIONLIST)\n")) << run.Output;
}

// A project that fails validation does not run: each problem is named with its list, action and
// property. A disabled action is not validated.
TEST_F(QxcmdOutcomes, AProjectThatFailsValidationDoesNotRun) {
  // Left open on purpose: the block has no closing "end", so that each project below can add
  // members to the action before closing it. It names no variable and has no text, which makes two
  // validation errors.
  const std::string append = "        action.variable.append\r\n        begin\r\n"
                             "          description = \"Broken append\"\r\n";
  // A valid action that stands before the broken one. If validation only happened as each action
  // came up, this one would already have run and printed its line.
  const std::string set = "        action.variable.set\r\n        begin\r\n          description = \"Set it\"\r\n"
                          "          newvalue = x\r\n          variablename = Answer\r\n        end\r\n";
  // Adds the declaration of Answer before the closing "end" of the project, so that the append
  // action is the only thing wrong with it.
  auto project = [&](const std::string& actions) {
    std::string text = Project(actions);
    text.insert(text.rfind("end"), "  variables\r\n  begin\r\n    variable\r\n    begin\r\n      name = Answer\r\n"
                                   "    end\r\n  end\r\n");
    return text;
  };
  Write("invalid.qxp5", project(set + append + "        end\r\n"));
  TRun run = RunQxcmd(Dir.string(), "invalid.qxp5");
  EXPECT_EQ(run.ExitCode, 11) << run.Output;
  EXPECT_TRUE(Has(run, "Error: Action list [Default]: Broken append: VariableName: No variable Selected\n")) << run.Output;
  EXPECT_TRUE(Has(run, "Error: Action list [Default]: Broken append: Text to Append: No text provided.\n"))
      << run.Output;
  // The count is of problems, not of actions: both errors come from the one append action.
  EXPECT_TRUE(Has(run, "Error: the project failed validation (2 errors).\n")) << run.Output;
  EXPECT_TRUE(Has(run, "Return code: 11 (VALIDATIONERROR)\n")) << run.Output;
  EXPECT_FALSE(Has(run, "Set it ...")) << run.Output;

  // The same broken action, now disabled, no longer stops the project, and the action before it
  // runs.
  Write("disabled.qxp5", project(set + append + "          enabled = false\r\n        end\r\n"));
  run = RunQxcmd(Dir.string(), "disabled.qxp5");
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(Has(run, "  Set it ... Completed\n")) << run.Output;
}

// Empty arguments: the run ends with code 2 before there is a project to look for.
TEST_F(QxcmdOutcomes, NoProjectIsAnInvalidCommandLine) {
  TRun run = RunQxcmd(Dir.string(), "");
  EXPECT_EQ(run.ExitCode, 2) << run.Output;
  EXPECT_TRUE(Has(run, "Return code: 2 (INVALIDARGS)\n")) << run.Output;
}

// ---- The run log: every run lands in the project's archive, and exports as a page ----

const char* StatusText(taskelo::TZBActionStatus status) {
  // A status without a case of its own becomes "Other", so the tree still gets a line for the row
  // and a test that expects a named status fails with the whole tree in its message.
  switch (status) {
    case taskelo::bsCompleted: return "Completed";
    case taskelo::bsCompletedSkipped: return "Completed (skipped)";
    case taskelo::bsSkipped: return "Skipped";
    case taskelo::bsError: return "Error";
    case taskelo::bsErrorIgnored: return "Error (ignored)";
    default: return "Other";
  }
}

const char* LevelText(taskelo::TStatusTag tag) {
  switch (tag) {
    case taskelo::Information: return "Information";
    case taskelo::Success: return "Success";
    case taskelo::Warning: return "Warning";
    case taskelo::Error: return "Error";
    default: return "Debug";
  }
}

// What the archive holds of its newest run: the tree of action lists and actions, one line
// each ("title = status", indented by depth), with their messages below ("[level] text").
struct TArchivedRun {
  // The defaults are also the result when the archive cannot be opened: no runs, no success and an
  // empty tree, which a test sees as a failed expectation.
  int Runs = 0;
  bool Result = false;
  std::string Tree;
};

// Opens the archive in the test's own process, finds the newest run and writes out its rows depth
// first. Runs counts all the runs in the file, while Result and Tree belong to the newest one
// only.
TArchivedRun ReadNewestRun(const std::filesystem::path& file) {
  using namespace taskelo;
  TArchivedRun run;
  auto archive = std::make_shared<TZBLogArchive>();
  if (!archive->Open(FromUTF8(file.string()), true, {})) return run;
  run.Runs = archive->GetLogCount();
  if (auto item = archive->GetLatestBuildHistoryItem()) {
    run.Result = item->GetResult();
    String id = item->GetBuildID();
    // A std::function, because the lambda has to call itself by name. Each call lists the children
    // of one row and goes down into each of them; a row without children ends the descent.
    std::function<void(int, std::size_t)> walk = [&](int parent, std::size_t depth) {
      auto items = archive->GetLogItems(id, parent, true);
      // The pointer is tested as part of the loop condition, so a null list counts as an empty
      // one. The message loop below does the same.
      for (int i = 0; items && i < items->GetCount(); ++i) {
        auto row = items->GetLogItem(i);
        std::string indent(depth * 2, ' ');
        // Two spaces for each level: Default is at depth 0, Build steps at depth 1 and Compile at
        // depth 2, so its line reads "    Compile = Completed". Messages stand two spaces further
        // in than their row.
        run.Tree += indent + ToUTF8(row->GetLogTitle()) + " = " + StatusText(row->GetStatus()) + "\n";
        auto messages = archive->GetMessagesForLogItem(id, row->GetLogID());
        for (int m = 0; messages && m < messages->GetCount(); ++m)
          run.Tree += indent + "  [" + LevelText(messages->GetLogMessageItem(m)->GetStatusTag()) + "] " +
                      ToUTF8(messages->GetLogMessageItem(m)->GetText()) + "\n";
        // The messages of a row are written before its children, so in the tree a parent's own
        // messages come above the lines of its actions.
        walk(row->GetLogID(), depth + 1);
      }
    };
    // Starts below the run's own row, which therefore has no line; the action lists are the
    // outermost lines.
    walk(item->GetLogID(), 0);
  }
  archive->Close();
  return run;
}

// The lines appear in this order (others may stand between them).
void ExpectInOrder(const std::string& text, const std::vector<std::string>& lines) {
  // The search goes on after the end of each match, so the same text listed twice has to appear
  // twice. Entries are parts of lines: "Prepare = " accepts any status. The function returns void
  // because ASSERT_NE needs it, and a failed assertion leaves this function only, not the test
  // that called it.
  std::size_t at = 0;
  for (const auto& line : lines) {
    std::size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << text;
    at = found + line.size();
  }
}

// A file that cannot be opened reads as an empty string, so a missing export shows up as text not
// found in it.
std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class QxcmdRunLog : public QxcmdTest {
 protected:
  // The temporary folder must exist before the first run: TempIsEmpty walks it, and the walk
  // throws on a folder that is not there.
  void SetUp() override {
    std::filesystem::create_directory(Dir / "tmp");
    CopyExample("hello.qxp5");
  }
  // qxcmd on the example with its own temporary folder, so what an export leaves there shows.
  TRun Run(const std::string& args = {}) { return RunQxcmd(Dir.string(), "hello.qxp5 " + args, Env()); }
  // TMPDIR is the variable in which POSIX programs look for their temporary folder. It is written
  // as a shell assignment, quoted so that spaces in the path do no harm.
  std::string Env() const { return "TMPDIR='" + (Dir / "tmp").string() + "'"; }
  // No file left in the temporary folder (the process's own lock folder may stay).
  bool TempIsEmpty() const {
    // The walk goes into subfolders, so a file left inside a folder counts while the folder itself
    // does not.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Dir / "tmp"))
      if (entry.is_regular_file()) return false;
    return true;
  }
};

TEST_F(QxcmdRunLog, EveryRunLandsInTheProjectsArchiveWithItsListsActionsAndStatuses) {
  // The first run creates the archive and the second has to add to it. That is why two runs are
  // expected below, and why the tree is that of the second.
  ASSERT_EQ(Run().ExitCode, 0);
  TRun second = Run();
  ASSERT_EQ(second.ExitCode, 0) << second.Output;
  EXPECT_TRUE(Has(second, "Run log: " + (Dir / "hello.log5").string() + "\n")) << second.Output;
  // SQLite keeps its write-ahead log under this suffix beside the database and removes it when the
  // last connection closes properly.
  EXPECT_FALSE(std::filesystem::exists(Dir / "hello.log5-wal"));  // closed: everything committed

  TArchivedRun run = ReadNewestRun(Dir / "hello.log5");
  EXPECT_EQ(run.Runs, 2);
  EXPECT_TRUE(run.Result);
  // Where an entry stops after the equals sign, the title is checked and the status left open. The
  // four spaces before Compile and Package check that they are nested inside Build steps.
  ExpectInOrder(run.Tree, {
                              "Prepare = ",
                              "[Information] Variable Status set to: Prepared for Taskelo users",
                              "Default = ",
                              "Greet = Completed",
                              "[Information] Variable Greeting set to: Hello from Taskelo 1.2.3",
                              "Build steps = Completed",
                              "    Compile = Completed",
                              "    Package = Completed",
                              "Try a step that fails = ",
                              "Fail on purpose = Error",
                              "[Error] Taskelo 1.2.3 cannot be released today",
                              "Handle the failure = ",
                              "Record the failure = Completed",
                          });
  EXPECT_TRUE(TempIsEmpty());
}

TEST_F(QxcmdRunLog, TheRunExportsAsAnHtmlPageAndNothingIsLeftBehind) {
  // The relative name is taken from the folder of the run, and the message gives the full path.
  TRun run = Run("--exporthtml:report.html");
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(Has(run, "Run log exported to " + (Dir / "report.html").string() + "\n")) << run.Output;
  std::string page = ReadFile(Dir / "report.html");
  // The angle brackets around the two statuses make them match only as the whole text of an
  // element, not as part of a longer text. The order of the texts in the page is not checked.
  for (const char* text : {"<html", "Greet", "Build steps", "Fail on purpose", "Taskelo 1.2.3 cannot be released today",
                           "Record the failure", ">Completed<", ">Failed<"})
    EXPECT_NE(page.find(text), std::string::npos) << text;
  EXPECT_TRUE(TempIsEmpty());  // the intermediate XML is gone
}

TEST_F(QxcmdRunLog, AFailedExportIsReportedAndTheRunStaysLogged) {
  TRun run = Run("--exporthtml:no/such/folder/report.html");
  // The run itself succeeded, but the export the user asked for did not: not reported as OK.
  EXPECT_EQ(run.ExitCode, 5) << run.Output;
  EXPECT_TRUE(Has(run, "Return code: 5 (LOGFILEPROBLEM)\n")) << run.Output;
  // No line break at the end of the expected text: whatever follows the path on that line is left
  // open.
  EXPECT_TRUE(Has(run, "Error: the run log could not be exported to " + (Dir / "no/such/folder/report.html").string()))
      << run.Output;
  // The export does not create folders that are missing from its path.
  EXPECT_FALSE(std::filesystem::exists(Dir / "no"));
  EXPECT_TRUE(TempIsEmpty());
  EXPECT_EQ(ReadNewestRun(Dir / "hello.log5").Runs, 1);
}

TEST_F(QxcmdRunLog, NothingRunNothingExported) {
  // The unknown list is refused before a run starts, so there is no run to export. The exit code
  // stays that of the command line, 2, and is not replaced by the 5 of a failed export.
  TRun run = Run("--actionlist:Nope --exporthtml:report.html");
  EXPECT_EQ(run.ExitCode, 2) << run.Output;
  EXPECT_TRUE(Has(run, "Error: no run was logged, so there is nothing to export to ")) << run.Output;
  EXPECT_FALSE(std::filesystem::exists(Dir / "report.html"));
}

TEST_F(QxcmdRunLog, TheLogGoesWhereTheProjectsLogLocationFileSays) {
  // The file takes its base name from the project and lies beside it. The logs folder is not made
  // here, so the run has to create it.
  Write("hello.qxlcfg", "[default]\r\ndefault=" + (Dir / "logs").string() + "\r\n");
  TRun run = Run();
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(Has(run, "Run log: " + (Dir / "logs" / "hello.log5").string() + "\n")) << run.Output;
  EXPECT_EQ(ReadNewestRun(Dir / "logs" / "hello.log5").Runs, 1);
  EXPECT_FALSE(std::filesystem::exists(Dir / "hello.log5"));
}

TEST_F(QxcmdRunLog, ALogHeldByAnotherInstanceFailsTheLoadAndIsLeftAlone) {
  ASSERT_EQ(Run().ExitCode, 0);
  auto holder = std::make_shared<taskelo::TZBLogArchive>();
  // The test process itself plays the other instance. It keeps the archive open until Close below,
  // so the second run meets a log in use.
  ASSERT_TRUE(holder->Open(taskelo::FromUTF8((Dir / "hello.log5").string()), false, {}));
  TRun run = Run();
  // A run log that cannot be written is a log problem (5), not a project that cannot be read.
  EXPECT_EQ(run.ExitCode, 5) << run.Output;
  EXPECT_TRUE(Has(run, "Log file is locked by another Taskelo instance")) << run.Output;
  EXPECT_TRUE(Has(run, "Return code: 5 (LOGFILEPROBLEM)\n")) << run.Output;
  // Released before the file is read again. The archive must still hold just the first run, as the
  // refused one never got as far as being logged.
  holder->Close();
  EXPECT_EQ(ReadNewestRun(Dir / "hello.log5").Runs, 1);
  EXPECT_FALSE(std::filesystem::exists(Dir / "hello.1.log5"));  // not taken for a broken file
}

// The Export Log action inside a real run: it waits until the run so far is written, exports
// it, and the run goes on.
TEST_F(QxcmdOutcomes, AnExportLogActionExportsTheRunSoFar) {
  auto setVariable = [](const std::string& description) {
    return "        action.variable.set\r\n        begin\r\n          description = \"" + description +
           "\"\r\n          newvalue = x\r\n          variablename = Answer\r\n        end\r\n";
  };
  // The path is absolute and quoted, so where the file lands does not depend on the folder of the
  // run.
  auto exportLog = [this](const std::string& file, const std::string& format) {
    return "        action.log.export\r\n        begin\r\n          outputfile = \"" + (Dir / file).string() +
           "\"\r\n          exportformat = " + format + "\r\n        end\r\n";
  };
  // The two exports stand between the two set actions, so Before is finished and After has not
  // started when either file is written.
  std::string project = Project(setVariable("Before") + exportLog("mid.html", "efHTML") +
                                exportLog("mid.txt", "efText") + setVariable("After"));
  project.insert(project.rfind("end"), "  variables\r\n  begin\r\n    variable\r\n    begin\r\n      name = Answer\r\n"
                                       "    end\r\n  end\r\n");
  Write("export.qxp5", project);
  TRun run = RunQxcmd(Dir.string(), "export.qxp5");
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(Has(run, "Info: Exporting log to file: " + (Dir / "mid.html").string())) << run.Output;
  EXPECT_TRUE(Has(run, "Success: Success")) << run.Output;
  for (const char* file : {"mid.html", "mid.txt"}) {
    std::string text = ReadFile(Dir / file);
    EXPECT_NE(text.find("Before"), std::string::npos) << file << "\n" << text;
    // A plain search over the file, so no other text in the export may contain the word "After";
    // keep that in mind when renaming the actions.
    EXPECT_EQ(text.find("After"), std::string::npos) << file;  // not run yet
  }
  // Read once the run is over, the archive does hold After: it was missing from the exports only
  // because of when they were made.
  TArchivedRun archived = ReadNewestRun(Dir / "export.log5");
  ExpectInOrder(archived.Tree, {"Before = Completed", "Export log as HTML to file: ", "[Success] Success",
                                "After = Completed"});
}

// An Export Log in a Finally after a failure, the usual place: the page made while the run goes
// on says so ("Running", no end time), names the failure so far and shows the exporting action
// running (the text export its own line likewise). The run fails, and its page at the end says
// that.
TEST_F(QxcmdOutcomes, APageExportedWhileTheRunGoesOnSaysItIsRunning) {
  // Blocks nest by passing one block's text as the members of another. The try, finally and end
  // blocks are siblings in the list, with the raise inside the first and the exports inside the
  // second.
  auto block = [](const std::string& kind, const std::string& members) {
    return "        action." + kind + "\r\n        begin\r\n" + members + "        end\r\n";
  };
  auto exportLog = [&](const std::string& description, const std::string& file, const std::string& format) {
    return block("log.export", "          description = \"" + description + "\"\r\n          outputfile = \"" +
                                   (Dir / file).string() + "\"\r\n          exportformat = " + format + "\r\n");
  };
  Write("mid.qxp5",
        Project(block("try", block("raise", "          description = \"Fail on purpose\"\r\n"
                                            "          exceptionmessage = Broken\r\n")) +
                block("finally", exportLog("Export the page", "mid.html", "efHTML") +
                                     exportLog("Export the text", "mid.txt", "efText")) +
                block("end", "")));
  TRun run = RunQxcmd(Dir.string(), "mid.qxp5 --exporthtml:end.html");
  // The finally block runs after the failure but does not handle it, so the run still ends with
  // code 1. Both exports and the page at the end come from this single run.
  ASSERT_EQ(run.ExitCode, 1) << run.Output;
  // The status shown in the row of the named action.
  auto statusOf = [](const std::string& page, const std::string& name) {
    // Finds the cell that ends in the name, then the first status after it. The returned text
    // keeps the opening tag and drops the closing one, so a comparison covers the style class as
    // well as the label: the class can say Error where the label says Failed. A missing name makes
    // the second search start at npos, which finds nothing, and the result is "(no row)".
    const std::size_t row = page.find(name + "</td>");
    const std::size_t at = page.find("<span class=\"status ", row);
    if (row == std::string::npos || at == std::string::npos) return std::string("(no row)");
    return page.substr(at, page.find("</span>", at) - at);
  };
  const std::string mid = ReadFile(Dir / "mid.html");
  EXPECT_NE(mid.find("<span class=\"badge big res-0\">Running</span>"), std::string::npos) << mid;
  EXPECT_EQ(mid.find("<dt>Ended</dt>"), std::string::npos);
  EXPECT_EQ(statusOf(mid, "Export the page"), "<span class=\"status st-Running\">Running");
  EXPECT_EQ(statusOf(mid, "Fail on purpose"), "<span class=\"status st-Error\">Failed");
  // The search for the message starts at the list of errors, so a mention of it earlier in the
  // page is not enough.
  const std::size_t errors = mid.find("<nav class=\"errors\">");
  ASSERT_NE(errors, std::string::npos) << mid;
  EXPECT_NE(mid.find("<div class=\"error-text\">Broken</div>", errors), std::string::npos);
  const std::string text = ReadFile(Dir / "mid.txt");
  // The text export is the second of the two: by then the page export has completed, and the only
  // action still running is the text export itself.
  EXPECT_NE(text.find("Action : Export the page [Completed]"), std::string::npos) << text;
  EXPECT_NE(text.find("Action : Export the text [Running]"), std::string::npos) << text;

  // The same run seen after its end: the result is now Failed, there is an end time, and the
  // export that its own page showed as running is completed.
  const std::string end = ReadFile(Dir / "end.html");
  EXPECT_NE(end.find("<span class=\"badge big res-0\">Failed</span>"), std::string::npos) << end;
  EXPECT_NE(end.find("<dt>Ended</dt>"), std::string::npos);
  EXPECT_EQ(statusOf(end, "Export the page"), "<span class=\"status st-Completed\">Completed");
}

}  // namespace

namespace {

// The example package's actions run in the example project that uses them (a copy, so that the
// run log lands in the test's own folder).
using QxcmdPackages = QxcmdTest;

TEST_F(QxcmdPackages, TheExamplePackageRunsInItsExampleProject) {
  CopyExample("greeting.qxp5");
  // Only the project is copied; the package is used where it lies in the source tree, through an
  // absolute path.
  const std::string packages = (std::filesystem::path(TASKELO_SOURCE_DIR) / "examples" / "packages").string();
  TRun run = RunQxcmd(Dir.string(), "greeting.qxp5 --packages:" + packages);
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  // These are parts of lines without their indentation, looked up one by one, so neither nesting
  // nor order is checked here.
  for (const char* line : {"HELLO, TASKELO USERS!\n", "Iterator initialised with 3 items\n",
                           "Variable Status set to: ship done\n", "Return code: 0 (OK)\n"})
    EXPECT_TRUE(Has(run, line)) << line << "\n" << run.Output;
}

TEST_F(QxcmdPackages, WithoutItsPackageTheProjectDoesNotLoad) {
  CopyExample("greeting.qxp5");
  // A folder of the source tree that holds no packages. The project's actions are then unknown,
  // which gives the same load error, 9, as any unknown action class, and the warning points to the
  // likely cause.
  const std::string noPackages = (std::filesystem::path(TASKELO_SOURCE_DIR) / "docs").string();
  TRun run = RunQxcmd(Dir.string(), "greeting.qxp5 --packages:" + noPackages);
  EXPECT_EQ(run.ExitCode, 9) << run.Output;
  EXPECT_TRUE(Has(run, "Warning: no action packages in ")) << run.Output;
}

}  // namespace

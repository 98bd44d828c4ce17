// What the console runner does as the host of the library, checked through qxcmd as a child
// process: the console-run variables, the CI server's build context and trigger files seen from
// JavaScript, version-1 projects, a damaged run-log archive reported, load errors that say where
// and what to do, action lists named alike, a named list with nothing to run, and its help.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "qxcmd_dir_test.h"

namespace {

using taskelo::test_support::RunQxcmd;
using TRun = taskelo::test_support::TChildRun;

// Shared by the single-list projects here. The test that puts four lists in one project gives the
// other three ids of their own, differing only in the last digit.
const char* const cListID = "{8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E11}";

// Pastes actions in as they stand, directly before the closing end, so the text must end in a line
// break and bring its own indentation of eight spaces. An empty string gives a trootaction block
// with nothing in it, which the empty-list test relies on.
std::string List(const std::string& name, const std::string& id, const std::string& actions) {
  return "    target\r\n    begin\r\n      name = " + name + "\r\n      targetid = " + id +
         "\r\n      trootaction\r\n      begin\r\n" + actions + "      end\r\n    end\r\n";
}

// Takes one List result or several joined together. Five lines come before the first list, and a
// load error test expects an exact line number, so a line added here shifts that expectation. Seen
// is declared without a value: whatever %Seen% shows later was put there by a script.
std::string Project(const std::string& lists) {
  return "project\r\nbegin\r\n  name = T\r\n  targets\r\n  begin\r\n" + lists +
         "  end\r\n  variables\r\n  begin\r\n    name = Project\r\n    variable\r\n    begin\r\n      name = Seen\r\n"
         "      variablescope = vtProject\r\n    end\r\n  end\r\nend\r\n";
}

// A list body for tests that only need something to run; it is indented to fit the block List
// writes around it.
const char* const cShortDelay = "        action.delay\r\n        begin\r\n          delay = 10\r\n        end\r\n";

// Sets Seen to what its BeforeAction script read into it, followed by the console-run variables.
std::string SetSeenFromScript(const std::string& javaScript) {
  // The script runs before %Seen% in newvalue is expanded, so one output line carries both
  // results: a script that assigns 'ran' gives "Variable Seen set to: ran console=...". The script
  // is placed unescaped on a single line between beginscript and endscript.
  return "        action.variable.set\r\n        begin\r\n          newvalue = \"%Seen% console=%ISCONSOLE% "
         "auto=%ISAUTORUN% interactive=%ISINTERACTIVE% version=%QXVERSION%\"\r\n          variablename = Seen\r\n"
         "          tbuildscript\r\n          begin\r\n            name = BeforeAction\r\n"
         "            scriptlanguage = JavaScript\r\n            script >\r\n              beginscript\r\n"
         "              " +
         javaScript + "\r\n              endscript\r\n          end\r\n        end\r\n";
}

using QxcmdHostTest = QxcmdDirTest;

TEST_F(QxcmdHostTest, ScriptsSeeTheConsoleRunTheBuildContextAndTheTriggerFiles) {
  // The build number 1042 and the count of 4 files expected below come from this shared data file,
  // so a change to it has to be matched here.
  std::filesystem::copy_file(std::filesystem::path(TASKELO_SOURCE_DIR) / "tests/data/ci/build_context.xml",
                             Dir / "context.xml");
  // Holds a single FileModificationItem, unlike the context's change sets, so the file count tells
  // which source filled the list.
  Write("trigger.xml",
        "<?xml version=\"1.0\"?>\n<TriggerOutput TriggerName=\"nightly\"><ArrayOfModifications>"
        "<FileModificationItem name=\"src/a.cpp\"><values><value type=\"Version\">7</value>"
        "<value type=\"User\">ann</value><value type=\"Action\">Modified</value><value type=\"Comment\">fix</value>"
        "</values></FileModificationItem></ArrayOfModifications></TriggerOutput>\n");
  Write("ci.qxp5", Project(List("Default", cListID,
                                SetSeenFromScript("ZBVars.Seen = 'ci=' + Meridox.IsRunningUnderMeridox + ' build=' + "
                                                  "Meridox.Build.BuildNumber + ' trigger=' + ZBTriggerFiles.TriggerName "
                                                  "+ ' files=' + ZBTriggerFiles.Count;"))));
  // Asks for four numbers joined by dots: three groups of digits with a dot, then a last number,
  // as in version=1.2.3.4.
  const std::regex version(R"(version=([0-9]+\.){3}[0-9]+)");

  TRun both = Run("ci.qxp5 -context:context.xml -triggerfiles:trigger.xml");
  EXPECT_EQ(both.ExitCode, 0) << both.Output;
  // files=1 shows that the trigger file replaces the context's 4 changes and is not added to them
  // (that would give 5). The text stops at "version=" because the number changes between builds;
  // the pattern checks the rest.
  EXPECT_TRUE(both.Has("Variable Seen set to: ci=true build=1042 trigger=nightly files=1 console=True auto=True "
                       "interactive=False version="))
      << both.Output;
  EXPECT_TRUE(std::regex_search(both.Output, version)) << both.Output;
  EXPECT_FALSE(both.Has("version=0.0.0.0")) << both.Output;

  // Without a trigger file the list comes from the build context's change sets.
  TRun context = Run("ci.qxp5 --context:context.xml");
  EXPECT_EQ(context.ExitCode, 0) << context.Output;
  // The trigger name stays empty although files are listed: the change sets supply files but no
  // name.
  EXPECT_TRUE(context.Has("ci=true build=1042 trigger= files=4 console=True")) << context.Output;

  // Without either: no CI server, an empty list, still a console run.
  TRun plain = Run("ci.qxp5");
  EXPECT_EQ(plain.ExitCode, 0) << plain.Output;
  EXPECT_TRUE(plain.Has("ci=false build=0 trigger= files=0 console=True auto=True interactive=False")) << plain.Output;
}

// A build context or trigger file that cannot be read stops qxcmd before the run with 2, naming
// the file and the reason; no reader's error ends the process unreported.
TEST_F(QxcmdHostTest, ABuildServerFileThatCannotBeReadStopsBeforeTheRun) {
  // If the run did start, this project would print "Variable Seen set to: ran", so the absence of
  // that text below proves that qxcmd stopped first.
  Write("ci.qxp5", Project(List("Default", cListID, SetSeenFromScript("ZBVars.Seen = 'ran';"))));
  // Each case writes Text to f.xml and passes it with Option. Where Said ends after "f.xml: ", the
  // reason is the XML parser's own and its wording is left open.
  struct TCase {
    const char* Option;
    const char* Text;
    const char* Said;
  } const cases[] = {
      {"-context:", "<context context-major-version=\"2\"><build><id>1</id></build></context>",
       "Error: the build context could not be read from f.xml: '' is not a valid date and time"},
      {"-context:", "<context context-major-version=\"2\"><variables><variable><value>1</value></variable>"
                    "</variables></context>",
       "Error: the build context could not be read from f.xml: name attribute missing from variable"},
      {"-context:", "<context context-major-version=\"3\"/>",
       "Error: the build context could not be read from f.xml: Expected Meridox Context version [2] but file is "
       "version [3]."},
      {"-context:", "<context", "Error: the build context could not be read from f.xml: "},
      {"-triggerfiles:", "<TriggerOutput><ArrayOfModifications>",
       "Error: the trigger files could not be read from f.xml: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    Write("f.xml", c.Text);
    TRun run = Run(std::string("ci.qxp5 ") + c.Option + "f.xml");
    EXPECT_EQ(run.ExitCode, 2) << run.Output;
    EXPECT_TRUE(run.Has(c.Said)) << run.Output;
    EXPECT_TRUE(run.Has("Return code: 2 (INVALIDARGS)\n")) << run.Output;
    EXPECT_FALSE(run.Has("Variable Seen set to")) << run.Output;
    // The C++ runtime prints this when an exception leaves the program uncaught.
    EXPECT_FALSE(run.Has("terminate called")) << run.Output;
  }
  // A file that is missing, a folder or a FIFO (whose open would wait for a writer): its type is
  // looked at before it is read. The time limit only keeps a qxcmd that waits from hanging the
  // suite.
  std::filesystem::create_directory(Dir / "adir");
  // Asserted, since without the FIFO its case below would meet a missing file and fail for the
  // wrong reason.
  ASSERT_EQ(mkfifo((Dir / "fifo").c_str(), 0600), 0);
  const std::pair<const char*, const char*> files[] = {
      {"-context:nowhere.xml", "Error: the build context could not be read from nowhere.xml: it does not exist\n"},
      {"-context:adir", "Error: the build context could not be read from adir: it is a folder\n"},
      {"-context:fifo", "Error: the build context could not be read from fifo: it is a FIFO (a named pipe), not a regular file\n"},
      {"-triggerfiles:adir", "Error: the trigger files could not be read from adir: it is a folder\n"},
  };
  for (const auto& [option, said] : files) {
    SCOPED_TRACE(option);
    // The cd lets the messages name the files by the relative names given. When the 20 seconds run
    // out, timeout exits with 124, so a qxcmd that waits fails the check for 2.
    TRun run = taskelo::test_support::RunCommandLine("cd '" + Dir.string() + "' && timeout 20 '" TASKELO_QXCMD_PATH
                                                     "' ci.qxp5 " + option);
    EXPECT_EQ(run.ExitCode, 2) << run.Output;
    EXPECT_TRUE(run.Has(said)) << run.Output;
    EXPECT_FALSE(run.Has("Variable Seen set to")) << run.Output;
  }
  // Not well-formed: the parser's reason says where.
  Write("f.xml", "<context");
  TRun where = Run("ci.qxp5 -context:f.xml");
  EXPECT_TRUE(where.Has("(line 1, column ")) << where.Output;
}

TEST_F(QxcmdHostTest, AVersion1ProjectRuns) {
  // The new value refers to the variable it sets, so "built" in the output shows that the default
  // value was carried over and read before the assignment.
  Write("old.qxp",
        "<?xml version=\"1.0\"?>\n<Project xmlns:keldra=\"http://schemas.keldra.example/stavor/1\">\n  <KDXML>\n"
        "    <Object Class=\"TBuildAction\">\n      <Object Class=\"TSetVariableAction\">\n"
        "        <Property keldra:PropertyName=\"VariableName\" keldra:PropertyType=\"string\">OutDir</Property>\n"
        "        <Property keldra:PropertyName=\"NewValue\" keldra:PropertyType=\"string\">%OutDir% from "
        "%QXPROJECTFILENAME% in %QXPROJECTDIR%</Property>\n      </Object>\n    </Object>\n"
        "    <projectvariable name=\"OutDir\" defaultvalue=\"built\" makeenv=\"0\"/>\n  </KDXML>\n</Project>\n");
  TRun run = Run("old.qxp");
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  // The project's variables name the file that was run, not the converted copy.
  EXPECT_TRUE(run.Has("Variable OutDir set to: built from old.qxp in " + Dir.string())) << run.Output;
}

TEST_F(QxcmdHostTest, ADamagedArchiveIsReportedOnTheConsole) {
  Write("damaged.qxp5", Project(List("Default", cListID, cShortDelay)));
  // The archive shares the project's base name, and 2048 bytes of 'x' stand in for a broken one.
  Write("damaged.log5", std::string(2048, 'x'));
  TRun run = Run("damaged.qxp5");
  // A corrupt archive does not fail the run: it is moved aside and the exit code stays 0.
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("The log file damaged.log5 is corrupt.")) << run.Output;
  EXPECT_TRUE(run.Has("The corrupt log file will be renamed to " + (Dir / "damaged.1.log5").string())) << run.Output;
  EXPECT_TRUE(std::filesystem::exists(Dir / "damaged.1.log5"));
}

TEST_F(QxcmdHostTest, LoadErrorsSayWhereAndWhatToDo) {
  Write("unknown.qxp5", Project(List("Default", cListID, "        action.nosuch.thing\r\n        begin\r\n        end\r\n")));
  TRun unknown = Run("unknown.qxp5");
  EXPECT_EQ(unknown.ExitCode, 9) << unknown.Output;
  EXPECT_TRUE(unknown.Has("Error: " + (Dir / "unknown.qxp5").string() +
                          ": class : action.nosuch.thing not registered (line 12, column 9): unknown block "
                          "\"action.nosuch.thing\": is its action package loaded? see --packages"))
      << unknown.Output;

  // The XML form names the line of the unknown element.
  Write("unknown.qxx5",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<taskelo>\n  <project>\n    <name>T</name>\n    <targets>\n"
        "      <target>\n        <name>Default</name>\n        <targetid>{8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E11}</targetid>\n"
        "        <trootaction>\n          <action.nosuch.thing>\n          </action.nosuch.thing>\n"
        "        </trootaction>\n      </target>\n    </targets>\n  </project>\n</taskelo>\n");
  TRun xml = Run("unknown.qxx5");
  EXPECT_EQ(xml.ExitCode, 9) << xml.Output;
  EXPECT_TRUE(xml.Has("class : action.nosuch.thing not registered (line 10): unknown block")) << xml.Output;

  Write("syntax.qxp5", "project\r\nbegin\r\n  name = = x\r\nend\r\n");
  TRun syntax = Run("syntax.qxp5");
  EXPECT_EQ(syntax.ExitCode, 9) << syntax.Output;
  EXPECT_TRUE(syntax.Has((Dir / "syntax.qxp5").string() + ": Error parsing project. Errors Reported: Error 1 [3],[10]"))
      << syntax.Output;
}

TEST_F(QxcmdHostTest, ListsNamedAlikeAreWarnedOfAndAnEmptyListSaysSo) {
  Write("lists.qxp5", Project(List("Default", cListID, cShortDelay) +
                              List("Build", "{8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E12}", cShortDelay) +
                              List("build", "{8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E13}", cShortDelay) +
                              List("Empty", "{8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E14}", "")));
  // With no list named, Default runs, so the clash between the other two gives a warning and not a
  // failure.
  TRun run = Run("lists.qxp5");
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("Warning: action lists [Build] and [build] have the same name when case is ignored: only "
                      "[Build] can be run."))
      << run.Output;

  // The same project succeeded above with this empty list in it; only asking for the list by name
  // is an error.
  TRun empty = Run("lists.qxp5 --actionlist:Empty");
  EXPECT_EQ(empty.ExitCode, 23) << empty.Output;
  EXPECT_TRUE(empty.Has("Error: the action list [Empty] has no actions to run.")) << empty.Output;
  EXPECT_TRUE(empty.Has("Return code: 23 (EMPTYMAINACTIONLIST)")) << empty.Output;
}

TEST_F(QxcmdHostTest, HelpPrintsTheUsageAndSucceeds) {
  // The inner quotes around -? keep a shell from expanding the question mark as a file name
  // pattern.
  for (const char* option : {"--help", "-h", "'-?'"}) {
    SCOPED_TRACE(option);
    TRun run = Run(option);
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    for (const char* text : {"Usage", "-context:", "-triggerfiles:", "-actionlist", "RUNABORTED"})
      EXPECT_TRUE(run.Has(text)) << text << "\n" << run.Output;
  }
}

}  // namespace

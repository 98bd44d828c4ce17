// Real projects run through the console runner: dependency shapes and mistakes, built-in actions
// met in ordinary projects, values the reader cannot take, and what the run log keeps of it all.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../../core/foundation/utils/temp_dir.h"
#include "core/logging/log_archive.h"
#include "core/logging/nexus_table_generator.h"
#include "support/child_run.h"

namespace qxcmd_runs {

using taskelo::test_support::RunCommandLine;
using taskelo::test_support::RunQxcmd;
using TRun = taskelo::test_support::TChildRun;

const char* const kListIDs[] = {"{8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E11}", "{C4D2A9F1-6B7E-4A3C-9D8F-0E1B2C3D4E22}",
                                "{D5E3B0A2-7C8F-4B4D-8E90-1F2A3B4C5D33}", "{E6F4C1B3-8D90-4C5E-9FA1-2A3B4C5D6E44}"};
const char* const kMissingID = "{F7A5D2C4-9EA1-4D6F-8A12-3B4C5D6E7F55}";

// A list of the project: its name, actions and extra members (dependencies, parameters).
std::string List(int id, const std::string& name, const std::string& actions, const std::string& extra = "") {
  return "    target\r\n    begin\r\n      name = " + name + "\r\n      targetid = " + kListIDs[id] + "\r\n" + extra +
         "      trootaction\r\n      begin\r\n" + actions + "      end\r\n    end\r\n";
}

std::string Action(const std::string& kind, const std::string& members) {
  return "        action." + kind + "\r\n        begin\r\n" + members + "        end\r\n";
}

// Appends text to the variable Trace, under a description.
std::string Trace(const std::string& description, const std::string& text) {
  return Action("variable.append", "          description = \"" + description + "\"\r\n          newvalue = " + text +
                                       "\r\n          variablename = Trace\r\n");
}

// Dependencies on the lists with these target IDs; args: the members of the first one.
std::string Dependencies(const std::vector<std::string>& ids, const std::string& args = "") {
  std::string text = "      target.dependencies\r\n      begin\r\n";
  for (std::size_t i = 0; i < ids.size(); ++i)
    text += "        target.dependency\r\n        begin\r\n          targetid = " + ids[i] +
            "\r\n          enabled = true\r\n" + (i == 0 ? args : "") + "        end\r\n";
  return text + "      end\r\n";
}

std::string Project(const std::string& lists, const std::string& variables = "Trace") {
  std::string text = "project\r\nbegin\r\n  name = T\r\n  targets\r\n  begin\r\n" + lists + "  end\r\n";
  if (!variables.empty())
    text += "  variables\r\n  begin\r\n    variable\r\n    begin\r\n      name = " + variables +
            "\r\n    end\r\n  end\r\n";
  return text + "end";
}

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines appear in this order (others may stand between them).
void ExpectInOrder(const std::string& text, const std::vector<std::string>& lines) {
  std::size_t at = 0;
  for (const auto& line : lines) {
    std::size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << text;
    at = found + line.size();
  }
}

const char* LevelName(taskelo::TStatusTag tag) {
  switch (tag) {
    case taskelo::Information: return "Information";
    case taskelo::Success: return "Success";
    case taskelo::Warning: return "Warning";
    case taskelo::Error: return "Error";
    default: return "Debug";
  }
}

// The newest run of an archive: "run = <result>", the run's own messages, then the tree of lists
// and actions ("title = status ordinal", indented by depth) with their messages ("[level] text").
struct TArchive {
  int Runs = 0;
  std::string Tree;
};

TArchive ReadArchive(const std::filesystem::path& file) {
  using namespace taskelo;
  TArchive result;
  auto archive = std::make_shared<TZBLogArchive>();
  if (!archive->Open(FromUTF8(file.string()), true, {})) return result;
  result.Runs = archive->GetLogCount();
  if (auto item = archive->GetLatestBuildHistoryItem()) {
    String id = item->GetBuildID();
    auto messagesOf = [&](int logID, const std::string& indent) {
      auto messages = archive->GetMessagesForLogItem(id, logID);
      for (int m = 0; messages && m < messages->GetCount(); ++m)
        result.Tree += indent + "[" + LevelName(messages->GetLogMessageItem(m)->GetStatusTag()) + "] " +
                       ToUTF8(messages->GetLogMessageItem(m)->GetText()) + "\n";
    };
    result.Tree += std::string("run = ") + (item->GetResult() ? "succeeded" : "failed") + "\n";
    messagesOf(item->GetLogID(), "  ");
    std::function<void(int, std::size_t)> walk = [&](int parent, std::size_t depth) {
      auto items = archive->GetLogItems(id, parent, true);
      for (int i = 0; items && i < items->GetCount(); ++i) {
        auto row = items->GetLogItem(i);
        std::string indent(depth * 2, ' ');
        result.Tree += indent + ToUTF8(row->GetLogTitle()) + " = " + std::to_string(static_cast<int>(row->GetStatus())) + "\n";
        messagesOf(row->GetLogID(), indent + "  ");
        walk(row->GetLogID(), depth + 1);
      }
    };
    walk(item->GetLogID(), 0);
  }
  archive->Close();
  return result;
}

class QxcmdRuns : public ::testing::Test {
 protected:
  void Write(const std::string& name, const std::string& text) { std::ofstream(Dir / name, std::ios::binary) << text; }
  TRun Run(const std::string& file, const std::string& args = "", const std::string& env = "") {
    return RunQxcmd(Dir.string(), file + (args.empty() ? "" : " " + args), env);
  }
  taskelo::utils_test::TempDir Temp;
  std::filesystem::path Dir{Temp.path()};
};

// ---- Dependencies ----

// A diamond (both branches need the same list) and a cycle used to cut the run log short at
// the first line the project's own dependency runner posted: everything after it was missing.
TEST_F(QxcmdRuns, DependencyShapesKeepTheWholeRunInTheArchive) {
  struct TCase {
    const char* Name;
    std::string Lists;
    int Exit;
    std::vector<std::string> Archived;
  };
  const std::string main = Trace("Main step", "m") + Trace("Last step", "z");
  const TCase cases[] = {
      {"diamond",
       List(0, "Default", main, Dependencies({kListIDs[1], kListIDs[2]})) +
           List(1, "Left", Trace("Left step", "l"), Dependencies({kListIDs[3]})) +
           List(2, "Right", Trace("Right step", "r"), Dependencies({kListIDs[3]})) +
           List(3, "Shared", Trace("Shared step", "s")),
       0,
       {"run = succeeded", "Shared = ", "Left = ", "Right = ", "Default = ", "Main step = 5", "Last step = 5"}},
      {"cycle",
       List(0, "Default", main, Dependencies({kListIDs[1]})) +
           List(1, "Other", Trace("Other step", "o"), Dependencies({kListIDs[0]})),
       0,
       {"run = succeeded", "[Information] Circular reference found in Action List [Default]", "Default = ",
        "Main step = 5", "Last step = 5"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Write(std::string(c.Name) + ".qxp5", Project(c.Lists));
    TRun run = Run(std::string(c.Name) + ".qxp5");
    EXPECT_EQ(run.ExitCode, c.Exit) << run.Output;
    EXPECT_FALSE(run.Has("PLEASE REPORT")) << run.Output;
    EXPECT_FALSE(run.Has("Unable to find parent")) << run.Output;
    EXPECT_TRUE(run.Has("  Last step ... Completed\n")) << run.Output;
    TArchive archive = ReadArchive(Dir / (std::string(c.Name) + ".log5"));
    EXPECT_EQ(archive.Runs, 1);
    ExpectInOrder(archive.Tree, c.Archived);
  }
}

// The run log's file may not grow (a full disk): the writes of the run stop where the failure
// happened, and a run that succeeded is not reported as OK when its log is incomplete.
TEST_F(QxcmdRuns, ARunWhoseLogCouldNotBeWrittenCompletelyExitsWithLogFileProblem) {
  std::string actions;
  for (int i = 0; i < 1500; ++i) actions += Trace("Step " + std::to_string(i), "x");
  Write("big.qxp5", Project(List(0, "Default", actions)));
  // An empty archive is made first, so the limit hits the run's own writes. The limit is in
  // blocks of 1024 bytes; writes beyond it fail (the signal is ignored, so they fail with EFBIG).
  TRun first = Run("big.qxp5", "--actionlist:Nope");
  ASSERT_TRUE(std::filesystem::exists(Dir / "big.log5")) << first.Output;
  TRun run = RunCommandLine("cd '" + Dir.string() + "' && trap '' XFSZ && ulimit -f 400 && '" TASKELO_QXCMD_PATH
                            "' big.qxp5");
  EXPECT_EQ(run.ExitCode, 5) << run.Output.substr(run.Output.size() > 3000 ? run.Output.size() - 3000 : 0);
  EXPECT_TRUE(run.Has("Error: the run log was not completely written to ")) << run.Output.substr(0, 3000);
  EXPECT_TRUE(run.Has("Return code: 5 (LOGFILEPROBLEM)\n"));

  // Started with the file size signal at its default (which would end the process at the first
  // write beyond the limit), qxcmd still sees the write fail and says so.
  TRun plain = RunCommandLine("cd '" + Dir.string() + "' && trap - XFSZ && ulimit -f 400 && '" TASKELO_QXCMD_PATH
                              "' big.qxp5");
  EXPECT_EQ(plain.ExitCode, 5) << plain.Output.substr(plain.Output.size() > 3000 ? plain.Output.size() - 3000 : 0);
  EXPECT_TRUE(plain.Has("Return code: 5 (LOGFILEPROBLEM)\n"));

  // A limit so small that the archive itself cannot be made: the project was read, its log cannot
  // be written, and nothing runs.
  std::filesystem::remove(Dir / "big.log5");
  TRun made = RunCommandLine("cd '" + Dir.string() + "' && ulimit -f 100 && '" TASKELO_QXCMD_PATH "' big.qxp5");
  EXPECT_EQ(made.ExitCode, 5) << made.Output;
  EXPECT_TRUE(made.Has("Error: the run log of " + (Dir / "big.qxp5").string() + " cannot be written: ")) << made.Output;
  EXPECT_TRUE(made.Has("Return code: 5 (LOGFILEPROBLEM)\n")) << made.Output;
  EXPECT_FALSE(made.Has("Step 0")) << made.Output;
}

// A chain of lists each needing the next, far longer than a thread's stack would allow if each
// list took a frame: every list runs, deepest first, and the run succeeds.
TEST_F(QxcmdRuns, AVeryLongChainOfDependenciesRuns) {
  constexpr int cLists = 30000;
  const auto id = [](int i) {
    char text[64];
    std::snprintf(text, sizeof text, "{00000000-0000-4000-8000-%012d}", i + 1);
    return std::string(text);
  };
  std::string lists;
  lists.reserve(static_cast<std::size_t>(cLists) * 400);
  for (int i = 0; i < cLists; ++i) {
    lists += "    target\r\n    begin\r\n      name = " + (i == 0 ? std::string("Default") : "L" + std::to_string(i)) +
             "\r\n      targetid = " + id(i) + "\r\n";
    if (i + 1 < cLists) lists += Dependencies({id(i + 1)});
    lists += "      trootaction\r\n      begin\r\n" +
             Trace(i == 0 ? std::string("Main step") : i == cLists - 1 ? std::string("Deepest step") : "Step", "x") +
             "      end\r\n    end\r\n";
  }
  Write("chain.qxp5", Project(lists));
  TRun run = Run("chain.qxp5");
  const std::string tail = run.Output.substr(run.Output.size() > 2000 ? run.Output.size() - 2000 : 0);
  EXPECT_EQ(run.ExitCode, 0) << tail;
  std::size_t at = 0;
  for (const char* line : {"Deepest step ... Completed\n", "Action list [L1] completed\n", "Main step ... Completed\n",
                           "Return code: 0 (OK)\n"}) {
    at = run.Output.find(line, at);
    ASSERT_NE(at, std::string::npos) << "missing in order: " << line << "\n" << tail;
  }
}

// A dependency's parameter that does not convert is the project's mistake: the run fails with
// the parameter, the value and the lists named, not with an unhandled exception.
TEST_F(QxcmdRuns, ADependencyParameterThatDoesNotConvertFailsTheRun) {
  const std::string args = "          target.argvalue\r\n          begin\r\n            value = \"not a number\"\r\n"
                           "            variablename = Count\r\n          end\r\n";
  const std::string params = "      target.args\r\n      begin\r\n        target.arg\r\n        begin\r\n"
                             "          name = Count\r\n          paramtype = paInteger\r\n        end\r\n      end\r\n";
  Write("param.qxp5", Project(List(0, "Default", Trace("Main step", "m"), Dependencies({kListIDs[1]}, args)) +
                              List(1, "Callee", Trace("Callee step", "c"), params)));
  TRun run = Run("param.qxp5");
  EXPECT_EQ(run.ExitCode, 1) << run.Output;
  EXPECT_TRUE(run.Has("Error: Error : Setting Parameter [Count] - [")) << run.Output;
  EXPECT_TRUE(run.Has("not a number")) << run.Output;
  EXPECT_TRUE(run.Has("Error: Dependency [Callee] of Action List [Default] not run: ")) << run.Output;
  EXPECT_TRUE(run.Has("Return code: 1 (BUILDFAILED)\n")) << run.Output;
  EXPECT_FALSE(run.Has("Main step ...")) << run.Output;
  EXPECT_FALSE(run.Has("PLEASE REPORT")) << run.Output;
  TArchive archive = ReadArchive(Dir / "param.log5");
  ExpectInOrder(archive.Tree, {"run = failed", "Dependency [Callee] of Action List [Default] not run"});
}

// A dependency on a list the project does not hold is found before the run starts.
TEST_F(QxcmdRuns, ADependencyOnAMissingListFailsValidation) {
  Write("missing.qxp5", Project(List(0, "Default", Trace("Main step", "m")) +
                                List(1, "Callee", Trace("Callee step", "c"), Dependencies({kMissingID}))));
  TRun run = Run("missing.qxp5");
  EXPECT_EQ(run.ExitCode, 11) << run.Output;
  EXPECT_TRUE(run.Has(std::string("Error: Action list [Callee]: Dependencies: Action List [") + kMissingID +
                      "] is not in the project.\n"))
      << run.Output;
  EXPECT_FALSE(run.Has("Main step ...")) << run.Output;
}

// ---- Built-in actions ----

TEST_F(QxcmdRuns, AStackDefinedInTheProjectFileIsAStack) {
  const std::string define = Action("stack-queue.define",
                                    "          listname = Pile\r\n          list\r\n          begin\r\n"
                                    "            listtype = ltStack\r\n            name = Pile\r\n          end\r\n");
  auto push = [](const std::string& item) {
    return Action("stack-queue.push", "          item = " + item + "\r\n          listname = Pile\r\n");
  };
  Write("stack.qxp5",
        Project(List(0, "Default", define + push("first") + push("second") +
                                       Action("stack-queue.pop", "          listname = Pile\r\n"))));
  TRun run = Run("stack.qxp5");
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("Info: Item popped: second\n")) << run.Output;
  EXPECT_TRUE(run.Has("Stack [Pile] defined")) << run.Output;
}

TEST_F(QxcmdRuns, AnExitLoopOutsideALoopThatIgnoresItsFailureLetsTheRunGoOn) {
  Write("exit.qxp5", Project(List(0, "Default",
                                  Action("loop.exit", "          description = \"Leave\"\r\n"
                                                      "          ignorefailure = true\r\n") +
                                      Trace("After", "a"))));
  TRun run = Run("exit.qxp5");
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("  Leave ... Failed (ignored)\n")) << run.Output;
  EXPECT_TRUE(run.Has("  After ... Completed\n")) << run.Output;
  EXPECT_FALSE(run.Has("Assertion failure")) << run.Output;
}

// An AfterAction script's ActionResult and Continue count as the script leaves them: a result
// turned to false with Continue left true is a failure the run goes on after (ignored, not caught);
// with Continue set to false too, the failure goes to the Catch.
TEST_F(QxcmdRuns, AnAfterActionScriptsContinueIsHonouredAsLeft) {
  const auto guarded = [](const std::string& script) {
    return Action("try", "          description = \"Guard\"\r\n" +
                             Action("variable.append",
                                    "          description = \"Step\"\r\n          newvalue = s\r\n"
                                    "          variablename = Trace\r\n          tbuildscript\r\n          begin\r\n"
                                    "            name = AfterAction\r\n            scriptlanguage = JavaScript\r\n"
                                    "            script >\r\n              beginscript\r\n              " +
                                        script + "\r\n              endscript\r\n          end\r\n")) +
           Action("catch", "          description = \"Handle\"\r\n" + Trace("Caught", "c")) +
           Action("end", "          description = \"Done\"\r\n") + Trace("After", "a") +
           Action("variable.set", "          newvalue = \"[%Trace%]\"\r\n          variablename = Trace\r\n");
  };
  struct TCase {
    const char* Script;
    const char* Step;
    const char* Trace;
  } const cases[] = {
      {"ActionResult = false;", "Step ... Failed (ignored)\n", "Variable Trace set to: [sa]\n"},
      {"ActionResult = false; Continue = false;", "Step ... Failed\n", "Variable Trace set to: [sca]\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Script);
    Write("after.qxp5", Project(List(0, "Default", guarded(c.Script))));
    TRun run = Run("after.qxp5");
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_TRUE(run.Has(c.Step)) << run.Output;
    EXPECT_TRUE(run.Has(c.Trace)) << run.Output;
  }
}

// A file that cannot be created is the export's own failure (said once, the action fails), not
// a fault of the program; and it does not stop the run's log.
TEST_F(QxcmdRuns, AnExportIntoAMissingFolderIsTheActionsOwnFailure) {
  for (const char* format : {"efText", "efXML", "efHTML"}) {
    SCOPED_TRACE(format);
    Write("export.qxp5",
          Project(List(0, "Default",
                       Action("log.export", "          description = \"Export\"\r\n          outputfile = \"" +
                                                (Dir / "no" / "such" / "run.out").string() +
                                                "\"\r\n          exportformat = " + format +
                                                "\r\n          ignorefailure = true\r\n") +
                           Trace("After", "a"))));
    TRun run = Run("export.qxp5");
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_TRUE(run.Has("Error: Error Exporting Log : ")) << run.Output;
    EXPECT_TRUE(run.Has("  Export ... Failed (ignored)\n")) << run.Output;
    EXPECT_FALSE(run.Has("An Unhandled Exception")) << run.Output;
    EXPECT_FALSE(run.Has("Please report this error")) << run.Output;
    EXPECT_FALSE(run.Has("not completely written")) << run.Output;
    EXPECT_FALSE(std::filesystem::exists(Dir / "no"));
    ExpectInOrder(ReadArchive(Dir / "export.log5").Tree, {"Export = 7", "[Error] Error Exporting Log : ", "After = 5"});
  }
}

// An export killed while it ran left its intermediate XML in the temporary folder for good; the
// next export removes such leftovers of processes that no longer exist, and only those.
TEST_F(QxcmdRuns, AnExportRemovesTheLeftoversOfKilledExports) {
  std::filesystem::create_directory(Dir / "tmp");
  const std::string env = "TMPDIR='" + (Dir / "tmp").string() + "'";
  Write("p.qxp5", Project(List(0, "Default", Trace("Main step", "m"))));
  ASSERT_EQ(Run("p.qxp5", "", env).ExitCode, 0);
  std::filesystem::path folder;
  for (const auto& entry : std::filesystem::directory_iterator(Dir / "tmp"))
    if (entry.is_directory() && entry.path().filename().string().starts_with("taskelo-")) folder = entry.path();
  if (folder.empty()) {
    folder = Dir / "tmp" / ("taskelo-" + std::to_string(::geteuid()));
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  }
  // A process that has ended: its ID is free (a shell that printed its own ID and exited).
  TRun ended = RunCommandLine("sh -c 'echo $$'");
  const std::string deadPid = ended.Output.substr(0, ended.Output.find('\n'));
  ASSERT_EQ(::kill(std::stoi(deadPid), 0), -1);
  const auto leftover = folder / ("ZBExport-" + deadPid + "-AbCdEf.tmp");
  const auto running = folder / ("ZBExport-" + std::to_string(::getpid()) + "-GhIjKl.tmp");
  const auto other = folder / "ZB123456.tmp";
  for (const auto& f : {leftover, running, other}) Write(std::filesystem::relative(f, Dir).string(), "<zb6log/>");
  TRun run = Run("p.qxp5", "--exporthtml:page.html", env);
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_FALSE(std::filesystem::exists(leftover));
  EXPECT_TRUE(std::filesystem::exists(running));  // this process still runs
  EXPECT_TRUE(std::filesystem::exists(other));    // not an export's
}

// ---- Reading what a user wrote ----

// A project file without a mark that holds an encoded surrogate (as Java and CESU-8 writers leave
// them) is UTF-8 text: "caf\xC3\xA9" stays "café" instead of turning into Windows-1252 "cafÃ©".
TEST_F(QxcmdRuns, AProjectHoldingAnEncodedSurrogateIsReadAsUTF8) {
  Write("cesu.qxp5", Project(List(0, "Default",
                                  Action("variable.set", "          description = \"Note \xED\xA0\x80\"\r\n"
                                                         "          newvalue = \"caf\xC3\xA9\"\r\n"
                                                         "          variablename = Trace\r\n"))));
  TRun run = Run("cesu.qxp5");
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("Variable Trace set to: caf\xC3\xA9\n")) << run.Output;
  EXPECT_TRUE(run.Has("  Note \xEF\xBF\xBD ... Completed\n")) << run.Output;  // the lone surrogate: U+FFFD
  EXPECT_FALSE(run.Has("caf\xC3\x83\xC2\xA9")) << run.Output;
}

TEST_F(QxcmdRuns, AValueTheReaderCannotTakeFailsTheLoadNamingPropertyValueAndLine) {
  struct TCase {
    std::string Action;
    std::string Line;  // the line of the value, as written
    std::string Expected;
  };
  const TCase cases[] = {
      {Action("delay", "          delay = -1\r\n"), "delay = -1", "Invalid value for property \"delay\": \"-1\""},
      {Action("delay", "          delay = abc\r\n"), "delay = abc", "Invalid value for property \"delay\": \"abc\""},
      {Action("forloop", "          fromvalue = ten\r\n          tovalue = 2\r\n"), "fromvalue = ten",
       "Invalid value for property \"fromvalue\": \"ten\""},
      {Action("log.export", "          outputfile = x.html\r\n          exportformat = efPDF\r\n"),
       "exportformat = efPDF", "Invalid value for property \"exportformat\": \"efPDF\""},
      {Action("variable.set", "          newvalue = x\r\n          variablename = Trace\r\n          enabled = maybe\r\n"),
       "enabled = maybe", "Invalid value for property \"enabled\": \"maybe\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Expected);
    const std::string text = Project(List(0, "Default", c.Action));
    Write("value.qxp5", text);
    const std::size_t at = text.find(c.Line);
    ASSERT_NE(at, std::string::npos);
    const int line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
    TRun run = Run("value.qxp5");
    EXPECT_EQ(run.ExitCode, 9) << run.Output;
    EXPECT_TRUE(run.Has(c.Expected)) << run.Output;
    EXPECT_TRUE(run.Has("[" + std::to_string(line) + "],")) << line << "\n" << run.Output;
  }
}

// Every "propertyset.*" name finds the custom set class; a name that no set type answers to is a
// type nobody registered and fails the load, naming it and its line.
TEST_F(QxcmdRuns, AnUnregisteredPropertySetTypeFailsTheLoad) {
  auto define = [](const std::string& element, const std::string& typeName) {
    return Action("propertyset.define", "          propertysetname = Versions\r\n          " + element +
                                            "\r\n          begin\r\n            as.colour = red\r\n" +
                                            (typeName.empty() ? "" : "            custompropertysettypename = \"" +
                                                                         typeName + "\"\r\n") +
                                            "          end\r\n");
  };
  for (const auto& [element, typeName] : {std::pair<std::string, std::string>{"propertyset.nosuchtype", ""},
                                          {"propertyset.mypropps", "My Props"}}) {
    SCOPED_TRACE(element);
    const std::string text = Project(List(0, "Default", define(element, typeName) + Trace("Main step", "m")));
    Write("sets.qxp5", text);
    const int line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(text.find(element)), '\n'));
    TRun run = Run("sets.qxp5");
    EXPECT_EQ(run.ExitCode, 9) << run.Output;
    EXPECT_TRUE(run.Has("class : " + element + " not registered")) << run.Output;
    EXPECT_TRUE(run.Has("[" + std::to_string(line) + "],")) << line << "\n" << run.Output;
    // Read whole, then refused: a project error at the block's own line.
    EXPECT_TRUE(run.Has("[Project Error]: class : " + element + " not registered [\u2038" + element + "]"))
        << run.Output;
    EXPECT_FALSE(run.Has("Main step ...")) << run.Output;
  }
}

// A property set saved to a settings file that another program wrote in UTF-16 without a final
// line break stays UTF-16, in its byte order, with or without a byte-order mark (the zero bytes
// tell it without one): the section is replaced in its place, every line outside it keeps its bytes.
// A file whose zero bytes do not tell its encoding is not written at all: the action fails naming
// it, and the file stays as it was.
TEST_F(QxcmdRuns, APropertySetSavedToAUTF16IniFileKeepsTheFileUTF16) {
  const auto utf16 = [](const std::u16string& text, bool bigEndian) {
    std::string out;
    for (char16_t c : text) {
      const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
      out += bigEndian ? hi : lo;
      out += bigEndian ? lo : hi;
    }
    return out;
  };
  struct TCase {
    const char* Name;
    std::string Mark;
    bool BigEndian;
  } const cases[] = {
      {"UTF-16LE with mark", "\xFF\xFE", false},
      {"UTF-16LE without mark", "", false},
      {"UTF-16BE without mark", "", true},
  };
  const std::string actions =
      Action("propertyset.define",
             "          propertysetname = Versions\r\n          propertyset.win32.numbers\r\n          begin\r\n"
             "          end\r\n") +
      Action("propertyset.savetoini", "          propertysetname = Versions\r\n          inifilename = \"" +
                                          (Dir / "settings.ini").string() + "\"\r\n          section = V\r\n");
  Write("ini.qxp5", Project(List(0, "Default", actions)));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto text = [&](const std::u16string& t) { return utf16(t, c.BigEndian); };
    const std::string head = c.Mark + text(u"; written elsewhere\r\n[V]\r\n");
    const std::string tail = text(u"\r\n\r\n[Tool]\r\nname=\u65E5\u672C \u00E9");
    Write("settings.ini", head + text(u"MajorVersion=1\r\nStale=1") + tail);
    TRun run = Run("ini.qxp5");
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    const std::string after = ReadFile(Dir / "settings.ini");
    ASSERT_GT(after.size(), head.size() + tail.size()) << run.Output;
    EXPECT_EQ(after.size() % 2, 0u);
    EXPECT_EQ(after.substr(0, head.size()), head);
    EXPECT_EQ(after.substr(after.size() - tail.size()), tail);
    EXPECT_NE(after.find(text(u"[V]\r\nMajorVersion=0\r\n")), std::string::npos);  // replaced where it stood
    EXPECT_NE(after.find(text(u"\r\nReleaseVersion=0\r\n")), std::string::npos);
    EXPECT_EQ(after.find(text(u"Stale")), std::string::npos);
  }
  // 8-bit text with a stray zero byte: not UTF-16, and no 8-bit write is safe either.
  const std::string odd = std::string("; note\0d\r\n[V]\r\nMajorVersion=1\r\nname=J\xC3\xB6rg \xE6\x97\xA5\xE6\x9C\xAC\r\n", 50);
  Write("settings.ini", odd);
  TRun run = Run("ini.qxp5");
  EXPECT_EQ(run.ExitCode, 1) << run.Output;
  EXPECT_TRUE(run.Has("Cannot write " + (Dir / "settings.ini").string() + ": it holds zero bytes")) << run.Output;
  EXPECT_EQ(ReadFile(Dir / "settings.ini"), odd);
}

// ---- The run log and its page ----

// A log folder named by an expression is expanded before it is made: no folder named after the
// expression's text.
TEST_F(QxcmdRuns, ALogFolderHoldingAnExpressionIsExpandedBeforeItIsMade) {
  Write("p.qxp5", Project(List(0, "Default", Trace("Main step", "m"))));
  Write("p.qxlcfg", "[default]\r\ndefault=%LOGROOT%/logs\r\n");
  TRun run = Run("p.qxp5", "", "LOGROOT='" + Dir.string() + "'");
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("Run log: " + (Dir / "logs" / "p.log5").string() + "\n")) << run.Output;
  EXPECT_EQ(ReadArchive(Dir / "logs" / "p.log5").Runs, 1);
  EXPECT_FALSE(std::filesystem::exists(Dir / "%LOGROOT%"));
}

// An archive in a layout before 7 (no run summaries yet) is upgraded in place and keeps its
// runs; it used to be taken for a damaged file and renamed away.
TEST_F(QxcmdRuns, AnArchiveOfAnOldLayoutIsUpgradedInPlace) {
  using namespace taskelo;
  using FT = TDBFieldType;
  {
    TDBDatabase db;
    db.Open(FromUTF8((Dir / "p.log5").string()), false);
    TDBTableDef def;
    def.Name = u"p";
    def.Fields = {{u"LogID", FT::AutoInc, 10, false},      {u"ParentID", FT::LongWord, 10, false},
                  {u"BuildID", FT::GUID, 0, false},        {u"ActionID", FT::GUID, 0, false},
                  {u"Instance", FT::Integer, 10, false},   {u"LogType", FT::ShortInt, 3, false},
                  {u"StartTime", FT::DateTime, 0, false},  {u"EndTime", FT::DateTime, 0, false},
                  {u"Result", FT::Boolean, 0, false},      {u"ItemName", FT::WideMemo, 0, false},
                  {u"ActionName", FT::WideString, 400, false}, {u"ActionType", FT::WideString, 100, false},
                  {u"Status", FT::Byte, 3, false},         {u"Hidden", FT::Boolean, 0, false}};
    def.Indexes = {{u"Xref BuildID ActionID Instance", {u"BuildID", u"ActionID", u"Instance"}, false, true}};
    def.SubTables = {{u"ZBMessages",
                      {{u"MessageID", FT::AutoInc, 10, false}, {u"ParentID", FT::Integer, 10, false},
                       {u"Message", FT::WideMemo, 0, false}, {u"Tag", FT::Byte, 3, false}},
                      {},
                      {}},
                     {u"ZBAdmin", {{u"Property", FT::ShortString, 20, false}, {u"IntValue", FT::ShortInt, 3, false}},
                      {},
                      {}}};
    db.CreateTable(def);
    db.ExecSQL(u"INSERT INTO \"p:ZBAdmin\" VALUES (?, ?)", {u"Version", 6});
    db.ExecSQL(u"INSERT INTO \"p\" (BuildID, ActionID, Instance, LogType, StartTime, EndTime, Result, ItemName, Status)"
               u" VALUES (?, ?, 0, 1, 46000.5, 46000.6, 1, ?, 0)",
               {u"{0F0E0D0C-0B0A-4908-8706-050403020100}", u"{0F0E0D0C-0B0A-4908-8706-050403020101}", u"Old run"});
    db.Close();
  }
  Write("p.qxp5", Project(List(0, "Default", Trace("Main step", "m"))));
  TRun run = Run("p.qxp5");
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_FALSE(std::filesystem::exists(Dir / "p.1.log5"));  // not renamed as damaged
  TArchive archive = ReadArchive(Dir / "p.log5");
  EXPECT_EQ(archive.Runs, 2);
  ExpectInOrder(archive.Tree, {"Default = ", "Main step = 5"});
}

// The row numbers of a flat page, in page order.
std::vector<int> RowNumbers(const std::string& page) {
  std::vector<int> numbers;
  const std::string cell = "<td class=\"num\">";
  for (std::size_t at = page.find(cell); at != std::string::npos; at = page.find(cell, at + 1))
    numbers.push_back(std::atoi(page.c_str() + at + cell.size()));
  return numbers;
}

// The flat page numbers each action row once, in order, whatever the nesting; the Errors box
// shows what the failed action said last.
TEST_F(QxcmdRuns, TheFlatPageNumbersEveryRowOnceAndShowsTheLastError) {
  const std::string group =
      Action("group", "          description = \"Outer\"\r\n" + Trace("Inner one", "a") + Trace("Inner two", "b") +
                          "        end\r\n        action.raise\r\n        begin\r\n"
                          "          description = \"Breaks\"\r\n          exceptionmessage = \"the last word\"\r\n");
  Write("page.qxp5", Project(List(0, "Default", Trace("First", "f") + group)));
  TRun run = Run("page.qxp5", "--exporthtml:page.html");
  ASSERT_EQ(run.ExitCode, 1) << run.Output;
  const std::string page = ReadFile(Dir / "page.html");
  EXPECT_EQ(RowNumbers(page), (std::vector<int>{1, 2, 3, 4, 5})) << page;
  const std::size_t errors = page.find("<nav class=\"errors\">");
  ASSERT_NE(errors, std::string::npos);
  const std::string box = page.substr(errors, page.find("</nav>", errors) - errors);
  EXPECT_NE(box.find("Breaks"), std::string::npos) << box;
  EXPECT_NE(box.find("the last word"), std::string::npos) << box;
}

// A run of 20,000 actions exports as a page: the numbering no longer grows with the square of
// the run (it took minutes), and every row has its own number, in order.
TEST_F(QxcmdRuns, ALargeRunExportsAsAPageWithEveryRowNumbered) {
  const std::string loop = "        action.forloop\r\n        begin\r\n          description = \"Count\"\r\n"
                           "          fromvalue = 1\r\n          tovalue = 19999\r\n" +
                           Action("variable.set", "          description = \"Step\"\r\n          newvalue = x\r\n"
                                                  "          variablename = Trace\r\n") +
                           "        end\r\n";
  Write("large.qxp5", Project(List(0, "Default", loop)));
  TRun run = Run("large.qxp5", "--exporthtml:large.html");
  ASSERT_EQ(run.ExitCode, 0) << run.Output.substr(0, 2000);
  const std::vector<int> numbers = RowNumbers(ReadFile(Dir / "large.html"));
  ASSERT_GE(numbers.size(), 20000u);
  for (std::size_t i = 0; i < numbers.size(); ++i)
    ASSERT_EQ(numbers[i], static_cast<int>(i) + 1) << "row " << i;
}

}  // namespace qxcmd_runs

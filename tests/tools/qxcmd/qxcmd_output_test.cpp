// What the console runner prints while a run goes: every line where it belongs in time and in
// nesting. The end-to-end tests run qxcmd as a child process on small projects; the printer's
// own tests feed it a run's messages and count what it remembers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../core/foundation/utils/temp_dir.h"
#include "core/foundation/messaging/messages.h"
#include "core/foundation/messaging/messaging.h"
#include "support/child_run.h"
#include "tools/qxcmd/console_printer.h"

namespace {

using taskelo::test_support::RunQxcmd;
using TRun = taskelo::test_support::TChildRun;

// ---- Project text ----

std::string Block(const std::string& head, const std::string& body) {
  return head + "\r\nbegin\r\n" + body + "end\r\n";
}
std::string Prop(const std::string& name, const std::string& value) { return name + " = " + value + "\r\n"; }
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string SetVariable(const std::string& description, const std::string& value, const std::string& extra = {}) {
  return Block("action.variable.set", Prop("description", Quoted(description)) + Prop("newvalue", Quoted(value)) +
                                          Prop("variablename", "Answer") + extra);
}
std::string Group(const std::string& element, const std::string& description, const std::string& children) {
  return Block(element, Prop("description", Quoted(description)) + children);
}
std::string Raise(const std::string& description, const std::string& message, const std::string& extra = {}) {
  return Block("action.raise",
               Prop("description", Quoted(description)) + Prop("exceptionmessage", Quoted(message)) + extra);
}
std::string ListID(int n) {
  char id[64];
  std::snprintf(id, sizeof id, "{8B1C7E20-4F3A-4C6D-8E9B-%012d}", n);
  return id;
}
std::string Call(const std::string& description, int list) {
  return Block("action.target.execute", Prop("description", Quoted(description)) + Prop("actionlistid", Quoted(ListID(list))));
}
struct TList {
  std::string Name;
  std::string Actions;
  int DependsOn = 0;  // the number of a list that runs first; 0: none
};
// Lists numbered from 1; the first is the main one ("Default").
std::string Project(const std::vector<TList>& lists) {
  std::string targets;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    std::string dependencies;
    if (lists[i].DependsOn)
      dependencies = Block("target.dependencies", Block("target.dependency", Prop("targetid", ListID(lists[i].DependsOn)) +
                                                                             Prop("enabled", "true")));
    targets += Block("target", Prop("name", lists[i].Name) + Prop("targetid", ListID(static_cast<int>(i) + 1)) +
                                   dependencies + Block("trootaction", lists[i].Actions));
  }
  return Block("project", Prop("name", "T") + Block("targets", targets) +
                              Block("variables", Block("variable", Prop("name", "Answer"))));
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines from the first one equal to `from` up to the first one equal to `to` after it.
std::vector<std::string> Section(const std::string& text, const std::string& from, const std::string& to) {
  std::vector<std::string> all = Lines(text), section;
  bool in = false;
  for (const auto& line : all) {
    if (!in && line == from) in = true;
    if (in) section.push_back(line);
    if (in && line == to) break;
  }
  return section;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

class QxcmdOutput : public ::testing::Test {
 protected:
  TRun Run(const std::string& project, const std::string& args = {}) {
    std::ofstream(Dir / "p.qxp5", std::ios::binary) << project;
    return RunQxcmd(Dir.string(), "p.qxp5 " + args);
  }
  taskelo::utils_test::TempDir Temp;
  std::filesystem::path Dir{Temp.path()};
};

// A group opens before its children and closes after them with its status; an If/Else shows
// which side ran; an ignored failure says so; each action's messages stand under its own line.
TEST_F(QxcmdOutput, LinesFollowTheRunInTimeAndNesting) {
  const std::string actions =
      Group("action.group", "Outer",
            Group("action.group", "Inner", SetVariable("Deep", "d"))) +
      Block("action.ifthen", Prop("description", Quoted("Is it on?")) + Prop("lhsstoragestring", "on") +
                                 Prop("operatorsstoragestring", Quoted("=")) + Prop("rhsstoragestring", "on") +
                                 SetVariable("Then side", "t")) +
      Group("action.else", "Otherwise", SetVariable("Else side", "e")) +
      SetVariable("Fail but go on", "%Project.Nope%", Prop("ignorefailure", "true")) + SetVariable("After", "a");
  TRun run = Run(Project({{"Default", actions}}));
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  // Messages a line of its own carries (the If's expression lines) are left out of the picture.
  std::vector<std::string> shown;
  for (const auto& line : Section(run.Output, "Action list [Default]", "Action list [Default] completed"))
    if (line.find("Info: ") == std::string::npos || line.find("Variable Answer") != std::string::npos)
      shown.push_back(line);
  EXPECT_EQ(Joined(shown),
            "Action list [Default]\n"
            "  Outer\n"
            "    Inner\n"
            "      Deep\n"
            "        Info: Variable Answer set to: d\n"
            "        Success: Success\n"
            "      Deep ... Completed\n"
            "    Inner ... Completed\n"
            "  Outer ... Completed\n"
            "  Is it on?\n"
            "    Success: Expression evaluated True - child actions will be run\n"
            "    Then side\n"
            "      Info: Variable Answer set to: t\n"
            "      Success: Success\n"
            "    Then side ... Completed\n"
            "  Is it on?  [ True ] ... Completed\n"  // ends under the title it gave itself, as the archive has it
            "  Otherwise\n"
            "  Otherwise ... Skipped\n"
            "  Fail but go on\n"
            "    Error: Unable to Set Variable : Answer to : %Project.Nope%\n"
            "    Error: [Expression Error]: Variable\\Object \"Nope\" does not exist! [%Project.Nope‸%]\n"
            "  Fail but go on ... Failed (ignored)\n"
            "  After\n"
            "    Info: Variable Answer set to: a\n"
            "    Success: Success\n"
            "  After ... Completed\n"
            "Action list [Default] completed\n");
}

// The branches of a parallel group are named after it and nest under it; whatever order they
// print in, every action's messages stand under its own name.
TEST_F(QxcmdOutput, ParallelBranchesAreNamedAfterTheirGroupAndNestUnderIt) {
  const std::string actions = Group("action.group.parallel", "Check in parallel",
                                    SetVariable("Check one", "1") + SetVariable("Check two", "2") +
                                        SetVariable("Check three", "3"));
  TRun run = Run(Project({{"Default", actions}}));
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_FALSE(run.Has("Action list []")) << run.Output;
  std::vector<std::string> section = Section(run.Output, "  Check in parallel", "  Check in parallel ... Completed");
  ASSERT_FALSE(section.empty()) << run.Output;
  EXPECT_EQ(section.back(), "  Check in parallel ... Completed") << run.Output;
  int starts = 0, ends = 0;
  std::string owner;  // the action the next message belongs to
  for (std::size_t i = 1; i + 1 < section.size(); ++i) {
    const std::string& line = section[i];
    if (i == 1) {
      EXPECT_EQ(line, "    Info: Running child actions asynchronously");
    } else if (line == "    Action list [Check in parallel]") {
      ++starts;
    } else if (line == "    Action list [Check in parallel] completed") {
      ++ends;
    } else if (line.rfind("      Check ", 0) == 0) {
      std::string name = line.substr(6);
      if (name.find(" ... ") != std::string::npos) continue;
      const auto continued = name.find(" (continued)");
      owner = name.substr(0, continued);
    } else if (line.rfind("        Info: Variable Answer set to: ", 0) == 0) {
      // "Check one" sets 1, "Check two" 2, ...
      const std::string value = line.substr(line.size() - 1);
      const std::string expected = value == "1" ? "Check one" : value == "2" ? "Check two" : "Check three";
      EXPECT_EQ(owner, expected) << "line " << i << "\n" << Joined(section);
    } else if (line != "        Success: Success") {
      ADD_FAILURE() << "unexpected line: " << line << "\n" << Joined(section);
    }
  }
  EXPECT_EQ(starts, 3) << Joined(section);
  EXPECT_EQ(ends, 3) << Joined(section);
  for (const char* name : {"Check one", "Check two", "Check three"})
    EXPECT_TRUE(run.Has(std::string("      ") + name + " ... Completed\n")) << run.Output;
}

// A list that calls itself fails with the list's own error on the console; however deep the
// calls go, the indentation stops at its limit and the depth is given as a number.
TEST_F(QxcmdOutput, ACallCycleSaysWhyAndDeepCallsStayReadable) {
  TRun run = Run(Project({{"Default", Call("Call myself", 1)}}));
  EXPECT_EQ(run.ExitCode, 1) << run.Output;
  const std::string limit = std::string(2 * taskelo::TConsolePrinter::cMaxIndentDepth, ' ');
  EXPECT_TRUE(run.Has("\n" + limit + "[203] Error: Call stack limit has been reached!\n")) << run.Output;
  std::size_t widest = 0;
  for (const auto& line : Lines(run.Output))
    if (const std::size_t text = line.find_first_not_of(' '); text != std::string::npos) widest = std::max(widest, text);
  EXPECT_EQ(widest, limit.size());
  // Every level closes, innermost first, down to the first call.
  EXPECT_NE(run.Output.find(limit + "[203] Error: Call stack limit has been reached!\n" + limit +
                            "[202] Action list [Default] failed\n" + limit + "[201] Call myself ... Failed\n"),
            std::string::npos)
      << run.Output;
  EXPECT_NE(run.Output.find("  Call myself ... Failed\nAction list [Default] failed\nReturn code: 1 (BUILDFAILED)\n"),
            std::string::npos)
      << run.Output;
}

// A message of a list itself stands at the list's level: a circular dependency is said before the
// list runs without it (and is logged with the run, not refused by the log).
TEST_F(QxcmdOutput, AListsOwnMessagesArePrinted) {
  TRun run = Run(Project({{"Default", SetVariable("Main", "m"), 2}, {"Other", SetVariable("Other one", "o"), 1}}));
  EXPECT_TRUE(run.Has("\nInfo: Circular reference found in Action List [Default]\nAction list [Default]\n  Main\n"))
      << run.Output;
  EXPECT_FALSE(run.Has("PLEASE REPORT")) << run.Output;
  EXPECT_FALSE(run.Has("Other one")) << run.Output;
}

// A chain of calls that ends: each list opens under the action that calls it and closes before
// that action does.
TEST_F(QxcmdOutput, NestedCallsOpenUnderTheirCaller) {
  std::vector<TList> lists;
  const int count = 20;
  for (int i = 1; i <= count; ++i)
    lists.push_back({i == 1 ? "Default" : "L" + std::to_string(i),
                     i < count ? Call("Call " + std::to_string(i + 1), i + 1) : SetVariable("Bottom", "b")});
  TRun run = Run(Project(lists));
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  auto at = [](int depth) {
    const int cap = taskelo::TConsolePrinter::cMaxIndentDepth;
    return depth <= cap ? std::string(static_cast<std::size_t>(depth) * 2, ' ')
                        : std::string(static_cast<std::size_t>(cap) * 2, ' ') + "[" + std::to_string(depth) + "] ";
  };
  std::vector<std::string> expected;
  for (int i = 2; i <= count; ++i) {
    expected.push_back(at(2 * i - 3) + "Call " + std::to_string(i));
    expected.push_back(at(2 * i - 2) + "Info: Running Action List : L" + std::to_string(i));
    expected.push_back(at(2 * i - 2) + "Action list [L" + std::to_string(i) + "]");
  }
  expected.push_back(at(2 * count - 1) + "Bottom");
  std::size_t from = 0;
  for (const auto& line : expected) {
    const std::size_t found = run.Output.find("\n" + line + "\n", from);
    ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << run.Output;
    from = found + 1;
  }
  for (int i = count; i >= 2; --i) {
    for (const std::string& line : {at(2 * i - 2) + "Action list [L" + std::to_string(i) + "] completed",
                                    at(2 * i - 3) + "Call " + std::to_string(i) + " ... Completed"}) {
      const std::size_t found = run.Output.find("\n" + line + "\n", from);
      ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << run.Output;
      from = found + 1;
    }
  }
}

// An action list named on the command line prints its run like the main one.
TEST_F(QxcmdOutput, ANamedActionListPrintsItsRun) {
  TRun run = Run(Project({{"Default", SetVariable("Main", "m")}, {"Other", SetVariable("Other one", "o")}}),
                 "--actionlist:Other");
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_EQ(Joined(Section(run.Output, "Action list [Other]", "Action list [Other] completed")),
            "Action list [Other]\n"
            "  Other one\n"
            "    Info: Variable Answer set to: o\n"
            "    Success: Success\n"
            "  Other one ... Completed\n"
            "Action list [Other] completed\n");
  EXPECT_FALSE(run.Has("Main")) << run.Output;
}

// An action whose condition cannot be evaluated failed, with the error under the action's line:
// the run fails, unless the action ignores its failures, when it is an ignored failure and the
// run goes on.
TEST_F(QxcmdOutput, AnActionWhoseConditionFailsIsNamedFailed) {
  const std::string condition = Block("tbuildscript", Prop("name", "Condition") + Prop("scriptlanguage", "JavaScript") +
                                                          "script >\r\nbeginscript\r\nno_such_thing.at_all\r\nendscript\r\n");
  for (const bool ignore : {false, true}) {
    SCOPED_TRACE(ignore ? "ignoring its failure" : "failing");
    TRun run = Run(Project({{"Default", SetVariable("Guarded", "g", condition + (ignore ? Prop("ignorefailure", "true") : "")) +
                                            SetVariable("Never", "n")}}));
    EXPECT_EQ(run.ExitCode, ignore ? 0 : 1) << run.Output;
    const std::string end = ignore ? "  Guarded ... Failed (ignored)" : "  Guarded ... Failed";
    std::vector<std::string> section = Section(run.Output, "  Guarded", end);
    ASSERT_GE(section.size(), 3u) << run.Output;
    EXPECT_EQ(section.back(), end) << run.Output;
    bool said = false;
    for (const auto& line : section) said = said || line.rfind("    Error: Error In Execute Condition (JavaScript) ", 0) == 0;
    EXPECT_TRUE(said) << run.Output;
    EXPECT_EQ(run.Has("  Never ... Completed\n"), ignore) << run.Output;
  }
}

// A failing action that keeps its messages to itself: the console still says why the run failed.
TEST_F(QxcmdOutput, AFailedRunSaysWhyWhenItsActionsDoNot) {
  TRun run = Run(Project({{"Default", Raise("Fail quietly", "Not shown", Prop("suppressstatusmessages", "true"))}}));
  EXPECT_EQ(run.ExitCode, 1) << run.Output;
  EXPECT_FALSE(run.Has("Not shown")) << run.Output;
  EXPECT_TRUE(run.Has("  Fail quietly ... Failed\nAction list [Default] failed\n"
                      "Error: the run failed: Fail quietly failed without an error message.\n"
                      "Return code: 1 (BUILDFAILED)\n"))
      << run.Output;
}

// ---- The printer itself, fed a run's messages ----

using namespace taskelo;

const String cList = u"{11111111-1111-1111-1111-111111111111}";

String ActionID(int n) {
  char id[64];
  std::snprintf(id, sizeof id, "{22222222-2222-2222-2222-%012d}", n);
  return FromUTF8(id);
}

// Posts the messages the engine posts for the actions of one list run.
class TRunFeed {
 public:
  explicit TRunFeed(std::shared_ptr<IMessageChannel> channel) : FChannel(std::move(channel)) {}
  void ListStart() { FChannel->GetQueue().Send(TCoreActionListStartMessage(cList, cList, 1, u"L", String(), 0, false)); }
  void ListEnd(bool result) {
    FChannel->GetQueue().Send(TCoreActionListEndMessage(cList, cList, 1, u"L", false, result));
  }
  void Start(int id, const String& name, int parent = 0) {
    FChannel->GetQueue().Send(TCoreActionStartMessage(ActionID(id), 1, 0, u"T", name, name, name, ActionID(id), bsReady,
                                                      false, parent ? ActionID(parent) : String(), parent ? 1 : 0,
                                                      cList, cList, 1, false, false));
  }
  void Say(int id, TStatusTag tag, const String& text) {
    FChannel->GetQueue().Send(
        TCoreActionStatusMessage(ActionID(id), 1, u"T", cList, cList, 1, tag, text, false, false));
  }
  void End(int id, TZBActionStatus status, bool result, int parent = 0) {
    FChannel->GetQueue().Send(TCoreActionEndMessage(ActionID(id), 1, String(), ActionID(id), status, result, msNone,
                                                    parent ? ActionID(parent) : String(), parent ? 1 : 0, cList,
                                                    cList, 1, false));
  }
  void Done(int id, TZBActionStatus status, int parent = 0) {
    FChannel->GetQueue().Send(TCoreActionChildrenDoneMessage(ActionID(id), 1, status != bsError, status,
                                                             ActionID(id), cList, cList, 1, String(),
                                                             parent ? ActionID(parent) : String(), parent ? 1 : 0,
                                                             msNone, Information, false));
  }

 private:
  std::shared_ptr<IMessageChannel> FChannel;
};

// However many actions run, the printer remembers only what is open: the list, and the group
// the actions run in while it runs.
TEST(ConsolePrinter, RemembersOnlyWhatIsOpen) {
  auto channel = TMessageChannelFactory::CreateChannel();
  std::size_t lines = 0;
  TConsolePrinter printer([&](const String&) { ++lines; });
  printer.Attach(channel);
  TRunFeed feed(channel);
  const int count = 20000;
  feed.ListStart();
  feed.Start(1, u"Group");
  feed.End(1, bsCompleted, true);
  for (int i = 2; i < count + 2; ++i) {
    feed.Start(i, u"Step", 1);
    feed.Say(i, Information, u"done");
    feed.End(i, bsCompleted, true, 1);
    feed.Done(i, bsCompleted, 1);
  }
  printer.Flush();
  EXPECT_EQ(printer.OpenEntries(), 2u);  // the list, and the group in it
  feed.Done(1, bsCompleted);
  feed.ListEnd(true);
  printer.Drain();
  EXPECT_EQ(printer.OpenEntries(), 0u);
  EXPECT_EQ(lines, static_cast<std::size_t>(3 * count + 4));
}

// Each status is named as it is; an action still ready at its end failed when it said an error,
// and was stopped (or never ran) otherwise.
TEST(ConsolePrinter, NamesEachStatusAsItIs) {
  struct TCase {
    TZBActionStatus Status;
    bool Result;
    bool SaysError;
    bool Stopping;
    const char* Name;
  };
  const TCase cases[] = {
      {bsCompleted, true, false, false, "Completed"},
      {bsSkipped, false, false, false, "Skipped"},
      {bsCompletedSkipped, true, false, false, "Skipped"},
      {bsError, false, true, false, "Failed"},
      {bsErrorIgnored, true, true, false, "Failed (ignored)"},
      {bsError, false, true, true, "Stopped"},
      {bsReady, false, true, false, "Failed"},
      {bsReady, true, true, false, "Failed"},  // the failed condition of an action that ignores failures
      {bsReady, false, false, false, "Not run"},
      {bsReady, false, false, true, "Stopped"},
  };
  for (const TCase& c : cases) {
    auto channel = TMessageChannelFactory::CreateChannel();
    std::vector<std::string> lines;
    TConsolePrinter printer([&](const String& line) { lines.push_back(ToUTF8(line)); });
    printer.Attach(channel);
    if (c.Stopping) printer.SetStopRequested();
    TRunFeed feed(channel);
    feed.ListStart();
    feed.Start(1, u"Act");
    if (c.SaysError) feed.Say(1, Error, u"Broken\r\nsecond line");
    feed.End(1, c.Status, c.Result);
    feed.Done(1, c.Status);
    feed.ListEnd(c.Result);
    printer.Drain();
    std::string expected = "Action list [L]\n  Act\n";
    if (c.SaysError) expected += "    Error: Broken\n           second line\n";
    expected += std::string("  Act ... ") + c.Name + "\n";
    expected += std::string("Action list [L] ") + (c.Result ? "completed" : c.Stopping ? "stopped" : "failed") + "\n";
    EXPECT_EQ(Joined(lines), expected) << c.Name;
    EXPECT_EQ(printer.ErrorLines(), c.SaysError ? 1 : 0) << c.Name;
    EXPECT_EQ(ToUTF8(printer.LastFailedAction()), std::string(c.Name) == "Failed" ? "Act" : "") << c.Name;
  }
}

}  // namespace

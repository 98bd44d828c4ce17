// A run says what happened in every place: the console, the archive, and each export of it (XML,
// text and the HTML page) tell the same story, including what the run says of itself.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <regex>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../core/foundation/utils/temp_dir.h"
#include "core/logging/log_archive.h"
#include "core/logging/log_transformer.h"
#include "support/child_run.h"
#include "support/doc_example.h"

namespace qxcmd_run_record {

using taskelo::test_support::RunQxcmd;
using TRun = taskelo::test_support::TChildRun;
namespace fs = std::filesystem;

const char* const kIDs[] = {"{8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E11}", "{C4D2A9F1-6B7E-4A3C-9D8F-0E1B2C3D4E22}",
                            "{D5E3B0A2-7C8F-4B4D-8E90-1F2A3B4C5D33}"};

std::string List(int id, const std::string& name, const std::string& actions, const std::string& extra = "") {
  return "    target\r\n    begin\r\n      name = " + name + "\r\n      targetid = " + kIDs[id] + "\r\n" + extra +
         "      trootaction\r\n      begin\r\n" + actions + "      end\r\n    end\r\n";
}

// An action; members end with CR LF each, children are whole actions.
std::string Action(const std::string& kind, const std::string& members) {
  return "        action." + kind + "\r\n        begin\r\n" + members + "        end\r\n";
}

std::string Member(const std::string& name, const std::string& value) {
  return "          " + name + " = " + value + "\r\n";
}

std::string Raise(const std::string& description, const std::string& message) {
  return Action("raise", Member("description", "\"" + description + "\"") +
                             Member("exceptionmessage", "\"" + message + "\""));
}

std::string SetVariable(const std::string& description, const std::string& value) {
  return Action("variable.set", (description.empty() ? "" : Member("description", "\"" + description + "\"")) +
                                    Member("newvalue", "\"" + value + "\"") + Member("variablename", "MSG"));
}

// Dependencies of a list: each on the list with that ID, with "name=value" parameter values.
std::string Dependencies(const std::vector<std::pair<std::string, std::string>>& calls) {
  std::string text = "      target.dependencies\r\n      begin\r\n";
  for (const auto& [id, args] : calls) {
    text += "        target.dependency\r\n        begin\r\n          targetid = " + id + "\r\n          enabled = true\r\n";
    if (!args.empty()) {
      const std::size_t eq = args.find('=');
      text += "          target.argvalue\r\n          begin\r\n            value = \"" + args.substr(eq + 1) +
              "\"\r\n            variablename = " + args.substr(0, eq) + "\r\n          end\r\n";
    }
    text += "        end\r\n";
  }
  return text + "      end\r\n";
}

std::string Parameter(const std::string& name, const std::string& type) {
  return "      target.args\r\n      begin\r\n        target.arg\r\n        begin\r\n          name = " + name +
         "\r\n          paramtype = " + type + "\r\n        end\r\n      end\r\n";
}

std::string Project(const std::string& lists) {
  return "project\r\nbegin\r\n  name = P\r\n  targets\r\n  begin\r\n" + lists +
         "  end\r\n  variables\r\n  begin\r\n"
         "    variable\r\n    begin\r\n      name = MSG\r\n    end\r\n"
         "    variable\r\n    begin\r\n      defaultvalue = Widget\r\n      name = PROJ\r\n    end\r\n"
         "  end\r\nend";
}

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The values of the statement's first column, as text.
std::vector<std::string> Column(const fs::path& file, const std::string& sql) {
  std::vector<std::string> values;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK)
      while (sqlite3_step(statement) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(statement, 0);
        values.push_back(text ? reinterpret_cast<const char*>(text) : "null");
      }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return values;
}

// The newest run of the archive exported as XML (with its root) or as text, with the actions'
// output.
std::string Export(const fs::path& archiveFile, taskelo::TExportFormat format) {
  using namespace taskelo;
  auto archive = std::make_shared<TZBLogArchive>();
  if (!archive->Open(FromUTF8(archiveFile.string()), true, {})) return "cannot open";
  auto item = archive->GetLatestBuildHistoryItem();
  if (!item) return "no run";
  String out = FromUTF8((archiveFile.parent_path() / (format == efXML ? "run.xml" : "run.txt")).string());
  archive->ExportBuildLog(format, item->GetBuildID(), u"", u"p.qxp5", out,
                          {eoIncludeXMLRoot, eoIncludeActionOutput, eoIncludeActionType});
  archive->Close();
  return ReadFile(ToUTF8(out));
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class QxcmdRunRecord : public ::testing::Test {
 protected:
  TRun Run(const std::string& project, const std::string& args = "") {
    std::ofstream(Dir / "p.qxp5", std::ios::binary) << project;
    return RunQxcmd(Dir.string(), "p.qxp5" + (args.empty() ? "" : " " + args));
  }
  fs::path Archive() const { return Dir / "p.log5"; }
  taskelo::utils_test::TempDir Temp;
  fs::path Dir{Temp.path()};
};

// The console printed an action's title as written ("%PROJ%" and all) while the archive and the
// page held it expanded: the console now prints the title the archive holds, start and end.
TEST_F(QxcmdRunRecord, TheConsolePrintsTheTitleTheArchiveHolds) {
  TRun run = Run(Project(List(0, "Default", SetVariable("", "step 1 of %PROJ%") +
                                                SetVariable("Compile %PROJ%.c", "compiled"))));
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_FALSE(Has(run.Output, "%PROJ%")) << run.Output;
  const auto titles = Column(Archive(), "SELECT ItemName FROM \"p\" WHERE LogType = 3 ORDER BY LogID");
  ASSERT_EQ(titles.size(), 2u);
  EXPECT_TRUE(Has(titles[0], "step 1 of Widget")) << titles[0];
  EXPECT_EQ(titles[1], "Compile Widget.c");
  for (const std::string& title : titles) {
    EXPECT_TRUE(Has(run.Output, "  " + title + "\n")) << title << "\n" << run.Output;
    EXPECT_TRUE(Has(run.Output, "  " + title + " ... Completed\n")) << title << "\n" << run.Output;
  }
}

// What the run says of itself (the main list's dependencies, a cycle, a dependency that could not
// run) is on the console, filed under the run in the archive, above the lists in the XML and
// text exports and on the page, and a run-level error counts in the run's summary.
TEST_F(QxcmdRunRecord, TheRunsOwnMessagesAreInEveryPlace) {
  const std::string compile = SetVariable("Compile %Unit%.c", "%Unit%");
  struct TCase {
    const char* Name;
    std::string Lists;
    int Exit;
    std::vector<std::string> Said;  // run messages, as the archive holds them
    std::string ConsoleLine;        // one of them as the console prints it
    const char* Built;              // the console shows this unit built
  };
  const TCase cases[] = {
      // One list needed twice with other values: the second call is skipped, and says so.
      {"twice",
       List(0, "Default", SetVariable("Main", "m"),
            Dependencies({{kIDs[1], "Unit=alpha"}, {kIDs[1], "Unit=beta"}})) +
           List(1, "Build", compile, Parameter("Unit", "paString")),
       0,
       {"Running Dependencies For [Default]", "Parameter: [Unit] = [alpha]",
        "Skipping Action List [Build]. It has already run in this call chain."},
       "Warning: Skipping Action List [Build]. It has already run in this call chain.\n",
       "Compile alpha.c ... Completed"},
      {"cycle",
       List(0, "Default", SetVariable("Main", "m"), Dependencies({{kIDs[1], ""}})) +
           List(1, "Other", SetVariable("Other", "o"), Dependencies({{kIDs[0], ""}})),
       0,
       {"Circular reference found in Action List [Default]"},
       "Info: Circular reference found in Action List [Default]\n",
       nullptr},
      {"parameter",
       List(0, "Default", SetVariable("Main", "m"), Dependencies({{kIDs[1], "Count=not a number"}})) +
           List(1, "Callee", SetVariable("Callee", "c"), Parameter("Count", "paInteger")),
       1,
       {"Running Dependencies For [Default]", "Error : Setting Parameter [Count] - [",
        "Dependency [Callee] of Action List [Default] not run: "},
       "Error: Dependency [Callee] of Action List [Default] not run: ",
       nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove(Archive());
    TRun run = Run(Project(c.Lists), "--exporthtml:page.html");
    EXPECT_EQ(run.ExitCode, c.Exit) << run.Output;
    EXPECT_TRUE(Has(run.Output, c.ConsoleLine)) << run.Output;
    if (c.Built) {
      EXPECT_TRUE(Has(run.Output, c.Built)) << run.Output;
    }
    const auto runMessages = Column(Archive(), "SELECT Message FROM \"p:ZBMessages\" WHERE ParentID = "
                                               "(SELECT LogID FROM \"p\" WHERE LogType = 1) ORDER BY MessageID");
    std::string archived;
    for (const auto& m : runMessages) archived += m + "\n";
    const std::string xml = Export(Archive(), taskelo::efXML);
    const std::string text = Export(Archive(), taskelo::efText);
    const std::string page = ReadFile(Dir / "page.html");
    for (const std::string& said : c.Said) {
      SCOPED_TRACE(said);
      EXPECT_TRUE(Has(run.Output, said)) << run.Output;
      EXPECT_TRUE(Has(archived, said)) << archived;
      // Above the lists: before the first action list's element or line.
      const std::size_t atXml = xml.find(said);
      EXPECT_LT(atXml, xml.find("<actionlist ")) << xml;
      const std::size_t atText = text.find(said);
      EXPECT_LT(atText, text.find("Action List : ")) << text;
      EXPECT_TRUE(Has(page, said.substr(0, said.find('[')))) << page;
    }
    const std::string summary = "FROM \"p:ZBBuildHistory\" ORDER BY StartTime DESC LIMIT 1";
    if (c.Exit != 0) {
      // The page says why it failed, in its Errors box, and the summary counts the error.
      const std::size_t box = page.find("<nav class=\"errors\">");
      ASSERT_NE(box, std::string::npos) << page;
      EXPECT_TRUE(Has(page.substr(box, page.find("</nav>", box) - box), "not run: ")) << page;
      EXPECT_EQ(Column(Archive(), "SELECT ErrorActions " + summary), std::vector<std::string>{"1"});
      const auto lastError = Column(Archive(), "SELECT LastError " + summary);
      ASSERT_EQ(lastError.size(), 1u);
      EXPECT_TRUE(Has(lastError[0], "Dependency [Callee] of Action List [Default] not run: ")) << lastError[0];
    } else {
      // A run that succeeded has nothing in an Errors box (a cycle is information).
      EXPECT_FALSE(Has(page, "<nav class=\"errors\">")) << page;
      EXPECT_EQ(Column(Archive(), "SELECT ErrorActions " + summary), std::vector<std::string>{"0"});
    }
  }
}

// The page names types as a reader knows them, uses the console's words for statuses, and lists
// in its Errors box every failure with a link and its error text: those that failed the run, and
// below them those that were ignored or caught.
TEST_F(QxcmdRunRecord, ThePageSpeaksTheConsolesLanguage) {
  const std::string skipped =
      Action("variable.set", Member("description", "\"Never\"") + Member("newvalue", "x") +
                                 Member("variablename", "MSG") +
                                 "          tbuildscript\r\n          begin\r\n            name = Condition\r\n"
                                 "            scriptlanguage = JavaScript\r\n            script >\r\n"
                                 "              beginscript\r\n              false\r\n              endscript\r\n"
                                 "          end\r\n");
  const std::string actions =
      Action("target.execute", Member("description", "\"Call the helper\"") +
                                   Member("actionlistid", std::string("\"") + kIDs[1] + "\"")) +
      skipped + Action("loop.exit", Member("description", "\"Ignored break\"") + Member("ignorefailure", "true")) +
      Action("try", Member("description", "\"Try it\"") + Raise("Caught break", "caught reason")) +
      Action("catch", Member("description", "\"Handle it\"")) + Action("end", Member("description", "\"Done\"")) +
      Raise("Final break", "final reason");
  TRun run = Run(Project(List(0, "Default", actions) + List(1, "Helper", SetVariable("Help", "h"))),
                 "--exporthtml:page.html");
  ASSERT_EQ(run.ExitCode, 1) << run.Output;
  for (const char* line : {"  Never ... Skipped\n", "  Ignored break ... Failed (ignored)\n",
                           "  Final break ... Failed\n"})
    EXPECT_TRUE(Has(run.Output, line)) << line << "\n" << run.Output;
  const std::string page = ReadFile(Dir / "page.html");
  // Types: the type's name, never its class.
  const auto classNames = Column(Archive(), "SELECT DISTINCT ActionType FROM \"p\" WHERE LogType = 3");
  ASSERT_FALSE(classNames.empty());
  for (const std::string& type : classNames) EXPECT_FALSE(Has(page, ">" + type + "<")) << type;
  EXPECT_TRUE(Has(page, ">Run Action List<")) << page;
  EXPECT_TRUE(Has(page, ">Raise Exception<")) << page;
  // Statuses: the console's words.
  for (const char* word : {">Completed<", ">Skipped<", ">Failed (ignored)<", ">Failed<"})
    EXPECT_TRUE(Has(page, word)) << word;
  for (const char* word : {">Error<", ">Error Ignored<"}) EXPECT_FALSE(Has(page, word)) << word;
  // The Errors box: the failure of the run, then the ignored and the caught ones, each linked to
  // its row with what it said.
  const std::size_t at = page.find("<nav class=\"errors\">");
  ASSERT_NE(at, std::string::npos) << page;
  const std::string box = page.substr(at, page.find("</nav>", at) - at);
  const std::size_t handled = box.find("Ignored or caught");
  ASSERT_NE(handled, std::string::npos) << box;
  for (const char* text : {"Final break", "final reason"}) EXPECT_LT(box.find(text), handled) << text << "\n" << box;
  for (const char* text : {"Ignored break", "Caught break", "caught reason"}) {
    const std::size_t found = box.find(text);
    EXPECT_NE(found, std::string::npos) << text << "\n" << box;
    EXPECT_GT(found, handled) << text << "\n" << box;
  }
  for (std::size_t link = box.find("<a href=\"#a-"); link != std::string::npos; link = box.find("<a href=\"#a-", link + 1)) {
    const std::string id = box.substr(link + 10, box.find('"', link + 10) - link - 10);
    EXPECT_TRUE(Has(page, "id=\"" + id + "\"")) << id;
  }
  EXPECT_GE(std::count(box.begin(), box.end(), '#'), 3);
  // Each entry with its error text: the ignored one's too.
  const std::string handledPart = box.substr(handled);
  EXPECT_GE(Count(handledPart, "<div class=\"error-text\">"), 2u) << handledPart;
}

// A condition that raises fails its action as any failure does: counted, shown failed on the
// console, in the archive, the exports and the page (with the Errors box), caught by a Try's Catch
// (and its Finally runs), ignored when the action ignores its failure.
TEST_F(QxcmdRunRecord, AConditionThatRaisesIsAFailureEverywhere) {
  const auto raising = [](const std::string& description, const std::string& extra = "") {
    return Action("variable.set", Member("description", "\"" + description + "\"") + Member("newvalue", "x") +
                                      Member("variablename", "MSG") + extra +
                                      "          tbuildscript\r\n          begin\r\n            name = Condition\r\n"
                                      "            scriptlanguage = JavaScript\r\n            script >\r\n"
                                      "              beginscript\r\n              throw new Error('broken condition');\r\n"
                                      "              endscript\r\n          end\r\n");
  };
  const std::string counters = SetVariable("Count", "errors %QXRUNERRORS% ignored %QXIGNOREDRUNERRORS%");
  struct TCase {
    const char* Name;
    std::string Actions;
    int Exit;
    std::vector<std::string> Console;  // in this order
    std::vector<std::string> NotOnConsole;
    const char* PageStatus;  // the raising action's status on the page
    bool FailsTheRun;        // the raising action is the run's failure (Errors box, summary)
  };
  const TCase cases[] = {
      {"alone", raising("Guarded step") + SetVariable("After", "after"), 1,
       {"  Guarded step\n", "Error In Execute Condition (JavaScript)", "broken condition", "  Guarded step ... Failed\n",
        "Action list [Default] failed\n", "Return code: 1 (BUILDFAILED)\n"},
       {"Variable MSG set to: after", "Not run"},
       ">Failed<",
       true},
      {"in a try", Action("try", Member("description", "\"Guard\"") + raising("Guarded step")) +
                       Action("catch", Member("description", "\"Handle\"") + SetVariable("Handle", "caught")) +
                       Action("finally", Member("description", "\"Clean up\"") + SetVariable("Clean", "cleaned")) +
                       Action("end", Member("description", "\"Done\"")) + SetVariable("After", "after") + counters,
       0,
       {"Error In Execute Condition (JavaScript)", "    Guarded step ... Failed\n", "Variable MSG set to: caught\n",
        "Variable MSG set to: cleaned\n", "Variable MSG set to: after\n",
        "Variable MSG set to: errors 1 ignored 0\n", "Return code: 0 (OK)\n"},
       {"Not run"},
       ">Failed<",
       false},
      {"ignored", raising("Guarded step", Member("ignorefailure", "true")) + SetVariable("After", "after") + counters, 0,
       {"Error In Execute Condition (JavaScript)", "  Guarded step ... Failed (ignored)\n",
        "Variable MSG set to: after\n", "Variable MSG set to: errors 1 ignored 1\n", "Return code: 0 (OK)\n"},
       {"Not run"},
       ">Failed (ignored)<",
       false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove(Archive());
    TRun run = Run(Project(List(0, "Default", c.Actions)), "--exporthtml:page.html");
    EXPECT_EQ(run.ExitCode, c.Exit) << run.Output;
    std::size_t at = 0;
    for (const std::string& line : c.Console) {
      const std::size_t found = run.Output.find(line, at);
      EXPECT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << run.Output;
      if (found != std::string::npos) at = found;
    }
    for (const std::string& line : c.NotOnConsole) EXPECT_FALSE(Has(run.Output, line)) << line << "\n" << run.Output;
    // The archive keeps the action failed (an error row), with its condition's error.
    const auto statuses =
        Column(Archive(), "SELECT Status FROM \"p\" WHERE LogType = 3 AND ItemName = 'Guarded step' ORDER BY LogID");
    const auto fresh = Column(Archive(), "SELECT Status FROM \"p\" WHERE LogType = 3 AND ItemName = 'After'");
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_NE(statuses, fresh) << "the failed action is archived as the completed one is";
    const std::string xml = Export(Archive(), taskelo::efXML);
    const std::string text = Export(Archive(), taskelo::efText);
    for (const std::string* out : {&xml, &text}) EXPECT_TRUE(Has(*out, "broken condition")) << *out;
    const std::string page = ReadFile(Dir / "page.html");
    const std::size_t row = page.find("Guarded step</td>");  // its row of the table
    ASSERT_NE(row, std::string::npos) << page;
    const std::size_t status = page.find(c.PageStatus, row);
    EXPECT_NE(status, std::string::npos) << page;
    EXPECT_LT(status, page.find("</tr>", row)) << page;
    const std::size_t box = page.find("<nav class=\"errors\">");
    ASSERT_NE(box, std::string::npos) << page;
    EXPECT_TRUE(Has(page.substr(box, page.find("</nav>", box) - box), "Guarded step")) << page;
    const std::string summary = "FROM \"p:ZBBuildHistory\" ORDER BY StartTime DESC LIMIT 1";
    if (c.FailsTheRun) {
      EXPECT_EQ(Column(Archive(), "SELECT ErrorActions " + summary), std::vector<std::string>{"1"});
      const auto lastError = Column(Archive(), "SELECT LastError " + summary);
      ASSERT_EQ(lastError.size(), 1u);
      EXPECT_TRUE(Has(lastError[0], "broken condition")) << lastError[0];
    }
  }
}

// A run stopped by the user: the page, like the console, says the running action was stopped,
// and a stop is not listed among the errors.
TEST_F(QxcmdRunRecord, AStoppedActionIsStoppedOnThePage) {
  std::ofstream(Dir / "p.qxp5", std::ios::binary)
      << Project(List(0, "Default", SetVariable("Ready", "go") + Action("delay", Member("delay", "60000"))));
  // qxcmd in the background until the delay runs (at most 30 s), then a SIGTERM (a background job
  // of a shell without job control keeps SIGINT ignored).
  const std::string script = "cd '" + Dir.string() + "' && { '" TASKELO_QXCMD_PATH
                             "' p.qxp5 --exporthtml:page.html > out.txt 2>&1 & pid=$!; "
                             "for i in $(seq 300); do grep -q 'Info: Delay' out.txt && break; sleep 0.1; done; "
                             "kill -TERM $pid; wait $pid; echo \"exit=$?\"; cat out.txt; }";
  TRun run = taskelo::test_support::RunCommandLine(script);
  ASSERT_TRUE(Has(run.Output, "exit=8\n")) << run.Output;
  ASSERT_TRUE(Has(run.Output, " ... Stopped\n")) << run.Output;
  const std::string page = ReadFile(Dir / "page.html");
  // The delay, and the list it stopped, as the console says them.
  EXPECT_TRUE(Has(run.Output, "Action list [Default] stopped\n")) << run.Output;
  EXPECT_GE(Count(page, ">Stopped<"), 2u) << page;
  EXPECT_TRUE(Has(page, ">Completed<")) << page;  // what ran before the stop
  const std::size_t box = page.find("<nav class=\"errors\">");
  if (box != std::string::npos) {
    EXPECT_FALSE(Has(page.substr(box, page.find("</nav>", box) - box), "Delay")) << page;
  }
}

// A package action's type on the page is the package action's name, not its type GUID.
TEST_F(QxcmdRunRecord, ThePageNamesAPackageActionsType) {
  const fs::path examples = fs::path(TASKELO_SOURCE_DIR) / "examples";
  fs::copy_file(examples / "greeting.qxp5", Dir / "greeting.qxp5");
  fs::create_directory(Dir / "pk");
  fs::copy_file(examples / "packages" / "greeting.pkg", Dir / "pk" / "greeting.pkg");
  TRun run = RunQxcmd(Dir.string(), "greeting.qxp5 --packages:pk --exporthtml:page.html");
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  const std::string page = ReadFile(Dir / "page.html");
  EXPECT_TRUE(Has(page, "<td>Write Greeting</td>")) << page;
  EXPECT_FALSE(Has(page, ">{6A0F1E52-")) << page;
}

// A long run's page is made a part at a time (the frame, then the rows a few hundred at once);
// it is the page the style sheet makes of the whole log: a stopped run with nested lists and
// loops, failures ignored and caught, and hidden actions, as qxcmd makes it and as the sheet
// makes it of the run's whole log.
TEST_F(QxcmdRunRecord, ThePageInPartsIsThePageOfTheWholeLog) {
  const std::string hidden = Member("hideactionfromlog", "true");
  const std::string inner = Action("forloop", Member("description", "\"Inner\"") + Member("fromvalue", "1") +
                                                  Member("tovalue", "120") + SetVariable("Step", "x"));
  const std::string helper =
      Action("forloop", Member("description", "\"Outer\"") + Member("fromvalue", "1") + Member("tovalue", "6") +
                            inner + Action("variable.set", Member("description", "\"Quiet\"") + hidden +
                                                               Member("newvalue", "q") + Member("variablename", "MSG")));
  const std::string actions =
      SetVariable("Ready", "go") +
      Action("target.execute", Member("description", "\"Call the helper\"") +
                                   Member("actionlistid", std::string("\"") + kIDs[1] + "\"")) +
      Action("loop.exit", Member("description", "\"Ignored break\"") + Member("ignorefailure", "true")) +
      Action("loop.exit", Member("description", "\"Hidden break\"") + hidden + Member("ignorefailure", "true")) +
      Action("try", Member("description", "\"Try it\"") + Raise("Caught break", "caught reason")) +
      Action("catch", Member("description", "\"Handle it\"")) + Action("end", Member("description", "\"Done\"")) +
      Action("delay", Member("delay", "60000"));
  std::ofstream(Dir / "p.qxp5", std::ios::binary) << Project(List(0, "Default", actions) + List(1, "Helper", helper));
  // The stock flat sheet without its offer of parts: the whole log goes through it.
  std::string sheet = ReadFile(fs::path(TASKELO_SOURCE_DIR) / "src/core/logging/stylesheets/ConvertLogToHTML.xsl");
  const std::size_t offer = sheet.find("<pg:parts/>");
  ASSERT_NE(offer, std::string::npos);
  std::ofstream(Dir / "whole.xsl", std::ios::binary) << sheet.erase(offer, 11);
  // The run, stopped in its last action by a SIGTERM (SIGINT stays ignored in a background job of
  // the shell), with the settings' defaults.
  const std::string script = "cd '" + Dir.string() + "' && { env XDG_CONFIG_HOME='" + (Dir / "cfg").string() +
                             "' '" TASKELO_QXCMD_PATH "' p.qxp5 --exporthtml:page.html > out.txt 2>&1 & pid=$!; "
                             "for i in $(seq 300); do grep -q 'Info: Delay' out.txt && break; sleep 0.1; done; "
                             "kill -TERM $pid; wait $pid; echo \"exit=$?\"; cat out.txt; }";
  TRun run = taskelo::test_support::RunCommandLine(script);
  ASSERT_TRUE(Has(run.Output, "  Delay 1 minute ... Stopped\n")) << run.Output;
  const std::string page = ReadFile(Dir / "page.html");
  EXPECT_GT(Count(page, "<tr id=\"a-"), 1400u);
  for (const char* text : {">Stopped<", "Ignored break", "Hidden break", "Caught break", ">Helper<"})
    EXPECT_TRUE(Has(page, text)) << text;
  EXPECT_FALSE(Has(page, "Quiet"));

  // The run's log as qxcmd exports it, through the whole-log sheet: qxcmd's page, but for the
  // times of ends the export did not find (it says "now").
  using namespace taskelo;
  const TZBLogExportOptions defaults{eoIncludeActionOutput, eoIncludeActionType, eoIncludeActionStartTime,
                                     eoIncludeActionEndTime, eoIncludeActionRunTime, eoIncludeSummary,
                                     eoIncludeHeading, eoIncludeLineNumbers, eoIncludeSearch};
  const String xml = FromUTF8((Dir / "run.xml").string());
  {
    auto archive = std::make_shared<TZBLogArchive>();
    ASSERT_TRUE(archive->Open(FromUTF8(Archive().string()), true, {}));
    String out = xml;
    archive->ExportBuildLog(efXML, archive->GetLatestBuildHistoryItem()->GetBuildID(), u"p.qxp5",
                            FromUTF8((Dir / "p.qxp5").string()), out, defaults + TZBLogExportOptions{eoIncludeXMLRoot});
    archive->Close();
  }
  TZBLogTransformer transformer;
  ASSERT_TRUE(transformer.Transform(nullptr, FromUTF8((Dir / "whole.html").string()), xml, efHTML,
                                    TLogExportHTMLStyle::Custom, TLogExportHtmlTheme::Light, defaults, nullptr,
                                    FromUTF8((Dir / "whole.xsl").string())))
      << ToUTF8(transformer.GetLastError());
  static const std::regex clock("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d|\\d\\d:\\d\\d:\\d\\d|\\d\\dh\\d\\dm\\d\\ds");
  EXPECT_TRUE(std::regex_replace(page, clock, "T") == std::regex_replace(ReadFile(Dir / "whole.html"), clock, "T"));

  // The same log in parts and whole, byte for byte, with each kind of page.
  for (const char* style : {"ConvertLogToHTML.xsl", "ConvertLogToHTMLTree.xsl"}) {
    std::string stock = ReadFile(fs::path(TASKELO_SOURCE_DIR) / "src/core/logging/stylesheets" / style);
    ASSERT_NE(stock.find("<pg:parts/>"), std::string::npos);
    std::ofstream(Dir / "whole.xsl", std::ios::binary) << stock.erase(stock.find("<pg:parts/>"), 11);
    const TLogExportHTMLStyle stockStyle =
        Has(style, "Tree") ? TLogExportHTMLStyle::Tree : TLogExportHTMLStyle::Flat;
    for (const TZBLogExportOptions& options : {defaults, defaults + TZBLogExportOptions{eoErrorActionsOnly},
                                              TZBLogExportOptions{eoIncludeHeading}}) {
      ASSERT_TRUE(transformer.Transform(nullptr, FromUTF8((Dir / "a.html").string()), xml, efHTML, stockStyle,
                                        TLogExportHtmlTheme::Dark, options, nullptr, u""))
          << ToUTF8(transformer.GetLastError());
      ASSERT_TRUE(transformer.Transform(nullptr, FromUTF8((Dir / "b.html").string()), xml, efHTML,
                                        TLogExportHTMLStyle::Custom, TLogExportHtmlTheme::Dark, options, nullptr,
                                        FromUTF8((Dir / "whole.xsl").string())))
          << ToUTF8(transformer.GetLastError());
      const std::string a = ReadFile(Dir / "a.html");
      EXPECT_GT(a.size(), 1000u);
      EXPECT_TRUE(a == ReadFile(Dir / "b.html")) << style;
    }
  }
}

// A style sheet of one's own, as docs/logging.md writes it, named by the settings: qxcmd's page
// has a row for every action; the sheet takes the run in parts (it says so), and the page in
// parts is the page the same sheet makes of the whole log, byte for byte.
TEST_F(QxcmdRunRecord, TheDocumentedStyleSheetOfYourOwnTakesTheRunInParts) {
  const std::string sheet = taskelo::test_support::DocExample("logging.md", "custom-page.xsl");
  ASSERT_NE(sheet.find("<pg:parts/>"), std::string::npos) << sheet;
  std::ofstream(Dir / "custom-page.xsl", std::ios::binary) << sheet;
  fs::create_directories(Dir / "cfg" / "Taskelo5");
  std::ofstream(Dir / "cfg" / "Taskelo5" / "Taskelo5.ini", std::ios::binary)
      << "[Taskelo\\Logging]\r\nDefaultHTMLExportTemplate=" << (Dir / "custom-page.xsl").string() << "\r\n";
  // 1,203 actions (more than two parts of rows), an ignored failure among them.
  const std::string loop = Action("forloop", Member("description", "\"Count\"") + Member("fromvalue", "1") +
                                                 Member("tovalue", "600") + SetVariable("Step <%PROJ%>", "x"));
  const std::string actions = SetVariable("First", "a") + loop +
                              Action("loop.exit", Member("description", "\"Ignored break\"") +
                                                      Member("ignorefailure", "true"));
  std::ofstream(Dir / "p.qxp5", std::ios::binary) << Project(List(0, "Default", actions));
  TRun run = RunQxcmd(Dir.string(), "p.qxp5 --exporthtml:page.html", "XDG_CONFIG_HOME='" + (Dir / "cfg").string() + "'");
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  ASSERT_TRUE(Has(run.Output, "Run log exported to ")) << run.Output;
  const std::string page = ReadFile(Dir / "page.html");
  EXPECT_EQ(Count(page, "<tr id=\"a-"), 1203u);
  EXPECT_TRUE(Has(page, "<p>1203 actions, 0 failed; took ")) << page.substr(0, 400);
  EXPECT_TRUE(Has(page, "<td>Step &lt;Widget&gt;</td>"));
  EXPECT_TRUE(Has(page, "<td>Ignored break</td>"));
  EXPECT_TRUE(Has(page, "<div>Variable MSG set to: x</div>"));

  // The run's log through the sheet in parts and through the same sheet made whole.
  using namespace taskelo;
  Export(Archive(), efXML);
  const String xml = FromUTF8((Dir / "run.xml").string());
  std::string whole = sheet;
  whole.erase(whole.find("<pg:parts/>"), 11);
  std::ofstream(Dir / "whole.xsl", std::ios::binary) << whole;
  TZBLogTransformer transformer;
  const TZBLogExportOptions options{eoIncludeActionOutput};
  for (const char* name : {"custom-page", "whole"}) {
    ASSERT_TRUE(transformer.Transform(nullptr, FromUTF8((Dir / (std::string(name) + ".html")).string()), xml, efHTML,
                                      TLogExportHTMLStyle::Custom, TLogExportHtmlTheme::Light, options, nullptr,
                                      FromUTF8((Dir / (std::string(name) + ".xsl")).string())))
        << ToUTF8(transformer.GetLastError());
  }
  const std::string parts = ReadFile(Dir / "custom-page.html");
  EXPECT_EQ(Count(parts, "<tr id=\"a-"), 1203u);
  EXPECT_TRUE(parts == ReadFile(Dir / "whole.html"));
}

// A style sheet of one's own that fails says why, on qxcmd's export and in the Export Log action:
// an XPath expression that does not compile (libxslt's words, with the sheet's line), and a sheet
// that takes the run in parts but gives the rows no place.
TEST_F(QxcmdRunRecord, AStyleSheetThatFailsSaysWhy) {
  const std::string sheet = taskelo::test_support::DocExample("logging.md", "custom-page.xsl");
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = sheet;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  const std::string badXPath = replaced("<xsl:value-of select=\"@num\"/>", "<xsl:value-of select=\"@num[\"/>");
  const std::size_t badLine = std::count(badXPath.begin(), badXPath.begin() + badXPath.find("@num["), '\n') + 1;
  struct TCase {
    const char* Name;
    std::string Sheet;
    std::vector<std::string> Reason;  // what the message says, in order
  } const cases[] = {
      {"xpath", badXPath,
       {"line " + std::to_string(badLine) + " element value-of", "could not compile select expression '@num['"}},
      {"norows", replaced("<xsl:comment>rows</xsl:comment>", ""),
       {"The style sheet declares <pg:parts/> but its page has no place for the rows (the comment <!--rows-->)"}},
  };
  fs::create_directories(Dir / "cfg" / "Taskelo5");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = c.Name;
    const fs::path file = Dir / (name + ".xsl");
    std::ofstream(file, std::ios::binary) << c.Sheet;
    auto expectReason = [&](const std::string& output, const std::string& start) {
      const std::size_t at = output.find(start);
      ASSERT_NE(at, std::string::npos) << output;
      std::size_t from = at;
      for (const std::string& part : c.Reason) {
        from = output.find(part, from);
        ASSERT_NE(from, std::string::npos) << part << "\n" << output.substr(at);
      }
    };
    // qxcmd's page, with the sheet the settings name.
    std::ofstream(Dir / "cfg" / "Taskelo5" / "Taskelo5.ini", std::ios::binary)
        << "[Taskelo\\Logging]\r\nDefaultHTMLExportTemplate=" << file.string() << "\r\n";
    const std::string page = (Dir / (name + ".html")).string();
    std::ofstream(Dir / "p.qxp5", std::ios::binary) << Project(List(0, "Default", SetVariable("Step", "x")));
    TRun run = RunQxcmd(Dir.string(), "p.qxp5 --exporthtml:" + page, "XDG_CONFIG_HOME='" + (Dir / "cfg").string() + "'");
    EXPECT_EQ(run.ExitCode, 5) << run.Output;
    expectReason(run.Output, "Error: the run log could not be exported to " + page + ": ");
    EXPECT_FALSE(fs::exists(page));

    // The Export Log action with the sheet as its template: its failure says why.
    TRun action = Run(Project(List(0, "Default",
                                   SetVariable("Step", "x") +
                                       Action("log.export", Member("outputfile", "\"" + page + "\"") +
                                                                Member("exportformat", "efHTML") +
                                                                Member("templatefile", "\"" + file.string() + "\"")))));
    EXPECT_EQ(action.ExitCode, 1) << action.Output;
    expectReason(action.Output, "Error: Error Exporting Log : ");
    EXPECT_FALSE(fs::exists(page));
  }
}

}  // namespace qxcmd_run_record

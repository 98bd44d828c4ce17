// Custom actions of every kind, as a package author meets them: a package (and its plug-in, its
// .NET assembly, or its enciphered form) in a folder, a project that uses its actions, and the
// console runner started as a child process on both.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../core/foundation/utils/temp_dir.h"
#include "core/custom/custom_types.h"
#include "core/init/core_init.h"
#include "support/child_run.h"

namespace {

namespace fs = std::filesystem;
using taskelo::test_support::RunCommandLine;
using taskelo::test_support::RunQxcmd;
using TRun = taskelo::test_support::TChildRun;

// A folder per test: the packages go into Dir/packages, the project and its run log into Dir.
class QxcmdPackagesTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(Packages()); }
  fs::path Packages() const { return Dir / "packages"; }
  void Write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
  void WritePackage(const std::string& name, const std::string& actions, const std::string& extra = {}) {
    Write(Packages() / name, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zbactionpackage name=\"" + name +
                                 "\" zbversion=\"80\">\n" + extra + actions + "</zbactionpackage>\n");
  }
  // A project whose Default list holds the actions (text project language).
  void WriteProject(const std::string& actions, const std::string& variables = {}) {
    std::string text = "project\r\nbegin\r\n  name = T\r\n  targets\r\n  begin\r\n    target\r\n    begin\r\n"
                       "      name = Default\r\n      targetid = {8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E31}\r\n"
                       "      trootaction\r\n      begin\r\n" +
                       actions + "      end\r\n    end\r\n  end\r\n";
    if (!variables.empty()) text += "  variables\r\n  begin\r\n    name = Project\r\n" + variables + "  end\r\n";
    Write(Dir / "p.qxp5", text + "end");
  }
  TRun Run(const std::string& packagesFolder) {
    return RunQxcmd(Dir.string(), "p.qxp5 --packages:" + packagesFolder);
  }
  TRun Run() { return Run(Packages().string()); }

  taskelo::utils_test::TempDir Temp;
  fs::path Dir{Temp.path()};
};

// One package action in a project: its serialize name, type ID and property lines.
std::string UseAction(const std::string& serializeAs, const std::string& id, const std::string& body = {}) {
  return "        " + serializeAs + "\r\n        begin\r\n          actiontypeid = " + id + "\r\n" + body +
         "        end\r\n";
}
std::string Prop(const std::string& name, const std::string& value) {
  return "          as." + name + " = \"" + value + "\"\r\n";
}
// A script event whose text the project carries.
std::string Handler(const std::string& name, const std::string& language, const std::string& code) {
  return "          tbuildscript\r\n          begin\r\n            name = " + name +
         "\r\n            scriptlanguage = " + language +
         "\r\n            script >\r\n              beginscript\r\n              " + code +
         "\r\n              endscript\r\n          end\r\n";
}
std::string SetVariable(const std::string& description, const std::string& name, const std::string& value) {
  return "          action.variable.set\r\n          begin\r\n            description = \"" + description +
         "\"\r\n            newvalue = \"" + value + "\"\r\n            variablename = " + name +
         "\r\n          end\r\n";
}
std::string Variable(const std::string& name) {
  return "    variable\r\n    begin\r\n      name = " + name + "\r\n      variablescope = vtProject\r\n    end\r\n";
}
std::string Script(const std::string& name, const std::string& code) {
  return "      <script name=\"" + name + "\"><scriptcode><![CDATA[" + code + "]]></scriptcode></script>\n";
}
std::string Property(const std::string& name, const std::string& type, const std::string& value = {}) {
  return "      <property name=\"" + name + "\" type=\"" + type + "\"><defaultvalue><![CDATA[" + value +
         "]]></defaultvalue></property>\n";
}
std::string Action(const std::string& name, const std::string& id, const std::string& serializeAs,
                   const std::string& attributes, const std::string& properties, const std::string& scripts,
                   const std::string& events = {}) {
  return "  <action name=\"" + name + "\" category=\"Tests\" id=\"" + id + "\" serialize-as=\"" + serializeAs +
         "\" " + attributes + ">\n    <properties>\n" + properties + "    </properties>\n    <events>" + events +
         "</events>\n    <scripts>\n" + scripts + "    </scripts>\n  </action>\n";
}

void ExpectInOrder(const TRun& run, std::initializer_list<std::string> lines) {
  std::size_t at = 0;
  for (const auto& line : lines) {
    const std::size_t found = run.Output.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << run.Output;
    at = found + line.size();
  }
}

// --- Python ---

const char* const kPyGreet = "{5D1A7A40-0B1E-4C5B-9B77-2F0C1A6E7D01}";
const char* const kPyDecide = "{5D1A7A40-0B1E-4C5B-9B77-2F0C1A6E7D02}";
const char* const kPyProgram = "{5D1A7A40-0B1E-4C5B-9B77-2F0C1A6E7D03}";

// Every event of a Python action runs: a standard action with properties and a common script,
// a decision that skips its children, and a program run whose output, exit code and verdict the
// scripts handle.
TEST_F(QxcmdPackagesTest, PythonPackageActionsRunEveryEvent) {
  const std::string python = "type=\"Script\" language=\"Python\"";
  WritePackage(
      "python.pkg",
      Action("Py Greet", kPyGreet, "action.test.pygreet", python + " base=\"Standard Action\"",
             Property("Name", "string", "world") + Property("Times", "integer", "1"),
             Script("OnExecute", "for i in range(Context.Properties.Times):\n"
                                 "    Context.SendMessage(shout('py hello ' + Context.Properties.Name) + ' ' + "
                                 "str(i + 1))\nreturn True") +
                 Script("OnValidate", "return Context.Properties.Times > 0") +
                 Script("CommonScript", "def shout(text):\n    return text.upper()\n")) +
          Action("Py Decide", kPyDecide, "action.test.pydecide", python + " base=\"Decision Action\"",
                 Property("Go", "boolean", "False"), Script("OnExecute", "return Context.Properties.Go")) +
          Action("Py Program", kPyProgram, "action.test.pyprogram", python + " base=\"Execute Program Action\"",
                 Property("Word", "string", "ran"),
                 Script("GetExecutablePath", "return '/bin/echo'") + Script("GetStartDir", "return ''") +
                     Script("GetEnvironmentBlock", "EnvironmentBlock.AddOrSet('PYTEST', '1')\nreturn True") +
                     Script("GetCommandLine",
                            "say = CommandLine.NewArgument('--say', 'py-program-' + Context.Properties.Word)\n"
                            "say.NameSep = '='\nCommandLine.AddArgument(say)\nreturn True") +
                     Script("BeforeExecute", "return True") +
                     Script("OnStdOut", "Context.SendMessage('py saw ' + Data.strip())") +
                     Script("OnInterpretResult", "return iRes == 0") +
                     Script("OnSuccess", "Context.SendMessage('py success ' + str(iRes))\nreturn True") +
                     Script("OnFailure", "return False")));
  WriteProject(UseAction("action.test.pygreet", kPyGreet, Prop("Name", "Taskelo") + "          as.Times = 2\r\n") +
               UseAction("action.test.pydecide", kPyDecide,
                         SetVariable("Inside the skipped branch", "Seen", "yes")) +
               UseAction("action.test.pyprogram", kPyProgram, Prop("Word", "finished")),
               Variable("Seen"));
  TRun run = Run();
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  ExpectInOrder(run, {"PY HELLO TASKELO 1\n", "PY HELLO TASKELO 2\n", "py saw --say=py-program-finished\n",
                      "py success 0\n", "Return code: 0 (OK)\n"});
  EXPECT_EQ(run.Output.find("Inside the skipped branch"), std::string::npos) << run.Output;
  EXPECT_EQ(run.Output.find("invalid syntax"), std::string::npos) << run.Output;
}

// --- JavaScript: what custom code sees of its properties, and validation errors ---

const char* const kJsProps = "{5D1A7A40-0B1E-4C5B-9B77-2F0C1A6E7D11}";
const char* const kJsCheck = "{5D1A7A40-0B1E-4C5B-9B77-2F0C1A6E7D12}";

// A package's own property names win over the property store's members; the store's indexed
// members are callable from scripts.
TEST_F(QxcmdPackagesTest, PropertiesNamedLikeTheStoresMembersAreThePackagesOwn) {
  WritePackage("js.pkg",
               Action("Js Props", kJsProps, "action.test.jsprops",
                      "type=\"Script\" language=\"JavaScript\" base=\"Standard Action\"",
                      Property("Count", "integer", "7") + Property("Item", "string", "apple") +
                          Property("Colour", "string", "red"),
                      Script("OnExecute",
                             "var p = Context.Properties;\n"
                             "Context.SendMessage('Count ' + p.Count + ', Item ' + p.Item + ', IndexOf ' + "
                             "p.IndexOf('Colour') + ', ValueByName ' + p.ValueByName('Colour'));")));
  WriteProject(UseAction("action.test.jsprops", kJsProps));
  TRun run = Run();
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("Count 7, Item apple, IndexOf 2, ValueByName red\n")) << run.Output;
}

const char* const kJsSet = "{5D1A7A40-0B1E-4C5B-9B77-2F0C1A6E7D13}";

// Context.SetVariable sets a variable the project has; a name it does not have sets nothing, and
// the action says so in a warning naming it (before, it did nothing without a word).
TEST_F(QxcmdPackagesTest, SetVariableOnANameTheProjectLacksWarns) {
  WritePackage("js.pkg", Action("Js Set", kJsSet, "action.test.jsset",
                                "type=\"Script\" language=\"JavaScript\" base=\"Standard Action\"", "",
                                Script("OnExecute", "Context.SetVariable('Answr', 'typo');\n"
                                                    "Context.SetVariable('Answer', 42);\n"
                                                    "Context.SendMessage('Answer is ' + "
                                                    "Context.ExpandExpression('%Answer%'));")));
  WriteProject(UseAction("action.test.jsset", kJsSet), Variable("Answer"));
  TRun run = Run();
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  ExpectInOrder(run, {"Warning: SetVariable: the project has no variable \"Answr\"; nothing was set\n",
                      "Info: Answer is 42\n"});
}

TEST_F(QxcmdPackagesTest, AScriptErrorInOnValidateIsTheValidationError) {
  WritePackage("js.pkg", Action("Js Check", kJsCheck, "action.test.jscheck",
                                "type=\"Script\" language=\"JavaScript\" base=\"Standard Action\"", "",
                                Script("OnValidate", "var limit = 3;\nthrow new Error('bad setting ' + limit);") +
                                    Script("OnExecute", "return true;")));
  WriteProject(UseAction("action.test.jscheck", kJsCheck));
  TRun run = Run();
  EXPECT_EQ(run.ExitCode, 11) << run.Output;
  EXPECT_TRUE(run.Has(": Script: Script Execution Failed : ")) << run.Output;
  EXPECT_TRUE(run.Has("bad setting 3")) << run.Output;
  EXPECT_EQ(run.Output.find(": not valid\n"), std::string::npos) << run.Output;
}

// A package action's block that does not name its action type is not dropped: the load fails,
// naming the block and its line; a block of the same action that names it runs.
TEST_F(QxcmdPackagesTest, APackageActionWithoutItsTypeFailsTheLoadAtItsLine) {
  WritePackage("js.pkg", Action("Js Check", kJsCheck, "action.test.jscheck",
                                "type=\"Script\" language=\"JavaScript\" base=\"Standard Action\"", "",
                                Script("OnExecute", "Context.SendMessage('checked'); return true;")));
  WriteProject(UseAction("action.test.jscheck", kJsCheck));
  TRun good = Run();
  EXPECT_EQ(good.ExitCode, 0) << good.Output;
  EXPECT_TRUE(good.Has("Info: checked")) << good.Output;

  WriteProject(UseAction("action.test.jscheck", kJsCheck) +
               "        action.test.jscheck\r\n        begin\r\n          description = \"No type\"\r\n"
               "        end\r\n");
  // The second block starts on line 16 of the project text.
  TRun run = Run();
  EXPECT_EQ(run.ExitCode, 9) << run.Output;
  // A project error, not one of an expression, shown at the block's own line (not at the block
  // after it, where the reader stands once the block has been read).
  EXPECT_TRUE(run.Has("Error 1 [16],[9] [Project Error]: action.test.jscheck: the package action has no actiontypeid"))
      << run.Output;
  EXPECT_TRUE(run.Has(") [\u2038action.test.jscheck]")) << run.Output;
  EXPECT_FALSE(run.Has("[Expression Error]")) << run.Output;
  EXPECT_TRUE(run.Has("Return code: 9 (PROJECTLOADERROR)")) << run.Output;
  EXPECT_FALSE(run.Has("Info: checked")) << run.Output;

  // The XML form: the element's own line, not "no actions to run".
  Write(Dir / "p.qxx5",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<taskelo>\n  <project>\n    <name>T</name>\n    <targets>\n"
        "      <target>\n        <name>Default</name>\n        <trootaction>\n          <action.test.jscheck>\n"
        "            <description>No type</description>\n          </action.test.jscheck>\n        </trootaction>\n"
        "      </target>\n    </targets>\n  </project>\n</taskelo>\n");
  TRun xml = RunQxcmd(Dir.string(), "p.qxx5 --packages:" + Packages().string());
  EXPECT_EQ(xml.ExitCode, 9) << xml.Output;
  EXPECT_TRUE(xml.Has("action.test.jscheck at /taskelo/project/targets/target/trootaction/action.test.jscheck "
                      "(line 9): the package action has no actiontypeid"))
      << xml.Output;
}

// --- Iterators ---

// An iterator without child actions still runs every iteration, whatever implements it: over
// three items it logs three iterations and leaves its variable at the last item.
TEST_F(QxcmdPackagesTest, AnIteratorWithoutChildrenRunsEveryIteration) {
  struct TKind {
    std::string Name, Attributes, Scripts;
  };
  std::vector<TKind> kinds = {
      {"js", "type=\"Script\" language=\"JavaScript\"",
       Script("OnInitialiseIterator", "IteratorList.Add('a'); IteratorList.Add('b'); IteratorList.Add('c');\n"
                                      "return true;") +
           Script("OnGetCurrentValue", "Context.SendMessage('iteration ' + CurrentIteration);\n"
                                       "return IteratorList.Item(CurrentIteration - 1);") +
           Script("IsVariableCompulsory", "return true;")},
      {"py", "type=\"Script\" language=\"Python\"",
       Script("OnInitialiseIterator", "for item in ['a', 'b', 'c']:\n    IteratorList.Add(item)\nreturn True") +
           Script("OnGetCurrentValue", "Context.SendMessage('iteration ' + str(CurrentIteration))\n"
                                       "return IteratorList.Item(CurrentIteration - 1)") +
           Script("IsVariableCompulsory", "return True")},
#ifdef TASKELO_TEST_ASSEMBLY_DIR
      {"net",
       "type=\"DotNet\" progid=\"TestActions.ListIterator\" assembly=\"" + std::string(TASKELO_TEST_ASSEMBLY_DIR) +
           "/TestActions.dll\"",
       ""},
#endif
  };
  for (const TKind& kind : kinds) {
    SCOPED_TRACE(kind.Name);
    const std::string id = "{5D1A7A40-0B1E-4C5B-9B77-2F0C1A6E7D7" + std::to_string(&kind - kinds.data()) + "}";
    const std::string serializeAs = "action.test.each" + kind.Name;
    WritePackage("each.pkg", Action("Each " + kind.Name, id, serializeAs, kind.Attributes + " base=\"Iterator Action\"",
                                    Property("Variable", "string", "Item") +
                                        Property("FailIfNoIterations", "boolean", "False"),
                                    kind.Scripts));
    WriteProject(UseAction(serializeAs, id) + SetVariable("Keep the item", "Last", "%Item%"),
                 Variable("Item") + Variable("Last"));
    TRun run = Run();
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    ExpectInOrder(run, {"iteration 1\n", "iteration 2\n", "iteration 3\n", "Variable Last set to: c\n",
                        "Return code: 0 (OK)\n"});
    EXPECT_FALSE(run.Has("iteration 4")) << run.Output;
  }
}

// --- Property values the package action's type cannot hold ---

const char* const kTyped = "{5D1A7A40-0B1E-4C5B-9B77-2F0C1A6E7D81}";

// A typed property given a value its type cannot hold fails the load, naming the property, the
// value and the line, in the text form and in the XML form alike; a name that no property has is
// warned of with its line, and a good value runs. Typed properties hold no expressions: "%N%" is
// a text that no Integer is.
TEST_F(QxcmdPackagesTest, AValueAPackagePropertyCannotHoldFailsTheLoad) {
  WritePackage("typed.pkg",
               Action("Typed", kTyped, "action.test.typed",
                      "type=\"Script\" language=\"JavaScript\" base=\"Standard Action\"",
                      Property("Times", "integer", "1") + Property("Loud", "boolean", "False") +
                          Property("Ratio", "double", "0.5"),
                      Script("OnExecute", "var p = Context.Properties;\n"
                                          "Context.SendMessage('typed x' + p.Times + ' loud=' + p.Loud);\n"
                                          "if (p.Ratio > 1) p.Times = Context.ExpandExpression('%Word%');\n"
                                          "return true;")));
  const std::string variables = "    variable\r\n    begin\r\n      defaultvalue = many\r\n      name = Word\r\n"
                                "      variablescope = vtProject\r\n    end\r\n";
  const auto lineOf = [](const std::string& text, const std::string& what) {
    const std::size_t at = text.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    return std::to_string(1 + std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
  };
  struct TCase {
    std::string Line, Name, Value;
  };
  const TCase cases[] = {{"as.Times = many", "as.times", "many"},
                         {"as.Times = 2.5", "as.times", "2.5"},
                         {"as.Times = \"%N%\"", "as.times", "%N%"},
                         {"as.Loud = maybe", "as.loud", "maybe"},
                         {"as.Ratio = half", "as.ratio", "half"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line);
    WriteProject(UseAction("action.test.typed", kTyped, "          " + c.Line + "\r\n"), variables);
    std::ifstream in(Dir / "p.qxp5", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    TRun run = Run();
    EXPECT_EQ(run.ExitCode, 9) << run.Output;
    EXPECT_TRUE(run.Has("Error 1 [" + lineOf(text, c.Line) + "],")) << run.Output;
    EXPECT_TRUE(run.Has("Invalid value for property \"" + c.Name + "\": \"" + c.Value + "\" is not a valid "))
        << run.Output;
    EXPECT_FALSE(run.Has("typed x")) << run.Output;
  }
  // The XML form: the element's path and line.
  for (const TCase& c : cases) {
    const std::string element = "<" + c.Name + ">" + c.Value + "</" + c.Name + ">";
    SCOPED_TRACE(element);
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<taskelo>\n  <project>\n    <name>T</name>\n    <targets>\n"
        "      <target>\n        <name>Default</name>\n        <trootaction>\n          <action.test.typed>\n"
        "            <actiontypeid>" + std::string(kTyped) + "</actiontypeid>\n            " + element +
        "\n          </action.test.typed>\n        </trootaction>\n      </target>\n    </targets>\n"
        "  </project>\n</taskelo>\n";
    Write(Dir / "p.qxx5", text);
    TRun run = RunQxcmd(Dir.string(), "p.qxx5 --packages:" + Packages().string());
    EXPECT_EQ(run.ExitCode, 9) << run.Output;
    EXPECT_TRUE(run.Has("Invalid value for property \"" + c.Name +
                        "\" at /taskelo/project/targets/target/trootaction/action.test.typed/" + c.Name + " (line " +
                        lineOf(text, element) + "): \"" + c.Value + "\" is not a valid "))
        << run.Output;
    EXPECT_FALSE(run.Has("typed x")) << run.Output;
  }

  // Good values run; an unknown name is warned of with its line, in both forms.
  WriteProject(UseAction("action.test.typed", kTyped,
                         "          as.Times = 3\r\n          as.Loud = True\r\n          as.Colour = red\r\n"),
               variables);
  std::ifstream in(Dir / "p.qxp5", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  TRun good = Run();
  EXPECT_EQ(good.ExitCode, 0) << good.Output;
  EXPECT_TRUE(good.Has("typed x3 loud=true\n")) << good.Output;
  EXPECT_TRUE(good.Has("Warning: unknown property \"as.colour\" of action.test.typed, line " +
                       lineOf(text, "as.Colour") + "\n"))
      << good.Output;
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<taskelo>\n  <project>\n    <name>T</name>\n    <targets>\n"
      "      <target>\n        <name>Default</name>\n        <trootaction>\n          <action.test.typed>\n"
      "            <actiontypeid>" + std::string(kTyped) + "</actiontypeid>\n            <as.times>4</as.times>\n"
      "            <as.colour>red</as.colour>\n          </action.test.typed>\n        </trootaction>\n"
      "      </target>\n    </targets>\n  </project>\n</taskelo>\n";
  Write(Dir / "p.qxx5", xml);
  TRun goodXml = RunQxcmd(Dir.string(), "p.qxx5 --packages:" + Packages().string());
  EXPECT_EQ(goodXml.ExitCode, 0) << goodXml.Output;
  EXPECT_TRUE(goodXml.Has("typed x4 loud=false\n")) << goodXml.Output;
  EXPECT_TRUE(goodXml.Has("Warning: unknown property \"as.colour\" of action.test.typed, line " +
                          lineOf(xml, "<as.colour>") + "\n"))
      << goodXml.Output;

  // A value that comes from an expression at run time and does not convert fails the action,
  // naming the property and the value.
  WriteProject(UseAction("action.test.typed", kTyped, "          as.Ratio = 2\r\n"), variables);
  TRun late = Run();
  EXPECT_EQ(late.ExitCode, 1) << late.Output;
  EXPECT_TRUE(late.Has("'many' is not a valid Integer value for property Times")) << late.Output;
}

// --- Plug-ins ---

const char* const kGreeter = "{5D1A7A40-0B1E-4C5B-9B77-2F0C1A6E7D21}";
const char* const kGreeterOptions = "{5D1A7A40-0B1E-4C5B-9B77-2F0C1A6E7D29}";

std::string PluginPath(const std::string& name) { return std::string(TASKELO_QXCMD_PLUGIN_DIR) + "/" + name + ".so"; }

// A package whose actions a plug-in implements, with an options page and a package-defined
// event whose handler the project carries.
std::string GreeterPackage() {
  return "  <AssociatedBPL><![CDATA[" + PluginPath("qxcmd_greeter_plugin") + "]]></AssociatedBPL>\n" +
         Action("Event Greeter", kGreeter, "action.test.eventgreeter",
                "type=\"ComObject\" progid=\"Taskelo.Test.EventGreeter\" base=\"Standard Action\"",
                Property("Name", "string", "world") + Property("Reply", "string"), "",
                "<event name=\"OnGreet\"><parameter name=\"Who\" type=\"IN\"/></event>") +
         "  <options title=\"Greeter Options\" guid=\"" + kGreeterOptions +
         "\" category=\"Examples\" optionslocation=\"MACHINE\">\n    <properties>\n" +
         Property("Salutation", "string", "Howdy") + "    </properties>\n  </options>\n";
}

// The plug-in's object reads its options page, gives the event its parameter and raises it; the
// handler in the project sees Action, ActionProperties and Who.
TEST_F(QxcmdPackagesTest, APluginActionRaisesAPackageEventWhoseHandlerTheProjectCarries) {
  WritePackage("greeter.pkg", GreeterPackage());
  WriteProject(UseAction("action.test.eventgreeter", kGreeter,
                         Prop("Name", "Ada") +
                             Handler("OnGreet", "JavaScript",
                                     "ActionProperties.Reply = 'handled for ' + Who + (Action ? ' with the action' "
                                     ": '');")));
  TRun run = Run();
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("Howdy, handled for Ada with the action (event ran)\n")) << run.Output;
  EXPECT_EQ(run.Output.find("Warning"), std::string::npos) << run.Output;
}

// Plug-ins that raise their own exception, throw a foreign one, or lack their entry are reported
// by name, and the runner goes on with the next package.
TEST_F(QxcmdPackagesTest, BadPluginsAreReportedAndTheRestLoads) {
  int n = 0;
  for (const char* plugin : {"qxcmd_raising_plugin", "qxcmd_foreign_plugin", "qxcmd_noentry_plugin"}) {
    const std::string id = "{5D1A7A40-0B1E-4C5B-9B77-2F0C1A6E7D3" + std::to_string(n) + "}";
    WritePackage("a" + std::to_string(n++) + "_bad.pkg",
                 "  <AssociatedBPL><![CDATA[" + PluginPath(plugin) + "]]></AssociatedBPL>\n" +
                     Action(plugin, id, std::string("action.test.") + plugin,
                            "type=\"ComObject\" progid=\"Taskelo.Test.Nothing\" base=\"Standard Action\"", "", ""));
  }
  WritePackage("greeter.pkg", GreeterPackage());
  WriteProject(UseAction("action.test.eventgreeter", kGreeter,
                         Prop("Name", "Bob") + Handler("OnGreet", "JavaScript", "ActionProperties.Reply = Who;")));
  TRun run = Run();
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("a0_bad.pkg: Package associated BPL could not be loaded: Plug-in " +
                      PluginPath("qxcmd_raising_plugin") +
                      " failed in ZBRegister: the greeter refuses to register\n"))
      << run.Output;
  EXPECT_TRUE(run.Has("a1_bad.pkg: Package associated BPL could not be loaded: Plug-in " +
                      PluginPath("qxcmd_foreign_plugin") + " failed in Initialize: the plug-in's initialisation broke\n"))
      << run.Output;
  EXPECT_TRUE(run.Has("a2_bad.pkg: Package associated BPL could not be loaded: An unknown error occured.\n"))
      << run.Output;
  EXPECT_TRUE(run.Has("Howdy, Bob (event ran)\n")) << run.Output;
}

// The loop events every iterator has run on a package iterator as on a For loop, whatever
// implements its items: OnFirstRun, OnAfterInitialisation with the count, and around each pass
// through the children OnBeforeEachIteration and OnAfterEachIteration with the iteration. The
// project carries the handlers, in the language the author chose.
TEST_F(QxcmdPackagesTest, APackageIteratorRunsTheLoopEvents) {
  struct TKind {
    std::string Name, Attributes, Scripts, Language;
  };
  const std::string jsItems =
      Script("OnInitialiseIterator", "IteratorList.Add('a'); IteratorList.Add('b'); IteratorList.Add('c');\n"
                                     "return true;") +
      Script("OnGetCurrentValue", "Context.SendMessage('iteration ' + CurrentIteration);\n"
                                  "return IteratorList.Item(CurrentIteration - 1);") +
      Script("IsVariableCompulsory", "return true;");
  std::vector<TKind> kinds = {
      {"js", "type=\"Script\" language=\"JavaScript\"", jsItems, "JavaScript"},
      {"py", "type=\"Script\" language=\"Python\"",
       Script("OnInitialiseIterator", "for item in ['a', 'b', 'c']:\n    IteratorList.Add(item)\nreturn True") +
           Script("OnGetCurrentValue", "Context.SendMessage('iteration ' + str(CurrentIteration))\n"
                                       "return IteratorList.Item(CurrentIteration - 1)") +
           Script("IsVariableCompulsory", "return True"),
       "Python"},
      {"com", "type=\"ComObject\" progid=\"Taskelo.Test.ListIterator\"", "", "JavaScript"},
#ifdef TASKELO_TEST_ASSEMBLY_DIR
      {"net",
       "type=\"DotNet\" progid=\"TestActions.ListIterator\" assembly=\"" + std::string(TASKELO_TEST_ASSEMBLY_DIR) +
           "/TestActions.dll\"",
       "", "Python"},
#endif
  };
  const std::string plugin = "  <AssociatedBPL><![CDATA[" + PluginPath("qxcmd_greeter_plugin") + "]]></AssociatedBPL>\n";
  for (const TKind& kind : kinds) {
    SCOPED_TRACE(kind.Name);
    const std::string id = "{5D1A7A40-0B1E-4C5B-9B77-2F0C1A6E7D9" + std::to_string(&kind - kinds.data()) + "}";
    const std::string serializeAs = "action.test.events" + kind.Name;
    WritePackage("events.pkg",
                 Action("Events " + kind.Name, id, serializeAs, kind.Attributes + " base=\"Iterator Action\"",
                        Property("Variable", "string", "Item") + Property("FailIfNoIterations", "boolean", "False"),
                        kind.Scripts),
                 kind.Name == "com" ? plugin : "");
    const bool py = kind.Language == "Python";
    // Logs the text, followed by the event's number parameter when one is named.
    auto log = [&](const std::string& text, const std::string& number = {}) {
      const std::string value = number.empty() ? "" : " + " + (py ? "str(" + number + ")" : number);
      return "Action.SendLogMessage('" + text + "'" + value + ")";
    };
    WriteProject(UseAction(serializeAs, id,
                           Handler("OnFirstRun", kind.Language, log("first run")) +
                               Handler("OnAfterInitialisation", kind.Language, log("items ", "IterationCount")) +
                               Handler("OnBeforeEachIteration", kind.Language, log("before ", "Iteration")) +
                               Handler("OnAfterEachIteration", kind.Language, log("after ", "Iteration")) +
                               SetVariable("Keep the item", "Last", "%Item%")),
                 Variable("Item") + Variable("Last"));
    TRun run = Run();
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    ExpectInOrder(run, {"first run\n", "iteration 1\n", "items 3\n", "before 1\n", "Variable Last set to: a\n",
                        "after 1\n", "iteration 2\n", "before 2\n", "Variable Last set to: b\n", "after 2\n",
                        "iteration 3\n", "before 3\n", "Variable Last set to: c\n", "after 3\n",
                        "Return code: 0 (OK)\n"});
    EXPECT_FALSE(run.Has("iteration 4")) << run.Output;
    EXPECT_FALSE(run.Has("before 4")) << run.Output;
    EXPECT_EQ(run.Output.find("first run\n"), run.Output.rfind("first run\n")) << run.Output;
  }

  // A failing event ends the loop as it ends a For loop: the error framed, the iteration named.
  WritePackage("events.pkg", Action("Events js", "{5D1A7A40-0B1E-4C5B-9B77-2F0C1A6E7D90}", "action.test.eventsjs",
                                    "type=\"Script\" language=\"JavaScript\" base=\"Iterator Action\"",
                                    Property("Variable", "string", "Item") +
                                        Property("FailIfNoIterations", "boolean", "False"),
                                    jsItems));
  WriteProject(UseAction("action.test.eventsjs", "{5D1A7A40-0B1E-4C5B-9B77-2F0C1A6E7D90}",
                         Handler("OnBeforeEachIteration", "JavaScript",
                                 "if (Iteration == 2) throw new Error('no second pass');") +
                             SetVariable("Keep the item", "Last", "%Item%")),
               Variable("Item") + Variable("Last"));
  TRun failed = Run();
  EXPECT_EQ(failed.ExitCode, 1) << failed.Output;
  ExpectInOrder(failed, {"Variable Last set to: a\n", "Error in OnBeforeEachIteration : ", "no second pass",
                         "Iterator stopped after 2 iterations\n"});
  EXPECT_FALSE(failed.Has("Variable Last set to: b")) << failed.Output;
}

// A plug-in works the environment block and the mailbox message through their interfaces: the block says it was altered and holds what was set and
// not removed; the message answers early- and late-bound.
TEST_F(QxcmdPackagesTest, APluginWorksTheEnvironmentBlockAndTheMessageThroughTheirInterfaces) {
  const char* const id = "{5D1A7A40-0B1E-4C5B-9B77-2F0C1A6E7D9A}";
  WritePackage("mail.pkg", Action("Environment and mail", id, "action.test.envmail",
                                  "type=\"ComObject\" progid=\"Taskelo.Test.EnvironmentAndMail\" "
                                  "base=\"Standard Action\"",
                                  "", ""),
               "  <AssociatedBPL><![CDATA[" + PluginPath("qxcmd_greeter_plugin") + "]]></AssociatedBPL>\n");
  WriteProject(UseAction("action.test.envmail", id));
  TRun run = Run();
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  ExpectInOrder(run, {"environment altered 0->1: GREETING=hello\n", "message Ping a=1\n", "Return code: 0 (OK)\n"});
}

#ifdef TASKELO_NATIVE_PLUGIN
// A plug-in that registers an action type of its own (a native class): a package names the
// plug-in, and projects use the type by the name the plug-in gave it.
TEST_F(QxcmdPackagesTest, APluginRegistersAnActionTypeOfItsOwn) {
  WritePackage("native.pkg", "  <AssociatedBPL><![CDATA[" TASKELO_NATIVE_PLUGIN "]]></AssociatedBPL>\n");
  WriteProject("        action.example.sayhello\r\n        begin\r\n          who = \"%Who%\"\r\n        end\r\n",
               "    variable\r\n    begin\r\n      defaultvalue = Taskelo\r\n      name = Who\r\n"
               "      variablescope = vtProject\r\n    end\r\n");
  TRun run = Run();
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("Hello, Taskelo, from a native plug-in action\n")) << run.Output;
}

// The plug-in's action has a script event of its own (built against the public plug-in header
// alone): the handler the project gives it changes the by-reference parameter.
TEST_F(QxcmdPackagesTest, APluginActionsScriptEventChangesItsParameter) {
  WritePackage("native.pkg", "  <AssociatedBPL><![CDATA[" TASKELO_NATIVE_PLUGIN "]]></AssociatedBPL>\n");
  WriteProject("        action.example.sayhello\r\n        begin\r\n          who = \"js\"\r\n" +
               Handler("OnGreet", "JavaScript", "Greeting = Greeting.toUpperCase();") + "        end\r\n");
  TRun run = Run();
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("HELLO, JS, FROM A NATIVE PLUG-IN ACTION\n")) << run.Output;
}
#endif

// --- Enciphered packages ---

const char* const kSecret = "{5D1A7A40-0B1E-4C5B-9B77-2F0C1A6E7D41}";

// A package exported as .pkgx (the public writer) loads and runs like its plain form.
TEST_F(QxcmdPackagesTest, AnExportedPkgxRunsLikeItsPlainForm) {
  const fs::path plain = Dir / "secret.pkg";
  Write(plain, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zbactionpackage name=\"Secret\" zbversion=\"80\">\n" +
                   Action("Secret Greet", kSecret, "action.test.secret",
                          "type=\"Script\" language=\"JavaScript\" base=\"Standard Action\"",
                          Property("Word", "string", "hidden"),
                          Script("OnExecute", "Context.SendMessage('secret ' + Context.Properties.Word);")) +
                   "</zbactionpackage>\n");
  taskelo::InitCore();
  taskelo::TZBUserActionPackageDef package;
  taskelo::String error;
  ASSERT_TRUE(package.LoadFromFile(taskelo::FromUTF8(plain.string()), error)) << taskelo::ToUTF8(error);
  taskelo::ExportActionPackage(package, taskelo::String(), taskelo::FromUTF8((Packages() / "secret.pkgx").string()),
                               false);
  std::ifstream in(Packages() / "secret.pkgx", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str().find("Secret Greet"), std::string::npos) << "the file is enciphered";
  WriteProject(UseAction("action.test.secret", kSecret, Prop("Word", "revealed")));
  TRun run = Run();
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("secret revealed\n")) << run.Output;
}

// --- .NET ---

#ifdef TASKELO_TEST_ASSEMBLY_DIR
const char* const kDotNet = "{5D1A7A40-0B1E-4C5B-9B77-2F0C1A6E7D51}";
const char* const kDotNetDates = "{5D1A7A40-0B1E-4C5B-9B77-2F0C1A6E7D52}";

TEST_F(QxcmdPackagesTest, ADotNetActionCompiledWithMcsRuns) {
  WritePackage("dotnet.pkg",
               Action("Net Greet", kDotNet, "action.test.netgreet",
                      "type=\"DotNet\" progid=\"TestActions.StandardAction\" assembly=\"" +
                          std::string(TASKELO_TEST_ASSEMBLY_DIR) + "/TestActions.dll\" base=\"Standard Action\"",
                      Property("Text", "string", "x"), ""));
  WriteProject(UseAction("action.test.netgreet", kDotNet, Prop("Text", "from the package")), Variable("FromDotNet"));
  TRun run = Run();
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("hello from .NET: from the package\n")) << run.Output;
}

// A DateTime property reaches a .NET action as a DateTime, and a DateTime it assigns is the
// property's date-time.
TEST_F(QxcmdPackagesTest, ADotNetActionReadsAndWritesADateTimeProperty) {
  WritePackage("dates.pkg",
               Action("Net Dates", kDotNetDates, "action.test.netdates",
                      "type=\"DotNet\" progid=\"TestActions.DateAction\" assembly=\"" +
                          std::string(TASKELO_TEST_ASSEMBLY_DIR) + "/TestActions.dll\" base=\"Standard Action\"",
                      Property("When", "datetime", "2024-03-05 14:07:09"), ""));
  WriteProject(UseAction("action.test.netdates", kDotNetDates));
  TRun run = Run();
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("when 2024-03-05 14:07:09.000 then 2024-03-06 14:37:09.000\n")) << run.Output;
}
#endif

// --- The package list ---

const char* const kOptioned = "{5D1A7A40-0B1E-4C5B-9B77-2F0C1A6E7D61}";

// Without --packages the runner loads the package list and new packages in the ActionPackages
// folder beside it. A package with an options page loads, and joins the list once: the next
// start loads it from the list.
TEST_F(QxcmdPackagesTest, APackageWithOptionsJoinsThePackageListOnce) {
  const fs::path bin = Dir / "bin";
  fs::create_directories(bin / "ActionPackages");
  // qxcmd is its launcher and the runner beside it.
  for (const char* program : {"qxcmd", "qxcmd-run"}) {
    fs::copy_file(fs::path(TASKELO_QXCMD_PATH).parent_path() / program, bin / program);
    fs::permissions(bin / program, fs::perms::owner_exec, fs::perm_options::add);
  }
  const fs::path package = bin / "ActionPackages" / "optioned.pkg";
  Write(package, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zbactionpackage name=\"Optioned\" zbversion=\"80\">\n" +
                     Action("Optioned", kOptioned, "action.test.optioned",
                            "type=\"Script\" language=\"JavaScript\" base=\"Standard Action\"", "",
                            Script("OnExecute", "Context.SendMessage('optioned ran');")) +
                     "  <options title=\"Optioned Options\" guid=\"{5D1A7A40-0B1E-4C5B-9B77-2F0C1A6E7D69}\" "
                     "category=\"Tests\" optionslocation=\"MACHINE\">\n    <properties>\n" +
                     Property("Level", "integer", "3") + "    </properties>\n  </options>\n</zbactionpackage>\n");
  WriteProject(UseAction("action.test.optioned", kOptioned));
  // Settings (the package list among them) in a home of this test's own.
  const fs::path config = Dir / "home";
  fs::create_directories(config);
  const std::string h = config.string();
  const std::string command = "cd '" + Dir.string() + "' && env HOME='" + h + "' XDG_CONFIG_HOME='" + h +
                              "/.config' XDG_DATA_HOME='" + h + "/.local/share' XDG_CONFIG_DIRS='" + h +
                              "/etc-xdg' XDG_DATA_DIRS='" + h + "/usr-share' '" + (bin / "qxcmd").string() + "' p.qxp5";
  auto mentions = [&]() {
    int count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(config)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      const std::string s = text.str();
      for (std::size_t at = s.find("optioned.pkg"); at != std::string::npos; at = s.find("optioned.pkg", at + 1))
        ++count;
    }
    return count;
  };
  for (int start = 0; start < 2; ++start) {
    TRun run = RunCommandLine(command);
    EXPECT_EQ(run.ExitCode, 0) << "start " << start << "\n" << run.Output;
    EXPECT_TRUE(run.Has("optioned ran\n")) << run.Output;
    EXPECT_EQ(run.Output.find("No loaded action package defines the options"), std::string::npos) << run.Output;
    EXPECT_EQ(mentions(), 1) << "start " << start;
  }
}

}  // namespace

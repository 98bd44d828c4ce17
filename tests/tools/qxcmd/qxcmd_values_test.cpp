// Values in the form their types give them, and messages in the form an author reads them: a
// value a script assigns that its property cannot hold, a package default its type cannot hold,
// a huge bad value quoted, the lines of a package script's syntax check, global functions reached
// through the global object, two variables whose names differ only in case, and the README's
// command line. Each runs the console runner as a child process, except the syntax check, which a
// package author's tool calls through the definitions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/init/core_init.h"
#include "core/scripting/python_script_engine.h"
#include "qxcmd_dir_test.h"
#include "taskelo/plugin.h"

namespace {

namespace fs = std::filesystem;
using TRun = taskelo::test_support::TChildRun;

class QxcmdValuesTest : public QxcmdDirTest {
 protected:
  void SetUp() override { fs::create_directories(Dir / "packages"); }
  // A package of one script action, "action.values.set" (OnExecute: execute), with the
  // properties Times (integer), Flag (boolean), When (datetime) and Ratio (double); times is the
  // default of Times as the package writes it.
  void WritePackage(const std::string& language, const std::string& execute, const std::string& times = "1") {
    Write("packages/values.pkg",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zbactionpackage name=\"Values\" zbversion=\"80\">\n"
          "  <action name=\"Set\" category=\"Tests\" id=\"" +
              std::string(kActionID) +
              "\" serialize-as=\"action.values.set\" type=\"Script\" language=\"" + language +
              "\" base=\"Standard Action\">\n    <properties>\n"
              "      <property name=\"Times\" type=\"integer\">\n"
              "        <defaultvalue><![CDATA[" +
              times +
              "]]></defaultvalue>\n      </property>\n"
              "      <property name=\"Flag\" type=\"boolean\"/>\n      <property name=\"When\" type=\"datetime\"/>\n"
              "      <property name=\"Ratio\" type=\"double\"/>\n    </properties>\n    <scripts>\n"
              "      <script name=\"OnExecute\" scripttype=\"0\"><scriptcode><![CDATA[" +
              execute + "]]></scriptcode></script>\n    </scripts>\n  </action>\n</zbactionpackage>\n");
  }
  // A project whose Default list holds the actions, with the variables given (variable blocks).
  void WriteProject(const std::string& actions, const std::string& variables = {}) {
    Write("p.qxp5", "project\r\nbegin\r\n  name = T\r\n  targets\r\n  begin\r\n    target\r\n    begin\r\n"
                    "      name = Default\r\n      targetid = {8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E31}\r\n"
                    "      trootaction\r\n      begin\r\n" +
                        actions +
                        "      end\r\n    end\r\n  end\r\n  variables\r\n  begin\r\n    name = Project\r\n" +
                        variables + "  end\r\nend\r\n");
  }
  static std::string UseAction(const std::string& settings = {}) {
    return "        action.values.set\r\n        begin\r\n          actiontypeid = " + std::string(kActionID) +
           "\r\n" + settings + "        end\r\n";
  }
  TRun RunWithPackages() { return Run("p.qxp5 --packages:packages"); }

  static constexpr const char* kActionID = "{5D1A7A40-0B1E-4C5B-9B77-2F0C1A6E7E71}";
};

// The longest line of a text.
std::size_t LongestLine(const std::string& text) {
  std::size_t longest = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) longest = std::max(longest, line.size());
  return longest;
}

// A number a script assigns to a typed property is refused when the type cannot hold it, in
// JavaScript and in Python alike: the action fails naming the property and the value, and the
// run fails. A whole number of a fraction's type is taken (2.0 is 2).
TEST_F(QxcmdValuesTest, AScriptsValueThatATypedPropertyCannotHoldFailsTheAction) {
  struct TCase {
    const char* language;
    const char* property;
    const char* value;  // as the script writes it
    const char* said;   // "now X" on success, else the refused value as the message quotes it
    bool taken;
  } cases[] = {
      {"JavaScript", "Times", "2.5", "'2.5' is not a valid Integer value for property Times", false},
      {"Python", "Times", "2.5", "'2.5' is not a valid Integer value for property Times", false},
      {"JavaScript", "Times", "'2.5'", "'2.5' is not a valid Integer value for property Times", false},
      {"JavaScript", "Times", "1e20", "'1E20' is not a valid Integer value for property Times", false},
      {"Python", "Times", "10**20", "'1E20' is not a valid Integer value for property Times", false},
      {"JavaScript", "Times", "2147483648", "'2147483648' is not a valid Integer value for property Times", false},
      {"JavaScript", "Times", "NaN", "'NAN' is not a valid Integer value for property Times", false},
      {"Python", "Flag", "float('nan')", "'NAN' is not a valid Boolean value for property Flag", false},
      {"JavaScript", "When", "Infinity", "'INF' is not a valid DateTime value for property When", false},
      {"JavaScript", "When", "1e7", "'10000000' is not a valid DateTime value for property When", false},
      {"JavaScript", "Times", "2.0", "now 2", true},
      {"Python", "Times", "2.0", "now 2", true},
      {"Python", "Times", "-2147483648", "now -2147483648", true},
      {"Python", "Ratio", "2.5", "now 2.5", true},
      {"JavaScript", "Flag", "2", "now true", true},
  };
  WriteProject(UseAction());
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + c.property + " = " + c.value);
    const std::string prop = std::string("Context.Properties.") + c.property;
    WritePackage(c.language, std::string(c.language) == "Python"
                                 ? prop + " = " + c.value + "\nContext.SendMessage('now ' + str(" + prop +
                                       ").lower())\nreturn True"
                                 : prop + " = " + c.value + ";\nContext.SendMessage('now ' + String(" + prop +
                                       ").toLowerCase());\nreturn true;");
    TRun run = RunWithPackages();
    EXPECT_TRUE(run.Has(c.said)) << run.Output;
    EXPECT_EQ(run.ExitCode, c.taken ? 0 : 1) << run.Output;
    if (!c.taken) {
      EXPECT_FALSE(run.Has("now ")) << run.Output;
    }
  }
}

// A package whose default for a property its type cannot hold is refused where it loads, naming
// the file, the line, the property and the value; a project that uses its action then fails to
// load (the package is missing) instead of running an action without the property.
TEST_F(QxcmdValuesTest, APackageDefaultThatItsTypeCannotHoldRefusesThePackage) {
  WritePackage("JavaScript", "Context.SendMessage('times ' + Context.Properties.Times);", "many");
  WriteProject(UseAction());
  TRun run = RunWithPackages();
  EXPECT_EQ(run.ExitCode, 9) << run.Output;
  EXPECT_TRUE(run.Has("values.pkg: line 5: the default 'many' is not a valid Integer value for property Times\n"))
      << run.Output;
  EXPECT_FALSE(run.Has("times ")) << run.Output;
  EXPECT_FALSE(run.Has("doesn't support")) << run.Output;
}

// A bad value is quoted in part, with its length: a megabyte refused never makes a megabyte line,
// whoever refuses it (the package's default, the project's setting, a script's assignment).
TEST_F(QxcmdValuesTest, AHugeBadValueIsQuotedInPartWithItsLength) {
  const std::string huge(1000000, '7');
  const std::string bad = huge + "x";
  const std::string said = "... (1000001 characters)";
  WritePackage("JavaScript", "return true;", bad);
  WriteProject(UseAction());
  TRun fromPackage = RunWithPackages();
  EXPECT_EQ(fromPackage.ExitCode, 9) << fromPackage.Output.substr(0, 2000);
  EXPECT_TRUE(fromPackage.Has("values.pkg: line 5: the default '7777")) << fromPackage.Output.substr(0, 2000);
  EXPECT_TRUE(fromPackage.Has(said)) << fromPackage.Output.substr(0, 2000);
  EXPECT_LT(LongestLine(fromPackage.Output), 600u);

  WritePackage("JavaScript", "return true;");
  WriteProject(UseAction("          as.times = " + bad + "\r\n"));
  TRun fromProject = RunWithPackages();
  EXPECT_EQ(fromProject.ExitCode, 9) << fromProject.Output.substr(0, 2000);
  EXPECT_TRUE(fromProject.Has(said)) << fromProject.Output.substr(0, 2000);
  EXPECT_LT(LongestLine(fromProject.Output), 600u);

  WritePackage("JavaScript", "Context.Properties.Times = '" + bad + "';\nreturn true;");
  WriteProject(UseAction());
  TRun fromScript = RunWithPackages();
  EXPECT_EQ(fromScript.ExitCode, 1) << fromScript.Output.substr(0, 2000);
  EXPECT_TRUE(fromScript.Has(said)) << fromScript.Output.substr(0, 2000);
  // The script's text is the package's, which the run does not print.
  EXPECT_LT(LongestLine(fromScript.Output), 600u);
}

// A package script's syntax check names the author's line (and, in Python, column), not those of
// the text the engine parses, whose first line is the wrapper's header and whose body Python
// indents.
TEST(QxcmdPackageSyntaxCheck, NamesTheAuthorsLineAndColumn) {
  using namespace taskelo;
  InitCore();
  try {
    ZBRegister();  // Python (and .NET where it is there)
  } catch (const Exception&) {
  }
  struct TCase {
    const char* language;
    const char16_t* script;
    const char16_t* said;
  } cases[] = {
      {"JavaScript", u"var a = (;\r\nreturn true;", u"OnExecute script error at line 1: "},
      {"JavaScript", u"var a = 1;\r\nvar b = (;\r\nreturn true;", u"OnExecute script error at line 2: "},
      {"JavaScript", u"var a = 1;\r\nif (a) {", u"OnExecute script error at line 2: "},  // left open
      {"Python", u"a = 1\r\nb = (", u"OnExecute script error at line 2, char 5: "},
      {"Python", u"x = = 1\r\nreturn True", u"OnExecute script error at line 1, char 5: "},
      {"Python", u"if True:\r\n    y = = 2", u"OnExecute script error at line 2, char 9: "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.language) + ": " + ToUTF8(c.script));
    const IZBUserActionPackageDefPtr package = TCoreIoC::Resolve<IZBUserActionPackageDef>();
    auto action = package->AddAction(u"Checked");
    action->SetActionImplType(atScript);
    action->SetScriptLanguage(FromUTF8(c.language));
    action->SetBaseType(StandardAction);
    action->CreateDefaultScripts();
    const IZBUserScriptDefPtr script = action->FindScript(u"OnExecute");
    ASSERT_NE(script, nullptr);
    script->SetScript(c.script);
    TStringList messages;
    script->Validate(messages, FromUTF8(c.language));
    ASSERT_EQ(messages.Count(), 1) << ToUTF8(messages.Text());
    EXPECT_EQ(messages[0].rfind(c.said, 0), 0u) << ToUTF8(messages[0]);
  }
}

// A global function is a property of the global object wherever a script reaches it: through
// this, globalThis, an index, `in`, inside a function, before the script ever reads its bare
// name; names no item knows stay unknown.
TEST_F(QxcmdValuesTest, GlobalFunctionsArePropertiesOfTheGlobalObject) {
  WritePackage("JavaScript",
               "var seen = [typeof this.ExtractFileExt, this.ExtractFileExt('a.b'),\n"
               "  globalThis.ExtractFileName('/x/y.z'), 'ExtractFileExt' in this, 'ExtractFilePath' in globalThis,\n"
               "  this['ExtractFileExt']('c.d'), (function () { return globalThis.ExtractFileExt('e.f'); })(),\n"
               "  'NoSuchFunction' in this, typeof globalThis.NoSuchFunction];\n"
               "Context.SendMessage('seen ' + seen.join(','));\n"
               "ExtractFileExt = function () { return 'own'; };\n"
               "Context.SendMessage('assigned ' + this.ExtractFileExt('g.h'));");
  // Twice: the second run of the heap finds the function again, not the first run's own.
  WriteProject(UseAction() + UseAction());
  TRun run = RunWithPackages();
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  const std::string seen = "seen function,.b,y.z,true,true,.d,.f,false,undefined\n";
  const std::size_t first = run.Output.find(seen);
  ASSERT_NE(first, std::string::npos) << run.Output;
  EXPECT_NE(run.Output.find(seen, first + 1), std::string::npos) << run.Output;
  EXPECT_TRUE(run.Has("assigned own\n")) << run.Output;
}

// Two variables whose names differ only in letter case are one variable: the later replaces the
// earlier, and the console runner says so before the run, naming both lines.
TEST_F(QxcmdValuesTest, VariablesWhoseNamesDifferOnlyInCaseAreSaidAtLoad) {
  auto variable = [](const std::string& name, const std::string& value) {
    return "    variable\r\n    begin\r\n      defaultvalue = \"" + value + "\"\r\n      name = " + name +
           "\r\n      variablescope = vtProject\r\n    end\r\n";
  };
  WriteProject("        action.variable.set\r\n        begin\r\n          newvalue = \"%Report%\"\r\n"
               "          variablename = Seen\r\n        end\r\n",
               variable("REPORT", "report.html") + variable("Seen", "") + variable("Report", "summary"));
  TRun run = Run("p.qxp5");
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("Warning: variable \"Report\", line 35, replaces variable \"REPORT\", line 23: the names "
                      "differ only in letter case, and one variable is kept per name\n"))
      << run.Output;
  EXPECT_TRUE(run.Has("Variable Seen set to: summary\n")) << run.Output;
  EXPECT_LT(run.Output.find("Warning: variable"), run.Output.find("Variable Seen set to")) << run.Output;
}

// The README's command line for two lists reaches qxcmd whole through a shell.
TEST_F(QxcmdValuesTest, TheReadmesListOptionRunsBothLists) {
  std::ifstream readme(std::string(TASKELO_SOURCE_DIR) + "/README.md", std::ios::binary);
  std::stringstream text;
  text << readme.rdbuf();
  const std::string option = "--actionlist:\"A;B\"";
  ASSERT_NE(text.str().find("`" + option + "`"), std::string::npos);
  auto list = [](const char* name, const char* id) {
    return "    target\r\n    begin\r\n      name = " + std::string(name) + "\r\n      targetid = " + id +
           "\r\n      trootaction\r\n      begin\r\n        action.variable.set\r\n        begin\r\n"
           "          newvalue = \"%Seen%" +
           name + "\"\r\n          variablename = Seen\r\n        end\r\n      end\r\n    end\r\n";
  };
  Write("ab.qxp5", "project\r\nbegin\r\n  name = T\r\n  targets\r\n  begin\r\n" +
                       list("A", "{8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E32}") +
                       list("B", "{8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E33}") +
                       "  end\r\n  variables\r\n  begin\r\n    name = Project\r\n    variable\r\n    begin\r\n"
                       "      name = Seen\r\n      variablescope = vtProject\r\n    end\r\n  end\r\nend\r\n");
  TRun run = Run("ab.qxp5 " + option);
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("Variable Seen set to: AB\n")) << run.Output;
}

}  // namespace

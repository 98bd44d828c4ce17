// What a user wrote comes back as written, and a password never shows: projects run through the
// console runner, then the console output, the run log archive and the exported page are read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../core/foundation/utils/temp_dir.h"
#include "support/child_run.h"

namespace {

using taskelo::test_support::RunQxcmd;
using TRun = taskelo::test_support::TChildRun;

std::string ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text as UTF-16LE bytes (ASCII texts only), as a database may keep it.
std::string Utf16LE(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

std::string Variable(const std::string& name, const std::string& value, const std::string& type = {}) {
  return "    variable\r\n    begin\r\n      defaultvalue = \"" + value + "\"\r\n      name = " + name +
         "\r\n      variablescope = vtProject\r\n" + (type.empty() ? "" : "      variabletype = " + type + "\r\n") +
         "    end\r\n";
}

std::string SetVariable(const std::string& name, const std::string& value, const std::string& extra = {}) {
  return "        action.variable.set\r\n        begin\r\n          newvalue = \"" + value +
         "\"\r\n          variablename = " + name + "\r\n" + extra + "        end\r\n";
}

std::string Project(const std::string& actions, const std::string& variables) {
  return "project\r\nbegin\r\n  name = T\r\n  targets\r\n  begin\r\n    target\r\n    begin\r\n"
         "      name = Default\r\n      targetid = {8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E11}\r\n"
         "      trootaction\r\n      begin\r\n" +
         actions + "      end\r\n    end\r\n  end\r\n  variables\r\n  begin\r\n    name = Project\r\n" + variables +
         "  end\r\nend";
}

class QxcmdSecrets : public ::testing::Test {
 protected:
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(Dir / name, std::ios::binary) << text;
  }
  taskelo::utils_test::TempDir Temp;
  std::filesystem::path Dir{Temp.path()};
};

// ---- What the user wrote comes back as written ----

using QxcmdAsWritten = QxcmdSecrets;

// A String variable keeps its text, in the project and in the Environment namespace alike.
TEST_F(QxcmdAsWritten, StringVariablesKeepTheirText) {
  const std::string variables = Variable("S1", "007", "btString") + Variable("S2", "1.50", "btString") +
                                Variable("S3", "TRUE", "btString") + Variable("S4", " 12 ", "btString") +
                                Variable("Out", "");
  Write("text.qxp5", Project(SetVariable("Out", "[%S1%][%S2%][%S3%][%S4%][%TKX_V%][%Environment.TKX_V%][%TKX_B%]"),
                             variables));
  TRun run = RunQxcmd(Dir.string(), "text.qxp5", "TKX_V=1.10 TKX_B=TRUE");
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("Variable Out set to: [007][1.50][TRUE][ 12 ][1.10][1.10][TRUE]\n")) << run.Output;
}

// A project file without a byte-order mark: UTF-8 when its bytes are UTF-8, else Windows-1252.
TEST_F(QxcmdAsWritten, ProjectFilesWithoutAMarkReadAsTheirAuthorsWroteThem) {
  Write("utf8.qxp5", Project(SetVariable("Out", "caf\xC3\xA9 \xE2\x82\xAC"), Variable("Out", "")));
  Write("ansi.qxp5", Project(SetVariable("Out", "caf\xE9 \x80"), Variable("Out", "")));
  for (const char* file : {"utf8.qxp5", "ansi.qxp5"}) {
    TRun run = RunQxcmd(Dir.string(), file);
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_TRUE(run.Has("Variable Out set to: caf\xC3\xA9 \xE2\x82\xAC\n")) << file << "\n" << run.Output;
  }
}

// A reference cycle among project variables names the variables of the cycle.
TEST_F(QxcmdAsWritten, AReferenceCycleNamesItsVariables) {
  Write("cycle.qxp5", Project(SetVariable("A", "1"), Variable("A", "%B%") + Variable("B", "%C%") +
                                                        Variable("C", "%D%") + Variable("D", "x%A%")));
  TRun run = RunQxcmd(Dir.string(), "cycle.qxp5");
  EXPECT_EQ(run.ExitCode, 14) << run.Output;
  EXPECT_TRUE(run.Has("Infinite loop in TZBVariablesNameSpace.ResetVariables - probably a recursive variable "
                      "reference! Variables in the cycle: A -> B -> C -> D -> A"))
      << run.Output;
}

// ---- Secrets never show ----

// A password reaches messages by every road: stored into a password variable, read directly by
// Set Variable, expanded inside a text, compared by If, quoted by Raise Exception. Each shows
// "****". A forced password is taken as written, "%" and all.
TEST_F(QxcmdSecrets, APasswordNeverShowsOnTheConsoleInTheArchiveOrInTheExport) {
  const std::vector<std::string> secrets = {"Kx9vQ7zR", "Zq8wN3tL", "p@ss%word"};
  const std::string variables = Variable("P", "Kx9vQ7zR", "btPassword") + Variable("P2", "", "btPassword") +
                                Variable("PF", "", "btPassword") + Variable("S", "") + Variable("Url", "") +
                                Variable("Verdict", "");
  const std::string actions =
      SetVariable("P2", "Zq8wN3tL") + SetVariable("S", "%P%") + SetVariable("Url", "https://me:%P%@host/") +
      SetVariable("PF", "p@ss%word", "          forcetype = ftPassword\r\n") +
      "        action.ifthen\r\n        begin\r\n          lhsstoragestring = \"%PF%\"\r\n"
      "          operatorsstoragestring = \"=\"\r\n          rhsstoragestring = \"p@ss%%word\"\r\n" +
      SetVariable("Verdict", "taken as written") +
      "        end\r\n"
      "        action.ifthen\r\n        begin\r\n          lhsstoragestring = \"%P%\"\r\n"
      "          operatorsstoragestring = \"starts with\"\r\n          rhsstoragestring = \"Kx9\"\r\n        end\r\n"
      // A long value is shortened for the line: no part of the secret may stay.
      "        action.ifthen\r\n        begin\r\n          lhsstoragestring = \"abcdefghijklmnopqrstuvw-12%P%\"\r\n"
      "          operatorsstoragestring = \"<>\"\r\n          rhsstoragestring = \"x\"\r\n        end\r\n"
      "        action.try\r\n        begin\r\n          action.raise\r\n          begin\r\n"
      "            exceptionmessage = \"login refused for %P% and %P2%\"\r\n          end\r\n        end\r\n"
      "        action.catch\r\n        begin\r\n        end\r\n        action.end\r\n        begin\r\n        end\r\n";
  Write("secret.qxp5", Project(actions, variables));
  TRun run = RunQxcmd(Dir.string(), "secret.qxp5 --exporthtml:report.html");
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  for (const char* line : {"Variable P2 set to: ****\n", "Variable S set to: ****\n",
                           "Variable Url set to: https://me:****@host/\n", "Variable PF set to (password): ****\n",
                           "Variable Verdict set to: taken as written\n", "login refused for **** and ****\n"})
    EXPECT_TRUE(run.Has(line)) << line << "\n" << run.Output;
  EXPECT_FALSE(run.Has("Expression Error")) << run.Output;
  EXPECT_TRUE(run.Has("abcdefghijklmnopqrstuvw-12**** <> x")) << run.Output;
  EXPECT_FALSE(run.Has("-12Kx9")) << run.Output;

  const std::string archive = ReadBytes(Dir / "secret.log5");
  const std::string page = ReadBytes(Dir / "report.html");
  ASSERT_FALSE(archive.empty());
  ASSERT_NE(page.find("login refused for ****"), std::string::npos) << page;
  for (const std::string& secret : secrets) {
    EXPECT_FALSE(run.Has(secret)) << secret << "\n" << run.Output;
    EXPECT_EQ(archive.find(secret), std::string::npos) << secret;
    EXPECT_EQ(archive.find(Utf16LE(secret)), std::string::npos) << secret;
    EXPECT_EQ(page.find(secret), std::string::npos) << secret;
  }
}

// ---- A password on every road of a run ----

// A script event of an action, its lines as written.
std::string Script(const std::string& name, const std::string& language, const std::string& line) {
  return "          tbuildscript\r\n          begin\r\n            name = " + name + "\r\n            scriptlanguage = " +
         language + "\r\n            script >\r\n              beginscript\r\n              " + line +
         "\r\n              endscript\r\n          end\r\n";
}

std::string Action(const std::string& kind, const std::string& members) {
  return "        action." + kind + "\r\n        begin\r\n" + members + "        end\r\n";
}

std::string Described(const std::string& description, const std::string& value, const std::string& scripts) {
  return SetVariable("Seen", value, "          description = \"" + description + "\"\r\n" + scripts);
}

std::string Guarded(const std::string& actions) {
  return "        action.try\r\n        begin\r\n" + actions + "        end\r\n" + Action("catch", "") + Action("end", "");
}

// Runs the list Callee with the password for each named parameter.
std::string RunCallee(const std::vector<std::string>& parameters) {
  std::string values;
  for (const std::string& name : parameters)
    values += "            target.argvalue\r\n            begin\r\n              value = \"%P%\"\r\n"
              "              variablename = " + name + "\r\n            end\r\n";
  return Action("actionlist.run", "          actionlistid = \"{C4D2A9F1-6B7E-4A3C-9D8F-0E1B2C3D4E22}\"\r\n"
                                  "          target.argvalues\r\n          begin\r\n" + values + "          end\r\n");
}

// Every run of four characters of the secret, letter case ignored, in the bytes as UTF-8 and as
// UTF-16 (either byte order): what the run shows must hold none.
std::vector<std::string> LeaksIn(const std::string& bytes, const std::string& secret) {
  auto lower = [](std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
  };
  const std::string haystack = lower(bytes);
  std::vector<std::string> found;
  for (std::size_t i = 0; i + 4 <= secret.size(); ++i) {
    const std::string part = lower(secret.substr(i, 4));
    std::string le, be;
    for (char c : part) {
      le += c, le += '\0';
      be += '\0', be += c;
    }
    for (const std::string& form : {part, le, be})
      if (haystack.find(form) != std::string::npos) found.push_back(part);
  }
  return found;
}

// A password reaches what the run shows by every road: list parameters and the callee's lines, an
// Integer parameter's conversion error, scripts (JavaScript and Python; BeforeAction, AfterAction,
// conditions, a While's condition, a package's script action) that read it through the variables
// object or ExpandExpression and log it, print it or raise an error quoting it, texts derived by
// expression functions, an included project's parameter, a property set and its logged values.
// Nothing of it shows on the console, in the archive, the exported page, XML or text: not four
// characters of it in a row, in any letter case.
TEST_F(QxcmdSecrets, APasswordIsMaskedOnEveryRoadOfTheRun) {
  const std::string secret = "Wq4jZx8Nv";
  const std::string dir = Dir.string();
  std::filesystem::create_directory(Dir / "packages");
  Write("packages/secret.pkg",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zbactionpackage name=\"Secrets\" zbversion=\"80\"><action "
        "name=\"Secret script\" category=\"Tests\" id=\"{5A000000-0000-0000-0000-0000000000B1}\" "
        "serialize-as=\"action.test.secretscript\" type=\"Script\" base=\"Standard Action\" language=\"JavaScript\">"
        "<scripts><script name=\"OnExecute\"><scriptcode><![CDATA[Context.SendMessage('package ' + "
        "Context.ExpandExpression('%P%')); return true;]]></scriptcode></script></scripts></action>"
        "</zbactionpackage>\n");
  Write("sub.qxp5", Project(SetVariable("SubSeen", "sub got %IP%"), Variable("IP", "") + Variable("SubSeen", "")));
  const std::string js = "JavaScript", py = "Python";
  // Scripts read it through the variables object (ZBVars.P) or ExpandExpression and show it.
  const std::vector<std::string> roads = {
      Described("js events", "a",
                Script("BeforeAction", js, "Action.SendLogMessage('js before ' + ZBVars.P);") +
                    Script("AfterAction", js, "Action.SendLogMessage('js after ' + Action.ExpandExpression('%P%'));")),
      Described("py events", "b",
                Script("BeforeAction", py, "print('py before', ZBVars.P)") +
                    Script("AfterAction", py, "Action.SendLogMessage('py after ' + Action.ExpandExpression('%P%'))")),
      Described("js condition", "c", Script("Condition", js, "WScript.SendLogMessage('js condition ' + ZBVars.P), true")),
      Described("py condition", "d",
                Script("Condition", py, "print('py condition ' + WScript.ExpandExpression('%P%')) or True")),
      Guarded(Described("js raise", "e", Script("BeforeAction", js, "throw new Error('js refused ' + ZBVars.P);"))),
      Guarded(Described("py raise", "f",
                        Script("BeforeAction", py, "raise Exception('py refused ' + Action.ExpandExpression('%P%'))"))),
      Action("test.secretscript", "          actiontypeid = {5A000000-0000-0000-0000-0000000000B1}\r\n"),
      // Texts that expression functions derive from it.
      SetVariable("Up", "%P.ToUpper()%"),
      SetVariable("Cut", "%P.SubString(1, 6)%"),
      // Copies that travel: list parameters, an included project's parameter, a property set.
      RunCallee({"In"}),
      Guarded(RunCallee({"In", "N"})),
      Action("project.include",
             "          projectfile = \"%PROJECTDIR%/sub.qxp5\"\r\n          runactionlist = Default\r\n"
             "          logparameters = true\r\n          sharehostvariablenamespace = false\r\n"
             "          tprojectparametercollection\r\n          begin\r\n            tprojectparameter\r\n"
             "            begin\r\n              name = IP\r\n              strvalue = \"%P%\"\r\n            end\r\n"
             "          end\r\n"),
      Action("propertyset.define",
             "          propertysetname = Creds\r\n          propertyset.win32.info\r\n          begin\r\n"
             "          end\r\n"),
      Action("propertyset.setvalues", "          propertysetname = Creds\r\n"
                                      "          valuestoset = \"CompanyName=True\"\r\n          setvaluesto = \"%P%\"\r\n"),
      Action("propertyset.logvalues", "          propertysetname = Creds\r\n"),
      Action("log.export", "          outputfile = \"" + dir + "/run.xml\"\r\n          exportformat = efXML\r\n"),
      Action("log.export", "          outputfile = \"" + dir + "/run.txt\"\r\n          exportformat = efText\r\n"),
      // A While's failing condition ends the list: last.
      Action("while", Script("Condition", js, "throw new Error('while refused ' + ZBVars.P);")),
  };
  std::string actions;
  for (const std::string& road : roads) actions += road;
  std::string project = Project(actions, Variable("P", secret, "btPassword") + Variable("Seen", "") +
                                             Variable("Up", "") + Variable("Cut", "") + Variable("Got", ""));
  const std::string callee =
      "    target\r\n    begin\r\n      name = Callee\r\n      targetid = {C4D2A9F1-6B7E-4A3C-9D8F-0E1B2C3D4E22}\r\n"
      "      target.args\r\n      begin\r\n        target.arg\r\n        begin\r\n          name = In\r\n        end\r\n"
      "        target.arg\r\n        begin\r\n          name = N\r\n          paramtype = paInteger\r\n        end\r\n"
      "      end\r\n      trootaction\r\n      begin\r\n" +
      SetVariable("Got", "[%In%]") + "      end\r\n    end\r\n";
  project.insert(project.find("  end\r\n  variables"), callee);
  Write("secret.qxp5", project);

  TRun run = RunQxcmd(dir, "secret.qxp5 --packages:packages --exporthtml:report.html");
  EXPECT_EQ(run.ExitCode, 1) << run.Output;  // the While's condition failed
  // Each road was taken, and shows "****".
  for (const char* line :
       {"Info: js before ****\n", "Info: js after ****\n", "Info: py before ****\n", "Info: py after ****\n",
        "Info: js condition ****\n", "Info: py condition ****\n", "js refused ****\n", "py refused ****\n",
        "while refused ****\n", "Variable Up set to: ****\n", "Variable Cut set to: ****\n",
        "Info: Parameter: [In] = [****]\n", "Variable Got set to: [****]\n",
        "Setting Parameter [N] - ['****' is not a valid integer value]\n", "Variable SubSeen set to: sub got ****\n",
        "Property CompanyName is set to ****\n", "Info: package ****\n"})
    EXPECT_TRUE(run.Has(line)) << line << "\n" << run.Output;

  const std::vector<std::pair<std::string, std::string>> shown = {
      {"console", run.Output},
      {"archive", ReadBytes(Dir / "secret.log5")},
      {"page", ReadBytes(Dir / "report.html")},
      {"XML export", ReadBytes(Dir / "run.xml")},
      {"text export", ReadBytes(Dir / "run.txt")}};
  for (const auto& [where, bytes] : shown) {
    ASSERT_FALSE(bytes.empty()) << where;
    EXPECT_EQ(LeaksIn(bytes, secret), std::vector<std::string>()) << where;
  }
  EXPECT_NE(shown[3].second.find("js before ****"), std::string::npos);
}

// A project saved during a run never holds a password's value in clear: the password variable
// stays cipher text, and a save that would write a password's value into another property (here a
// property set's value set from the password) fails naming that property, leaving no file or the
// old one as it was.
TEST_F(QxcmdSecrets, ASaveDuringARunNeverWritesAPasswordInClear) {
  const std::string secret = "QQ15zk8Rv";
  const auto actions = [&](const std::string& company, const std::string& save) {
    return "        action.propertyset.define\r\n        begin\r\n          propertysetname = Info\r\n"
           "          propertyset.win32.info\r\n          begin\r\n          end\r\n        end\r\n"
           "        action.propertyset.setvalues\r\n        begin\r\n          propertysetname = Info\r\n"
           "          valuestoset = \"CompanyName=True\"\r\n          setvaluesto = \"" + company + "\"\r\n        end\r\n"
           "        action.saveproject\r\n        begin\r\n          description = \"Save\"\r\n" + save + "        end\r\n" +
           SetVariable("After", "saved");
  };
  const std::string variables = Variable("PWD", secret, "btPassword") + Variable("After", "");
  const std::string saveAs = "          saveas = true\r\n          targetpath = \"" + (Dir / "saved.qxp5").string() + "\"\r\n";
  struct TCase {
    const char* Name;
    std::string Company;
    std::string Save;
    bool Saved;
  } const cases[] = {
      {"plain value, saved as", "Acme", saveAs, true},
      {"password value, saved as", "%PWD%", saveAs, false},
      {"password inside a value, saved as", "Acme (%PWD%)", saveAs, false},
      {"password value, saved over itself", "%PWD%", "", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(Dir / "saved.qxp5");
    const std::string project = Project(actions(c.Company, c.Save), variables);
    Write("p.qxp5", project);
    TRun run = RunQxcmd(Dir.string(), "p.qxp5");
    EXPECT_FALSE(run.Has(secret)) << run.Output;
    if (c.Saved) {
      EXPECT_EQ(run.ExitCode, 0) << run.Output;
      EXPECT_TRUE(run.Has("  Save ... Completed\n")) << run.Output;
      const std::string saved = ReadBytes(Dir / "saved.qxp5");  // UTF-16LE, as projects are written
      EXPECT_NE(saved.find(Utf16LE("companyname = Acme")), std::string::npos);
      EXPECT_NE(saved.find(Utf16LE("encryptedvalue = ")), std::string::npos);  // the variable, enciphered
      EXPECT_EQ(saved.find(Utf16LE(secret)), std::string::npos);
      EXPECT_EQ(saved.find(secret), std::string::npos);
      continue;
    }
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_TRUE(run.Has("  Save ... Failed\n")) << run.Output;
    EXPECT_TRUE(run.Has("the property \"companyname\" of propertyset.win32.info holds the value of a password"))
        << run.Output;
    EXPECT_FALSE(run.Has("Variable After set to")) << run.Output;
    EXPECT_FALSE(std::filesystem::exists(Dir / "saved.qxp5"));
    EXPECT_EQ(ReadBytes(Dir / "p.qxp5"), project);
  }
}

}  // namespace

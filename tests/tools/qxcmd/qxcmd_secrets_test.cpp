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
#include "core/base/secrets/crypto.h"
#include "platform/zip/zip_archive.h"
#include "qxcmd_dir_test.h"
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
  return OneListProject(actions, variables);
}

class QxcmdSecrets : public ::testing::Test {
 protected:
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(Dir / name, std::ios::binary) << text;
  }
  // Everywhere a run that exported its log shows it: the console, the archive, the page and the
  // XML and text exports.
  std::vector<std::pair<std::string, std::string>> Shown(const TRun& run, const std::string& archive) {
    return {{"console", run.Output},
            {"archive", ReadBytes(Dir / archive)},
            {"page", ReadBytes(Dir / "report.html")},
            {"XML export", ReadBytes(Dir / "run.xml")},
            {"text export", ReadBytes(Dir / "run.txt")}};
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
// "****". A forced password is the expanded text ("%%" gives "%"), never expanded again.
TEST_F(QxcmdSecrets, APasswordNeverShowsOnTheConsoleInTheArchiveOrInTheExport) {
  const std::vector<std::string> secrets = {"Kx9vQ7zR", "Zq8wN3tL", "p@ss%word"};
  const std::string variables = Variable("P", "Kx9vQ7zR", "btPassword") + Variable("P2", "", "btPassword") +
                                Variable("PF", "", "btPassword") + Variable("S", "") + Variable("Url", "") +
                                Variable("Verdict", "");
  const std::string actions =
      SetVariable("P2", "Zq8wN3tL") + SetVariable("S", "%P%") + SetVariable("Url", "https://me:%P%@host/") +
      SetVariable("PF", "p@ss%%word", "          forcetype = ftPassword\r\n") +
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

  const auto shown = Shown(run, "secret.log5");
  for (const auto& [where, bytes] : shown) {
    ASSERT_FALSE(bytes.empty()) << where;
    EXPECT_EQ(LeaksIn(bytes, secret), std::vector<std::string>()) << where;
  }
  EXPECT_NE(shown[3].second.find("js before ****"), std::string::npos);
}

// A value as the text project language writes it inside quotes: a backslash, a quote, "+", "="
// and ">" each get a backslash.
std::string Escaped(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\\' || c == '"' || c == '+' || c == '=' || c == '>') out += '\\';
    out += c;
  }
  return out;
}

// The bytes hold the text in no letter case, as UTF-8 or as UTF-16LE.
bool HoldsAnyCase(const std::string& bytes, const std::string& text) {
  auto lower = [](std::string t) {
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
    return t;
  };
  const std::string haystack = lower(bytes), needle = lower(text);
  return haystack.find(needle) != std::string::npos || haystack.find(Utf16LE(needle)) != std::string::npos;
}

// A password shows in none of the forms the run's languages write it: Python's repr (a backslash
// doubled; the ValueError of int() quotes it so), the repr of its UTF-8 bytes, JSON from Python
// and JavaScript, encodeURIComponent in a URL's user-info, the full upper case ("ß" is "SS").
// Each road was taken and shows "****"; no form is on the console, in the archive or an export.
TEST_F(QxcmdSecrets, APasswordIsMaskedInEveryFormAScriptWritesIt) {
  const std::string dir = Dir.string();
  const std::vector<std::pair<std::string, std::string>> passwords = {
      {"PB", "QQ04\\t04tail"}, {"PD", "DOMAIN\\user"},   {"PE", "Caf\xC3\xA9" "9Kq"},
      {"PQ", "Qu\"ote7Zx"},    {"PU", "us@r:p/w 9Zx"}, {"PS", "Stra\xC3\x9F" "e7Q"}};
  const std::string js = "JavaScript", py = "Python";
  const std::string actions =
      Described("py forms", "a",
                Script("BeforeAction", py,
                       "import json; print('py repr', repr(str(ZBVars.PB)), repr(str(ZBVars.PD))); "
                       "print('py bytes', str(ZBVars.PE).encode()); "
                       "print('py json', json.dumps(str(ZBVars.PE)), json.dumps(str(ZBVars.PD))); "
                       "print('py upper', str(ZBVars.PS).upper())")) +
      Guarded(Described("py int", "b", Script("BeforeAction", py, "int(str(ZBVars.PB))"))) +
      Described("js forms", "c",
                Script("BeforeAction", js,
                       "Action.SendLogMessage('js json ' + JSON.stringify(ZBVars.PQ) + ' ' + JSON.stringify(ZBVars.PD)); "
                       "Action.SendLogMessage('js url https://me:' + encodeURIComponent(ZBVars.PU) + '@host/'); "
                       "Action.SendLogMessage('js upper ' + ZBVars.PS.toUpperCase());")) +
      Action("log.export", "          outputfile = \"" + dir + "/run.xml\"\r\n          exportformat = efXML\r\n") +
      Action("log.export", "          outputfile = \"" + dir + "/run.txt\"\r\n          exportformat = efText\r\n");
  std::string variables = Variable("Seen", "");
  for (const auto& [name, value] : passwords) variables += Variable(name, Escaped(value), "btPassword");
  Write("forms.qxp5", Project(actions, variables));

  TRun run = RunQxcmd(dir, "forms.qxp5 --exporthtml:report.html");
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  for (const char* line : {"py repr '****' '****'\n", "py bytes b'****'\n", "py json \"****\" \"****\"\n",
                           "py upper ****\n", "invalid literal for int() with base 10: '****'",
                           "Info: js json \"****\" \"****\"\n", "Info: js url https://me:****@host/\n",
                           "Info: js upper ****\n"})
    EXPECT_TRUE(run.Has(line)) << line << "\n" << run.Output;

  // Each password as typed, and each form a script wrote above.
  std::vector<std::string> forms = {"QQ04\\\\t04tail",   "DOMAIN\\\\user",  "Caf\\xc3\\xa99Kq",
                                    "Caf\\u00e99Kq",     "Qu\\\"ote7Zx",    "us%40r%3Ap%2Fw%209Zx",
                                    "STRASSE7Q"};
  for (const auto& [name, value] : passwords) forms.push_back(value);
  const auto shown = Shown(run, "forms.log5");
  for (const auto& [where, bytes] : shown) {
    ASSERT_FALSE(bytes.empty()) << where;
    for (const std::string& form : forms) EXPECT_FALSE(HoldsAnyCase(bytes, form)) << where << ": " << form;
  }
  EXPECT_NE(shown[3].second.find("js url https://me:****@host/"), std::string::npos);
}

// A text bound for a password (Set Variable forcing the password type, or storing into a password
// variable) that fails to expand is never shown, whole or in part (an expression error quotes the
// text around its fault): not on the console, in the archive or on the page, also when the failure
// is ignored. The action says how a "%" of a password is written.
TEST_F(QxcmdSecrets, APasswordsTextThatFailsToExpandIsNeverShown) {
  const std::string forced = "          forcetype = ftPassword\r\n";
  const std::string ignored = "          ignorefailure = true\r\n";
  struct TCase {
    const char* Name;
    std::string Actions;
    std::vector<std::string> Parts;  // of the text, none of which may show
    int ExitCode;
  } const cases[] = {
      {"forced", SetVariable("F", "p@ss%w9rd", forced), {"p@ss", "w9rd"}, 1},
      {"forced, failure ignored", SetVariable("F", "Zq7%Kx9", forced + ignored), {"Zq7", "Kx9"}, 0},
      {"forced, an undefined reference", SetVariable("F", "Wm3%NOPE%Tr8", forced), {"Wm3", "NOPE", "Tr8"}, 1},
      {"a password variable", SetVariable("DP", "Dq5%Yy8"), {"Dq5", "Yy8"}, 1},
      {"a password variable, failure ignored", SetVariable("DP", "Dq6%Yy9", ignored), {"Dq6", "Yy9"}, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Write("f.qxp5", Project(c.Actions + SetVariable("After", "went on"),
                            Variable("F", "") + Variable("DP", "", "btPassword") + Variable("After", "")));
    TRun run = RunQxcmd(Dir.string(), "f.qxp5 --exporthtml:report.html");
    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Output;
    const std::string variable = c.Name[0] == 'f' ? "F" : "DP";
    EXPECT_TRUE(run.Has("Unable to Set Variable : " + variable + " to : ****\n")) << run.Output;
    EXPECT_TRUE(run.Has("A \"%\" that is part of a password is written \"%%\".")) << run.Output;
    EXPECT_EQ(run.Has("Variable After set to: went on\n"), c.ExitCode == 0) << run.Output;
    const std::vector<std::pair<std::string, std::string>> shown = {
        {"console", run.Output}, {"archive", ReadBytes(Dir / "f.log5")}, {"page", ReadBytes(Dir / "report.html")}};
    for (const auto& [where, bytes] : shown) {
      ASSERT_FALSE(bytes.empty()) << where;
      EXPECT_EQ(bytes.find("\xE2\x80\xB8"), std::string::npos) << where;  // the caret of an error's quote
      for (const std::string& part : c.Parts) EXPECT_FALSE(HoldsAnyCase(bytes, part)) << where << ": " << part;
    }
  }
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
    EXPECT_TRUE(run.Has("the property \"companyname\" of propertyset.win32.info in action.propertyset.define "
                        "\"PropertySet define [ Info ]\" (list Default, action 1) holds the value of a password"))
        << run.Output;
    EXPECT_FALSE(run.Has("Variable After set to")) << run.Output;
    EXPECT_FALSE(std::filesystem::exists(Dir / "saved.qxp5"));
    EXPECT_EQ(ReadBytes(Dir / "p.qxp5"), project);
  }
}

// ---- A password stays a password in the project's own files ----

std::string SaveAs(const std::filesystem::path& file) {
  return "        action.saveproject\r\n        begin\r\n          description = \"Save\"\r\n          saveas = true\r\n"
         "          targetpath = \"" + file.string() + "\"\r\n        end\r\n";
}

// What the run shows and what it saved hold nothing of the secret, in UTF-8 or UTF-16.
void ExpectNowhere(const std::string& secret, const std::vector<std::pair<std::string, std::string>>& places) {
  for (const auto& [where, bytes] : places) {
    EXPECT_EQ(bytes.find(secret), std::string::npos) << where;
    EXPECT_EQ(bytes.find(Utf16LE(secret)), std::string::npos) << where;
  }
}

// Set Variable with Force Type Password makes the variable a password: its value is the expanded
// text (an expression, the environment), registered and never expanded again, so every "%F%"
// shows "****", and a save during the run holds it nowhere in clear.
TEST_F(QxcmdSecrets, AForcedPasswordIsTheExpandedTextAndIsNeverExpandedAgain) {
  struct TCase {
    const char* Name;
    const char* Type;      // F's declared type
    const char* NewValue;  // Set Variable's text
    const char* Env;
    const char* Secret;  // what F holds
    const char* Length;
  } const cases[] = {
      {"an expression", "", "QQ64%X%", "", "QQ64zk8Rv", "9"},
      {"an expression, F declared a password", "btPassword", "QQ64%X%", "", "QQ64zk8Rv", "9"},
      {"the environment", "", "%KEPT_DBPASS%", "KEPT_DBPASS=QQ64zk8Rv", "QQ64zk8Rv", "9"},
      // A raw reference gives a text holding a reference: F keeps it, "%" and all.
      {"a text holding a reference", "", "%!KEPT_DBPASS%", "KEPT_DBPASS=QQ%Y%zk8Rv", "QQ%Y%zk8Rv", "10"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(Dir / "saved.qxp5");
    const std::string actions = SetVariable("F", c.NewValue, "          forcetype = ftPassword\r\n") +
                                SetVariable("S", "[%F%] len %F.Length%") + SaveAs(Dir / "saved.qxp5");
    const std::string variables =
        Variable("F", "", c.Type) + Variable("X", "zk8Rv") + Variable("Y", "boom") + Variable("S", "");
    Write("f.qxp5", Project(actions, variables));
    TRun run = RunQxcmd(Dir.string(), "f.qxp5", c.Env);
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_TRUE(run.Has(std::string("Variable S set to: [****] len ") + c.Length + "\n")) << run.Output;
    EXPECT_TRUE(run.Has("Saved project file to ")) << run.Output;
    const std::string saved = ReadBytes(Dir / "saved.qxp5");
    ASSERT_FALSE(saved.empty());
    ExpectNowhere(c.Secret, {{"console", run.Output}, {"archive", ReadBytes(Dir / "f.log5")}, {"saved", saved}});
  }
}

// A password's digits in a value of any type (an Integer property of a property set set from it,
// an Integer property a package action's event sets) are refused by a save during the run, naming
// the property and its action; nothing is written.
TEST_F(QxcmdSecrets, APasswordsDigitsInAnIntegerPropertyAreNeverSaved) {
  const std::string pin = "48291357";
  std::filesystem::create_directory(Dir / "packages");
  Write("packages/pin.pkg",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zbactionpackage name=\"Pin\" zbversion=\"80\"><action "
        "name=\"Pin keeper\" category=\"Tests\" id=\"{5A000000-0000-0000-0000-0000000000C1}\" "
        "serialize-as=\"action.test.pinkeeper\" type=\"Script\" base=\"Standard Action\" language=\"JavaScript\">"
        "<properties><property name=\"Code\" type=\"integer\"><defaultvalue><![CDATA[0]]></defaultvalue></property>"
        "</properties><scripts><script name=\"OnExecute\"><scriptcode><![CDATA[Context.Properties.Code = "
        "parseInt(Context.ExpandExpression('%PIN%')); return true;]]></scriptcode></script></scripts></action>"
        "</zbactionpackage>\n");
  struct TCase {
    const char* Name;
    std::string Actions;
    const char* Refusal;
  } const cases[] = {
      {"a property set's Integer property",
       "        action.propertyset.define\r\n        begin\r\n          description = \"Numbers\"\r\n"
       "          propertysetname = Numbers\r\n          propertyset.win32.numbers\r\n          begin\r\n"
       "          end\r\n        end\r\n"
       "        action.propertyset.setvalues\r\n        begin\r\n          propertysetname = Numbers\r\n"
       "          valuestoset = \"MajorVersion=True\"\r\n          setvaluesto = \"%PIN%\"\r\n        end\r\n",
       "the property \"majorversion\" of propertyset.win32.numbers in action.propertyset.define \"Numbers\" "
       "(list Default, action 1) holds the value of a password"},
      {"a package action's Integer property",
       Action("test.pinkeeper", "          actiontypeid = {5A000000-0000-0000-0000-0000000000C1}\r\n"
                                "          description = \"Keep the PIN\"\r\n"),
       "the property \"code\" of action.test.pinkeeper \"Keep the PIN\" (list Default, action 1) holds the value "
       "of a password"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Write("pin.qxp5", Project(c.Actions + SaveAs(Dir / "saved.qxp5"), Variable("PIN", pin, "btPassword")));
    TRun run = RunQxcmd(Dir.string(), "pin.qxp5 --packages:packages");
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_TRUE(run.Has("  Save ... Failed\n")) << run.Output;
    EXPECT_TRUE(run.Has(c.Refusal)) << run.Output;
    EXPECT_FALSE(run.Has(pin)) << run.Output;
    EXPECT_FALSE(std::filesystem::exists(Dir / "saved.qxp5"));
  }
}

// An ID property holding a password's whole value (a GUID-shaped API key, with braces or without)
// is no identity the system made: a save during the run refuses it as it refuses any other value
// the run put there, naming the property, and writes nothing.
TEST_F(QxcmdSecrets, AGuidShapedPasswordInAnIdPropertyIsNeverSaved) {
  std::filesystem::create_directory(Dir / "packages");
  Write("packages/key.pkg",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zbactionpackage name=\"Key\" zbversion=\"80\"><action "
        "name=\"Key keeper\" category=\"Tests\" id=\"{5A000000-0000-0000-0000-0000000000D1}\" "
        "serialize-as=\"action.test.keykeeper\" type=\"Script\" base=\"Standard Action\" language=\"JavaScript\">"
        "<properties><property name=\"ClientId\" type=\"string\"><defaultvalue><![CDATA[]]></defaultvalue>"
        "</property></properties><scripts><script name=\"OnExecute\"><scriptcode><![CDATA[Context.Properties.ClientId "
        "= Context.ExpandExpression('%KEY%'); return true;]]></scriptcode></script></scripts></action>"
        "</zbactionpackage>\n");
  for (const std::string key : {"{3F2B8C1D-7A6E-4F09-B1C2-D3E4F5A6B7C8}", "3f2b8c1d-7a6e-4f09-b1c2-d3e4f5a6b7c8"}) {
    SCOPED_TRACE(key);
    const std::string actions =
        Action("test.keykeeper", "          actiontypeid = {5A000000-0000-0000-0000-0000000000D1}\r\n"
                                 "          description = \"Keep the key\"\r\n") +
        SaveAs(Dir / "saved.qxp5");
    Write("key.qxp5", Project(actions, Variable("KEY", key, "btPassword")));
    TRun run = RunQxcmd(Dir.string(), "key.qxp5 --packages:packages");
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_TRUE(run.Has("  Save ... Failed\n")) << run.Output;
    EXPECT_TRUE(run.Has("the property \"clientid\" of action.test.keykeeper \"Keep the key\" (list Default, action 1) "
                        "holds the value of a password"))
        << run.Output;
    EXPECT_FALSE(HoldsAnyCase(run.Output, key.substr(key.size() - 13, 12))) << run.Output;
    EXPECT_FALSE(std::filesystem::exists(Dir / "saved.qxp5"));
  }
}

// An included project's side file keeps its persistent variables; one whose value holds a
// password's (its own, or the host's passed in as a parameter) is written enciphered, and the next
// run reads it back as it was.
TEST_F(QxcmdSecrets, APersistentVariableHoldingAPasswordIsKeptEnciphered) {
  const std::string host = "Hx7pQ2wLm", own = "Ow9kT4vRz";
  const auto persistent = [](const std::string& name, const std::string& value) {
    std::string v = Variable(name, value);
    return v.insert(v.rfind("    end"), "      ispersistent = true\r\n");
  };
  Write("sub.qxp5", Project(SetVariable("Conn", "user:%IP%") + SetVariable("Mine", "own:%SP%") +
                                SetVariable("Plain", "plain text"),
                            Variable("IP", "") + Variable("SP", own, "btPassword") + persistent("Conn", "") +
                                persistent("Mine", "") + persistent("Plain", "")));
  Write("host.qxp5",
        Project(Action("project.include",
                       "          projectfile = \"%PROJECTDIR%/sub.qxp5\"\r\n          runactionlist = Default\r\n"
                       "          sharehostvariablenamespace = false\r\n          tprojectparametercollection\r\n"
                       "          begin\r\n            tprojectparameter\r\n            begin\r\n"
                       "              name = IP\r\n              strvalue = \"%P%\"\r\n            end\r\n"
                       "          end\r\n"),
                Variable("P", host, "btPassword")));
  TRun run = RunQxcmd(Dir.string(), "host.qxp5");
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  const std::string info = ReadBytes(Dir / "sub.qxpInf");
  ASSERT_NE(info.find("<![CDATA[plain text]]>"), std::string::npos) << info;
  EXPECT_NE(info.find("<Plain>"), std::string::npos) << info;
  EXPECT_NE(info.find("<Conn enciphered=\"checked\">"), std::string::npos) << info;
  EXPECT_NE(info.find("<Mine enciphered=\"checked\">"), std::string::npos) << info;
  for (const std::string& secret : {host, own}) ExpectNowhere(secret, {{"side file", info}, {"console", run.Output}});

  // Read back by the project's next run: the values as they were, still masked.
  Write("check.qxp5", Project(SetVariable("Seen", "%Conn.Length% %Mine.Length% [%Conn%]"),
                              Variable("Seen", "") + persistent("Conn", "") + persistent("Mine", "")));
  std::filesystem::copy_file(Dir / "sub.qxpInf", Dir / "check.qxpInf");
  TRun again = RunQxcmd(Dir.string(), "check.qxp5");
  EXPECT_EQ(again.ExitCode, 0) << again.Output;
  EXPECT_TRUE(again.Has("Variable Seen set to: 14 13 [****]\n")) << again.Output;
}

// The text between "<![CDATA[" and "]]>" of the element `name` of a side file, replaced.
std::string WithStoredValue(std::string info, const std::string& name, const std::string& value) {
  const std::size_t element = info.find("<" + name + " ");
  const std::size_t start = info.find("<![CDATA[", element) + 9;
  return info.replace(start, info.find("]]>", start) - start, value);
}

// A stored value of a side file that does not decipher to what was written is never taken as
// another value, with either cipher: a warning names the side file and the variable, the variable
// keeps its default and the run goes on (also when an included project reads it). Values of
// earlier versions (no check) are still read when they are well-formed.
TEST_F(QxcmdSecrets, ADamagedValueOfASideFileIsSaidAndTheVariableKeepsItsDefault) {
  const std::string secret = "Sx7Lm2QpNr";
  const auto persistent = [](const std::string& name, const std::string& value, const std::string& type = {}) {
    std::string v = Variable(name, value, type);
    return v.insert(v.rfind("    end"), "      ispersistent = true\r\n");
  };
  for (const char* level : {"0", "1"}) {
    SCOPED_TRACE(std::string("cryptolevel = ") + level);
    const auto project = [&](const std::string& actions, const std::string& variables) {
      std::string text = Project(actions, variables);
      return text.insert(text.find("  targets"), std::string("  cryptolevel = ") + level + "\r\n");
    };
    // What this version writes: an included project stores both values enciphered, with a check.
    Write("sub.qxp5", project(SetVariable("PW", secret) + SetVariable("Conn", "user:%PW%"),
                              persistent("PW", "", "btPassword") + persistent("Conn", "")));
    Write("host.qxp5", Project(Action("project.include", "          projectfile = \"%PROJECTDIR%/sub.qxp5\"\r\n"
                                                         "          runactionlist = Default\r\n"),
                               ""));
    TRun first = RunQxcmd(Dir.string(), "host.qxp5");
    ASSERT_EQ(first.ExitCode, 0) << first.Output;
    const std::string written = ReadBytes(Dir / "sub.qxpInf");
    ASSERT_NE(written.find("<PW enciphered=\"checked\">"), std::string::npos) << written;
    ASSERT_NE(written.find("<Conn enciphered=\"checked\">"), std::string::npos) << written;
    ExpectNowhere(secret, {{"side file", written}});

    // The project that reads them back, and what it shows: their lengths (the defaults: 8 and 4).
    Write("check.qxp5", project(SetVariable("Seen", "%PW.Length% %Conn.Length%"),
                                Variable("Seen", "") + persistent("PW", "Dq4Wz9Kt", "btPassword") +
                                    persistent("Conn", "none")));
    const std::string cipher = written.substr(written.find("<![CDATA[", written.find("<PW ")) + 9, 24);
    const std::string cut = cipher.substr(0, 10), altered = (cipher[0] == 'A' ? "B" : "A") + cipher.substr(1);
    std::string large;
    for (int i = 0; i < 250000; ++i) large += "QUJD";
    // A value as earlier versions enciphered it: no check.
    const auto earlier = [&](const std::string& value) {
      return taskelo::ToUTF8(taskelo::TCryptoUtils::EncryptString(
          *level == '1' ? taskelo::TCryptoAlgorithm::AES256 : taskelo::TCryptoAlgorithm::Blowfish,
          taskelo::FromUTF8(value)));
    };
    const std::string warning = "Warning: the persistent variable \"";
    const std::string where = "\" stored in " + (Dir / "check.qxpInf").string() + " cannot be read back (";
    struct TCase {
      const char* Name;
      std::string Info;
      const char* Seen;
      const char* Unread;  // the variable a warning names; null for none
    } const cases[] = {
        {"as written", written, "10 15", nullptr},
        {"cut to another value", WithStoredValue(written, "PW", "QUJD"), "8 15", "PW"},
        {"cut", WithStoredValue(written, "PW", cut), "8 15", "PW"},
        {"not Base64", WithStoredValue(written, "PW", "QU!D" + cipher.substr(4)), "8 15", "PW"},
        {"altered", WithStoredValue(written, "PW", altered), "8 15", "PW"},
        {"1 MB of damage", WithStoredValue(written, "PW", large), "8 15", "PW"},
        {"unknown form", std::string(written).replace(written.find("<Conn enciphered=\"checked\">"), 27,
                                                      "<Conn enciphered=\"maybe\">"),
         "10 4", "Conn"},
        // Earlier versions wrote a password variable's value without a check or a mark, and any
        // other value holding a password marked "true".
        {"earlier version", "<project><variables><PW><![CDATA[" + earlier(secret) +
                                "]]></PW><Conn enciphered=\"true\"><![CDATA[" + earlier("user:" + secret) +
                                "]]></Conn></variables></project>",
         "10 15", nullptr},
        {"earlier version, not Base64", "<project><variables><PW><![CDATA[QU!D]]></PW></variables></project>", "8 4",
         "PW"},
    };
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Name);
      Write("check.qxpInf", c.Info);
      TRun run = RunQxcmd(Dir.string(), "check.qxp5");
      EXPECT_EQ(run.ExitCode, 0) << run.Output;
      EXPECT_TRUE(run.Has(std::string("Variable Seen set to: ") + c.Seen + "\n")) << run.Output;
      if (c.Unread) {
        EXPECT_TRUE(run.Has(warning + c.Unread + where)) << run.Output;
      } else {
        EXPECT_FALSE(run.Has("cannot be read back")) << run.Output;
      }
      EXPECT_FALSE(run.Has(secret)) << run.Output;
      EXPECT_FALSE(run.Has("Expression Error")) << run.Output;
    }

    // Read by Include Project: a warning of the action, and the included run goes on.
    Write("check.qxpInf", WithStoredValue(written, "PW", "QUJD"));
    Write("host.qxp5", Project(Action("project.include", "          projectfile = \"%PROJECTDIR%/check.qxp5\"\r\n"
                                                         "          runactionlist = Default\r\n"),
                               ""));
    TRun included = RunQxcmd(Dir.string(), "host.qxp5");
    EXPECT_EQ(included.ExitCode, 0) << included.Output;
    EXPECT_TRUE(included.Has(warning + "PW" + where)) << included.Output;
    EXPECT_TRUE(included.Has("Variable Seen set to: 8 15\n")) << included.Output;
    EXPECT_FALSE(included.Has("Unhandled Exception")) << included.Output;
  }
}

// A value the project file held when it was read is the user's: a save during the run writes it
// as it was read, whatever password the run knows (a literal for a password variable, a
// one-letter password found in the project's IDs). Only a value the run made is refused.
TEST_F(QxcmdSecrets, AValueTheProjectFileHeldIsSavedAsItWasRead) {
  struct TCase {
    const char* Name;
    std::string Variables;
    std::string Actions;
  } const cases[] = {
      {"a password variable set from a literal", Variable("DBPASS", "", "btPassword"),
       SetVariable("DBPASS", "Lt5mW8qZx")},
      {"a one-letter password", Variable("ONE", "e", "btPassword"), SetVariable("Seen", "%ONE%")},
  };
  for (const TCase& c : cases) {
    for (const bool overItself : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (overItself ? ", saved over itself" : ", saved as"));
      std::filesystem::remove(Dir / "saved.qxp5");
      const std::string save =
          overItself ? Action("saveproject", "          description = \"Save\"\r\n") : SaveAs(Dir / "saved.qxp5");
      const std::string project = Project(c.Actions + save, c.Variables + Variable("Seen", ""));
      Write("p.qxp5", project);
      TRun run = RunQxcmd(Dir.string(), "p.qxp5");
      EXPECT_EQ(run.ExitCode, 0) << run.Output;  // the save succeeded (its line is masked by "e")
      EXPECT_FALSE(run.Has("Lt5mW8qZx")) << run.Output;
      const std::string saved = ReadBytes(Dir / (overItself ? "p.qxp5" : "saved.qxp5"));
      EXPECT_NE(saved.find(Utf16LE("action.variable.set")), std::string::npos);
    }
  }
}

// ---- A save never destroys a project ----

// A legacy project (the object form of earlier versions) that sets a variable and saves itself.
std::string LegacyProject() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KDXML>\n"
         "<Object Class=\"TZBProject\" XMLID=\"{0D8C9E43-5B9B-4F7E-8E2B-2C1A0F6B7A11}\">\n"
         "<Property MultiValue=\"0\" name=\"Name\" type=\"string\">Old</Property>\n"
         "<Object Class=\"TZBActionListCollection\" XMLID=\"{5E0B7A55-1111-4C2D-9E0F-0A1B2C3D4E5F}\">\n"
         "<Object Class=\"TZBActionList\" XMLID=\"{6A1D2C3B-0E4F-4A5B-9C8D-7E6F5A4B3C2D}\">\n"
         "<Property MultiValue=\"0\" name=\"Name\" type=\"string\">Main</Property>\n"
         "<Property MultiValue=\"0\" name=\"TargetID\" type=\"string\">{6A1D2C3B-0E4F-4A5B-9C8D-7E6F5A4B3C2D}"
         "</Property>\n<Object Class=\"TRootAction\" XMLID=\"{7B000001-0000-4000-8000-000000000001}\">\n"
         "<Object Class=\"TSetVariableAction\" XMLID=\"{7B000001-0000-4000-8000-000000000002}\">\n"
         "<Property MultiValue=\"0\" name=\"VariableName\" type=\"string\">Said</Property>\n"
         "<Property MultiValue=\"0\" name=\"NewValue\" type=\"string\">the old project ran</Property>\n"
         "</Object>\n<Object Class=\"TZBSaveProjectAction\" XMLID=\"{7B000001-0000-4000-8000-000000000003}\"/>\n"
         "</Object>\n</Object>\n</Object>\n"
         "<Object Class=\"TZBVariablesCollection\" XMLID=\"{5E0B7A55-2222-4C2D-9E0F-0A1B2C3D4E5F}\">\n"
         "<Property MultiValue=\"0\" name=\"Name\" type=\"string\">Project</Property>\n"
         "<Object Class=\"TZBVariable\" XMLID=\"{5E0B7A55-3333-4C2D-9E0F-0A1B2C3D4E5F}\">\n"
         "<Property MultiValue=\"0\" name=\"Name\" type=\"string\">Said</Property>\n"
         "<Property name=\"VariableScope\" type=\"TVariableScope\">vtProject</Property>\n"
         "</Object>\n</Object>\n</Object>\n</KDXML>\n";
}

// Every name the readers take for an earlier version: Save Project saves the project beside it as
// the same name with ".qxp5", says where, and leaves the old file as it was; both read back.
TEST_F(QxcmdSecrets, ASaveKeepsAProjectOfAnEarlierVersionAndSavesBesideIt) {
  const struct {
    const char* Extension;
    const char* Entry;  // the archive's entry for a compressed form; empty for a plain file
  } cases[] = {{".qxp", ""},          {".qxpz", "project.zbp"},  {".qxp2", ""},           {".qxp3", ""},
               {".qxp4", ""},         {".qxz2", "project.zbp2"}, {".qxz3", "project.zbp6"}, {".qxz4", "project.zbp7"},
               {".xml", ""},          {".txt", ""},              {"", ""}};
  const std::string text = LegacyProject();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("extension \"") + c.Extension + "\"");
    std::filesystem::remove(Dir / "p.qxp5");
    const std::string name = std::string("p") + c.Extension;
    std::string bytes = text;
    if (*c.Entry) {
      const taskelo::TBytes zip = taskelo::BuildSingleEntryZip(taskelo::FromUTF8(c.Entry),
                                                              taskelo::TBytes(text.begin(), text.end()), u"");
      bytes.assign(zip.begin(), zip.end());
    }
    Write(name, bytes);
    TRun run = RunQxcmd(Dir.string(), name);
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_TRUE(run.Has("Variable Said set to: the old project ran\n")) << run.Output;
    EXPECT_TRUE(run.Has("Saved project file to " + (Dir / "p.qxp5").string() + "\n")) << run.Output;
    EXPECT_EQ(ReadBytes(Dir / name), bytes);
    // The saved file runs (and saves over itself); the old one still reads, and its next save
    // beside is refused, since the run did not write the ".qxp5" that is there now.
    for (const std::string& again : {std::string("p.qxp5"), name}) {
      TRun next = RunQxcmd(Dir.string(), again);
      EXPECT_EQ(next.ExitCode, again == name ? 1 : 0) << again << "\n" << next.Output;
      EXPECT_TRUE(next.Has("Variable Said set to: the old project ran\n")) << again << "\n" << next.Output;
    }
  }
}

// A save beside never replaces a file the run did not write: the user's edit of the ".qxp5" a
// former run saved, for every name of an earlier version, is refused naming both files and what
// to do, and nothing is written.
TEST_F(QxcmdSecrets, ASaveBesideNeverReplacesAFileTheRunDidNotWrite) {
  const struct {
    const char* Extension;
    const char* Entry;  // the archive's entry for a compressed form; empty for a plain file
  } cases[] = {{".qxp", ""},          {".qxpz", "project.zbp"},  {".qxp2", ""},           {".qxp3", ""},
               {".qxp4", ""},         {".qxz2", "project.zbp2"}, {".qxz3", "project.zbp6"}, {".qxz4", "project.zbp7"},
               {".xml", ""},          {".txt", ""},              {"", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("extension \"") + c.Extension + "\"");
    std::filesystem::remove(Dir / "p.qxp5");
    const std::string name = std::string("p") + c.Extension;
    std::string bytes = LegacyProject();
    if (*c.Entry) {
      const taskelo::TBytes zip = taskelo::BuildSingleEntryZip(taskelo::FromUTF8(c.Entry),
                                                              taskelo::TBytes(bytes.begin(), bytes.end()), u"");
      bytes.assign(zip.begin(), zip.end());
    }
    Write(name, bytes);
    TRun first = RunQxcmd(Dir.string(), name);
    ASSERT_EQ(first.ExitCode, 0) << first.Output;
    const std::string edited = ReadBytes(Dir / "p.qxp5") + Utf16LE("\r\n");  // the user's edit
    Write("p.qxp5", edited);

    TRun next = RunQxcmd(Dir.string(), name);
    EXPECT_EQ(next.ExitCode, 1) << next.Output;
    const std::string old = (Dir / name).string(), beside = (Dir / "p.qxp5").string();
    EXPECT_TRUE(next.Has("Cannot save the project read from " + old + " beside it as " + beside + ": " + beside +
                         " exists already and this run did not write it, so it may hold changes of its own. Run " +
                         beside + " instead, or save the project under another name (Save Project with a new name). "
                         "Nothing was written.\n"))
        << next.Output;
    EXPECT_FALSE(next.Has("Saved project file to")) << next.Output;
    EXPECT_EQ(ReadBytes(Dir / "p.qxp5"), edited);
    EXPECT_EQ(ReadBytes(Dir / name), bytes);
  }
}

// Within one run a save beside may write again the file it wrote (an earlier version's project
// included twice), but not once that file changed since (here a script appends to it).
TEST_F(QxcmdSecrets, ASaveBesideRewritesOnlyTheFileThisRunWroteUnchanged) {
  Write("old.qxp4", LegacyProject());
  const std::string beside = (Dir / "old.qxp5").string();
  const std::string include = Action("project.include", "          projectfile = \"%PROJECTDIR%/old.qxp4\"\r\n"
                                                         "          runactionlist = Default\r\n");
  Write("host.qxp5",
        Project(include + include +
                    SetVariable("Seen", "edited", Script("BeforeAction", "Python",
                                                         "open(r'" + beside + "', 'ab').write(b'\\r\\x00\\n\\x00')")) +
                    include,
                Variable("Seen", "")));
  TRun run = RunQxcmd(Dir.string(), "host.qxp5");
  EXPECT_EQ(run.ExitCode, 1) << run.Output;
  std::size_t saves = 0;
  for (std::size_t at = run.Output.find("Saved project file to " + beside); at != std::string::npos;
       at = run.Output.find("Saved project file to " + beside, at + 1))
    ++saves;
  EXPECT_EQ(saves, 2u) << run.Output;
  EXPECT_TRUE(run.Has("Variable Seen set to: edited\n")) << run.Output;
  EXPECT_TRUE(run.Has(beside + " exists already and this run did not write it")) << run.Output;
  const std::string saved = ReadBytes(Dir / "old.qxp5");
  EXPECT_EQ(saved.substr(saved.size() - 4), Utf16LE("\r\n"));
}

// A save under a name the readers take for an earlier version (or no reader takes) is refused
// naming the file, and writes nothing.
TEST_F(QxcmdSecrets, ASaveUnderANameOfAnEarlierVersionIsRefused) {
  for (const char* target : {"new.qxp4", "new.qxp", "new.qxz3", "new.xml", "new.qxp6"}) {
    SCOPED_TRACE(target);
    Write("p.qxp5", Project(SaveAs(Dir / target), ""));
    TRun run = RunQxcmd(Dir.string(), "p.qxp5");
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_TRUE(run.Has("Cannot save the project to " + (Dir / target).string() + ": ")) << run.Output;
    EXPECT_FALSE(std::filesystem::exists(Dir / target));
  }
}

// A value the user stored is known from the project file as it is when the save looks: when the
// file changed on disk since the run read it (here a script rewrites it before the save), such a
// value is refused (the safe side), and the refusal says that the file changed.
TEST_F(QxcmdSecrets, ASaveSaysWhenTheProjectFileChangedSinceItWasRead) {
  const std::string file = (Dir / "p.qxp5").string();
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "changed" : "as read");
    const std::string rewrite =
        changed ? Script("BeforeAction", "Python",
                         "p = r'" + file + "'; t = open(p, 'rb').read(); "
                         "open(p, 'wb').write(t.replace(b'Lt5mW8qZx', b'Other1234'))")
                : std::string();
    Write("p.qxp5", Project(SetVariable("DBPASS", "Lt5mW8qZx") +
                                Action("saveproject", "          description = \"Save\"\r\n" + rewrite),
                            Variable("DBPASS", "", "btPassword")));
    TRun run = RunQxcmd(Dir.string(), "p.qxp5");
    EXPECT_FALSE(run.Has("Lt5mW8qZx")) << run.Output;
    EXPECT_EQ(run.ExitCode, changed ? 1 : 0) << run.Output;
    EXPECT_EQ(run.Has("(the project file changed since it was read"), changed) << run.Output;
  }
}

// Save Project takes a name whose extension its readers take, in any letter case; a refusal names
// what the action saves as, and a folder of that name is said to be one. Nothing is written.
TEST_F(QxcmdSecrets, SaveProjectTakesTheNamesItsReadersTake) {
  std::filesystem::create_directory(Dir / "folder.qxp5");
  const struct {
    const char* Target;
    const char* Said;  // empty: saved
  } cases[] = {
      {"out.QXP5", ""},
      {"out.Qxz5", ""},
      {"new.qxp4", ": a file of this name is read as a project of an earlier version; a project is saved as .qxp5 or "
                   ".qxz5. Nothing was written.\n"},
      {"new.qxx5", "Error : The project file extension must be either .qxp5 or .qxz5\n"},
      {"folder.qxp5", "\": it is a folder.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Target);
    Write("p.qxp5", Project(SaveAs(Dir / c.Target) + SetVariable("After", "saved"), Variable("After", "")));
    TRun run = RunQxcmd(Dir.string(), "p.qxp5");
    if (!*c.Said) {
      EXPECT_EQ(run.ExitCode, 0) << run.Output;
      TRun again = RunQxcmd(Dir.string(), c.Target);
      EXPECT_EQ(again.ExitCode, 0) << again.Output;
      EXPECT_TRUE(again.Has("Variable After set to: saved\n")) << again.Output;
      continue;
    }
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_TRUE(run.Has(c.Said)) << run.Output;
    EXPECT_FALSE(run.Has("Code: ")) << run.Output;
    EXPECT_FALSE(run.Has(".qxx5. ")) << run.Output;
    EXPECT_TRUE(std::filesystem::is_directory(Dir / "folder.qxp5"));
    if (std::string(c.Target) != "folder.qxp5") {
      EXPECT_FALSE(std::filesystem::exists(Dir / c.Target));
    }
  }
}

// One mask for a password everywhere: an action's title (its description, an expanded log title)
// shows "****" as its messages do.
TEST_F(QxcmdSecrets, APasswordHasOneMaskInTitlesAndMessages) {
  Write("t.qxp5", Project(SetVariable("F", "Tt7kQ2vX", "          forcetype = ftPassword\r\n") +
                              SetVariable("S", "x", "          description = \"Log in with %P%\"\r\n"),
                          Variable("F", "") + Variable("S", "") + Variable("P", "Pw4nB8cZ", "btPassword")));
  TRun run = RunQxcmd(Dir.string(), "t.qxp5 --exporthtml:report.html");
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("Set Variable F to [ **** ]")) << run.Output;
  EXPECT_TRUE(run.Has("Log in with ****")) << run.Output;
  for (const std::string& bytes : {run.Output, ReadBytes(Dir / "t.log5"), ReadBytes(Dir / "report.html")})
    EXPECT_FALSE(HoldsAnyCase(bytes, "*****"));
}

}  // namespace

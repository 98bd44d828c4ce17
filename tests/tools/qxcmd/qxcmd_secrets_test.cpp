// What a user wrote comes back as written, and a password never shows: projects run through the
// console runner, then the console output, the run log archive and the exported page are read.
#include <gtest/gtest.h>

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

}  // namespace

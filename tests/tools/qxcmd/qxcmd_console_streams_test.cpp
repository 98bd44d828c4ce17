// What reaches qxcmd's standard output and error, whoever wrote it: the programs a script starts,
// a script's own writes to the descriptors and a native library in the process pass the password
// mask as the run's lines do, in their place among them; os.system's output is the action's, as a
// program's is; and an output that cannot be written fails the run, saying why.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/base/secrets/secret_registry.h"
#include "qxcmd_dir_test.h"
#include "tools/qxcmd/console_output.h"

namespace {

using taskelo::test_support::RunCommandLineApart;
using taskelo::test_support::RunQxcmdApart;
using TRun = taskelo::test_support::TChildRun;

std::string Project(const std::string& actions, const std::string& variables) {
  return OneListProject(actions, variables);
}

std::string Variable(const std::string& name, const std::string& value, const std::string& type) {
  return "    variable\r\n    begin\r\n      defaultvalue = \"" + value + "\"\r\n      name = " + name +
         "\r\n      variablescope = vtProject\r\n      variabletype = " + type + "\r\n    end\r\n";
}

// A Set Variable action titled description whose BeforeAction runs the Python line.
std::string PythonBefore(const std::string& description, const std::string& line) {
  return "        action.variable.set\r\n        begin\r\n          newvalue = \"x\"\r\n          variablename = S\r\n"
         "          description = \"" + description + "\"\r\n"
         "          tbuildscript\r\n          begin\r\n            name = BeforeAction\r\n"
         "            scriptlanguage = Python\r\n            script >\r\n              beginscript\r\n              " +
         line + "\r\n              endscript\r\n          end\r\n        end\r\n";
}

std::string ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class QxcmdConsoleStreams : public QxcmdDirTest {};

// A password variable's value written by every writer a script has: os.system, a program started
// with subprocess (to standard output and error), os.write to descriptor 1 (once after bytes that
// are not UTF-8), and a C library function called in the process (ctypes). Each shows "****", on standard output or error, where it was written
// among the run's lines; the bytes around it come as written. os.system's output is the action's
// (standard error as errors) and reaches the run log.
TEST_F(QxcmdConsoleStreams, WhatAScriptsProgramsAndLibrariesWriteIsMaskedInItsPlace) {
  const std::string secret = "Wq4jZx8Nv";
  const std::string script =
      "import os, subprocess, ctypes; p = str(ZBVars.P); b = p.encode(); "
      "os.system('echo A:' + p + '; echo A2:' + p + ' >&2'); "
      "subprocess.run(['echo', 'B:' + p]); "
      "subprocess.run(['sh', '-c', 'echo D:$0 >&2', p]); "
      "os.write(1, b'C:' + b + b'\\n'); "
      "os.write(1, b'\\xff\\xfeG:' + b + b'\\n'); "
      "ctypes.CDLL(None).dprintf(1, b'F:%s\\n', b)";
  Write("streams.qxp5",
        Project(PythonBefore("streams", script) +
                    "        action.log.export\r\n        begin\r\n          outputfile = \"" + (Dir / "run.xml").string() +
                    "\"\r\n          exportformat = efXML\r\n        end\r\n",
                Variable("P", secret, "btPassword") + Variable("S", "", "btString")));
  const TRun run = RunQxcmdApart(Dir.string(), "streams.qxp5");
  ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;

  for (const char* line : {"Info: A:****\n", "Error: A2:****\n", "B:****\n", "C:****\n", "\xff\xfeG:****\n", "F:****\n"})
    EXPECT_NE(run.Output.find(line), std::string::npos) << line << "\n" << run.Output;
  EXPECT_NE(run.Errors.find("D:****\n"), std::string::npos) << run.Errors;
  // In their place: after the action's first line, before its status line.
  const std::size_t begins = run.Output.find("streams\n"), ends = run.Output.find("streams ... Completed\n");
  ASSERT_NE(ends, std::string::npos) << run.Output;
  for (const char* line : {"B:****\n", "C:****\n", "F:****\n"}) {
    EXPECT_LT(begins, run.Output.find(line)) << line << "\n" << run.Output;
    EXPECT_GT(ends, run.Output.find(line)) << line << "\n" << run.Output;
  }
  const std::string log = ReadBytes(Dir / "run.xml");
  EXPECT_NE(log.find("A:****"), std::string::npos) << log;
  EXPECT_NE(log.find("A2:****"), std::string::npos) << log;

  for (const auto& [where, text] : {std::pair<const char*, std::string>{"standard output", run.Output},
                                    {"standard error", run.Errors},
                                    {"run log", log},
                                    {"archive", ReadBytes(Dir / "streams.log5")}})
    for (std::size_t i = 0; i + 4 <= secret.size(); ++i)
      EXPECT_EQ(text.find(secret.substr(i, 4)), std::string::npos) << where << ": " << secret.substr(i, 4);
}

// os.system's output is bounded as a program's is: a line past 32 MiB (one that never ends, on
// standard output or error) ends the command and fails the script's action, naming the command,
// the stream and the limit; it was once dropped without a word and the call answered success.
TEST_F(QxcmdConsoleStreams, AnOsSystemLineTooLongToHoldFailsTheAction) {
  for (const auto& [command, stream] : {std::pair<const char*, const char*>{"yes | tr -cd y", "output"},
                                        {"yes | tr -cd y >&2", "standard error"}}) {
    SCOPED_TRACE(command);
    Write("long.qxp5", Project(PythonBefore("long", std::string("import os; os.system('") + command + "'); print('after')"),
                               Variable("S", "", "btString")));
    const TRun run = RunQxcmdApart(Dir.string(), "long.qxp5");
    EXPECT_EQ(run.ExitCode, 1) << run.Output.substr(0, 4000) << run.Errors;
    EXPECT_NE(run.Output.find(std::string("A line of the ") + stream + " of the command \"" + command +
                              "\" grew past 33554432 bytes"),
              std::string::npos)
        << run.Output.substr(0, 4000);
    EXPECT_EQ(run.Output.find("after"), std::string::npos) << run.Output.substr(0, 4000);
    EXPECT_NE(run.Output.find("long ... Failed"), std::string::npos) << run.Output.substr(0, 4000);
  }
}

// An output that cannot be written (a full device) ends the run as a failure, saying why on
// standard error; a closed standard output too. The help's output is no exception.
TEST_F(QxcmdConsoleStreams, AnOutputThatCannotBeWrittenFailsTheRunSayingWhy) {
  Write("ok.qxp5", Project(PythonBefore("fine", "print('fine')"), Variable("S", "", "btString")));
  struct TCase {
    const char* Args;
    const char* Said;
  } cases[] = {
      {"ok.qxp5 > /dev/full", "Error: standard output could not be written (No space left on device)"},
      {"ok.qxp5 >&-", "Error: standard output could not be written (Bad file descriptor)"},
      {"--help > /dev/full", "Error: standard output could not be written (No space left on device)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args);
    const TRun run = RunCommandLineApart("cd '" + Dir.string() + "' && '" TASKELO_QXCMD_PATH "' " + c.Args);
    EXPECT_EQ(run.ExitCode, 1) << run.Output << run.Errors;
    EXPECT_NE(run.Errors.find(c.Said), std::string::npos) << run.Errors;
  }
  // The same run with an output that takes it succeeds.
  EXPECT_EQ(RunQxcmdApart(Dir.string(), "ok.qxp5").ExitCode, 0);
}

// The relay's masking, one stream's bytes in pieces: a password split between pieces is masked
// whole, and so is one that a password's beginning at the end overlaps; a character split between
// pieces comes whole; bytes that are not UTF-8 come as they were. Only the beginning of a password
// at the end waits for the next piece; the rest goes at once, and everything once the stream is
// flushed.
TEST(ConsoleOutputMasking, MasksWhatPiecesHoldAndKeepsEveryOtherByte) {
  taskelo::TSecretRegistry::Add(u"Hq7vLm2Rt");
  taskelo::TSecretRegistry::Add(u"m2RtZZ");
  struct TCase {
    std::vector<std::string> Pieces;
    std::string Held;  // after the pieces
    std::string Shown;
  } cases[] = {
      {{"key=Hq7v", "Lm2Rt;\n"}, "", "key=****;\n"},
      // Whole, but its end may begin the second password: held until the next piece.
      {{"H", "q", "7", "v", "L", "m", "2", "R", "t"}, "Hq7vLm2Rt", "****"},
      {{"a hQ7VlM2rT b\n"}, "", "a **** b\n"},  // letter case ignored, as on every road
      {{"caf\xC3", "\xA9 Hq7vLm2Rt \xE2\x82", "\xAC\n"}, "", "caf\xC3\xA9 **** \xE2\x82\xAC\n"},
      {{"\xFF\xC0\xED\xA0\x80", "Hq7vLm2Rt\x80\n"}, "", "\xFF\xC0\xED\xA0\x80****\x80\n"},
      {{"no secret here, ", "only text\n"}, "", "no secret here, only text\n"},
      {{"Hq7vLm2R", "x\n"}, "", "Hq7vLm2Rx\n"},  // a beginning that does not go on is shown
      {{"prompt: Hq7"}, "Hq7", "prompt: Hq7"},
      // "m2Rt" may begin the second password, and the first, whole, reaches into it.
      {{"xHq7vLm2Rt"}, "xHq7vLm2Rt", "x****"},
  };
  for (const TCase& c : cases) {
    std::string held, shown;
    for (const std::string& piece : c.Pieces) {
      held += piece;
      taskelo::TakeMaskedOutput(held, false, shown);
    }
    EXPECT_EQ(held, c.Held) << c.Shown;
    taskelo::TakeMaskedOutput(held, true, shown);
    EXPECT_TRUE(held.empty());
    EXPECT_EQ(shown, c.Shown);
  }
}

}  // namespace

// The Python interpreter is loaded only by a run that runs a Python script: qxcmd and libtaskelo
// do not need libpython to start, a project without Python never maps it, and where it cannot be
// opened a Python script fails with the reason while everything else runs on. The loader's own
// trace (LD_DEBUG=files) names every library the process maps, needed or opened later.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "../../core/foundation/utils/temp_dir.h"
#include "support/child_run.h"

namespace {

using taskelo::test_support::RunQxcmd;

std::string LoadingProject(const std::string& actions) {
  return "project\r\nbegin\r\n  name = T\r\n  targets\r\n  begin\r\n    target\r\n    begin\r\n"
         "      name = Default\r\n      targetid = {8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E11}\r\n"
         "      trootaction\r\n      begin\r\n" +
         actions + "      end\r\n    end\r\n  end\r\nend\r\n";
}

// A one-millisecond Delay with one script event.
std::string DelayWithScript(const std::string& event, const std::string& language, const std::string& line) {
  return "        action.delay\r\n        begin\r\n          delay = 1\r\n          tbuildscript\r\n"
         "          begin\r\n            name = " +
         event + "\r\n            scriptlanguage = " + language +
         "\r\n            script >\r\n              beginscript\r\n              " + line +
         "\r\n              endscript\r\n          end\r\n        end\r\n";
}

struct TLoadingCase {
  const char* Name;
  bool WithPython;      // the project has a Python script after its JavaScript one
  const char* Env;      // for the child, besides the loader's trace
  int ExitCode;
  const char* Printed;  // what the Python script's run printed, or its error
  bool Mapped;          // libpython was opened
};

TEST(QxcmdPythonLoading, OnlyARunWithAPythonScriptLoadsTheInterpreter) {
  taskelo::utils_test::TempDir temp;
  const std::string js = DelayWithScript("Condition", "JavaScript", "1 + 1 == 2");
  std::ofstream(temp.File("js.qxp5"), std::ios::binary) << LoadingProject(js);
  std::ofstream(temp.File("py.qxp5"), std::ios::binary)
      << LoadingProject(js + DelayWithScript("BeforeAction", "Python", "print('hello from ' + 'Python')"));
  const TLoadingCase cases[] = {
      {"without_python", false, "", 0, "Return code: 0 (OK)", false},
      {"with_python", true, "", 0, "Info: hello from Python\n", true},
      // The loader pointed at a file that does not exist: the script fails, the run goes on to its end.
      {"python_missing", true, "TASKELO_PYTHON_LIBRARY=libtaskelo-no-python.so", 1,
       "Error: Python is not available: libtaskelo-no-python.so: cannot open shared object file", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto run = RunQxcmd(temp.path(), c.WithPython ? "py.qxp5" : "js.qxp5",
                              std::string("LD_DEBUG=files ") + c.Env);
    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Output;
    EXPECT_TRUE(run.Has("Condition evaluated to True")) << run.Output;
    EXPECT_TRUE(run.Has(c.Printed)) << run.Output;
    const std::size_t at = run.Output.find("file=libpython");
    EXPECT_EQ(at != std::string::npos, c.Mapped) << run.Output;
    if (at != std::string::npos) {
      // Opened by the library when the script ran, not needed by it at start-up.
      const std::string line = run.Output.substr(at, run.Output.find('\n', at) - at);
      EXPECT_NE(line.find("dynamically loaded by"), std::string::npos) << line;
    }
  }
}

}  // namespace

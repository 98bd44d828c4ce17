// Runs a shell command line as a child process and collects what it prints (standard output
// and error together) and its exit code. For tests that drive the console runner or a browser.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace taskelo::test_support {

struct TChildRun {
  std::string Output;
  std::string Errors;  // standard error, when it was read apart (RunCommandLineApart)
  int ExitCode = -1;  // -1: the child did not exit normally
  bool Has(const std::string& text) const { return Output.find(text) != std::string::npos; }
};

inline TChildRun RunCommandLine(const std::string& command) {
  TChildRun run;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.Output.append(buffer, n);
  int status = pclose(pipe);
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The same with standard error read apart: Output holds standard output alone, Errors standard
// error.
inline TChildRun RunCommandLineApart(const std::string& command) {
  char name[] = "/tmp/child_run_errors_XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return TChildRun();
  close(fd);
  TChildRun run = RunCommandLine("{ { " + command + "; } 2>'" + std::string(name) + "'; }");
  if (FILE* errors = fopen(name, "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, errors)) > 0) run.Errors.append(buffer, n);
    fclose(errors);
  }
  unlink(name);
  return run;
}

#ifdef TASKELO_QXCMD_PATH
// qxcmd with the arguments, started in dir; env: "NAME=value ..." set for the child only.
inline TChildRun RunQxcmd(const std::string& dir, const std::string& args, const std::string& env = {}) {
  return RunCommandLine("cd '" + dir + "' && " + (env.empty() ? "" : "env " + env + " ") + "'" TASKELO_QXCMD_PATH "' " +
                        args);
}

inline TChildRun RunQxcmdApart(const std::string& dir, const std::string& args) {
  return RunCommandLineApart("cd '" + dir + "' && '" TASKELO_QXCMD_PATH "' " + args);
}
#endif

}  // namespace taskelo::test_support

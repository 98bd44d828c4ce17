// What a run prints reaches the console as the run goes, also from an action that waits after
// it runs or between its retries.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct TLine {
  std::string Text;
  Clock::time_point At;
};

// qxcmd's output lines, each with the time it was read.
std::vector<TLine> RunAndTimeLines(const fs::path& dir, const std::string& project) {
  std::vector<TLine> lines;
  const std::string command = "cd '" + dir.string() + "' && '" TASKELO_QXCMD_PATH "' " + project + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return lines;
  char buffer[4096];
  while (fgets(buffer, sizeof buffer, pipe)) lines.push_back({buffer, Clock::now()});
  pclose(pipe);
  return lines;
}

const char* const cProject = R"(Project
begin
  name = Streaming
  targets
  begin
    target
    begin
      name = Default
      trootaction
      begin
        action.variable.set
        begin
          variablename = %s
          newvalue = "one"
          %s
        end
        action.variable.set
        begin
          variablename = MSG
          newvalue = "two"
          ignorefailure = True
        end
      end
    end
  end
  variables
  begin
    name = Project
    variable
    begin
      name = MSG
    end
  end
end
)";

TEST(QxcmdStreaming, AnActionThatWaitsIsSeenWhileItWaits) {
  struct TCase {
    const char* Variable;
    const char* Waits;
  };
  const TCase cases[] = {
      {"MSG", "pauseinterval = 1500"},                              // waits after it ran
      {"NOSUCH", "maxretryattempts = 1\n          retrypauseinterval = 1500"},  // waits to retry
  };
  const fs::path dir = fs::temp_directory_path() / ("qxcmd_streaming_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const TCase& c : cases) {
    char text[2048];
    std::snprintf(text, sizeof text, cProject, c.Variable, c.Waits);
    std::ofstream(dir / "p.qxp5") << text;
    const std::vector<TLine> lines = RunAndTimeLines(dir, "p.qxp5");
    ASSERT_FALSE(lines.empty());
    const std::string started = std::string("Set Variable ") + c.Variable + " to [ one ]";
    const TLine* first = nullptr;
    for (const TLine& line : lines)
      if (line.Text.find(started) != std::string::npos) {
        first = &line;
        break;
      }
    ASSERT_NE(first, nullptr) << c.Waits;
    // The wait is 1.5 s: the action's start is on the console well before the run ends.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(lines.back().At - first->At).count(), 700)
        << c.Waits;
  }
  fs::remove_all(dir);
}

}  // namespace

/*
 * Runs small programs through RunProcess and checks the code it returns and the lines it leaves in
 * the caller's list. Failures come back as a code and a line of text, not as an exception. A set
 * stop event gives 999, and both the list and the event may be null.
 */
#include "core/foundation/process/run_process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "core/base/exceptions.h"
#include "core/base/string_list.h"
#include "core/base/sync.h"

namespace taskelo {
namespace {

namespace fs = std::filesystem;

TEST(RunProcess, WaitsAndCollectsBothStreams) {
  TStringList out;
  EXPECT_EQ(RunProcess(u"/bin/sh", u"-c \"echo one; echo two >&2; exit 4\"", true, true, u"", &out, nullptr), 4u);
  EXPECT_EQ(out.ToVector(), (std::vector<String>{u"one", u"two"}));
}

TEST(RunProcess, CommandLineQuoting) {
  // Quotes are added for a blank, but not twice, and not when the path holds an apostrophe. Empty
  // parameters still leave a trailing blank.
  EXPECT_EQ(RunProcessCommandLine(u"/my dir/prog", u"x"), u"\"/my dir/prog\" x");
  EXPECT_EQ(RunProcessCommandLine(u"\"/my dir/prog\"", u"x"), u"\"/my dir/prog\" x");
  EXPECT_EQ(RunProcessCommandLine(u"/it's here/prog", u""), u"/it's here/prog ");
  EXPECT_EQ(RunProcessCommandLine(u"/bin/echo", u""), u"/bin/echo ");

  const fs::path dir = fs::temp_directory_path() / ("taskelo run " + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::create_symlink("/bin/echo", dir / "my echo");
  TStringList out;
  // The path goes in unquoted, so its blanks must be handled inside.
  EXPECT_EQ(RunProcess(FromUTF8((dir / "my echo").string()), u"hi there", false, true, u"", &out, nullptr), 0u);
  EXPECT_EQ(out.ToVector(), std::vector<String>{u"hi there"});
  fs::remove_all(dir);
}

TEST(RunProcess, StartFolder) {
  TStringList out;
  EXPECT_EQ(RunProcess(u"/bin/pwd", u"", true, true, u"/tmp", &out, nullptr), 0u);
  EXPECT_EQ(out.ToVector(), std::vector<String>{u"/tmp"});
}

TEST(RunProcess, StopEventKillsWith999) {
  TEvent stop(true, false);
  std::thread t([&] {
    Sleep(100);
    stop.SetEvent();
  });
  TStringList out;
  EXPECT_EQ(RunProcess(u"/bin/sh", u"-c \"echo started; sleep 30\"", true, true, u"", &out, &stop), 999u);
  t.join();
  // The message stands alone: the "started" line printed before the kill is not in the list.
  EXPECT_EQ(out.ToVector(), std::vector<String>{u"Process Terminated!"});
}

TEST(RunProcess, NotWaitingReturnsZero) {
  TStringList out;
  // With the wait flag false, 0 says nothing about the program's own exit code.
  EXPECT_EQ(RunProcess(u"/bin/sleep", u"0.1", true, false, u"", &out, nullptr), 0u);
  EXPECT_EQ(out.Count(), 0);
}

TEST(RunProcess, FailedStartReportsTheError) {
  TStringList out;
  EXPECT_EQ(RunProcess(u"/nonexistent/prog", u"", true, true, u"", &out, nullptr), static_cast<std::uint32_t>(ENOENT));
  EXPECT_EQ(out.ToVector(), std::vector<String>{u"Failed to execute program. Error : " + SysErrorMessage(ENOENT)});
  // Without a list the text has nowhere to go, but the error number is still returned.
  EXPECT_EQ(RunProcess(u"/nonexistent/prog", u"", true, true, u"", nullptr, nullptr), static_cast<std::uint32_t>(ENOENT));
}

}  // namespace
}  // namespace taskelo

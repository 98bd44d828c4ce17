/*
 * Runs a program by joining the executable and its parameters into one command line, splitting
 * that into arguments and spawning the child. When the caller waits and passes a list, both output
 * streams go to a temporary file, which is loaded into the list after the child has ended and then
 * deleted. A terminate event can cut the wait short by killing the child.
 */
#include "core/foundation/process/run_process.h"

#include <fcntl.h>
#include <unistd.h>

#include "core/base/format.h"
#include "core/base/string_list.h"
#include "core/base/sync.h"
#include "core/base/io/files.h"
#include "core/base/io/path.h"
#include "platform/process/child_process.h"

namespace taskelo {

namespace {

constexpr std::uint32_t kStoppedExitCode = 999;

}  // namespace

String RunProcessCommandLine(const String& executable, const String& parameters) {
  // With a blank and no quotes, /opt/my app/run and -v become "/opt/my app/run" -v, so the path
  // can stay one argument when split. An executable already holding a quote character is passed
  // through as it is.
  const bool quote = executable.find(u' ') != String::npos && executable.find(u'"') == String::npos &&
                     executable.find(u'\'') == String::npos;
  return (quote ? u"\"" + executable + u"\"" : executable) + u" " + parameters;
}

std::uint32_t RunProcess(const String& executable, const String& parameters, bool /*hideWindow*/, bool wait,
                         const String& startFolder, TStringList* output, TEvent* terminateEvent) {
  const bool capture = output != nullptr && wait;
  String tempFile;
  int tempFd = -1;
  if (capture) {
    tempFile = TFileInfo::GetTemporaryFileName(u"zbo", String());
    // Without O_CREAT this opens only a file that already exists at that name.
    tempFd = open(ToUTF8(tempFile).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (tempFd < 0) {
      // Saved first, because deleting the file may change errno.
      const int err = errno;
      DeleteFile(tempFile);
      RaiseLastOSError(err);
    }
  }
  // Resetting the descriptor to -1 makes a second call harmless.
  auto closeTemp = [&] {
    if (tempFd >= 0) close(tempFd);
    tempFd = -1;
  };

  TSpawnParams params;
  const std::vector<String> args = SplitCommandLine(RunProcessCommandLine(executable, parameters));
  for (const String& a : args) params.argv.push_back(ToUTF8(a));
  params.program = params.argv.empty() ? std::string() : params.argv[0];
  params.startDir = ToUTF8(startFolder);
  params.stdIn = kNullHandle;
  // Both streams share one descriptor and so one file offset: neither overwrites the other's text.
  params.stdOut = capture ? tempFd : kInheritHandle;
  params.stdErr = capture ? tempFd : kInheritHandle;

  std::unique_ptr<TChildProcess> child;
  try {
    child = TChildProcess::Spawn(params);
  } catch (const ESpawnError& e) {
    if (output) {
      closeTemp();
      if (!tempFile.empty()) DeleteFile(tempFile);
      output->Add(Format(u"Failed to execute program. Error : %s", {e.Message()}));
    }
    return static_cast<std::uint32_t>(e.ErrorCode());
  }

  std::uint32_t result = 0;
  bool stopped = false;
  if (wait) {
    int handles[2] = {child->Handle(), terminateEvent ? terminateEvent->Handle() : -1};
    TEvent* events[2] = {nullptr, terminateEvent};
    // Without an event the count is 1, so the -1 placeholder is never waited on.
    const std::size_t count = terminateEvent ? 2 : 1;
    const int which = WaitForMultipleHandles(std::span<const int>(handles, count), INFINITE,
                                             std::span<TEvent* const>(events, count));
    if (which == 1) {
      child->Kill(kStoppedExitCode);
      stopped = true;
    }
    child->WaitForExit(INFINITE);
    if (!child->TryGetExitCode(result)) result = kStoppedExitCode;
    // Overrides whatever exit code the killed child left.
    if (stopped) result = kStoppedExitCode;
  }
  child.reset();  // a program not waited for is reaped in the background

  if (capture) {
    closeTemp();
    if (FileExists(tempFile)) {
      // Only a program this routine stopped is reported as terminated: an exit code alone
      // cannot tell.
      if (stopped) {
        output->Add(u"Process Terminated!");
      } else {
        try {
          // Loaded before the list is touched, so a failed read leaves its lines unchanged.
          const String text = TFileReader::LoadFromFile(tempFile);
          output->BeginUpdate();
          output->SetText(text);
          output->EndUpdate();
        } catch (...) {
        }
      }
      DeleteFile(tempFile);
    }
  }
  return result;
}

}  // namespace taskelo

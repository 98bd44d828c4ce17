#include "core/foundation/process/process_impl.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "core/base/exceptions.h"
#include "core/base/format.h"
#include "core/foundation/services/ioc.h"
#include "core/base/scope_exit.h"
#include "core/base/io/encoding.h"
#include "core/base/io/path.h"
#include "core/base/text/string_utils.h"
#include "core/base/io/system_utils.h"
#include "core/base/io/windows_utils.h"
#include "platform/process/child_process.h"

namespace taskelo {

namespace {

constexpr std::uint32_t kKilledExitCode = 1001;
// How long a kill waits for the program to be gone, so its last output is in the pipes.
constexpr std::uint32_t kKillWaitMs = 2000;
// The most one read of a stream takes.
constexpr std::size_t kReadSize = 65536;
// A line of this many characters or more is handed over as a batch of its own.
constexpr std::size_t kLineOnItsOwn = 65536;

// Nice values standing in for the priority classes. Raising the priority needs a privilege;
// without it the program runs at normal priority.
int NiceFor(TZBExecuteThreadPriority priority, int current) {
  switch (priority) {
    case tpAboveNormal: return current - 5;
    case tpBelowNormal: return current + 5;
    case tpIdle: return 19;
    case tpNormal: break;
  }
  return current;
}

}  // namespace

String BuildProcessCommandLine(const String& executable, const String& params) {
  String line = DoubleQuoteString(executable, true);
  if (!params.empty()) line += u" " + params;
  return line;
}

TZBProcess::TZBProcess() : FEncoding(TEncoding::UTF8()) {}

TZBProcess::~TZBProcess() {
  try {
    if (FRunning.load() && FWaitForCompletion) Terminate();
    std::lock_guard<TCriticalSection> lock(FProcessLock);
    FPipeWriterThread.reset();
    FChild.reset();
  } catch (...) {
  }
  if (FInputFileHandle >= 0) close(FInputFileHandle);
}

void TZBProcess::RegisterTypes() { RegisterProcessTypes(); }

void RegisterProcessTypes() {
  if (!TCoreIoC::IsRegistered<IProcess>()) TCoreIoCRegister::RegisterType<IProcess, TZBProcess>(false);
}

IProcessPtr TProcess::NewProcess() { return TCoreIoC::Resolve<IProcess>(); }

String TZBProcess::GetLastReturnMessage() { return SysErrorMessage(static_cast<int>(FLastReturn)); }

void TZBProcess::SetExecutable(const String& value) { FExecutable = StripQuotes(value); }

void TZBProcess::SetImpersonateUserName(const String& value) {
  const std::size_t slash = value.find(u'\\');
  if (slash == String::npos)
    FImpersonateUserName = value;
  else
    FImpersonateUserName = value.substr(slash + 1) + u"@" + value.substr(0, slash);
}

void TZBProcess::SetEncoding(const TEncoding* value) {
  if (value) FEncoding = value;
}

IStdIOCallbackPtr TZBProcess::GetCallBack() {
  std::lock_guard<TCriticalSection> lock(FOutputLock);
  return FCallBack;
}

void TZBProcess::SetCallBack(const IStdIOCallbackPtr& value) {
  std::lock_guard<TCriticalSection> lock(FOutputLock);
  FCallBack = value;
}

std::uint32_t TZBProcess::Execute() {
  FLastReturn = 0;
  FTimedOut = false;
  if (Trim(FExecutable).empty()) throw Exception(u"IProcess - Executable property not set");
  bool redirect;
  {
    std::lock_guard<TCriticalSection> lock(FOutputLock);
    FCallBackError = nullptr;
    redirect = FWaitForCompletion && (FCallBack || FCallBackIsSelf);
  }
  const std::uint32_t result = redirect ? DoRedirectedExecute() : DoPlainExecute();
  std::exception_ptr error;
  {
    std::lock_guard<TCriticalSection> lock(FOutputLock);
    error = FCallBackError;
    FCallBackError = nullptr;
  }
  if (error) std::rethrow_exception(error);
  return result;
}

std::uint32_t TZBProcess::Execute(TStringList& output) {
  {
    std::lock_guard<TCriticalSection> lock(FOutputLock);
    FOutput = &output;
    FCallBack = nullptr;
    FCallBackIsSelf = true;
  }
  const auto reset = ScopeExit([this] {
    std::lock_guard<TCriticalSection> lock(FOutputLock);
    FOutput = nullptr;
    FCallBackIsSelf = false;
  });
  return Execute();
}

void TZBProcess::StartProcess(TSpawnParams& params) {
  if (FStartDir.empty()) FStartDir = GetCurrentDir();
  const String commandLine = BuildProcessCommandLine(FExecutable, FParams);

  // The executable is taken as set; the rest of the line is split into arguments.
  std::vector<String> args = SplitCommandLine(commandLine);
  params.program = ToUTF8(FExecutable);
  params.argv.clear();
  params.argv.push_back(params.program);
  for (std::size_t i = 1; i < args.size(); ++i) params.argv.push_back(ToUTF8(args[i]));
  params.startDir = ToUTF8(FStartDir);

  if (FThreadPriority != tpNormal) {
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, 0);
    params.setNice = true;
    params.nice = NiceFor(FThreadPriority, errno == 0 ? current : 0);
  }

  if (FEnvironmentVariables.Count() > 0) {
    params.replaceEnvironment = true;
    params.environment = ProgramEnvironment(FEnvironmentVariables);
  }

  // A mask the machine cannot honour is refused before anything starts, so no program is left
  // running behind an error.
  if (FProcessorAffinity != 0) {
    if ((FProcessorAffinity & ~TSystemUtils::GetSystemProcessorAffinity()) != 0)
      throw Exception(u"Process affinity mask " + UIntToStr(FProcessorAffinity) + u" is not valid on this system.");
    params.affinity = FProcessorAffinity;
  }

  // Network-only credentials leave the program running as this user, as they do locally on
  // the platform they were written for.
  const bool asUser = FImpersonateUser && !FImpersonateUserNetCredsOnly;
  auto failAsUser = [&](int code, const String& message) {
    FLastReturn = static_cast<std::uint32_t>(code);
    throw Exception(Format(u"Failed to execute program %s as user %s. Error : %s",
                           {commandLine, FImpersonateUserName, message}));
  };
  if (asUser) {
    if (geteuid() != 0)
      failAsUser(EPERM, u"Only a process running as root may start a program as another user.");
    const std::string name = ToUTF8(FImpersonateUserName);
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found)
      failAsUser(ENOENT, u"Unknown user.");
    params.setUser = true;
    params.uid = found->pw_uid;
    params.gid = found->pw_gid;
    int count = 64;
    params.groups.resize(static_cast<std::size_t>(count));
    if (getgrouplist(name.c_str(), found->pw_gid, params.groups.data(), &count) < 0) {
      params.groups.resize(static_cast<std::size_t>(count));
      getgrouplist(name.c_str(), found->pw_gid, params.groups.data(), &count);
    }
    params.groups.resize(static_cast<std::size_t>(count));
  }

  std::unique_ptr<TChildProcess> child;
  try {
    child = TChildProcess::Spawn(params);
  } catch (const ESpawnError& e) {
    FLastReturn = static_cast<std::uint32_t>(e.ErrorCode());
    if (e.Stage() == TSpawnStage::ssAffinity)
      throw Exception(u"Failed to set process affinity mask : " + e.Message());
    if (asUser && e.Stage() == TSpawnStage::ssUser) failAsUser(e.ErrorCode(), e.Message());
    throw Exception(Format(u"Failed to execute program. Error : %s", {e.Message()}));
  }

  FProcessID.store(static_cast<std::uint32_t>(child->Pid()));
  FErrorDialogMonitor = FUseDialogMonitor ? CreateDialogMonitor(child->Pid()) : nullptr;
  {
    std::lock_guard<TCriticalSection> lock(FProcessLock);
    FChild = std::move(child);
  }
  FRunning.store(true);
}

std::uint32_t TZBProcess::DoPlainExecute() {
  TSpawnParams params;
  params.stdIn = kNullHandle;
  params.stdOut = kInheritHandle;
  params.stdErr = kInheritHandle;
  StartProcess(params);
  const std::uint32_t result = WaitForProcess();
  FLastReturn = result;
  if (FWaitForCompletion) {
    FRunning.store(false);
    CloseProcessHandle();
  }
  return result;
}

void TZBProcess::SetUpPipes(TSpawnParams& params) {
  if (!Trim(FInputFile).empty()) {
    FInputFileHandle = open(ToUTF8(FInputFile).c_str(), O_RDONLY | O_CLOEXEC);
    if (FInputFileHandle < 0) RaiseLastOSError();
    params.stdIn = FInputFileHandle;
  } else {
    FStdInPipe = CreateRedirectionPipe(true);
    params.stdIn = FStdInPipe->ReadHandle();
    if (FRedirectStdIn) {
      std::lock_guard<TCriticalSection> lock(FProcessLock);
      FPipeWriterThread = std::make_unique<TZBPipeWriter>(FStdInPipe.get());
    }
  }
  FStreams[0] = TOutputStream();
  FStreams[1] = TOutputStream();
  if (FRedirectStdOut) {
    FStdOutPipe = CreateRedirectionPipe(false);
    params.stdOut = FStdOutPipe->WriteHandle();
    FStreams[0].pipe = FStdOutPipe.get();
    FStreams[0].cutter = std::make_unique<TZBLineCutter>(FEncoding);
  } else {
    params.stdOut = kInheritHandle;
  }
  if (FRedirectStdErr) {
    FStdErrPipe = CreateRedirectionPipe(false);
    params.stdErr = FStdErrPipe->WriteHandle();
    FStreams[1].pipe = FStdErrPipe.get();
    FStreams[1].cutter = std::make_unique<TZBLineCutter>(FEncoding);
  } else {
    params.stdErr = kInheritHandle;
  }
  // Without a writer the program reads end of file.
  if (!FRedirectStdIn && FStdInPipe) FStdInPipe->CloseWrite();
}

std::uint32_t TZBProcess::DoRedirectedExecute() {
  TASKELO_ASSERT(FWaitForCompletion, u"DoRedirectedExecute called w/o Wait For Completion.");
  if (!Trim(FInputFile).empty() && !FileExists(FInputFile))
    throw Exception(u"IProcess - InputFile not found!");

  TSpawnParams params;
  try {
    SetUpPipes(params);
    StartProcess(params);
  } catch (...) {
    try {
      CloseChildEnds();
      WindUp();
    } catch (...) {
    }
    throw;
  }
  // The program holds its own ends now: the streams end when it (and whatever inherited them)
  // closes them.
  CloseChildEnds();

  std::uint32_t result = 0;
  FOverlongLine = 0;
  {
    // A failed wind-up is raised only after a wait that succeeded.
    const auto windUp = Finally([this] { WindUp(); });
    result = PumpOutput();
  }
  FLastReturn = result;
  if (FOverlongLine != 0)
    throw Exception(OverlongLineMessage(FOverlongStream == 1, FExecutable));
  return result;
}

int TZBProcess::ReadStream(int index) {
  TOutputStream& stream = FStreams[index];
  if (!FReadBuffer) FReadBuffer.reset(new std::uint8_t[kReadSize]);
  const int got = stream.pipe->ReadBuffer(FReadBuffer.get(), static_cast<int>(kReadSize));
  // No byte from a readable pipe: every write end is closed (or the pipe failed).
  if (got <= 0) {
    stream.ended = true;
    return 0;
  }
  stream.cutter->Add(FReadBuffer.get(), static_cast<std::size_t>(got),
                     [this, index](const String& line) { OutputLine(line, index == 1); });
  // A line too long to hold: the execution ends the program and fails (OverlongLineError).
  if (FOverlongLine == 0 && stream.cutter->OverlongLine() != 0) {
    FOverlongLine = stream.cutter->OverlongLine();
    FOverlongStream = index;
  }
  return got;
}

std::uint32_t TZBProcess::PumpOutput() {
  TChildProcess* child;
  {
    std::lock_guard<TCriticalSection> lock(FProcessLock);
    child = FChild.get();  // stays until CloseProcessHandle on this thread
  }
  // A time-out kills the program or lets it go with STILL_ACTIVE; either way its output is still
  // taken for a moment. A line too long to hold ends it: its action fails.
  TZBPipe* const streams[2] = {FStreams[0].pipe, FStreams[1].pipe};
  return PumpChildOutput(*child, streams, FTerminateEvent, FTimeout,
                         {[this](int stream) { return ReadStream(stream); }, [this] { return FOverlongLine != 0; },
                          [this, child](TPumpEnd how) {
                            return EndWait(*child, how == TPumpEnd::Exited     ? TWaitEnd::Exited
                                                   : how == TPumpEnd::TimedOut ? TWaitEnd::TimedOut
                                                                               : TWaitEnd::Terminated);
                          }});
}

std::uint32_t TZBProcess::WaitForProcess() {
  if (!FWaitForCompletion) {
    CloseProcessHandle();
    return STILL_ACTIVE;
  }
  TChildProcess* child;
  {
    std::lock_guard<TCriticalSection> lock(FProcessLock);
    child = FChild.get();  // stays until CloseProcessHandle on this thread
  }
  int handles[2] = {child->Handle(), -1};
  TEvent* events[2] = {nullptr, FTerminateEvent};
  std::size_t count = 1;
  if (FTerminateEvent) {
    handles[1] = FTerminateEvent->Handle();
    count = 2;
  }
  const std::uint32_t timeout = FTimeout == 0 ? INFINITE : FTimeout;
  const int which = WaitForMultipleHandles(std::span<const int>(handles, count), timeout,
                                           std::span<TEvent* const>(events, count));
  switch (which) {
    case 0: return EndWait(*child, TWaitEnd::Exited);
    case 1: return EndWait(*child, TWaitEnd::Terminated);
    case -1: return EndWait(*child, TWaitEnd::TimedOut);
    default:
      throw Exception(u"IProcess : Unexpected event wait result " + UIntToStr(static_cast<std::uint32_t>(which)));
  }
}

std::uint32_t TZBProcess::EndWait(TChildProcess& child, TWaitEnd end) {
  std::uint32_t code = 0;
  switch (end) {
    case TWaitEnd::Exited:
      if (child.TryGetExitCode(code) || (child.WaitForExit(kKillWaitMs) && child.TryGetExitCode(code))) return code;
      return static_cast<std::uint32_t>(ECHILD);
    case TWaitEnd::Terminated:
      KillProcessTree();
      break;
    case TWaitEnd::TimedOut:
      FTimedOut = true;
      if (child.TryGetExitCode(code)) return code;  // ended meanwhile
      if (!FTerminateOnTimeout) return STILL_ACTIVE;
      Terminate();
      break;
  }
  child.WaitForExit(kKillWaitMs);  // so its last output is in the pipes
  return static_cast<std::uint32_t>(FTerminateReturnCode.load());
}

void TZBProcess::Terminate() {
  if (FRunning.load() && FWaitForCompletion) KillProcessTree();
}

void TZBProcess::KillProcessTree() {
  std::lock_guard<TCriticalSection> lock(FProcessLock);
  if (!FChild) return;
  FChild->Kill(kKilledExitCode);
  FTerminateReturnCode.store(static_cast<std::int32_t>(kKilledExitCode));
}

void TZBProcess::CloseProcessHandle() {
  std::unique_ptr<TChildProcess> child;
  {
    std::lock_guard<TCriticalSection> lock(FProcessLock);
    child = std::move(FChild);
  }
  // A program still running is reaped in the background once it ends.
  (void)child;
}

void TZBProcess::CloseChildEnds() {
  if (FStdOutPipe) FStdOutPipe->CloseWrite();
  if (FStdErrPipe) FStdErrPipe->CloseWrite();
  if (FStdInPipe) FStdInPipe->CloseRead();
}

void TZBProcess::WindUp() {
  FRunning.store(false);
  // A stream still open: what the pipe holds now, and no more (a program left running may write
  // on without end); then the text after the last line break. Standard output is handed over
  // first.
  for (int i = 0; i < 2; ++i) {
    TOutputStream& stream = FStreams[i];
    if (!stream.pipe) continue;
    for (int budget = stream.ended ? 0 : stream.pipe->BytesAvailable(); budget > 0;) {
      const int got = ReadStream(i);
      if (got <= 0) break;
      budget -= got;
    }
    stream.cutter->Finish([this, i](const String& line) { OutputLine(line, i == 1); });
    DeliverCacheSafely(i == 1);
    stream = TOutputStream();
  }
  std::unique_ptr<TZBPipeWriter> writer;
  {
    std::lock_guard<TCriticalSection> lock(FProcessLock);
    writer = std::move(FPipeWriterThread);
  }
  if (writer) writer->ShutDown();
  writer.reset();
  FStdOutPipe.reset();
  FStdErrPipe.reset();
  FStdInPipe.reset();
  if (FInputFileHandle >= 0) {
    close(FInputFileHandle);
    FInputFileHandle = -1;
  }
  CloseProcessHandle();
}

bool TZBProcess::WriteString(const String& text) {
  std::lock_guard<TCriticalSection> lock(FProcessLock);
  if (!FPipeWriterThread || !FRunning.load()) return false;
  FPipeWriterThread->Write(text);
  return true;
}

void TZBProcess::OutputLine(const String& line, bool isStdErr) {
  std::lock_guard<TCriticalSection> lock(FOutputLock);
  if (FCallBack && !FCallBackIsSelf) {
    TStringList& cache = isStdErr ? FStdErrCache : FStdOutCache;
    std::uint32_t& last = isStdErr ? FLastStdErr : FLastStdOut;
    if (line.size() >= kLineOnItsOwn) {
      // A long line is a batch of its own, handed over as it is (after the lines before it): a
      // batch would copy it into the cache and again into the joined text.
      DeliverCacheSafely(isStdErr);
      try {
        Deliver(line, isStdErr);
      } catch (...) {
        if (!FCallBackError) FCallBackError = std::current_exception();
      }
      last = TWindowsUtils::GetTickCount();
      return;
    }
    cache.Add(line);
    if (cache.Count() > 7 || TWindowsUtils::GetElapsedTime(last) >= 60) {
      DeliverCacheSafely(isStdErr);
      last = TWindowsUtils::GetTickCount();
    }
  } else if (FOutput) {
    FOutput->Add(line);
  }
}

void TZBProcess::DeliverCacheSafely(bool isStdErr) {
  std::lock_guard<TCriticalSection> lock(FOutputLock);
  try {
    DeliverCache(isStdErr);
  } catch (...) {
    // Raised again by Execute once the execution is wound up.
    if (!FCallBackError) FCallBackError = std::current_exception();
  }
}

void TZBProcess::DeliverCache(bool isStdErr) {
  TStringList& cache = isStdErr ? FStdErrCache : FStdOutCache;
  if (cache.Count() == 0 || !FCallBack) {
    cache.Clear();
    return;
  }
  String text;
  for (int i = 0; i < cache.Count(); ++i) {
    if (i > 0) text += u"\r\n";
    text += cache[i];
  }
  cache.Clear();
  Deliver(text, isStdErr);
}

void TZBProcess::Deliver(const String& text, bool isStdErr) {
  const IStdIOCallbackPtr callBack = FCallBack;
  const IProcessPtr self = SharedThis<IProcess>();
  if (isStdErr)
    callBack->OnStdErrData(self, text);
  else
    callBack->OnStdOutData(self, text);
}

}  // namespace taskelo

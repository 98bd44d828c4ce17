#include "core/scripting/host/script_host_engine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/base/exceptions.h"
#include "core/foundation/process/pipe.h"
#include "platform/process/child_process.h"

namespace taskelo {

namespace {
std::atomic<std::size_t> g_heap_limit{kDefaultScriptHeapLimit};

struct TEngines {
  std::mutex lock;
  std::unordered_map<String, TScriptHostEngineFactory, TextHash, TextEqual> factories;  // guarded by lock
};
TEngines& Engines() {
  static TEngines e;
  return e;
}

// The stop event of the script running on this thread (TScriptStopScope).
thread_local TEvent* g_script_stop = nullptr;
}  // namespace

TScriptStopScope::TScriptStopScope(TEvent* stop) : FPrevious(g_script_stop) { g_script_stop = stop; }
TScriptStopScope::~TScriptStopScope() { g_script_stop = FPrevious; }

TEvent* CurrentScriptStop() { return g_script_stop; }

bool ScriptSleep(double seconds) {
  TEvent* stop = g_script_stop;
  if (!(seconds > 0)) return !(stop && stop->IsSet());
  // Waits of up to a day at a time: a longer sleep is a series of them.
  constexpr double kChunk = 86400.0;
  for (double left = seconds; left > 0; left -= kChunk) {
    const auto ms = static_cast<std::uint32_t>(std::ceil(std::min(left, kChunk) * 1000.0));
    if (!stop) {
      Sleep(ms);
      continue;
    }
    if (stop->WaitFor(ms) == wrSignaled) return false;
  }
  return !(stop && stop->IsSet());
}

namespace {

// Reads a command's captured standard output and error as they come, handing each read's lines
// to output, until the shell ends (and its output with it) or the stop is set; true when it
// ended by itself. A line too long to hold ends the command and raises.
bool PumpShellOutput(TChildProcess& child, TEvent* stop, TZBPipe* const (&pipes)[2], const std::string& command,
                     const TShellOutput& output) {
  TZBLineCutter cutters[2] = {TZBLineCutter(nullptr), TZBLineCutter(nullptr)};
  String batch;
  std::vector<std::uint8_t> buffer(64 * 1024);
  const auto deliver = [&](int stream) {
    if (batch.empty()) return;
    output(batch, stream == 1);
    batch.clear();
  };
  const auto addLine = [&batch](const String& line) {
    if (!batch.empty()) batch += u"\r\n";
    batch += line;
  };
  const auto read = [&](int stream) {
    const int got = pipes[stream]->ReadBuffer(buffer.data(), static_cast<int>(buffer.size()));
    if (got <= 0) return 0;
    cutters[stream].Add(buffer.data(), static_cast<std::size_t>(got), addLine);
    deliver(stream);
    return got;
  };
  const auto overlong = [&cutters] { return cutters[0].OverlongLine() != 0 || cutters[1].OverlongLine() != 0; };
  TPumpEnd how = TPumpEnd::Exited;
  const auto end = [&child, &how](TPumpEnd ended) -> std::uint32_t {
    how = ended;
    if (ended != TPumpEnd::Exited) {
      child.Kill(STILL_ACTIVE);
      child.WaitForExit(INFINITE);
    }
    return 0;
  };
  PumpChildOutput(child, pipes, stop, 0, {read, overlong, end});
  for (int i = 0; i < 2; ++i) {
    cutters[i].Finish(addLine);
    deliver(i);
  }
  if (how == TPumpEnd::Overlong)
    throw Exception(OverlongLineMessage(cutters[0].OverlongLine() == 0, u"the command \"" + MessageValue(FromUTF8(command)) + u"\""));
  return how != TPumpEnd::Stopped;
}

}  // namespace

bool ScriptShellCommand(const std::string& command, int& status, const TShellOutput& output) {
  TEvent* stop = g_script_stop;
  status = -1;
  if (stop && stop->IsSet()) return false;
  TSpawnParams params;
  params.program = "/bin/sh";
  params.argv = {"sh", "-c", command};
  params.stdIn = params.stdOut = params.stdErr = kInheritHandle;
  std::unique_ptr<TZBPipe> pipes[2];
  std::unique_ptr<TChildProcess> child;
  try {
    if (output) {
      pipes[0] = CreateRedirectionPipe(false);
      pipes[1] = CreateRedirectionPipe(false);
      params.stdOut = pipes[0]->WriteHandle();
      params.stdErr = pipes[1]->WriteHandle();
    }
    child = TChildProcess::Spawn(params);
  } catch (const Exception&) {
    return true;  // no shell: -1, as system() answers
  }
  if (output) {
    // The command holds its own ends now: the streams end when it (and what inherited them) closes them.
    pipes[0]->CloseWrite();
    pipes[1]->CloseWrite();
    TZBPipe* const ends[2] = {pipes[0].get(), pipes[1].get()};
    bool ranOut = false;
    try {
      ranOut = PumpShellOutput(*child, stop, ends, command, output);
    } catch (...) {
      // A wait that failed leaves nothing of the command running.
      child->Kill(STILL_ACTIVE);
      child->WaitForExit(INFINITE);
      throw;
    }
    if (!ranOut) return false;
  } else {
    const int handles[2] = {child->Handle(), stop ? stop->Handle() : -1};
    TEvent* const events[2] = {nullptr, stop};
    const std::size_t count = stop ? 2 : 1;
    if (WaitForMultipleHandles(std::span<const int>(handles, count), INFINITE,
                               std::span<TEvent* const>(events, count)) == 1) {
      child->Kill(STILL_ACTIVE);
      child->WaitForExit(INFINITE);
      return false;
    }
  }
  child->WaitForExit(INFINITE);
  std::uint32_t ignored = 0;
  if (child->TryGetExitCode(ignored)) status = child->WaitStatus();
  return true;
}

void SetScriptHeapLimit(std::size_t bytes) { g_heap_limit.store(bytes); }
std::size_t GetScriptHeapLimit() { return g_heap_limit.load(); }

void RegisterScriptHostEngine(const String& language, TScriptHostEngineFactory factory) {
  std::lock_guard<std::mutex> g(Engines().lock);
  Engines().factories[language] = std::move(factory);
}

std::unique_ptr<IScriptHostEngine> CreateScriptHostEngine(const String& language) {
  TScriptHostEngineFactory f;
  {
    std::lock_guard<std::mutex> g(Engines().lock);
    auto it = Engines().factories.find(language);
    if (it == Engines().factories.end()) return nullptr;
    f = it->second;
  }
  return f();
}

}  // namespace taskelo

// Timing diagnostics: named accumulating stopwatches and a debug-output logger.
//
// These are switched off in this build: KDDebug().GetAccumilativeTimer(name) gives, for every
// name, the one inert stopwatch (TDummyTAccumilativeStopWatch) whose operations do nothing
// and whose elapsed time is always 0; AccumilativeResult is empty and
// TDebugLogger::OutputDebugString writes nothing. Call sites stay in place at no cost.
// TAccumilativeStopWatch is the working stopwatch for a build that times sections.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "core/base/strings.h"

namespace taskelo {

// Accumulates the time of many started-and-stopped sections. One lock guards the fields, so
// a stopwatch shared between threads is not torn (its sections still should not overlap).
class TAccumilativeStopWatch {
 public:
  explicit TAccumilativeStopWatch(int index = 0) : FIndex(index) {}
  virtual ~TAccumilativeStopWatch() = default;
  TAccumilativeStopWatch(const TAccumilativeStopWatch&) = delete;
  TAccumilativeStopWatch& operator=(const TAccumilativeStopWatch&) = delete;

  // Restarts the section stopwatch.
  virtual void Start();
  // Adds the section's time and counts one section.
  virtual void Stop();
  // Zeroes the section count and the accumulated time.
  virtual void Reset();
  // The accumulated time less the time the measuring itself took (never below 0).
  virtual std::int64_t GetAccumilativeElapsedMilliseconds();

  int GetIndex() const noexcept { return FIndex; }
  std::int64_t GetSectionsCounted();

 protected:
  using TClock = std::chrono::steady_clock;
  // Ticks are the clock's native unit (TClock::duration).
  std::mutex FLock;
  TClock::time_point FStopWatch{};  // start of the running section
  bool FRunning = false;
  std::int64_t FAccumilativeElapsedTicks = 0;
  std::int64_t FSelfInducedTicks = 0;
  std::int64_t FSectionsCounted = 0;
  int FIndex;
};

// The stopwatch handed out while timing is switched off: does nothing.
class TDummyTAccumilativeStopWatch : public TAccumilativeStopWatch {
 public:
  using TAccumilativeStopWatch::TAccumilativeStopWatch;
  void Start() override {}
  void Stop() override {}
  void Reset() override {}
  std::int64_t GetAccumilativeElapsedMilliseconds() override { return 0; }
};

class TKeldraDebug {
 public:
  TKeldraDebug() = default;
  TKeldraDebug(const TKeldraDebug&) = delete;
  TKeldraDebug& operator=(const TKeldraDebug&) = delete;

  // The stopwatch for a timer name: the name is ignored and the one inert stopwatch (kept
  // under "dummy", made on first use) is returned. It lives as long as this object.
  TAccumilativeStopWatch& GetAccumilativeTimer(const String& name);
  // The report of the timers: empty while timing is switched off.
  String AccumilativeResult();

 private:
  std::mutex FLock;  // guards FAccumilativeTimer and FNextIndex
  std::map<String, std::unique_ptr<TAccumilativeStopWatch>> FAccumilativeTimer;
  int FNextIndex = 0;
  TAccumilativeStopWatch FStopWatch;
};

// The process-wide instance, made on first use and freed when the library unloads.
TKeldraDebug& KDDebug();

class TDebugLogger {
 public:
  TDebugLogger() = delete;
  // Writes nothing while debug output is switched off.
  static void OutputDebugString(const String& text);
};

}  // namespace taskelo

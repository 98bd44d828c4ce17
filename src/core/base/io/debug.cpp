/*
 * Adds up the time between Start and Stop under a lock, while KDDebug hands out one inert
 * stopwatch that overrides the timing methods. The total is kept in clock ticks and turned into
 * milliseconds only when it is read.
 */
#include "core/base/io/debug.h"

namespace taskelo {

void TAccumilativeStopWatch::Start() {
  std::lock_guard<std::mutex> guard(FLock);
  FStopWatch = TClock::now();
  FRunning = true;
}

void TAccumilativeStopWatch::Stop() {
  // Read before the lock is taken, so that waiting for the lock is not counted as section time.
  const TClock::time_point now = TClock::now();
  std::lock_guard<std::mutex> guard(FLock);
  if (!FRunning) return;  // a stop without a start adds no section
  FRunning = false;
  FAccumilativeElapsedTicks += (now - FStopWatch).count();
  ++FSectionsCounted;
}

// A running section survives a reset: its start is kept, and the next Stop adds its full time.
void TAccumilativeStopWatch::Reset() {
  std::lock_guard<std::mutex> guard(FLock);
  FSectionsCounted = 0;
  FAccumilativeElapsedTicks = 0;
}

std::int64_t TAccumilativeStopWatch::GetAccumilativeElapsedMilliseconds() {
  std::lock_guard<std::mutex> guard(FLock);
  // Computed without changing the total, so that reading twice gives the same answer.
  const std::int64_t ticks =
      FAccumilativeElapsedTicks < FSelfInducedTicks ? 0 : FAccumilativeElapsedTicks - FSelfInducedTicks;
  // The cast rounds down: with nanosecond ticks, 1,999,999 of them read as 1.
  return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::duration(ticks)).count();
}

std::int64_t TAccumilativeStopWatch::GetSectionsCounted() {
  std::lock_guard<std::mutex> guard(FLock);
  return FSectionsCounted;
}

TAccumilativeStopWatch& TKeldraDebug::GetAccumilativeTimer(const String&) {
  std::lock_guard<std::mutex> guard(FLock);
  auto& slot = FAccumilativeTimer[u"dummy"];
  if (!slot) slot = std::make_unique<TDummyTAccumilativeStopWatch>(FNextIndex++);
  return *slot;
}

String TKeldraDebug::AccumilativeResult() { return String(); }

TKeldraDebug& KDDebug() {
  static TKeldraDebug instance;
  return instance;
}

void TDebugLogger::OutputDebugString(const String&) {}

}  // namespace taskelo

#include "core/foundation/services/diagnostics.h"

#include <mutex>

namespace taskelo {

namespace {

// The slot is replaced by the host and read from any thread.
struct LoggerSlot {
  std::mutex lock;
  ILoggerPtr logger = std::make_shared<TNullLogger>();  // guarded by lock
};

LoggerSlot& Slot() {
  static LoggerSlot slot;
  return slot;
}

}  // namespace

ILoggerPtr TDiagnostics::_Log() {
  LoggerSlot& s = Slot();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.logger;
}

void TDiagnostics::SetLog(ILoggerPtr logger) {
  if (!logger) logger = std::make_shared<TNullLogger>();
  LoggerSlot& s = Slot();
  {
    std::lock_guard<std::mutex> hold(s.lock);
    s.logger.swap(logger);
  }
  // The old logger (now in `logger`) is released here, outside the lock.
}

}  // namespace taskelo

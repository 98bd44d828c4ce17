// The process's diagnostics logger slot. Nothing inside the library writes to it; hosts may put
// their own ILogger in place of the null logger that fills the slot at load.
#pragma once

#include <exception>
#include <memory>

#include "core/base/interface.h"
#include "core/base/strings.h"
#include "core/base/weak_reference.h"

namespace taskelo {

class ILogger : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ILogger)
  TASKELO_INTERFACE_GUID("{A717A040-4493-458F-91B2-6F6E2AFB496F}")
  virtual void Debug(const String& message) = 0;
  virtual void Info(const String& message) = 0;
  virtual void Warning(const String& message) = 0;
  virtual void Error(const String& message) = 0;
  virtual void Fatal(const String& message) = 0;
  // An exception caught by the caller, with the caller's own words about it.
  virtual void LogException(const std::exception& e, const String& message) = 0;
  // Method tracing: pairs of calls around a method's body.
  virtual void EnterMethod(const String& methodName) = 0;
  virtual void ExitMethod(const String& methodName) = 0;
};

using ILoggerPtr = std::shared_ptr<ILogger>;

// Every operation does nothing.
class TNullLogger : public TInterfacedObject, public virtual ILogger {
 public:
  void Debug(const String&) override {}
  void Info(const String&) override {}
  void Warning(const String&) override {}
  void Error(const String&) override {}
  void Fatal(const String&) override {}
  void LogException(const std::exception&, const String&) override {}
  void EnterMethod(const String&) override {}
  void ExitMethod(const String&) override {}
};

class TDiagnostics {
 public:
  TDiagnostics() = delete;
  // The process's logger; never empty (a TNullLogger until a host sets its own).
  static ILoggerPtr _Log();
  // Replaces the logger; an empty pointer puts a new null logger back.
  static void SetLog(ILoggerPtr logger);
};

}  // namespace taskelo

// The one exception hierarchy of the library. Every failure is an Exception carrying a plain
// English message and the name of its class; run-time errors cross threads as
// std::exception_ptr and are raised again, with their class, in the receiving thread.
#pragma once

#include <exception>
#include <string>

#include "core/base/strings.h"

namespace taskelo {

class Exception : public std::exception {
 public:
  explicit Exception(String message) : FMessage(std::move(message)) {}
  ~Exception() override = default;

  const String& Message() const noexcept { return FMessage; }
  void SetMessage(String message) {
    FMessage = std::move(message);
    FWhat.clear();
  }
  // The class name as the system reports it ("EIoCException"); derived classes declared with
  // TASKELO_DECLARE_EXCEPTION override it.
  virtual const char16_t* ClassName() const noexcept { return u"Exception"; }
  const char* what() const noexcept override;

 private:
  String FMessage;
  mutable std::string FWhat;  // UTF-8 copy made on first what()
};

// Declares an exception class with the given base, inheriting the base's constructors.
#define TASKELO_DECLARE_EXCEPTION(Name, Base)                                     \
  class Name : public Base {                                                      \
   public:                                                                        \
    using Base::Base;                                                             \
    const char16_t* ClassName() const noexcept override { return u"" #Name; }     \
  }

TASKELO_DECLARE_EXCEPTION(EAbort, Exception);
TASKELO_DECLARE_EXCEPTION(EConvertError, Exception);
TASKELO_DECLARE_EXCEPTION(EArgumentException, Exception);
TASKELO_DECLARE_EXCEPTION(EArgumentOutOfRangeException, EArgumentException);
TASKELO_DECLARE_EXCEPTION(EArgumentNilException, EArgumentException);
TASKELO_DECLARE_EXCEPTION(EListError, Exception);
TASKELO_DECLARE_EXCEPTION(EStringListError, EListError);
TASKELO_DECLARE_EXCEPTION(EInvalidOperation, Exception);
TASKELO_DECLARE_EXCEPTION(EInvalidPointer, Exception);
TASKELO_DECLARE_EXCEPTION(EInvalidCast, Exception);
TASKELO_DECLARE_EXCEPTION(ENotSupportedException, Exception);
TASKELO_DECLARE_EXCEPTION(ENotImplemented, Exception);
TASKELO_DECLARE_EXCEPTION(EVariantError, Exception);
TASKELO_DECLARE_EXCEPTION(EThread, Exception);
TASKELO_DECLARE_EXCEPTION(ESyncObjectException, Exception);
TASKELO_DECLARE_EXCEPTION(EStreamError, Exception);
TASKELO_DECLARE_EXCEPTION(EFOpenError, EStreamError);
TASKELO_DECLARE_EXCEPTION(EFCreateError, EStreamError);
TASKELO_DECLARE_EXCEPTION(EReadError, EStreamError);
TASKELO_DECLARE_EXCEPTION(EWriteError, EStreamError);
TASKELO_DECLARE_EXCEPTION(EInOutError, Exception);

// An assertion that failed: the message carries the source path, as
// "<message> (<path>, line <n>)". Assertions throw; they never abort the process.
class EAssertionFailed : public Exception {
 public:
  EAssertionFailed(const String& message, const char* file, int line);
  const char16_t* ClassName() const noexcept override { return u"EAssertionFailed"; }
};

// A failed operating-system call, with its error number.
class EOSError : public Exception {
 public:
  EOSError(String message, int errorCode) : Exception(std::move(message)), FErrorCode(errorCode) {}
  const char16_t* ClassName() const noexcept override { return u"EOSError"; }
  int ErrorCode() const noexcept { return FErrorCode; }

 private:
  int FErrorCode;
};

// The system's text for an error number.
String SysErrorMessage(int errorCode);
// Throws EOSError for errno ("System Error.  Code: %d." CR LF "<text>").
[[noreturn]] void RaiseLastOSError();
[[noreturn]] void RaiseLastOSError(int errorCode);
// The message and class of any exception (Exception or std::exception); for catch-all sites
// that turn errors into messages or statuses.
String ExceptionMessage(const std::exception& e);
String ExceptionClassName(const std::exception& e);
// The message of the exception being handled, for catch (...) blocks.
String CurrentExceptionMessage();

#define TASKELO_ASSERT(cond, message)                                              \
  do {                                                                             \
    if (!(cond)) throw ::taskelo::EAssertionFailed((message), __FILE__, __LINE__); \
  } while (0)

}  // namespace taskelo

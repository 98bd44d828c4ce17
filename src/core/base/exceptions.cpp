/*
 * Builds the messages of system and assertion failures and turns caught exceptions back into text,
 * using the stored message and class name of a library Exception and falling back to what() and
 * "Exception" for a foreign std::exception.
 */
#include "core/base/exceptions.h"

#include <cerrno>
#include <cstring>

#include "core/base/format.h"

namespace taskelo {

const char* Exception::what() const noexcept {
  try {
    // SetMessage empties FWhat, so the cached UTF-8 copy is rebuilt here.
    if (FWhat.empty()) FWhat = ToUTF8(FMessage);
    return FWhat.c_str();
  } catch (...) {
    return "Exception";
  }
}

EAssertionFailed::EAssertionFailed(const String& message, const char* file, int line)
    : Exception(Format(u"%s (%s, line %d)", {message, FromUTF8(file ? file : ""), line})) {}

String SysErrorMessage(int errorCode) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* text = strerror_r(errorCode, buf, sizeof buf);
  return FromUTF8(text ? text : "");
}

void RaiseLastOSError(int errorCode) {
  throw EOSError(Format(u"System Error.  Code: %d.\r\n%s", {errorCode, SysErrorMessage(errorCode)}),
                 errorCode);
}

void RaiseLastOSError() { RaiseLastOSError(errno); }

String ExceptionMessage(const std::exception& e) {
  if (auto* ex = dynamic_cast<const Exception*>(&e)) return ex->Message();
  return FromUTF8(e.what());
}

String ExceptionClassName(const std::exception& e) {
  if (auto* ex = dynamic_cast<const Exception*>(&e)) return ex->ClassName();
  return u"Exception";
}

String CurrentExceptionMessage() {
  try {
    // Rethrows the exception being handled to learn its type; with none being handled, this ends
    // in std::terminate.
    throw;
  } catch (const std::exception& e) {
    return ExceptionMessage(e);
  } catch (...) {
    return u"Unknown exception";
  }
}

}  // namespace taskelo

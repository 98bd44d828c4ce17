// The exceptions of the variable layer.
#pragma once

#include "core/base/exceptions.h"

namespace taskelo {

// Base class; also raised for an unterminated legacy reference in a default value.
TASKELO_DECLARE_EXCEPTION(EVariableException, Exception);
TASKELO_DECLARE_EXCEPTION(EVariableDoesNotExist, EVariableException);
// A variable refers back to itself, directly or through others.
TASKELO_DECLARE_EXCEPTION(EVariableRecursionException, EVariableException);
// The namespace reset's name for the same failure; catching either class catches it.
TASKELO_DECLARE_EXCEPTION(EZBVariableRecursionException, EVariableRecursionException);
TASKELO_DECLARE_EXCEPTION(EVariableFormatException, EVariableException);
// A value that does not fit the variable's declared type.
TASKELO_DECLARE_EXCEPTION(EVariableTypeException, EVariableException);

// Any failure inside a variable's reset: the caught message and the variable's name.
class EVariableResetException : public Exception {
 public:
  EVariableResetException(String varName, String message)
      : Exception(std::move(message)), FVariableName(std::move(varName)) {}
  const char16_t* ClassName() const noexcept override { return u"EVariableResetException"; }
  const String& VariableName() const noexcept { return FVariableName; }

 private:
  String FVariableName;
};

}  // namespace taskelo

// What a running action offers the project model while it works for the action: expansion of
// its properties, its messages, its stop signal and the variables it sees. File sets, their
// patterns and their filters receive it as "the action" of a refresh.
//
// The action framework implements it; the project model only calls it, so this interface
// sits here, below both (the action framework's headers should include this one rather than
// declare it again).
#pragma once

#include "core/base/core_types.h"
#include "core/base/interface.h"
#include "core/base/strings.h"
#include "core/base/variant.h"

namespace taskelo {

class IZBActionInternal : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBActionInternal)
  TASKELO_INTERFACE_GUID("{AD359A05-9D38-44FB-917D-7E131DA369AF}")
  // Expands value with the action's expression expander into newValue. With failIfBlank an
  // empty result sends the error-level message propName + " is empty" and gives False; an
  // expansion error sends "Error expanding " + propName + " : " + the error text and gives
  // False. Never raises.
  virtual bool TryExpandExpression(const String& propName, const String& value, String& newValue,
                                   bool failIfBlank) = 0;
  // Logs a message of the action at a level.
  virtual void SendMessage(const String& text, TStatusTag tag) = 0;
  // True once a stop of the run has been signalled to the action.
  virtual bool IsStopSignalled() const = 0;
  // The value of a variable the action sees: its local value, else its namespace's, else an
  // empty text.
  virtual Variant GetVariableValue(const String& name) = 0;
};
using IZBActionInternalPtr = std::shared_ptr<IZBActionInternal>;

}  // namespace taskelo

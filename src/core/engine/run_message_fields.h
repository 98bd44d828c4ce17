// Helpers that fill fields of the run messages.
#pragma once

#include <cstdint>

#include "core/actions/action_interfaces.h"

namespace taskelo {

// A target's parent reference is the parent's object ID ("{GUID}", 38 characters) followed by the
// parent's run instance. Empty text: no parent. False for text of any other shape (the outputs
// are then empty and 0); an instance that is not a number reads as 0.
bool TryParseParentReference(const String& text, String& parentID, std::int32_t& parentInstance);

// What the log shows as an action's type: a custom action's type ID, else the class name.
String ActionTypeName(const IZBActionPtr& action);

}  // namespace taskelo

// Helpers both script engines (JavaScript on duktape, Python) use at their native boundary.
#pragma once

#include <exception>
#include <string>

#include "core/base/exceptions.h"
#include "core/base/strings.h"
#include "platform/com/dispatch.h"

namespace taskelo::script_engine {

// The description of a script stopped by Interrupt.
inline constexpr const char* kInterruptedText = "Script execution interrupted.";

// The message of a native exception as UTF-8, for the script's error object.
inline std::string MessageOf(const std::exception& e) {
  if (auto* x = dynamic_cast<const Exception*>(&e)) return ToUTF8(x->Message());
  return e.what();
}

// What member id of a dispatch object is; Unknown when the object cannot say.
inline TDispMemberKind KindOf(const IDispatchPtr& d, int id) {
  auto info = Supports<IDispatchMemberInfo>(d);
  return info ? info->GetMemberKind(id) : TDispMemberKind::Unknown;
}

}  // namespace taskelo::script_engine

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

// Whether a member read is handed out as a callable rather than as its value: where the script
// calls it at once (obj.M(...): forCall), and for a method (f = obj.Item; f(0)). A method that is
// handed out reads as its value where one is wanted (obj.ToString + '').
inline bool HandedOutAsCallable(const IDispatchPtr& d, int id, bool forCall) {
  return forCall || KindOf(d, id) == TDispMemberKind::Method;
}

// An index read (obj[0]) of an object that has no member of that name: a collection whose items
// are no members of their own gives its "Item" member, to be called with index. DISPID_UNKNOWN
// when key is no index (decimal digits, no leading zero) or the object has no Item. Never raises.
inline int IndexItem(const IDispatchPtr& d, const String& key, int& index) {
  if (key.empty() || key.size() > 9 || (key.size() > 1 && key[0] == u'0')) return DISPID_UNKNOWN;
  index = 0;
  for (char16_t c : key) {
    if (c < u'0' || c > u'9') return DISPID_UNKNOWN;
    index = index * 10 + (c - u'0');
  }
  try {
    return d->GetIDsOfNames(u"Item");
  } catch (const std::exception&) {
    return DISPID_UNKNOWN;
  }
}

}  // namespace taskelo::script_engine

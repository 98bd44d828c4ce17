// Helpers both script engines (JavaScript on duktape, Python) use at their native boundary.
#pragma once

#include <exception>
#include <string>
#include <unordered_set>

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

// The member names a script text calls (".Name(" with blanks allowed around the name), added to
// names. A member of an object that cannot say what its members are is read as a value unless the
// script calls a member of that name somewhere: then it is handed out as a callable that also
// reads as its value, as late binding lets a member without arguments be used both ways. Strings
// and comments are not told apart: a stray match only makes a value callable as well.
inline void CollectCalledMembers(const String& text, std::unordered_set<std::string>& names) {
  auto identStart = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u'$'; };
  auto identPart = [&](char16_t c) { return identStart(c) || (c >= u'0' && c <= u'9'); };
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (text[i] != u'.') continue;
    std::size_t j = i + 1;
    while (j < n && blank(text[j])) ++j;
    if (j >= n || !identStart(text[j])) continue;
    const std::size_t start = j;
    while (j < n && identPart(text[j])) ++j;
    std::size_t k = j;
    while (k < n && blank(text[k])) ++k;
    if (k < n && text[k] == u'(') names.insert(ToUTF8(text.substr(start, j - start)));
    i = j - 1;
  }
}

}  // namespace taskelo::script_engine

// Adapts an interface getter (not const, as interface operations are) to the class metadata's
// read-only property form. For the .cpp files that declare metadata.
#pragma once

#include <functional>

namespace taskelo {

template <typename C, typename R>
std::function<R(const C&)> MetaGetter(R (C::*getter)()) {
  return [getter](const C& obj) { return (const_cast<C&>(obj).*getter)(); };
}

}  // namespace taskelo

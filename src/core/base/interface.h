// The object model: interfaces are abstract classes deriving virtually from IInterface, objects
// are owned through std::shared_ptr, and Supports<I> asks an object for another interface.
//
// An interface names itself once with TASKELO_INTERFACE(IName), which the service registry keys
// by; where a GUID is stored or exchanged it also declares TASKELO_INTERFACE_GUID("{...}").
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <typeinfo>

#include "core/base/strings.h"

namespace taskelo {

// A 128-bit identifier in the platform's field layout; text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
struct TGUID {
  std::uint32_t D1 = 0;
  std::uint16_t D2 = 0;
  std::uint16_t D3 = 0;
  std::array<std::uint8_t, 8> D4{};

  bool IsEmpty() const noexcept;
  friend bool operator==(const TGUID&, const TGUID&) = default;
  friend auto operator<=>(const TGUID&, const TGUID&) = default;

  static TGUID Empty() noexcept { return TGUID{}; }
  // A new random (version 4) identifier.
  static TGUID NewGuid();
};

// Upper-case text with braces.
String GUIDToString(const TGUID& g);
// Accepts the text with or without braces, any letter case. Raises EConvertError
// "'%s' is not a valid GUID value" on bad text.
TGUID StringToGUID(StringView s);
bool TryStringToGUID(StringView s, TGUID& out) noexcept;
// A new GUID's text, braces included.
String NewGUIDString();

class IInterface {
 public:
  virtual ~IInterface() = default;
};

using IInterfacePtr = std::shared_ptr<IInterface>;

#define TASKELO_INTERFACE(Name) \
  static constexpr const char16_t* InterfaceName() noexcept { return u"" #Name; }

#define TASKELO_INTERFACE_GUID(text)                                 \
  static const ::taskelo::TGUID& IID() {                             \
    static const ::taskelo::TGUID guid = ::taskelo::StringToGUID(u"" text); \
    return guid;                                                     \
  }

namespace interface_cast {

// One cross- or down-cast as the run-time type system answers it: from the subobject of static
// type Source that lies Position bytes into an object of dynamic type Dynamic, to Target.
struct TCastKey {
  const std::type_info* Dynamic;
  const std::type_info* Source;
  std::ptrdiff_t Position;
  const std::type_info* Target;
  friend bool operator==(const TCastKey&, const TCastKey&) = default;
};

// The cast's answer is fixed by the key, so the answers looked up are kept (in one table for all
// threads): a dynamic_cast through a wide interface hierarchy walks the whole class graph
// (thousands of instructions), a look-up here costs a hash. cNoCast marks "does not implement".
inline constexpr std::ptrdiff_t cNoCast = PTRDIFF_MIN;
bool Lookup(const TCastKey& key, std::ptrdiff_t& delta) noexcept;
void Remember(const TCastKey& key, std::ptrdiff_t delta) noexcept;
// Forgets every answer: after a module that defined classes is unloaded, its
// type descriptors' addresses may be reused by other types.
void ForgetAll() noexcept;
// Changes at every ForgetAll: other caches keyed by type descriptors compare it.
unsigned Generation() noexcept;

}  // namespace interface_cast

// dynamic_cast<I*>(obj) with the answer remembered per dynamic type (see interface_cast).
template <typename I, typename T>
I* InterfaceCast(T* obj) {
  if constexpr (std::is_base_of_v<I, T>) {
    return obj;
  } else {
    if (!obj) return nullptr;
    const void* top = dynamic_cast<const void*>(obj);
    const char* at = reinterpret_cast<const char*>(obj);
    const interface_cast::TCastKey key{&typeid(*obj), &typeid(T), at - static_cast<const char*>(top), &typeid(I)};
    std::ptrdiff_t delta;
    if (!interface_cast::Lookup(key, delta)) {
      I* found = dynamic_cast<I*>(obj);
      delta = found ? reinterpret_cast<const char*>(found) - at : interface_cast::cNoCast;
      interface_cast::Remember(key, delta);
      return found;
    }
    if (delta == interface_cast::cNoCast) return nullptr;
    return reinterpret_cast<I*>(const_cast<char*>(at) + delta);
  }
}

// Asks obj for interface I (or a class); empty when obj is empty or does not implement it.
template <typename I, typename T>
std::shared_ptr<I> Supports(const std::shared_ptr<T>& obj) {
  I* found = InterfaceCast<I>(obj.get());
  return found ? std::shared_ptr<I>(obj, found) : std::shared_ptr<I>();
}

template <typename I, typename T>
bool Supports(const std::shared_ptr<T>& obj, std::shared_ptr<I>& out) {
  out = Supports<I>(obj);
  return out != nullptr;
}

}  // namespace taskelo

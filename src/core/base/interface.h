// The object model: interfaces are abstract classes deriving virtually from IInterface, objects
// are owned through std::shared_ptr, and Supports<I> asks an object for another interface.
//
// An interface names itself once with TASKELO_INTERFACE(IName), which the service registry keys
// by; where a GUID is stored or exchanged it also declares TASKELO_INTERFACE_GUID("{...}").
#pragma once

#include <array>
#include <cstdint>
#include <memory>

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

// Asks obj for interface I; empty when obj is empty or does not implement I.
template <typename I, typename T>
std::shared_ptr<I> Supports(const std::shared_ptr<T>& obj) {
  return std::dynamic_pointer_cast<I>(obj);
}

template <typename I, typename T>
bool Supports(const std::shared_ptr<T>& obj, std::shared_ptr<I>& out) {
  out = std::dynamic_pointer_cast<I>(obj);
  return out != nullptr;
}

}  // namespace taskelo

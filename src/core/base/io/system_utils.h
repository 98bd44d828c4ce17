// Small process-level helpers: GUID text, floating-point exception masking, keeping an
// interface alive behind an untyped pointer, colour conversion, affinity, computer name and
// IP address.
#pragma once

#include <cstdint>

#include "core/base/interface.h"
#include "core/base/strings.h"

namespace taskelo {

// A colour value as the platform stores it: 0x00BBGGRR, or one of the special values.
using TColor = std::int32_t;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;

class TSystemUtils {
 public:
  // A new GUID: upper-case hexadecimal in braces.
  static String NewGUIDString();
  // Masks every floating-point exception (x87 control word 133F hex where there is an x87
  // unit, and the SSE exceptions), so division by zero gives INF instead of a signal.
  static void TurnOffFloatingPointExceptions();
  // Keeps intf alive behind an untyped pointer (for slots that hold plain pointers);
  // ReleaseIUnknown drops that reference. Null in gives null out and is ignored.
  static void* ReferenceIUnknown(const IInterfacePtr& intf);
  static void ReleaseIUnknown(void* reference);
  // The interface kept by ReferenceIUnknown, without dropping it.
  static IInterfacePtr FromReference(void* reference);
  // The colour as RGB: clNone gives FFFFFFFF, clDefault FF000000 (hex); a system colour
  // (negative value) has no theme here and gives its low 24 bits.
  static std::uint32_t GetRGBColor(TColor colour) noexcept;
  // Sets ref to the invalid pointer value 1 before freeing what it held, so a use after free
  // faults at once instead of reading freed memory.
  template <typename T>
  static void FreeAndInvalidate(T*& ref) {
    T* old = ref;
    ref = reinterpret_cast<T*>(static_cast<std::uintptr_t>(1));
    delete old;
  }
  // One bit per configured processor (the first 64); 0 when the query fails.
  static std::uint64_t GetSystemProcessorAffinity() noexcept;
  // The host name up to its first dot, at most 15 characters (the computer-name limit).
  static String GetComputerName();
  // The first IPv4 address of the host name, or "Unable to detect.".
  static String GetIPAddress();
};

}  // namespace taskelo

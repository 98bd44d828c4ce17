/*
 * Answers small questions about the process and host through system calls, and hands out untyped
 * interface references. The queries report failure as an empty string, 0 or a fixed text. A
 * reference is a heap-allocated IInterfacePtr, so its holder must release it exactly once.
 */
#include "core/base/io/system_utils.h"

#include <arpa/inet.h>
#include <fenv.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>
#if defined(__i386__) || defined(__x86_64__)
#include <fpu_control.h>
#endif

#include <memory>

namespace taskelo {

// The namespace qualifier matters: without it the name would find this member and recurse.
String TSystemUtils::NewGUIDString() { return taskelo::NewGUIDString(); }

void TSystemUtils::TurnOffFloatingPointExceptions() {
  fedisableexcept(FE_ALL_EXCEPT);
#if defined(__i386__) || defined(__x86_64__)
  // The low six bits (3F hex) are the x87 exception masks. Like the call above, this acts on the
  // calling thread.
  fpu_control_t cw = 0x133F;
  _FPU_SETCW(cw);
#endif
}

void* TSystemUtils::ReferenceIUnknown(const IInterfacePtr& intf) {
  return intf ? new IInterfacePtr(intf) : nullptr;
}

void TSystemUtils::ReleaseIUnknown(void* reference) { delete static_cast<IInterfacePtr*>(reference); }

IInterfacePtr TSystemUtils::FromReference(void* reference) {
  return reference ? *static_cast<IInterfacePtr*>(reference) : nullptr;
}

std::uint32_t TSystemUtils::GetRGBColor(TColor colour) noexcept {
  // Both special values must be caught before the mask, which would turn clNone into 00FFFFFF and
  // clDefault into black.
  if (colour == clNone) return 0xFFFFFFFFu;
  if (colour == clDefault) return 0xFF000000u;
  return static_cast<std::uint32_t>(colour) & 0x00FFFFFFu;
}

std::uint64_t TSystemUtils::GetSystemProcessorAffinity() noexcept {
  long n = sysconf(_SC_NPROCESSORS_CONF);
  if (n <= 0) return 0;
  // Shifting a 64-bit value by 64 is undefined, so a full mask is returned directly; 4 processors
  // give (1 << 4) - 1 = 15.
  if (n >= 64) return ~std::uint64_t{0};
  return (std::uint64_t{1} << n) - 1;
}

String TSystemUtils::GetComputerName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return String();
  std::string name(buf);
  // Without a dot, find returns npos and the whole name is kept.
  name = name.substr(0, name.find('.'));
  if (name.size() > 15) name.resize(15);
  return FromUTF8(name);
}

String TSystemUtils::GetIPAddress() {
  const String failed = u"Unable to detect.";
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return failed;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return failed;
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(res, freeaddrinfo);
  char text[INET_ADDRSTRLEN] = {};
  auto* sin = reinterpret_cast<sockaddr_in*>(res->ai_addr);
  if (!inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) return failed;
  return FromUTF8(text);
}

}  // namespace taskelo

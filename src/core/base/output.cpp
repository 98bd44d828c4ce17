#include "core/base/output.h"

#include <atomic>
#include <cstdio>

namespace taskelo {

namespace {

void DefaultOutput(TOutputKind kind, std::string_view text) {
  std::FILE* stream = kind == TOutputKind::okError ? stderr : stdout;
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

constinit std::atomic<TOutputHook> gOutputHook{nullptr};

}  // namespace

TOutputHook SetOutputHook(TOutputHook hook) noexcept {
  return gOutputHook.exchange(hook, std::memory_order_acq_rel);
}

void WriteOutput(TOutputKind kind, std::string_view text) noexcept {
  const TOutputHook hook = gOutputHook.load(std::memory_order_acquire);
  try {
    (hook ? hook : &DefaultOutput)(kind, text);
  } catch (...) {
    // A hook that throws loses its line; the caller (often a destructor) carries on.
  }
}

void WriteOutput(TOutputKind kind, StringView text) noexcept {
  try {
    WriteOutput(kind, std::string_view(ToUTF8(text)));
  } catch (...) {
    // Out of memory while converting: the line is lost, nothing else.
  }
}

}  // namespace taskelo

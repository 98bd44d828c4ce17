#include "core/foundation/services/core_constants.h"

#include <atomic>

namespace taskelo {

namespace {
// Set by the host's main thread, read from any thread.
std::atomic<bool> g_is_ide{false};
}  // namespace

void SetIsIDE() noexcept { g_is_ide.store(true, std::memory_order_release); }

bool _ISIDE() noexcept { return g_is_ide.load(std::memory_order_acquire); }

}  // namespace taskelo

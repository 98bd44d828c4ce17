// The library's one way to the console. Library code never writes to stdout or stderr itself:
// it hands a line to WriteOutput, and a host that shows messages elsewhere (a window, a log, a
// test that wants silence) replaces the hook. The default writes the text to stdout or stderr
// unchanged. Safe from any thread; never throws.
#pragma once

#include <string_view>

#include "core/base/strings.h"

namespace taskelo {

enum class TOutputKind { okOut, okError };

// Receives UTF-8 text exactly as the library would have printed it (line ends included).
using TOutputHook = void (*)(TOutputKind kind, std::string_view text);

// Installs hook (null: the default) and returns the one it replaces.
TOutputHook SetOutputHook(TOutputHook hook) noexcept;

void WriteOutput(TOutputKind kind, std::string_view text) noexcept;
void WriteOutput(TOutputKind kind, StringView text) noexcept;

}  // namespace taskelo

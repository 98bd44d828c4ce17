// A direct reader for JSON text held whole in memory: one pass over the characters, no tokens,
// building the same value tree the general reader builds in JSON mode. It takes only plain,
// valid JSON within the general reader's limits; for anything else (an error, deep nesting, the
// memory budget, rare forms) it gives up and the general reader reads the text, so that every
// message, with its line and column, stays that reader's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "yaml/yaml.h"

namespace taskelo {

// The document of text[0, length), or null when the general reader must read it.
IYAMLDocumentPtr TryReadPlainJSON(const char16_t* text, std::size_t length, std::uint64_t memoryBudget);
// The same for UTF-8 bytes without a byte-order mark.
IYAMLDocumentPtr TryReadPlainJSONUTF8(const char* text, std::size_t length, std::uint64_t memoryBudget);

}  // namespace taskelo

// Checks every class with metadata should pass: a fresh instance holds the declared defaults
// (a writer skips a value equal to its declared default, so a mismatch loses data on save).
#pragma once

#include <vector>

#include "core/foundation/metadata/class_info.h"

namespace taskelo::test_support {

// One line per property of a fresh instance of cls whose value differs from its declared
// default ("TClass.Prop: value X, declared default Y"); empty when all agree or cls is abstract.
std::vector<String> DefaultMismatches(const TMetaClass& cls);

}  // namespace taskelo::test_support

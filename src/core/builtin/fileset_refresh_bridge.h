// Evaluating a file set for an action. The project model's file sets take their own narrow
// view of the running action (project/action_internal.h), which shares its name with the
// action framework's wider interface; this bridge builds that view from plain callbacks in a
// unit that sees only the project model's declaration, so the two are never mixed.
#pragma once

#include <functional>

#include "core/base/core_types.h"
#include "core/base/strings.h"
#include "core/base/variant.h"

namespace taskelo {

class IZBFileSet;

struct TFileSetActionCallbacks {
  std::function<bool(const String& name, const String& text, bool failIfEmpty, String& result)> Expand;
  std::function<void(const String& text, TStatusTag level)> Send;
  std::function<bool()> Stopped;
  std::function<Variant(const String& name)> Value;
};

// Runs set.RefreshFileSet with a view of the action made of the callbacks.
void RefreshFileSetFor(IZBFileSet& set, const TFileSetActionCallbacks& action);

}  // namespace taskelo

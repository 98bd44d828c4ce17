// The host's hook for the enlarged text editor. The editor is a window of the design
// environment; a host with a user interface installs it, and EditTextField (zoom_edit.h)
// calls it. Without a host the hook stays empty.
#pragma once

#include <functional>
#include <memory>

#include "core/base/interface.h"
#include "core/base/strings.h"

namespace taskelo {

class IStringExpand;

// Edits text in place; true when the user accepted the change. The two flags and the value
// are the caller's and pass through unchanged.
using TEditTextFieldFunc =
    std::function<bool(const IInterfacePtr& owner, String& text, bool flag1, bool flag2,
                       const std::shared_ptr<IStringExpand>& expander, const String& value)>;

// The installed hook (empty when none); both may be called from any thread.
void SetEditTextFieldFunc(TEditTextFieldFunc func);
TEditTextFieldFunc EditTextFieldFunc();

}  // namespace taskelo

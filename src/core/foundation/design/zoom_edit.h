// EditTextField: opens the enlarged text editor on a property's text, through the host's
// hook (zoom_edit_private.h). Without a host user interface it returns false and leaves the
// text unchanged.
#pragma once

#include <memory>

#include "core/base/interface.h"
#include "core/base/strings.h"

namespace taskelo {

class IStringExpand;

bool EditTextField(const IInterfacePtr& owner, String& text, bool flag1, bool flag2,
                   const std::shared_ptr<IStringExpand>& expander, const String& value);

}  // namespace taskelo

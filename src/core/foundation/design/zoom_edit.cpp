#include "core/foundation/design/zoom_edit.h"

#include "core/foundation/design/zoom_edit_private.h"

namespace taskelo {

bool EditTextField(const IInterfacePtr& owner, String& text, bool flag1, bool flag2,
                   const std::shared_ptr<IStringExpand>& expander, const String& value) {
  // Copied out of its slot first: the editor is modal and must not hold the hook's lock.
  const TEditTextFieldFunc func = EditTextFieldFunc();
  return func ? func(owner, text, flag1, flag2, expander, value) : false;
}

}  // namespace taskelo

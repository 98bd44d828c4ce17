// One message on its way through an action's OnStatusMessage script: the script sees it as the
// parameter "StatusMessage" and may change its text, title and level before the log gets it.
#pragma once

#include "core/foundation/metadata/meta_object.h"
#include "core/base/string_list.h"
#include "core/base/types.h"
#include "core/base/weak_reference.h"

namespace taskelo {

class TActionStatusMessageScriptImpl : public TInterfacedObject, public virtual IMetaObject {
  TASKELO_META_CLASS(TActionStatusMessageScriptImpl, void)

  TActionStatusMessageScriptImpl() = default;
  TActionStatusMessageScriptImpl(const String& text, TStatusTag tag, const String& title = String());

  const TStringList& GetLines() const { return FLines; }
  // The lines joined by CR LF, without a final line break.
  String GetMessageText() const;
  void SetMessageText(const String& value);
  String GetMessageTitle() const { return FMessageTitle; }
  void SetMessageTitle(const String& value) { FMessageTitle = value; }
  TStatusTag GetStatusTag() const { return FStatusTag; }
  void SetStatusTag(TStatusTag value) { FStatusTag = value; }

 private:
  TStringList FLines;
  String FMessageTitle;
  TStatusTag FStatusTag = Information;
};

}  // namespace taskelo

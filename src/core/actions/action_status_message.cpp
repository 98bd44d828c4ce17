/*
 * Keeps one message as a list of lines plus a title and a status tag, and publishes them as named
 * properties. Text given to the constructor or written through MessageText is split into that
 * list, and reading MessageText joins it again, so both views show the same lines.
 */
#include "core/actions/action_status_message.h"

#include "core/foundation/metadata/class_info.h"

namespace taskelo {

TActionStatusMessageScriptImpl::TActionStatusMessageScriptImpl(const String& text, TStatusTag tag, const String& title)
    : FMessageTitle(title), FStatusTag(tag) {
  SetMessageText(text);
}

String TActionStatusMessageScriptImpl::GetMessageText() const {
  String out;
  for (int i = 0; i < FLines.Count(); ++i) {
    // The break precedes every line but the first: three lines get two breaks.
    if (i) out += u"\r\n";
    out += FLines[i];
  }
  return out;
}

void TActionStatusMessageScriptImpl::SetMessageText(const String& value) {
  FLines.Clear();
  for (const String& line : SplitLines(value)) FLines.Add(line);
}

TASKELO_DEFINE_META(TActionStatusMessageScriptImpl, void) {
  meta.Property(u"Lines", &TActionStatusMessageScriptImpl::GetLines);
  meta.Property(u"MessageText", &TActionStatusMessageScriptImpl::GetMessageText,
                &TActionStatusMessageScriptImpl::SetMessageText);
  meta.Property(u"MessageTitle", &TActionStatusMessageScriptImpl::GetMessageTitle,
                &TActionStatusMessageScriptImpl::SetMessageTitle);
  meta.Property(u"StatusTag", &TActionStatusMessageScriptImpl::GetStatusTag,
                &TActionStatusMessageScriptImpl::SetStatusTag);
}

}  // namespace taskelo

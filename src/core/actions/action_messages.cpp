// Messages of an action: error counting, output monitors, the OnStatusMessage script, the
// LogToVariable capture, message groups with their status-tag stack, progress, metrics and the
// log title.
#include "core/actions/action.h"
#include "core/actions/action_hooks.h"
#include "core/actions/action_script.h"
#include "core/actions/action_status_message.h"
#include "core/base/scope_exit.h"
#include "core/base/secrets/secret_registry.h"
#include "core/base/text/string_builder.h"

namespace taskelo {

namespace {

// Takes each message an action sends, masks it, lets the output monitors alter or swallow it, and
// hands what is left to the run context, by way of a script and a capture buffer when these are in
// use. Errors are recorded before suppression and monitors have their say, so neither can hide one
// from the count. Open groups form a stack whose top rises to the numerically largest tag
// delivered, and closing a group passes its tag to the one around it. FMessageLock guards the
// stack, error text and capture, and is recursive because a script run under it may send messages
// itself.
const String kStatusMessageScript = u"OnStatusMessage";

// A line break or NUL: the message object then decides the text (it splits and rejoins lines).
bool HasLineBreaks(const String& text) {
  // One comparison per character for the text around them: all three are below a space.
  for (char16_t c : text)
    if (c <= u'\r' && (c == u'\r' || c == u'\n' || c == u'\0')) return true;
  return false;
}

}  // namespace

void TZBAction::SendMessage(const String& rawText, TStatusTag tag) {
  if (IsDestroying()) return;
  // A local copy of the pointer keeps this call on one context even if EndAction clears the member
  // meanwhile. Without a context the message is dropped before it is counted, errors included.
  const IZBActionContextPtr context = GetActionContext();
  if (!context) return;
  std::lock_guard<std::recursive_mutex> g(FMessageLock);
  // Declared outside the call because text may refer to it and is used until the method ends.
  // Masking comes first, so the error text, monitors, script and capture all receive the masked
  // form.
  String maskedText;
  const String& text = TSecretRegistry::Mask(rawText, maskedText);
  // InternalExecute clears FErrors before each attempt but leaves FErrorCount alone, so the text
  // covers one attempt while the count runs on across retries.
  if (tag == Error) {
    ++FErrorCount;
    if (!FErrors.empty()) FErrors += u"\r\n";
    FErrors += text;
  }
  if (FSuppressStatusMessages) return;
  if (FMonitoringSuspended.load() != 0 || FOutputMonitors.empty()) {
    DeliverStatusMessage(context, text, tag < Information || tag > Debug ? Information : tag);
    return;
  }
  bool swallow = false;
  String finalText = text;
  std::int32_t finalTag = static_cast<std::int32_t>(tag);
  IInterfacePtr self = Self();
  TActionExpandFunc expand = [this](const String& t, bool raise) { return ExpandExpression(t, raise); };
  // The monitors form a chain: each receives the text and tag as the previous one left them. A
  // swallow does not end the loop, so later monitors still see the message.
  for (const auto& monitor : FOutputMonitors) {
    bool swallowThis = false;
    monitor->MonitorOutput(self, expand, finalText, finalTag, swallowThis);
    if (swallowThis) swallow = true;
  }
  // A swallowed message also leaves the group status unchanged, since only DeliverStatusMessage
  // raises it here.
  if (swallow) return;
  // Monitors handle the tag as a plain integer, so it is brought back into range before the cast
  // to the enum.
  if (finalTag < Information || finalTag > Debug) finalTag = Information;
  DeliverStatusMessage(context, finalText, static_cast<TStatusTag>(finalTag));
}

void TZBAction::DeliverStatusMessage(const IZBActionContextPtr& context, const String& text, TStatusTag tag) {
  // The message object exists for the OnStatusMessage script and the log capture; a message
  // that neither will see, on one line, goes out as it is.
  const bool scripted = !FInStatusMessage && (FLogCapture || ScriptHasText(kStatusMessageScript));
  if (scripted || HasLineBreaks(text)) {
    auto message = std::make_shared<TActionStatusMessageScriptImpl>(text, tag);
    ProcessStatusMessage(*message);
  } else {
    context->SendMessage(Self(), text, tag);
  }
  // CheckStatusStack's work: SendMessage, the only caller, holds FMessageLock already.
  if (!FStatusStack.empty() && FStatusStack.back() < tag) FStatusStack.back() = tag;
}

String TZBAction::MaskSecrets(const String& text) const { return TSecretRegistry::Mask(text); }

void TZBAction::ProcessStatusMessage(TActionStatusMessageScriptImpl& message) {
  IZBActionContextPtr context = GetActionContext();
  if (!FInStatusMessage) {
    FInStatusMessage = true;
    // Cleared on a throw as well; a flag left set would make later messages bypass the script and
    // the capture. While it is set, messages sent by the script itself go straight to the context,
    // which prevents endless recursion.
    const auto done = ScopeExit([this]() noexcept { FInStatusMessage = false; });
    if (context) {
      if (ScriptHasText(kStatusMessageScript)) {
        IZBActionScriptPtr script = GetScriptByName(kStatusMessageScript);
        bool ran;
        auto params = script->GetParams();
        // The parameters would otherwise keep the action and the message alive.
        TScriptObjectParamsRelease release(params, {u"Action", u"StatusMessage"});
        try {
          if (auto p = params->GetParamByName(u"Action")) p->SetValue(ActionScriptObject(Self()));
          if (auto p = params->GetParamByName(u"StatusMessage"))
            p->SetValue(ActionScriptObject(message.SharedThis<IInterface>()));
          Variant result;
          ran = ExecuteScript(kStatusMessageScript, result);
        } catch (const std::exception& e) {
          throw Exception(u"Could not execute OnStatusMessage script : " + ExceptionMessage(e));
        }
        if (!ran) throw Exception(u"OnStatusMessage script failed to compile.");
      }
      // Tested again because the script has run since SendMessage made its own check.
      if (!FSuppressStatusMessages && FLogCapture) {
        try {
          // The text is read after the script has run, so changes it made to the message object
          // reach the capture, and the context below.
          FLogCapture->AddLine(message.GetMessageText());
        } catch (const std::exception& e) {
          throw Exception(u"Could not send log message : " + ExceptionMessage(e) + u" [" + message.GetMessageText() +
                          u"]");
        }
      }
    }
  }
  if (context) context->SendMessage(Self(), message.GetMessageText(), message.GetStatusTag());
}

// Takes a text, or a text and a level; calls with another number of arguments do nothing.
void TZBAction::SendMessageFromScript(const std::vector<Variant>& args) {
  if (args.size() == 1) {
    SendMessage(args[0].AsString(), Information);
  } else if (args.size() == 2) {
    int level = args[1].AsInteger();
    if (level < Information || level > Debug) level = Information;
    SendMessage(args[0].AsString(), static_cast<TStatusTag>(level));
  }
}

// --- Message groups ---

void TZBAction::CheckStatusStack(TStatusTag tag) {
  std::lock_guard<std::recursive_mutex> g(FMessageLock);
  if (!FStatusStack.empty() && FStatusStack.back() < tag) FStatusStack.back() = tag;
}

void TZBAction::StartMessageGroup(const String& groupName, TMessageGroupType groupType, TStatusTag tag) {
  IZBActionContextPtr context = GetActionContext();
  if (!context || FSuppressStatusMessages) return;
  std::lock_guard<std::recursive_mutex> g(FMessageLock);
  context->SendStartMessageGroup(Self(), TSecretRegistry::Mask(groupName), groupType, tag);
  // Pushed only after the send, so a send that throws leaves no entry behind.
  FStatusStack.push_back(tag);
}

void TZBAction::EndMessageGroup(TStatusTag tag) {
  IZBActionContextPtr context = GetActionContext();
  std::lock_guard<std::recursive_mutex> g(FMessageLock);
  if (FStatusStack.empty() || !context) return;
  context->SendEndMessageGroup(Self(), tag);
  FStatusStack.pop_back();
  // Folds the closed group's tag into its parent. With entries 1 and 3, ending the inner group
  // with 3 raises the outer to 3; ending it with 0 leaves the outer at 1.
  CheckStatusStack(tag);
}

void TZBAction::EndMessageGroup() {
  std::lock_guard<std::recursive_mutex> g(FMessageLock);
  // Calling back() on an empty stack would be undefined. The lock stays held into the overload, so
  // the tag read is still the top entry there.
  if (FStatusStack.empty()) return;
  EndMessageGroup(FStatusStack.back());
}

bool TZBAction::IsInMessageGroup() const {
  std::lock_guard<std::recursive_mutex> g(FMessageLock);
  return !FStatusStack.empty();
}

void TZBAction::ResetStatusStack() {
  std::lock_guard<std::recursive_mutex> g(FMessageLock);
  FStatusStack.clear();
}

// --- Progress, metrics, titles ---

void TZBAction::SendProgress(const String& statusText, int progress) {
  if (IsConsoleHost()) return;
  IZBActionContextPtr context = GetActionContext();
  if (!context) return;
  std::lock_guard<std::recursive_mutex> g(FMessageLock);
  if (progress == FLastProgress && statusText.empty()) return;
  // Clamped before the narrowing cast, which would otherwise wrap: 300 would be stored as 44 and
  // -1 as 255.
  FLastProgress = static_cast<std::uint8_t>(progress < 0 ? 0 : (progress > 100 ? 100 : progress));
  context->SendProgress(Self(), statusText, progress);
}

void TZBAction::SendMetricInt(const String& category, const String& metric, int value, bool singleton) {
  if (IZBActionContextPtr context = GetActionContext()) context->SendMetricInt(Self(), category, metric, value, singleton);
}

void TZBAction::SendMetricString(const String& category, const String& metric, const String& value, bool singleton) {
  if (IZBActionContextPtr context = GetActionContext())
    context->SendMetricString(Self(), category, metric, value, singleton);
}

void TZBAction::SetLogTitle(const String& title) {
  if (IZBActionContextPtr context = GetActionContext())
    context->SendSetLogTitleMessage(TSecretRegistry::Mask(title));
}

bool TZBAction::IsHiddenFromLog() const {
  IZBActionPtr parent = GetParent();
  if (!parent) return FHideActionFromLog;
  return FHideActionFromLog || parent->GetHideActionFromLog();
}

void TZBAction::ResumeMonitoring() {
  int current = FMonitoringSuspended.load();
  // A failed exchange reloads current, so the test for a positive count is repeated on the fresh
  // value. Two suspensions need two resumes, and a surplus resume leaves the count at 0; below
  // zero, SendMessage would treat monitoring as suspended.
  while (current > 0 && !FMonitoringSuspended.compare_exchange_weak(current, current - 1)) {
  }
}

}  // namespace taskelo

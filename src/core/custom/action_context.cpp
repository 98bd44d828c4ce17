/*
 * Gives custom code late-bound objects to work with during an action: a call context, an
 * iterator's item list, a single command-line argument and a command-line builder. A member name
 * goes through GetIDsOfNames, which turns it into an ID counted from 201, and Invoke then switches
 * on that ID, converts the arguments and calls the typed method or the wrapped object. A context
 * starts out empty unless it is constructed with an action; BuildContext fills it for a call and
 * Reset, or a BuildContext with empty references, detaches it again. Objects guard their state
 * with their own mutex, which is not recursive, so code that already holds it must not call
 * another locking method of the same object.
 */
#include "core/custom/action_context.h"

#include <iterator>

#include "core/actions/action.h"
#include "core/custom/base_user_action.h"
#include "core/custom/context_objects.h"
#include "core/custom/user_action_info.h"
#include "core/base/string_list.h"
#include "platform/process/child_process.h"

namespace taskelo {

namespace {
// The position in this table is the member's ID less 201, so SetVariable at index 5 is 206.
// Reordering the names, or inserting one, shifts the cases of Invoke and the IDs tested in
// GetMemberKind.
const char16_t* const kMembers[] = {u"Properties",       u"Action",      u"SendMessage",
                                    u"AddError",         u"ExpandExpression", u"SetVariable", u"ActionInfo"};
}

// FKind is declared first and so reads validation before the last initialiser moves it away. The
// body likewise uses the FProperties member, since the parameter has already been moved from.
TCustomActionContext::TCustomActionContext(TZBAction* action, IPropertyStorePtr properties,
                                           IZBActionValidationErrorPtr validation)
    : FKind(validation ? TCustomActionContextKind::ckValidate : TCustomActionContextKind::ckExecute),
      FAction(action),
      FProperties(std::move(properties)),
      FValidation(std::move(validation)) {
  // The more specific type is tried first, as the general branch would accept a user action too. A
  // null action fails both tests and leaves FActionInfo null.
  if (auto* user = dynamic_cast<TZBBaseUserAction*>(action))
    FActionInfo = std::make_shared<TZBUserActionInfo>(user, FProperties);
  else if (action)
    FActionInfo = std::make_shared<TZBActionInfo>(action, FProperties);
}

// All references change under one lock, so a concurrent Invoke sees either the old call or the new
// one, never a mix. The mailbox is not part of this set and stays as it was.
void TCustomActionContext::BuildContext(const IDispatchPtr& actionInfo, const IPropertyStorePtr& properties,
                                        const std::shared_ptr<IPropertySetService>& propertySets,
                                        const std::shared_ptr<IProjectObjectService>& projectObjects,
                                        const std::shared_ptr<IFileSetService>& fileSets) {
  auto info = Supports<ICustomActionInfo>(actionInfo);
  std::lock_guard<std::mutex> g(FLock);
  FActionInfo = info;
  // The action is taken from the info object rather than passed in, so an info that is null also
  // leaves FAction null, which is what makes Invoke refuse calls.
  FAction = info ? info->GetInfoAction() : nullptr;
  FProperties = properties;
  // With no validation list left from the constructor, AddError reports through the action info
  // from here on.
  FValidation.reset();
  FPropertySets = propertySets;
  FProjectObjects = projectObjects;
  FFileSets = fileSets;
}

// This getter and those below return a shared reference copied under the lock, so the object stays
// alive for the caller even if Reset runs straight after.
IPropertyStorePtr TCustomActionContext::GetPropertyStore() {
  std::lock_guard<std::mutex> g(FLock);
  return FProperties;
}
IDispatchPtr TCustomActionContext::GetActionInfo() {
  std::lock_guard<std::mutex> g(FLock);
  return Supports<IDispatch>(FActionInfo);
}
std::shared_ptr<IPropertySetService> TCustomActionContext::GetPropertySetService() {
  std::lock_guard<std::mutex> g(FLock);
  return FPropertySets;
}
std::shared_ptr<IProjectObjectService> TCustomActionContext::GetProjectObjectService() {
  std::lock_guard<std::mutex> g(FLock);
  return FProjectObjects;
}
std::shared_ptr<IFileSetService> TCustomActionContext::GetFileSetService() {
  std::lock_guard<std::mutex> g(FLock);
  return FFileSets;
}
std::shared_ptr<TCustomActionMailbox> TCustomActionContext::GetMailbox() {
  std::lock_guard<std::mutex> g(FLock);
  return FMailbox;
}
void TCustomActionContext::SetMailbox(std::shared_ptr<TCustomActionMailbox> mailbox) {
  std::lock_guard<std::mutex> g(FLock);
  FMailbox = std::move(mailbox);
}

// The references are copied under the lock and called after it is released, so the receiver may
// call back into this context without blocking on FLock. The list given to the constructor takes
// precedence; the action info is the fallback, and with neither the entry is dropped.
void TCustomActionContext::AddError(const String& heading, const String& message) {
  IZBActionValidationErrorPtr validation;
  ICustomActionInfoPtr info;
  {
    std::lock_guard<std::mutex> g(FLock);
    if (FKind != TCustomActionContextKind::ckValidate) return;
    validation = FValidation;
    info = FActionInfo;
  }
  if (validation) validation->AddError(heading, message, nullptr);
  else if (info) info->PrivateSendValidationErrorMessage(heading, message);
}

// The four creators differ only in the kind they set. The result has no action yet, so until
// BuildContext supplies one, members other than AddError raise an error.
std::shared_ptr<TCustomActionContext> CoCustomActionExecuteContext::Create() {
  return std::make_shared<TCustomActionContext>(TCustomActionContextKind::ckExecute);
}
std::shared_ptr<TCustomActionContext> CoCustomActionValidateContext::Create() {
  return std::make_shared<TCustomActionContext>(TCustomActionContextKind::ckValidate);
}
std::shared_ptr<TCustomActionContext> CoCustomActionDesignTimeContext::Create() {
  return std::make_shared<TCustomActionContext>(TCustomActionContextKind::ckDesignTime);
}
std::shared_ptr<TCustomActionContext> CoCustomActionMailboxContext::Create() {
  return std::make_shared<TCustomActionContext>(TCustomActionContextKind::ckMailbox);
}

int TCustomActionContext::GetIDsOfNames(const String& name) {
  // The bound must equal the number of names in kMembers.
  for (int i = 0; i < 7; ++i)
    if (SameText(name, kMembers[i])) return 201 + i;
  return DISPID_UNKNOWN;
}

void TCustomActionContext::Reset() {
  ICustomActionInfoPtr info;
  {
    std::lock_guard<std::mutex> g(FLock);
    FAction = nullptr;
    FProperties.reset();
    FValidation.reset();
    FPropertySets.reset();
    FProjectObjects.reset();
    FFileSets.reset();
    // The info object is moved out so that ResetInfo runs after the lock is released, on a
    // reference this function still owns. A second Reset finds it null and skips the call.
    info = std::move(FActionInfo);
    FActionInfo.reset();
  }
  if (info) info->ResetInfo();
}

void TCustomActionContext::Invoke(int dispID, TDispatchFlags, std::vector<Variant>& args, Variant& result) {
  // AddError takes FLock itself, so it has to be handled before the lock below. It also comes
  // before the check for an action, so on an emptied context it does not raise. Missing arguments
  // become empty strings.
  if (dispID == 204) {
    auto arg = [&](std::size_t i) -> String { return i < args.size() ? args[i].AsString() : String(); };
    AddError(arg(0), arg(1));
    return;
  }
  // Held until the member has finished, so Reset and BuildContext wait and cannot clear FAction, a
  // plain pointer, in the middle of a call.
  std::lock_guard<std::mutex> g(FLock);
  if (!FAction) throw Exception(u"The action context is no longer valid");
  auto arg = [&](std::size_t i) -> String { return i < args.size() ? args[i].AsString() : String(); };
  switch (dispID) {
    case 201: result = Variant(std::static_pointer_cast<IInterface>(FProperties)); return;
    case 202: result = Variant(FAction->GetActionName()); return;
    case 203: {
      int level = args.size() > 1 ? args[1].AsInteger() : 0;
      // Any level outside 0 to 4 falls back to 0 before the cast: 7 is sent as 0, and so is a
      // missing level.
      if (level < 0 || level > 4) level = 0;
      FAction->SendMessage(arg(0), static_cast<TStatusTag>(level));
      return;
    }
    case 205: result = Variant(FAction->ExpandExpression(arg(0), true)); return;
    case 206:
      if (args.size() < 2) throw Exception(u"SetVariable needs a name and a value");
      // The value is handed on as a Variant, not turned into text as the name is.
      SetVariableFromCustomCode(*FAction, arg(0), args[1]);
      return;
    case 207: result = FActionInfo ? Variant(std::static_pointer_cast<IInterface>(FActionInfo)) : Variant::Null(); return;
    default: throw Exception(u"Unknown member of the action context: " + IntToStr(dispID));
  }
}

}  // namespace taskelo

namespace taskelo {

namespace {
const char16_t* const kItemMembers[] = {u"Add", u"Count", u"Item", u"Clear", u"Text"};
}

int TIteratorItems::GetIDsOfNames(const String& name) {
  for (int i = 0; i < 5; ++i)
    if (SameText(name, kItemMembers[i])) return 201 + i;
  return DISPID_UNKNOWN;
}

// Count and Text are properties; Item counts as a method because it takes an index.
TDispMemberKind TIteratorItems::GetMemberKind(int dispID) {
  return dispID == 202 || dispID == 205 ? TDispMemberKind::Property : TDispMemberKind::Method;
}

int TIteratorItems::Add(const String& value) {
  std::lock_guard<std::mutex> g(FLock);
  FItems.push_back(value);
  // Returns the 0-based index of the new item, so the first Add returns 0.
  return static_cast<int>(FItems.size() - 1);
}

int TIteratorItems::IndexOf(const String& value) const {
  std::lock_guard<std::mutex> g(FLock);
  return TextListIndexOf(FItems, value);
}

int TIteratorItems::GetCount() const {
  std::lock_guard<std::mutex> g(FLock);
  return static_cast<int>(FItems.size());
}

String TIteratorItems::GetItem(int index) const {
  std::lock_guard<std::mutex> g(FLock);
  return TextListItem(FItems, index);
}

String TIteratorItems::GetText() const {
  std::lock_guard<std::mutex> g(FLock);
  String text;
  // A line break follows the last item as well: "a" and "b" give "a", CR LF, "b", CR LF. An empty
  // list gives an empty string.
  for (const auto& s : FItems) text += s + u"\r\n";
  return text;
}

void TIteratorItems::SetText(const String& value) {
  // The text is split into lines before the lock is taken; the old items are then replaced in one
  // locked step, so readers never see a half-filled list.
  TStringList lines;
  lines.SetText(value);
  std::lock_guard<std::mutex> g(FLock);
  FItems.clear();
  for (int i = 0; i < lines.Count(); ++i) FItems.push_back(lines[i]);
}

void TIteratorItems::Clear() {
  std::lock_guard<std::mutex> g(FLock);
  FItems.clear();
}

// Takes no lock here, because the methods it calls take FLock themselves.
void TIteratorItems::Invoke(int dispID, TDispatchFlags, std::vector<Variant>& args, Variant& result) {
  switch (dispID) {
    case 201: result = Variant(static_cast<std::int32_t>(Add(args.empty() ? String() : args[0].AsString()))); return;
    case 202: result = Variant(static_cast<std::int32_t>(GetCount())); return;
    // Without an argument the index is -1, which no item has, rather than 0, which would return
    // the first one.
    case 203: result = Variant(GetItem(args.empty() ? -1 : args[0].AsInteger())); return;
    case 204: Clear(); return;
    case 205: result = Variant(GetText()); return;
    default: throw Exception(u"Unknown member of the iterator list: " + IntToStr(dispID));
  }
}

std::shared_ptr<TCustomArgument> CoArgument::Create(const String& name, const String& value) {
  return std::make_shared<TCustomArgument>(std::make_shared<TArgument>(name, value, false));
}

namespace {
const char16_t* const kArgumentMembers[] = {u"Name", u"Value", u"NameSep", u"Quoted", u"Text"};
}

int TCustomArgument::GetIDsOfNames(const String& name) {
  // The bound follows the table's size, but a new name still needs its own case in Invoke, with ID
  // 201 plus its index.
  for (int i = 0; i < static_cast<int>(std::size(kArgumentMembers)); ++i)
    if (SameText(name, kArgumentMembers[i])) return 201 + i;
  return DISPID_UNKNOWN;
}

String TCustomArgument::Text() {
  std::lock_guard<std::mutex> g(FLock);
  return FArgument->GetAsString();
}

void TCustomArgument::Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) {
  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  // Checked before the switch because the assignments below read args.back(), which is undefined
  // on an empty vector.
  if (put && args.empty()) throw Exception(u"No value given for the argument's member");
  std::lock_guard<std::mutex> g(FLock);
  switch (dispID) {
    case 201:
      if (put) FArgument->SetName(args.back().AsString());
      else result = Variant(FArgument->GetName());
      return;
    case 202:
      if (put) FArgument->SetValue(args.back().AsString());
      else result = Variant(FArgument->GetValue());
      return;
    case 203:
      if (put) FArgument->SetNameSep(args.back().AsString());
      else result = Variant(FArgument->GetNameSep());
      return;
    case 204:
      if (put) {
        const int quoted = args.back().AsInteger();
        // The range is tested on the integer, since the cast would accept other numbers as well.
        // When 5 is assigned, the exception leaves the previous quoting rule in place.
        if (quoted < qtNone || quoted > qtAutoDouble) throw Exception(u"Quoted must be 0 to 4");
        FArgument->SetQuoted(static_cast<TQuoted>(quoted));
      } else {
        result = Variant(static_cast<std::int32_t>(FArgument->GetQuoted()));
      }
      return;
    case 205:
      if (put) throw Exception(u"The text of an argument is read only");
      result = Variant(FArgument->GetAsString());
      return;
    default: throw Exception(u"Unknown member of the argument: " + IntToStr(dispID));
  }
}

int TCommandLineBuilder::GetIDsOfNames(const String& name) {
  if (SameText(name, u"Add")) return 201;
  if (SameText(name, u"AddRaw")) return 202;
  if (SameText(name, u"CommandLine")) return 203;
  if (SameText(name, u"NewArgument")) return 204;
  if (SameText(name, u"AddArgument")) return 205;
  return DISPID_UNKNOWN;
}

void TCommandLineBuilder::AddArgument(const std::shared_ptr<TCustomArgument>& argument) {
  if (!argument) throw Exception(u"AddArgument needs an argument object (CommandLine.NewArgument)");
  // The text is fetched before this builder's lock is taken, so the argument's lock and the
  // builder's are never held together. It is appended as the argument formats it, without the
  // quoting that Add applies.
  const String text = argument->Text();
  std::lock_guard<std::mutex> g(FLock);
  if (!FText.empty()) FText += u' ';
  FText += text;
}

void TCommandLineBuilder::Add(const String& argument) {
  std::lock_guard<std::mutex> g(FLock);
  // A blank goes in only between parts: on an empty line, adding "run" and then "a b" gives run "a
  // b" with no leading blank.
  if (!FText.empty()) FText += u' ';
  // The program gets the argument exactly: the process layer splits the text back by the same rules.
  FText += QuoteCommandLineArgument(argument);
}

void TCommandLineBuilder::AddRaw(const String& text) {
  std::lock_guard<std::mutex> g(FLock);
  // No blank is inserted, unlike in Add: "x" after "run" gives "runx", so the caller brings its
  // own separator.
  FText += text;
}

String TCommandLineBuilder::GetCommandLine() {
  std::lock_guard<std::mutex> g(FLock);
  return FText;
}

void TCommandLineBuilder::SetCommandLine(const String& text) {
  std::lock_guard<std::mutex> g(FLock);
  FText = text;
}

void TCommandLineBuilder::Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) {
  // The last argument is used because an assignment carries its value there. With no arguments the
  // text is empty, so such an assignment to CommandLine clears it.
  auto text = [&] { return args.empty() ? String() : args.back().AsString(); };
  switch (dispID) {
    case 201: Add(text()); return;
    case 202: AddRaw(text()); return;
    case 203:
      if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) SetCommandLine(text());
      else result = Variant(GetCommandLine());
      return;
    case 204:
      result = Variant(std::static_pointer_cast<IInterface>(
          CoArgument::Create(args.empty() ? String() : args[0].AsString(), args.size() > 1 ? args[1].AsString() : String())));
      return;
    case 205:
      // A missing argument, a plain value or an object of another class becomes null here, so
      // AddArgument raises its own error for all three.
      AddArgument(args.empty() || !args[0].IsObject() ? nullptr : std::dynamic_pointer_cast<TCustomArgument>(args[0].AsObject()));
      return;
    default: throw Exception(u"Unknown member of the command line: " + IntToStr(dispID));
  }
}

}  // namespace taskelo

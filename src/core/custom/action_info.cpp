/*
 * Lets custom code work with a running action through late-bound calls. A script's member name
 * goes to GetIDsOfNames, which turns it into a number, and Invoke then converts the arguments,
 * calls the matching C++ member and stores its answer in the result. The members of TZBActionInfo
 * mostly forward to the action, taking one shared lock and checking that the action is still
 * attached. ResetInfo detaches the action under the same lock, after which members that need it
 * raise an error. A smaller read-only wrapper does the same job for an options page, and a free
 * function sets variables with a warning for undefined names.
 */
#include "core/custom/action_info.h"

#include <algorithm>

#include "core/actions/action.h"
#include "core/actions/action_script.h"
#include "core/base/scope_exit.h"
#include "core/base/text/string_utils.h"
#include "core/custom/base_user_action.h"
#include "core/custom/context_objects.h"
#include "core/custom/custom_action_service.h"
#include "core/custom/custom_environment.h"
#include "core/custom/user_action_info.h"
#include "core/foundation/options/options_custom.h"
#include "core/foundation/options/options_interfaces.h"
#include "core/scripting/core_scripting_service.h"

namespace taskelo {

// --- the options object wrapper ---

TZBCustomOptionsObjectWrapper::TZBCustomOptionsObjectWrapper(std::shared_ptr<IZBCustomOptionsObject> options)
    : FOptions(std::move(options)), FBaseOptions(Supports<IZBOptionsObject>(FOptions)) {}

// FOptions is used without a null check, so the wrapper must be built around a real object;
// FindCustomOptionsObject makes sure of that. FBaseOptions can be null when the object does not
// also support IZBOptionsObject, and the three text getters then answer an empty string.
IPropertyStorePtr TZBCustomOptionsObjectWrapper::Get_Properties() { return FOptions->GetPropertyStore(); }
String TZBCustomOptionsObjectWrapper::Get_Name() { return FBaseOptions ? FBaseOptions->GetOptionsName() : String(); }
String TZBCustomOptionsObjectWrapper::Get_Category() {
  return FBaseOptions ? FBaseOptions->GetOptionsCategory() : String();
}
String TZBCustomOptionsObjectWrapper::Get_SearchKeywords() {
  return FBaseOptions ? FBaseOptions->GetSearchKeyWords() : String();
}

// Names are folded to lower case first, so "Name" and "NAME" both give 101. This differs from
// TZBActionInfo, which compares names exactly. The search keywords have no number here, so
// late-bound code cannot reach them.
int TZBCustomOptionsObjectWrapper::GetIDsOfNames(const String& name) {
  const String n = LowerCase(name);
  if (n == u"category") return 100;
  if (n == u"name") return 101;
  if (n == u"properties") return 102;
  return DISPID_UNKNOWN;
}

// The unknown number is refused before the flags are looked at, so a misspelled name reports
// "member not found" whatever kind of call it was.
void TZBCustomOptionsObjectWrapper::Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>&, Variant& result) {
  if (dispID == DISPID_UNKNOWN) throw EOleException(DISP_E_MEMBERNOTFOUND, {});
  // The method test is an equality, not a bit test. A call flagged only as a method (1) is
  // refused, while one flagged as method or property get (1 + 2 = 3) goes on to the switch. Either
  // put flag is enough to refuse the call, because the page is read-only here.
  if (flags == DISPATCH_METHOD || (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)))
    throw EOleException(E_NOTIMPL, {});
  switch (dispID) {
    case 100: result = Variant(Get_Category()); return;
    case 101: result = Variant(Get_Name()); return;
    case 102: result = Variant(std::static_pointer_cast<IInterface>(Get_Properties())); return;
    default: throw EOleException(DISP_E_MEMBERNOTFOUND, {});
  }
}

// Null covers two cases: no options service is available, or what the lookup found does not
// support IZBCustomOptionsObject. Callers must test the answer before using it.
std::shared_ptr<TZBCustomOptionsObjectWrapper> FindCustomOptionsObject(const String& first, const String& second) {
  auto service = OptionsService();
  auto options = service ? Supports<IZBCustomOptionsObject>(service->LookupOptionsObject(first, second)) : nullptr;
  return options ? std::make_shared<TZBCustomOptionsObjectWrapper>(options) : nullptr;
}

// --- the action info object ---

const std::array<const char16_t*, 49> TZBActionInfo::kActionInfoNames = {
    u"Get_Enabled",
    u"Set_Enabled",
    u"Get_IgnoreFailure",
    u"Set_IgnoreFailure",
    u"Get_Description",
    u"Set_Description",
    u"Get_Comment",
    u"Set_Comment",
    u"Get_PauseInterval",
    u"Set_PauseInterval",
    u"Get_MaxRetryAttempts",
    u"Set_MaxRetryAttempts",
    u"Get_RetryPauseInterval",
    u"Set_RetryPauseInterval",
    u"Get_SuppressStatusMessages",
    u"Set_SuppressStatusMessages",
    u"Get_LogToVariable",
    u"Set_LogToVariable",
    u"Get_ExecuteConditionScriptText",
    u"Set_ExecuteConditionScriptText",
    u"Get_ExecuteConditionScriptLang",
    u"Set_ExecuteConditionScriptLang",
    u"Get_Copyright",
    u"Get_CanTimeout",
    u"Get_EnableTimeout",
    u"Set_EnableTimeout",
    u"Get_TimeoutLength",
    u"Set_TimeoutLength",
    u"PrivateSendLogMessage",
    u"PrivateSendProgressMessage",
    u"PrivateExecuteScriptEvent",
    u"PrivateExpandExpression",
    u"PrivateTryExpandExpression",
    u"GetScriptEvents",
    u"PrivateSendValidationErrorMessage",
    u"PrivateGetVariablesList",
    u"PrivateSetVariable",
    u"PrivateGetOptionsObject",
    u"PrivateTryExpandExpressionValidate",
    u"DecryptString",
    u"EncryptString",
    u"PrivateGetVariable",
    u"Get_IsStopSignalled",
    u"PrivateStartMessageGroup",
    u"PrivateEndMessageGroup",
    u"PrivateSendOptionsValidationError",
    u"PrivateSendStringMetric",
    u"PrivateSendIntegerMetric",
    u"PrivateSetLogTitle",
};

// The action is kept as a plain pointer and is not kept alive by this object. Whoever creates the
// object must call ResetInfo before the action is destroyed.
TZBActionInfo::TZBActionInfo(TZBAction* action, IPropertyStorePtr properties)
    : FAction(action), FPropertyStore(std::move(properties)) {}

// The lock covers only the reading of the pointer. Once this returns, nothing here stops another
// thread from resetting the object, so the caller has to rely on the action outliving its use of
// the pointer.
TZBAction* TZBActionInfo::GetInfoAction() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FAction;
}

// Because the members hold the same lock while they use the action, a reset from another thread
// waits for a member in progress to finish. The environment block stays in its field, but
// Get_EnvironmentBlock can no longer hand it out, since it checks for the action first.
void TZBActionInfo::ResetInfo() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FAction = nullptr;
  FPropertyStore.reset();
}

// Does not lock by itself: the caller must already hold FLock and keep it for as long as it uses
// the reference. The exception raised after a reset reaches late-bound callers through Invoke,
// which turns it into a dispatch error with this message.
TZBAction& TZBActionInfo::Action() {
  if (!FAction) throw Exception(u"The action is no longer available");
  return *FAction;
}

// Declares a local guard named g, so it can stand only once in a scope, and it must come before
// Action(). The lock lasts to the end of that scope and therefore covers the whole call into the
// action, not just the pointer check.
#define TASKELO_INFO_LOCKED std::lock_guard<std::recursive_mutex> g(FLock)

bool TZBActionInfo::Get_Enabled() { TASKELO_INFO_LOCKED; return Action().GetEnabled(); }
void TZBActionInfo::Set_Enabled(bool value) { TASKELO_INFO_LOCKED; Action().SetEnabled(value); }
bool TZBActionInfo::Get_IgnoreFailure() { TASKELO_INFO_LOCKED; return Action().GetIgnoreFailure(); }
void TZBActionInfo::Set_IgnoreFailure(bool value) { TASKELO_INFO_LOCKED; Action().SetIgnoreFailure(value); }
String TZBActionInfo::Get_Description() { TASKELO_INFO_LOCKED; return Action().GetDescription(); }
void TZBActionInfo::Set_Description(const String& value) { TASKELO_INFO_LOCKED; Action().SetDescription(value); }
String TZBActionInfo::Get_Comment() { TASKELO_INFO_LOCKED; return Action().GetActionComment(); }
void TZBActionInfo::Set_Comment(const String& value) { TASKELO_INFO_LOCKED; Action().SetActionComment(value); }
int TZBActionInfo::Get_PauseInterval() {
  TASKELO_INFO_LOCKED;
  return static_cast<int>(Action().GetPauseInterval());
}
// Negative values are raised to 0 before the cast. Without that, -1 would become 4294967295 as an
// unsigned 32-bit number. The other numeric setters below clamp in the same way.
void TZBActionInfo::Set_PauseInterval(int value) {
  TASKELO_INFO_LOCKED;
  Action().SetPauseInterval(static_cast<std::uint32_t>(std::max(value, 0)));
}
int TZBActionInfo::Get_MaxRetryAttempts() {
  TASKELO_INFO_LOCKED;
  return static_cast<int>(Action().GetMaxRetryAttempts());
}
void TZBActionInfo::Set_MaxRetryAttempts(int value) {
  TASKELO_INFO_LOCKED;
  Action().SetMaxRetryAttempts(static_cast<std::uint32_t>(std::max(value, 0)));
}
int TZBActionInfo::Get_RetryPauseInterval() {
  TASKELO_INFO_LOCKED;
  return static_cast<int>(Action().GetRetryPauseInterval());
}
void TZBActionInfo::Set_RetryPauseInterval(int value) {
  TASKELO_INFO_LOCKED;
  Action().SetRtryPauseInterval(static_cast<std::uint32_t>(std::max(value, 0)));
}
bool TZBActionInfo::Get_SuppressStatusMessages() { TASKELO_INFO_LOCKED; return Action().GetSuppressStatusMessages(); }
void TZBActionInfo::Set_SuppressStatusMessages(bool value) {
  TASKELO_INFO_LOCKED;
  Action().SetSuppressStatusMessages(value);
}
String TZBActionInfo::Get_LogToVariable() { TASKELO_INFO_LOCKED; return Action().GetLogToVariable(); }
void TZBActionInfo::Set_LogToVariable(const String& value) { TASKELO_INFO_LOCKED; Action().SetLogToVariable(value); }
String TZBActionInfo::Get_ExecuteConditionScriptText() {
  TASKELO_INFO_LOCKED;
  auto condition = Action().GetCondition();
  return condition ? condition->GetScript() : String();
}
// An action without a condition object drops the text silently; no condition is created for it.
// The matching getter answers an empty string in that case, so a script can set a text and read
// back nothing.
void TZBActionInfo::Set_ExecuteConditionScriptText(const String& value) {
  TASKELO_INFO_LOCKED;
  if (auto condition = Action().GetCondition()) condition->SetScript(value);
}
String TZBActionInfo::Get_ExecuteConditionScriptLang() {
  TASKELO_INFO_LOCKED;
  auto condition = Action().GetCondition();
  return condition ? condition->GetScriptLanguage() : String();
}
void TZBActionInfo::Set_ExecuteConditionScriptLang(const String& value) {
  TASKELO_INFO_LOCKED;
  if (auto condition = Action().GetCondition()) condition->SetScriptLanguage(value);
}
// The base's text: an action class's own copyright is not asked.
String TZBActionInfo::Get_Copyright() { TASKELO_INFO_LOCKED; return Action().TZBAction::GetCopyRight(); }
// This asks the action itself, while the four time-out members below test for the IZBTimeoutAction
// interface. The two answers come from different places, so neither should be used in place of the
// other.
bool TZBActionInfo::Get_CanTimeout() { TASKELO_INFO_LOCKED; return Action().GetCanTimeout(); }
bool TZBActionInfo::Get_EnableTimeout() {
  TASKELO_INFO_LOCKED;
  auto* timeout = dynamic_cast<IZBTimeoutAction*>(&Action());
  return timeout && timeout->GetEnableTimeout();
}
void TZBActionInfo::Set_EnableTimeout(bool value) {
  TASKELO_INFO_LOCKED;
  if (auto* timeout = dynamic_cast<IZBTimeoutAction*>(&Action())) timeout->SetEnableTimeout(value);
}
int TZBActionInfo::Get_TimeoutLength() {
  TASKELO_INFO_LOCKED;
  auto* timeout = dynamic_cast<IZBTimeoutAction*>(&Action());
  return timeout ? static_cast<int>(timeout->GetTimeoutLength()) : 0;
}
void TZBActionInfo::Set_TimeoutLength(int value) {
  TASKELO_INFO_LOCKED;
  if (auto* timeout = dynamic_cast<IZBTimeoutAction*>(&Action()))
    timeout->SetTimeoutLength(static_cast<std::uint32_t>(std::max(value, 0)));
}
// The bare Action() call is there for its exception only: a reset object must not hand out a
// block. Creation happens under the lock, so two threads cannot each make one, and later calls get
// the same shared block.
ICustomEnvironmentBlockPtr TZBActionInfo::Get_EnvironmentBlock() {
  TASKELO_INFO_LOCKED;
  Action();
  if (!FEnvironmentBlock) FEnvironmentBlock = std::make_shared<TCustomEnvironmentBlock>();
  return FEnvironmentBlock;
}

void TZBActionInfo::PrivateSendLogMessage(const String& text, int level) {
  TASKELO_INFO_LOCKED;
  // The range check has to come before the cast to TStatusTag. Levels 0 to 4 pass unchanged, while
  // -1 or 7 becomes 0, so a script's odd number still sends the message.
  if (level < 0 || level > 4) level = 0;
  Action().SendMessage(text, static_cast<TStatusTag>(level));
}
void TZBActionInfo::PrivateSendProgressMessage(const String& text, int progress) {
  TASKELO_INFO_LOCKED;
  Action().SendProgress(text, progress);
}

// Finds the event's script, fills in its parameters, runs it and then clears them. FLock is held
// throughout: the script can call back into this object on the same thread because the mutex is
// recursive, but other threads using the object wait until the script ends.
bool TZBActionInfo::PrivateExecuteScriptEvent(const String& name) {
  TASKELO_INFO_LOCKED;
  auto& action = Action();
  auto script = action.GetScriptByName(name);
  if (!script) return false;
  if (Trim(script->GetScript()).empty()) return true;
  auto params = script->GetParams();
  // A parameter the script does not declare is skipped, so an event may leave out Action or
  // ActionProperties without causing an error.
  auto set = [&](const String& param, const Variant& value) {
    if (auto p = params->GetParamByName(param)) p->SetValue(value);
  };
  // Stays an empty variant when there is no scripting service; the script then still runs, but
  // without a usable Action.
  Variant self;
  if (auto service = CoreScriptingService()) self = service->GetDispatchWrapper(action.shared_from_this(), false);
  set(u"Action", self);
  set(u"ActionProperties", Variant(std::static_pointer_cast<IInterface>(FPropertyStore)));
  // Runs on every way out from here, including an exception from ExecuteScript. Without it the
  // script's parameters would go on referring to the action wrapper and the property store after
  // the event has ended.
  const auto clear = Finally([&] {
    set(u"Action", Variant::Null());
    set(u"ActionProperties", Variant::Null());
  });
  // ExecuteScript needs somewhere to put the script's own result, but that value is dropped; the
  // caller learns only the true or false that ExecuteScript returns.
  Variant result;
  return action.ExecuteScript(name, result);
}

String TZBActionInfo::PrivateExpandExpression(const String& text, bool raise) {
  TASKELO_INFO_LOCKED;
  return Action().ExpandExpression(text, raise);
}

bool TZBActionInfo::PrivateTryExpandExpression(const String& propertyName, const String& text, bool failIfEmpty,
                                               String& expanded) {
  TASKELO_INFO_LOCKED;
  // Expansion goes into a local so that the caller's text stays untouched on failure, whatever the
  // action wrote before giving up.
  String result;
  if (!Action().TryExpandExpression(propertyName, text, result, failIfEmpty)) return false;
  expanded = result;
  return true;
}

std::shared_ptr<TZBCustomActionEventsWrapper> TZBActionInfo::GetScriptEvents() {
  TASKELO_INFO_LOCKED;
  auto* user = dynamic_cast<TZBBaseUserAction*>(&Action());
  return user ? std::make_shared<TZBCustomActionEventsWrapper>(user) : nullptr;
}

void TZBActionInfo::PrivateSendValidationErrorMessage(const String& heading, const String& message) {
  TASKELO_INFO_LOCKED;
  // On an action without the validation interface the message is dropped silently, with no error
  // to the caller.
  if (auto* validation = dynamic_cast<IZBActionValidation*>(&Action()))
    validation->AddValidationErrorMessage(heading, message);
}

// Builds a new list on each call by copying the names, so the list is a snapshot: variables added
// to the action later do not appear in it.
std::shared_ptr<IVariablesList> TZBActionInfo::PrivateGetVariablesList(bool editableOnly) {
  TASKELO_INFO_LOCKED;
  TStringList names;
  Action().GetVariablesList(names, editableOnly, TVariableScopes(), false, TVariableTypes());
  auto list = std::make_shared<TVariablesList>();
  for (int i = 0; i < names.Count(); ++i) list->AddName(names[i]);
  return list;
}

void TZBActionInfo::PrivateSetVariable(const String& name, const Variant& value) {
  TASKELO_INFO_LOCKED;
  // Only a dispatch object is replaced by the empty text; other kinds of value go through as they
  // are. So passing this info object as the value stores "" in the variable. An undefined name
  // ends in a warning, not an exception.
  SetVariableFromCustomCode(Action(), name, value.VarType() == varDispatch ? Variant(String()) : value);
}

std::shared_ptr<TZBCustomOptionsObjectWrapper> TZBActionInfo::PrivateGetOptionsObject(const String& first,
                                                                                       const String& second) {
  {
    // The lock is held only for the check that the action is still attached. The lookup that
    // follows uses the options service and not the action, so it runs without blocking other
    // members, and a reset in between does it no harm.
    TASKELO_INFO_LOCKED;
    Action();
  }
  return FindCustomOptionsObject(first, second);
}

// Action() is called outside the try block, so a reset object raises an error and does not answer
// false. An action without the validation interface gets false before anything is expanded, since
// there would be nowhere to record a failure.
bool TZBActionInfo::PrivateTryExpandExpressionValidate(const String& propertyName, const String& text,
                                                       bool failIfEmpty, String& expanded) {
  TASKELO_INFO_LOCKED;
  auto& action = Action();
  auto* validation = dynamic_cast<IZBActionValidation*>(&action);
  if (!validation) return false;
  String result;
  try {
    // Asking for errors to be raised is what makes the handler below work: the exception's message
    // becomes the text of the validation entry.
    result = action.ExpandExpression(text, true);
  } catch (const Exception& e) {
    validation->AddValidationErrorMessage(propertyName, e.Message());
    return false;
  }
  // With failIfEmpty set, a property named Path whose text expands to nothing adds "Property Path
  // cannot be blank!" and fails. With it clear, the empty text counts as a success and is handed
  // back.
  if (failIfEmpty && result.empty()) {
    validation->AddValidationErrorMessage(propertyName, u"Property " + propertyName + u" cannot be blank!");
    return false;
  }
  expanded = result;
  return true;
}

String TZBActionInfo::DecryptString(const String& text) { TASKELO_INFO_LOCKED; return Action().DecryptString(text); }
String TZBActionInfo::EncryptString(const String& text) { TASKELO_INFO_LOCKED; return Action().EncryptString(text); }
Variant TZBActionInfo::PrivateGetVariable(const String& name) {
  TASKELO_INFO_LOCKED;
  return Action().GetVariableValue(name);
}
bool TZBActionInfo::Get_IsStopSignalled() { TASKELO_INFO_LOCKED; return Action().GetStopSignalled(); }
// Nothing here tracks open groups, so custom code must pair each start with a
// PrivateEndMessageGroup of its own.
void TZBActionInfo::PrivateStartMessageGroup(const String& title) {
  TASKELO_INFO_LOCKED;
  Action().StartMessageGroup(title, gtMessages, Information);
}
void TZBActionInfo::PrivateEndMessageGroup() { TASKELO_INFO_LOCKED; Action().EndMessageGroup(); }

// The page is found in steps: the action's type ID gives the package, the package gives its
// options, and their category and title are the lookup keys. If the package, its options or the
// options service is missing, the object stays null and the message is still added, just without a
// page attached.
void TZBActionInfo::PrivateSendOptionsValidationError(const String& message) {
  TASKELO_INFO_LOCKED;
  auto& action = Action();
  auto* validation = dynamic_cast<IZBActionValidation*>(&action);
  if (!validation) return;
  auto package = TCoreCustomActions::Services()->FindPackageForAction(action.GetActionTypeID());
  auto options = package ? package->GetOptions() : nullptr;
  IZBOptionsObjectPtr object;
  if (options)
    if (auto service = OptionsService()) object = service->LookupOptionsObject(options->GetCategory(), options->GetOptionTitle());
  validation->AddOptionsValidationError(message, object);
}

void TZBActionInfo::PrivateSendStringMetric(const String& first, const String& metric, const String& value) {
  TASKELO_INFO_LOCKED;
  Action().SendMetricString(first, metric, value, false);
}
void TZBActionInfo::PrivateSendIntegerMetric(const String& first, const String& metric, int value) {
  TASKELO_INFO_LOCKED;
  Action().SendMetricInt(first, metric, value, false);
}
void TZBActionInfo::PrivateSetLogTitle(const String& title) { TASKELO_INFO_LOCKED; Action().SetLogTitle(title); }

#undef TASKELO_INFO_LOCKED

// The match is exact: "Get_Description" is at place 4 and gives 204, while "get_description" gives
// DISPID_UNKNOWN. The number depends on the place in the table, so inserting a name midway shifts
// every later number and the cases in Invoke must be renumbered with it.
int TZBActionInfo::GetIDsOfNames(const String& name) {
  for (std::size_t i = 0; i < kActionInfoNames.size(); ++i)
    if (name == kActionInfoNames[i]) return kFirstID + static_cast<int>(i);
  return DISPID_UNKNOWN;
}

TDispMemberKind TZBActionInfo::GetMemberKind(int dispID) {
  // With 49 names the valid numbers run from 200 to 248; anything else, DISPID_UNKNOWN included,
  // is reported as unknown.
  return dispID >= kFirstID && dispID < kFirstID + static_cast<int>(kActionInfoNames.size()) ? TDispMemberKind::Method
                                                                                                : TDispMemberKind::Unknown;
}

// The call flags are ignored because every member is a method. Arguments are checked and converted
// before the member is called, so a call with a missing argument fails without touching the
// action. Surplus arguments are ignored.
void TZBActionInfo::Invoke(int dispID, TDispatchFlags, std::vector<Variant>& args, Variant& result) {
  auto arg = [&](std::size_t n) -> const Variant& {
    // For example, PrivateSendProgressMessage with one argument asks for argument 1 while the size
    // is 1, and fails with "Too few arguments for PrivateSendProgressMessage". The name lookup
    // stays in range because the lambda is used only from the cases below, which have matching
    // table entries.
    if (args.size() <= n)
      throw EOleException(DISP_E_BADPARAMCOUNT, {kDispatchExceptionCode, u"TZBActionInfo",
                                                 u"Too few arguments for " + String(kActionInfoNames.at(
                                                                                 static_cast<std::size_t>(dispID - kFirstID))),
                                                 0});
    return args[n];
  };
  auto text = [&](std::size_t n) { return arg(n).AsString(); };
  auto flag = [&](std::size_t n) { return arg(n).AsBoolean(); };
  auto number = [&](std::size_t n) { return arg(n).AsInteger(); };
  // A null pointer becomes a Null variant, so scripts can test for it; GetScriptEvents on an
  // action that is not a package action is one such case.
  auto object = [](const IInterfacePtr& o) { return o ? Variant(o) : Variant::Null(); };
  auto withOut = [&](bool ok, const String& expanded) {
    // The fourth argument is written only on success and only if the caller passed one. With three
    // arguments the caller still gets the true or false, but not the expanded text.
    if (ok && args.size() > 3) args[3] = Variant(expanded);
    result = Variant(ok);
  };
  try {
    // Each case number is the member's place in kActionInfoNames, so the table and this switch
    // must change together. PrivateSetLogTitle, for instance, is 248 - 200 = 48.
    switch (dispID - kFirstID) {
      case 0: result = Variant(Get_Enabled()); return;
      case 1: Set_Enabled(flag(0)); return;
      case 2: result = Variant(Get_IgnoreFailure()); return;
      case 3: Set_IgnoreFailure(flag(0)); return;
      case 4: result = Variant(Get_Description()); return;
      case 5: Set_Description(text(0)); return;
      case 6: result = Variant(Get_Comment()); return;
      case 7: Set_Comment(text(0)); return;
      case 8: result = Variant(std::int32_t{Get_PauseInterval()}); return;
      case 9: Set_PauseInterval(number(0)); return;
      case 10: result = Variant(std::int32_t{Get_MaxRetryAttempts()}); return;
      case 11: Set_MaxRetryAttempts(number(0)); return;
      case 12: result = Variant(std::int32_t{Get_RetryPauseInterval()}); return;
      case 13: Set_RetryPauseInterval(number(0)); return;
      case 14: result = Variant(Get_SuppressStatusMessages()); return;
      case 15: Set_SuppressStatusMessages(flag(0)); return;
      case 16: result = Variant(Get_LogToVariable()); return;
      case 17: Set_LogToVariable(text(0)); return;
      case 18: result = Variant(Get_ExecuteConditionScriptText()); return;
      case 19: Set_ExecuteConditionScriptText(text(0)); return;
      case 20: result = Variant(Get_ExecuteConditionScriptLang()); return;
      case 21: Set_ExecuteConditionScriptLang(text(0)); return;
      case 22: result = Variant(Get_Copyright()); return;
      case 23: result = Variant(Get_CanTimeout()); return;
      case 24: result = Variant(Get_EnableTimeout()); return;
      case 25: Set_EnableTimeout(flag(0)); return;
      case 26: result = Variant(std::int32_t{Get_TimeoutLength()}); return;
      case 27: Set_TimeoutLength(number(0)); return;
      // The level is optional and defaults to 0. The size test must come first, because asking for
      // a missing argument raises an error; the optional flags in the cases below are guarded the
      // same way.
      case 28: PrivateSendLogMessage(text(0), args.size() > 1 ? number(1) : 0); return;
      case 29: PrivateSendProgressMessage(text(0), number(1)); return;
      case 30: result = Variant(PrivateExecuteScriptEvent(text(0))); return;
      case 31: result = Variant(PrivateExpandExpression(text(0), args.size() > 1 && flag(1))); return;
      case 32: {
        String expanded;
        // The order in which the two arguments are evaluated is not fixed, but withOut takes the
        // text by reference, so it sees what the expansion wrote either way. Passing it by value
        // could copy the string while it is still empty.
        withOut(PrivateTryExpandExpression(text(0), text(1), args.size() > 2 && flag(2), expanded), expanded);
        return;
      }
      case 33: result = object(GetScriptEvents()); return;
      case 34: PrivateSendValidationErrorMessage(text(0), text(1)); return;
      case 35: result = object(PrivateGetVariablesList(args.size() > 0 && flag(0))); return;
      case 36: PrivateSetVariable(text(0), arg(1)); return;
      case 37: result = object(PrivateGetOptionsObject(text(0), text(1))); return;
      case 38: {
        String expanded;
        withOut(PrivateTryExpandExpressionValidate(text(0), text(1), args.size() > 2 && flag(2), expanded), expanded);
        return;
      }
      case 39: result = Variant(DecryptString(text(0))); return;
      case 40: result = Variant(EncryptString(text(0))); return;
      case 41: result = PrivateGetVariable(text(0)); return;
      case 42: result = Variant(Get_IsStopSignalled()); return;
      case 43: PrivateStartMessageGroup(text(0)); return;
      case 44: PrivateEndMessageGroup(); return;
      case 45: PrivateSendOptionsValidationError(text(0)); return;
      case 46: PrivateSendStringMetric(text(0), text(1), text(2)); return;
      case 47: PrivateSendIntegerMetric(text(0), text(1), number(2)); return;
      case 48: PrivateSetLogTitle(text(0)); return;
      default: break;
    }
  } catch (const EOleException&) {
    // Errors that already carry a dispatch code, such as the argument count error raised above,
    // pass through unchanged, so the caller sees the exact code.
    throw;
  } catch (const Exception& e) {
    // A failure is the call's error, with the message as its description.
    throw EOleException(DISP_E_EXCEPTION, {kDispatchExceptionCode, e.ClassName(), e.Message(), 0});
  }
  // Reached only through the default case, since the other cases all return. This is where a
  // number outside 200 to 248 ends up.
  throw EOleException(DISP_E_MEMBERNOTFOUND, {});
}

// Takes no lock and does not check the action's lifetime: the caller must keep the action valid,
// as PrivateSetVariable does by holding FLock. An undefined name is not an exception, so the
// custom code carries on after the warning and the variable is not created.
void SetVariableFromCustomCode(TZBAction& action, const String& name, const Variant& value) {
  if (!action.IsVariableDefined(name)) {
    action.SendMessage(u"SetVariable: the project has no variable \"" + name + u"\"; nothing was set", Warning);
    return;
  }
  action.SetVariable(name, value);
}

}  // namespace taskelo

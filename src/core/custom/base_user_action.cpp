/*
 * Runs package-defined actions: it turns a definition into a property store and script events,
 * then passes execute, validate, load and property-change calls to the virtual DoCustom
 * operations. Setting the type ID comes first, since it fills the store and the base type that the
 * rest reads. Those four calls go through a call frame whose context exists for one call. For
 * iterators, RunIteration and GetNextActionSource share the loop state: the first starts or
 * advances the loop, the second decides whether the walk turns again and resets the state at its
 * end. The last function connects package scripts, options and action classes to the core
 * services.
 */
#include "core/custom/base_user_action.h"

#include <algorithm>

#include "core/actions/action_script.h"
#include "core/base/string_list.h"
#include "core/actions/exec_action.h"
#include "core/base/scope_exit.h"
#include "core/builtin/base_iterator.h"
#include "core/custom/action_context.h"
#include "core/custom/user_action_info.h"
#include "core/foundation/options/options_interfaces.h"
#include "core/foundation/process/process_interfaces.h"
#include "core/custom/custom_action_service.h"
#include "core/custom/com_based_action.h"
#include "core/custom/script_based_action.h"
#include "core/foundation/metadata/class_info.h"
#include "core/base/text/string_utils.h"
#include "core/foundation/services/core_utils.h"

namespace taskelo {

namespace {
// Indexed by the numeric value of a store property's type in WriteProperties, so the order of the
// entries must follow that enumeration, and a new property type needs an entry here too.
const TCustomPropType kConstToXMLPropType[6] = {ptString, ptStrings, ptInteger, ptString, ptDateTime, ptDouble};

// One call into custom code: a fresh context of the call's kind, built from a new action info
// object, the property store and the project's services, and emptied again when the call ends,
// also when it raises.
class TCallFrame {
 public:
  // The context object is chosen by kind and then filled through its builder interface. The action
  // info is made anew for the call, while the store is the action's own, so values that custom
  // code changes there remain after the call.
  TCallFrame(TZBBaseUserAction& action, const IPropertyStorePtr& store, TCustomActionContextKind kind,
             IZBActionValidationErrorPtr validation)
      : FCall{&action, store, std::move(validation), nullptr} {
    switch (kind) {
      case TCustomActionContextKind::ckExecute: FCall.Context = CoCustomActionExecuteContext::Create(); break;
      case TCustomActionContextKind::ckValidate: FCall.Context = CoCustomActionValidateContext::Create(); break;
      case TCustomActionContextKind::ckDesignTime: FCall.Context = CoCustomActionDesignTimeContext::Create(); break;
      case TCustomActionContextKind::ckMailbox: FCall.Context = CoCustomActionMailboxContext::Create(); break;
    }
    if (auto builder = Supports<ICustomActionContextBuilder>(FCall.Context))
      builder->BuildContext(std::make_shared<TZBUserActionInfo>(&action, store), store, action.GetPropertySetService(),
                            action.GetProjectObjectService(), action.GetFileSetService());
  }
  ~TCallFrame() {
    // The info object is reset before the context lets go of it; afterwards it could no longer be
    // reached from here. Custom code that kept a reference to the context past its call then holds
    // an emptied object, not a way into the action.
    if (auto builder = Supports<ICustomActionContextBuilder>(FCall.Context)) {
      if (auto info = Supports<TZBUserActionInfo>(FCall.Context->GetActionInfo())) info->Reset();
      builder->BuildContext(nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  }
  TZBCustomActionCallContext& Call() { return FCall; }

 private:
  TZBCustomActionCallContext FCall;
};
}  // namespace

// The views point into the batch, so the string passed in must outlive the returned vector and
// stay unchanged while the views are used; a temporary must not be passed.
std::vector<StringView> TZBBaseUserAction::OutputLines(const String& batch) {
  // Views, not copies: a line of a program's output may be megabytes long.
  return SplitLineViews(batch);
}

// Called once per turn of the loop. With three items, run 1 initialises and publishes item 1, runs
// 2 and 3 advance to items 2 and 3, and run 4 raises the counter to 4, publishes nothing and still
// returns true; GetNextActionSource then sees that the items are used up.
bool TZBBaseUserAction::RunIteration(const std::function<void()>& initialise, const std::function<void()>& store) {
  // Checked ahead of the loop state, so that a failure stored between two runs fails this run
  // before the counter moves. The text is cleared once sent, which keeps it from being reported
  // twice.
  if (!FPendingError.empty()) {
    SendMessage(FPendingError, Error);
    FPendingError.clear();
    return false;
  }
  if (FInitialised) return AdvanceIteration(store);
  try {
    // Both properties are looked for before OnFirstRun is raised, so a definition that lacks one
    // fails without running script code. Later steps read them by name without testing for null.
    auto properties = GetPropertyStore();
    if (properties->IndexOf(u"Variable") < 0)
      throw EIteratorException(u"Iterator action invalid. Variable Property not found.");
    if (properties->IndexOf(u"FailIfNoIterations") < 0)
      throw EIteratorException(u"Iterator action invalid. FailIfNoIterations Property not found.");
    CallIteratorEvent(*this, u"OnFirstRun", 0);
    initialise();
    // initialise() returns nothing: FInitialised is its sign of success. One that returns without
    // setting it is treated as a failure here.
    if (!FInitialised) throw Exception(u"An unknown error prevented initialisation.");
    CallIteratorEvent(*this, u"OnAfterInitialisation", FIterationCount);
  } catch (const EIteratorException& e) {
    // StartIterations may already have set the flag before the error was raised, for instance by
    // FailIfNoIterations. Left set, it would make the next run advance a loop that never started
    // properly.
    FInitialised = false;
    if (!e.Message().empty()) SendMessage(e.Message(), Error);
    return false;
  } catch (const Exception& e) {
    FInitialised = false;
    SendMessage(u"The iterator could not be initialised.", Error);
    if (!e.Message().empty()) SendMessage(e.Message(), Error);
    return false;
  }
  return true;
}

// OnAfterEachIteration gets the number of the finished item, so it must run before the increment.
// store() comes after it and is skipped when the new number is past the count or an exit was asked
// for: with two items, finishing number 2 gives 3 and nothing is published.
bool TZBBaseUserAction::AdvanceIteration(const std::function<void()>& store) {
  // Kept apart from the counter because the error text must name the finished iteration, even when
  // store() fails after the counter has moved on.
  const int done = FCurrentIteration;
  try {
    CallIteratorEvent(*this, u"OnAfterEachIteration", done);
    ++FCurrentIteration;
    if (!NoMoreIterations()) store();
  } catch (const EIteratorException& e) {
    if (!e.Message().empty()) SendMessage(e.Message(), Error);
    return false;
  } catch (const Exception& e) {
    SendMessage(u"Error updating iterator status after iteration #" + IntToStr(done) + u" : ", Error);
    SendMessage(e.Message(), Error);
    return false;
  }
  return true;
}

// The item list must exist and be filled before this call. The flag is set before the empty-list
// test, so RunIteration's handler has to take it back when that test raises. Without
// FailIfNoIterations an empty list is a valid start: item 1 is already past a count of 0, so
// NoMoreIterations answers true at once.
void TZBBaseUserAction::StartIterations(bool ok, const std::function<void()>& failed) {
  FIterationCount = FIteratorList->GetCount();
  SendMessage(u"Iterator initialised with " + IntToStr(FIterationCount) + u" items", Information);
  if (!ok) failed();
  FCurrentIteration = 1;
  FInitialised = true;
  if (GetPropertyStore()->GetPropertyByName(u"FailIfNoIterations")->GetAsBoolean() && FIterationCount == 0)
    throw EIteratorException(u"Failing because there are no iterations to perform.");
}

// compulsory() is asked just when the property is empty, so a kind can let the variable be left
// out. Callers must therefore be ready for an empty name; a name that is returned non-empty has
// been found defined.
String TZBBaseUserAction::IteratorVariable(const std::function<bool()>& compulsory) {
  const String variable = GetPropertyStore()->GetPropertyByName(u"Variable")->GetAsString();
  if (variable.empty()) {
    if (compulsory()) throw EIteratorException(u"No variable has been set for the iterator.");
  } else if (!IsVariableDefined(variable)) {
    throw EIteratorException(u"Iterator variable " + variable + u" has not been defined.");
  }
  return variable;
}

// The exit request is tested first, so it counts even before initialisation. The flag is tested
// before the numbers because EndIterations leaves them standing: after a loop of three items they
// read 4 and 3, which would make a fresh loop look finished.
bool TZBBaseUserAction::NoMoreIterations() const {
  if (FExitLoop) return true;
  if (!FInitialised) return false;
  return FCurrentIteration > FIterationCount;
}

// The item list and both counters keep their old values; StartIterations sets the counters again,
// and the cleared flag sends the next run there.
void TZBBaseUserAction::EndIterations() {
  FInitialised = false;
  FExitLoop = false;
  FPendingError.clear();
}

// A loop cut short by the end of a build would otherwise leave its flag set, and the first run of
// the next build would carry on from the old item.
void TZBBaseUserAction::ResetBuildStatus() {
  TZBAction::ResetBuildStatus();
  EndIterations();
}

void TZBBaseUserAction::SetTimeoutOptions(IProcess& process) const {
  // A length of 0 means no time-out, even with the option switched on; the process then keeps
  // whatever settings it had.
  if (!GetCanTimeout() || !FEnableTimeout || FTimeoutlength == 0) return;
  process.SetTimeout(TZBMultiExecAction::RemainingTimeout(FTimeoutlength, 0));
  process.SetTerminateOnTimeout(FTerminateOnTimeout);
}

TZBActionType TZBBaseUserAction::GetActionType() const {
  // Tested before the base type because FBaseType keeps its last value when a later type ID finds
  // no definition; without this an action that lost its definition could still be taken for a loop
  // or an If.
  if (GetActionTypeID().empty()) return atStandardAction;
  if (FBaseType == IteratorAction) return atIteratorAction;
  if (FBaseType == DecisionAction) return atIfThenAction;
  return atStandardAction;
}

void TZBBaseUserAction::GetNonSearchProperties(TStringList& list) {
  TZBAction::GetNonSearchProperties(list);
  list.Add(u"ActionTypeID");
  list.Add(u"CustomActionName");
}

void TZBBaseUserAction::GetReadOnlyProperties(TStringList& list) {
  TZBAction::GetReadOnlyProperties(list);
  list.Add(u"CustomActionName");
}

void TZBBaseUserAction::GetHiddenProperties(TStringList& list) {
  TZBAction::GetHiddenProperties(list);
  list.Add(u"ActionTypeID");
  list.Add(u"PropertyStore");
  if (!GetCanTimeout()) {
    list.Add(u"EnableTimeout");
    list.Add(u"Timeoutlength");
    list.Add(u"TerminateOnTimeout");
  }
}

TZBBaseUserAction::TZBBaseUserAction() : FPropertyStore(CoPropertyStoreImpl::Create()) {}

TZBBaseUserAction::~TZBBaseUserAction() {
  // Clean-up code of the package must never make destruction throw.
  try {
    if (!GetActionTypeID().empty()) {
      TZBCustomActionCallContext context{this, FPropertyStore, nullptr, nullptr};
      DoCustomCleanUp(context);
    }
  } catch (...) {
  }
}

String TZBBaseUserAction::GetActionName() const {
  return FActionName.empty() ? TZBAction::GetActionName() : FActionName;
}

IZBUserActionDefPtr TZBBaseUserAction::GetActionDef() const {
  auto def = TCoreCustomActions::Services()->FindActionDef(GetActionTypeID());
  if (!def) throw Exception(u"ActionDef not found for type " + GetActionTypeID());
  return def;
}

// The load time and the package object are remembered for ReloadFromActionDef, which compares them
// to tell whether a rebuild is due. The package is held weakly, so the action does not keep a
// replaced package alive.
void TZBBaseUserAction::ActionDefLoaded(const IZBUserActionDef& definition) {
  auto package = TCoreCustomActions::Services()->FindPackageForAction(definition.GetActionID());
  FLastLoadedFromActionDef = package ? package->GetLastLoaded() : 0;
  FLoadedFrom = package;
  FActionName = definition.GetActionName();
  FDescriptionFormat = definition.GetDescriptionFormat();
  FSerializeAs = definition.GetSerializeAs();
  FBaseType = definition.GetBaseType();
  FEncryptedPackage = package && package->GetIsEncrypted();
}

String TZBBaseUserAction::GetMissingOnRead() const {
  if (FActionTypeIDGiven) return String();
  return u"the package action has no actiontypeid (the ID of its action type in its package)";
}

// An ID that resolves to the current one changes nothing, which keeps property values when the
// same ID is set again. For a different ID the store is emptied before the definition is looked
// up, so an unknown ID leaves no properties of the previous type behind. Script events are not
// removed here; ReloadFromActionDef clears them itself before it calls this.
void TZBBaseUserAction::SetActionTypeID(const String& value) {
  FActionTypeIDGiven = true;
  auto services = TCoreCustomActions::Services();
  // Resolved before the comparison, so that a retired ID and its replacement count as the same
  // type.
  String id = services->ResolveActionTypeAlias(value);
  if (id == GetActionTypeID()) return;
  TZBAction::SetActionTypeID(id);
  auto builder = Supports<IPropertyStoreBuilder>(FPropertyStore);
  if (!builder) return;
  builder->Clear();
  auto def = services->FindActionDef(id);
  if (!def) {
    // With the ID empty and the action invalid, Execute and Validate report the missing
    // definition, while UpdateProperty and WriteProperties do nothing.
    TZBAction::SetActionTypeID(u"");
    FIsValid = false;
    return;
  }
  // Must run before the test for iterators below, which reads the base type it copies from the
  // definition.
  ActionDefLoaded(*def);
  // The loop events every iterator has come before the package's own events.
  if (FBaseType == IteratorAction) AddIteratorScripts(*this);
  for (int i = 0; i < def->GetPropertyCount(); ++i) {
    const auto p = def->GetProperty(i);
    auto prop = builder->AddProperty(p->GetName(), p->GetPropertyType(), Variant(p->GetDefaultValue()));
    prop->SetIsHidden(p->GetIsHidden());
    prop->SetIsReadOnly(p->GetIsReadOnly());
    prop->SetCategory(p->GetCategory());
    prop->SetDescription(p->GetPropertyDescription());
    prop->SetAlias(p->GetAlias());
    prop->SetStringSubType(static_cast<int>(p->GetStringPropertySubtype()));
    prop->SetFileFilter(p->GetFileFilter());
    prop->SetEncrypted(p->GetEncrypted());
  }
  // Taken between the framework's events and the package's: scripts with an index below this
  // number are the framework's, and the first package event added here gets this number as its
  // index.
  FBaseEventCount = GetScriptCount();
  for (int i = 0; i < def->GetEventCount(); ++i) {
    const auto e = def->GetEvent(i);
    SetEventParams(AddScript(e->GetName()), *e);
  }
  FIsValid = true;
}

void TZBBaseUserAction::SetEventParams(const IZBActionScriptPtr& script, const IZBUserActionEventDef& event) {
  auto params = script->GetParams();
  // Emptied first so that setting the same script up twice does not double its parameters. An
  // event with a single in/out parameter ends up with three: the two constants below, then its own
  // by reference.
  params->Clear();
  params->AddParam(u"Action", ptConst);
  params->AddParam(u"ActionProperties", ptConst);
  for (int i = 0; i < event.GetParameterCount(); ++i) {
    const auto p = event.GetParameter(i);
    params->AddParam(p->GetName(), p->GetParamType() == ptInOut ? ptVar : ptConst);
  }
}

// A project that carries the text of a package event brings a script object of its own, without
// parameters: it gets those of the definition's event, as the event made from the definition has.
void TZBBaseUserAction::InitialiseScriptParams(const IZBActionScriptPtr& script) {
  TZBAction::InitialiseScriptParams(script);
  if (GetActionTypeID().empty()) return;
  // The loop events are not looked up in the definition: a script recognised as one of them is
  // finished here, and the others go on to the definition's events.
  if (FBaseType == IteratorAction && InitialiseIteratorScriptParams(script)) return;
  auto def = TCoreCustomActions::Services()->FindActionDef(GetActionTypeID());
  if (!def) return;
  if (auto event = def->FindEvent(script->GetName())) SetEventParams(script, *event);
}

// Text is tested for being empty, not for its meaning, so a text property holding "0" or "False"
// counts as true. A value whose conversion raises counts as false, which keeps a description from
// failing because of one bad value.
bool IsStorePropertyTrue(const IPropertyStorePtr& store, const String& name) {
  auto p = store ? store->GetPropertyByName(name) : nullptr;
  if (!p) return false;
  try {
    switch (p->GetPropertyType()) {
      case TZBUserActionPropertyType::ptString:
      case TZBUserActionPropertyType::ptStrings: return !p->GetAsString().empty();
      case TZBUserActionPropertyType::ptInteger: return p->GetAsInteger() != 0;
      case TZBUserActionPropertyType::ptBoolean: return p->GetAsBoolean();
      case TZBUserActionPropertyType::ptDateTime:
      case TZBUserActionPropertyType::ptDouble: return p->GetAsFloat() != 0;
    }
  } catch (const Exception&) {
  }
  return false;
}

// Conditions are settled before references, so the chosen text may itself hold references. With
// Wait true, "{?Wait:Wait for {File}:Start {File}?}" becomes "Wait for {File}", and the second
// pass then puts in the value of File.
String FormatCustomDescription(const String& format, const String& actionName, const IPropertyStorePtr& store) {
  if (format.empty() || format == u"{Action Name}") return actionName;
  String text = format;
  // Conditional parts first, each replaced by the text its condition selects.
  for (std::size_t start = text.find(u"{?"); start != String::npos; start = text.find(u"{?", start)) {
    std::size_t end = text.find(u"?}", start + 2);
    if (end == String::npos) break;
    String inner = text.substr(start + 2, end - start - 2);
    String result = inner;
    // The first colon ends the property name and the second ends the true text; later ones belong
    // to the false text, so "A:x:y:z" gives "x" or "y:z". Without a colon there is no condition,
    // and the inner text stays as it is.
    std::size_t c1 = inner.find(u':');
    if (c1 != String::npos) {
      String prop = inner.substr(0, c1);
      std::size_t c2 = inner.find(u':', c1 + 1);
      String whenTrue = inner.substr(c1 + 1, c2 == String::npos ? String::npos : c2 - c1 - 1);
      String whenFalse = c2 == String::npos ? String() : inner.substr(c2 + 1);
      result = IsStorePropertyTrue(store, prop) ? whenTrue : whenFalse;
    }
    text.replace(start, end + 2 - start, result);
    // Moves past the inserted text, so a "{?" inside it is not taken as a new condition and the
    // loop goes forward even when the result is empty.
    start += result.size();
  }
  text = StringReplace(text, u"{Action Name}", actionName, rfReplaceAll | rfIgnoreCase);
  String out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t open = text.find(u'{', pos);
    std::size_t close = open == String::npos ? String::npos : text.find(u'}', open + 1);
    // A brace that is opened but not closed ends the scan, and the rest is kept as plain text.
    if (close == String::npos) {
      out += text.substr(pos);
      break;
    }
    out += text.substr(pos, open - pos);
    auto p = store ? store->GetPropertyByName(text.substr(open + 1, close - open - 1)) : nullptr;
    // Values go to the output and are not scanned again, so a value that contains "{Name}" appears
    // literally. An encrypted property leaves an empty place, which keeps its value out of the
    // displayed text.
    if (p && !p->GetEncrypted()) out += p->GetAsString();
    pos = close + 1;
  }
  return StringReplace(out, u"\r\n", u" ", rfReplaceAll);
}

bool TZBBaseUserAction::IsPropertyTrue(const String& name) const { return IsStorePropertyTrue(FPropertyStore, name); }

String TZBBaseUserAction::GetFormattedDescription() const {
  return FormatCustomDescription(FDescriptionFormat, FActionName, FPropertyStore);
}

// An invalid action ignores the value, because its store was not built from a definition.
void TZBBaseUserAction::UpdateProperty(const String& name, const String& value) {
  if (!FIsValid) return;
  auto p = FPropertyStore->GetPropertyByName(name);
  if (!p) return;
  String text = value;
  if (p->GetEncrypted()) {
    // Cipher text that does not decipher gives an empty value, as an enciphered built-in
    // property's does.
    try {
      text = DecryptString(value);
    } catch (const Exception&) {
      text.clear();
    }
  }
  // A value the property's type cannot hold fails the read that gives it: running with the
  // default instead would run something other than the file says. The value is named as the
  // file holds it (an enciphered one stays enciphered).
  try {
    p->SetAsString(text);
  } catch (const EConvertError&) {
    throw EConvertError(u"\"" + MessageValue(value) + u"\" is not a valid " + PropertyTypeName(p->GetPropertyType()) + u" value");
  }
}

bool TZBBaseUserAction::HasProperty(const String& name) { return FPropertyStore->IndexOf(name) >= 0; }

// The counterpart of UpdateProperty: what is enciphered here is deciphered there, so the two must
// treat the encrypted flag alike. An invalid action writes no properties.
void TZBBaseUserAction::WriteProperties(ICustomPropertyWriter& writer) {
  if (!FIsValid) return;
  for (int i = 0; i < FPropertyStore->GetCount(); ++i) {
    auto p = FPropertyStore->GetItem(i);
    String value = p->GetAsString();
    if (p->GetEncrypted()) value = EncryptString(value);
    writer.WriteProperty(p->GetName(), kConstToXMLPropType[static_cast<int>(p->GetPropertyType())], value);
  }
}

bool TZBBaseUserAction::Execute() {
  if (GetActionTypeID().empty()) {
    SendMessage(u"Action Definition Missing for this Action!", Error);
    return false;
  }
  bool result = false;
  // Cleared at the start of a run, so a time-out from an earlier turn of a loop is not reported
  // for this one.
  FTimedOut = false;
  try {
    // The frame lives inside the try block, so the context has already been emptied when the
    // handler sends its message.
    TCallFrame frame(*this, FPropertyStore, TCustomActionContextKind::ckExecute, nullptr);
    result = DoCustomExecute(frame.Call());
  } catch (const Exception& e) {
    SendMessage(u"Error executing action : " + e.Message(), Error);
    result = false;
  }
  // A false decision changes the status but not the return value: the action succeeded and its
  // children are passed over, which GetNextActionSource arranges from the same flag.
  if (FBaseType == DecisionAction && !FDecision) SetActionStatus(bsCompletedSkipped);
  return result;
}

bool TZBBaseUserAction::Validate(const IZBActionValidationErrorPtr& error) {
  if (GetActionTypeID().empty()) {
    if (error) error->AddError(u"Action", u"Action Definition (zbap) Missing for this action.", nullptr);
    return false;
  }
  // Set up before the entry is published, so that each way out of the function, a raised error
  // included, withdraws it. The frame inside the try block is gone by then, so custom code can add
  // messages during its whole call.
  const auto forget = ScopeExit([this]() noexcept {
    std::lock_guard<std::mutex> g(FValidationLock);
    FValidationError.reset();
  });
  {
    std::lock_guard<std::mutex> g(FValidationLock);
    FValidationError = error;
  }
  try {
    TCallFrame frame(*this, FPropertyStore, TCustomActionContextKind::ckValidate, error);
    return DoCustomValidate(frame.Call());
  } catch (const Exception& e) {
    if (error)
      error->AddError(u"Error Validating action :", StringReplace(e.Message(), u"\r\n", u" ", rfReplaceAll), nullptr);
    return false;
  }
}

// An action without a type ID is passed over silently, and errors of the custom code are reported
// instead of raised, so one faulty package event does not stop the project from loading. Updated,
// in contrast, raises in both cases.
void TZBBaseUserAction::Loaded() {
  TZBAction::Loaded();
  if (GetActionTypeID().empty()) return;
  try {
    TCallFrame frame(*this, FPropertyStore, TCustomActionContextKind::ckDesignTime, nullptr);
    DoCustomLoaded(frame.Call());
  } catch (const Exception& e) {
    // The project is loading: no run exists to take a message. The host is told instead (the
    // editor's message box, the console runner's error line), naming the action and its package.
    auto package = TCoreCustomActions::Services()->FindPackageForAction(GetActionTypeID());
    const String where = u"Action \"" + GetActionName() + u"\"" +
                         (package && !package->GetFileName().empty() ? u" of package " + package->GetFileName() : String());
    const String text = u"Error occured in OnLoaded action event:\r\n" + e.Message();
    try {
      ReportGlobalError(where + u": " + text);
    } catch (const Exception&) {
      SendMessage(text, Error);  // a host that takes no such reports
    }
  }
}

// Raises to the caller, so a change the custom code refuses can be shown where it was made. The
// prefix tells the two failures apart: no definition, or an error inside the event.
void TZBBaseUserAction::Updated() {
  TZBAction::Updated();
  if (GetActionTypeID().empty()) throw Exception(u"[PropertiesChanged] Action Definition Missing for this Action!");
  try {
    TCallFrame frame(*this, FPropertyStore, TCustomActionContextKind::ckDesignTime, nullptr);
    DoCustomPropertiesChanged(frame.Call());
  } catch (const Exception& e) {
    throw Exception(u"Error calling OnPropertiesChanged : " + e.Message());
  }
}

void TZBBaseUserAction::AddValidationErrorMessage(const String& heading, const String& message) {
  IZBActionValidationErrorPtr error;
  {
    // The lock covers just the copying of the pointer. The copy keeps the object alive if the
    // validation ends meanwhile, and AddError runs without the lock held.
    std::lock_guard<std::mutex> g(FValidationLock);
    error = FValidationError;
  }
  if (error) error->AddError(heading, message, nullptr);
}

// Rebuilds in a fixed order: keep the old store and scripts, clear, set the type ID again, then
// put values and scripts back by name. What the new definition no longer has is dropped, and new
// properties keep their defaults.
void TZBBaseUserAction::ReloadFromActionDef() {
  auto services = TCoreCustomActions::Services();
  String id = GetActionTypeID();
  auto package = services->FindPackageForAction(id);
  auto def = package ? package->FindActionByID(services->ResolveActionTypeAlias(id)) : nullptr;
  if (!package || !def) {
    FIsValid = false;
    TZBAction::SetActionTypeID(u"");
    FActionName = u"Invalid Action (Action Definition Not Found)";
    return;
  }
  // A rebuild is skipped when the package object is the same one and its load time is not newer.
  // If the old package has been destroyed, the weak pointer gives null, which differs from the
  // package found, and the rebuild goes ahead.
  if (package == FLoadedFrom.lock() && package->GetLastLoaded() <= FLastLoadedFromActionDef) return;
  FIsValid = false;
  // Holds on to the old values while SetActionTypeID fills the new store; clearing the one store
  // in place would lose them before they are copied.
  IPropertyStorePtr old = FPropertyStore;
  FPropertyStore = CoPropertyStoreImpl::Create();
  struct TKept {
    String name, script, language;
    std::vector<int> breakPoints;
  };
  std::vector<TKept> kept;
  for (int i = 0; i < GetScriptCount(); ++i) {
    auto s = GetScript(i);
    TKept k{s->GetName(), s->GetScript(), s->GetScriptLanguage(), {}};
    for (int b = 0; b < s->GetBreakPointCount(); ++b) k.breakPoints.push_back(s->GetBreakPoint(b));
    kept.push_back(std::move(k));
  }
  ClearScripts();
  // Without emptying the ID first, SetActionTypeID would find the same ID already set and return
  // before rebuilding anything.
  TZBAction::SetActionTypeID(u"");
  SetActionTypeID(id);
  for (int i = 0; i < old->GetCount(); ++i) {
    auto p = old->GetItem(i);
    if (auto q = FPropertyStore->GetPropertyByName(p->GetName())) {
      try {
        // A property may have changed its type between the two definitions. A value the new type
        // refuses is dropped for that property alone, and the copying goes on.
        q->SetValue(p->GetValue());
      } catch (const Exception&) {
      }
    }
  }
  ActionDefLoaded(*def);
  for (const auto& k : kept)
    if (auto s = GetScriptByName(k.name)) {
      s->SetScript(k.script);
      s->SetScriptLanguage(k.language);
      for (int b : k.breakPoints) s->AddBreakPoint(b);
    }
  if (auto images = ActionImageManager()) images->SetActionImageIndex(Supports<IZBAction>(shared_from_this()));
}

// For a decision, false before the children hands control back to the parent; otherwise the step
// proposed by the caller stands. For an iterator, the shared loop code picks the step and may
// leave an error text in FPendingError, which the next RunIteration reports.
void TZBBaseUserAction::GetNextActionSource(TZBNextActionSourceState state, TZBNextAction& next) {
  if (FBaseType == DecisionAction) {
    if (state == nsBeforeChildren && !FDecision) next = naDelegateToParent;
    return;
  }
  if (FBaseType != IteratorAction) return;
  bool loopDone = false;
  GetNextActionSourceEx(*this, state, next, FInitialised, NoMoreIterations(), FCurrentIteration, loopDone,
                        FPendingError);
  // Without runnable children the walk never passes after them, where the loop turns: each item
  // is the iterator running again. (Going on to the parent instead would turn the parent's own
  // loop while this one still runs.)
  if (next == naFirstChild && !GetFirstExcutableChildAction()) next = naSelf;
  // The loop is over: the iterator's next run starts afresh.
  if (loopDone) EndIterations();
  // An exit request is used up once the walk has passed the children, so it cannot end a later
  // loop of the same iterator.
  if (state == nsAfterChildren) FExitLoop = false;
}

bool TZBBaseUserAction::DoCustomExecute(TZBCustomActionCallContext&) { return true; }
bool TZBBaseUserAction::DoCustomValidate(TZBCustomActionCallContext&) { return true; }
void TZBBaseUserAction::DoCustomLoaded(TZBCustomActionCallContext&) {}
void TZBBaseUserAction::DoCustomPropertiesChanged(TZBCustomActionCallContext&) {}
void TZBBaseUserAction::DoCustomCleanUp(TZBCustomActionCallContext&) {}

TASKELO_DEFINE_META(TZBBaseUserAction, TZBAction) {
  meta.ClassAttr<ActionNameAttribute>(u"Custom Action", u"action defined by a package");
  // The defaults given here repeat the field initialisers in the class (false, 2 and true); change
  // them together.
  meta.Property(u"EnableTimeout", &TZBBaseUserAction::FEnableTimeout).Default(false);
  meta.Property(u"Timeoutlength", &TZBBaseUserAction::FTimeoutlength).Default(2u);
  meta.Property(u"TerminateOnTimeout", &TZBBaseUserAction::FTerminateOnTimeout).Default(true);
}

namespace {
// The syntax check of package scripts, on an engine borrowed from the pool.
bool CheckScriptOnEngine(const String& name, const String& text, const String& language, int headerLines,
                         int bodyLines, TStringList& messages) {
  IZBActionScriptEnginePtr engine;
  // Failing to get an engine says nothing about the script, so the reason is added to the messages
  // but the check still counts as passed.
  try {
    TCoreScripting::Provider()->AllocateEngine(language, false, engine);
  } catch (const Exception& e) {
    messages.Add(e.Message());
    return true;
  }
  if (!engine) return true;
  // Set up right after the engine is known to exist, so it goes back to the pool on both results
  // and also when the check raises.
  const auto release = Finally([&] { TCoreScripting::Provider()->ReleaseEngine(engine, true); });
  engine->SetDisableDebugger(true);
  int line = 0, column = 0;
  String message;
  if (!engine->CheckScriptSyntax(text, line, column, message, false)) {
    // The author's own line: the wrapper's header is not counted, and an error the engine finds
    // in the wrapper's footer (a block left open) is on the script's last line. An engine that
    // gives no column (duktape) leaves it 0: the line alone is said.
    line = AuthorLine(line, headerLines, bodyLines);
    messages.Add(name + u" script error at line " + IntToStr(line) + (column > 0 ? u", char " + IntToStr(column) : String()) +
                 u": " + message);
    return false;
  }
  return true;
}
}  // namespace

// The hooks look up the services when they are called, not when they are installed, so they see
// packages loaded later.
void InitCustomActionServices() {
  // The options service makes a package's options group from the definition of the loaded
  // package that registered it. (Installed here, at start-up, not at load time: the hook's own
  // storage may not be constructed yet while the library's units load.)
  SetUserOptionsDefLookup([](const String& optionsGUID) -> IZBUserOptionsDefPtr {
    return TCoreCustomActions::Services()->FindOptionsDef(optionsGUID);
  });
  SetCheckScriptTextFunc(&CheckScriptOnEngine);
  SetScriptWrapFunc([](const String& language, const String& name, const String& prefix, TZBScriptType type,
                       const TStringList& params, String& header, String& footer) {
    const TZBScriptEngineClass* cls = TCoreScripting::Provider()->FindEngineClass(language);
    // For a language without an engine class, header and footer keep what the caller put in them.
    if (!cls) return;
    if (type == TZBScriptType::stProcedure) {
      header = cls->GetActionDefScriptProcHeader(name, prefix, params);
      footer = cls->GetScriptFooter();
    } else {
      header = cls->GetActionDefScriptFunctionHeader(name, prefix, params);
      footer = cls->GetScriptFunctionFooter();
    }
  });
  // Both script kinds share one class; a kind with no class set here needs its own entry before
  // actions of it can be made through this table.
  SetCustomActionClass(atScript, &TZBScriptBasedAction::MetaClass());
  SetCustomActionClass(atRuntimeScript, &TZBScriptBasedAction::MetaClass());
  SetCustomActionClass(atComObject, &TZBComBasedAction::MetaClass());
}

}  // namespace taskelo

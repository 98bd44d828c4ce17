/*
 * Drives a .NET object on behalf of an action whose settings are native fields. Calls that take a
 * context go through WithContext, which copies the fields to the property store, makes the call,
 * then empties the context and copies the store back. GetActionObject creates the object on first
 * need and caches it, while CachedObject only looks. Execute publishes the running object and its
 * context so that TerminateAction can reach them from another thread. FLock guards the shared
 * pointers and is released before the .NET object or a mail handler is called, since it is not
 * recursive and either may call back into the action.
 */
#include "core/custom/dotnet_backed_action.h"

#include "core/foundation/services/core_utils.h"

#include "core/actions/exec_action.h"
#include "core/base/scope_exit.h"
#include "core/custom/action_context.h"
#include "core/custom/base_user_action.h"
#include "core/foundation/options/options_interfaces.h"
#include "core/foundation/process/process_interfaces.h"
#include "core/custom/custom_environment.h"
#include "core/custom/dotnet_action_common.h"
#include "core/foundation/metadata/class_info.h"
#include "core/base/text/string_utils.h"

namespace taskelo {

using namespace dotnet_action;

namespace {

const char16_t* const kMailbox = u"ICustomActionMailbox";

// The mailbox the .NET object posts on: "Post(name[, params])" sends a message to the action's
// handler. It does not keep the action alive; after the action goes, posts are dropped.
class TZBActionMailbox : public TInterfacedObject, public virtual IDispatch, public virtual IDispatchMemberInfo {
 public:
  explicit TZBActionMailbox(TZBDotNetBackedAction* action) : FAction(action) {}
  // Waits for a post that another thread is delivering, because Invoke holds FLock across
  // MailReceived. Once this returns, the action pointer is no longer used.
  void Detach() {
    std::lock_guard<std::recursive_mutex> g(FLock);
    FAction = nullptr;
  }
  int GetIDsOfNames(const String& name) override { return SameText(name, u"Post") ? 200 : DISPID_UNKNOWN; }
  void Invoke(int dispID, TDispatchFlags, std::vector<Variant>& args, Variant&) override {
    if (dispID != 200) throw Exception(u"Unknown member of the mailbox: " + IntToStr(dispID));
    // Post("done", "42") makes a message named done with the params 42. A call without arguments
    // makes one with an empty name, and arguments after the second are ignored.
    auto message = std::make_shared<TZBCustomActionMessageImpl>(args.empty() ? String() : args[0].AsString());
    if (args.size() > 1) message->Set_Params(args[1].AsString());
    std::lock_guard<std::recursive_mutex> g(FLock);
    if (FAction) FAction->MailReceived(message);
  }
  TDispMemberKind GetMemberKind(int) override { return TDispMemberKind::Method; }

 private:
  std::recursive_mutex FLock;  // a handler may post back to this same mailbox
  TZBDotNetBackedAction* FAction;  // guarded by FLock; null once the action went
};

}  // namespace

TZBDotNetBackedAction::TZBDotNetBackedAction()
    : FPropertyStore(CoPropertyStoreImpl::Create()), FMailbox(std::make_shared<TZBActionMailbox>(this)) {
  // Holds until Execute asks the object itself through GetCanTerminate.
  SetCanTerminate(true);
}

TZBDotNetBackedAction::~TZBDotNetBackedAction() {
  // Comes first, so that mail posted during the rest of the destruction is dropped instead of
  // reaching a half-destroyed action.
  Supports<TZBActionMailbox>(FMailbox)->Detach();
  try {
    TManagedObjectPtr attached;
    {
      std::lock_guard<std::mutex> g(FLock);
      attached = FMailboxAttachedTo;
    }
    // An object that is no longer alive cannot be called, and has no mailbox left to give back.
    if (attached && attached->IsAlive()) {
      std::vector<Variant> args{Obj(FMailbox)};
      CoreAssemblyCache().Call(attached, kMailbox, u"DetachMailbox", args);
    }
    CallCleanUp();
  } catch (...) {
  }
}

// Builds the store from the attributes and gives each writable field its default. It runs inside
// the call_once of GetPropertyStore, so it must use FPropertyStore directly: calling
// GetPropertyStore from here would wait on itself.
void TZBDotNetBackedAction::DefineProperties() {
  auto builder = Supports<IPropertyStoreBuilder>(FPropertyStore);
  if (!builder) return;
  // If an earlier attempt threw, call_once runs this again; clearing keeps the properties already
  // added from appearing twice.
  builder->Clear();
  for (const auto& prop : MetaClassOf(*this).AllProperties()) {
    const auto* def = prop->GetAttribute<PropertyDefinition>();
    if (!def) continue;
    auto p = builder->AddProperty(prop->Name(), def->FPropertyType, Variant(def->FDefaultValue));
    p->SetDescription(def->FDescription);
    p->SetCategory(def->FCategory);
    p->SetAlias(def->FAlias);
    p->SetFileFilter(def->FFileFilter);
    p->SetStringSubType(def->FStringPropertySubType);
    p->SetIsHidden(def->FIsHidden);
    p->SetIsReadOnly(def->FIsDesignTimeReadOnly);
    try {
      // Replaces whatever the subclass's constructor put in the field, so the start value of a
      // marked setting belongs in its attribute. With the default "out.txt", both the store and a
      // String field start as out.txt.
      if (prop->IsWritable()) prop->SetValue(*this, p->GetValue());
    } catch (const std::exception&) {
      // a field of another type than its declaration keeps its own value
    }
  }
}

void TZBDotNetBackedAction::FieldsToStore() {
  auto store = GetPropertyStore();
  for (const auto& prop : MetaClassOf(*this).AllProperties()) {
    if (!prop->GetAttribute<PropertyDefinition>() || !prop->IsReadable()) continue;
    // Caught per property, so that one value that does not convert leaves the other settings to be
    // copied.
    try {
      if (auto p = store->GetPropertyByName(prop->Name())) p->SetValue(prop->GetValue(*this));
    } catch (const std::exception&) {
    }
  }
}

// Brings changes that the .NET code made in the store back to the fields. Properties that cannot
// be written are passed over and keep their native value.
void TZBDotNetBackedAction::StoreToFields() {
  auto store = GetPropertyStore();
  for (const auto& prop : MetaClassOf(*this).AllProperties()) {
    if (!prop->GetAttribute<PropertyDefinition>() || !prop->IsWritable()) continue;
    try {
      if (auto p = store->GetPropertyByName(prop->Name())) prop->SetValue(*this, p->GetValue());
    } catch (const std::exception&) {
    }
  }
}

void TZBDotNetBackedAction::CreateEx(const ISerializablePtr& parentObject, const String& originalClass) {
  TZBAction::CreateEx(parentObject, originalClass);
  // Called for its effect, not its result. Were the settings defined only after the reader had
  // assigned the fields, DefineProperties would overwrite the loaded values with the defaults.
  GetPropertyStore();
}

std::shared_ptr<IPropertyStore> TZBDotNetBackedAction::GetPropertyStore() {
  std::call_once(FDefined, [this] { DefineProperties(); });
  return FPropertyStore;
}

TManagedObjectPtr TZBDotNetBackedAction::CachedObject() {
  std::lock_guard<std::mutex> g(FLock);
  // A dead object counts as none, which makes GetActionObject create a new one.
  return FActionObject && FActionObject->IsAlive() ? FActionObject : nullptr;
}

// Loads and creates without holding FLock, which is taken only to store the result. A .NET failure
// in either step becomes EBackingAssemblyLoadException, so that Updated can tell a class that
// cannot be loaded from a failing event.
TManagedObjectPtr TZBDotNetBackedAction::GetActionObject() {
  if (auto object = CachedObject()) return object;
  auto& cache = CoreAssemblyCache();
  TManagedObjectPtr object;
  try {
    auto assembly = cache.LoadAssembly(GetAssemblyName());
    if (!assembly) {
      SendMessage(u"Failed to load Assembly " + GetAssemblyName(), Error);
      return nullptr;
    }
    object = cache.CreateInstance(assembly, GetDotNetClassName());
  } catch (const ECLRException& e) {
    throw EBackingAssemblyLoadException(e.Message());
  }
  std::lock_guard<std::mutex> g(FLock);
  FActionObject = object;
  return object;
}

template <typename F>
auto TZBDotNetBackedAction::WithContext(const IZBActionValidationErrorPtr& validation, F fn) {
  auto context = std::make_shared<TCustomActionContext>(this, GetPropertyStore(), validation);
  FieldsToStore();
  // Runs when fn returns and also when it throws. The context is emptied first, so .NET code that
  // kept a reference to it can no longer use it to reach the action's data. The copy back swallows
  // its failures because an exception leaving this noexcept lambda would end the process.
  const auto reset = ScopeExit([this, context]() noexcept {
    context->Reset();
    try {
      StoreToFields();
    } catch (...) {
    }
  });
  return fn(std::static_pointer_cast<IDispatch>(context));
}

// Failures are caught at two levels. A load failure from GetActionObject lies outside the inner
// try and is logged by message alone; a failure of the interface check, the mailbox or the
// object's own calls is logged inside with its .NET source and stack trace. Both make the action
// fail.
bool TZBDotNetBackedAction::Execute() {
  try {
    return WithContext(nullptr, [&](const IDispatchPtr& context) {
      auto object = GetActionObject();
      if (!object) return false;
      auto& cache = CoreAssemblyCache();
      try {
        if (!cache.Supports(object, kActionInterface)) throw Exception(u"Action does not implement the IZBCustomAction interface");
        {
          std::lock_guard<std::mutex> g(FLock);
          FStdAction = object;
          FStdContext = context;
        }
        // Ends before WithContext empties the context, so a TerminateAction that comes later finds
        // null and makes no call.
        const auto drop = ScopeExit([this]() noexcept {
          std::lock_guard<std::mutex> g(FLock);
          FStdAction.reset();
          FStdContext.reset();
        });
        // Done before OnExecute, so that the object can already post mail while it runs.
        AttachMailbox();
        std::vector<Variant> none;
        SetCanTerminate(cache.Call(object, kActionInterface, u"GetCanTerminate", none).AsBoolean());
        std::vector<Variant> args{Obj(context)};
        return cache.Call(object, kActionInterface, u"OnExecute", args).AsBoolean();
      } catch (const Exception& e) {
        LogExecuteFailure(*this, e);
      }
      return false;
    });
  } catch (const Exception& e) {
    SendMessage(u"Error executing action : " + e.Message(), Error);
    return false;
  }
}

String TZBDotNetBackedAction::GetFormattedDescription() const {
  return FormatCustomDescription(FDescriptionFormat, GetActionName(), FPropertyStore);
}

void TZBDotNetBackedAction::SetTimeoutOptions(IProcess& process) const {
  // A length of 0 counts as no time-out. The default length of 2 gives the process 120000 ms.
  if (!GetCanTimeout() || !FEnableTimeout || FTimeoutlength == 0) return;
  process.SetTimeout(TZBMultiExecAction::RemainingTimeout(FTimeoutlength, 0));
  process.SetTerminateOnTimeout(FTerminateOnTimeout);
}

void TZBDotNetBackedAction::GetHiddenProperties(TStringList& list) {
  TZBAction::GetHiddenProperties(list);
  if (!GetCanTimeout()) {
    // These names must match the ones registered in the class metadata at the end.
    list.Add(u"EnableTimeout");
    list.Add(u"Timeoutlength");
    list.Add(u"TerminateOnTimeout");
  }
}

void TZBDotNetBackedAction::AddValidationErrorMessage(const String& name, const String& message) {
  IZBActionValidationErrorPtr error;
  {
    std::lock_guard<std::mutex> g(FLock);
    error = FValidationError;
  }
  // The pointer was copied under the lock and is used after its release, so AddError may call back
  // into the action.
  if (error) error->AddError(name, message, nullptr);
}

void TZBDotNetBackedAction::AddOptionsValidationError(const String& message, const IInterfacePtr& optionsObject) {
  IZBActionValidationErrorPtr error;
  {
    std::lock_guard<std::mutex> g(FLock);
    error = FValidationError;
  }
  auto options = Supports<IZBOptionsObject>(optionsObject);
  if (!error || !options) return;
  String heading = options->GetOptionsName();
  // The search ignores case: "Proxy OPTIONS" stays as it is, while " Proxy " becomes "Proxy
  // Options".
  if (LowerCase(heading).find(u"options") == String::npos) heading = Trim(heading) + u" Options";
  error->AddError(heading, message, optionsObject);
}

bool TZBDotNetBackedAction::Validate(const IZBActionValidationErrorPtr& error) {
  {
    std::lock_guard<std::mutex> g(FLock);
    // Kept in a member because the object reports its entries through the two Add methods above
    // while OnValidate runs, and those have no other way to the list.
    FValidationError = error;
  }
  const auto forget = ScopeExit([this]() noexcept {
    std::lock_guard<std::mutex> g(FLock);
    FValidationError.reset();
  });
  try {
    return WithContext(error, [&](const IDispatchPtr& context) {
      auto object = GetActionObject();
      if (!object) {
        if (error) error->AddError(u"Unable to create an instance of ", GetDotNetClassName(), nullptr);
        return false;
      }
      auto& cache = CoreAssemblyCache();
      if (!cache.Supports(object, kActionInterface)) throw Exception(u"Action does not implement the IZBCustomAction interface");
      std::vector<Variant> args{Obj(context)};
      return cache.Call(object, kActionInterface, u"OnValidate", args).AsBoolean();
    });
  } catch (const Exception& e) {
    if (error)
      error->AddError(u"Error Validating action :", StringReplace(e.Message(), u"\r\n", u" ", rfReplaceAll), nullptr);
    return false;
  }
}

// Creates the object if needed and calls its OnLoaded. A failure, including a class that cannot be
// loaded, is reported and not rethrown, so it does not stop the project from loading.
void TZBDotNetBackedAction::Loaded() {
  TZBAction::Loaded();
  try {
    WithContext(nullptr, [&](const IDispatchPtr& context) {
      CallDesignTime(GetActionObject(), context, u"ICustomActionDesignTime", u"OnLoaded",
                     u"Error calling OnLoaded of action : ");
    });
  } catch (const Exception& e) {
    // The project is loading: no run exists to take a message. The host is told instead, naming
    // the action and the .NET class behind it.
    const String text = u"Error occured in OnLoaded action event:\r\n" + e.Message();
    try {
      ReportGlobalError(u"Action \"" + GetActionName() + u"\" (" + GetDotNetClassName() + u" in " + GetAssemblyName() +
                        u"): " + text);
    } catch (const Exception&) {
      SendMessage(text, Error);  // a host that takes no such reports
    }
  }
}

void TZBDotNetBackedAction::Updated() {
  TZBAction::Updated();
  try {
    WithContext(nullptr, [&](const IDispatchPtr& context) {
      CallDesignTime(GetActionObject(), context, u"ICustomActionDesignTime", u"OnPropertiesChanged",
                     u"Error calling OnPropertiesChanged of action : ");
    });
  } catch (const EBackingAssemblyLoadException&) {
  } catch (const Exception& e) {
    throw Exception(u"Error calling OnPropertiesChanged : " + e.Message());
  }
}

// Works on the cached object only. That avoids creating one just to clean it up, and lets the
// destructor call this when the subclass, with its GetAssemblyName and GetDotNetClassName, is
// already gone.
void TZBDotNetBackedAction::CallCleanUp() {
  auto object = CachedObject();
  if (!object || !CoreAssemblyCache().Supports(object, u"ICustomActionDesignTimeCleanup")) return;
  try {
    WithContext(nullptr, [&](const IDispatchPtr& context) {
      std::vector<Variant> args{Obj(context)};
      CoreAssemblyCache().Call(object, u"ICustomActionDesignTimeCleanup", u"OnCleanup", args);
    });
  } catch (const Exception& e) {
    SendMessage(u"Error occured in Cleanup action event:\r\n" + e.Message(), Error);
  }
}

void TZBDotNetBackedAction::TerminateAction() {
  TZBAction::TerminateAction();
  TManagedObjectPtr object;
  IDispatchPtr context;
  {
    std::lock_guard<std::mutex> g(FLock);
    // The copies keep both alive for the Terminate call even if Execute drops its own references
    // meanwhile. The call is made without the lock, which Execute needs in order to finish.
    object = FStdAction;
    context = FStdContext;
  }
  TerminateRunning(*this, object, context);
}

void TZBDotNetBackedAction::RenameVariableReference(const TStringList&) { throw Exception(u"Not implemented"); }

void TZBDotNetBackedAction::NotifyUnloadPending() {
  // Must come before the lock, which CachedObject takes as well, and before the references are
  // dropped, since the clean-up needs the object.
  CallCleanUp();
  std::lock_guard<std::mutex> g(FLock);
  FActionObject.reset();
  FStdAction.reset();
  FMailboxAttachedTo.reset();
}

// Gives the mailbox to the cached object once. It does nothing without a handler, and repeated
// calls for the same object return early; an object created later differs from FMailboxAttachedTo
// and gets the mailbox in turn.
void TZBDotNetBackedAction::AttachMailbox() {
  auto object = CachedObject();
  {
    std::lock_guard<std::mutex> g(FLock);
    if (!object || !FOnReceivedActionMail || FMailboxAttachedTo == object) return;
  }
  // An object without a mailbox simply gets no mail.
  if (!CoreAssemblyCache().Supports(object, kMailbox)) return;
  WithContext(nullptr, [&](const IDispatchPtr&) {
    std::vector<Variant> args{Obj(FMailbox)};
    CoreAssemblyCache().Call(object, kMailbox, u"AttachMailbox", args);
  });
  std::lock_guard<std::mutex> g(FLock);
  // Recorded only after the call succeeded, so a failed attach is tried again by the next Execute
  // or SendToAll.
  FMailboxAttachedTo = object;
}

void TZBDotNetBackedAction::SetOnReceivedActionMail(TOnReceivedActionMail handler) {
  {
    std::lock_guard<std::mutex> g(FLock);
    FOnReceivedActionMail = std::move(handler);
  }
  try {
    // Creates the object, since AttachMailbox looks only at the cached one. The handler is stored
    // beforehand because AttachMailbox returns early without it.
    GetActionObject();
    AttachMailbox();
  } catch (const Exception& e) {
    SendMessage(u"Error executing activity for action : " + e.Message(), Error);
  }
}

void TZBDotNetBackedAction::SendToAll(const ICustomActionMessagePtr& message) {
  try {
    auto object = GetActionObject();
    if (!object || !CoreAssemblyCache().Supports(object, kMailbox)) return;
    // The mailbox goes first, so that the object can answer from within ReceiveMessage.
    AttachMailbox();
    WithContext(nullptr, [&](const IDispatchPtr& context) {
      std::vector<Variant> args{Obj(message), Obj(context)};
      CoreAssemblyCache().Call(object, kMailbox, u"ReceiveMessage", args);
    });
  } catch (const Exception& e) {
    SendMessage(u"Error executing activity for action : " + e.Message(), Error);
  }
}

void TZBDotNetBackedAction::MailReceived(const ICustomActionMessagePtr& message) {
  TOnReceivedActionMail handler;
  {
    std::lock_guard<std::mutex> g(FLock);
    // Copied so that it runs without FLock and may itself call SendToAll or set another handler.
    handler = FOnReceivedActionMail;
  }
  if (handler) handler(message, *this);
}

TASKELO_DEFINE_META(TZBDotNetBackedAction, TZBAction) {
  // These three carry no PropertyDefinition, so they are not copied to the store. Their defaults
  // repeat the field initialisers in the class and must change together with them.
  meta.Property(u"EnableTimeout", &TZBDotNetBackedAction::FEnableTimeout).Default(false);
  meta.Property(u"Timeoutlength", &TZBDotNetBackedAction::FTimeoutlength).Default(2u);
  meta.Property(u"TerminateOnTimeout", &TZBDotNetBackedAction::FTerminateOnTimeout).Default(true);
}

}  // namespace taskelo

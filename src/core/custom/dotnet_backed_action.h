// A base for plug-in actions whose settings are declared natively and whose behaviour lives in
// a .NET class. A subclass names the assembly and the class (GetAssemblyName,
// GetDotNetClassName) and marks its settings in its class metadata with PropertyDefinition:
//
//   meta.Property(u"Target", &TMyAction::FTarget).Attr<PropertyDefinition>(
//       TZBUserActionPropertyType::ptString, u"out.txt", u"Where to write");
//
// The property store is built from those attributes when first needed (after construction, so
// the subclass's metadata is seen). Only the standard-action contract (ICustomAction) is driven,
// plus the design-time and clean-up interfaces.
//
// The action mailbox: the .NET object gets a mailbox object (AttachMailbox) on which it posts
// mail with "Post(name[, params])" (messages answer Get_Name, Get_Params); each mail reaches the handler set with
// SetOnReceivedActionMail, with the action. SendToAll hands a message to the object's
// ReceiveMessage. A host wires two actions together by forwarding one's mail to the other.
#pragma once

#include "core/base/export.h"

#include <functional>
#include <mutex>

#include "core/actions/action.h"
#include "core/actions/action_interfaces.h"
#include "core/custom/custom_interfaces.h"
#include "core/foundation/metadata/attributes.h"
#include "core/scripting/dotnet/clr_host.h"
#include "platform/com/property_store.h"

namespace taskelo {
TASKELO_API_BEGIN

class ICustomActionMessage;
using ICustomActionMessagePtr = std::shared_ptr<ICustomActionMessage>;
class IProcess;

// Marks a published property of a .NET-backed action as one of its settings.
class PropertyDefinition : public TCustomAttribute {
 public:
  PropertyDefinition(TZBUserActionPropertyType type, String defaultValue = String(), String description = String(),
                     String category = String(), String alias = String(), String fileFilter = String(),
                     int stringSubType = 0, bool isHidden = false, bool isDesignTimeReadOnly = false)
      : FPropertyType(type), FDefaultValue(std::move(defaultValue)), FDescription(std::move(description)),
        FCategory(std::move(category)), FAlias(std::move(alias)), FFileFilter(std::move(fileFilter)),
        FStringPropertySubType(stringSubType), FIsHidden(isHidden), FIsDesignTimeReadOnly(isDesignTimeReadOnly) {}
  TZBUserActionPropertyType FPropertyType;
  String FDefaultValue, FDescription, FCategory, FAlias, FFileFilter;
  int FStringPropertySubType;
  bool FIsHidden, FIsDesignTimeReadOnly;
};

TASKELO_DECLARE_EXCEPTION(EBackingAssemblyLoadException, Exception);

class TZBDotNetBackedAction;
using TOnReceivedActionMail = std::function<void(const ICustomActionMessagePtr& message,
                                                 TZBDotNetBackedAction& action)>;

class TZBDotNetBackedAction : public TZBAction,
                              public virtual IHasPropertyStore,
                              public virtual IActionRenameVariableReferences,
                              public virtual IZBActionValidation,
                              public virtual IZBTimeoutAction,
                              public IAppDomainUnloadNotify {
  TASKELO_META_CLASS(TZBDotNetBackedAction, TZBAction)

  TZBDotNetBackedAction();
  ~TZBDotNetBackedAction() override;

  // The description format (FDescriptionFormat) over the settings: "{?Prop:yes:no?}",
  // "{Action Name}", "{Prop}"; an empty format is the action's name.
  String GetFormattedDescription() const override;
  String GetQuickHelpFilename() const override { return FQuickHelpFilename; }
  int GetHelpTopicID() const override { return FHelpTopicID; }
  bool CanImpersonateUser() const override { return FCanImpersonateUser; }

  // Time-out of a program the action runs (minutes); only when the subclass sets FCanTimeout.
  bool GetCanTimeout() const override { return FCanTimeout; }
  bool GetEnableTimeout() const override { return FEnableTimeout && FCanTimeout; }
  void SetEnableTimeout(bool value) override { FEnableTimeout = value; }
  std::uint32_t GetTimeoutLength() const override { return FTimeoutlength; }
  void SetTimeoutLength(std::uint32_t value) override { FTimeoutlength = value; }
  // Gives a process the time-out (length x 60000 ms) and the terminate flag when one is on.
  void SetTimeoutOptions(IProcess& process) const;
  void GetHiddenProperties(TStringList& list) override;

  // Entries of the validation running now (from the object through the action info object);
  // outside a validation nothing happens. An options entry is headed by the options object's
  // name, with " Options" added when the name does not say so.
  void AddValidationErrorMessage(const String& name, const String& message) override;
  void AddOptionsValidationError(const String& message, const IInterfacePtr& optionsObject) override;

  virtual String GetAssemblyName() const = 0;
  virtual String GetDotNetClassName() const = 0;
  // The cached object; null when the assembly (logged) or the class is missing.
  TManagedObjectPtr GetActionObject();

  // The settings as .NET code sees them. A setting is a published property marked with
  // PropertyDefinition (projects store it under its own name, "greeting = ..."); the store holds
  // a property of that name. Fields start at their attribute's defaults; each call into the
  // object copies the fields into the store before it and the store back into the fields after.
  std::shared_ptr<IPropertyStore> GetPropertyStore() override;
  // A reader's second stage: the settings are defined before the reader assigns them.
  void CreateEx(const ISerializablePtr& parentObject, const String& originalClass) override;
  bool Validate(const IZBActionValidationErrorPtr& error) override;
  void Loaded() override;
  void Updated() override;
  void TerminateAction() override;
  // Raises "Not implemented".
  void RenameVariableReference(const TStringList& renames) override;
  void NotifyUnloadPending() override;

  // The mailbox.
  void SetOnReceivedActionMail(TOnReceivedActionMail handler);
  void SendToAll(const ICustomActionMessagePtr& message);
  // Called by the mailbox object for each mail the .NET object posts.
  void MailReceived(const ICustomActionMessagePtr& message);

 protected:
  bool Execute() override;

  // What a subclass may set in its constructor.
  int FHelpTopicID = -1;
  String FQuickHelpFilename;
  String FDescriptionFormat;
  bool FCanImpersonateUser = false;
  bool FCanTimeout = false;
  bool FEnableTimeout = false;
  std::uint32_t FTimeoutlength = 2;
  bool FTerminateOnTimeout = true;

 private:
  void DefineProperties();
  void FieldsToStore();
  void StoreToFields();
  // Runs fn with a fresh context for the call, emptied afterwards.
  template <typename F>
  auto WithContext(const IZBActionValidationErrorPtr& validation, F fn);
  void AttachMailbox();
  void CallCleanUp();
  TManagedObjectPtr CachedObject();

  std::once_flag FDefined;
  IPropertyStorePtr FPropertyStore;
  IDispatchPtr FMailbox;  // constant after construction: the object handed to .NET
  std::mutex FLock;
  TManagedObjectPtr FActionObject;        // guarded by FLock
  TManagedObjectPtr FStdAction;           // guarded by FLock; while OnExecute runs
  IDispatchPtr FStdContext;               // guarded by FLock
  TManagedObjectPtr FMailboxAttachedTo;   // guarded by FLock; the object that has the mailbox
  TOnReceivedActionMail FOnReceivedActionMail;  // guarded by FLock
  IZBActionValidationErrorPtr FValidationError;   // guarded by FLock; set while Validate runs
};

TASKELO_API_END
}  // namespace taskelo

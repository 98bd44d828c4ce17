// The objects of the action-context server that custom code is handed for one call: the three
// call contexts (execute, validate, design time) and the mailbox context, built through
// ICustomActionContextBuilder from the action info object, the property store and the
// project's property-set, project-object and file-set services, and emptied again (five empty
// references) when the call returns, so a script or object that kept a context sees no action.
//
// Scripts reach a context late-bound:
//   Properties           the property store (read and assign typed values by name)
//   Action               the action's display name
//   SendMessage(t[, l])  a run message (level 0 Information ... 3 Error; default Information)
//   AddError(h, m)       a validation entry (validation contexts only; elsewhere nothing happens)
//   ExpandExpression(t)  the text with its variable references expanded
//   SetVariable(n, v)    sets a variable the action can see
//   ActionInfo           the action object (settings and properties by name, see user_action_info.h)
// Beside them: the iterator item list, and the command-line builder of execute-program actions.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "core/actions/command_line.h"
#include "core/base/weak_reference.h"
#include "core/custom/action_info.h"
#include "platform/com/dispatch.h"
#include "platform/com/property_store.h"
#include "core/project/validation_error_list.h"
#include "platform/com/strings_object.h"
#include "core/base/export.h"

namespace taskelo {
TASKELO_API_BEGIN

class TZBAction;
class TZBUserActionInfo;
class IPropertySetService;
class IProjectObjectService;
class IFileSetService;
class TCustomActionMailbox;

enum class TCustomActionContextKind : std::uint8_t { ckExecute, ckValidate, ckDesignTime, ckMailbox };

class ICustomActionContextBuilder : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ICustomActionContextBuilder)
  // Fills the context for one call; five empty references empty it again.
  virtual void BuildContext(const IDispatchPtr& actionInfo, const IPropertyStorePtr& properties,
                            const std::shared_ptr<IPropertySetService>& propertySets,
                            const std::shared_ptr<IProjectObjectService>& projectObjects,
                            const std::shared_ptr<IFileSetService>& fileSets) = 0;
};
using ICustomActionContextBuilderPtr = std::shared_ptr<ICustomActionContextBuilder>;

class TCustomActionContext : public TInterfacedObject,
                             public virtual IDispatch,
                             public virtual IDispatchMemberInfo,
                             public virtual ICustomActionContextBuilder {
 public:
  explicit TCustomActionContext(TCustomActionContextKind kind) : FKind(kind) {}
  // A context bound at once, with an action info object of the action's kind (a package
  // action's, or the general one); validation entries go to the list given.
  TCustomActionContext(TZBAction* action, IPropertyStorePtr properties, IZBActionValidationErrorPtr validation);

  void BuildContext(const IDispatchPtr& actionInfo, const IPropertyStorePtr& properties,
                    const std::shared_ptr<IPropertySetService>& propertySets,
                    const std::shared_ptr<IProjectObjectService>& projectObjects,
                    const std::shared_ptr<IFileSetService>& fileSets) override;
  TCustomActionContextKind GetKind() const { return FKind; }
  IPropertyStorePtr GetPropertyStore();
  IDispatchPtr GetActionInfo();
  std::shared_ptr<IPropertySetService> GetPropertySetService();
  std::shared_ptr<IProjectObjectService> GetProjectObjectService();
  std::shared_ptr<IFileSetService> GetFileSetService();
  // Validation contexts add the entry to the running validation; other kinds ignore it.
  void AddError(const String& heading, const String& message);
  // The mailbox a mailbox context carries (null for the other kinds).
  std::shared_ptr<TCustomActionMailbox> GetMailbox();
  void SetMailbox(std::shared_ptr<TCustomActionMailbox> mailbox);

  int GetIDsOfNames(const String& name) override;
  void Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) override;
  TDispMemberKind GetMemberKind(int dispID) override {
    return dispID <= 202 || dispID == 207 ? TDispMemberKind::Property : TDispMemberKind::Method;
  }
  // Drops the references; later calls raise "The action context is no longer valid".
  void Reset();

 private:
  const TCustomActionContextKind FKind;
  std::mutex FLock;
  TZBAction* FAction = nullptr;  // guarded by FLock; null once reset
  IPropertyStorePtr FProperties;  // guarded by FLock
  IZBActionValidationErrorPtr FValidation;  // guarded by FLock
  ICustomActionInfoPtr FActionInfo;  // guarded by FLock
  std::shared_ptr<IPropertySetService> FPropertySets;  // guarded by FLock
  std::shared_ptr<IProjectObjectService> FProjectObjects;  // guarded by FLock
  std::shared_ptr<IFileSetService> FFileSets;  // guarded by FLock
  std::shared_ptr<TCustomActionMailbox> FMailbox;  // guarded by FLock
};

// The creators of the server's context classes.
struct CoCustomActionExecuteContext {
  static std::shared_ptr<TCustomActionContext> Create();
};
struct CoCustomActionValidateContext {
  static std::shared_ptr<TCustomActionContext> Create();
};
struct CoCustomActionDesignTimeContext {
  static std::shared_ptr<TCustomActionContext> Create();
};
struct CoCustomActionMailboxContext {
  static std::shared_ptr<TCustomActionContext> Create();
};

TASKELO_API_END
}  // namespace taskelo

namespace taskelo {
TASKELO_API_BEGIN

// The item list an iterator's OnInitialiseIterator fills (CoIteratorItemsImpl): "Add(text)",
// "Count", "Item(i)" (0-based), "Clear()", "Text" (the items joined by CR LF). Locked: scripts
// and the run thread may both touch it.
class TIteratorItems : public TInterfacedObject,
                       public virtual IDispatch,
                       public virtual IDispatchMemberInfo,
                       public virtual IStringsObject {
 public:
  int GetIDsOfNames(const String& name) override;
  void Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) override;
  TDispMemberKind GetMemberKind(int dispID) override;
  int Add(const String& value) override;
  int IndexOf(const String& value) const override;
  int GetCount() const override;
  String GetItem(int index) const override;
  String GetText() const override;
  void SetText(const String& value) override;
  void Clear() override;

 private:
  mutable std::mutex FLock;
  std::vector<String> FItems;  // guarded by FLock
};

// One argument of a command line for custom code (CoArgument): the action framework's argument
// (IArgument: a name, a value, the separator between them and the quoting rule), late-bound:
// "Name", "Value", "NameSep" (default a blank), "Quoted" (0 none, 1 single, 2 double, 3 single
// when needed, 4 double when needed: the default) read and assigned, and "Text", the argument as
// the command line gets it.
class TCustomArgument : public TInterfacedObject, public virtual IDispatch, public virtual IDispatchMemberInfo {
 public:
  explicit TCustomArgument(IArgumentPtr argument) : FArgument(std::move(argument)) {}
  // The argument as the command line gets it ("Text").
  String Text();
  int GetIDsOfNames(const String& name) override;
  void Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) override;
  TDispMemberKind GetMemberKind(int) override { return TDispMemberKind::Property; }

 private:
  std::mutex FLock;
  const IArgumentPtr FArgument;  // its settings guarded by FLock
};
struct CoArgument {
  static std::shared_ptr<TCustomArgument> Create(const String& name = String(), const String& value = String());
};

// The command line an execute-program action's code builds (CoCommandLineBuilder): "Add(text)"
// appends an argument that the program receives exactly as given (QuoteCommandLineArgument:
// quoted and escaped when it holds a blank, tab or double quote, or is empty), "AddRaw(text)" appends text as
// it is, "CommandLine" reads or replaces the whole text, "NewArgument(name, value)" makes an
// argument object and "AddArgument(argument)" appends its text. The process layer splits the
// text into an argv; no shell reads it.
class TCommandLineBuilder : public TInterfacedObject, public virtual IDispatch, public virtual IDispatchMemberInfo {
 public:
  int GetIDsOfNames(const String& name) override;
  void Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) override;
  TDispMemberKind GetMemberKind(int dispID) override {
    return dispID == 203 ? TDispMemberKind::Property : TDispMemberKind::Method;
  }
  void AddArgument(const std::shared_ptr<TCustomArgument>& argument);
  void Add(const String& argument);
  void AddRaw(const String& text);
  String GetCommandLine();
  void SetCommandLine(const String& text);

 private:
  std::mutex FLock;
  String FText;  // guarded by FLock
};

TASKELO_API_END
}  // namespace taskelo

// The context object custom code gets for one call (execute, validate, design time): the
// action's property store, and the few services a call needs. Scripts reach it late-bound:
//   Properties           the property store (read and assign typed values by name)
//   Action               the action's display name
//   SendMessage(t[, l])  a run message (level 0 Information ... 3 Error; default Information)
//   AddError(h, m)       a validation entry (validation calls only)
//   ExpandExpression(t)  the text with its variable references expanded
//   SetVariable(n, v)    sets a variable the action can see
//   ActionInfo           the action object (settings and properties by name, see user_action_info.h)
// The context is emptied when the call returns, so a script that kept it sees no action.
#pragma once

#include <memory>
#include <mutex>

#include "core/foundation/weak_reference.h"
#include "platform/com/dispatch.h"
#include "platform/com/property_store.h"
#include "core/project/validation_error_list.h"

namespace taskelo {

class TZBAction;
class TZBUserActionInfo;

class TCustomActionContext : public TInterfacedObject, public virtual IDispatch, public virtual IDispatchMemberInfo {
 public:
  TCustomActionContext(TZBAction* action, IPropertyStorePtr properties, IZBActionValidationErrorPtr validation);
  int GetIDsOfNames(const String& name) override;
  void Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) override;
  TDispMemberKind GetMemberKind(int dispID) override {
    return dispID <= 202 || dispID == 207 ? TDispMemberKind::Property : TDispMemberKind::Method;
  }
  // Drops the references; later calls raise "The action context is no longer valid".
  void Reset();

 private:
  std::mutex FLock;
  TZBAction* FAction;  // guarded by FLock; null once reset
  IPropertyStorePtr FProperties;
  IZBActionValidationErrorPtr FValidation;
  std::shared_ptr<TZBUserActionInfo> FActionInfo;  // guarded by FLock
};

}  // namespace taskelo

namespace taskelo {

// The item list an iterator's OnInitialiseIterator fills: "Add(text)", "Count", "Item(i)"
// (0-based), "Clear()", "Text" (the items joined by CR LF). Locked: scripts and the run thread
// may both touch it.
class TIteratorItems : public TInterfacedObject, public virtual IDispatch, public virtual IDispatchMemberInfo {
 public:
  int GetIDsOfNames(const String& name) override;
  void Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) override;
  TDispMemberKind GetMemberKind(int dispID) override;
  int GetCount();
  String GetItem(int index);

 private:
  std::mutex FLock;
  std::vector<String> FItems;  // guarded by FLock
};

}  // namespace taskelo

// Two small late-bound objects handed to custom action code: the environment block a program
// started by the action will get (clear, load the current environment, add, change and remove
// variables, read it back as text; it records whether it was changed), and one message of the
// action mailbox (a name and a parameter text).
//
// Late-bound names are matched case-sensitively and are the operation names:
//   environment block: 200 "Clear", 201 "LoadCurrentEnvironmentBlock", 202 "AddOrSet",
//                      203 "RemoveVariable", 204 "PrivateGetEnvironmentVars", 205 "PrivateGetIsAltered"
//   message:           200 "Get_Name", 201 "Set_Name", 202 "Get_Params", 203 "Set_Params"
// Neither object takes a lock: each is used on the thread of the call that owns it.
#pragma once

#include "core/base/export.h"

#include "core/foundation/process/environment.h"
#include "core/base/weak_reference.h"
#include "platform/com/dispatch.h"
#include "platform/com/strings_object.h"

namespace taskelo {
TASKELO_API_BEGIN

// Argument i of a late-bound call as text; empty when the caller passed fewer.
inline String ArgText(const std::vector<Variant>& args, std::size_t i) {
  return i < args.size() ? args[i].AsString() : String();
}

class TCustomEnvironmentBlock : public TInterfacedObject,
                                public virtual IDispatch,
                                public virtual IDispatchMemberInfo {
 public:
  TASKELO_INTERFACE_GUID("{00B49375-B2DA-40C2-9CFA-391A88449EA0}")
  TCustomEnvironmentBlock();

  void Clear();
  void LoadCurrentEnvironmentBlock();
  void AddOrSet(const String& name, const String& value);
  void RemoveVariable(const String& name);
  IStringsObjectPtr PrivateGetEnvironmentVars();
  bool PrivateGetIsAltered() const { return FIsAltered; }
  // Applies the name=value lines of the text; the altered flag stays as it was.
  void SetEnvironment(const IStringsObjectPtr& strings);
  // The block the variables are kept in, made on first use.
  const std::shared_ptr<TEnvBlock>& Block() const;

  int GetIDsOfNames(const String& name) override;
  void Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) override;
  TDispMemberKind GetMemberKind(int) override { return TDispMemberKind::Method; }

 private:
  // Made (from this process's environment) when it is first asked for: most programs' scripts
  // never look at it.
  mutable std::shared_ptr<TEnvBlock> FEnvironmentBlock;
  bool FIsAltered = false;
};

class TZBCustomActionMessageImpl : public TInterfacedObject,
                                   public virtual IDispatch,
                                   public virtual IDispatchMemberInfo {
 public:
  TASKELO_INTERFACE_GUID("{ACAE455D-07E0-49DF-A40C-DDFB54F36366}")
  explicit TZBCustomActionMessageImpl(String name) : FName(std::move(name)) {}
  String Get_Name() const { return FName; }
  void Set_Name(const String& value) { FName = value; }
  String Get_Params() const { return FParams; }
  void Set_Params(const String& value) { FParams = value; }

  int GetIDsOfNames(const String& name) override;
  void Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) override;
  TDispMemberKind GetMemberKind(int) override { return TDispMemberKind::Method; }

 private:
  String FName, FParams;
};

TASKELO_API_END
}  // namespace taskelo

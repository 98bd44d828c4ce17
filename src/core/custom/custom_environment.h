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

// The environment block custom code prepares for the program its action starts. Each change
// marks the block altered; removing a variable only when there was one to remove.
class ICustomEnvironmentBlock : public virtual IDispatch {
 public:
  TASKELO_INTERFACE(ICustomEnvironmentBlock)
  TASKELO_INTERFACE_GUID("{00B49375-B2DA-40C2-9CFA-391A88449EA0}")
  virtual void Clear() = 0;
  // This process's environment in place of the block's variables.
  virtual void LoadCurrentEnvironmentBlock() = 0;
  virtual void AddOrSet(const String& name, const String& value) = 0;
  virtual void RemoveVariable(const String& name) = 0;
};
using ICustomEnvironmentBlockPtr = std::shared_ptr<ICustomEnvironmentBlock>;

// What the action that runs the program reads back from the block.
class ICustomEnvironmentBlockPrivate : public virtual IDispatch {
 public:
  TASKELO_INTERFACE(ICustomEnvironmentBlockPrivate)
  TASKELO_INTERFACE_GUID("{825427C2-B08A-49F9-BA16-F968FD69293D}")
  // A new strings object holding one name=value line per variable.
  virtual IStringsObjectPtr PrivateGetEnvironmentVars() = 0;
  virtual bool PrivateGetIsAltered() const = 0;
  // Applies the name=value lines of the text; the altered flag stays as it was.
  virtual void SetEnvironment(const IStringsObjectPtr& strings) = 0;
};
using ICustomEnvironmentBlockPrivatePtr = std::shared_ptr<ICustomEnvironmentBlockPrivate>;

// One message of an action mailbox: a name and a parameter text.
class ICustomActionMessage : public virtual IDispatch {
 public:
  TASKELO_INTERFACE(ICustomActionMessage)
  TASKELO_INTERFACE_GUID("{ACAE455D-07E0-49DF-A40C-DDFB54F36366}")
  virtual String Get_Name() const = 0;
  virtual void Set_Name(const String& value) = 0;
  virtual String Get_Params() const = 0;
  virtual void Set_Params(const String& value) = 0;
};
using ICustomActionMessagePtr = std::shared_ptr<ICustomActionMessage>;

// CoEnvironmentBlock. After InitCore the service registry makes a new one for either interface.
class TCustomEnvironmentBlock : public TInterfacedObject,
                                public virtual ICustomEnvironmentBlock,
                                public virtual ICustomEnvironmentBlockPrivate,
                                public virtual IDispatchMemberInfo {
 public:
  TCustomEnvironmentBlock();

  void Clear() override;
  void LoadCurrentEnvironmentBlock() override;
  void AddOrSet(const String& name, const String& value) override;
  void RemoveVariable(const String& name) override;
  IStringsObjectPtr PrivateGetEnvironmentVars() override;
  bool PrivateGetIsAltered() const override { return FIsAltered; }
  void SetEnvironment(const IStringsObjectPtr& strings) override;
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

// After InitCore the service registry makes a new one, without a name, for ICustomActionMessage.
class TZBCustomActionMessageImpl : public TInterfacedObject,
                                   public virtual ICustomActionMessage,
                                   public virtual IDispatchMemberInfo {
 public:
  explicit TZBCustomActionMessageImpl(String name = String()) : FName(std::move(name)) {}
  String Get_Name() const override { return FName; }
  void Set_Name(const String& value) override { FName = value; }
  String Get_Params() const override { return FParams; }
  void Set_Params(const String& value) override { FParams = value; }

  int GetIDsOfNames(const String& name) override;
  void Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) override;
  TDispMemberKind GetMemberKind(int) override { return TDispMemberKind::Method; }

 private:
  String FName, FParams;
};

TASKELO_API_END
}  // namespace taskelo

// The variables object: late-bound access to the variables the running action can see. Any
// defined variable is a property (DISPID 1000 and up, numbered in order of first use); the
// object also offers GetVariable(name), GetVariableByIndex(index) and GetCount(). Each engine
// owns one; it is used by the engine's thread only (the namespace locks itself).
#pragma once

#include <unordered_map>
#include <vector>

#include "core/base/weak_reference.h"
#include "core/scripting/script_action.h"

namespace taskelo {

class IVariablesScriptObject : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IVariablesScriptObject)
  TASKELO_INTERFACE_GUID("{E27248FB-F81C-4D82-9945-5802D937B3DA}")
  virtual void SetAction(const IZBScriptHostActionPtr& action) = 0;
};
using IVariablesScriptObjectPtr = std::shared_ptr<IVariablesScriptObject>;

class TZBVariablesScriptObject : public TInterfacedObject,
                                 public TDispatchStatusBridge,
                                 public virtual IDispatchMemberInfo,
                                 public virtual IVariablesScriptObject {
 public:
  static constexpr int kGetVariable = 1;
  static constexpr int kGetVariableByIndex = 2;
  static constexpr int kGetCount = 3;
  static constexpr int kFirstVariable = 1000;

  void SetAction(const IZBScriptHostActionPtr& action) override;
  HRESULT DispGetIDsOfNames(const std::vector<String>& names, std::vector<int>& dispIDs) override;
  HRESULT DispInvoke(int dispID, std::uint16_t flags, TDispParams& params, Variant& result,
                     TExcepInfo* excepInfo) override;
  TDispMemberKind GetMemberKind(int dispID) override;

 private:
  HRESULT Read(int dispID, const std::vector<Variant>& args, Variant& result);
  HRESULT Write(int dispID, const Variant& value);
  void RebuildNameList();

  IZBScriptHostActionPtr FAction;
  std::shared_ptr<IVariableNameSpace> FNameSpace;
  std::unordered_map<String, int> FNameToID;  // lower-cased name → DISPID
  std::unordered_map<int, String> FIDToName;
  int FNextNumber = 0;
  std::vector<String> FNames;
};

// Load-time registration: TZBVariablesScriptObject for IVariablesScriptObject, a new one per resolve.
void RegisterVariablesScriptObjectTypes();

}  // namespace taskelo

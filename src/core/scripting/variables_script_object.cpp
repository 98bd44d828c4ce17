/*
 * Lets late-bound script calls reach the variables of the current action's namespace. A caller
 * first turns names into DISPIDs through DispGetIDsOfNames, then passes a DISPID to DispInvoke,
 * which hands it to Read or Write. The two maps connect these steps: a variable's DISPID leads
 * back to its name, and the name is resolved again on each access, so no variable object is held
 * between calls.
 */
#include "core/scripting/variables_script_object.h"

#include "core/foundation/services/ioc.h"
#include "core/variables/variables_interfaces.h"

namespace taskelo {

void TZBVariablesScriptObject::SetAction(const IZBScriptHostActionPtr& action) {
  FAction = action;
  FNameSpace = action ? action->GetVariableNameSpace() : nullptr;
  FNameToID.clear();
  FIDToName.clear();
  // Numbering restarts at 1000, so a DISPID obtained before this call may stand for another
  // variable afterwards; names must be looked up again.
  FNextNumber = 0;
}

void TZBVariablesScriptObject::RebuildNameList() {
  FNames.clear();
  if (!FNameSpace) return;
  for (const auto& v : FNameSpace->AllVariables(TVariableScopes{vtLocal, vtParameters, vtProject}))
    FNames.push_back(v->GetName());
}

HRESULT TZBVariablesScriptObject::DispGetIDsOfNames(const std::vector<String>& names, std::vector<int>& dispIDs) {
  dispIDs.assign(names.size(), DISPID_UNKNOWN);
  if (names.empty()) return DISP_E_UNKNOWNNAME;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const String& name = names[i];
    int id = DISPID_UNKNOWN;
    if (SameText(name, u"GetVariable")) {
      id = kGetVariable;
    } else if (SameText(name, u"GetVariableByIndex")) {
      id = kGetVariableByIndex;
      // The list is taken when the method name is looked up, not when it is invoked: calls that
      // reuse the DISPID keep indexing the same snapshot.
      RebuildNameList();
    } else if (SameText(name, u"GetCount")) {
      id = kGetCount;
      RebuildNameList();
    } else if (FNameSpace && FNameSpace->IsVariableDefined(name)) {
      const String key = LowerCase(name);
      auto it = FNameToID.find(key);
      if (it != FNameToID.end()) {
        id = it->second;
      } else {
        // The first variable looked up gets 1000, the next 1001. The key is lower-cased, so
        // "Total" and "TOTAL" share one number.
        id = kFirstVariable + FNextNumber++;
        FNameToID.emplace(key, id);
        FIDToName.emplace(id, key);
      }
    }
    dispIDs[i] = id;
    // The first unknown name ends the lookup; the entries after it keep DISPID_UNKNOWN from the
    // assign above.
    if (id == DISPID_UNKNOWN) return DISP_E_UNKNOWNNAME;
  }
  return S_OK;
}

TDispMemberKind TZBVariablesScriptObject::GetMemberKind(int dispID) {
  return dispID >= kFirstVariable ? TDispMemberKind::Property
         : dispID >= kGetVariable && dispID <= kGetCount ? TDispMemberKind::Method
                                                         : TDispMemberKind::Unknown;
}

HRESULT TZBVariablesScriptObject::DispInvoke(int dispID, std::uint16_t flags, TDispParams& params, Variant& result,
                                             TExcepInfo* excepInfo) {
  if (dispID == DISPID_UNKNOWN) return DISP_E_MEMBERNOTFOUND;
  try {
    const std::uint16_t put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
    if (put && !(flags & DISPATCH_PROPERTYGET)) {
      if (params.Args.empty()) return E_FAIL;
      return Write(dispID, params.Args.back());
    }
    // A call flagged as method and get together is a read, which is how GetCount and a plain
    // variable both arrive at Read. A put flag can get this far only alongside a get, and is
    // refused.
    if ((flags & DISPATCH_METHOD) || flags == DISPATCH_PROPERTYGET) {
      if (put) return DISP_E_MEMBERNOTFOUND;
      return Read(dispID, params.Args, result);
    }
    return DISP_E_MEMBERNOTFOUND;
  } catch (...) {
    return DispatchExceptionToStatus(excepInfo);
  }
}

HRESULT TZBVariablesScriptObject::Read(int dispID, const std::vector<Variant>& args, Variant& result) {
  result = Variant::Null();
  try {
    switch (dispID) {
      case kGetVariable: {
        IVariablePtr v;
        if (!FNameSpace || args.empty() || !FNameSpace->TryResolveVariable(VarToStr(args[0]), v) || !v)
          return E_INVALIDARG;
        result = v->GetAsVariant();
        return S_OK;
      }
      case kGetVariableByIndex: {
        if (args.empty()) return E_FAIL;
        const std::int64_t index = args[0].AsInt64();
        if (index < 0 || index >= static_cast<std::int64_t>(FNames.size())) return E_FAIL;
        result = Variant(FNames[static_cast<std::size_t>(index)]);
        return S_OK;
      }
      case kGetCount: result = Variant(static_cast<std::int32_t>(FNames.size())); return S_OK;
      default: break;
    }
    // An unassigned number below 1000 succeeds with Null, whereas an unknown variable DISPID
    // fails.
    if (dispID < kFirstVariable) return S_OK;
    auto it = FIDToName.find(dispID);
    IVariablePtr v;
    if (it == FIDToName.end() || !FNameSpace || !FNameSpace->TryResolveVariable(it->second, v) || !v) return E_FAIL;
    result = v->GetAsVariant();
    return S_OK;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT TZBVariablesScriptObject::Write(int dispID, const Variant& value) {
  if (dispID < kFirstVariable) return E_FAIL;
  try {
    auto it = FIDToName.find(dispID);
    IVariablePtr v;
    if (it == FIDToName.end() || !FNameSpace || !FNameSpace->TryResolveVariable(it->second, v) || !v) return E_FAIL;
    // The value goes through the namespace under the variable's own name, not the lower-cased key.
    FNameSpace->SetVariableValue(v->GetName(), value);
    return S_OK;
  } catch (...) {
    return E_FAIL;
  }
}

void RegisterVariablesScriptObjectTypes() {
  TCoreIoCRegister::RegisterType<IVariablesScriptObject, TZBVariablesScriptObject>(false);
}

}  // namespace taskelo

// Script events of actions: the persisted script object (TBuildScript: name, text, language,
// breakpoint lines), the parameter list through which the engine passes values in and reads
// var parameters back, and the provider of default script texts read from
// "DefaultActionScripts.xml".
//
// A script and its parameters belong to one action and are used by the thread that runs it.
#pragma once

#include "core/base/export.h"

#include <memory>
#include <vector>

#include "core/actions/action_interfaces.h"
#include "core/serialization/serialization_common.h"

namespace taskelo {
TASKELO_API_BEGIN

class TTypeInfo;
class IZBActionScriptParams;
class IZBActionScriptParameter;
using IZBActionScriptParamsPtr = std::shared_ptr<IZBActionScriptParams>;
using IZBActionScriptParameterPtr = std::shared_ptr<IZBActionScriptParameter>;

class IZBActionScriptParameter : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBActionScriptParameter)
  TASKELO_INTERFACE_GUID("{D02A17A1-5B9C-44CB-8B4F-4DE6F3F08C28}")
  virtual void SetName(const String& value) = 0;
  virtual String GetName() const = 0;
  virtual void SetParamType(TScriptParamType value) = 0;
  virtual TScriptParamType GetParamType() const = 0;
  virtual Variant GetValue() const = 0;
  virtual void SetValue(const Variant& value) = 0;
  // The run-time type a ptVar result is converted to; null when none.
  virtual const TTypeInfo* GetParamTypeInfo() const = 0;
  virtual void SetParamTypeInfo(const TTypeInfo* value) = 0;
  virtual String GetParamTypeName() const = 0;
  virtual void SetParamTypeName(const String& value) = 0;
};

class IZBActionScriptParams : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBActionScriptParams)
  TASKELO_INTERFACE_GUID("{28067A99-18CA-4F35-AB36-40146A99F824}")
  virtual int GetCount() const = 0;
  // Null outside 0..count-1.
  virtual IZBActionScriptParameterPtr GetParam(int index) const = 0;
  // The first parameter of that name, any letter case; null when none.
  virtual IZBActionScriptParameterPtr GetParamByName(const String& name) const = 0;
  virtual TScriptType GetScriptType() const = 0;
  virtual void SetScriptType(TScriptType value) = 0;
  virtual IZBActionScriptParameterPtr Add() = 0;
  virtual IZBActionScriptParameterPtr AddParam(const String& name, TScriptParamType paramType) = 0;
  virtual void Delete(int index) = 0;
  virtual void Clear() = 0;
};

class IZBActionScript : public virtual ISerializable {
 public:
  TASKELO_INTERFACE(IZBActionScript)
  TASKELO_INTERFACE_GUID("{52A934FA-FC77-4081-B4EF-2F5158E367BF}")
  virtual String GetName() const = 0;
  virtual void SetName(const String& value) = 0;
  virtual String GetScript() const = 0;
  virtual void SetScript(const String& value) = 0;
  virtual String GetScriptLanguage() const = 0;
  virtual void SetScriptLanguage(const String& value) = 0;
  // Appends the line unless present; its position either way.
  virtual int AddBreakPoint(int line) = 0;
  virtual void RemoveBreakPoint(int line) = 0;
  virtual int GetBreakPointCount() const = 0;
  virtual int GetBreakPoint(int index) const = 0;
  virtual IZBActionScriptParamsPtr GetParams() const = 0;
  virtual String GetBreakPointsStore() const = 0;
  virtual void SetBreakPointsStore(const String& value) = 0;
  virtual void ClearBreakPoints() = 0;
};

class TScriptParam : public TInterfacedObject, public virtual IZBActionScriptParameter {
 public:
  void SetName(const String& value) override { FName = value; }
  String GetName() const override { return FName; }
  void SetParamType(TScriptParamType value) override { FParamType = value; }
  TScriptParamType GetParamType() const override { return FParamType; }
  Variant GetValue() const override { return FValue; }
  void SetValue(const Variant& value) override { FValue = value; }
  const TTypeInfo* GetParamTypeInfo() const override { return FTypeInfo; }
  void SetParamTypeInfo(const TTypeInfo* value) override { FTypeInfo = value; }
  String GetParamTypeName() const override { return FTypeName; }
  void SetParamTypeName(const String& value) override { FTypeName = value; }

 private:
  String FName;
  TScriptParamType FParamType = ptConst;
  Variant FValue;
  const TTypeInfo* FTypeInfo = nullptr;
  String FTypeName;
};

class TScriptParams : public TInterfacedObject, public virtual IZBActionScriptParams {
 public:
  int GetCount() const override { return static_cast<int>(FParams.size()); }
  IZBActionScriptParameterPtr GetParam(int index) const override;
  IZBActionScriptParameterPtr GetParamByName(const String& name) const override;
  TScriptType GetScriptType() const override { return FScriptType; }
  void SetScriptType(TScriptType value) override { FScriptType = value; }
  IZBActionScriptParameterPtr Add() override;
  IZBActionScriptParameterPtr AddParam(const String& name, TScriptParamType paramType) override;
  void Delete(int index) override;
  void Clear() override { FParams.clear(); }

 private:
  std::vector<IZBActionScriptParameterPtr> FParams;
  TScriptType FScriptType = stProcedure;
};

// One script event of an action. Registered for the project files as "tbuildscript".
class TBuildScript : public TSerializableObject, public virtual IZBActionScript {
  TASKELO_META_CLASS(TBuildScript, TSerializableObject)

  TBuildScript();

  String GetName() const override { return FName; }
  void SetName(const String& value) override { FName = value; }
  String GetScript() const override { return FScript; }
  // One final CR LF is dropped.
  void SetScript(const String& value) override;
  String GetScriptLanguage() const override { return FScriptLanguage; }
  void SetScriptLanguage(const String& value) override { FScriptLanguage = value; }
  int AddBreakPoint(int line) override;
  void RemoveBreakPoint(int line) override;
  int GetBreakPointCount() const override { return static_cast<int>(FBreakPoints.size()); }
  int GetBreakPoint(int index) const override;
  IZBActionScriptParamsPtr GetParams() const override { return FParams; }
  // The lines joined by ",".
  String GetBreakPointsStore() const override;
  // Pieces that are not integers are skipped.
  void SetBreakPointsStore(const String& value) override;
  void ClearBreakPoints() override { FBreakPoints.clear(); }

 private:
  String FName;
  String FScript;
  String FScriptLanguage;
  std::vector<int> FBreakPoints;
  IZBActionScriptParamsPtr FParams;
};

// Empties the named parameters when it goes out of scope: object values set for one script run
// must not stay in the script, which the action owns.
class TScriptObjectParamsRelease {
 public:
  TScriptObjectParamsRelease(IZBActionScriptParamsPtr params, std::initializer_list<const char16_t*> names)
      : FParams(std::move(params)), FNames(names) {}
  ~TScriptObjectParamsRelease() {
    for (const char16_t* name : FNames)
      if (auto p = FParams->GetParamByName(name)) p->SetValue(Variant());
  }
  TScriptObjectParamsRelease(const TScriptObjectParamsRelease&) = delete;
  TScriptObjectParamsRelease& operator=(const TScriptObjectParamsRelease&) = delete;

 private:
  IZBActionScriptParamsPtr FParams;
  std::vector<const char16_t*> FNames;
};

// A new script object: language "JavaScript", no parameters.
IZBActionScriptPtr CreateScriptObject();

// --- Default script texts ---

class IZBDefaultActionScriptProvider : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBDefaultActionScriptProvider)
  // The CDATA text of /defaultscripts/scripts[@language]/action[@type]/script[@name]; empty
  // when there is no such node or it has no CDATA child. Attribute values match exactly.
  virtual String GetDefaultScript(const String& language, const String& actionType, const String& scriptName) = 0;
};
using IZBDefaultActionScriptProviderPtr = std::shared_ptr<IZBDefaultActionScriptProvider>;

// The process-wide provider over "DefaultActionScripts.xml" in the executable's folder, made
// on first call. A file that cannot be read raises "Error loading DefaultActionScripts.xml : "
// and the reason; the next call tries again.
IZBDefaultActionScriptProviderPtr ZBDefaultActionScriptProvider();
// A provider over the given file (same rules), not shared.
IZBDefaultActionScriptProviderPtr CreateDefaultActionScriptProvider(const String& fileName);

TASKELO_API_END
}  // namespace taskelo

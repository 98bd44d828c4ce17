// Variables: named, typed values that actions, expressions and scripts read and write while a
// project runs.
//
// Every variable has a default value held as text. Resetting a variable computes its current
// value from that text, expanding the references inside it through the expander its namespace
// gives it. A variable may mirror its value into the process environment (MakeEnv, or the
// environment scope), may be a macro (recomputed from its default on every read), may be kept
// between runs, and may be a password, whose default is stored enciphered in project files.
//
// TVariableProxy lets an inner namespace present an outer variable under another scope and
// expand a macro's default in the inner namespace's context, while the value stays in the one
// wrapped variable.
#pragma once

#include <atomic>
#include <mutex>

#include "core/serialization/serialization_common.h"
#include "core/variables/variables_interfaces.h"

namespace taskelo {

// Moves on whenever a variable may have become or stopped being a macro, been renamed, or
// joined or left a namespace: namespaces keep their list of macro variables until it moves.
std::uint64_t MacroLayoutEpoch() noexcept;
void NoteMacroLayoutChanged() noexcept;

// Raw access to a variable's storage, without the environment and macro logic.
class IVariableInternals : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IVariableInternals)
  TASKELO_INTERFACE_GUID("{FF2C948A-CCB1-45F1-9147-F25730E312A7}")
  virtual Variant GetValue() const = 0;
  virtual void SetValue(const Variant& value) = 0;
  virtual Variant GetDefaultVariantValue() const = 0;
  virtual void SetDefaultVariantValue(const Variant& value) = 0;
  virtual TVariableExpanderFunc GetExpander() const = 0;
  virtual void SetExpander(const TVariableExpanderFunc& value) = 0;
  // Converts the value to the declared type and stores it; raises EVariableTypeException.
  virtual void InternalSetValue(const Variant& value) = 0;
  virtual Variant InternalGetValue() const = 0;
};

// The variable. Reads and writes of its fields take a short private lock that is never held
// while anything else is called; Reset holds the object's monitor for the whole computation, so
// concurrent resets of one variable are serialised.
class TCustomVariable : public TSerializableObject, public virtual IVariable, public virtual IVariableInternals {
  TASKELO_META_CLASS(TCustomVariable, TSerializableObject)

  TCustomVariable();
  // The copy: name, group, default, flags, scope, type, format, every value field and the
  // saved value; never the namespace, its name or the expander (a copy is detached until it is
  // added to a namespace).
  explicit TCustomVariable(const TCustomVariable& source);

  // A variable read from a project file joins the project's variables at once, so that an
  // enciphered default is deciphered with the project's algorithm while properties are read.
  void CreateEx(const ISerializablePtr& parentObject, const String& originalClass) override;
  // "BasicType" (any case) is read as "VariableType".
  String GetRenamedProperty(const String& name) override;

  // IVariable
  String GetName() const override;
  void SetName(const String& value) override;
  String GetGroupName() const override;
  void SetGroupName(const String& value) override;
  String GetDefaultValue() const override;
  void SetDefaultValue(const String& value) override;
  TVariableScope GetVariableScope() const override;
  void SetVariableScope(TVariableScope value) override;
  Variant GetAsVariant() override;
  void SetAsVariant(const Variant& value) override;
  bool GetMakeEnv() const override;
  void SetMakeEnv(bool value) override;
  bool GetIsMacro() const override;
  void SetIsMacro(bool value) override;
  bool GetIsPersistent() const override;
  void SetIsPersistent(bool value) override;
  bool GetIsPassword() const override;
  bool GetCanonicalizePath() const override;
  void SetCanonicalizePath(bool value) override;
  void Reset(const TVariableExpanderFunc& expandExpressionFunc, const IVariableAntiRecursionPtr& antiRecursion,
             bool raiseExcptions) override;
  void Reset() override;
  std::uint16_t GetVariantType() const override;
  IVariablePtr Clone() override;
  bool CanConvertToString() const override;
  String GetComment() const override;
  void SetComment(const String& value) override;
  TVariableType GetVariableType() const override;
  void SetVariableType(TVariableType value) override;
  String GetFormatString() const override;
  void SetFormatString(const String& value) override;
  void SetNamespace(const String& value) override;
  String GetFullName() const override;
  String GetAsString(const TVariableExpanderFunc& variableExpanderFunc, const IVariableAntiRecursionPtr& antiRecursion,
                     bool raiseExcptions) override;
  Variant GetAsVariant(const TVariableExpanderFunc& variableExpanderFunc,
                       const IVariableAntiRecursionPtr& antiRecursion, bool raiseExcptions) override;
  String GetAsString(const IVariableAntiRecursionPtr& antiRecursion, bool raiseExcptions) override;
  Variant GetAsVariant(const IVariableAntiRecursionPtr& antiRecursion, bool raiseExcptions) override;
  String GetAsString() override;
  void SetAsString(const String& value) override;
  void SetVariableNamespace(const IVariableNameSpacePtr& value) override;
  void SetExpander(const TVariableExpanderFunc& value) override;
  bool GetIsProxy() const override { return false; }
  String GetVariableTypeName() const override;

  // IVariableInternals
  Variant GetValue() const override;
  void SetValue(const Variant& value) override;
  Variant GetDefaultVariantValue() const override;
  void SetDefaultVariantValue(const Variant& value) override;
  TVariableExpanderFunc GetExpander() const override;
  void InternalSetValue(const Variant& value) override;
  Variant InternalGetValue() const override;

  // The owning namespace while it is alive, else null.
  IVariableNameSpacePtr GetVariableNamespace() const;
  // A new proxy wrapping this variable.
  IVariablePtr Proxify();

  // The persisted form of a password's default: cipher text under the project's algorithm
  // (Blowfish when the variable has no project).
  String GetEncryptedValue() const;
  void SetEncryptedValue(const String& value);
  bool IsDefaultValueStored() const { return GetVariableType() != btPassword; }
  bool IsEncryptedValueStored() const { return GetVariableType() == btPassword; }

 protected:
  // Raises EVariableTypeException for this variable with the detail.
  [[noreturn]] void RaiseTypeError(const String& detail) const;

 private:
  TCryptoAlgorithm CryptoAlgorithm() const;
  void StoreTyped(const Variant& value);

  // The flags and kinds below are read on every read of a value (several times each): atomic,
  // so those reads take no lock. A setter that also does something else keeps FLock for it.
  std::atomic<bool> FMakeEnv{false}, FIsMacro{false}, FIsPersistent{false}, FCanonicalizePath{false};
  std::atomic<TVariableType> FVariableType{btVariant};
  std::atomic<TVariableScope> FVariableScope{vtProject};

  mutable std::mutex FLock;  // a leaf lock over every field below
  Variant FValue;
  String FStringValue;
  std::int64_t FIntValue = 0;
  TDateTime FDateTimeValue = 0;
  double FDoubleValue = 0;
  bool FBoolValue = false;
  String FFormatString;
  Variant FDefaultValue;
  String FSavedValue;
  String FName, FGroupName;
  String FComment;
  String FNameSpace;
  std::weak_ptr<IVariableNameSpace> FVariableNamespace;
  TVariableExpanderFunc FExpanderFunc;
};

// The class registered for IVariable and for serialization (serialize name "variable").
class TVariable : public TCustomVariable {
  TASKELO_META_CLASS(TVariable, TCustomVariable)

  TVariable() = default;
  explicit TVariable(const TVariable& source) : TCustomVariable(source) {}
  IVariablePtr Clone() override;
};

// Presents a wrapped variable under its own scope, expander and namespace; everything else is
// the wrapped variable's. Serialization and identity checks see the wrapped variable.
class TVariableProxy : public TSerializableObject, public virtual IVariable, public virtual IVariableInternals {
  TASKELO_META_CLASS(TVariableProxy, TSerializableObject)

  // Takes the variable's scope; no expander.
  explicit TVariableProxy(IVariablePtr variable);
  // The same wrapped variable, scope and expander; not the namespace.
  TVariableProxy(const TVariableProxy& source);

  IMetaObject* GetImplementation() override;

  String GetName() const override { return FVariable->GetName(); }
  void SetName(const String& value) override { FVariable->SetName(value); }
  String GetGroupName() const override { return FVariable->GetGroupName(); }
  void SetGroupName(const String& value) override { FVariable->SetGroupName(value); }
  String GetDefaultValue() const override { return FVariable->GetDefaultValue(); }
  void SetDefaultValue(const String& value) override { FVariable->SetDefaultValue(value); }
  TVariableScope GetVariableScope() const override;
  void SetVariableScope(TVariableScope value) override;
  Variant GetAsVariant() override;
  void SetAsVariant(const Variant& value) override { FVariable->SetAsVariant(value); }
  bool GetMakeEnv() const override { return FVariable->GetMakeEnv(); }
  void SetMakeEnv(bool value) override { FVariable->SetMakeEnv(value); }
  bool GetIsMacro() const override { return FVariable->GetIsMacro(); }
  void SetIsMacro(bool value) override { FVariable->SetIsMacro(value); }
  bool GetIsPersistent() const override { return FVariable->GetIsPersistent(); }
  void SetIsPersistent(bool value) override { FVariable->SetIsPersistent(value); }
  bool GetIsPassword() const override { return FVariable->GetIsPassword(); }
  bool GetCanonicalizePath() const override { return FVariable->GetCanonicalizePath(); }
  void SetCanonicalizePath(bool value) override { FVariable->SetCanonicalizePath(value); }
  void Reset(const TVariableExpanderFunc& expandExpressionFunc, const IVariableAntiRecursionPtr& antiRecursion,
             bool raiseExcptions) override {
    FVariable->Reset(expandExpressionFunc, antiRecursion, raiseExcptions);
  }
  // The wrapped variable's reset through the PROXY's expander.
  void Reset() override;
  std::uint16_t GetVariantType() const override { return FVariable->GetVariantType(); }
  IVariablePtr Clone() override;
  bool CanConvertToString() const override { return FVariable->CanConvertToString(); }
  String GetComment() const override { return FVariable->GetComment(); }
  void SetComment(const String& value) override { FVariable->SetComment(value); }
  TVariableType GetVariableType() const override { return FVariable->GetVariableType(); }
  void SetVariableType(TVariableType value) override { FVariable->SetVariableType(value); }
  String GetFormatString() const override { return FVariable->GetFormatString(); }
  void SetFormatString(const String& value) override { FVariable->SetFormatString(value); }
  void SetNamespace(const String& value) override { FVariable->SetNamespace(value); }
  String GetFullName() const override { return FVariable->GetFullName(); }
  String GetAsString(const TVariableExpanderFunc& variableExpanderFunc, const IVariableAntiRecursionPtr& antiRecursion,
                     bool raiseExcptions) override {
    return FVariable->GetAsString(variableExpanderFunc, antiRecursion, raiseExcptions);
  }
  Variant GetAsVariant(const TVariableExpanderFunc& variableExpanderFunc,
                       const IVariableAntiRecursionPtr& antiRecursion, bool raiseExcptions) override {
    return FVariable->GetAsVariant(variableExpanderFunc, antiRecursion, raiseExcptions);
  }
  String GetAsString(const IVariableAntiRecursionPtr& antiRecursion, bool raiseExcptions) override {
    return FVariable->GetAsString(antiRecursion, raiseExcptions);
  }
  Variant GetAsVariant(const IVariableAntiRecursionPtr& antiRecursion, bool raiseExcptions) override;
  String GetAsString() override { return FVariable->GetAsString(); }
  void SetAsString(const String& value) override { FVariable->SetAsString(value); }
  void SetVariableNamespace(const IVariableNameSpacePtr& value) override;
  void SetExpander(const TVariableExpanderFunc& value) override;
  bool GetIsProxy() const override { return true; }
  String GetVariableTypeName() const override { return FVariable->GetVariableTypeName(); }

  Variant GetValue() const override { return Internals().GetValue(); }
  void SetValue(const Variant& value) override { Internals().SetValue(value); }
  Variant GetDefaultVariantValue() const override { return Internals().GetDefaultVariantValue(); }
  void SetDefaultVariantValue(const Variant& value) override { Internals().SetDefaultVariantValue(value); }
  TVariableExpanderFunc GetExpander() const override;
  void InternalSetValue(const Variant& value) override { Internals().InternalSetValue(value); }
  Variant InternalGetValue() const override { return Internals().InternalGetValue(); }

  const IVariablePtr& GetVariable() const noexcept { return FVariable; }
  IVariableNameSpacePtr GetVariableNamespace() const;
  IVariablePtr Proxify();

 private:
  IVariableInternals& Internals() const;
  Variant ReadMacro(const IVariableAntiRecursionPtr& antiRecursion, bool raiseExcptions);

  const IVariablePtr FVariable;  // constant after construction; never null
  std::atomic<TVariableScope> FVariableScope;  // read on every lookup through the proxy
  mutable std::mutex FLock;      // a leaf lock over the two fields below
  TVariableExpanderFunc FExpanderFunc;
  std::weak_ptr<IVariableNameSpace> FVariableNamespace;
};

// The process environment as NAME=value entries, read under the lock that guards every
// environment read and write of the variable layer.
std::vector<String> ProcessEnvironmentEntries();
// Sets an environment variable to the empty text (a variable whose value is cleared is removed
// from the environment instead; this keeps an empty one that existed).
void SetEmptyEnvironmentVariable(const String& name);

class TVariableFactory {
 public:
  // A new variable from the service registry.
  static IVariablePtr Create();
};

// Start-up registration: TVariable for IVariable (transient) and for serialization ("variable",
// old class name "TZBVariable"), and the old enumeration type names "TBasicType",
// "TZBVariableScope" and "TZBVariableType".
void RegisterVariableTypes();

}  // namespace taskelo

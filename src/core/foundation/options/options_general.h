// The core's general option groups, all in the per-user file under the category "Taskelo":
// variables ("Variables"), validation ("Validation") and scripting ("Scripting", formerly
// "Taskelo_General"). The host registers them with RegisterGeneralOptions; other subsystems
// reach them through VariableOptions, ValidateOptions and ScriptOptions, which find a group only
// while it is registered.
//
// A newly constructed group and a group loaded from an empty section may differ (the reading
// defaults are those of a fresh install): see the tables in options.md.
#pragma once

#include "core/base/export.h"

#include <cstdint>

#include "core/foundation/options/options_interfaces.h"
#include "core/base/type_info.h"

namespace taskelo {
TASKELO_API_BEGIN

TASKELO_ENUM(TZBVariableSenseListType, std::uint8_t, vsLocal, vsParameters, vsProject, vsSystem, vsEnvironment,
             vsPropertySet, vsFileSet, vsActionListParameters);
TASKELO_SET(TZBVariableSenseListTypes, TZBVariableSenseListType);

// Callers work with the group through this interface, whose setters change values in memory;
// writing them to the ini file goes through the options list's SaveOptions. The inheritance is
// virtual because TZBVariableOptions also reaches IInterface through IZBOptionsObject, and both
// paths must end in one shared base.
class IZBVariableOptions : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBVariableOptions)
  TASKELO_INTERFACE_GUID("{86477771-92EF-4BF6-A5CA-F9007946E81C}")
  virtual int GetVariablesEditDlgProjectWidth() const = 0;
  // The number is stored as given, without a range check, so code that uses a width or position
  // must be ready for zero and negative values.
  virtual void SetVariablesEditDlgProjectWidth(int value) = 0;
  virtual int GetVariablesEditDlgSystemWidth() const = 0;
  virtual void SetVariablesEditDlgSystemWidth(int value) = 0;
  virtual int GetVariablesEditDlgCommentPos() const = 0;
  virtual void SetVariablesEditDlgCommentPos(int value) = 0;
  virtual void SetResetVarsOnRunSelected(bool value) = 0;
  virtual bool GetResetVarsOnRunSelected() const = 0;
  virtual void SetResetVarsOnRunSelectedAndChild(bool value) = 0;
  virtual bool GetResetVarsOnRunSelectedAndChild() const = 0;
  virtual void SetResetVarsOnRunFromCurrent(bool value) = 0;
  virtual bool GetResetVarsOnRunFromCurrent() const = 0;
  // Returned by value: adding or removing an element in the result leaves the group unchanged
  // until the set is passed back through SetVariableSenseListTypes.
  virtual TZBVariableSenseListTypes GetVariableSenseListTypes() const = 0;
  virtual void SetVariableSenseListTypes(TZBVariableSenseListTypes value) = 0;
  virtual bool GetEnableVariableSense() const = 0;
  // Independent of the sense list types: switching this off keeps the chosen set, so switching it
  // on again brings the same choice back.
  virtual void SetEnableVariableSense(bool value) = 0;
  virtual void SetShowCurrentValueInTooltips(bool value) = 0;
  virtual bool GetShowCurrentValueInTooltips() const = 0;
};
using IZBVariableOptionsPtr = std::shared_ptr<IZBVariableOptions>;

class IZBValidateOptions : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBValidateOptions)
  TASKELO_INTERFACE_GUID("{473070A5-995F-4877-ABA2-919D096D1EA8}")
  virtual bool GetAutoValidation() const = 0;
  virtual bool GetValidateOnRun() const = 0;
  virtual bool GetValidateOnRunFrom() const = 0;
  virtual bool GetValidateOnRunSel() const = 0;
  virtual void SetAutoValidation(bool value) = 0;
  virtual void SetValidateOnRun(bool value) = 0;
  virtual void SetValidateOnRunFrom(bool value) = 0;
  virtual void SetValidateOnRunSel(bool value) = 0;
};
using IZBValidateOptionsPtr = std::shared_ptr<IZBValidateOptions>;

class IZBScriptOptions : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBScriptOptions)
  TASKELO_INTERFACE_GUID("{EF0A8623-B23B-4828-934C-8BB21C04071F}")
  virtual bool GetOptionExplicit() const = 0;
  virtual void SetOptionExplicit(bool value) = 0;
  virtual void SetScriptDebugging(bool value) = 0;
  virtual bool GetScriptDebugging() const = 0;
  // Returns a copy, so the text stays valid after the group changes or is dropped with its list.
  virtual String GetPythonLibraryDir() const = 0;
  virtual bool GetAddVariablesToGlobalScope() const = 0;
  virtual void SetAddVariablesToGlobalScope(bool value) = 0;
  virtual void SetPythonLibraryDir(const String& value) = 0;
};
using IZBScriptOptionsPtr = std::shared_ptr<IZBScriptOptions>;

// The static GetName and GetCategory are called through TZBOptionsObjectClass, which stores plain
// function pointers to them, so they must stay static, take no arguments and return String.
// Together they form the registration key "Taskelo\Variables". RegGetSearchKeyWords is not
// redeclared here, so the class reference picks up the base's version, which returns no keywords.
class TZBVariableOptions : public TZBOptionsObject, public virtual IZBVariableOptions {
  TASKELO_META_CLASS(TZBVariableOptions, TZBOptionsObject)
 public:
  // Must stay public and callable without arguments, because the class reference creates each
  // instance with std::make_shared<T>().
  TZBVariableOptions();
  // The template argument has to be this very class: GetOptionsName and GetOptionsCategory in the
  // base go through GetClass, so a wrong type here would give the group another group's name and
  // category.
  const TZBOptionsObjectClass& GetClass() const override { return TZBOptionsObjectClass::Of<TZBVariableOptions>(); }
  static String GetName() { return u"Variables"; }
  static String GetCategory() { return u"Taskelo"; }
  // This is the ini section. After a rename, values saved earlier stay under the old name, which
  // is what GetOldVersionOptionKey is there to report.
  String GetOptionKey() const override { return u"Variables"; }
  // Needed to place the group in the per-user file, since the base returns FOptionType, which
  // starts as ktMachine.
  TZBOptionType GetOptionType() const override { return ktUser; }
  void SaveOptions(const IZBOptionsWriterPtr& writer) override;
  // The base version is called first and clears FModfied. A value assigned through Set after that
  // call would raise the flag again, so a load that should end unmodified has to keep this in
  // mind.
  void LoadOptions(const IZBOptionsReaderPtr& reader) override;

  int GetVariablesEditDlgProjectWidth() const override { return FProjectWidth; }
  void SetVariablesEditDlgProjectWidth(int value) override { Set(FProjectWidth, value); }
  int GetVariablesEditDlgSystemWidth() const override { return FSystemWidth; }
  void SetVariablesEditDlgSystemWidth(int value) override { Set(FSystemWidth, value); }
  int GetVariablesEditDlgCommentPos() const override { return FCommentPos; }
  void SetVariablesEditDlgCommentPos(int value) override { Set(FCommentPos, value); }
  void SetResetVarsOnRunSelected(bool value) override { Set(FResetVarsOnRunSelected, value); }
  bool GetResetVarsOnRunSelected() const override { return FResetVarsOnRunSelected; }
  void SetResetVarsOnRunSelectedAndChild(bool value) override { Set(FResetVarsOnRunSelectedAndChild, value); }
  bool GetResetVarsOnRunSelectedAndChild() const override { return FResetVarsOnRunSelectedAndChild; }
  void SetResetVarsOnRunFromCurrent(bool value) override { Set(FResetVarsOnRunFromCurrent, value); }
  bool GetResetVarsOnRunFromCurrent() const override { return FResetVarsOnRunFromCurrent; }
  TZBVariableSenseListTypes GetVariableSenseListTypes() const override { return FVariableSenseListTypes; }
  void SetVariableSenseListTypes(TZBVariableSenseListTypes value) override { Set(FVariableSenseListTypes, value); }
  bool GetEnableVariableSense() const override { return FEnableVariableSense; }
  void SetEnableVariableSense(bool value) override { Set(FEnableVariableSense, value); }
  void SetShowCurrentValueInTooltips(bool value) override { Set(FShowCurrentValueInTooltips, value); }
  bool GetShowCurrentValueInTooltips() const override { return FShowCurrentValueInTooltips; }

  // "[vsLocal,vsProject]": element names in ordinal order, no blanks.
  static String SenseListTypesToString(TZBVariableSenseListTypes value);
  // Reads the names (letter case ignored), dropping the retired element vsUser. Raises
  // EConvertError "Invalid Enum Value!" for an unknown name.
  static TZBVariableSenseListTypes StringToSenseListTypes(const String& text);

 private:
  // Both parameters deduce T, so the value must have exactly the field's type or the call does not
  // compile. The flag records that a change happened, not that the value differs from the saved
  // one: with a field at 0, setting 0 returns early, setting 300 stores it and raises the flag,
  // and setting 0 again leaves the flag raised.
  template <typename T>
  void Set(T& field, T value) {
    if (field == value) return;
    field = value;
    FModfied = true;
  }
  int FProjectWidth = 0, FSystemWidth = 0, FCommentPos = 0;
  bool FResetVarsOnRunSelected = true, FResetVarsOnRunSelectedAndChild = true, FResetVarsOnRunFromCurrent = false;
  bool FShowCurrentValueInTooltips = false, FEnableVariableSense = true;
  TZBVariableSenseListTypes FVariableSenseListTypes;
};

class TZBValidateOptions : public TZBOptionsObject, public virtual IZBValidateOptions {
  TASKELO_META_CLASS(TZBValidateOptions, TZBOptionsObject)
 public:
  const TZBOptionsObjectClass& GetClass() const override { return TZBOptionsObjectClass::Of<TZBValidateOptions>(); }
  static String GetName() { return u"Validation"; }
  static String GetCategory() { return u"Taskelo"; }
  String GetOptionKey() const override { return u"Validation"; }
  TZBOptionType GetOptionType() const override { return ktUser; }
  void SaveOptions(const IZBOptionsWriterPtr& writer) override;
  void LoadOptions(const IZBOptionsReaderPtr& reader) override;

  bool GetAutoValidation() const override { return FAutoValidation; }
  bool GetValidateOnRun() const override { return FValidateOnRun; }
  bool GetValidateOnRunFrom() const override { return FValidateOnRunFrom; }
  bool GetValidateOnRunSel() const override { return FValidateOnRunSel; }
  void SetAutoValidation(bool value) override { Set(FAutoValidation, value); }
  void SetValidateOnRun(bool value) override { Set(FValidateOnRun, value); }
  // Kept in memory only: true again whenever the options list is rebuilt.
  void SetValidateOnRunFrom(bool value) override { Set(FValidateOnRunFrom, value); }
  void SetValidateOnRunSel(bool value) override { Set(FValidateOnRunSel, value); }

 private:
  // Writing the value a field already has must not make the group look modified, hence the early
  // return.
  void Set(bool& field, bool value) {
    if (field == value) return;
    field = value;
    FModfied = true;
  }
  // With no constructor declared, these initialisers are the complete starting state. Each rebuild
  // of the options list creates a new instance, so a value that is not loaded from the file falls
  // back to what stands here.
  bool FAutoValidation = true, FValidateOnRun = true, FValidateOnRunFrom = true, FValidateOnRunSel = true;
};

// Display name and section differ in this group. LookupOptionsObject needs the category "Taskelo"
// with the name "Script Options", while SearchOptionsObject accepts that display name or a text
// contained in the key, such as "Scripting".
class TZBScriptDebuggerOptions : public TZBOptionsObject, public virtual IZBScriptOptions {
  TASKELO_META_CLASS(TZBScriptDebuggerOptions, TZBOptionsObject)
 public:
  const TZBOptionsObjectClass& GetClass() const override {
    return TZBOptionsObjectClass::Of<TZBScriptDebuggerOptions>();
  }
  static String GetName() { return u"Script Options"; }
  static String GetCategory() { return u"Taskelo"; }
  String GetOptionKey() const override { return u"Scripting"; }
  // The base returns an empty string, meaning the group never moved. Changing this text would lose
  // the link to settings still stored under the earlier section.
  String GetOldVersionOptionKey() const override { return u"Taskelo_General"; }
  TZBOptionType GetOptionType() const override { return ktUser; }
  void SaveOptions(const IZBOptionsWriterPtr& writer) override;
  void LoadOptions(const IZBOptionsReaderPtr& reader) override;

  bool GetOptionExplicit() const override { return FOptionExplicit; }
  void SetOptionExplicit(bool value) override { Set(FOptionExplicit, value); }
  void SetScriptDebugging(bool value) override { Set(FScriptDebugging, value); }
  bool GetScriptDebugging() const override { return FScriptDebugging; }
  String GetPythonLibraryDir() const override { return FPythonLibraryDir; }
  bool GetAddVariablesToGlobalScope() const override { return FAddVariablesToGlobalScope; }
  void SetAddVariablesToGlobalScope(bool value) override { Set(FAddVariablesToGlobalScope, value); }
  void SetPythonLibraryDir(const String& value) override { Set(FPythonLibraryDir, value); }

 private:
  // Takes the value by reference, unlike the variables group's Set, so an unchanged library
  // directory costs a comparison and no String copy.
  template <typename T>
  void Set(T& field, const T& value) {
    if (field == value) return;
    field = value;
    FModfied = true;
  }
  bool FScriptDebugging = false, FOptionExplicit = false, FAddVariablesToGlobalScope = true;
  String FPythonLibraryDir;
};

// Registers the variables, validation and script groups, in this order.
TASKELO_API void RegisterGeneralOptions();
// The registered groups; null when not registered.
IZBVariableOptionsPtr VariableOptions();
// A pointer from any of these three functions should be fetched when needed and not kept. Each
// registration drops the options list, and the next use builds new instances; a kept pointer still
// holds the old object alive, but changes made to it do not reach the new one.
IZBValidateOptionsPtr ValidateOptions();
IZBScriptOptionsPtr ScriptOptions();

TASKELO_API_END
}  // namespace taskelo

// The property-set actions: define a set in the action list, and find one by name at run time
// to increment, log, assign, join into a variable, or save to / load from an INI file, our
// registry store or the project information side file.
#pragma once

#include "core/actions/action.h"
#include "core/base/string_list.h"

namespace taskelo {

// A forward declaration is enough here, as the header uses the type only through references and
// shared pointers.
class IPropertySet;
using IPropertySetPtr = std::shared_ptr<IPropertySet>;

// Base of the actions that look up an existing set. Execute does the lookup, the release and the
// error reports, so a derived action supplies only DoPropertySetOperation.
class TPropertySetBaseAction : public TZBAction {
  TASKELO_META_CLASS(TPropertySetBaseAction, TZBAction)
  String GetFormattedDescription() const override { return GetActionName() + u" [ " + PropertySetName + u" ]"; }
  String GetQuickHelpFilename() const override { return u"PropertySets.html"; }
  // May hold an expression; Execute fails if it is empty.
  String PropertySetName;

 protected:
  bool Execute() override;
  // Called with the set acquired. The set is released once this returns, so the reference must not
  // be kept. False means failure, and the override logs the reason itself.
  virtual bool DoPropertySetOperation(IPropertySet& set) = 0;
  // Applies lines "name=True" of values with the matching line of valuesTo; the set-values
  // routine, also the load actions' defaults.
  bool SetValues(IPropertySet& set, const TStringList& values, const TStringList& valuesTo);
  // Filled by Execute just before DoPropertySetOperation, so it holds nothing useful earlier.
  String FExpandedName;  // the run's expanded set name
};

// Holds the set instead of looking one up, hence the plain action base. The name, the set and the
// registration have to change together, which the two setters see to.
class TZBPropertySetDefineAction : public TZBAction {
  TASKELO_META_CLASS(TZBPropertySetDefineAction, TZBAction)
  ~TZBPropertySetDefineAction() override;
  String GetFormattedDescription() const override { return GetActionName() + u" [ " + FName + u" ]"; }
  String GetQuickHelpFilename() const override { return u"PropertySets.html"; }
  int GetHelpTopicID() const override { return 4690; }
  void GetChildren(const TSerializeChildProc& proc) override;
  void AddChildObject(const ISerializablePtr& child) override;
  void Loaded() override;
  String GetPropertySetName() const { return FName; }
  void SetPropertySetName(const String& value);
  IPropertySetPtr GetPropertySet() const { return FSet; }
  // Attaches the set (named after the action) and registers it.
  void SetPropertySet(const IPropertySetPtr& set);
  // The action's own list. A change reaches the set when FillExcluded next runs, at load or at
  // execution.
  TStringList ExcludedProperties;

 protected:
  bool Execute() override;

 private:
  void FillExcluded();
  String FName;
  // Null until a set is attached; Execute fails without one.
  IPropertySetPtr FSet;
};

class TZBPropertySetIncAction : public TPropertySetBaseAction {
  TASKELO_META_CLASS(TZBPropertySetIncAction, TPropertySetBaseAction)
  String GetFormattedDescription() const override {
    return u"PropertySet [ " + PropertySetName + u" ] increment [ " + TheProperty + u" ]";
  }
  int GetHelpTopicID() const override { return 4760; }
  String TheProperty;
  // A negative number lowers the value.
  std::int32_t IncrementBy = 1;

 protected:
  bool DoPropertySetOperation(IPropertySet& set) override;
};

class TZBPropertySetLogAction : public TPropertySetBaseAction {
  TASKELO_META_CLASS(TZBPropertySetLogAction, TPropertySetBaseAction)
  int GetHelpTopicID() const override { return 4770; }
 protected:
  bool DoPropertySetOperation(IPropertySet& set) override;
};

class TZBPropertySetSetValuesAction : public TPropertySetBaseAction {
  TASKELO_META_CLASS(TZBPropertySetSetValuesAction, TPropertySetBaseAction)
  int GetHelpTopicID() const override { return 4780; }
  // Lines of the form name=True or name=False. Each is paired by position with a line of
  // SetValuesTo, so inserting or removing a line in one list shifts the pairs unless the other
  // follows.
  TStringList ValuesToSet;
  TStringList SetValuesTo;
 protected:
  bool DoPropertySetOperation(IPropertySet& set) override { return SetValues(set, ValuesToSet, SetValuesTo); }
};

class TZBPropertySetToVariableAction : public TPropertySetBaseAction {
  TASKELO_META_CLASS(TZBPropertySetToVariableAction, TPropertySetBaseAction)
  String GetFormattedDescription() const override {
    return u"PropertySet  [ " + PropertySetName + u" ] To Variable [ " + ZBVariable + u" ]";
  }
  int GetHelpTopicID() const override { return 4790; }
  bool Validate(const IZBActionValidationErrorPtr& error) override;
  // The order here is the order of the values in the joined text.
  TStringList ChosenProperties;
  TVariableName ZBVariable;
  // All five are expanded at run time, which is why the pad length is text; left blank, it means
  // no padding.
  String Prefix, Suffix, Separator, PadLength, PadCharacter;
 protected:
  bool DoPropertySetOperation(IPropertySet& set) override;
};

// Leaves DoPropertySetOperation unimplemented and so stays abstract. It gives the load actions
// their default values.
class TZBPropertySetLoadAction : public TPropertySetBaseAction {
  TASKELO_META_CLASS(TZBPropertySetLoadAction, TPropertySetBaseAction)
  TStringList ValuesToSet;
  TStringList SetValuesTo;
 protected:
  // Returns false if a default cannot be expanded or set, and the load then fails too.
  bool ApplyDefaults(IPropertySet& set);
};

class TZBPropertySetSaveToINIAction : public TPropertySetBaseAction {
  TASKELO_META_CLASS(TZBPropertySetSaveToINIAction, TPropertySetBaseAction)
  String GetFormattedDescription() const override {
    return u"PropertySet  [ " + PropertySetName + u" ] Save To [ " + INIFilename + u" ]";
  }
  int GetHelpTopicID() const override { return 4700; }
  String INIFilename, Section;
 protected:
  bool DoPropertySetOperation(IPropertySet& set) override;
};

class TZBPropertySetLoadFromINIAction : public TZBPropertySetLoadAction {
  TASKELO_META_CLASS(TZBPropertySetLoadFromINIAction, TZBPropertySetLoadAction)
  String GetFormattedDescription() const override {
    return u"PropertySet  [ " + PropertySetName + u" ] Load From [ " + INIFilename + u" ]";
  }
  int GetHelpTopicID() const override { return 4730; }
  // Covers a missing section as well as a missing file. When false, the defaults are applied
  // instead.
  bool FailIfFileMissing = true;
  String INIFilename, Section;
 protected:
  bool DoPropertySetOperation(IPropertySet& set) override;
};

class TZBPropertySetSaveToRegAction : public TPropertySetBaseAction {
  TASKELO_META_CLASS(TZBPropertySetSaveToRegAction, TPropertySetBaseAction)
  String GetFormattedDescription() const override {
    return u"PropertySet  [ " + PropertySetName + u" ] Save To [ " + RegKey + u" ]";
  }
  int GetHelpTopicID() const override { return 4710; }
  // Holds the root key as a number, with 0 standing for HKEY_CURRENT_USER.
  std::uint32_t RegRoot = 0;
  String RegKey;
 protected:
  bool DoPropertySetOperation(IPropertySet& set) override;
};

class TZBPropertySetLoadFromRegAction : public TZBPropertySetLoadAction {
  TASKELO_META_CLASS(TZBPropertySetLoadFromRegAction, TZBPropertySetLoadAction)
  String GetFormattedDescription() const override {
    return u"PropertySet  [ " + PropertySetName + u" ] Load From [ " + RegKey + u" ]";
  }
  int GetHelpTopicID() const override { return 4740; }
  std::uint32_t RegRoot = 0;
  String RegKey;
  // When false, a missing key leads to the defaults. A single missing value is skipped under
  // either setting.
  bool FailIfRegKeyMissing = true;
 protected:
  bool DoPropertySetOperation(IPropertySet& set) override;
};

// Needs no target of its own: the values go into the owning project's information, in a section
// called after the expanded set name.
class TZBPropertySetSaveToZBDAction : public TPropertySetBaseAction {
  TASKELO_META_CLASS(TZBPropertySetSaveToZBDAction, TPropertySetBaseAction)
  String GetFormattedDescription() const override {
    return u"PropertySet  [ " + PropertySetName + u" ] Save to Proj Info";
  }
  int GetHelpTopicID() const override { return 4720; }
 protected:
  bool DoPropertySetOperation(IPropertySet& set) override;
};

class TZBPropertySetLoadFromZBDAction : public TZBPropertySetLoadAction {
  TASKELO_META_CLASS(TZBPropertySetLoadFromZBDAction, TZBPropertySetLoadAction)
  String GetFormattedDescription() const override {
    return u"PropertySet  [ " + PropertySetName + u" ] Load From Proj Info";
  }
  int GetHelpTopicID() const override { return 4750; }
  // Here it concerns a missing section. Unlike in the INI load it starts as false, so loading
  // before the first save applies the defaults.
  bool FailIfFileMissing = false;
 protected:
  bool DoPropertySetOperation(IPropertySet& set) override;
};

// Calls after the first have no effect.
void RegisterPropertySetActions();

}  // namespace taskelo

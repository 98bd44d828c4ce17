// The variable actions: Set Variable, Append To Variable, Reset Variable to Default, If Variable
// Defined and the deprecated Define Variable. They read and write the variables of a running
// project through the action's own variable operations.
#pragma once

#include <mutex>

#include "core/actions/action.h"
#include "core/base/type_info.h"
#include "core/variables/variables_interfaces.h"

namespace taskelo {

TASKELO_ENUM(TZBSetVariableModifier, std::uint8_t, smNone, smTrim, smTrimLeft, smTrimRight,
             smIncludeTrailingBackSlash, smExcludeTrailingBackSlash, smExtractFileName, smExtractFilePath,
             smExtractFileDrive, smExtractFileExt, smShortFileName, smAddQuotes, smAddDoubleQuotes, smStripQuotes,
             smIncrement, smDeincrement, smLowerCase, smUpperCase, smEncrypt, smDecrypt, smRemoveFileExt);
TASKELO_ENUM(TZBSetVariableForceType, std::uint8_t, ftDefault, ftString, ftInteger, ftFloat, ftBoolean, ftDateTime,
             ftPassword);
TASKELO_ENUM(TAppendSeparator, std::uint8_t, sepNone, sepCRLF, sepTab);

// The typed value a text stands for when no type is forced: a 32-bit integer, else a number,
// else "TRUE"/"FALSE" in any case, else the text.
Variant CreateValueType(const String& text);
Variant CreateValueType(String&& text);
// The modifier's name in descriptions ("" for smNone).
String SetVariableModifierName(TZBSetVariableModifier modifier);

class TSetVariableAction : public TZBAction {
  TASKELO_META_CLASS(TSetVariableAction, TZBAction)
  ~TSetVariableAction() override;
  String GetFormattedDescription() const override;
  bool IsFormattedDescription(const String& text) const override;
  String GetQuickHelpFilename() const override { return u"Plugins\\SetVariable.html"; }
  int GetHelpTopicID() const override { return 510; }
  void GetPropertyAlias(TStringList& list) override;
  void GetPropertyHelp(TStringList& list) override;

  String GetToken();
  void SetToken(const String& value);
  bool IsNewValueStored() const { return ForceType != ftPassword; }
  bool IsTokenStored() const { return ForceType == ftPassword; }

  String NewValue;
  TVariableName VariableName;
  TZBSetVariableModifier Modifier = smNone;
  bool ApplyToExisting = false;
  TZBSetVariableForceType ForceType = ftDefault;
  bool DoExpandExpression = true;
  bool RunsInline() const override { return true; }

 protected:
  bool Execute() override;

 private:
  // Applies the modifier, logging what it did.
  String ApplyModifier(String value);
  // Stores into the variable named, already looked up in ns (variable): a plain store follows its
  // type.
  void Store(String value, const IVariableNameSpacePtr& ns, const IVariablePtr& variable);
  String FormatDescription(bool secret) const;

  // The last description made and what it was made of, made again only when one of these has
  // changed. Made at the second ask (Description(), from any thread): a run asks once, at the
  // action's start, so an action run once (most are) keeps nothing; one run in a loop, or shown
  // by a host, keeps it.
  struct TDescriptionCache {
    std::mutex Lock;
    bool Valid = false;                                // guarded by Lock, as the rest
    bool Secret = false;
    bool ApplyToExisting = false;
    TZBSetVariableModifier Modifier = smNone;
    TZBSetVariableForceType ForceType = ftDefault;
    String NewValue;
    String VariableName;
    String Text;
  };
  TDescriptionCache& Description() const;
  mutable std::atomic<TDescriptionCache*> FDescription{nullptr};
  mutable std::atomic<bool> FDescriptionAsked{false};
};

class TAppendToVariableAction : public TZBAction {
  TASKELO_META_CLASS(TAppendToVariableAction, TZBAction)
  String GetFormattedDescription() const override { return GetActionName() + u"[" + VariableName + u"]"; }
  String GetQuickHelpFilename() const override { return u"Plugins\\AppendVariable.html"; }
  void GetHiddenProperties(TStringList& list) override;
  void Loaded() override;
  bool Validate(const IZBActionValidationErrorPtr& error) override;
  bool RunsInline() const override { return true; }

  bool SeparateWithCRLF = false;
  bool SeparateWithTAB = false;
  bool ExpandVariables = true;
  String NewValue;
  TVariableName VariableName;
  TAppendSeparator Separator = sepNone;

 protected:
  bool Execute() override;
};

class TZBResetVariableAction : public TZBAction {
  TASKELO_META_CLASS(TZBResetVariableAction, TZBAction)
  String GetFormattedDescription() const override { return u"Reset variable " + ZBVariable + u" to default"; }
  String GetQuickHelpFilename() const override { return u"ResetVariable.html"; }
  int GetHelpTopicID() const override { return 5250; }
  TVariableName ZBVariable;

 protected:
  bool Execute() override;
};

class TZBIfVariableDefined : public TZBAction, public virtual IDecisionAction {
  TASKELO_META_CLASS(TZBIfVariableDefined, TZBAction)
  TZBActionType GetActionType() const override { return atIfThenAction; }
  String GetFormattedDescription() const override { return GetActionName() + u" [" + ZBVariable + u"]"; }
  String GetQuickHelpFilename() const override { return u"IfVariableDefined.html"; }
  int GetHelpTopicID() const override { return 5190; }
  bool TestResult() override { return FDefined.load() != Invert; }

  bool FailIfNotDefined = false;
  TVariableName ZBVariable;
  bool Invert = false;

 protected:
  bool Execute() override;
  void GetNextActionSource(TZBNextActionSourceState state, TZBNextAction& next) override;

 private:
  std::atomic<bool> FDefined{false};
};

class TZBDefineVariableAction : public TZBAction {
  TASKELO_META_CLASS(TZBDefineVariableAction, TZBAction)
  String GetFormattedDescription() const override { return GetActionName() + u" [ Project : " + ZBVariable + u"]"; }
  String GetQuickHelpFilename() const override { return u"DefineVariable.html"; }
  int GetHelpTopicID() const override { return 5240; }
  void GetPropertyAlias(TStringList& list) override;
  void GetPropertyHelp(TStringList& list) override;

  String ZBVariable;
  String DefaultValue;
  bool EnvironmentVariable = false;
  bool Macro = false;
  bool Persistent = false;
  bool FailIfAlreadyDefined = false;
  bool SetDefaultIfUndefined = true;
  bool SetOptionsIfDefined = false;
  bool ExpandExpressionBeforeSetting = false;
  TVariableType BasicType = btVariant;
  String FormatString;

 protected:
  bool Execute() override;
};

// Adds the variable actions to the built-in registrations (category "Variables").
void RegisterVariableActions();

}  // namespace taskelo

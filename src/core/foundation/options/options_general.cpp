/*
 * Implements the option groups for variables, validation and script debugging, which hold their
 * settings in fields and exchange them with a section of the options file. Each group publishes
 * its settings as named properties, and its SaveOptions and LoadOptions meet only through the
 * value names, so a name has to be spelled alike in both. RegisterGeneralOptions must run first;
 * the accessor functions then fetch the loaded instance from the options service by category and
 * name and cast it to its interface.
 */
#include "core/foundation/options/options_general.h"

#include "core/foundation/metadata/class_info.h"
#include "core/base/exceptions.h"
#include "core/base/text/sets.h"
#include "core/base/text/string_utils.h"

namespace taskelo {

namespace {

// Serves as the read default and as the fallback for unreadable text. It must list the same types
// as the constructor, both without vsParameters, and only names found in SenseListSetInfo, because
// parsing the fallback is not guarded by a further handler.
constexpr char16_t kSenseListDefault[] =
    u"[vsLocal,vsProject,vsSystem,vsEnvironment,vsPropertySet,vsFileSet,vsActionListParameters]";

const TSetTypeInfo& SenseListSetInfo() {
  // A function-local static is built once, on first use, and C++ makes that initialisation
  // thread-safe.
  static const TSetTypeInfo info = [] {
    TSetTypeInfo i;
    // The conversions pass a bare bit mask, so a name is tied to its type by position alone: bits
    // 0 and 2, mask 5, read as vsLocal and vsProject. The order must follow the enumeration; a
    // name inserted in the middle would shift the meaning of those after it.
    i.Names = {u"vsLocal",       u"vsParameters",  u"vsProject", u"vsSystem",
               u"vsEnvironment", u"vsPropertySet", u"vsFileSet", u"vsActionListParameters"};
    return i;
  }();
  return info;
}

}  // namespace

// --- Variables ---

TASKELO_DEFINE_META(TZBVariableOptions, TZBOptionsObject) {
  using C = TZBVariableOptions;
  meta.Property(u"ResetVarsOnRunSelected", &C::GetResetVarsOnRunSelected, &C::SetResetVarsOnRunSelected);
  meta.Property(u"ResetVarsOnRunSelectedAndChild", &C::GetResetVarsOnRunSelectedAndChild,
                &C::SetResetVarsOnRunSelectedAndChild);
  meta.Property(u"ResetVarsOnRunFromCurrent", &C::GetResetVarsOnRunFromCurrent, &C::SetResetVarsOnRunFromCurrent);
  // The property and the stored value are spelled "ToolTips", the C++ members "Tooltips". Changing
  // the stored spelling would lose the setting in existing files.
  meta.Property(u"ShowCurrentValueInToolTips", &C::GetShowCurrentValueInTooltips, &C::SetShowCurrentValueInTooltips);
  meta.Property(u"VariablesEditDlgProjectWidth", &C::GetVariablesEditDlgProjectWidth,
                &C::SetVariablesEditDlgProjectWidth);
  meta.Property(u"VariablesEditDlgSystemWidth", &C::GetVariablesEditDlgSystemWidth, &C::SetVariablesEditDlgSystemWidth);
  meta.Property(u"VariablesEditDlgCommentPos", &C::GetVariablesEditDlgCommentPos, &C::SetVariablesEditDlgCommentPos);
  meta.Property(u"EnableVariableSense", &C::GetEnableVariableSense, &C::SetEnableVariableSense);
  meta.Property(u"VariableSenseListTypes", &C::GetVariableSenseListTypes, &C::SetVariableSenseListTypes);
}

// These values count for a group that has not been loaded, or whose load failed even from the
// empty reader; otherwise LoadOptions overwrites them.
TZBVariableOptions::TZBVariableOptions()
    : FVariableSenseListTypes{vsLocal, vsProject, vsSystem, vsEnvironment, vsPropertySet, vsFileSet,
                              vsActionListParameters} {}

String TZBVariableOptions::SenseListTypesToString(TZBVariableSenseListTypes value) {
  return TSetUtils::SetToStringZB(SenseListSetInfo(), static_cast<std::uint32_t>(value.Mask()));
}

TZBVariableSenseListTypes TZBVariableOptions::StringToSenseListTypes(const String& text) {
  // vsUser was an element of older versions.
  const TReplaceFlags flags(rfReplaceAll | rfIgnoreCase);
  // The form with the comma goes first: "[vsLocal,vsUser,vsProject]" becomes
  // "[vsLocal,vsProject]", where the reverse order would leave two commas in a row. The second
  // replacement catches the name without a comma after it, so "[vsUser]" becomes "[]".
  const String cleaned = SuperFastStringReplace(SuperFastStringReplace(text, u"vsUser,", u"", flags), u"vsUser", u"", flags);
  return TZBVariableSenseListTypes::FromMask(TSetUtils::StringToSetZB(SenseListSetInfo(), cleaned));
}

void TZBVariableOptions::SaveOptions(const IZBOptionsWriterPtr& writer) {
  TZBOptionsObject::SaveOptions(writer);
  writer->WriteBool(u"ResetVarsOnRunSelected", FResetVarsOnRunSelected);
  writer->WriteBool(u"ResetVarsOnRunSelectedAndChild", FResetVarsOnRunSelectedAndChild);
  writer->WriteBool(u"ResetVarsOnRunFromCurrent", FResetVarsOnRunFromCurrent);
  writer->WriteBool(u"ShowCurrentValueInToolTips", FShowCurrentValueInTooltips);
  writer->WriteInteger(u"VariablesEditDlgProjectWidth", FProjectWidth);
  writer->WriteInteger(u"VariablesEditDlgSystemWidth", FSystemWidth);
  writer->WriteInteger(u"VariablesEditDlgCommentPos", FCommentPos);
  writer->WriteBool(u"EnableVariableSense", FEnableVariableSense);
  // Stored as names instead of the mask, so the text in the file does not depend on bit numbers.
  writer->WriteString(u"VariableSenseListTypes", SenseListTypesToString(FVariableSenseListTypes));
}

void TZBVariableOptions::LoadOptions(const IZBOptionsReaderPtr& reader) {
  TZBOptionsObject::LoadOptions(reader);
  // The defaults passed to these reads are what a user without stored values gets. They also apply
  // after a failed load, when the group is read again from a reader that returns each default.
  FProjectWidth = reader->ReadInteger(u"VariablesEditDlgProjectWidth", 0);
  FSystemWidth = reader->ReadInteger(u"VariablesEditDlgSystemWidth", 0);
  FCommentPos = reader->ReadInteger(u"VariablesEditDlgCommentPos", 85);
  FResetVarsOnRunSelected = reader->ReadBool(u"ResetVarsOnRunSelected", true);
  FResetVarsOnRunSelectedAndChild = reader->ReadBool(u"ResetVarsOnRunSelectedAndChild", true);
  FResetVarsOnRunFromCurrent = reader->ReadBool(u"ResetVarsOnRunFromCurrent", true);
  FShowCurrentValueInTooltips = reader->ReadBool(u"ShowCurrentValueInToolTips", false);
  FEnableVariableSense = reader->ReadBool(u"EnableVariableSense", true);
  const String text = reader->ReadString(u"VariableSenseListTypes", kSenseListDefault);
  try {
    // Only a conversion error is handled here. Any other exception leaves the method, and the
    // options list then replaces the whole group by one with default values.
    FVariableSenseListTypes = StringToSenseListTypes(text);
  } catch (const EConvertError& e) {
    // A hand-edited name must not cost the user the other settings.
    FVariableSenseListTypes = StringToSenseListTypes(kSenseListDefault);
    // During a load this lands in the list's load errors as well as in the log. The message quotes
    // the stored text, which is why it was kept in a variable of its own.
    ReportOptionsLoadError(u"Options Variables: VariableSenseListTypes \"" + text + u"\" could not be read (" +
                           e.Message() + u"); the default is used");
  }
}

// --- Validation ---

TASKELO_DEFINE_META(TZBValidateOptions, TZBOptionsObject) {
  using C = TZBValidateOptions;
  meta.Property(u"AutoValidation", &C::GetAutoValidation, &C::SetAutoValidation);
  meta.Property(u"ValidateOnRun", &C::GetValidateOnRun, &C::SetValidateOnRun);
  meta.Property(u"ValidateOnRunSel", &C::GetValidateOnRunSel, &C::SetValidateOnRunSel);
  meta.Property(u"ValidateOnRunFrom", &C::GetValidateOnRunFrom, &C::SetValidateOnRunFrom);
}

void TZBValidateOptions::SaveOptions(const IZBOptionsWriterPtr& writer) {
  TZBOptionsObject::SaveOptions(writer);
  writer->WriteBool(u"AutoValidation", FAutoValidation);
  writer->WriteBool(u"ValidateOnRun", FValidateOnRun);
  writer->WriteBool(u"ValidateOnRunSel", FValidateOnRunSel);
}

void TZBValidateOptions::LoadOptions(const IZBOptionsReaderPtr& reader) {
  TZBOptionsObject::LoadOptions(reader);
  // A missing value counts as true, so with an empty file these three checks are switched on.
  FAutoValidation = reader->ReadBool(u"AutoValidation", true);
  FValidateOnRun = reader->ReadBool(u"ValidateOnRun", true);
  FValidateOnRunSel = reader->ReadBool(u"ValidateOnRunSel", true);
}

// --- Scripting ---

TASKELO_DEFINE_META(TZBScriptDebuggerOptions, TZBOptionsObject) {
  using C = TZBScriptDebuggerOptions;
  meta.Property(u"EnableScriptDebugging", &C::GetScriptDebugging, &C::SetScriptDebugging);
  meta.Property(u"OptionExplicit", &C::GetOptionExplicit, &C::SetOptionExplicit);
  meta.Property(u"PythonLibraryDir", &C::GetPythonLibraryDir, &C::SetPythonLibraryDir);
  meta.Property(u"AddVariablesToGlobalScope", &C::GetAddVariablesToGlobalScope, &C::SetAddVariablesToGlobalScope);
}

void TZBScriptDebuggerOptions::SaveOptions(const IZBOptionsWriterPtr& writer) {
  TZBOptionsObject::SaveOptions(writer);
  writer->WriteBool(u"EnableScriptDebugging", FScriptDebugging);
  writer->WriteBool(u"OptionExplicit", FOptionExplicit);
  writer->WriteString(u"PythonLibraryDir", FPythonLibraryDir);
  writer->WriteBool(u"AddVariablesToGlobalScope", FAddVariablesToGlobalScope);
}

// The script debugging flag is read in two steps, the older name supplying the default for the
// newer one. If only "DebugDisplayScriptError" is stored, as false, the result is false; if both
// are stored, "EnableScriptDebugging" wins; if neither is, the result is true. Once saved, the
// flag is found under the newer name.
void TZBScriptDebuggerOptions::LoadOptions(const IZBOptionsReaderPtr& reader) {
  TZBOptionsObject::LoadOptions(reader);
  // Older versions kept the flag as "DebugDisplayScriptError"; it is read, never written.
  FScriptDebugging = reader->ReadBool(u"EnableScriptDebugging", reader->ReadBool(u"DebugDisplayScriptError", true));
  FOptionExplicit = reader->ReadBool(u"OptionExplicit", false);
  FPythonLibraryDir = reader->ReadString(u"PythonLibraryDir", u"");
  FAddVariablesToGlobalScope = reader->ReadBool(u"AddVariablesToGlobalScope", true);
}

// --- Registration and accessors ---

void RegisterGeneralOptions() {
  auto service = OptionsService();
  // Each registration drops the current options list, so these calls belong before the first
  // lookup; later they would force all groups to be loaded again. The picture name is not used by
  // this library's service.
  service->RegisterOption(TZBOptionsObjectClass::Of<TZBVariableOptions>(), u"VARIABLESOPT");
  service->RegisterOption(TZBOptionsObjectClass::Of<TZBValidateOptions>(), u"VALIDATEOPTS");
  service->RegisterOption(TZBOptionsObjectClass::Of<TZBScriptDebuggerOptions>(), u"SCRIPTDEBUGOPT");
}

// Ask anew instead of keeping the pointer for long: after the list is reset, a new lookup returns
// a different instance, and the one held no longer belongs to the current list.
IZBVariableOptionsPtr VariableOptions() {
  return Supports<IZBVariableOptions>(
      OptionsService()->LookupOptionsObject(TZBVariableOptions::GetCategory(), TZBVariableOptions::GetName()));
}

IZBValidateOptionsPtr ValidateOptions() {
  return Supports<IZBValidateOptions>(
      OptionsService()->LookupOptionsObject(TZBValidateOptions::GetCategory(), TZBValidateOptions::GetName()));
}

// Category and name come from the same static functions that RegisterOption builds its key from,
// so registration and lookup cannot drift apart.
IZBScriptOptionsPtr ScriptOptions() {
  return Supports<IZBScriptOptions>(OptionsService()->LookupOptionsObject(TZBScriptDebuggerOptions::GetCategory(),
                                                                          TZBScriptDebuggerOptions::GetName()));
}

}  // namespace taskelo

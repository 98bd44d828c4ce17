/*
 * Finds a named property set at run time and reads or changes its values, and keeps the set of a
 * define action registered under its name. The shared Execute acquires the set, stores the
 * expanded name, calls DoPropertySetOperation and releases the set however that ends. Saves and
 * the registry load walk the set's own property list, while the INI and project information loads
 * walk the stored names and skip those the set lacks. ObjectID and Name are left out of both
 * walks. A failure part way does not undo properties already set.
 */
#include "core/builtin/property_set_actions.h"

#include "core/actions/action_service.h"
#include "core/foundation/metadata/class_info.h"
#include "core/foundation/services/project_interface.h"
#include "core/base/secrets/ini_file.h"
#include "core/base/secrets/mini_reg.h"
#include "core/base/io/path.h"
#include "core/project/project_object_interfaces.h"
#include "core/project/property_set_interfaces.h"
#include "core/serialization/serialization_registry.h"
#include "platform/com/strings_object.h"

namespace taskelo {

namespace {

// The set's own identity, never walked as a property.
bool IsIdentity(const String& name) { return name == u"ObjectID" || name == u"Name"; }

// Splits the comma-separated property list, trims each part and drops blanks and identity names:
// "ObjectID, Name, Width,Height" gives Width and Height. An empty list gives no names, as its
// single part is blank.
std::vector<String> PropertyNames(IPropertySet& set) {
  std::vector<String> names;
  const String list = set.GetPropertyList();
  std::size_t pos = 0;
  while (pos <= list.size()) {
    std::size_t end = list.find(u',', pos);
    if (end == String::npos) end = list.size();
    String name = Trim(list.substr(pos, end - pos));
    if (!name.empty() && !IsIdentity(name)) names.push_back(name);
    // After the last part end is the list's size, so pos lands one past it and the loop stops.
    pos = end + 1;
  }
  return names;
}

// Holds a property set for the length of a scope: the constructor acquires the object by name and
// the destructor gives it back to the same service, on early returns and exceptions too.
class TSetAcquisition {
 public:
  TSetAcquisition(const TZBAction& action, const String& name) : FService(action.GetProjectObjectService()) {
    if (FService) FObject = FService->AquireProjectObject(name, cPropertySetObjectCategory);
    // An object can be found and still not support IPropertySet. FSet is then null while FObject
    // is kept, so the destructor still releases it.
    FSet = Supports<IPropertySet>(FObject);
  }
  ~TSetAcquisition() {
    if (FService && FObject) FService->ReleaseObject(FObject);
  }
  IPropertySetPtr Set() const { return FSet; }

 private:
  IProjectObjectServicePtr FService;
  IProjectObjectPtr FObject;
  IPropertySetPtr FSet;
};

String RegPath(const String& key, const String& name) {
  String k = key;
  while (!k.empty() && k.back() == u'\\') k.pop_back();
  return k + u"\\" + name;
}

}  // namespace

// --- Base ---

bool TPropertySetBaseAction::Execute() {
  if (PropertySetName.empty()) {
    SendMessage(u"Property set name is not set", Error);
    return false;
  }
  try {
    // Lives until the try block is left, so the set stays acquired through the whole operation and
    // is released before either handler runs.
    TSetAcquisition acquired(*this, PropertySetName);
    IPropertySetPtr set = acquired.Set();
    if (!set) {
      SendMessage(u"Property set object not found: " + PropertySetName, Error);
      return false;
    }
    // Must be set before the operation starts, because the project information actions use it as
    // their section name.
    FExpandedName = ExpandExpression(PropertySetName, true);
    return DoPropertySetOperation(*set);
  } catch (const EFailAction&) {
    // EFailAction goes on to the caller unchanged; the project information actions throw it when
    // they have no project. Other standard exceptions end as two error messages and a false
    // result.
    throw;
  } catch (const std::exception& e) {
    SendMessage(u"An error occured : ", Error);
    SendMessage(ExceptionMessage(e), Error);
    return false;
  }
}

// Works in two passes: the first collects the indexes of lines whose value reads as true, so the
// count can be logged before anything changes; the second pairs each index with the same line of
// valuesTo. With values Width=True, Height=False, Depth=True and valuesTo 10, 20, the indexes are
// 0 and 2: Width gets 10, and Depth, having no third line, gets the expansion of an empty text.
bool TPropertySetBaseAction::SetValues(IPropertySet& set, const TStringList& values, const TStringList& valuesTo) {
  std::vector<int> chosen;
  for (int i = 0; i < values.Count(); ++i) {
    bool on = false;
    // A value that does not read as a Boolean counts as not chosen, not as an error.
    if (TryStrToBool(values.ValueFromIndex(i), on) && on) chosen.push_back(i);
  }
  SendMessage(u"Setting " + IntToStr(static_cast<std::int64_t>(chosen.size())) + u" property values on PropertySet " +
                  set.Get_Name(),
              Information);
  for (int i : chosen) {
    const String name = values.Names(i);
    String value;
    // Expansion comes before the check that the set has the property, so a failing expression
    // stops the action even for a name that would be skipped.
    if (!TryExpandExpression(name, i < valuesTo.Count() ? valuesTo[i] : String(), value, false)) return false;
    // Such names are passed over without a message, though the count logged above includes them.
    if (IsIdentity(name) || !set.HasProperty(name)) continue;
    try {
      set.SetPropertyAsString(name, value, true);
    } catch (const std::exception& e) {
      SendMessage(u"Error setting " + name + u" to " + value, Error);
      SendMessage(ExceptionMessage(e), Error);
      // Properties set on earlier turns of the loop keep their new values.
      return false;
    }
    SendMessage(u"Property " + name + u" set to " + value, Information);
  }
  return true;
}

// Declares the set name once for the actions below, which name this class as their metadata
// parent, directly or through the load base.
TASKELO_DEFINE_META(TPropertySetBaseAction, TZBAction) {
  meta.Property(u"PropertySetName", &TPropertySetBaseAction::PropertySetName);
}

// --- Define ---

TZBPropertySetDefineAction::~TZBPropertySetDefineAction() {
  // Destructors are noexcept by default, so an exception leaving this one would end the program.
  try {
    if (auto service = GetProjectObjectService(); service && FSet) service->UnRegisterObject(FSet);
  } catch (...) {
  }
}

// Replaces the set's exclusion list with the action's. Clearing first keeps a repeated call, from
// Execute after Loaded, from doubling the entries.
void TZBPropertySetDefineAction::FillExcluded() {
  if (!FSet) return;
  if (auto excluded = FSet->Get_ExcludedProperties()) {
    excluded->Clear();
    for (int i = 0; i < ExcludedProperties.Count(); ++i) excluded->Add(ExcludedProperties[i]);
  }
}

// The set takes the action's name before it is registered, so that it enters the service under
// that name. A null argument only clears FSet.
void TZBPropertySetDefineAction::SetPropertySet(const IPropertySetPtr& set) {
  FSet = set;
  if (!FSet) return;
  FSet->Set_Name(FName);
  if (auto service = GetProjectObjectService()) service->RegisterObject(FSet);
}

// Gives the action and its set a name that no other set holds. A free or unchanged name is taken
// as it is; a taken one is prefixed until it is free, so Db becomes Copy_of_Db, or
// Copy_of_Copy_of_Db if that is taken too. A blank value is ignored and the old name stays.
void TZBPropertySetDefineAction::SetPropertySetName(const String& value) {
  if (value.empty()) return;
  auto service = GetProjectObjectService();
  // The order of the tests matters: the duplicate check needs a service, and an unchanged name
  // must pass before the set's own entry could count as a duplicate.
  if (!service || value == FName || !service->IsDuplicateObject(value, cPropertySetObjectCategory)) {
    if (service && FSet && value != FName) {
      // Taken out under the old name and put back under the new one, so that the registration and
      // the set's name change together.
      service->UnRegisterObject(FSet);
      FName = value;
      FSet->Set_Name(value);
      service->RegisterObject(FSet);
      return;
    }
    // Reached without a service, without a set or with an unchanged name, so there is no
    // registration to move.
    FName = value;
    if (FSet) FSet->Set_Name(value);
    return;
  }
  // Unregistering before the search stops the set's own entry from counting as a duplicate: a set
  // called Copy_of_Db that is asked to become Db, while another set holds Db, ends as Copy_of_Db
  // again.
  if (FSet) service->UnRegisterObject(FSet);
  String name = value;
  while (service->IsDuplicateObject(name, cPropertySetObjectCategory)) name = u"Copy_of_" + name;
  FName = name;
  if (FSet) {
    FSet->Set_Name(name);
    service->RegisterObject(FSet);
  }
}

// Offers the set as a child object if it can be serialized. AddChildObject is the way back: it
// takes a child that is a property set as FSet.
void TZBPropertySetDefineAction::GetChildren(const TSerializeChildProc& proc) {
  TZBAction::GetChildren(proc);
  if (auto s = Supports<ISerializable>(FSet)) proc(s);
}

void TZBPropertySetDefineAction::AddChildObject(const ISerializablePtr& child) {
  if (auto set = Supports<IPropertySet>(child)) {
    // Names and registers the set at once, with whatever FName holds at this point; Loaded sets
    // the name again afterwards.
    SetPropertySet(set);
    return;
  }
  TZBAction::AddChildObject(child);
}

void TZBPropertySetDefineAction::Loaded() {
  TZBAction::Loaded();
  if (!FSet) return;
  FSet->Set_Name(FName);
  auto service = GetProjectObjectService();
  // SetPropertySet may have registered the set already, so it is registered here only if nothing
  // is found under the name.
  if (service && !service->GetRegisteredObject(FName, cPropertySetObjectCategory)) service->RegisterObject(FSet);
  FillExcluded();
}

// Changes no property values: it checks the name and the set, then refreshes the exclusion list. A
// name with a space is refused only here, at run time; the setter accepts it.
bool TZBPropertySetDefineAction::Execute() {
  if (FName.empty()) {
    SendMessage(u"Property set name is blank", Error);
    return false;
  }
  if (!FSet) {
    SendMessage(u"Property set object is nil - have you set the property set name?", Error);
    return false;
  }
  if (FName.find(u' ') != String::npos) {
    SendMessage(u"PropertySet names cannot contain spaces.", Error);
    return false;
  }
  FillExcluded();
  return true;
}

// --- Increment, log, to variable ---

bool TZBPropertySetIncAction::DoPropertySetOperation(IPropertySet& set) {
  String name;
  if (!TryExpandExpression(u"The Property", TheProperty, name, true)) return false;
  // A property the set lacks is not an error: the action succeeds without a change or a message.
  if (!set.HasProperty(name)) return true;
  const String text = set.GetPropertyAsString(name, false);
  std::int64_t value;
  // The present value must be a whole number that fits 32 bits; 2147483648 is refused with the
  // same message as plain text.
  if (!TryStrToInt64(text, value) || value < INT32_MIN || value > INT32_MAX) {
    SendMessage(u"Error converting property value \"" + MessageValue(text) + u"\" to integer: '" + MessageValue(text) +
                    u"' is not a valid integer value",
                Error);
    return false;
  }
  // The sum is formed in 64 bits because value is 64 bits wide, so adding 1 to 2147483647 does not
  // overflow.
  const String next = IntToStr(value + IncrementBy);
  set.SetPropertyAsString(name, next, false);
  SendMessage(u"Property " + name + u" is now " + next, Information);
  return true;
}

bool TZBPropertySetLogAction::DoPropertySetOperation(IPropertySet& set) {
  // PropertyNames leaves out ObjectID and Name, so they are not logged.
  for (const String& name : PropertyNames(set))
    SendMessage(u"Property " + name + u" is set to " + set.GetPropertyAsString(name, false), Information);
  return true;
}

bool TZBPropertySetToVariableAction::Validate(const IZBActionValidationErrorPtr& error) {
  // Tests the texts before expansion. A pad character without a length passes, and then no padding
  // is done.
  if (!PadLength.empty() && PadCharacter.empty()) {
    error->AddError(u"Pad Character", u"A Pad Character must be specified", nullptr);
    return false;
  }
  return true;
}

// Joins the chosen values in list order between prefix and suffix. With prefix (, separator -,
// suffix ), pad length 3, pad character 0 and the values 7, 42 and 1234, the text is
// (007-042-1234): short values are filled on the left and long ones are not cut.
bool TZBPropertySetToVariableAction::DoPropertySetOperation(IPropertySet& set) {
  String prefix, separator, suffix, padLength, padChar;
  if (!TryExpandExpression(u"Prefix", Prefix, prefix, false) ||
      !TryExpandExpression(u"Separator", Separator, separator, false) ||
      !TryExpandExpression(u"Suffix", Suffix, suffix, false) ||
      !TryExpandExpression(u"Pad Length", PadLength, padLength, false) ||
      !TryExpandExpression(u"Pad Character", PadCharacter, padChar, false))
    return false;
  // A blank or non-numeric length becomes -1, which turns padding off.
  const int length = StrToIntDef(padLength, -1);
  if (ZBVariable.empty()) {
    SendMessage(u"ZB Variable has not been set", Error);
    return false;
  }
  String text = prefix;
  for (int i = 0; i < ChosenProperties.Count(); ++i) {
    String v = set.GetPropertyAsString(ChosenProperties[i], false);
    // The sign is tested before the cast, since -1 as a size_t would be a huge width. The test for
    // an empty pad text guards padChar[0]; further characters of it are ignored.
    if (length >= 0 && !padChar.empty() && v.size() < static_cast<std::size_t>(length))
      v.insert(0, static_cast<std::size_t>(length) - v.size(), padChar[0]);
    // Decided by index and not by whether text is empty, so a blank value keeps its place: with a
    // comma, the values 1, blank and 3 give 1,,3.
    if (i > 0) text += separator;
    text += v;
  }
  text += suffix;
  SetVariable(ZBVariable, Variant(text));
  SendMessage(ZBVariable + u" set to " + text, Information);
  return true;
}

// --- Save and load ---

bool TZBPropertySetLoadAction::ApplyDefaults(IPropertySet& set) {
  // Uses the same routine as the set-values action. The INI load also comes here before it reads
  // an existing section; the other two loads do so only when their key or section is missing.
  SendMessage(u"Loading default values", Information);
  return SetValues(set, ValuesToSet, SetValuesTo);
}

bool TZBPropertySetSaveToINIAction::DoPropertySetOperation(IPropertySet& set) {
  String file, section;
  if (!TryExpandExpression(u"INI File name", INIFilename, file, true)) return false;
  if (!TryExpandExpression(u"Section", Section, section, true)) return false;
  try {
    TMemIniFile ini(file);
    // The section is replaced in its place: the rest of the file keeps its form and bytes.
    std::vector<std::pair<String, String>> values;
    // All values are read before the section is replaced, so an exception from the set leaves the
    // file unwritten.
    for (const String& name : PropertyNames(set)) values.emplace_back(name, set.GetPropertyAsString(name, false));
    ini.ReplaceSection(section, values);
    ini.UpdateFile();
  } catch (const std::exception& e) {
    SendMessage(u"An error occured trying to save the property set : " + ExceptionMessage(e), Error);
    return false;
  }
  SendMessage(u"PropertySet saved.", Success);
  return true;
}

bool TZBPropertySetLoadFromINIAction::DoPropertySetOperation(IPropertySet& set) {
  String file, section;
  if (!TryExpandExpression(u"INI File name", INIFilename, file, true)) return false;
  if (!TryExpandExpression(u"Section", Section, section, true)) return false;
  if (!FileExists(file)) {
    SendMessage(u"INI file not found: " + file, Error);
    // When the flag is off, the result is that of applying the defaults. The same flag decides for
    // a missing section below.
    return FailIfFileMissing ? false : ApplyDefaults(set);
  }
  TMemIniFile ini(file);
  if (!ini.SectionExists(section)) {
    SendMessage(u"Section not found: " + section, Error);
    return FailIfFileMissing ? false : ApplyDefaults(set);
  }
  // Defaults go in first so that the file's values overwrite them; a chosen property that the
  // section lacks keeps its default.
  if (!ApplyDefaults(set)) return false;
  TStringList keys;
  ini.ReadSection(section, keys);
  for (int i = 0; i < keys.Count(); ++i) {
    const String key = keys[i];
    // The section may hold more keys than the set has properties; the extra ones are ignored.
    if (IsIdentity(key) || !set.HasProperty(key)) continue;
    set.SetPropertyAsString(key, ini.ReadString(section, key, u""), false);
    SendMessage(u"[" + key + u"]", Information);
  }
  SendMessage(u"PropertySet loaded", Success);
  return true;
}

bool TZBPropertySetSaveToRegAction::DoPropertySetOperation(IPropertySet& set) {
  String key;
  if (!TryExpandExpression(u"Key", RegKey, key, true)) return false;
  // A RegRoot of 0 selects HKEY_CURRENT_USER.
  const HKEY root = RegRoot ? static_cast<HKEY>(RegRoot) : HKEY_CURRENT_USER;
  // Values are written one at a time and the key is not cleared first, so other values in it stay,
  // and a failure leaves the earlier ones written.
  for (const String& name : PropertyNames(set)) {
    // A key that cannot be opened or created is a failure, not a save.
    if (!RegSetString(root, RegPath(key, name), set.GetPropertyAsString(name, false))) {
      SendMessage(u"An error occurred trying to save to the registry : Unable to write the value " + name +
                      u" to the key " + key,
                  Error);
      return false;
    }
  }
  SendMessage(u"PropertySet saved", Success);
  return true;
}

bool TZBPropertySetLoadFromRegAction::DoPropertySetOperation(IPropertySet& set) {
  String key;
  if (!TryExpandExpression(u"Key", RegKey, key, true)) return false;
  const HKEY root = RegRoot ? static_cast<HKEY>(RegRoot) : HKEY_CURRENT_USER;
  // The path has the same key-plus-value form as in the other registry calls, with x in the place
  // of the value name.
  if (!RegKeyExists(root, RegPath(key, u"x"))) {
    SendMessage(u"Registry key not found: " + key, Error);
    return FailIfRegKeyMissing ? false : ApplyDefaults(set);
  }
  for (const String& name : PropertyNames(set)) {
    const String path = RegPath(key, name);
    // A property without a stored value keeps the one it has; no default is applied to it here.
    if (!RegValueExists(root, path)) continue;
    String value;
    // The value is known to exist, so a failed read is an error and not a gap. The exception goes
    // to the base Execute, which logs it and returns false.
    if (!RegGetString(root, path, value))
      throw Exception(u"Invalid data type for '" + name + u"'");
    set.SetPropertyAsString(name, value, false);
  }
  SendMessage(u"PropertySet loaded", Success);
  return true;
}

bool TZBPropertySetSaveToZBDAction::DoPropertySetOperation(IPropertySet& set) {
  auto project = Supports<IZBProject>(GetProject());
  if (!project) throw EFailAction(u"The action belongs to no project.");
  try {
    // Old values are cleared first, so that a property no longer in the set does not survive from
    // an earlier save.
    project->ProjectInfoPropertySetClearValues(FExpandedName);
    for (const String& name : PropertyNames(set))
      project->ProjectInfoPropertySetPersistValue(FExpandedName, name, set.GetPropertyAsString(name, false));
  } catch (const std::exception& e) {
    SendMessage(u"An error occurred trying to save the property set : " + ExceptionMessage(e), Error);
    return false;
  }
  // Called only after every value has been handed over. It stands outside the try, so its
  // exceptions reach the handlers of the base Execute.
  project->SaveProjectInfo();
  SendMessage(u"PropertySet saved.", Success);
  return true;
}

bool TZBPropertySetLoadFromZBDAction::DoPropertySetOperation(IPropertySet& set) {
  auto project = Supports<IZBProject>(GetProject());
  if (!project) throw EFailAction(u"The action belongs to no project.");
  // The section is looked up by the expanded name, the same one the save action writes under.
  if (!project->ProjectInfoPropertySetSectionExists(FExpandedName)) {
    SendMessage(u"Section not found: " + set.Get_Name(), Error);
    return FailIfFileMissing ? false : ApplyDefaults(set);
  }
  TStringList names;
  project->ProjectInfoPropertySetGetNames(FExpandedName, names);
  for (int i = 0; i < names.Count(); ++i) {
    if (IsIdentity(names[i]) || !set.HasProperty(names[i])) continue;
    set.SetPropertyAsString(names[i], project->ProjectInfoPropertySetRetrieveValue(FExpandedName, names[i]), false);
  }
  SendMessage(u"PropertySet loaded", Success);
  return true;
}

// --- Metadata and registration ---

TASKELO_DEFINE_META(TZBPropertySetDefineAction, TZBAction) {
  meta.ClassAttr<ChildBlockAttribute>(u"propertyset.<type>", u"the property set it defines, with its values");
  meta.ClassAttr<SerializeAs>(u"action.propertyset.define");
  meta.ClassAttr<ActionNameAttribute>(u"PropertySet define");
  // Bound to the accessors and not to FName, so that a name set through the metadata also goes
  // through the duplicate check and re-registration.
  meta.Property(u"PropertySetName", &TZBPropertySetDefineAction::GetPropertySetName,
                &TZBPropertySetDefineAction::SetPropertySetName);
  meta.Property(u"ExcludedProperties", &TZBPropertySetDefineAction::ExcludedProperties);
}

TASKELO_DEFINE_META(TZBPropertySetIncAction, TPropertySetBaseAction) {
  meta.ClassAttr<SerializeAs>(u"action.propertyset.incvalue");
  meta.ClassAttr<ActionNameAttribute>(u"PropertySet increment value");
  meta.Property(u"TheProperty", &TZBPropertySetIncAction::TheProperty);
  // The same default as the member's initializer in the header; change the two together.
  meta.Property(u"IncrementBy", &TZBPropertySetIncAction::IncrementBy).Default(1);
}

TASKELO_DEFINE_META(TZBPropertySetLogAction, TPropertySetBaseAction) {
  meta.ClassAttr<SerializeAs>(u"action.propertyset.logvalues");
  meta.ClassAttr<ActionNameAttribute>(u"PropertySet log current values");
}

TASKELO_DEFINE_META(TZBPropertySetSetValuesAction, TPropertySetBaseAction) {
  meta.ClassAttr<SerializeAs>(u"action.propertyset.setvalues");
  meta.ClassAttr<ActionNameAttribute>(u"PropertySet assign properties");
  meta.Property(u"ValuesToSet", &TZBPropertySetSetValuesAction::ValuesToSet);
  meta.Property(u"SetValuesTo", &TZBPropertySetSetValuesAction::SetValuesTo);
}

TASKELO_DEFINE_META(TZBPropertySetToVariableAction, TPropertySetBaseAction) {
  meta.ClassAttr<SerializeAs>(u"action.propertyset.tovariable");
  meta.ClassAttr<ActionNameAttribute>(u"PropertySet to Variable");
  meta.Property(u"ChosenProperties", &TZBPropertySetToVariableAction::ChosenProperties);
  meta.Property(u"ZBVariable", &TZBPropertySetToVariableAction::ZBVariable).TypeName(u"TVariableName");
  meta.Property(u"Prefix", &TZBPropertySetToVariableAction::Prefix);
  meta.Property(u"Suffix", &TZBPropertySetToVariableAction::Suffix);
  meta.Property(u"Separator", &TZBPropertySetToVariableAction::Separator);
  meta.Property(u"PadLength", &TZBPropertySetToVariableAction::PadLength);
  meta.Property(u"PadCharacter", &TZBPropertySetToVariableAction::PadCharacter);
}

// Carries the two default lists for the three load actions. It has no SerializeAs name and no row
// in the registration table, being only a base.
TASKELO_DEFINE_META(TZBPropertySetLoadAction, TPropertySetBaseAction) {
  meta.Property(u"ValuesToSet", &TZBPropertySetLoadAction::ValuesToSet);
  meta.Property(u"SetValuesTo", &TZBPropertySetLoadAction::SetValuesTo);
}

TASKELO_DEFINE_META(TZBPropertySetSaveToINIAction, TPropertySetBaseAction) {
  meta.ClassAttr<SerializeAs>(u"action.propertyset.savetoini");
  meta.ClassAttr<ActionNameAttribute>(u"PropertySet save to INI file");
  meta.Property(u"INIFilename", &TZBPropertySetSaveToINIAction::INIFilename);
  meta.Property(u"Section", &TZBPropertySetSaveToINIAction::Section);
}

TASKELO_DEFINE_META(TZBPropertySetLoadFromINIAction, TZBPropertySetLoadAction) {
  meta.ClassAttr<SerializeAs>(u"action.propertyset.loadfromini");
  meta.ClassAttr<ActionNameAttribute>(u"PropertySet load from INI file");
  meta.Property(u"FailIfFileMissing", &TZBPropertySetLoadFromINIAction::FailIfFileMissing).Default(true);
  meta.Property(u"INIFilename", &TZBPropertySetLoadFromINIAction::INIFilename);
  meta.Property(u"Section", &TZBPropertySetLoadFromINIAction::Section);
}

TASKELO_DEFINE_META(TZBPropertySetSaveToRegAction, TPropertySetBaseAction) {
  meta.ClassAttr<SerializeAs>(u"action.propertyset.savetoregistry");
  meta.ClassAttr<ActionNameAttribute>(u"PropertySet save to Registry");
  meta.Property(u"RegRoot", &TZBPropertySetSaveToRegAction::RegRoot).Default(0u);
  meta.Property(u"RegKey", &TZBPropertySetSaveToRegAction::RegKey);
}

TASKELO_DEFINE_META(TZBPropertySetLoadFromRegAction, TZBPropertySetLoadAction) {
  // The stored names are not symmetrical: the save action ends in savetoregistry, this one in
  // loadfromreg.
  meta.ClassAttr<SerializeAs>(u"action.propertyset.loadfromreg");
  meta.ClassAttr<ActionNameAttribute>(u"PropertySet load from registry");
  meta.Property(u"RegRoot", &TZBPropertySetLoadFromRegAction::RegRoot).Default(0u);
  meta.Property(u"RegKey", &TZBPropertySetLoadFromRegAction::RegKey);
  meta.Property(u"FailIfRegKeyMissing", &TZBPropertySetLoadFromRegAction::FailIfRegKeyMissing).Default(true);
}

// Adds no properties, because the set name alone selects the section.
TASKELO_DEFINE_META(TZBPropertySetSaveToZBDAction, TPropertySetBaseAction) {
  meta.ClassAttr<SerializeAs>(u"action.propertyset.savetozbd");
  meta.ClassAttr<ActionNameAttribute>(u"PropertySet save to proj info");
}

TASKELO_DEFINE_META(TZBPropertySetLoadFromZBDAction, TZBPropertySetLoadAction) {
  meta.ClassAttr<SerializeAs>(u"action.propertyset.loadfromzbd");
  meta.ClassAttr<ActionNameAttribute>(u"PropertySet load from proj info");
  meta.Property(u"FailIfFileMissing", &TZBPropertySetLoadFromZBDAction::FailIfFileMissing).Default(false);
}

// The static's initializer runs once, even with concurrent first calls, so calling this again adds
// no second registration.
void RegisterPropertySetActions() {
  static const bool added = [] {
    AddCoreActionRegistration(u"PropertySetActions", [] {
      // Lists concrete actions only; a new action needs its row here as well as its metadata
      // block.
      struct Row {
        const TMetaClass* cls;
        const char16_t* icon;
      } rows[] = {
          {&TZBPropertySetDefineAction::MetaClass(), u"PROPSETDEFINE"},
          {&TZBPropertySetIncAction::MetaClass(), u"PROPSETINC"},
          {&TZBPropertySetLogAction::MetaClass(), u"PROPSETLOG"},
          {&TZBPropertySetSetValuesAction::MetaClass(), u"PROPSETSETVALS"},
          {&TZBPropertySetToVariableAction::MetaClass(), u"PROPSETTOVAR"},
          {&TZBPropertySetSaveToINIAction::MetaClass(), u"PROPSETSAVEINI"},
          {&TZBPropertySetSaveToRegAction::MetaClass(), u"PROPSETSAVEREG"},
          {&TZBPropertySetSaveToZBDAction::MetaClass(), u"PROPSETSAVEZBD"},
          {&TZBPropertySetLoadFromINIAction::MetaClass(), u"PROPSETLOADINI"},
          {&TZBPropertySetLoadFromRegAction::MetaClass(), u"PROPSETLOADREG"},
          {&TZBPropertySetLoadFromZBDAction::MetaClass(), u"PROPSETLOADZBD"},
      };
      for (const Row& row : rows) {
        TSerializationRegistry::RegisterClass(*row.cls, {}, false);
        ActionService()->RegisterAction(u"Property Sets", row.cls, row.icon);
      }
    });
    return true;
  }();
  (void)added;
}

}  // namespace taskelo

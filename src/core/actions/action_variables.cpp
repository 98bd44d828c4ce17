// Variables of an action, expansion of its property values, dynamic properties kept in the
// project information side file, and protected strings.
#include "core/actions/action.h"
#include "core/actions/action_hooks.h"
#include "core/foundation/metadata/class_info.h"
#include "core/foundation/services/core_utils.h"
#include "core/base/string_list.h"
#include "core/project/project_action_services.h"
#include "core/project/property_set_interfaces.h"
#include "core/variables/expression_expander.h"
#include "core/variables/expressions/expression_engine.h"
#include "core/variables/variables_interfaces.h"

namespace taskelo {

namespace {

const String kBlowfishDefaultKey = u"K@%wnqbzzRu7p";
const String kAES256DefaultKey = u"p#huLfMXVWT?G+YHP&4Mr8@qJbyvx3TN";

// The scopes that count as editable when a caller names none. GetVariablesList and
// GetDateTimeVariables share this set, so a scope added here changes what both of them offer.
TVariableScopes DefaultUpdatableScopes() {
  TVariableScopes s;
  s.Include(vtLocal);
  s.Include(vtParameters);
  s.Include(vtProject);
  s.Include(vtEnvironment);
  return s;
}

}  // namespace

// --- Namespace and variables ---

IVariableNameSpacePtr TZBAction::GetVariableNameSpace() const {
  // The parent is asked before the project and runs the same kind of search itself, so a nested
  // action works with the namespace its parent sees. The project's variables serve only when no
  // parent gives one. Null is a normal result for an action that has neither, so callers must
  // check for it.
  if (IZBActionPtr parent = GetParent())
    if (IVariableNameSpacePtr ns = parent->GetVariableNameSpace()) return ns;
  if (auto project = Supports<IZBProject>(GetProject())) return project->GetVariables();
  return nullptr;
}

Variant TZBAction::GetVariableValue(const String& name) {
  Variant local;
  // A local value hides a variable of the same name in the namespace. A name found in neither
  // place gives an empty string, not an error.
  if (GetLocalVariableValue(name, local)) return local;
  if (IsVariableDefined(name))
    if (IVariableNameSpacePtr ns = GetVariableNameSpace()) return ns->GetVariableValue(name);
  return Variant(String());
}

String TZBAction::GetVariableAsString(const String& name) {
  String local;
  if (GetLocalVariableValueAsString(name, local)) return local;
  // The definition check comes first, so an unknown or empty name ends as an empty string without
  // a call to ResolveVariable.
  if (IsVariableDefined(name))
    if (IVariableNameSpacePtr ns = GetVariableNameSpace())
      if (IVariablePtr v = ns->ResolveVariable(name)) return v->GetAsString();
  return String();
}

String TZBAction::GetVariableDefaultValue(const String& name) {
  // Default values come from the namespace alone; the local values that GetVariableValue prefers
  // play no part here.
  IVariableNameSpacePtr ns = GetVariableNameSpace();
  if (!ns) return String();
  IVariablePtr v = ns->ResolveVariable(name);
  return v ? v->GetDefaultValue() : String();
}

void TZBAction::SetVariableDefaultValue(const String& name, const String& value) {
  IVariableNameSpacePtr ns = GetVariableNameSpace();
  if (!ns) return;
  if (IVariablePtr v = ns->ResolveVariable(name)) v->SetDefaultValue(value);
}

TVariableType TZBAction::GetVariableType(const String& name) {
  IVariableNameSpacePtr ns = GetVariableNameSpace();
  return ns ? ns->GetVariableType(name) : btVariant;
}

bool TZBAction::IsVariableDefined(const String& name) {
  if (name.empty()) return false;
  IVariableNameSpacePtr ns = GetVariableNameSpace();
  return ns && ns->IsVariableDefined(name);
}

void TZBAction::SetVariable(const String& name, const Variant& value) {
  if (IVariableNameSpacePtr ns = GetVariableNameSpace()) ns->SetVariableValue(name, value);
}

std::unique_ptr<TStringList> TZBAction::GetDefinedVariables() { return std::make_unique<TStringList>(); }

// Looks in the namespace only, not at local values. The value parameter is written on success
// alone, so after a false result the caller still has its earlier text.
bool TZBAction::ResolveVariable(const String& name, bool /*raiseExceptions*/, String& value) {
  IVariableNameSpacePtr ns = GetVariableNameSpace();
  if (!ns) return false;
  IVariablePtr v;
  if (!ns->TryResolveVariable(name, v) || !v) return false;
  value = v->GetAsString();
  return true;
}

void TZBAction::GetVariablesList(TStringList& list, bool editableVarsOnly, TVariableScopes updatableScopes,
                                 bool includeTypeInfo, TVariableTypes typeFilter) {
  // Cleared before the namespace check, so without a namespace the caller gets an empty list and
  // not its old entries.
  list.Clear();
  IVariableNameSpacePtr ns = GetVariableNameSpace();
  if (!ns) return;
  // An empty scope set stands for the default set, not for "no scope". It matters only when
  // editableVarsOnly is set.
  if (updatableScopes.IsEmpty()) updatableScopes = DefaultUpdatableScopes();
  for (const IVariablePtr& v : ns->AllVariables(TVariableScopes())) {
    // A macro is never editable, whatever its scope. With the default scopes, a plain project
    // variable stays and a project macro is dropped; with editableVarsOnly off, both are listed.
    if (editableVarsOnly && (!updatableScopes.Contains(v->GetVariableScope()) || v->GetIsMacro())) continue;
    // An empty type filter lets every type through.
    if (!typeFilter.IsEmpty() && !typeFilter.Contains(v->GetVariableType())) continue;
    if (includeTypeInfo)
      list.AddObject(v->GetName(), std::make_shared<TVariableType>(v->GetVariableType()));
    else
      list.Add(v->GetName());
  }
}

// Adds to whatever the list already holds, where GetVariablesList starts by clearing it. Each
// entry carries its type as the attached object, as GetVariablesList does with includeTypeInfo.
void TZBAction::GetDateTimeVariables(TStringList& list, bool editableVarsOnly) {
  IVariableNameSpacePtr ns = GetVariableNameSpace();
  if (!ns) return;
  TVariableScopes scopes = DefaultUpdatableScopes();
  for (const IVariablePtr& v : ns->AllVariables(TVariableScopes())) {
    if (v->GetVariableType() != btDateTime) continue;
    if (editableVarsOnly && (!scopes.Contains(v->GetVariableScope()) || v->GetIsMacro())) continue;
    list.AddObject(v->GetName(), std::make_shared<TVariableType>(btDateTime));
  }
}

void TZBAction::GetVariablesNameDefaultValuePairs(TStringList& list) {
  // Built in a list of its own, so that sorting and dropping duplicates act on these pairs alone.
  // The final Assign then replaces the caller's contents, also when there is no namespace and the
  // result is empty.
  TStringList pairs;
  pairs.SetSorted(true);
  pairs.SetDuplicates(dupIgnore);
  if (IVariableNameSpacePtr ns = GetVariableNameSpace()) {
    for (const IVariablePtr& v : ns->AllVariables(TVariableScopes())) {
      String text = v->GetAsString();
      // The current value comes first and the default only fills a gap: an empty variable Config
      // with default Release gives "Config=Release". A macro that yields nothing stays empty, as
      // "Name=".
      if (!v->GetIsMacro() && text.empty()) text = v->GetDefaultValue();
      pairs.Add(v->GetName() + u"=" + text);
    }
  }
  list.Assign(pairs);
}

// --- Expansion ---

namespace {
// A text without references needs no namespace: an action outside any action list (design time,
// a copy being built) still expands its plain texts.
bool HasReferences(const String& text) {
  // A cheap test that may say yes too often: "50%" counts as holding a reference and takes the
  // full route, while "50" does not.
  return text.find(u'%') != String::npos || text.find(u"$(") != String::npos;
}
}  // namespace

String TZBAction::ExpandExpression(const String& value, bool raiseExceptions) {
  if (value.empty()) return String();
  // The action's own expansion runs first, so the tests and the expander below see the text it
  // returns, not the raw value.
  String text = ActionExpandExpression(value);
  IVariableNameSpacePtr ns = GetVariableNameSpace();
  if (!ns && !HasReferences(text)) return text;
  // Plain references need no project, whose finding costs more than their expansion.
  String plain;
  // TryExpandPlain reports whether it dealt with the whole text. On false, the full expander
  // starts again from text, and whatever is in plain is ignored.
  if (ns && TExpressionExpander::TryExpandPlain(ns, text, plain)) return plain;
  return TExpressionExpander::ExpandExpression(GetProject(), ns, text, raiseExceptions);
}

String TZBAction::SafeExpandExpression(const String& value, bool raiseExceptions) {
  if (value.empty()) return String();
  String text = ActionExpandExpression(value);
  IVariableNameSpacePtr ns = GetVariableNameSpace();
  if (!ns && !HasReferences(text)) return text;
  String plain;
  if (ns && TExpressionExpander::TryExpandPlain(ns, text, plain)) return plain;
  return TExpressionExpander::SafeExpandExpression(GetProject(), ns, text, raiseExceptions);
}

String TZBAction::ExpandExpressionDefaults(const String& value, bool raiseExceptions) {
  if (value.empty()) return String();
  String text = ActionExpandExpression(value);
  IVariableNameSpacePtr ns = GetVariableNameSpace();
  if (!ns && !HasReferences(text)) return text;
  // Has no plain shortcut, unlike the two methods above: TryExpandPlain is not told that defaults
  // are wanted, so each text that gets this far goes to the full expander.
  return TExpressionExpander::ExpandExpressionDefault(GetProject(), ns, text, raiseExceptions);
}

// The caller supplies the namespace and the recursion guard, and both are handed on unchanged, so
// an expansion already under way keeps its guard. The action's own namespace is not looked up.
String TZBAction::ExpandExpressionFunc(bool useDefaults, const IVariableNameSpacePtr& nameSpace,
                                       const std::shared_ptr<IVariableAntiRecursion>& antiRecursion,
                                       const String& value, bool raiseExceptions) {
  String text = ActionExpandExpression(value);
  if (useDefaults)
    return TExpressionExpander::ExpandExpressionDefault(GetProject(), nameSpace, text, antiRecursion, raiseExceptions);
  return TExpressionExpander::ExpandExpression(GetProject(), nameSpace, text, antiRecursion, raiseExceptions);
}

String TZBAction::RunLogTitle() { return RunLogTitleOf(nullptr); }

String TZBAction::RunLogTitle(const String& description) { return RunLogTitleOf(&description); }

String TZBAction::RunLogTitleOf(const String* description) {
  String title;
  KeepRunLogTitle(description, &title);
  return title;
}

void TZBAction::PrepareRunLogTitle() { KeepRunLogTitle(nullptr, nullptr); }

// The title is kept per run count, and the first ask in a run fixes it. If run 3 starts with
// RunLogTitle("Copy files"), a later call in run 3 gets that kept title even with another
// description. A new run count makes the kept title stale, so nothing has to clear it.
void TZBAction::KeepRunLogTitle(const String* description, String* out) {
  // Asked several times a run: once kept, one lock answers; the first ask takes two.
  const int run = GetRunCount();
  TMiscState& misc = Misc();
  {
    std::lock_guard<std::mutex> g(misc.Lock);
    if (misc.RunLogTitleRun == run) {
      if (out) *out = misc.RunLogTitle;
      return;
    }
  }
  String error;
  // Composed outside the lock, because expansion calls into variables and other code of the
  // action, which may need the same lock. Two threads asking first at once may both compose; the
  // later one's title is kept.
  String title = ComposeRunLogTitle(description, error);
  std::lock_guard<std::mutex> g(misc.Lock);
  misc.RunLogTitleRun = run;
  // Copied out before the move below, which leaves title without its text.
  if (out) *out = title;
  misc.RunLogTitle = std::move(title);
  misc.RunLogTitleError = std::move(error);
}

String TZBAction::ComposeRunLogTitle(const String* description, String& error) {
  // The caller's description is read in place: copied only when it is the answer as it stands.
  String own;
  // A custom log title takes precedence over the caller's description, which is used only when
  // FCustomLogTitle is empty.
  if (!description || !FCustomLogTitle.empty()) {
    own = GetActionLogTitle();
    description = &own;
  }
  if (FExpandActionLogTitle && !TextHoldsNoReference(*description)) {
    try {
      // Asked to raise, so that a failure lands in the handlers below and its text reaches the
      // caller through error. Nothing escapes from here: a bad reference costs the title its
      // expansion, not the run.
      return SafeExpandExpression(*description, true);
    } catch (const std::exception& e) {
      error = ExceptionMessage(e);
    } catch (...) {
      error = u"Unknown error";
    }  // on a failure the title stays as it was
  }
  // The pointer tells whose text it is: the local one can be moved out, the caller's must be
  // copied.
  return description == &own ? std::move(own) : *description;
}

bool TZBAction::TryExpandExpression(const String& propName, const String& value, String& newValue, bool failIfBlank) {
  try {
    // If expansion throws, the assignment does not happen and newValue keeps its old text. With
    // failIfBlank, a blank result has already been stored when false is returned.
    newValue = ExpandExpression(value, true);
  } catch (const std::exception& e) {
    SendMessage(u"Error expanding " + propName + u" : " + ExceptionMessage(e), Error);
    return false;
  }
  if (failIfBlank && newValue.empty()) {
    SendMessage(propName + u" is empty", Error);
    return false;
  }
  return true;
}

Variant TZBAction::ExpandExpressionFromScript(const std::vector<Variant>& args) {
  // With one argument, errors are raised; a second argument decides that for itself. Any other
  // number of arguments gives an empty string.
  if (args.size() == 1) return Variant(ExpandExpression(args[0].AsString(), true));
  if (args.size() == 2) return Variant(ExpandExpression(args[0].AsString(), args[1].AsBoolean()));
  return Variant(String());
}

// --- Property sets seen by scripts ---

int TZBAction::GetPropSetID(const String& name) {
  auto service = GetPropertySetService();
  return service ? service->GetPropertySetIndex(name) : -1;
}

void TZBAction::GetPropSetValue(const String& varName, int varID, Variant& value) {
  auto service = GetPropertySetService();
  if (!service) return;
  IPropertySetPtr set = service->GetPropertySetByIndex(varID);
  // Both index and name must fit, the name in any letter case. If the index belongs to another
  // set, value stays as the caller passed it.
  if (set && SameText(set->Get_Name(), varName)) value = set->GetObject();
}

// --- Dynamic properties ---

void TZBAction::RegisterDynamicProperty(const String& name) {
  // Only a published property can be registered, since loading and saving reach it by name through
  // the metadata. Registering a name twice keeps one entry.
  const TMetaProperty* prop = GetMetaClass().FindProperty(name);
  if (!prop || !prop->IsPublished())
    throw Exception(u"Cannot register dynamic property " + name + u". Property does not exist.");
  if (!FDynamicProperties) FDynamicProperties = std::make_unique<TStringList>();
  if (FDynamicProperties->IndexOf(name) < 0) FDynamicProperties->Add(name);
}

void TZBAction::UnRegisterDynamicProperty(const String& name) {
  if (!FDynamicProperties) return;
  int i = FDynamicProperties->IndexOf(name);
  if (i >= 0) FDynamicProperties->Delete(i);
}

void TZBAction::ClearDynamicProperties() { FDynamicProperties.reset(); }

void TZBAction::LoadDynamicProperties() {
  if (!FDynamicProperties) return;
  for (int i = 0; i < FDynamicProperties->Count(); ++i) {
    const String name = (*FDynamicProperties)[i];
    const TMetaProperty* prop = GetMetaClass().FindProperty(name);
    if (!prop) continue;
    // The property's present text is the fallback, so a property with nothing stored is set to the
    // value it already has.
    prop->SetAsText(*this, RetrieveValue(name, prop->GetAsText(*this)));
  }
}

bool TZBAction::SaveDynamicProperties() {
  if (!FDynamicProperties) return true;
  String description = GetDescription();
  for (int i = 0; i < FDynamicProperties->Count(); ++i) {
    const String name = (*FDynamicProperties)[i];
    const TMetaProperty* prop = GetMetaClass().FindProperty(name);
    // A name without a property is still saved, as empty text, while LoadDynamicProperties skips
    // it.
    String value = prop ? prop->GetAsText(*this) : String();
    String errorText;
    // The first failure stops the loop; properties before it have already been handed to the
    // project and are not taken back.
    if (!PersistValue(description, name, value, errorText)) {
      SendMessage(u"Unable to persist property : " + name + u" : " + errorText, Error);
      return false;
    }
    // The description goes along with the first property only; PersistValue skips an empty one, so
    // it is not written again for the rest.
    description.clear();
  }
  return true;
}

bool TZBAction::PersistValue(const String& description, const String& propertyName, const String& value,
                             String& /*errorText*/) {
  // Values are filed under the original action ID, the same key RetrieveValue and
  // DeletePersistance use. Without an ID or a project nothing is written and the result is false.
  const String& originalID = OriginalActionID();
  if (originalID.empty()) return false;
  auto project = ProjectServices();
  if (!project) return false;
  if (!description.empty()) project->ProjectInfoActionPersistValue(originalID, u"Description", description);
  project->ProjectInfoActionPersistValue(originalID, propertyName, value);
  return true;
}

String TZBAction::RetrieveValue(const String& propertyName, const String& defaultValue) {
  auto project = ProjectServices();
  if (!project) return defaultValue;
  String value = project->ProjectInfoActionRetrieveValue(OriginalActionID(), propertyName);
  // An empty stored text counts as nothing stored, so the caller's default is returned for it.
  return value.empty() ? defaultValue : value;
}

void TZBAction::DeletePersistance() {
  if (auto project = ProjectServices()) project->ProjectInfoActionClearPersistValues(OriginalActionID());
}

// --- Protected strings ---

TCryptoAlgorithm TZBAction::GetProjectCryptoAlgorithm() const {
  auto project = Supports<IZBProject>(GetProject());
  // Raises instead of choosing an algorithm, because text must be decrypted with the one it was
  // encrypted with, and that setting belongs to the project.
  if (!project) throw Exception(u"The action " + GetDescription() + u" belongs to no project: no cipher is set");
  return project->GetCryptoAlgorithm();
}

namespace {
String KeyFor(TCryptoAlgorithm algorithm, const String& key) {
  if (!key.empty()) return key;
  switch (algorithm) {
    case TCryptoAlgorithm::Blowfish: return kBlowfishDefaultKey;
    case TCryptoAlgorithm::AES256: return kAES256DefaultKey;
  }
  return String();
}
}  // namespace

String TZBAction::EncryptStringWithKey(const String& value, const String& key) {
  // Empty text returns before the project is asked, so an action outside any project can handle
  // blank values without the exception. Decryption does the same.
  if (value.empty()) return String();
  TCryptoAlgorithm algorithm = GetProjectCryptoAlgorithm();
  return TCryptoUtils::EncryptStringWithKey(algorithm, value, KeyFor(algorithm, key));
}

String TZBAction::DecryptStringWithKey(const String& value, const String& key) {
  if (value.empty()) return String();
  TCryptoAlgorithm algorithm = GetProjectCryptoAlgorithm();
  return TCryptoUtils::DecryptStringWithKey(algorithm, value, KeyFor(algorithm, key));
}

String TZBAction::EncryptString(const String& value) { return EncryptStringWithKey(value, String()); }
String TZBAction::DecryptString(const String& value) { return DecryptStringWithKey(value, String()); }

}  // namespace taskelo

/*
 * Implements the project: one object that holds the target collection, the project variables, the
 * global scripts and the list of project objects, and whose saved properties are declared as
 * metadata at the top. Three services made in the constructor work on that one object list. A
 * project must be held by a shared pointer and given its back-links after construction, which New
 * and CreateEx do; AddChildObject then sorts incoming children into their containers. The
 * ProjectInfo calls only forward to FProjectInfo, which has to be told the file name whenever it
 * changes. The script list is guarded by the object's monitor.
 */
#include "core/project/project.h"

#include <set>

#include "core/foundation/metadata/class_info.h"
#include "core/base/format.h"
#include "core/foundation/services/ioc.h"
#include "core/base/string_list.h"
#include "core/base/strings.h"
#include "core/project/project_descriptors.h"
#include "core/project/project_object_list.h"
#include "core/project/project_object_service.h"
#include "core/project/property_set_list.h"
#include "core/project/target.h"
#include "core/project/target_dependencies_link.h"

namespace taskelo {

// The metadata binds to the fields directly, so access through it does not pass through the
// locking accessors below.
TASKELO_DEFINE_META(TZBProjectGlobalScript, TSerializableObject) {
  meta.ClassAttr<SerializeAs>(u"project.globalscript");
  meta.Property(u"ScriptLanguage", &TZBProjectGlobalScript::FScriptLanguage);
  meta.Property(u"Script", &TZBProjectGlobalScript::FScript).TypeName(u"TScriptProperty");
}

TASKELO_DEFINE_META(TZBProject, TSerializableObject) {
  meta.ClassAttr<SerializeAs>(u"project");
  // Going through New gives an object made by the metadata its back-links, which a plain
  // make_shared would leave out.
  meta.Factory([] { return TZBProject::New(); });
  meta.Property(u"Name", &TZBProject::PersistedName, &TZBProject::SetPersistedName);
  meta.Property(u"CryptoLevel", &TZBProject::GetCryptoLevel, &TZBProject::SetCryptoLevel)
      .Stored(&TZBProject::IsCryptoLevelStored);
  meta.Property(u"ProjectID", &TZBProject::PersistedProjectID, &TZBProject::SetPersistedProjectID);
  meta.Property(u"EncryptedEditPassword", &TZBProject::GetEncryptedEditPassword,
                &TZBProject::SetEncryptedEditPassword);
  meta.Property(u"ProjectAuthor", &TZBProject::PersistedAuthor, &TZBProject::SetPersistedAuthor);
  meta.Property(u"ProjectNotes", &TZBProject::PersistedNotes, &TZBProject::SetPersistedNotes);
}

namespace {

// A function-local static exists from its first use, so it can be set during start-up whatever the
// order of initialisation between source files. Until it is set it is empty, and
// ProjectDebuggingInfo returns null.
std::function<IProjectDebuggingInfoPtr(const String&)>& DebuggingInfoFactory() {
  static std::function<IProjectDebuggingInfoPtr(const String&)> factory;
  return factory;
}

std::vector<ITargetPtr> TargetsOf(const ITargetCollectionPtr& lists) {
  std::vector<ITargetPtr> result;
  if (!lists) return result;
  const int n = lists->GetCount();
  for (int i = 0; i < n; ++i) result.push_back(lists->GetListByIndex(i));
  return result;
}

IVariableNameSpacePtr NewNamespace() { return TCoreIoC::Resolve<IVariableNameSpace>(); }

}  // namespace

IZBFileSetListPtr FileSetListOf(const std::vector<IProjectObjectPtr>& objects) {
  auto list = TCoreIoC::Resolve<IZBFileSetList>();
  auto priv = Supports<IZBFileSetListPrivate>(list);
  for (const auto& obj : objects)
    if (SameText(obj->Get_Category(), cFileSetObjectCategory))
      if (auto fs = Supports<IZBFileSet>(obj); fs && priv) priv->AddFileSet(fs);
  return list;
}

// The index counts objects of every kind, not file sets: with some other object at 0 and a file
// set at 1, the file set's index is 1, and FileSetAtIndex(objects, 0) returns null. The two
// functions belong together; positions in the list from FileSetListOf are different numbers.
int FileSetIndexIn(const std::vector<IProjectObjectPtr>& objects, const String& name) {
  for (std::size_t i = 0; i < objects.size(); ++i)
    if (SameText(objects[i]->Get_Name(), name) && Supports<IZBFileSet>(objects[i]))
      return static_cast<int>(i);
  return -1;
}

IZBFileSetPtr FileSetAtIndex(const std::vector<IProjectObjectPtr>& objects, int index) {
  if (index < 0 || index >= static_cast<int>(objects.size())) return nullptr;
  return Supports<IZBFileSet>(objects[static_cast<std::size_t>(index)]);
}

void SetProjectDebuggingInfoFactory(std::function<IProjectDebuggingInfoPtr(const String&)> factory) {
  DebuggingInfoFactory() = std::move(factory);
}

// --- TZBProjectGlobalScript ---

String TZBProjectGlobalScript::GetScriptLanguage() {
  std::lock_guard<TObjectMonitor> guard(Monitor());
  return FScriptLanguage;
}
String TZBProjectGlobalScript::GetScript() {
  std::lock_guard<TObjectMonitor> guard(Monitor());
  return FScript;
}
void TZBProjectGlobalScript::SetScriptLanguage(const String& value) {
  std::lock_guard<TObjectMonitor> guard(Monitor());
  FScriptLanguage = value;
}
void TZBProjectGlobalScript::SetScript(const String& value) {
  std::lock_guard<TObjectMonitor> guard(Monitor());
  FScript = value;
}

// --- TZBProject ---

TZBProject::TZBProject() {
  FActionLists = TCoreIoC::Resolve<ITargetCollection>();
  FVariables = NewNamespace();
  FVariables->SetName(u"Project");
  FVariables->SetNameSpaceScope(vtProject);
  FProjectID = GetObjectID();
  FProjObjList = std::make_shared<TZBProjectObjectList>();
  FProjectObjectService = std::make_shared<TZBProjectObjectServiceImpl>(FProjObjList, nullptr);
  FPropertySetService = std::make_shared<TZBPropertySetServiceImpl>(FProjObjList, nullptr);
  // The object service has to exist by now, because this constructor raises on a null one. The
  // null last argument means no root project, so lookups see only the project's own file sets.
  FFileSetService = std::make_shared<TZBFileSetServiceImpl>(FProjObjList, FProjectObjectService, nullptr);
  // Kept apart from FVariables and not passed on by GetChildren, so these variables are not among
  // the project's serialized children.
  FRuntimeDefinedVariable = NewNamespace();
}

std::shared_ptr<IProjectObjectList> TZBProject::GetProjectObjectList() {
  return Supports<IProjectObjectList>(FProjObjList);
}

// A shared pointer to the project exists only after make_shared returns, so the back-links cannot
// be set in the constructor. Create projects here, or call CreateEx on an object already held by a
// shared pointer.
std::shared_ptr<TZBProject> TZBProject::New() {
  auto project = std::make_shared<TZBProject>();
  project->Initialize();
  return project;
}

void TZBProject::Initialize() {
  AttachSelf();
  Reset();
}

void TZBProject::CreateEx(const ISerializablePtr& parentObject, const String& originalClass) {
  TSerializableObject::CreateEx(parentObject, originalClass);
  AttachSelf();
}

void TZBProject::AttachSelf() {
  auto self = SharedThis<IZBProject>();
  // Without an owning shared pointer there is nothing to link to, and the call leaves the links as
  // they are.
  if (!self) return;
  FActionLists->SetProject(self);
  FVariables->SetProject(self);
}

// Empties the containers but keeps the instances, so the services made in the constructor still
// work on the same object list. The project takes a new object ID, and the project ID follows it;
// the result counts as modified.
void TZBProject::Reset() {
  FActionLists->Reset();
  FVariables->Clear();
  FProjObjList->Clear();
  FProjectAuthor.clear();
  FProjectNotes.clear();
  FFileName.clear();
  SetObjectID(NewGUIDString());
  FProjectID = GetObjectID();
  FModified = true;
  FProjectInfo.SetProjectFilename(String());
  FProjectDebuggingInfo.reset();
}

// The collection and the namespace may be held elsewhere and outlive the project, so their links
// are cut here. An exception escaping a destructor would end the program, hence the catch.
TZBProject::~TZBProject() {
  try {
    if (FActionLists) FActionLists->SetProject(nullptr);
    if (FVariables) {
      FVariables->Clear();
      FVariables->SetParentNamespace(nullptr);
    }
  } catch (const Exception&) {
  }
}

// Scripts are copied under the lock and visited after it is released, so proc and GetScript run
// without the project's monitor held here. A script whose text is blank is skipped, so an entry
// that GetProjectGlobalScript made on request is not visited until it has text.
void TZBProject::GetChildren(const TSerializeChildProc& proc) {
  proc(Supports<ISerializable>(FActionLists));
  proc(Supports<ISerializable>(FVariables));
  std::vector<IZBProjectGlobalScriptPtr> scripts;
  {
    std::lock_guard<TObjectMonitor> guard(Monitor());
    scripts = FGlobalScripts;
  }
  for (const auto& s : scripts)
    if (!Trim(s->GetScript()).empty()) proc(Supports<ISerializable>(s));
}

void TZBProject::AddChildObject(const ISerializablePtr& child) {
  TSerializableObject::AddChildObject(child);
  if (auto target = Supports<ITarget>(child)) {
    FActionLists->AddChildObject(child);
  } else if (auto lists = Supports<ITargetCollection>(child)) {
    FActionLists = lists;
    // A replacement collection has not been linked to this project yet, so the link that
    // AttachSelf made for the old one is made again.
    FActionLists->SetProject(SharedThis<IZBProject>());
  } else if (auto ns = Supports<IVariableNameSpace>(child)) {
    // The project's own namespace stays, with its name, scope and link, and only takes over the
    // variables; earlier ones are dropped first.
    FVariables->Clear();
    for (const auto& v : ns->Variables()) FVariables->AddVariable(v);
  } else if (auto variable = Supports<IVariable>(child)) {
    FVariables->AddVariable(variable);
  } else if (auto script = Supports<IZBProjectGlobalScript>(child)) {
    std::lock_guard<TObjectMonitor> guard(Monitor());
    FGlobalScripts.push_back(script);
  }
}

void TZBProject::Loaded() {
  TSerializableObject::Loaded();
  FProjectInfo.SetProjectFilename(FFileName);
}

String TZBProject::GetName() { return FName; }
void TZBProject::SetName(const String& value) { FName = value; }
String TZBProject::GetFileName() { return FFileName; }

void TZBProject::SetFileName(const String& value) {
  FFileName = value;
  FProjectInfo.SetProjectFilename(value);
}

bool TZBProject::GetModified() {
  return FModified || FProjectInfo.GetModified() || (FProjectDebuggingInfo && FProjectDebuggingInfo->GetModified());
}

void TZBProject::SetEditPassword(const String& value) {
  FEncryptedEditPassword = value.empty() ? String() : TCryptoUtils::EncryptString(FCryptoAlgorithm, value);
}

String TZBProject::GetEditPassword() {
  return FEncryptedEditPassword.empty() ? String() : TCryptoUtils::DecryptString(FCryptoAlgorithm, FEncryptedEditPassword);
}

// Selects the algorithm only and leaves the stored encrypted password untouched, unlike
// SetCryptoAlgorithm. Any value but 1 means Blowfish.
void TZBProject::SetCryptoLevel(int value) {
  FCryptoAlgorithm = value == 1 ? TCryptoAlgorithm::AES256 : TCryptoAlgorithm::Blowfish;
}

void TZBProject::SetCryptoAlgorithm(TCryptoAlgorithm value) {
  if (value == FCryptoAlgorithm) return;
  // The password must be read while the old algorithm is still set; switching first would decrypt
  // it with the wrong one. It is then encrypted again under the new one.
  const String password = GetEditPassword();
  FCryptoAlgorithm = value;
  SetEditPassword(password);
}

// An empty value is ignored, so the ID taken from the object ID in the constructor or in Reset
// stays.
void TZBProject::SetProjectID(const String& value) {
  if (!value.empty()) FProjectID = value;
}

void TZBProject::SetPersistedProjectID(const String& value) { SetProjectID(value); }

// Search and insertion share one lock, so two threads asking for the same language get the same
// script. A miss adds an empty script. The project's monitor is taken before the script's own, and
// code that needs both must keep that order.
IZBProjectGlobalScriptPtr TZBProject::GetProjectGlobalScript(const String& scriptLanguage) {
  std::lock_guard<TObjectMonitor> guard(Monitor());
  for (const auto& s : FGlobalScripts)
    if (SameText(s->GetScriptLanguage(), scriptLanguage)) return s;
  auto script = std::make_shared<TZBProjectGlobalScript>();
  script->SetScriptLanguage(scriptLanguage);
  FGlobalScripts.push_back(script);
  return script;
}

IZBProjectGlobalScriptPtr TZBProject::GetProjectGlobalScript(int index) {
  std::lock_guard<TObjectMonitor> guard(Monitor());
  if (index < 0 || index >= static_cast<int>(FGlobalScripts.size()))
    throw EListError(Format(u"List index out of bounds (%d)", {index}));
  return FGlobalScripts[static_cast<std::size_t>(index)];
}

int TZBProject::GetProjectGlobalScriptCount() {
  std::lock_guard<TObjectMonitor> guard(Monitor());
  return static_cast<int>(FGlobalScripts.size());
}

// Makes IDs unique in two passes, first target IDs, then object IDs, and returns one message per
// change; an empty result means nothing was changed. The first holder of an ID keeps it. With
// targets "A" and "a", the second gets a new ID N, and "a=N" goes into renames.
std::vector<String> TZBProject::ValidateProjectIDs() {
  std::vector<String> messages;
  const auto targets = TargetsOf(FActionLists);
  // Target IDs are looked up ignoring case, so duplicates are found the same way.
  std::set<String> seen;
  TStringList renames;  // old=new, names compared ignoring case
  for (const auto& t : targets) {
    const String id = t->GetTargetID();
    if (seen.count(LowerCase(id))) {
      t->GenerateNewID();
      const String newID = t->GetTargetID();
      renames.Add(Format(u"%s=%s", {id, newID}));
      messages.push_back(
          Format(u"Duplicate target id [%s] found. Updated to [%s] so that it is unique.", {id, newID}));
    }
    // Read again, because the target may have just been given a new ID.
    seen.insert(LowerCase(t->GetTargetID()));
  }
  // References still hold the old text after a rename, so dependencies and actions that refer to a
  // target are rewritten from the old=new pairs.
  if (renames.Count() > 0) {
    FActionLists->FixUpIds();
    for (const auto& t : targets) {
      RewriteDependencyTargetIDs(t->GetDependencies(), renames);
      WalkActions(t->GetRootAction(), [&renames](const IActionNodePtr& a) {
        auto ref = Supports<IActionListReference>(a);
        if (!ref || !ref->RefersToActionList()) return;
        const int i = renames.IndexOfName(ref->GetActionListID());
        if (i >= 0) ref->SetActionListID(renames.ValueFromIndex(i));
      });
    }
  }
  // Object IDs.
  std::set<String> ids{LowerCase(GetObjectID())};
  // Held in a std::function so that it can pass itself on to GetChildren and go down the whole
  // tree. The ID is recorded after any reset, so later objects are compared with the final one.
  // The set starts with the project's own ID, which therefore never gives way to a child's.
  std::function<void(const ISerializablePtr&)> walk = [&](const ISerializablePtr& obj) {
    if (!obj) return;
    const String id = obj->GetObjectID();
    if (ids.count(LowerCase(id))) {
      obj->ResetID();
      messages.push_back(Format(u"Duplicate action id [%s] found. Updated to [%s] so that it is unique.",
                                {id, obj->GetObjectID()}));
    }
    ids.insert(LowerCase(obj->GetObjectID()));
    obj->GetChildren(walk);
  };
  GetChildren(walk);
  return messages;
}

void TZBProject::ReloadAllCustomActionsFromPackageDefs() {
  for (const auto& t : TargetsOf(FActionLists)) t->ReloadAllCustomActionsFromPackageDefs();
}

bool TZBProject::GetProjectHasActions() {
  auto start = FActionLists->GetStartActionList();
  return start && start->HasActions();
}

void TZBProject::ResetBuildStatus() {
  for (const auto& t : TargetsOf(FActionLists)) t->Reset();
}

int TZBProject::GetMyRefCount() { return GetRefCount(); }

std::shared_ptr<IZBActionValidateErrorList> TZBProject::ValidateProject(
    const std::shared_ptr<IZBApplicationInstance>& AAplicationInstance) {
  auto result = TCoreIoC::Resolve<IZBActionValidateErrorList>();
  const auto targets = TargetsOf(FActionLists);
  for (const auto& obj : FProjObjList->GetObjects()) {
    const String name = obj->Get_Name();
    // A clash is reported only if there is a target to report it on: the error is put on the root
    // action of the first target, since the list collects errors by action and a project object is
    // not one.
    if (!FVariables->IsVariableDefined(name) || targets.empty()) continue;
    auto root = Supports<IZBValidatableAction>(targets.front()->GetRootAction());
    if (!root) continue;
    result->AddActionValidationError(root)->AddError(
        u"\"" + name + u"\"",
        obj->Get_Category() + u" \"" + name + u"\"" + u"  has the same name as a " + u"Taskelo" + u" variable.",
        nullptr);
  }
  for (const auto& t : targets) {
    result->SetActionList(t->GetTargetID(), t->GetListName());
    t->ValidateActionList(AAplicationInstance, result);
  }
  return result;
}

std::shared_ptr<IZBActionValidateErrorList> TZBProject::ValidateSelectedActions(
    const std::shared_ptr<IZBApplicationInstance>& AAplicationInstance, const std::vector<IActionNodePtr>& selectedActions,
    bool includeChildActions) {
  auto result = TCoreIoC::Resolve<IZBActionValidateErrorList>();
  for (const auto& a : selectedActions)
    if (a) a->InternalValidate(AAplicationInstance, result, includeChildActions);
  return result;
}

void TZBProject::ResetProjectObjects() { FProjObjList->ResetObjects(); }

IZBFileSetListPtr TZBProject::GetFileSetList() { return FileSetListOf(FProjObjList->GetObjects()); }

IZBFileSetPtr TZBProject::GetFileSetByName(const String& name) {
  return Supports<IZBFileSet>(FProjObjList->GetObjectByName(name, cFileSetObjectCategory));
}

int TZBProject::GetFileSetIndex(const String& name) { return FileSetIndexIn(FProjObjList->GetObjects(), name); }

IZBFileSetPtr TZBProject::GetFileSetByIndex(int index) { return FileSetAtIndex(FProjObjList->GetObjects(), index); }

void TZBProject::ResetLocalVariables() {
  for (const auto& t : TargetsOf(FActionLists))
    WalkActions(t->GetRootAction(), [](const IActionNodePtr& a) { a->ResetLocalVariblesForDesignTime(); });
}

IProjectDebuggingInfoPtr TZBProject::ProjectDebuggingInfo() {
  std::lock_guard<TObjectMonitor> guard(Monitor());
  // Made on first request with the file name of that moment. The factory runs under the monitor,
  // so it must not wait on another thread that needs this project's lock.
  if (!FProjectDebuggingInfo && DebuggingInfoFactory()) FProjectDebuggingInfo = DebuggingInfoFactory()(FFileName);
  return FProjectDebuggingInfo;
}

IActionNodePtr TZBProject::FindActionByOriginalID(const String& originalID) {
  for (const auto& t : TargetsOf(FActionLists))
    if (auto a = t->FindActionByOriginalID(originalID)) return a;
  return nullptr;
}

void TZBProject::AddRuntimeDefinedVariable(const String& AName, TVariableType AType, const String& AFormatString,
                                           const String& ADefaultValue, bool makeEnv, bool isMacro,
                                           bool isPersistent) {
  // Raised before anything is added: by this overload, only a project included in another one can
  // take such variables.
  if (!FIsIncluded)
    throw Exception(u"AddRuntimeDefinedVariable should not be called on a project which is not include another project.");
  FRuntimeDefinedVariable->AddVariable(AName, u"Runtime Defined", AType, AFormatString, ADefaultValue, makeEnv,
                                       isMacro, isPersistent, String(), String());
}

void TZBProject::AddRuntimeDefinedVariable(const IVariablePtr& variable) {
  FRuntimeDefinedVariable->AddVariable(variable);
}

void TZBProject::ProjectInfoGetWatchesList(TStringList& AList) { FProjectInfo.GetWatchesList(AList); }
void TZBProject::ProjectInfoSetWatchesList(const TStringList& AList) { FProjectInfo.SetWatchesList(AList); }
void TZBProject::ProjectInfoUpdatePersistentVariables(const IVariableNameSpacePtr& ns) {
  // The project's current algorithm is handed to each of the three persistent-variable calls, so a
  // switch takes effect from the next call.
  FProjectInfo.UpdatePersistentVariables(FCryptoAlgorithm, ns);
}
void TZBProject::ProjectInfoSavePersistentVariables(const IVariableNameSpacePtr& ns) {
  FProjectInfo.SavePersistentVariables(FCryptoAlgorithm, ns);
}
std::vector<String> TZBProject::ProjectInfoLoadPersistentVariables(const IVariableNameSpacePtr& ns) {
  return FProjectInfo.LoadPersistentVariables(FCryptoAlgorithm, ns);
}
void TZBProject::ProjectInfoSetCollapsedNodeStates(const TStringList& AList) {
  FProjectInfo.SetCollapsedNodeStates(AList);
}
void TZBProject::ProjectInfoGetCollapsedNodeStates(TStringList& AList) { FProjectInfo.GetCollapsedNodeStates(AList); }
void TZBProject::ProjectInfoActionPersistValue(const String& AActionID, const String& AValueName,
                                               const String& AValue) {
  FProjectInfo.ActionPersistValue(AActionID, AValueName, AValue);
}
String TZBProject::ProjectInfoActionRetrieveValue(const String& AActionID, const String& AValueName) {
  return FProjectInfo.ActionRetrieveValue(AActionID, AValueName);
}
void TZBProject::ProjectInfoActionClearPersistValues(const String& AActionID) {
  FProjectInfo.ActionClearPersistValues(AActionID);
}
void TZBProject::ProjectInfoPropertySetPersistValue(const String& APropSetName, const String& AValueName,
                                                    const String& AValue) {
  FProjectInfo.PropertySetPersistValue(APropSetName, AValueName, AValue);
}
String TZBProject::ProjectInfoPropertySetRetrieveValue(const String& APropSetName, const String& AValueName) {
  return FProjectInfo.PropertySetRetrieveValue(APropSetName, AValueName);
}
void TZBProject::ProjectInfoPropertySetClearValues(const String& APropSetName) {
  FProjectInfo.PropertySetClearValues(APropSetName);
}
bool TZBProject::ProjectInfoPropertySetSectionExists(const String& APropSetName) {
  return FProjectInfo.PropertySetSectionExists(APropSetName);
}
void TZBProject::ProjectInfoPropertySetGetNames(const String& APropSetName, TStringList& ANamesSL) {
  FProjectInfo.PropertySetGetNames(APropSetName, ANamesSL);
}
void TZBProject::ProjectInfoApplyProjectProperties(TDateTime ALastBuildStart, TDateTime ALastBuildRun,
                                                   bool ALastBuildState, const String& ALastBuildID) {
  // Author and notes come from the project itself; the caller gives only the facts of the last
  // build.
  FProjectInfo.ApplyProjectProperties(FProjectAuthor, FProjectNotes, ALastBuildStart, ALastBuildRun, ALastBuildState,
                                      ALastBuildID);
}
void TZBProject::SaveProjectInfo() { FProjectInfo.Save(); }
void TZBProject::LoadProjectInfo(bool AttemptToUpgrade) { FProjectInfo.Load(AttemptToUpgrade); }
String TZBProject::GetProjectInfoFilename() { return FProjectInfo.GetProjectInfoFilename(); }

// Has to run before a project is resolved through its interface. Projects resolved that way come
// from New and so are already linked and reset.
void RegisterProjectTypes() {
  TSerializationRegistry::RegisterClasses<TZBProject, TZBProjectGlobalScript>();
  RegisterProjectDescriptors();
  TCoreIoCRegister::RegisterFactory<IZBProject>(false, [] { return std::static_pointer_cast<IZBProject>(TZBProject::New()); });
}

}  // namespace taskelo

// The build context of the CI server: the tree of objects read from its context file, each a
// read-only late-bound script object, and the process-wide root shown to scripts as "Meridox".
//
// Reading is hardened by the XML layer: no network, no DTD, no entity substitution. The tree is
// changed only by the load operations; scripts only read it.
#pragma once

#include "core/base/export.h"

#include <map>
#include <memory>
#include <vector>

#include "core/base/weak_reference.h"
#include "core/project/meridox_context.h"

namespace taskelo {
TASKELO_API_BEGIN

// The base of script members: ids 201, 202, ... in table order; collections' items 500 + position.
inline constexpr int cMeridoxItemBase = 500;

// Base of every object of the tree: keeps the file's minor version and answers the script
// members of its name table (names compared after lower-casing). Every member is a property
// (Meridox.Build.BuildNumber reads a number, Build.ChangeSets[0] an item) but the variables'
// "getvariablebyname", a method.
class TFMeridoxContextBase : public TInterfacedObject, public virtual IDispatch, public virtual IDispatchMemberInfo {
 public:
  // The version is passed down from parent to child at construction; a node does not read it from
  // its own element.
  explicit TFMeridoxContextBase(int minorVer) : FMinorVersion(minorVer) {}
  int MinorVersion() const noexcept { return FMinorVersion; }

  // Gives DISPID_UNKNOWN for a name outside the table. The collections extend the lookup and fall
  // outside the plain 201-based numbering for their items.
  int GetIDsOfNames(const String& name) override;
  // Property writes are refused, as is every id outside the object's table.
  void Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) override;
  // Tells whether an id is to be read as a property or called as a method. A class that adds ids
  // beyond its name table must override this as well, as the collections and the variables do.
  TDispMemberKind GetMemberKind(int dispID) override;

 protected:
  // The member names, lower case, in id order from 201.
  virtual std::vector<const char16_t*> MemberNames() const = 0;
  // The value of member id; false refuses the call.
  virtual bool GetMember(int id, std::vector<Variant>& args, Variant& result) = 0;

  // Being const, it cannot follow a new file, which is one reason why a load creates new sections
  // instead of refilling the old ones.
  const int FMinorVersion;  // -1 when the file named no member of ContextMinorVersion
};

// Serves the build's project and its configuration alike. The id is kept as text and not checked
// to be a number.
class TZBMeridoxContextProject : public TFMeridoxContextBase, public virtual IMeridoxContextProject {
 public:
  using TFMeridoxContextBase::TFMeridoxContextBase;
  String GetID() override { return FID; }
  String GetName() override { return FName; }
  String GetSlug() override { return FSlug; }
  // False means the node was empty and nothing changed. After true, each field reflects this
  // element alone, with empty text for what it lacks.
  bool LoadFromElement(const TXMLNode& element) override;

 protected:
  std::vector<const char16_t*> MemberNames() const override;
  bool GetMember(int id, std::vector<Variant>& args, Variant& result) override;

 private:
  String FID, FName, FSlug;
};

// Has no loader for XML: its numbers come only through Init, called by TZBMeridoxContextVersion,
// and are zeros until then.
class TZBMeridoxContextVersionDotNet : public TFMeridoxContextBase, public virtual IMeridoxContextVersionDotNet {
 public:
  using TFMeridoxContextBase::TFMeridoxContextBase;
  void Init(int major, int minor, int build, int revision) override;
  int GetMajor() override { return FMajor; }
  int GetMinor() override { return FMinor; }
  int GetBuild() override { return FBuild; }
  int GetRevision() override { return FRevision; }

 protected:
  std::vector<const char16_t*> MemberNames() const override;
  bool GetMember(int id, std::vector<Variant>& args, Variant& result) override;

 private:
  int FMajor = 0, FMinor = 0, FBuild = 0, FRevision = 0;
};

class TZBMeridoxContextVersionWindows : public TFMeridoxContextBase, public virtual IMeridoxContextVersionWindows {
 public:
  using TFMeridoxContextBase::TFMeridoxContextBase;
  void Init(int major, int minor, int release, int build) override;
  int GetMajor() override { return FMajor; }
  int GetMinor() override { return FMinor; }
  int GetRelease() override { return FRelease; }
  int GetBuild() override { return FBuild; }

 protected:
  std::vector<const char16_t*> MemberNames() const override;
  bool GetMember(int id, std::vector<Variant>& args, Variant& result) override;

 private:
  int FMajor = 0, FMinor = 0, FRelease = 0, FBuild = 0;
};

// One version text seen in two ways. Both views always receive the same four numbers, so they
// cannot disagree.
class TZBMeridoxContextVersion : public TFMeridoxContextBase, public virtual IMeridoxContextVersion {
 public:
  explicit TZBMeridoxContextVersion(int minorVer);
  // One to four "."-separated numbers (a part that is no number gives 0); anything else gives
  // all zeros.
  void SetVersionString(const String& text) override;
  std::shared_ptr<IMeridoxContextVersionDotNet> GetDotNet() override { return FDotNet; }
  std::shared_ptr<IMeridoxContextVersionWindows> GetWindows() override { return FWindows; }

 protected:
  std::vector<const char16_t*> MemberNames() const override;
  bool GetMember(int id, std::vector<Variant>& args, Variant& result) override;

 private:
  // Created by the constructor and never replaced; SetVersionString changes their contents, which
  // earlier holders then see as well.
  std::shared_ptr<IMeridoxContextVersionDotNet> FDotNet;
  std::shared_ptr<IMeridoxContextVersionWindows> FWindows;
};

// One file of a change set. Apart from the date its fields are plain text taken over unchecked,
// the version included.
class TZBMeridoxContextFile : public TFMeridoxContextBase, public virtual IMeridoxContextFile {
 public:
  using TFMeridoxContextBase::TFMeridoxContextBase;
  String GetAction() override { return FAction; }
  String GetActionName() override { return FActionName; }
  String GetChangeSetID() override { return FChangeSetID; }
  TDateTime GetDate() override { return FDate; }
  String GetFilename() override { return FFilename; }
  String GetRelativePath() override { return FRelativePath; }
  String GetRelativePathToFile() override { return FRelativePathToFile; }
  String GetRepositoryPath() override { return FRepositoryPath; }
  String GetVersion() override { return FVersion; }
  // Raises EConvertError if the date is missing or malformed. The text fields have been
  // overwritten by then, while FDate keeps its old value.
  bool LoadFromElement(const TXMLNode& element) override;

 protected:
  std::vector<const char16_t*> MemberNames() const override;
  bool GetMember(int id, std::vector<Variant>& args, Variant& result) override;

 private:
  String FChangeSetID, FFilename, FRelativePath, FRelativePathToFile, FRepositoryPath, FAction, FActionName, FVersion;
  // Zero until a date was read; a successful load always sets it, because the date is mandatory.
  TDateTime FDate = 0;
};

// An issue linked to a change set. No field is mandatory: what the element lacks is an empty text,
// and loading raises nothing of its own.
class TZBMeridoxContextIssue : public TFMeridoxContextBase, public virtual IMeridoxContextIssue {
 public:
  using TFMeridoxContextBase::TFMeridoxContextBase;
  String GetName() override { return FName; }
  String GetParams() override { return FParams; }
  String GetURL() override { return FURL; }
  String GetUserFullname() override { return FUserFullname; }
  String GetUserName() override { return FUserName; }
  bool LoadFromElement(const TXMLNode& element) override;

 protected:
  std::vector<const char16_t*> MemberNames() const override;
  bool GetMember(int id, std::vector<Variant>& args, Variant& result) override;

 private:
  String FURL, FName, FUserName, FUserFullname, FParams;
};

// The branch of a change set, held by it from construction on. Without a "branch" element both
// names are simply empty.
class TZBMeridoxContextBranch : public TFMeridoxContextBase, public virtual IMeridoxContextBranch {
 public:
  using TFMeridoxContextBase::TFMeridoxContextBase;
  String GetBranchName() override { return FBranchName; }
  String GetDisplayName() override { return FDisplayName; }
  bool LoadFromElement(const TXMLNode& element) override;

 protected:
  std::vector<const char16_t*> MemberNames() const override;
  bool GetMember(int id, std::vector<Variant>& args, Variant& result) override;

 private:
  String FBranchName, FDisplayName;
};

// Has a single script member, "name" as 201, which is why its GetMember tests one id instead of
// using a switch.
class TZBMeridoxContextRepository : public TFMeridoxContextBase, public virtual IMeridoxContextRepository {
 public:
  using TFMeridoxContextBase::TFMeridoxContextBase;
  String GetName() override { return FRepoName; }
  bool LoadFromElement(const TXMLNode& element) override;

 protected:
  std::vector<const char16_t*> MemberNames() const override;
  bool GetMember(int id, std::vector<Variant>& args, Variant& result) override;

 private:
  String FRepoName;
};

// The person belonging to a change set. The full name is a field of its own in the XML and may
// differ from first name plus surname.
class TZBMeridoxContextUser : public TFMeridoxContextBase, public virtual IMeridoxContextUser {
 public:
  using TFMeridoxContextBase::TFMeridoxContextBase;
  String GetName() override { return FName; }
  String GetFullname() override { return FFullName; }
  String GetFirstName() override { return FFirstName; }
  String GetSurname() override { return FSurname; }
  bool LoadFromElement(const TXMLNode& element) override;

 protected:
  std::vector<const char16_t*> MemberNames() const override;
  bool GetMember(int id, std::vector<Variant>& args, Variant& result) override;

 private:
  // The order of these fields is not the order of the script ids; there the full name comes last,
  // as 204.
  String FName, FFullName, FFirstName, FSurname;
};

// A repository of the build as a whole, listed at the root, and distinct from the
// TZBMeridoxContextRepository held by each change set.
class TZBMeridoxContextBuildRepo : public TFMeridoxContextBase, public virtual IMeridoxContextBuildRepo {
 public:
  using TFMeridoxContextBase::TFMeridoxContextBase;
  String GetBranch() override { return FBranch; }
  String GetBranchDisplayName() override { return FBranchDisplayName; }
  String GetRepoName() override { return FName; }
  String GetRepoType() override { return FType; }
  String GetURL() override { return FURL; }
  bool LoadFromElement(const TXMLNode& element) override;

 protected:
  std::vector<const char16_t*> MemberNames() const override;
  bool GetMember(int id, std::vector<Variant>& args, Variant& result) override;

 private:
  String FName, FBranchDisplayName, FBranch, FType, FURL;
};

// Found by scripts through its position or its name. The list indexes the name right after
// loading, so a later change of FPropertyName would leave that index stale.
class TZBMeridoxContextAgentProperty : public TFMeridoxContextBase, public virtual IMeridoxContextAgentProperty {
 public:
  using TFMeridoxContextBase::TFMeridoxContextBase;
  String GetPropertyName() override { return FPropertyName; }
  String GetNamespace() override { return FNamespace; }
  String GetValue() override { return FValue; }
  bool GetIsUserSupplied() override { return FIsUserSupplied; }
  bool LoadFromElement(const TXMLNode& element) override;

 protected:
  std::vector<const char16_t*> MemberNames() const override;
  bool GetMember(int id, std::vector<Variant>& args, Variant& result) override;

 private:
  String FPropertyName, FNamespace, FValue;
  // False also when the element is missing or holds text that is neither "true" nor a non-zero
  // integer.
  bool FIsUserSupplied = false;
};

class TZBMeridoxContextVariable : public TFMeridoxContextBase, public virtual IMeridoxContextVariable {
 public:
  using TFMeridoxContextBase::TFMeridoxContextBase;
  String GetName() override { return FName; }
  // The value after its placeholders were restored, so callers must not convert it a second time.
  String GetValue() override { return FValue; }
  // Raises EArgumentOutOfRangeException "name attribute missing from variable".
  bool LoadFromElement(const TXMLNode& element) override;

 protected:
  std::vector<const char16_t*> MemberNames() const override;
  bool GetMember(int id, std::vector<Variant>& args, Variant& result) override;

 private:
  // Set once by the loader. The list of variables keys its index by FName, so the name must not
  // change afterwards.
  String FName, FValue;
};

// The six lists share their script face: "count" 201, an item by "<position>" as
// 500 + position (the variables add "getvariablebyname" 202, the agent properties an item by
// its property name).
class TFMeridoxContextCollection : public TFMeridoxContextBase {
 public:
  using TFMeridoxContextBase::TFMeridoxContextBase;
  // Tries "count", then a number, then PositionOfName. In an agent property list whose second
  // entry is named "OS", both "1" and "os" give 501.
  int GetIDsOfNames(const String& name) override;
  TDispMemberKind GetMemberKind(int dispID) override;

 protected:
  // Only the fixed member is listed. Items are left out because their ids start at 500, far from
  // the 201-based numbering of the table.
  std::vector<const char16_t*> MemberNames() const override { return {u"count"}; }
  // Answers "count" and items within range and refuses any other id. An override that adds ids has
  // to pass the rest on to this one.
  bool GetMember(int id, std::vector<Variant>& args, Variant& result) override;
  virtual int ItemCount() = 0;
  // Expects an index already checked against ItemCount; GetMember does that before it calls.
  virtual IInterfacePtr ItemAt(int index) = 0;
  // The position of a named item, -1 when none (only the agent properties have names).
  virtual int PositionOfName(const String&) { return -1; }
};

template <typename I, typename Item>
class TMeridoxList : public TFMeridoxContextCollection {
 public:
  using TFMeridoxContextCollection::TFMeridoxContextCollection;

 protected:
  int ItemCount() override { return static_cast<int>(FItems.size()); }
  // No range check here, for it relies on the caller; the public getters go through Checked
  // instead.
  IInterfacePtr ItemAt(int index) override { return FItems[static_cast<std::size_t>(index)]; }
  // Raises EListError for an index below 0 or not below the count, so an empty list refuses every
  // index.
  std::shared_ptr<I> Checked(int index) const;
  // Appends one item per child element named itemName, in document order.
  void LoadItems(const TXMLNode& element, StringView itemName);
  // In document order. An item's position is its script id less 500 and the value in the name
  // indexes, so items may be appended, but reordering or removing single ones would break both.
  std::vector<std::shared_ptr<I>> FItems;
};

// The files of one change set. Despite its plural name, GetFiles returns the single file at index.
class TZBMeridoxContextFiles : public TMeridoxList<IMeridoxContextFile, TZBMeridoxContextFile>,
                               public virtual IMeridoxContextFiles {
 public:
  using TMeridoxList::TMeridoxList;
  int GetCount() override { return ItemCount(); }
  std::shared_ptr<IMeridoxContextFile> GetFiles(int index) override { return Checked(index); }
  // Adds to the files already present, so loading the same element twice would list each file
  // twice.
  bool LoadFromElement(const TXMLNode& element) override;
};

class TZBMeridoxContextIssues : public TMeridoxList<IMeridoxContextIssue, TZBMeridoxContextIssue>,
                                public virtual IMeridoxContextIssues {
 public:
  using TMeridoxList::TMeridoxList;
  int GetCount() override { return ItemCount(); }
  std::shared_ptr<IMeridoxContextIssue> GetIssues(int index) override { return Checked(index); }
  // Appends like the list of files; a new change set starts with an empty list, so one load per
  // object gives exactly the issues of the XML.
  bool LoadFromElement(const TXMLNode& element) override;
};

// Owns five nested parts that exist from construction on and are filled in place. The getters
// therefore never return null, and an absent part shows up as an empty one.
class TZBMeridoxContextChangeSet : public TFMeridoxContextBase, public virtual IMeridoxContextChangeSet {
 public:
  explicit TZBMeridoxContextChangeSet(int minorVer);
  String GetComment() override { return FComment; }
  TDateTime GetCreated() override { return FCreated; }
  String GetRepoChangeSetID() override { return FRepoChangeSetID; }
  bool GetTriggeredBuild() override { return FTriggeredBuild; }
  std::shared_ptr<IMeridoxContextFiles> GetFiles() override { return FFiles; }
  std::shared_ptr<IMeridoxContextIssues> GetIssues() override { return FIssues; }
  std::shared_ptr<IMeridoxContextRepository> GetRepository() override { return FRepo; }
  std::shared_ptr<IMeridoxContextBranch> GetBranch() override { return FBranch; }
  std::shared_ptr<IMeridoxContextUser> GetUser() override { return FUser; }
  // Raises if "created" or the date of one of its files is invalid, or if the comment begins with
  // something other than text or character data. The list then leaves this change set out.
  bool LoadFromElement(const TXMLNode& element) override;

 protected:
  std::vector<const char16_t*> MemberNames() const override;
  bool GetMember(int id, std::vector<Variant>& args, Variant& result) override;

 private:
  String FComment;
  TDateTime FCreated = 0;
  String FRepoChangeSetID;
  bool FTriggeredBuild = false;
  // Each is set by the constructor and not reassigned; loading goes through the interface into the
  // same object.
  std::shared_ptr<IMeridoxContextBranch> FBranch;
  std::shared_ptr<IMeridoxContextRepository> FRepo;
  std::shared_ptr<IMeridoxContextFiles> FFiles;
  std::shared_ptr<IMeridoxContextIssues> FIssues;
  std::shared_ptr<IMeridoxContextUser> FUser;
};

class TZBMeridoxContextChangeSets : public TMeridoxList<IMeridoxContextChangeSet, TZBMeridoxContextChangeSet>,
                                    public virtual IMeridoxContextChangeSets {
 public:
  using TMeridoxList::TMeridoxList;
  int GetCount() override { return ItemCount(); }
  std::shared_ptr<IMeridoxContextChangeSet> GetChangeSets(int index) override { return Checked(index); }
  // Empties the list first, so that it holds the change sets of the last element only. An empty
  // node returns false before that and keeps them.
  bool LoadFromElement(const TXMLNode& element) override;
};

class TZBMeridoxContextBuildRepos : public TMeridoxList<IMeridoxContextBuildRepo, TZBMeridoxContextBuildRepo>,
                                    public virtual IMeridoxContextBuildRepos {
 public:
  using TMeridoxList::TMeridoxList;
  int GetCount() override { return ItemCount(); }
  std::shared_ptr<IMeridoxContextBuildRepo> GetRepo(int index) override { return Checked(index); }
  // Appends. The root avoids duplicates on a reload by creating a new list for each file that has
  // the section.
  bool LoadFromElement(const TXMLNode& element) override;
};

// The one list whose items scripts can also reach directly by name, through the index kept next to
// the items.
class TZBMeridoxContextAgentProperties
    : public TMeridoxList<IMeridoxContextAgentProperty, TZBMeridoxContextAgentProperty>,
      public virtual IMeridoxContextAgentProperties {
 public:
  using TMeridoxList::TMeridoxList;
  int GetCount() override { return ItemCount(); }
  std::shared_ptr<IMeridoxContextAgentProperty> GetAgentProperty(int index) override { return Checked(index); }
  bool LoadFromElement(const TXMLNode& element) override;

 protected:
  // Hooks the names into the shared script lookup. Case is ignored, and of two properties with the
  // same name the later is found; the earlier remains reachable by position.
  int PositionOfName(const String& name) override;

 private:
  std::map<String, int> FAgentPropertiesIndex;  // lower-cased name -> position (the last one wins)
};

// Adds lookup by name as a method with an argument instead of as item names, so a variable's name
// can never clash with "count" or a number.
class TZBMeridoxContextVariables : public TMeridoxList<IMeridoxContextVariable, TZBMeridoxContextVariable>,
                                   public virtual IMeridoxContextVariables {
 public:
  using TMeridoxList::TMeridoxList;
  int GetCount() override { return ItemCount(); }
  // Null for an index out of range, where the item getters of the other lists raise.
  std::shared_ptr<IMeridoxContextVariable> GetVariable(int index) override;
  // Ignores case and returns null for an unknown name. If a name occurs twice, the later variable
  // is returned.
  std::shared_ptr<IMeridoxContextVariable> GetVariableByName(const String& name) override;
  // Raises at the first variable without a name; those before it stay loaded and can be found by
  // name.
  bool LoadFromElement(const TXMLNode& element) override;
  int GetIDsOfNames(const String& name) override;
  TDispMemberKind GetMemberKind(int dispID) override;

 protected:
  // Handles the method id 202 itself, raising if no argument is given, and leaves the count and
  // the items to the collection.
  bool GetMember(int id, std::vector<Variant>& args, Variant& result) override;

 private:
  std::map<String, int> FVariablesIndex;  // lower-cased name -> position (the last one wins)
};

// The build section of the context. Like a change set it holds its nested parts from construction
// on, so project, configuration, version and change sets are never null.
class TZBMeridoxContextBuild : public TFMeridoxContextBase, public virtual IMeridoxContextBuild {
 public:
  explicit TZBMeridoxContextBuild(int minorVer);
  int GetBuildNumber() override { return FBuildNumber; }
  int GetElasped() override { return FElasped; }
  bool GetHasNewChanges() override { return FHasNewChanges; }
  int GetID() override { return FID; }
  String GetPriority() override { return FPriority; }
  TDateTime GetStartedAt() override { return FStartedAt; }
  int GetTimeOnQueue() override { return FTimeOnQueue; }
  String GetStartedBy() override { return FStartedBy; }
  String GetWorkspacePath() override { return FWorkspacePath; }
  std::shared_ptr<IMeridoxContextChangeSets> GetChangesSet() override { return FChangeSets; }
  std::shared_ptr<IMeridoxContextProject> GetProject() override { return FProject; }
  std::shared_ptr<IMeridoxContextVersion> GetVersion() override { return FVersion; }
  std::shared_ptr<IMeridoxContextConfiguration> GetConfiguration() { return FConfig; }
  const String& GetVersionString() const noexcept { return FVersionString; }
  // Raises if "started-at" is missing or malformed. The simple fields up to "priority" and the
  // version are set by then, but the project, the configuration and the change sets are not yet
  // read.
  bool LoadFromElement(const TXMLNode& element) override;

 protected:
  std::vector<const char16_t*> MemberNames() const override;
  bool GetMember(int id, std::vector<Variant>& args, Variant& result) override;

 private:
  // Zero before any load; after one, -1 stands for a missing or unreadable number. FBuildNumber
  // follows the same rule.
  int FID = 0;
  int FBuildNumber = 0;
  int FElasped = 0;
  bool FHasNewChanges = false;
  String FPriority;
  TDateTime FStartedAt = 0;
  int FTimeOnQueue = 0;
  std::shared_ptr<IMeridoxContextChangeSets> FChangeSets;
  std::shared_ptr<IMeridoxContextProject> FProject;
  std::shared_ptr<IMeridoxContextConfiguration> FConfig;
  // The version as written in the file, kept because the parsed form loses text: "1.2-beta" has
  // the numbers 1, 0, 0, 0.
  String FVersionString;
  std::shared_ptr<IMeridoxContextVersion> FVersion;
  String FStartedBy;
  String FWorkspacePath;
};

// The root of the tree.
class TZBMeridoxContext : public TFMeridoxContextBase,
                          public virtual IMeridoxContext,
                          public virtual IMeridoxContextPrivate {
 public:
  // Builds empty sections, so each getter returns an object even if no context file is ever
  // loaded.
  TZBMeridoxContext();
  String GetErrors() override { return FErrors; }
  std::shared_ptr<IMeridoxContextBuild> GetBuild() override { return FBuild; }
  std::shared_ptr<IMeridoxContextBuildRepos> GetRepos() override { return FRepos; }
  std::shared_ptr<IMeridoxContextAgentProperties> GetAgentProperties() override { return FAgentProperties; }
  // There is no separate flag: a file name that was stored and not cleared by a version check
  // means yes. Loading through LoadFromElement alone does not set it.
  bool GetIsRunningUnderMeridox() override { return !FFilename.empty(); }
  std::shared_ptr<IMeridoxContextVariables> GetVariables() override { return FVariables; }
  bool GetAutoLoadVariables() override { return FAutoLoadVariables; }
  // False for a missing file or one that is not well-formed XML (nothing changes then but
  // GetErrors, which says why); true otherwise, a version mismatch included (see GetErrors).
  bool LoadFromFile(const String& fileName) override;
  // An empty node gives false and changes nothing. A missing or unsupported major version also
  // gives false, but clears the file name and sets the error text. Otherwise only the sections
  // present are replaced.
  bool LoadFromElement(const TXMLNode& element) override;

 protected:
  std::vector<const char16_t*> MemberNames() const override;
  bool GetMember(int id, std::vector<Variant>& args, Variant& result) override;

 private:
  String FFilename;
  // This section and the others are replaced as whole objects by a load, so a reference taken
  // earlier goes on showing the old data; ask the root again after loading.
  std::shared_ptr<IMeridoxContextBuild> FBuild;
  std::shared_ptr<IMeridoxContextBuildRepos> FRepos;
  std::shared_ptr<IMeridoxContextAgentProperties> FAgentProperties;
  // Emptied when a file that exists is about to be parsed, then filled by a parse failure or a
  // version mismatch.
  String FErrors;
  std::shared_ptr<IMeridoxContextVariables> FVariables;
  // Taken from the "autoLoadVariables" attribute of the variables section and kept from the
  // previous load when that attribute is absent.
  bool FAutoLoadVariables = false;
  int FMinorRead = 0;  // the minor version of the last load, handed to new children
};

// The process-wide root, created empty on first use (and on the first use after ShutDown).
TASKELO_API IMeridoxContextPtr MeridoxContext();
// Start-up: registers the process-wide root with the scripts as the global object "Meridox".
void RegisterMeridoxContext();
// Drops the process-wide reference; holders keep theirs.
void ShutDownMeridoxContext();

TASKELO_API_END
}  // namespace taskelo

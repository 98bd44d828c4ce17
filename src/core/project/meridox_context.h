// The build context of the continuous-integration server as a read-only tree of objects: the
// interfaces only. The CI-server layer (core/ci) implements them and reads the file; the
// project model's trigger-files list reads the change sets through them, which is why they
// are declared down here.
//
// Every object is also a late-bound script object (IDispatch). A child getter never returns
// null; an indexed getter raises EListError for a position outside 0..count-1 (GetVariable and
// GetVariableByName return null instead).
#pragma once

#include <memory>

#include "core/base/date_time.h"
#include "platform/com/dispatch.h"

namespace taskelo {

// Declared only by name: the loaders take it by reference, so users of this header need no XML
// include.
class TXMLNode;

// The minor version of a context file; -1 (not a member) stands for a value naming none.
enum class ContextMinorVersion : int { v0, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10 };

// Carries its own semicolon, so the uses below have none, and is undefined at the end of the
// header. Interfaces filled some other way leave it out, such as the version types with Init and
// SetVersionString.
#define TASKELO_MERIDOX_LOADER \
  virtual bool LoadFromElement(const TXMLNode& element) = 0;

// The alias below makes a configuration the very same type, so overloads and casts cannot tell one
// from the other.
class IMeridoxContextProject : public virtual IDispatch {
 public:
  TASKELO_INTERFACE(IMeridoxContextProject)
  virtual String GetID() = 0;
  virtual String GetName() = 0;
  virtual String GetSlug() = 0;
  TASKELO_MERIDOX_LOADER
};
using IMeridoxContextConfiguration = IMeridoxContextProject;

// Filled by numbers through Init, not from an element. Build is the third part here and the fourth
// in the Windows form: for parts 1, 2, 3, 4 the build argument is 3 here and 4 there, so the two
// Init calls are not interchangeable.
class IMeridoxContextVersionDotNet : public virtual IDispatch {
 public:
  TASKELO_INTERFACE(IMeridoxContextVersionDotNet)
  virtual void Init(int major, int minor, int build, int revision) = 0;
  virtual int GetMajor() = 0;
  virtual int GetMinor() = 0;
  virtual int GetBuild() = 0;
  virtual int GetRevision() = 0;
};

class IMeridoxContextVersionWindows : public virtual IDispatch {
 public:
  TASKELO_INTERFACE(IMeridoxContextVersionWindows)
  virtual void Init(int major, int minor, int release, int build) = 0;
  virtual int GetMajor() = 0;
  virtual int GetMinor() = 0;
  virtual int GetRelease() = 0;
  virtual int GetBuild() = 0;
};

// Takes the version as one text through SetVersionString, since there is no element loader, and
// offers it in both four-part forms.
class IMeridoxContextVersion : public virtual IDispatch {
 public:
  TASKELO_INTERFACE(IMeridoxContextVersion)
  virtual void SetVersionString(const String& text) = 0;
  virtual std::shared_ptr<IMeridoxContextVersionDotNet> GetDotNet() = 0;
  virtual std::shared_ptr<IMeridoxContextVersionWindows> GetWindows() = 0;
};

// A leaf of the tree, reached from a change set through IMeridoxContextFiles. The location comes
// in several forms, each with its own getter, so a caller must pick the one it needs.
class IMeridoxContextFile : public virtual IDispatch {
 public:
  TASKELO_INTERFACE(IMeridoxContextFile)
  virtual String GetAction() = 0;
  virtual String GetActionName() = 0;
  virtual String GetChangeSetID() = 0;
  virtual TDateTime GetDate() = 0;
  virtual String GetFilename() = 0;
  virtual String GetRelativePath() = 0;
  virtual String GetRelativePathToFile() = 0;
  virtual String GetRepositoryPath() = 0;
  virtual String GetVersion() = 0;
  TASKELO_MERIDOX_LOADER
};

// The list types share one shape: a count, an indexed getter and a loader on the list itself, so a
// list is filled from a single element and its items are then read by position.
class IMeridoxContextFiles : public virtual IDispatch {
 public:
  TASKELO_INTERFACE(IMeridoxContextFiles)
  virtual int GetCount() = 0;
  virtual std::shared_ptr<IMeridoxContextFile> GetFiles(int index) = 0;
  TASKELO_MERIDOX_LOADER
};

// Holds plain strings only; the user here is two text fields, not an IMeridoxContextUser object.
class IMeridoxContextIssue : public virtual IDispatch {
 public:
  TASKELO_INTERFACE(IMeridoxContextIssue)
  virtual String GetName() = 0;
  virtual String GetParams() = 0;
  virtual String GetURL() = 0;
  virtual String GetUserFullname() = 0;
  virtual String GetUserName() = 0;
  TASKELO_MERIDOX_LOADER
};

class IMeridoxContextIssues : public virtual IDispatch {
 public:
  TASKELO_INTERFACE(IMeridoxContextIssues)
  virtual int GetCount() = 0;
  virtual std::shared_ptr<IMeridoxContextIssue> GetIssues(int index) = 0;
  TASKELO_MERIDOX_LOADER
};

class IMeridoxContextBranch : public virtual IDispatch {
 public:
  TASKELO_INTERFACE(IMeridoxContextBranch)
  virtual String GetBranchName() = 0;
  virtual String GetDisplayName() = 0;
  TASKELO_MERIDOX_LOADER
};

// The repository of one change set, known only by name; the root's GetRepos leads to a different
// type, IMeridoxContextBuildRepo, which also has the branch, type and URL.
class IMeridoxContextRepository : public virtual IDispatch {
 public:
  TASKELO_INTERFACE(IMeridoxContextRepository)
  virtual String GetName() = 0;
  TASKELO_MERIDOX_LOADER
};

class IMeridoxContextUser : public virtual IDispatch {
 public:
  TASKELO_INTERFACE(IMeridoxContextUser)
  virtual String GetName() = 0;
  virtual String GetFullname() = 0;
  virtual String GetFirstName() = 0;
  virtual String GetSurname() = 0;
  TASKELO_MERIDOX_LOADER
};

// Joins the change's own values with five child objects. By the rule above these are never null,
// so a caller may chain GetFiles()->GetCount() without a null test.
class IMeridoxContextChangeSet : public virtual IDispatch {
 public:
  TASKELO_INTERFACE(IMeridoxContextChangeSet)
  virtual String GetComment() = 0;
  virtual TDateTime GetCreated() = 0;
  virtual String GetRepoChangeSetID() = 0;
  virtual bool GetTriggeredBuild() = 0;
  virtual std::shared_ptr<IMeridoxContextFiles> GetFiles() = 0;
  virtual std::shared_ptr<IMeridoxContextIssues> GetIssues() = 0;
  virtual std::shared_ptr<IMeridoxContextRepository> GetRepository() = 0;
  virtual std::shared_ptr<IMeridoxContextBranch> GetBranch() = 0;
  virtual std::shared_ptr<IMeridoxContextUser> GetUser() = 0;
  TASKELO_MERIDOX_LOADER
};

class IMeridoxContextChangeSets : public virtual IDispatch {
 public:
  TASKELO_INTERFACE(IMeridoxContextChangeSets)
  virtual int GetCount() = 0;
  virtual std::shared_ptr<IMeridoxContextChangeSet> GetChangeSets(int index) = 0;
  TASKELO_MERIDOX_LOADER
};

// The spellings GetElasped and GetChangesSet are part of the interface: implementers and callers
// must use them as they stand, or an override no longer matches. GetChangesSet returns the whole
// list, not one change set.
class IMeridoxContextBuild : public virtual IDispatch {
 public:
  TASKELO_INTERFACE(IMeridoxContextBuild)
  virtual int GetBuildNumber() = 0;
  virtual int GetElasped() = 0;
  virtual bool GetHasNewChanges() = 0;
  virtual int GetID() = 0;
  virtual String GetPriority() = 0;
  virtual TDateTime GetStartedAt() = 0;
  virtual int GetTimeOnQueue() = 0;
  virtual String GetStartedBy() = 0;
  virtual String GetWorkspacePath() = 0;
  virtual std::shared_ptr<IMeridoxContextChangeSets> GetChangesSet() = 0;
  virtual std::shared_ptr<IMeridoxContextProject> GetProject() = 0;
  virtual std::shared_ptr<IMeridoxContextVersion> GetVersion() = 0;
  TASKELO_MERIDOX_LOADER
};

class IMeridoxContextBuildRepo : public virtual IDispatch {
 public:
  TASKELO_INTERFACE(IMeridoxContextBuildRepo)
  virtual String GetBranch() = 0;
  virtual String GetBranchDisplayName() = 0;
  virtual String GetRepoName() = 0;
  virtual String GetRepoType() = 0;
  virtual String GetURL() = 0;
  TASKELO_MERIDOX_LOADER
};

class IMeridoxContextBuildRepos : public virtual IDispatch {
 public:
  TASKELO_INTERFACE(IMeridoxContextBuildRepos)
  virtual int GetCount() = 0;
  virtual std::shared_ptr<IMeridoxContextBuildRepo> GetRepo(int index) = 0;
  TASKELO_MERIDOX_LOADER
};

class IMeridoxContextAgentProperty : public virtual IDispatch {
 public:
  TASKELO_INTERFACE(IMeridoxContextAgentProperty)
  virtual String GetPropertyName() = 0;
  virtual String GetNamespace() = 0;
  virtual String GetValue() = 0;
  virtual bool GetIsUserSupplied() = 0;
  TASKELO_MERIDOX_LOADER
};

class IMeridoxContextAgentProperties : public virtual IDispatch {
 public:
  TASKELO_INTERFACE(IMeridoxContextAgentProperties)
  virtual int GetCount() = 0;
  virtual std::shared_ptr<IMeridoxContextAgentProperty> GetAgentProperty(int index) = 0;
  TASKELO_MERIDOX_LOADER
};

class IMeridoxContextVariable : public virtual IDispatch {
 public:
  TASKELO_INTERFACE(IMeridoxContextVariable)
  virtual String GetName() = 0;
  virtual String GetValue() = 0;
  TASKELO_MERIDOX_LOADER
};

// The one list that can also be searched by name. Both of its getters return null for a miss,
// where the indexed getters of the other lists raise, so test the result before using it.
class IMeridoxContextVariables : public virtual IDispatch {
 public:
  TASKELO_INTERFACE(IMeridoxContextVariables)
  virtual int GetCount() = 0;
  virtual std::shared_ptr<IMeridoxContextVariable> GetVariable(int index) = 0;
  virtual std::shared_ptr<IMeridoxContextVariable> GetVariableByName(const String& name) = 0;
  TASKELO_MERIDOX_LOADER
};

// Root of the tree. A changed file is reached as
// GetBuild()->GetChangesSet()->GetChangeSets(i)->GetFiles()->GetFiles(j), while repositories,
// agent properties and variables hang directly from the root beside the build. It can be loaded by
// file name or from an element that is already parsed.
class IMeridoxContext : public virtual IDispatch {
 public:
  TASKELO_INTERFACE(IMeridoxContext)
  virtual String GetErrors() = 0;
  virtual std::shared_ptr<IMeridoxContextBuild> GetBuild() = 0;
  virtual std::shared_ptr<IMeridoxContextBuildRepos> GetRepos() = 0;
  virtual std::shared_ptr<IMeridoxContextAgentProperties> GetAgentProperties() = 0;
  // True exactly when a context file is loaded.
  virtual bool GetIsRunningUnderMeridox() = 0;
  virtual std::shared_ptr<IMeridoxContextVariables> GetVariables() = 0;
  virtual bool GetAutoLoadVariables() = 0;
  virtual bool LoadFromFile(const String& fileName) = 0;
  // A null element is allowed (nothing is read).
  TASKELO_MERIDOX_LOADER
};
using IMeridoxContextPtr = std::shared_ptr<IMeridoxContext>;

// Derives from IInterface and not IDispatch, so it is not a script face by itself. Its getter has
// the same signature as in IMeridoxContext, so a class with both interfaces meets them with a
// single override.
class IMeridoxContextPrivate : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IMeridoxContextPrivate)
  virtual bool GetAutoLoadVariables() = 0;
};

#undef TASKELO_MERIDOX_LOADER

}  // namespace taskelo

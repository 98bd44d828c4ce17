// TZBProjectObjectList: a project's named objects in insertion order, with exclusive use of one
// object at a time for action lists that run at the same time (acquire and release).
//
// Identity is (name, category) folding ASCII letters only; searches run from the first entry
// and take the first match; a duplicate add is ignored and the first object kept.
//
// Locks: every field is guarded by FListLock. The exclusive-use locks are kept in a side table
// keyed by object identity, not in the entries, so deleting or clearing an entry while its
// object is held or awaited frees nothing under a waiter, and a later release still finds its
// lock. A lock records its owner thread and depth: only the owner's release counts, and the
// lock is freed when no thread holds or awaits it. Waiting for a held object releases
// FListLock (condition variable), so other threads look up, acquire and release meanwhile.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/base/weak_reference.h"
#include "core/project/project_object_interfaces.h"
#include "platform/com/dispatch.h"

namespace taskelo {

class TZBProjectObjectList : public TInterfacedObject,
                             public virtual IZBProjectObjectListPrvIntf,
                             public virtual IProjectObjectList,
                             public virtual IDispatch {
 public:
  TZBProjectObjectList();
  ~TZBProjectObjectList() override;

  // IZBProjectObjectListPrvIntf
  void AddObject(const IProjectObjectPtr& object) override;
  void DeleteObject(const String& name, const String& category) override;
  IProjectObjectPtr GetObjectByName(const String& name, const String& category) override;
  void Clear() override;
  void ResetObjects() override;
  bool IsDuplicateObject(const String& name, const String& category) override;
  IProjectObjectPtr AquireObject(const String& name, const String& category) override;
  void ReleaseObject(const IProjectObjectPtr& object) override;
  int GetCount() override;
  std::vector<IProjectObjectPtr> GetObjects() override;

  // IProjectObjectList
  int Get_Count() override { return GetCount(); }
  IProjectObjectPtr FindObjectByName(const String& name) override;
  IProjectObjectPtr ProjectObjects(int index) override;

  // Scripts: "Get_Count"/"Count" 200, "FindObjectByName" 201, "ProjectObjects" 202.
  int GetIDsOfNames(const String& name) override;
  void Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) override;

  // Whether some thread holds or awaits that object's lock (for tests and diagnostics).
  bool IsLocked(const IProjectObjectPtr& object);

 private:
  // One object's exclusive-use lock; alive while some thread holds or awaits it.
  struct TObjectLock {
    IProjectObjectPtr object;     // keeps the identity key valid
    std::thread::id owner;        // default id: free
    int depth = 0;                // acquisitions by the owner not yet released
    int refCount = 0;             // holds plus waiters
    std::condition_variable freed;
  };

  // Index of the first entry matching (name, category); -1 when none. Caller holds FListLock.
  int IndexOfLocked(const String& name, const String& category) const;

  std::mutex FListLock;
  std::vector<IProjectObjectPtr> FList;                                     // guarded by FListLock
  std::unordered_map<IProjectObject*, std::shared_ptr<TObjectLock>> FLocks;  // guarded by FListLock
};

}  // namespace taskelo

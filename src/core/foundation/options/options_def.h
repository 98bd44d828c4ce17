// The options service (registrations of option group classes) and the options list (one
// loaded instance of every registered group). See options_interfaces.h for the framework.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "core/foundation/options/options_interfaces.h"

namespace taskelo {

// The registrations, in registration order, keyed by category + "\" + name (letter case
// ignored). Owns the infos. Guarded by the options lock.
class TOptionInfoList {
 public:
  int Count() const { return static_cast<int>(FInfos.size()); }
  TOptionInfo* Get(int index) const;
  TOptionInfo* Find(const String& name) const;
  // Appends the info; -1 (and nothing added) when its name is registered already.
  int Add(std::unique_ptr<TOptionInfo> info);

 private:
  std::vector<std::unique_ptr<TOptionInfo>> FInfos;
};

class TOptionsService : public TInterfacedObject,
                        public virtual IOptionsService,
                        public virtual IZBOptionsDef,
                        public virtual ICustomOptionsService {
 public:
  void RegisterOption(const TZBOptionsObjectClass& optionClass, const String& bitmapResourceName) override;
  void AddOptionPages(const TZBOptionsObjectClass& optionClass, const std::vector<TOptionPageClass>& pages) override;
  void AddOptionPages(const IZBOptionsObjectPtr& options, const std::vector<TOptionPageClass>& pages) override;
  IZBOptionsObjectPtr LookupOptionsObject(const String& category, const String& name) override;
  IZBOptionsObjectPtr SearchOptionsObject(const String& text) override;
  IStringExpandPtr CreateStringExpand() override;

  void RegisterCustomOption(const String& optionsGUID, const String& title, const TOptionBitmap& bitmap,
                            const String& searchKeyWords) override;

  const TOptionInfo* GetOptionInfo(int index) override;
  const TOptionInfo* GetOptionInfoFor(const IZBOptionsObjectPtr& options) override;
  int GetOptionCount() override;

  // A copy of the registrations, for building the options list.
  std::vector<TOptionInfo> Snapshot();

 private:
  TOptionInfoList FInfos;  // guarded by the options lock
};

class TZBOptionsList : public TInterfacedObject, public virtual IZBOptionsList, public virtual IOptionsListInternal {
 public:
  TZBOptionsList();

  IZBOptionsObjectPtr LookupOptionsObject(const String& category, const String& name) override;
  int GetCount() override;
  IZBOptionsObjectPtr GetItem(int index) override;
  IZBOptionsObjectPtr SearchOptionsObject(const String& text) override;
  bool IsModified() override;
  // For each file (user, then machine): the encryption group first, then the others in list
  // order. A group whose section is missing while its old section exists is read from the old
  // one and marked upgraded. A group whose load raises is reloaded from nothing (its reading
  // defaults) and the failure reported; a group without a section reads nothing.
  void LoadOptions() override;
  // User pass: every user group's section (and an upgraded group's old section) is erased and
  // written anew; a failing group is reported and the pass goes on. Machine pass: only when the
  // machine file is writable or keepGoing is set (a failure then ends the save); otherwise each
  // machine group is reported as not saved. With writeMarker, "ZBVersion" is written to the
  // machine file's "Stavor" section (failures ignored). Without keepGoing, any group not saved
  // raises "The following options could not be saved: " with one line per group.
  void SaveOptions(bool keepGoing, bool writeMarker) override;
  void Clear() override;

  // Adds the group made from the registration unless its name is taken (then the group is
  // dropped).
  void Add(const TOptionInfo& info, const IZBOptionsObjectPtr& options);
  // A new, configured instance of a registration's class.
  static IZBOptionsObjectPtr CreateGroup(const TOptionInfo& info);

  // The problems of the last LoadOptions.
  std::vector<String> LoadErrors() const;
  void AddLoadError(const String& message);

 private:
  void LoadPass(TZBOptionType type);
  mutable std::recursive_mutex FLock;
  // Parallel lists, in registration order: the names (category + "\" + name), the groups, and
  // the registration each group was made from (to rebuild a group that failed to load).
  std::vector<String> FNames;                       // guarded by FLock
  std::vector<IZBOptionsObjectPtr> FOptionsLookup;  // guarded by FLock
  std::vector<TOptionInfo> FInfos;                  // guarded by FLock
  std::vector<String> FLoadErrors;                  // guarded by FLock
};

}  // namespace taskelo

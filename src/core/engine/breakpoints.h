// Breakpoints: an action at which an interactive run stops before executing it, with an
// optional condition script (stop only when it yields true) and pass count (stop only from the
// n-th time on); the list of a project's breakpoints; and the side file (".qxpbrk" beside the
// project file) that keeps them apart from the project.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "core/actions/action_interfaces.h"
#include "core/project/project_interfaces.h"

namespace taskelo {

class TActionBreakPoint : public virtual IActionBreakPoint {
 public:
  TActionBreakPoint();
  String GetActionID() const override;
  void SetActionID(const String& value) override;
  bool GetEnabled() const override { return FEnabled.load(); }
  void SetEnabled(bool value) override { FEnabled.store(value); }
  String GetCondition() const override;
  void SetCondition(const String& value) override;
  String GetConditionLang() const override;
  void SetConditionLang(const String& value) override;
  int GetPassCount() const override { return static_cast<int>(FPassCount.load()); }
  void SetPassCount(int value) override { FPassCount.store(static_cast<std::uint32_t>(value)); }
  void Reset() override { FHitCount.store(0); }
  // Copies the condition, enabled flag, pass count and hit count; not the action ID.
  IActionBreakPointPtr Clone() const override;
  // Counts a hit; true when the condition (if any) holds and the hit count has reached the pass
  // count (if any). Engine failures pass out to the caller.
  bool Evaluate(const IZBActionPtr& action) override;
  std::uint32_t GetHitCount() const { return FHitCount.load(); }

 private:
  const IZBActionScriptPtr FScript;  // the condition: its text and language
  std::atomic<bool> FEnabled{true};
  std::atomic<std::uint32_t> FPassCount{0};
  std::atomic<std::uint32_t> FHitCount{0};
  mutable std::mutex FLock;
  String FActionID;  // guarded by FLock
};

class TActionBreakPointList : public virtual IActionBreakPointList {
 public:
  int GetCount() const override { return static_cast<int>(FBreakPoints.size()); }
  IActionBreakPointPtr AddNewBreakPoint(const String& actionID) override;
  void Add(const IActionBreakPointPtr& breakPoint) override { FBreakPoints.push_back(breakPoint); }
  void AddList(const std::shared_ptr<IActionBreakPointList>& list) override;
  void Insert(int index, const IActionBreakPointPtr& breakPoint) override;
  void Remove(const IActionBreakPointPtr& breakPoint) override;
  IActionBreakPointPtr GetByAction(const String& actionID) const override;
  IActionBreakPointPtr GetByIndex(int index) const override;
  int IndexOf(const IActionBreakPointPtr& breakPoint) const override;
  void Clear() override { FBreakPoints.clear(); }

 private:
  std::vector<IActionBreakPointPtr> FBreakPoints;  // changed by the editor between runs
};

// The ".qxpbrk" side file of a project.
class TProjectDebuggingInfo : public virtual IProjectDebuggingInfo {
 public:
  explicit TProjectDebuggingInfo(const String& projectFileName);
  // Empty name: no side file; otherwise the name with its extension replaced by ".qxpbrk".
  void SetProjectFilename(const String& name) override;
  // Replaces the list from the side file (nothing without a file). Raises "Error loading project
  // debugging information file (<path>): <reason>" for an unreadable file, leaving the list.
  void Load() override;
  // Writes the list (nothing without a side-file path). Raises "Error saving project debugging
  // info file : <path>" CR LF <reason> and keeps the modified flag when it cannot.
  void Save() override;
  bool GetModified() override { return FModified; }
  IInterfacePtr GetBreakpointOf(const IActionNodePtr& action) override;
  void SetBreakpoints(const std::vector<IInterfacePtr>& breakPoints) override;
  std::shared_ptr<IActionBreakPointList> GetBreakpoints() { return FBreakPoints; }
  const String& FileName() const { return FFilename; }

 private:
  String FFilename;
  bool FModified = false;
  const std::shared_ptr<IActionBreakPointList> FBreakPoints;
};

// Installs the breakpoint class with the action framework and the side-file class with the
// project model.
void InstallBreakPointHooks();

}  // namespace taskelo

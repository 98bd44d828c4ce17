// The process-wide registry of known metric categories and names, the built-in list, and the
// Set Metrics action that sends metrics to the run log. A metric's display form drops every "_"
// ("Build_Duration" shows as "BuildDuration"); the internal form puts "_" before each capital
// after the first.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "core/actions/action.h"
#include "core/base/string_list.h"

namespace taskelo {

class IZBMetricsRegistry : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBMetricsRegistry)
  virtual void AddCategory(const String& category) = 0;
  virtual void AddMetric(const String& category, const String& name, bool flag) = 0;
  virtual bool MetricExists(const String& category, const String& name) = 0;
  virtual void GetCategoryNames(TStringList& list) = 0;
  // The flags are the list's objects (a shared bool); an unknown category leaves list alone.
  virtual void GetMetricNames(const String& category, TStringList& list, bool displayNames) = 0;
  virtual String DisplayName(const String& name) = 0;
  virtual String InternalName(const String& displayName) = 0;
};
using IZBMetricsRegistryPtr = std::shared_ptr<IZBMetricsRegistry>;

// The process-wide registry, created on first use. Locked: hosts and runs may share it.
IZBMetricsRegistryPtr ZBMetricsRegistry();
// Where new categories and metrics become script constants ("mc"/"mn" + display name); the
// scripting service installs it. Without it nothing is registered.
void SetMetricConstantRegistrar(std::function<void(const String& name, const String& value)> registrar);
// Fills the registry with the built-in categories and metrics (for hosts).
void RegisterMetrics();

class TZBSetMetricsAction : public TZBAction {
  TASKELO_META_CLASS(TZBSetMetricsAction, TZBAction)
  String GetFormattedDescription() const override;
  void GetHiddenProperties(TStringList& list) override;
  TStringList MetricsList;

 protected:
  bool Execute() override;
};

// Adds Set Metrics to the action list ("Misc"); for hosts and packages that want it.
void RegisterMetricsActions();

}  // namespace taskelo

/*
 * Keeps one process-wide registry of metric categories and names, and sends metric values from the
 * Set Metrics action. RegisterMetrics fills the registry with the built-in names and passes each
 * as a constant to a registrar callback, which must be set beforehand to receive them. The action
 * takes lines of the form category|name|value|type, turns the display names into internal ones,
 * expands the value and sends it as a number or text. It does not check that the metric is
 * registered.
 */
#include "core/builtin/metrics.h"

#include "core/actions/action_service.h"
#include "core/foundation/metadata/class_info.h"
#include "core/base/weak_reference.h"
#include "core/serialization/serialization_registry.h"

namespace taskelo {

namespace {

std::mutex g_registrarLock;
std::function<void(const String&, const String&)> g_registrar;  // guarded by g_registrarLock

void RegisterConstant(const String& name, const String& value) {
  // The callback is copied under the lock and called after its release, so it may itself replace
  // the registrar without deadlocking on this non-recursive mutex.
  std::function<void(const String&, const String&)> registrar;
  {
    std::lock_guard lock(g_registrarLock);
    registrar = g_registrar;
  }
  if (registrar) registrar(name, value);
}

// Categories and their metrics keep the order in which they were added, and nothing is ever
// removed. Names are compared with SameText, so adding one again in different case makes no second
// entry.
class TZBMetricsRegistry : public TInterfacedObject, public virtual IZBMetricsRegistry {
 public:
  void AddCategory(const String& category) override {
    bool added = false;
    {
      std::lock_guard lock(FLock);
      if (Find(category) < 0) {
        FCategories.push_back({category, {}});
        added = true;
      }
    }
    // "Build_Info" becomes the constant mcBuildInfo with the value "Build_Info". A category that
    // already existed is not announced again.
    if (added) RegisterConstant(u"mc" + DisplayName(category), category);
  }
  void AddMetric(const String& category, const String& name, bool flag) override {
    AddCategory(category);
    {
      std::lock_guard lock(FLock);
      // AddCategory has just ensured the category exists and none is removed, so Find cannot
      // return -1 here although the lock was released in between.
      auto& metrics = FCategories[static_cast<std::size_t>(Find(category))].second;
      bool present = false;
      for (const auto& m : metrics) present = present || SameText(m.first, name);
      // A metric already present keeps its first flag; the new one is ignored.
      if (!present) metrics.push_back({name, flag});
    }
    // Announced even for a known metric. "Warnings" occurs in two built-in categories and gives
    // mnWarnings the same value both times.
    RegisterConstant(u"mn" + DisplayName(name), name);
  }
  bool MetricExists(const String& category, const String& name) override {
    std::lock_guard lock(FLock);
    const int i = Find(category);
    if (i < 0) return false;
    for (const auto& m : FCategories[static_cast<std::size_t>(i)].second)
      if (SameText(m.first, name)) return true;
    return false;
  }
  void GetCategoryNames(TStringList& list) override {
    std::lock_guard lock(FLock);
    for (const auto& c : FCategories) list.Add(c.first);
  }
  // Appends to the list without clearing it, and adds nothing for an unknown category. Each entry
  // carries its metric's flag as a shared bool object.
  void GetMetricNames(const String& category, TStringList& list, bool displayNames) override {
    std::lock_guard lock(FLock);
    const int i = Find(category);
    if (i < 0) return;
    for (const auto& m : FCategories[static_cast<std::size_t>(i)].second) {
      const int at = list.Add(displayNames ? DisplayName(m.first) : m.first);
      list.PutObject(at, std::make_shared<bool>(m.second));
    }
  }
  String DisplayName(const String& name) override {
    String r;
    for (char16_t c : name)
      if (c != u'_') r += c;
    return r;
  }
  // Puts an underscore before each capital A to Z except at the start: "TestsNotRun" gives
  // "Tests_Not_Run". It expects a display name in which each capital starts a word.
  String InternalName(const String& displayName) override {
    String r;
    for (std::size_t i = 0; i < displayName.size(); ++i) {
      const char16_t c = displayName[i];
      if (i > 0 && c >= u'A' && c <= u'Z') r += u'_';
      r += c;
    }
    return r;
  }

 private:
  // The caller must hold FLock. Returns -1 when the category is absent.
  int Find(const String& category) const {
    for (std::size_t i = 0; i < FCategories.size(); ++i)
      if (SameText(FCategories[i].first, category)) return static_cast<int>(i);
    return -1;
  }
  std::mutex FLock;
  std::vector<std::pair<String, std::vector<std::pair<String, bool>>>> FCategories;  // guarded by FLock
};

}  // namespace

IZBMetricsRegistryPtr ZBMetricsRegistry() {
  static const IZBMetricsRegistryPtr registry = std::make_shared<TZBMetricsRegistry>();
  return registry;
}

// Replaces the previous callback; an empty one turns announcements off. Constants announced
// earlier are not repeated for the new callback.
void SetMetricConstantRegistrar(std::function<void(const String&, const String&)> registrar) {
  std::lock_guard lock(g_registrarLock);
  g_registrar = std::move(registrar);
}

// Calling this again adds no duplicate entries, since the registry checks for existing names.
void RegisterMetrics() {
  auto r = ZBMetricsRegistry();
  struct Row {
    const char16_t* category;
    std::initializer_list<const char16_t*> names;
    bool flag;
  };
  const Row rows[] = {
      {u"Build_Duration", {u"BuildDuration"}, true},
      {u"Compiler", {u"Hints", u"Warnings", u"Errors", u"Lines"}, false},
      {u"Help_Compilers",
       {u"Warnings", u"Topics", u"Graphics", u"Notes", u"Local_Links", u"Internet_Links", u"File_Size", u"Keywords",
        u"Files_Indexed", u"Files_Skipped", u"Files_Filtered", u"Files_Downloaded", u"Unique_Words", u"Total_Words",
        u"Ave_Unique_Words_Per_Page", u"Ave_Words_Per_Page", u"Errors", u"Total_Bytes"},
       false},
      {u"Unit_Tests", {u"Tests_Successful", u"Tests_Failed", u"Tests_Not_Run", u"Tests_Run_Time"}, false},
      {u"Static_Analysis", {u"Messages"}, false},
      {u"Variables", {}, false},
      {u"Artifacts",
       {u"File", u"Folder", u"URL", u"Installer", u"Exe_File", u"Zip_File", u"Rar_File", u"Jar_File", u"War_File",
        u"Html_File", u"Txt_File"},
       true},
      {u"Build_Info", {u"Custom_Message", u"Build_Version", u"Download_Url", u"Website"}, true},
  };
  for (const Row& row : rows) {
    // Needed on its own because a row may have no names: "Variables" would otherwise never be
    // created.
    r->AddCategory(row.category);
    for (const char16_t* name : row.names) r->AddMetric(row.category, name, row.flag);
  }
}

// --- Set Metrics ---

namespace {

// Empty fields are kept, so "A||3" gives "A", "" and "3". Even an empty line gives one field,
// which is why callers may read the first without checking.
std::vector<String> Fields(const String& line) {
  std::vector<String> fields;
  std::size_t pos = 0;
  while (true) {
    std::size_t end = line.find(u'|', pos);
    fields.push_back(line.substr(pos, end == String::npos ? String::npos : end - pos));
    if (end == String::npos) break;
    pos = end + 1;
  }
  return fields;
}

}  // namespace

// One metric reads [Compiler - Hints]; two or more are bracketed, as in [(Compiler -
// Hints),(Compiler - Errors)].
String TZBSetMetricsAction::GetFormattedDescription() const {
  String text;
  const bool many = MetricsList.Count() >= 2;
  for (int i = 0; i < MetricsList.Count(); ++i) {
    const auto f = Fields(MetricsList[i]);
    String item = f[0] + u" - " + (f.size() > 1 ? f[1] : String());
    if (many) item = u"(" + item + u")";
    if (i) text += u",";
    text += item;
  }
  return GetActionName() + u" [" + text + u"]";
}

void TZBSetMetricsAction::GetHiddenProperties(TStringList& list) {
  TZBAction::GetHiddenProperties(list);
  list.Add(u"MetricsList");
}

// Works through the lines in order and stops at the first failure; metrics sent before it stay
// sent. An empty list is only a warning and the action succeeds.
bool TZBSetMetricsAction::Execute() {
  if (MetricsList.Count() == 0) {
    SendMessage(u"No Metrics to set!", Warning);
    return true;
  }
  auto registry = ZBMetricsRegistry();
  for (int i = 0; i < MetricsList.Count(); ++i) {
    auto f = Fields(MetricsList[i]);
    // Pads short lines with empty fields so that all four can be read; longer lines keep their
    // extra fields, which are not used.
    f.resize(std::max<std::size_t>(f.size(), 4));
    const String category = registry->InternalName(f[0]);
    const String name = registry->InternalName(f[1]);
    String value;
    if (!TryExpandExpression(u"Value", f[2], value, true)) return false;
    int type;
    // A missing or unreadable type counts as 1, text. Type 0 is a whole number, and for other
    // numbers nothing is sent.
    if (!TryStrToInt(Trim(f[3]), type)) type = 1;
    if (type == 0) {
      int number;
      if (!TryStrToInt(value, number)) {
        // Shows the value as written, before expansion; the next message shows what it expanded
        // to.
        SendMessage(u"Error Sending Metric : " + category + u"," + name + u"," + f[2], Error);
        SendMessage(u"'" + MessageValue(value) + u"' is not a valid integer value", Error);
        return false;
      }
      SendMetricInt(category, name, number, false);
    } else if (type == 1) {
      SendMetricString(category, name, value, false);
    }
  }
  return true;
}

TASKELO_DEFINE_META(TZBSetMetricsAction, TZBAction) {
  meta.ClassAttr<SerializeAs>(u"action.metrics.record");
  meta.ClassAttr<ActionNameAttribute>(u"Set Metrics");
  meta.Property(u"MetricsList", &TZBSetMetricsAction::MetricsList);
}

void RegisterMetricsActions() {
  TSerializationRegistry::RegisterClass<TZBSetMetricsAction>();
  ActionService()->RegisterAction(u"Misc", &TZBSetMetricsAction::MetaClass(), u"HCOMMENT");
}

}  // namespace taskelo

// Loading and saving a generated project of 10,000 actions (20 action lists of 500 actions, in
// groups of ten under a parent action) in the text and XML forms, through the project readers
// and writers, beside libxml2 parsing the same XML file alone (xmlReadMemory), the peer the
// text form's load is measured against.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <algorithm>
#include <map>
#include <vector>

#include "peer_ratio.h"

#include "core/foundation/metadata/class_info.h"
#include "core/init/core_init.h"
#include "core/foundation/services/ioc.h"
#include "core/base/io/encoding.h"
#include "core/base/io/streams.h"
#include "core/project/project_file_formats.h"
#include "core/serialization/dsl/serialization_dsl.h"

namespace taskelo {

// A plain action with children, standing where the built-in actions will.
class TBenchAction : public TSerializableObject, public virtual IRootActionNode {
  TASKELO_META_CLASS(TBenchAction, TSerializableObject)

  void GetChildren(const TSerializeChildProc& proc) override {
    for (const auto& c : FChildren) proc(c);
  }
  void AddChildObject(const ISerializablePtr& child) override {
    if (auto a = std::dynamic_pointer_cast<IActionNode>(child)) FChildren.push_back(a);
  }
  void SetParent(const IActionNodePtr& parent) override {
    if (parent) parent->AddChildAction(SharedThis<IActionNode>());
  }
  int GetChildActionCount() override { return static_cast<int>(FChildren.size()); }
  IActionNodePtr GetChildAction(int i) override { return FChildren[static_cast<std::size_t>(i)]; }
  void AddChildAction(const IActionNodePtr& a) override { FChildren.push_back(a); }
  void RemoveChildAction(const IActionNodePtr& a) override {
    for (auto it = FChildren.begin(); it != FChildren.end(); ++it)
      if (*it == a) {
        FChildren.erase(it);
        return;
      }
  }
  IActionNodePtr GetFirstExcutableChildAction() override { return FChildren.empty() ? nullptr : FChildren[0]; }
  IActionNodePtr CloneNode(bool, const ISerializablePtr&, bool) override { return nullptr; }
  void ResetBuildStatus() override {}
  void ResetLocalVariblesForDesignTime() override {}
  void SetRunCount(int) override {}
  void SetEnabled(bool value) override { FEnabled = value; }
  String GetOriginalActionID() override { return String(); }
  String GetDescription() override { return FDescription; }
  int GetImageIndex() override { return 0; }
  String InternalGetActionName() override { return FDescription; }
  bool InternalValidate(const IInterfacePtr&, const std::shared_ptr<IZBActionValidateErrorList>&, bool) override {
    return true;
  }
  bool GetDefinitionMissing() override { return false; }
  void ReloadFromPackageDef() override {}
  void LoadDynamicProperties() override {}
  bool GetNodeCollapsed() override { return false; }
  void SetNodeCollapsed(bool) override {}
  IInterfacePtr GetBreakPoint() override { return nullptr; }
  void AssignBreakPoint(const IInterfacePtr&) override {}
  void SetVariableNameSpace(const IVariableNameSpacePtr&) override {}

  std::vector<IActionNodePtr> FChildren;
  String FDescription, FCommand, FScript;
  int FTimeout = 0;
  bool FEnabled = true;
};

class TBenchRootAction : public TBenchAction {
  TASKELO_META_CLASS(TBenchRootAction, TBenchAction)
};

TASKELO_DEFINE_META(TBenchAction, TSerializableObject) {
  meta.ClassAttr<SerializeAs>(u"action.bench");
  meta.Property(u"Description", &TBenchAction::FDescription);
  meta.Property(u"Command", &TBenchAction::FCommand);
  meta.Property(u"Script", &TBenchAction::FScript).TypeName(u"TScriptProperty");
  meta.Property(u"Timeout", &TBenchAction::FTimeout).Default(0);
  meta.Property(u"Enabled", &TBenchAction::FEnabled).Default(true);
}

TASKELO_DEFINE_META(TBenchRootAction, TBenchAction) { meta.ClassAttr<SerializeAs>(u"trootaction"); }

}  // namespace taskelo

namespace {

using namespace taskelo;

constexpr int kLists = 20;
constexpr int kActionsPerList = 500;

IZBProjectPtr MakeProject(int listCount = kLists) {
  static const bool registered = [] {
    InitCore();
    TSerializationRegistry::RegisterClasses<TBenchAction, TBenchRootAction>();
    TActionHooks hooks;
    hooks.NewRootAction = [] { return std::make_shared<TBenchRootAction>(); };
    SetActionHooks(hooks);
    return true;
  }();
  (void)registered;
  auto project = TCoreIoC::Resolve<IZBProject>();
  project->SetName(u"Benchmark project");
  auto lists = project->GetActionLists();
  for (int l = 0; l < listCount; ++l) {
    auto list = l == 0 ? lists->GetListByIndex(0) : lists->AddNewActionList(u"List" + IntToStr(l));
    auto root = list->GetRootAction();
    std::shared_ptr<TBenchAction> group;
    for (int a = 0; a < kActionsPerList; ++a) {
      auto action = std::make_shared<TBenchAction>();
      action->FDescription = u"Copies the build output of step " + IntToStr(a);
      action->FCommand = u"%BuildDir%\\bin\\tool.exe -o=\"out dir\" +x";
      if (a % 25 == 0) action->FScript = u"function run() {\r\n  log(\"step\");\r\n  return 0;\r\n}";
      action->FTimeout = a;
      action->FEnabled = a % 3 != 0;
      // Every tenth action is a parent of the nine after it.
      if (a % 10 == 0) {
        root->AddChildAction(action);
        group = action;
      } else {
        group->AddChildAction(action);
      }
    }
  }
  for (int v = 0; v < 50; ++v)
    project->GetVariables()->AddVariable(u"Var" + IntToStr(v), String(), btString, String(), u"value " + IntToStr(v),
                                         false, false, false, String(), String());
  return project;
}

const IZBProjectPtr& Project() {
  static const IZBProjectPtr project = MakeProject();
  return project;
}

TBytes Write(const IProjectWriterPtr& writer, const IZBProjectPtr& project = Project()) {
  TMemoryStream out;
  writer->WriteToStream(project, out, TEncoding::Unicode(), false);
  return out.Bytes();
}

const TBytes& TextBytes() {
  static const TBytes bytes = Write(std::make_shared<TDSLProjectWriter>());
  return bytes;
}

const TBytes& XMLBytes() {
  static const TBytes bytes = Write(std::make_shared<TXMLProjectWriter>());
  return bytes;
}

void BM_SaveText(benchmark::State& state) {
  auto writer = std::make_shared<TDSLProjectWriter>();
  for (auto _ : state) benchmark::DoNotOptimize(Write(writer).data());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TextBytes().size()));
}
BENCHMARK(BM_SaveText)->Unit(benchmark::kMillisecond);

void BM_SaveXML(benchmark::State& state) {
  auto writer = std::make_shared<TXMLProjectWriter>();
  for (auto _ : state) benchmark::DoNotOptimize(Write(writer).data());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * XMLBytes().size()));
}
BENCHMARK(BM_SaveXML)->Unit(benchmark::kMillisecond);

// A file as the writers meet it, without the disk: takes every byte and keeps none.
class TSinkStream : public TStream {
 public:
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void*, std::int64_t count) override {
    FPos += count;
    FSize = std::max(FSize, FPos);
    return count;
  }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    FPos = (origin == soBeginning ? 0 : origin == soCurrent ? FPos : FSize) + offset;
    return FPos;
  }
  std::int64_t GetSize() override { return FSize; }
  void SetSize(std::int64_t size) override { FSize = size; }

 private:
  std::int64_t FPos = 0, FSize = 0;
};

// Saving grows with the project: the text and XML forms of projects of 10,000 to 100,000 actions
// (lists of 500), written alternately to a stream that stands for the file (the XML form
// pretty-printed, as a file is saved). A memory stream would measure its own growth instead: on
// this machine a buffer past the allocator's 32 MB threshold takes fresh pages, and their faults,
// on every save. "x_text" is the XML save's best over the text save's best;
// "text_us_per_action" at both sizes shows whether the save stays linear.
void BM_SaveXMLBesideText(benchmark::State& state) {
  static std::map<int, IZBProjectPtr> projects;
  const int actions = static_cast<int>(state.range(0));
  IZBProjectPtr& project = projects[actions];
  if (!project) project = MakeProject(actions / kActionsPerList);
  auto text = std::make_shared<TDSLProjectWriter>();
  auto xml = std::make_shared<TXMLProjectWriter>();
  auto save = [&](const IProjectWriterPtr& writer) {
    TSinkStream out;
    writer->WriteToStream(project, out, TEncoding::Unicode(), true);
    benchmark::DoNotOptimize(out.GetSize());
  };
  ::bench::Alternate(state, "xml", "text", [&] { save(xml); }, [&] { save(text); });
  state.counters["text_us_per_action"] = state.counters["text_ms"] * 1e3 / actions;
  state.counters["xml_us_per_action"] = state.counters["xml_ms"] * 1e3 / actions;
}
BENCHMARK(BM_SaveXMLBesideText)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(7);

void BM_LoadText(benchmark::State& state) {
  const TBytes& text = TextBytes();
  for (auto _ : state) {
    TBytesStream in(text);
    IZBProjectPtr project;
    TDSLProjectReader().LoadFromStream(in, project);
    benchmark::DoNotOptimize(project.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LoadText)->Unit(benchmark::kMillisecond);

void BM_LoadXML(benchmark::State& state) {
  const TBytes& xml = XMLBytes();
  for (auto _ : state) {
    TBytesStream in(xml);
    IZBProjectPtr project;
    TXMLProjectReader().LoadFromStream(in, project);
    benchmark::DoNotOptimize(project.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_LoadXML)->Unit(benchmark::kMillisecond);

// The peer: libxml2 parsing the same XML file into its tree, nothing built from it, handed UTF-8
// as the XML layer hands it every document (the file is written as UTF-16).
void BM_Libxml2ParseXML(benchmark::State& state) {
  const std::string xml = ToUTF8(TEncoding::Unicode()->GetString(XMLBytes()));
  for (auto _ : state) {
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "project.qxx5", "UTF-8",
                                  XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_IGNORE_ENC);
    benchmark::DoNotOptimize(doc);
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_Libxml2ParseXML)->Unit(benchmark::kMillisecond);

}  // namespace

// Writing and reading a project-sized tree in the text project language: 20 action lists of 50
// actions, each action with a handful of properties (text, numbers, a flag, a multi-line value
// and a script), about 1,000 objects and 150 KB of text; reading its XML form through the XML
// project reader; beside libxml2 parsing that XML alone (xmlReadMemory), the peer both readers
// are measured against. Each reader reports its time as a multiple of the peer's
// ("x_libxml2"). The peer is handed UTF-8, as the XML layer hands libxml2 every document, and is
// timed in a process of its own (forked before the reader runs), so that it neither inherits the
// heap a reader left behind nor shares its caches: timed after the readers in their process it
// ran 3.5 to 6 times slower, which flattered the readers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "libxml2_peer.h"
#include "core/foundation/metadata/class_info.h"
#include "core/base/io/encoding.h"
#include "core/base/io/streams.h"
#include "core/serialization/dsl/serialization_dsl.h"
#include "core/project/project_file_formats.h"
#include "core/serialization/xml_format/xml_serializer.h"
#include "../tests/support/project_stub.h"

namespace taskelo {

class TBenchNode : public TSerializableObject {
  TASKELO_META_CLASS(TBenchNode, TSerializableObject)

  void GetChildren(const TSerializeChildProc& proc) override {
    for (const auto& c : FChildren) proc(c);
  }
  void AddChildObject(const ISerializablePtr& child) override { FChildren.push_back(child); }

  std::vector<ISerializablePtr> FChildren;
  String FName, FDescription, FCommand, FScript;
  int FTimeout = 0;
  bool FEnabled = true;
};

class TBenchProject : public TBenchNode, public TProjectStub {
  TASKELO_META_CLASS(TBenchProject, TBenchNode)
};

TASKELO_DEFINE_META(TBenchNode, TSerializableObject) {
  meta.ClassAttr<SerializeAs>(u"bench.action");
  meta.Property(u"Name", &TBenchNode::FName);
  meta.Property(u"Description", &TBenchNode::FDescription);
  meta.Property(u"Command", &TBenchNode::FCommand);
  meta.Property(u"Script", &TBenchNode::FScript).TypeName(u"TScriptProperty");
  meta.Property(u"Timeout", &TBenchNode::FTimeout).Default(0);
  meta.Property(u"Enabled", &TBenchNode::FEnabled).Default(true);
}

TASKELO_DEFINE_META(TBenchProject, TBenchNode) { meta.ClassAttr<SerializeAs>(u"project"); }

}  // namespace taskelo

namespace {

using namespace taskelo;
using namespace taskelo::bench;

IZBProjectPtr MakeProject() {
  TSerializationRegistry::RegisterClasses<TBenchNode, TBenchProject>();
  auto project = std::make_shared<TBenchProject>();
  project->FName = u"Benchmark project";
  for (int l = 0; l < 20; ++l) {
    auto list = std::make_shared<TBenchNode>();
    list->FName = u"List" + IntToStr(l);
    for (int a = 0; a < 50; ++a) {
      auto action = std::make_shared<TBenchNode>();
      action->FName = u"Action_" + IntToStr(a);
      action->FDescription = u"Copies the build output of step " + IntToStr(a) + u"\r\nto the staging folder";
      action->FCommand = u"%BuildDir%\\bin\\tool.exe -o=\"out dir\" +x";
      if (a % 5 == 0) action->FScript = u"function run() {\r\n  log(\"step\");\r\n  return 0;\r\n}";
      action->FTimeout = a;
      action->FEnabled = a % 3 != 0;
      list->AddChildObject(action);
    }
    project->AddChildObject(list);
  }
  return project;
}

TBytes WriteBytes(const IZBProjectPtr& project) {
  TMemoryStream out;
  TDSLWriterFactory::CreateWriter()->WriteToStream(project, out, TEncoding::Unicode());
  return out.Bytes();
}

void BM_DSLWriteProject(benchmark::State& state) {
  const IZBProjectPtr project = MakeProject();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const TBytes out = WriteBytes(project);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_DSLWriteProject)->Unit(benchmark::kMillisecond);

TBytes WriteXMLBytes(const IZBProjectPtr& project) {
  TXMLWriter writer;
  writer.WriteProject(project);
  TMemoryStream out;
  writer.WriteToStream(out, TEncoding::Unicode());
  return out.Bytes();
}

// The XML form as the XML layer hands it to libxml2: UTF-8, the declared encoding ignored.
std::string XMLAsUTF8(const TBytes& xml) {
  const String text = TEncoding::Unicode()->GetString(xml);
  return ToUTF8(text);
}

// Runs one reader over bytes and reports its time per read as a multiple of the peer's, the peer
// timed first in a process of its own.
template <typename TRead>
void MeasureReader(benchmark::State& state, const TBytes& bytes, TRead read) {
  const std::string xml = XMLAsUTF8(WriteXMLBytes(MakeProject()));
  const double peer = PeerSecondsPerParse(xml, 20);
  const double start = CpuSeconds();
  for (auto _ : state) read(bytes);
  const double seconds = (CpuSeconds() - start) / static_cast<double>(state.iterations());
  if (peer > 0) state.counters["x_libxml2"] = seconds / peer;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_DSLReadProject(benchmark::State& state) {
  MeasureReader(state, WriteBytes(MakeProject()), [](const TBytes& text) {
    TBytesStream in(text);
    IZBProjectPtr project;
    TDSLReaderFactory::CreateReader()->LoadFromStream(in, project);
    benchmark::DoNotOptimize(project.get());
  });
}
BENCHMARK(BM_DSLReadProject)->Unit(benchmark::kMillisecond);

// The XML project reader (".qxx5") over the XML form of the same tree.
void BM_XMLReadProject(benchmark::State& state) {
  MeasureReader(state, WriteXMLBytes(MakeProject()), [](const TBytes& xml) {
    TBytesStream in(xml);
    IZBProjectPtr project;
    TXMLProjectReader().LoadFromStream(in, project);
    benchmark::DoNotOptimize(project.get());
  });
}
BENCHMARK(BM_XMLReadProject)->Unit(benchmark::kMillisecond);

// The peer: libxml2 parsing the XML form of the same tree into its own tree, nothing built from it.
void BM_Libxml2ParseXML(benchmark::State& state) {
  const std::string xml = XMLAsUTF8(WriteXMLBytes(MakeProject()));
  for (auto _ : state) Libxml2Parse(xml);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_Libxml2ParseXML)->Unit(benchmark::kMillisecond);

}  // namespace

// Saving one action list of many actions side by side (10,000 and 100,000 comment actions under
// one root): the XML form beside the text form, its peer. Every action is a child of the same
// node, so anything in the save that indexes children from the first shows as quadratic time.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "peer_ratio.h"
#include "core/base/io/encoding.h"
#include "core/base/io/streams.h"
#include "core/base/strings.h"
#include "core/init/core_init.h"
#include "core/project/project_file_formats.h"
#include "core/serialization/dsl/serialization_dsl.h"

namespace {

using namespace taskelo;

IZBProjectPtr MakeProject(int actions) {
  InitCore();
  std::string text =
      "project\r\nbegin\r\n  name = Flat\r\n  targets\r\n  begin\r\n    target\r\n    begin\r\n"
      "      name = Default\r\n      trootaction\r\n      begin\r\n";
  for (int i = 0; i < actions; ++i)
    text += "        action.comment\r\n        begin\r\n          description = \"Step " + std::to_string(i) +
            "\"\r\n        end\r\n";
  text += "      end\r\n    end\r\n  end\r\nend\r\n";
  TBytesStream in(TBytes(text.begin(), text.end()));
  IZBProjectPtr project;
  TDSLProjectReader().LoadFromStream(in, project);
  return project;
}

const IZBProjectPtr& Project(int actions) {
  static std::map<int, IZBProjectPtr> projects;
  IZBProjectPtr& project = projects[actions];
  if (!project) project = MakeProject(actions);
  return project;
}

void Save(benchmark::State& state, const IProjectWriterPtr& writer, const char* form, const char* peer) {
  const int actions = static_cast<int>(state.range(0));
  const IZBProjectPtr& project = Project(actions);
  const std::string name = std::string(form) + "/" + std::to_string(actions);
  const std::string peerName = peer ? std::string(peer) + "/" + std::to_string(actions) : std::string();
  std::int64_t bytes = 0;
  bench::Measure(state, name.c_str(), {peerName.c_str()}, [&] {
    TMemoryStream out;
    writer->WriteToStream(project, out, TEncoding::UTF8(), true);  // as files are saved
    bytes = out.Size();
    benchmark::DoNotOptimize(out.Memory());
  });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
}

void BM_SaveFlatListText(benchmark::State& state) {
  Save(state, std::make_shared<TDSLProjectWriter>(), "text", nullptr);
}
BENCHMARK(BM_SaveFlatListText)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SaveFlatListXML(benchmark::State& state) {
  Save(state, std::make_shared<TXMLProjectWriter>(), "xml", "text");
}
BENCHMARK(BM_SaveFlatListXML)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

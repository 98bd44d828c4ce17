// Loading a project of real actions in the text form, as qxcmd loads one: 20 action lists of 500
// built-in actions (Set Variable, Append to Variable, Comment, and a Group holding every tenth
// action's nine followers), with descriptions, values holding references and a condition script
// now and then, through the text project reader; beside libxml2 parsing the same project's XML
// form alone (the peer). The project drivers of project_model_bench and dsl_project_bench load
// stand-in actions; this one builds the real action objects with their defaults and hooks.
//
// The peer is handed UTF-8, as the XML layer hands libxml2 every document. The reader and the
// peer run alternately, one load and one parse a round, each warmed up once, each call timed in
// processor time: "x_libxml2" is the reader's best over the peer's best, "x_libxml2_med" the
// ratio of the medians.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "libxml2_peer.h"
#include "peer_ratio.h"
#include "core/base/io/encoding.h"
#include "core/base/io/streams.h"
#include "core/init/core_init.h"
#include "core/project/project_file_formats.h"
#include "core/serialization/dsl/serialization_dsl.h"

namespace {

using namespace taskelo;
using namespace taskelo::bench;

constexpr int kLists = 20;
constexpr int kActionsPerList = 500;

std::string Action(const std::string& indent, int list, int a) {
  std::string s;
  switch (a % 10) {
    case 0:
      s += indent + "action.group\r\n" + indent + "begin\r\n";
      s += indent + "  description = \"Steps " + std::to_string(a) + " to " + std::to_string(a + 9) + "\"\r\n";
      return s;  // the group's children and end follow
    case 3:
      s += indent + "action.comment\r\n" + indent + "begin\r\n";
      s += indent + "  description = \"Copies the build output of step " + std::to_string(a) + "\"\r\n";
      break;
    case 6:
      s += indent + "action.variable.append\r\n" + indent + "begin\r\n";
      s += indent + "  newvalue = \" and step " + std::to_string(a) + "\"\r\n";
      s += indent + "  variablename = Status\r\n";
      break;
    default:
      s += indent + "action.variable.set\r\n" + indent + "begin\r\n";
      s += indent + "  description = \"Set the output folder of list " + std::to_string(list) + "\"\r\n";
      s += indent + "  newvalue = \"%BuildDir%/out/" + std::to_string(list) + "/" + std::to_string(a) + "\"\r\n";
      s += indent + "  variablename = OutDir\r\n";
      if (a % 25 == 1) {
        s += indent + "  tbuildscript\r\n" + indent + "  begin\r\n" + indent + "    name = Condition\r\n";
        s += indent + "    scriptlanguage = JavaScript\r\n" + indent + "    script >\r\n";
        s += indent + "      beginscript\r\n" + indent + "      ZBVars.Status != \"\"\r\n";
        s += indent + "      endscript\r\n" + indent + "  end\r\n";
      }
      break;
  }
  s += indent + "end\r\n";
  return s;
}

// The project's text in UTF-8, as such a file is usually stored.
std::string ProjectText() {
  std::string s = "project\r\nbegin\r\n  name = Real\r\n  targets\r\n  begin\r\n";
  for (int l = 0; l < kLists; ++l) {
    s += "    target\r\n    begin\r\n";
    s += l == 0 ? "      name = Default\r\n" : "      name = List" + std::to_string(l) + "\r\n";
    char id[64];
    std::snprintf(id, sizeof id, "      targetid = {8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C%04d}\r\n", l);
    s += id;
    s += "      trootaction\r\n      begin\r\n";
    for (int a = 0; a < kActionsPerList; ++a) {
      const bool inGroup = a % 10 != 0;
      s += Action(inGroup ? "          " : "        ", l, a);
      if (a % 10 == 9 || a == kActionsPerList - 1) s += "        end\r\n";  // closes the group
    }
    s += "      end\r\n    end\r\n";
  }
  s += "  end\r\n  variables\r\n  begin\r\n    name = Project\r\n";
  for (const char* name : {"BuildDir", "OutDir", "Status"})
    s += std::string("    variable\r\n    begin\r\n      name = ") + name + "\r\n    end\r\n";
  s += "  end\r\nend\r\n";
  return s;
}

const TBytes& TextBytes() {
  static const TBytes bytes = [] {
    InitCore();
    const std::string text = ProjectText();
    return TBytes(text.begin(), text.end());
  }();
  return bytes;
}

IZBProjectPtr Load(const TBytes& text) {
  TBytesStream in(text);
  IZBProjectPtr project;
  TDSLProjectReader().LoadFromStream(in, project);
  return project;
}

// The XML form of the same project, in UTF-8.
const std::string& XMLText() {
  static const std::string xml = [] {
    TMemoryStream out;
    TXMLProjectWriter().WriteToStream(Load(TextBytes()), out, TEncoding::Unicode(), false);
    return ToUTF8(TEncoding::Unicode()->GetString(out.Bytes()));
  }();
  return xml;
}

void BM_LoadRealActionsText(benchmark::State& state) {
  const TBytes& text = TextBytes();
  const std::string& xml = XMLText();
  ::bench::Alternate(
      state, "reader", "libxml2", [&] { benchmark::DoNotOptimize(Load(text).get()); }, [&] { Libxml2Parse(xml); });
  state.counters["actions"] = kLists * kActionsPerList;
}
BENCHMARK(BM_LoadRealActionsText)->Unit(benchmark::kMillisecond)->Iterations(15);

// The peer alone, in this process (its figure beside the reader's in the table).
void BM_Libxml2ParseXML(benchmark::State& state) {
  const std::string& xml = XMLText();
  for (auto _ : state) Libxml2Parse(xml);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_Libxml2ParseXML)->Unit(benchmark::kMillisecond);

}  // namespace

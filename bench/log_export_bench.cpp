// The memory of turning a run log into an HTML page: the log transformer runs the stock flat
// style sheet over an exported run log (the XML form, as the archive writes it) of a loop of N
// actions, each iteration an action with one child action and their messages. Each run is a child
// process of its own; "peak_MB" is its peak resident set, "floor_MB" that of a child that only
// starts up (the peer: what the process holds without the export), "export_MB" the difference and
// "KB_per_action" that per action. The page's size is "page_MB".
// For a profile (heaptrack follows no child): the same transformation in this process,
//   heaptrack build/bench/log_export_bench --benchmark_filter=InProcess
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/base/io/data_folder.h"
#include "core/init/core_init.h"
#include "core/logging/log_transformer.h"

namespace {

using namespace taskelo;

// The stock style sheet, from the data folder the library finds beside the program (the build
// tree's share/taskelo): the sources' path is not compiled in.
String StockSheet() { return GetTaskeloDataFolder() + u"stylesheets/ConvertLogToHTML.xsl"; }

std::string Stamp(int second) {
  char s[32];
  std::snprintf(s, sizeof s, "20261214%02d%02d%02d", second / 3600 % 24, second / 60 % 60, second % 60);
  return s;
}

// A run log of `actions` actions in the archive's XML form: one action list holding a loop whose
// iterations are actions with one child each, every action with its messages.
std::string RunLog(int actions) {
  std::string x = "<?xml version = \"1.0\" encoding=\"UTF-8\"?>\r\n<zb6log computerName=\"build\" "
                  "ipAddress=\"127.0.0.1\" datetime=\"20261214000000\" starttime=\"20261214000000\" "
                  "endtime=\"20261214010000\" runtime=\"18991230010000\" elapsedtime=\"01h00m00s\" result=\"1\" "
                  "filename=\"/work/bench.qxp5\" projectname=\"Bench\">\r\n";
  x += "  <actionlist name=\"Default\" datetime=\"20261214000000\" starttime=\"20261214000000\" "
       "endtime=\"20261214010000\" runtime=\"18991230010000\" instanceid=\"{8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E11}1\" "
       "result=\"1\" childerrors=\"0\" >\r\n";
  auto action = [&](int num, const std::string& indent, const std::string& name, const std::string& kind,
                    const std::string& type) {
    const std::string t = Stamp(num);
    x += indent + "<action num=\"" + std::to_string(num) + "\" name=\"" + name + "\" actionname=\"" + kind +
         "\" actiontype=\"" + type + "\" datetime=\"20261214000000\" starttime=\"" + t + "\" endtime=\"" + t +
         "\" runtime=\"18991230000000\" status=\"5\" statusText=\"Completed\" "
         "actionid=\"{2A5D1F0C-3E11-4F3A-4C6D-8E9B8B1C7E20}\" originalactionid=\"\" "
         "instanceid=\"{2A5D1F0C-3E11-4F3A-4C6D-8E9B8B1C7E20}" +
         std::to_string(num) + "\" result=\"1\" childerrors=\"0\" >\r\n";
  };
  for (int num = 1; num <= actions; num += 2) {
    action(num, "    ", "Count  [  = " + std::to_string(num / 2 + 1) + " ]", "For Loop", "TZBForLoop");
    x += "      <message status=\"1\" statusText=\"Success\" ><![CDATA[Looping with  set to " +
         std::to_string(num / 2 + 1) + "]]></message>\r\n";
    action(num + 1, "      ", "Step", "Set Variable", "TSetVariableAction");
    x += "        <message status=\"0\" statusText=\"Information\" ><![CDATA[Variable Trace set to: x \r\n"
         "Success]]>\r\n        </message>\r\n      </action>\r\n    </action>\r\n";
  }
  x += "  </actionlist>\r\n</zb6log>\r\n";
  return x;
}

struct TChild {
  double PeakMB = 0;
  double Seconds = 0;
  bool Ok = false;
};

// Runs body in a child process; its peak resident set and wall time.
template <typename TBody>
TChild InChild(TBody body) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) _exit(body() ? 0 : 1);
  int status = 0;
  rusage usage{};
  TChild r;
  if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
    r.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.PeakMB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  }
  r.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return r;
}

struct TFiles {
  std::filesystem::path Folder;
  std::string Xml, Page;
  explicit TFiles(int actions) {
    InitCore();
    Folder = std::filesystem::temp_directory_path() / ("log_export_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(Folder);
    Xml = (Folder / "run.xml").string();
    Page = (Folder / "run.html").string();
    std::ofstream out(Xml, std::ios::binary);
    out << RunLog(actions);
  }
  ~TFiles() { std::filesystem::remove_all(Folder); }
  bool Export() const {
    const TZBLogExportOptions options{eoIncludeActionOutput,  eoIncludeActionRunTime, eoIncludeActionStartTime,
                                      eoIncludeActionEndTime, eoIncludeActionType,    eoIncludeHeading,
                                      eoIncludeSummary,       eoIncludeLineNumbers,   eoIncludeSearch};
    TZBLogTransformer transformer;
    return transformer.Transform(nullptr, FromUTF8(Page), FromUTF8(Xml), efHTML, TLogExportHTMLStyle::Flat,
                                 TLogExportHtmlTheme::Dark, options, nullptr, StockSheet());
  }
};

void BM_ExportHTMLInProcess(benchmark::State& state) {
  const TFiles files(static_cast<int>(state.range(0)));
  for (auto _ : state)
    if (!files.Export()) state.SkipWithError("the transformation failed");
}
BENCHMARK(BM_ExportHTMLInProcess)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ExportHTMLMemory(benchmark::State& state) {
  const int actions = static_cast<int>(state.range(0));
  const TFiles files(actions);
  const std::string& page = files.Page;
  TChild floor, run;
  for (auto _ : state) {
    floor = InChild([] { return true; });
    run = InChild([&] { return files.Export(); });
  }
  if (!run.Ok) state.SkipWithError("the transformation failed");
  state.counters["peak_MB"] = run.PeakMB;
  state.counters["floor_MB"] = floor.PeakMB;
  state.counters["export_MB"] = run.PeakMB - floor.PeakMB;
  state.counters["KB_per_action"] = (run.PeakMB - floor.PeakMB) * 1024.0 / actions;
  state.counters["seconds"] = run.Seconds;
  state.counters["page_MB"] = static_cast<double>(std::filesystem::file_size(page)) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ExportHTMLMemory)->Arg(10000)->Arg(20000)->Arg(40000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

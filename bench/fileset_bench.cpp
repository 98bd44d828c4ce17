// Listing a tree of 100,000 files in 1,000 folders with a file set (one include pattern, one
// exclude pattern, a Size filter) beside find(1) with the same filters in a shell pipeline.
//
// The tree is built once in the temporary folder (sizes by ftruncate, so it costs little disk)
// and removed at exit. Both sides run with a warm page cache.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/init/core_init.h"
#include "core/project/fileset_filters.h"
#include "core/project/fileset_objects.h"
#include "core/project/fileset_patterns.h"

namespace {

using namespace taskelo;

struct Tree {
  std::filesystem::path root;
  Tree() {
    root = std::filesystem::temp_directory_path() / ("taskelo-fs-bench-" + std::to_string(::getpid()));
    for (int top = 0; top < 10; ++top)
      for (int sub = 0; sub < 100; ++sub) {
        auto dir = root / ("t" + std::to_string(top)) / ("s" + std::to_string(sub));
        std::filesystem::create_directories(dir);
        for (int f = 0; f < 100; ++f) {
          char name[32];
          std::snprintf(name, sizeof name, "f%03d.%s", f, f % 5 == 4 ? "log" : "txt");
          int fd = ::open((dir / name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
          if (fd >= 0) {
            if (::ftruncate(fd, (f % 4) * 700) != 0) std::perror("ftruncate");
            ::close(fd);
          }
        }
      }
  }
  ~Tree() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

const Tree& TheTree() {
  static Tree tree;
  return tree;
}

void BM_FileSetRefresh(benchmark::State& state) {
  InitCore();
  const Tree& tree = TheTree();
  TZBFileSetObject fs;
  fs.SetBaseDirectory(FromUTF8(tree.root.string()));
  auto include = fs.GetPatternList()->AddFileSetPattern();
  include->SetItem(u"*.txt");
  include->SetRecurse(true);
  include->SetIncludedAttributes(FilesOnly);
  fs.GetExcludePatternList()->AddFileSetPattern()->SetItem(u"*7.txt");
  auto size = std::make_shared<TZBFileSetFilterSize>();
  size->SetSize(1);
  size->SetUnits(fsuKBs);
  size->SetCompareBy(scMore);
  fs.GetFilterList()->AddFileSetFilter(size);
  fs.RefreshFileSet(nullptr);
  for (auto _ : state) {
    fs.Refresh();
    benchmark::DoNotOptimize(fs.GetCount());
  }
  state.counters["entries"] = fs.GetCount();
}
BENCHMARK(BM_FileSetRefresh)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_FindPipeline(benchmark::State& state) {
  const Tree& tree = TheTree();
  const std::string cmd = "find '" + tree.root.string() + "' -type f -name '*.txt' ! -name '*7.txt' -size +1k";
  long lines = 0;
  // find runs in a child: its CPU time is read from the children's usage.
  auto childCpu = [] {
    struct rusage u {};
    ::getrusage(RUSAGE_CHILDREN, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
  };
  const double cpuBefore = childCpu();
  for (auto _ : state) {
    FILE* p = ::popen(cmd.c_str(), "r");
    lines = 0;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) ++lines;
    ::pclose(p);
    benchmark::DoNotOptimize(lines);
  }
  state.counters["entries"] = static_cast<double>(lines);
  state.counters["find_cpu_ms"] = (childCpu() - cpuBefore) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FindPipeline)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

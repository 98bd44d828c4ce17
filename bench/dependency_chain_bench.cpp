// Resolving the dependencies of a chain of action lists, each needing the next (100 to 10,000
// lists), and flattening the tree into the order they run in. The peer is the path check the
// resolver used before: at every node, every target ID on the path to the root compared with
// every other one (N cubed for a chain); it is measured on the same tree, up to 1,000 lists.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/target_dependency_resolver.h"
#include "core/init/core_init.h"
#include "core/project/application.h"
#include "peer_ratio.h"

namespace taskelo {
namespace {

std::string ChainID(int i) {
  char text[64];
  std::snprintf(text, sizeof text, "{00000000-0000-4000-8000-%012d}", i + 1);
  return text;
}

// A project of n lists; list i depends on list i + 1. Loaded once per size.
struct TChain {
  std::shared_ptr<TZBApplication> App;
  ITargetPtr Head;
  ITargetCollectionPtr Lists;
};

const TChain& Chain(int n) {
  static std::map<int, TChain> chains;
  auto found = chains.find(n);
  if (found != chains.end()) return found->second;
  InitCore();
  std::string text = "project\r\nbegin\r\n  name = Chain\r\n  targets\r\n  begin\r\n";
  for (int i = 0; i < n; ++i) {
    text += "    target\r\n    begin\r\n      name = L" + std::to_string(i) + "\r\n      targetid = " + ChainID(i) +
            "\r\n";
    if (i + 1 < n)
      text += "      target.dependencies\r\n      begin\r\n        target.dependency\r\n        begin\r\n"
              "          targetid = " + ChainID(i + 1) + "\r\n          enabled = true\r\n        end\r\n      end\r\n";
    text += "    end\r\n";
  }
  text += "  end\r\nend";
  const auto file = std::filesystem::temp_directory_path() / ("dependency_chain_" + std::to_string(n) + ".qxp5");
  std::ofstream(file, std::ios::binary) << text;
  TChain chain;
  chain.App = std::make_shared<TZBApplication>(false);
  chain.App->LoadProject(FromUTF8(file.string()), TProjectLogMode::DontLoad, nullptr, false);
  std::filesystem::remove(file);
  chain.Lists = chain.App->GetProject()->GetActionLists();
  chain.Head = chain.Lists->GetListByTargetID(FromUTF8(ChainID(0)));
  return chains.emplace(n, std::move(chain)).first->second;
}

void BM_ResolveChain(benchmark::State& state) {
  const TChain& chain = Chain(static_cast<int>(state.range(0)));
  const std::string name = "resolve/" + std::to_string(state.range(0));
  const std::string peer = "old_path_check/" + std::to_string(state.range(0));
  std::size_t count = 0;
  bench::Measure(state, name.c_str(), {peer.c_str()}, [&] {
    auto tree = TTargetDependencyResolver::ResolveDependenciesFor(chain.Head, chain.Lists);
    count = TTargetDependencyResolver::Flatten(*tree, true, true).size();
    benchmark::DoNotOptimize(count);
  });
  state.counters["lists"] = static_cast<double>(count + 1);
}

// The check the resolver made before, once per node of the resolved tree.
void OldPathCheck(const TDependencyNode& node) {
  std::vector<String> seen;
  for (const TDependencyNode* n = &node; n; n = n->Parent) {
    String id = n->Data ? n->Data->GetTargetID() : String();
    for (const String& s : seen)
      if (SameText(s, id)) throw Exception(u"cycle");
    seen.push_back(id);
  }
  for (const auto& child : node.Children) OldPathCheck(*child);
}

void BM_OldPathCheck(benchmark::State& state) {
  const TChain& chain = Chain(static_cast<int>(state.range(0)));
  auto tree = TTargetDependencyResolver::ResolveDependenciesFor(chain.Head, chain.Lists);
  const std::string name = "old_path_check/" + std::to_string(state.range(0));
  bench::Measure(state, name.c_str(), {}, [&] { OldPathCheck(*tree); });
}

// The peer first, so the resolver's row carries the ratio to it.
BENCHMARK(BM_OldPathCheck)->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResolveChain)->Arg(100)->Arg(300)->Arg(1000)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace taskelo

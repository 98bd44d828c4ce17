// fuzz_seeds: every fuzz target in one program, run over its seed corpus (corpus/<target>/, each
// file one input), as CI does. Each target's entry point is compiled under a name of its own
// (see CMakeLists.txt), and each target runs in a child process of its own, so no target sees
// another's registrations. A crash, a sanitizer report (a leak included), a trap or a missing
// corpus fails the run.
//
//   fuzz_seeds [corpus folder] [target ...]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define TASKELO_SEEDS_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TASKELO_SEEDS_LEAK_CHECK 1
#endif
#endif
#ifdef TASKELO_SEEDS_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

#define TASKELO_FUZZ_TARGET(name) extern "C" int TaskeloFuzz_##name(const std::uint8_t* data, std::size_t size);
#include "fuzz_seed_targets.inc"
#undef TASKELO_FUZZ_TARGET

namespace {

namespace fs = std::filesystem;

struct TTarget {
  const char* Name;
  int (*Run)(const std::uint8_t*, std::size_t);
};

const TTarget kTargets[] = {
#define TASKELO_FUZZ_TARGET(name) {#name, &TaskeloFuzz_##name},
#include "fuzz_seed_targets.inc"
#undef TASKELO_FUZZ_TARGET
};

// Runs every seed of the target; the exit code of the child that runs them.
int RunSeeds(const TTarget& target, const fs::path& folder) {
  std::vector<fs::path> seeds;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    if (entry.is_regular_file()) seeds.push_back(entry.path());
  if (seeds.empty()) {
    std::fprintf(stderr, "%s: no seeds in %s\n", target.Name, folder.c_str());
    return 1;
  }
  std::sort(seeds.begin(), seeds.end());
  for (const fs::path& seed : seeds) {
    std::ifstream in(seed, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A buffer of exactly the input's size, as libFuzzer passes it: reading past it is caught.
    auto data = std::make_unique<std::uint8_t[]>(bytes.size() ? bytes.size() : 1);
    std::memcpy(data.get(), bytes.data(), bytes.size());
    std::fprintf(stderr, "%s: %s\n", target.Name, seed.filename().c_str());
    target.Run(data.get(), bytes.size());
  }
  std::fprintf(stderr, "%s: %zu seeds\n", target.Name, seeds.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path corpus = argc > 1 ? fs::path(argv[1]) : fs::path(TASKELO_FUZZ_CORPUS_DIR);
  std::vector<std::string> only(argv + std::min(argc, 2), argv + argc);
  int failed = 0;
  for (const TTarget& target : kTargets) {
    if (!only.empty() && std::find(only.begin(), only.end(), target.Name) == only.end()) continue;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
      std::perror("fork");
      return 2;
    }
    if (child == 0) {
      const int code = RunSeeds(target, corpus / target.Name);
      // The child ends without the parent's exit handlers, so the leak check that would run at
      // exit runs here: a leak fails the child (what the singletons still hold is reachable,
      // not a leak).
#ifdef TASKELO_SEEDS_LEAK_CHECK
      __lsan_do_leak_check();
#endif
      _exit(code);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "FAILED: %s (%s %d)\n", target.Name, WIFEXITED(status) ? "exit code" : "signal",
                   WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
      ++failed;
    }
  }
  std::fprintf(stderr, "fuzz_seeds: %d target(s) failed\n", failed);
  return failed ? 1 : 0;
}

// qxcmd's operator new and delete: each thread keeps the small blocks it frees and hands them
// out again, before going to malloc.
//
// A run makes and frees tens of small blocks per action on the running thread (its records and
// their texts), and frees them in bursts of hundreds (the records the run log and the console
// have finished with). glibc's per-thread cache keeps seven blocks of a size; the rest of a
// burst, and the allocations after it, take the heap's lock, which the log writer's thread
// (SQLite) holds often: the running thread then waits on it thousands of times per run. This
// cache keeps up to a few megabytes per thread, so a burst of frees is taken back by the
// allocations that follow without a lock.
//
// A block may be freed on any thread: it simply joins that thread's cache. The blocks a cache
// misses are cut from runs of the heap (below), which stay with qxcmd; a thread's cache goes to
// a list shared by all threads when the thread ends (the main thread's is left to the process's
// end), blocks of malloc's own back to malloc. Sanitizer builds keep the sanitizer's own
// operators, which must see every allocation.
#include "tools/qxcmd/block_cache.h"

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TASKELO_SANITIZER_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TASKELO_SANITIZER_HEAP 1
#endif

#ifndef TASKELO_SANITIZER_HEAP

extern "C" char _end;  // the end of the program's data: the heap lies above it

namespace {

constexpr std::size_t cGrain = 16;
constexpr std::size_t cClasses = 64;  // blocks of up to 1 KB are kept
constexpr std::size_t cKeepBytes = std::size_t{4} << 20;

// Once qxcmd has set its heap up (qxcmd::CutBlocksFromRuns), blocks that miss the cache are cut
// from runs: pages of the heap, each serving one class, taken from malloc sixteen at a time. A
// miss then costs a few instructions instead of a trip to malloc under the heap's lock, which the
// log writer's thread (SQLite) holds often. A run is never given back to malloc: its blocks go
// round the threads' caches and, past a thread's share, a list shared by all threads. A table
// with one entry per page of the heap tells a run's blocks (and their class) from malloc's own.
constexpr std::size_t cRunShift = 12;
constexpr std::size_t cRunBytes = std::size_t{1} << cRunShift;
constexpr std::size_t cRunsPerGrab = 16;
constexpr std::size_t cWindows = std::size_t{1} << 22;  // 16 GB of heap above the program
std::atomic<bool> gCutFromRuns{false};

struct TFreeBlock {
  TFreeBlock* Next;
};

// Zero-initialised and without a constructor: usable from the first allocation of a thread,
// before any constructor of the program has run.
struct TBlockCache {
  TFreeBlock* Head[cClasses + 1];  // by class: blocks of class * cGrain bytes
  char* Cut[cClasses + 1];         // the part of the class's current run not yet cut
  char* CutEnd[cClasses + 1];
  std::size_t Bytes;
  bool Owned;  // the thread's owner (below) is set up to give the blocks back
  bool Gone;   // the thread is ending: frees go straight to malloc or the shared list
  bool Leave;  // frees are left to the process's end (qxcmd::LeaveFreedBlocksToTheEnd)
};
thread_local TBlockCache t_cache;

// By page of the heap above the program: the class of the run there, 0 where there is none.
std::atomic<unsigned char> gRunClass[cWindows];

// The table's entry for the page p lies in; cWindows or more when p lies outside the table.
std::size_t WindowOf(const void* p) noexcept {
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(&_end) & ~(cRunBytes - 1);
  return (reinterpret_cast<std::uintptr_t>(p) - base) >> cRunShift;  // below the base: wraps, outside
}

// The class of the run p lies in; 0 when p is malloc's.
std::size_t RunClassOf(const void* p) noexcept {
  const std::size_t window = WindowOf(p);
  return window < cWindows ? gRunClass[window].load(std::memory_order_relaxed) : 0;
}

// What threads hand back: runs not yet given a class, and blocks past a thread's share.
struct TShared {
  std::mutex Lock;
  char* Runs[cRunsPerGrab];
  std::size_t RunCount = 0;
  TFreeBlock* Head[cClasses + 1] = {};
  std::atomic<bool> Has[cClasses + 1] = {};
};
TShared gShared;

void GiveShared(TFreeBlock* first, TFreeBlock* last, std::size_t k) noexcept {
  std::lock_guard<std::mutex> g(gShared.Lock);
  last->Next = gShared.Head[k];
  gShared.Head[k] = first;
  gShared.Has[k].store(true, std::memory_order_relaxed);
}

// Moves the shared blocks of class k into this thread's cache; false when there are none.
bool TakeShared(TBlockCache& cache, std::size_t k) noexcept {
  if (!gShared.Has[k].load(std::memory_order_relaxed)) return false;
  std::lock_guard<std::mutex> g(gShared.Lock);
  TFreeBlock* taken = gShared.Head[k];
  if (!taken) return false;
  gShared.Head[k] = nullptr;
  gShared.Has[k].store(false, std::memory_order_relaxed);
  std::size_t bytes = 0;
  TFreeBlock* last = taken;
  for (;; last = last->Next) {
    bytes += k * cGrain;
    if (!last->Next) break;
  }
  last->Next = cache.Head[k];
  cache.Head[k] = taken;
  cache.Bytes += bytes;
  return true;
}

// A new run for class k, or null (malloc is asked for the block then).
char* NewRun(std::size_t k) noexcept {
  char* run = nullptr;
  {
    std::lock_guard<std::mutex> g(gShared.Lock);
    if (gShared.RunCount == 0) {
      auto* grabbed = static_cast<char*>(std::aligned_alloc(cRunBytes, cRunBytes * cRunsPerGrab));
      if (!grabbed) return nullptr;
      const std::size_t window = WindowOf(grabbed);
      if (window > cWindows - cRunsPerGrab) {
        // Outside the table (not from the heap): malloc serves every miss from now on.
        std::free(grabbed);
        gCutFromRuns.store(false, std::memory_order_relaxed);
        return nullptr;
      }
      for (std::size_t i = cRunsPerGrab; i-- > 0;) gShared.Runs[gShared.RunCount++] = grabbed + i * cRunBytes;
    }
    run = gShared.Runs[--gShared.RunCount];
  }
  gRunClass[WindowOf(run)].store(static_cast<unsigned char>(k), std::memory_order_relaxed);
  return run;
}

struct TBlockCacheOwner {
  ~TBlockCacheOwner() {
    TBlockCache& cache = t_cache;
    cache.Gone = true;
    // The main thread's cache ends with the process: handing its blocks back one by one (the
    // freed project's, megabytes of them) would only delay the exit.
    if (gettid() == getpid()) return;
    for (std::size_t k = 1; k <= cClasses; ++k) {
      // What is left of the thread's runs goes to the shared list, cut into blocks.
      for (char* at = cache.Cut[k]; at && at + k * cGrain <= cache.CutEnd[k]; at += k * cGrain) {
        auto* block = reinterpret_cast<TFreeBlock*>(at);
        block->Next = cache.Head[k];
        cache.Head[k] = block;
      }
      cache.Cut[k] = cache.CutEnd[k] = nullptr;
      // Run blocks to the shared list, malloc's back to malloc.
      TFreeBlock *first = nullptr, *last = nullptr;
      while (TFreeBlock* block = cache.Head[k]) {
        cache.Head[k] = block->Next;
        if (RunClassOf(block) == 0) {
          std::free(block);
          continue;
        }
        block->Next = first;
        first = block;
        if (!last) last = block;
      }
      if (first) GiveShared(first, last, k);
    }
    cache.Bytes = 0;
  }
};
thread_local TBlockCacheOwner t_owner;

std::size_t BlockClassOf(std::size_t size) noexcept { return size == 0 ? 1 : (size + cGrain - 1) / cGrain; }

[[gnu::noinline]] void* AllocateFromHeap(std::size_t bytes) {
  for (;;) {
    if (void* p = std::malloc(bytes)) return p;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

TFreeBlock* PopBlock(TBlockCache& cache, std::size_t k) noexcept {
  TFreeBlock* block = cache.Head[k];
  cache.Head[k] = block->Next;
  cache.Bytes -= k * cGrain;
  return block;
}

void OwnCache(TBlockCache& cache) noexcept {
  cache.Owned = true;
  static_cast<void>(&t_owner);  // constructs it, so the thread's end gives the blocks back
}

// A block of class k when the cache has none: cut from the class's run, or from the shared
// list, or from a new run.
[[gnu::noinline]] void* CutBlock(TBlockCache& cache, std::size_t k) {
  const std::size_t bytes = k * cGrain;
  if (cache.Cut[k] && cache.Cut[k] + bytes <= cache.CutEnd[k]) {
    void* p = cache.Cut[k];
    cache.Cut[k] += bytes;
    return p;
  }
  if (!cache.Gone && TakeShared(cache, k)) {
    if (!cache.Owned) OwnCache(cache);
    return PopBlock(cache, k);
  }
  char* run = cache.Gone || !gCutFromRuns.load(std::memory_order_relaxed) ? nullptr : NewRun(k);
  if (!run) return AllocateFromHeap(bytes);
  if (!cache.Owned) OwnCache(cache);
  cache.Cut[k] = run + bytes;
  cache.CutEnd[k] = run + cRunBytes;
  return run;
}

inline void* AllocateBlock(std::size_t size) {
  if (size > cClasses * cGrain) return AllocateFromHeap(size);
  const std::size_t k = BlockClassOf(size);
  TBlockCache& cache = t_cache;
  return cache.Head[k] ? PopBlock(cache, k) : CutBlock(cache, k);
}

// Past the thread's share: the class's blocks go to the shared list (a run's blocks never go
// back to malloc), and a block of malloc's goes back to malloc.
[[gnu::noinline]] void Spill(TBlockCache& cache, void* p, std::size_t k, bool ofRun) noexcept {
  if (!ofRun) {
    std::free(p);
    return;
  }
  auto* block = static_cast<TFreeBlock*>(p);
  block->Next = cache.Gone ? nullptr : cache.Head[k];
  TFreeBlock* last = block;
  if (!cache.Gone) {
    cache.Head[k] = nullptr;
    while (last->Next) {
      last = last->Next;
      cache.Bytes -= k * cGrain;
    }
  }
  GiveShared(block, last, k);
}

// k: the class the block can serve (it holds at least k * cGrain bytes).
inline void KeepOrFree(void* p, std::size_t k, bool ofRun) noexcept {
  TBlockCache& cache = t_cache;
  if (k == 0 || k > cClasses || cache.Gone || cache.Bytes + k * cGrain > cKeepBytes) {
    Spill(cache, p, k, ofRun);
    return;
  }
  if (!cache.Owned) OwnCache(cache);
  auto* block = static_cast<TFreeBlock*>(p);
  block->Next = cache.Head[k];
  cache.Head[k] = block;
  cache.Bytes += k * cGrain;
}

// Without the size, the run's class or the block's usable size tells which class it serves.
inline void FreeUnsized(void* p) noexcept {
  if (!p || t_cache.Leave) return;
  if (const std::size_t k = RunClassOf(p)) {
    KeepOrFree(p, k, true);
    return;
  }
  KeepOrFree(p, malloc_usable_size(p) / cGrain, false);
}

inline void FreeSized(void* p, std::size_t size) noexcept {
  if (!p || t_cache.Leave) return;
  if (size > cClasses * cGrain)
    std::free(p);
  else
    KeepOrFree(p, BlockClassOf(size), RunClassOf(p) != 0);
}

}  // namespace

void qxcmd::LeaveFreedBlocksToTheEnd(bool on) noexcept { t_cache.Leave = on; }

void qxcmd::CutBlocksFromRuns() noexcept { gCutFromRuns.store(true, std::memory_order_relaxed); }

void* operator new(std::size_t size) { return AllocateBlock(size); }
void* operator new[](std::size_t size) { return AllocateBlock(size); }
void operator delete(void* p) noexcept { FreeUnsized(p); }
void operator delete[](void* p) noexcept { FreeUnsized(p); }
void operator delete(void* p, std::size_t size) noexcept { FreeSized(p, size); }
void operator delete[](void* p, std::size_t size) noexcept { FreeSized(p, size); }

#else

void qxcmd::LeaveFreedBlocksToTheEnd(bool) noexcept {}
void qxcmd::CutBlocksFromRuns() noexcept {}

#endif

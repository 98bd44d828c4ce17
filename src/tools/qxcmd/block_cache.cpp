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
// Every block still comes from malloc and may be freed on any thread: a block freed elsewhere
// simply joins that thread's cache. A thread's cache is given back to malloc when the thread
// ends (the main thread's is left to the process's end). Sanitizer builds keep the sanitizer's
// own operators, which must see every allocation.
#include "tools/qxcmd/block_cache.h"

#include <malloc.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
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

namespace {

constexpr std::size_t cGrain = 16;
constexpr std::size_t cClasses = 64;  // blocks of up to 1 KB are kept
constexpr std::size_t cKeepBytes = std::size_t{4} << 20;

struct TFreeBlock {
  TFreeBlock* Next;
};

// Zero-initialised and without a constructor: usable from the first allocation of a thread,
// before any constructor of the program has run.
struct TBlockCache {
  TFreeBlock* Head[cClasses + 1];  // by class: blocks of class * cGrain bytes
  std::size_t Bytes;
  bool Owned;  // the thread's owner (below) is set up to give the blocks back
  bool Gone;   // the thread is ending: frees go straight to malloc
  bool Leave;  // frees are left to the process's end (qxcmd::LeaveFreedBlocksToTheEnd)
};
thread_local TBlockCache t_cache;

struct TBlockCacheOwner {
  ~TBlockCacheOwner() {
    TBlockCache& cache = t_cache;
    cache.Gone = true;
    // The main thread's cache ends with the process: handing its blocks back one by one (the
    // freed project's, megabytes of them) would only delay the exit.
    if (gettid() == getpid()) return;
    for (TFreeBlock*& head : cache.Head)
      while (TFreeBlock* block = head) {
        head = block->Next;
        std::free(block);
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

inline void* AllocateBlock(std::size_t size) {
  if (size > cClasses * cGrain) return AllocateFromHeap(size);
  const std::size_t k = BlockClassOf(size);
  TBlockCache& cache = t_cache;
  if (TFreeBlock* block = cache.Head[k]) {
    cache.Head[k] = block->Next;
    cache.Bytes -= k * cGrain;
    return block;
  }
  // Of the class's full size, so that it can serve any size of its class once freed.
  return AllocateFromHeap(k * cGrain);
}

// k: the class the block can serve (it holds at least k * cGrain bytes).
inline void KeepOrFree(void* p, std::size_t k) noexcept {
  TBlockCache& cache = t_cache;
  if (k == 0 || k > cClasses || cache.Gone || cache.Bytes + k * cGrain > cKeepBytes) {
    std::free(p);
    return;
  }
  if (!cache.Owned) {
    cache.Owned = true;
    static_cast<void>(&t_owner);  // constructs it, so the thread's end gives the blocks back
  }
  auto* block = static_cast<TFreeBlock*>(p);
  block->Next = cache.Head[k];
  cache.Head[k] = block;
  cache.Bytes += k * cGrain;
}

// Without the size, the block's usable size tells which class it can serve.
inline void FreeUnsized(void* p) noexcept {
  if (p && !t_cache.Leave) KeepOrFree(p, malloc_usable_size(p) / cGrain);
}

inline void FreeSized(void* p, std::size_t size) noexcept {
  if (!p || t_cache.Leave) return;
  if (size > cClasses * cGrain)
    std::free(p);
  else
    KeepOrFree(p, BlockClassOf(size));
}

}  // namespace

void qxcmd::LeaveFreedBlocksToTheEnd(bool on) noexcept { t_cache.Leave = on; }

void* operator new(std::size_t size) { return AllocateBlock(size); }
void* operator new[](std::size_t size) { return AllocateBlock(size); }
void operator delete(void* p) noexcept { FreeUnsized(p); }
void operator delete[](void* p) noexcept { FreeUnsized(p); }
void operator delete(void* p, std::size_t size) noexcept { FreeSized(p, size); }
void operator delete[](void* p, std::size_t size) noexcept { FreeSized(p, size); }

#else

void qxcmd::LeaveFreedBlocksToTheEnd(bool) noexcept {}

#endif

// qxcmd's operator new and delete (block_cache.cpp).
#pragma once

namespace qxcmd {

// While on, what this thread deletes is left to the process's end instead of being freed: for
// the project's objects, which qxcmd lets go of just before it ends (their destructors still
// run; only handing megabytes of blocks back to malloc one by one is skipped). A no-op in
// sanitizer builds, which must see every free.
void LeaveFreedBlocksToTheEnd(bool on) noexcept;

// From now on, blocks the threads' caches do not hold are cut from runs of the heap instead of
// asked of malloc one by one: called once the heap is set up, so that the runs lie in its huge
// pages. A no-op in sanitizer builds.
void CutBlocksFromRuns() noexcept;

}  // namespace qxcmd

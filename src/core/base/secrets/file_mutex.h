// TFileMutex: a lock named after a file path, shared by every thread and process that names
// the same file. Code that reads or writes a file shared between running instances (settings,
// project files, side files) holds it around the access.
//
// The lock belongs to the thread that acquired it and is re-entrant for that thread: a second
// TFileMutex for the same file acquired in the same thread succeeds at once. Across processes
// it is an flock() on a lock file in a shared folder, named by a hash of the file's canonical
// path (so two spellings of one file share a lock); a process that dies releases it.
#pragma once

#include <cstdint>

#include "core/base/strings.h"

namespace taskelo {

class TFileMutex {
 public:
  TFileMutex() = default;
  ~TFileMutex() { Release(); }
  TFileMutex(const TFileMutex&) = delete;
  TFileMutex& operator=(const TFileMutex&) = delete;

  // True once the lock is held. Raises "Timed out waiting <n>ms for lock on file <name>" when
  // it cannot be had within Timeout(), and "Cannot Create Mutex : <reason>" when the lock file
  // cannot be opened. Acquiring again while holding releases the earlier hold first.
  bool Acquire(StringView fileName);
  // Gives the lock back if held; does nothing otherwise (also when called twice).
  void Release() noexcept;

  std::uint32_t Timeout() const noexcept { return FTimeout; }
  // Milliseconds Acquire waits; 0xFFFFFFFF waits without end. Set before Acquire.
  void SetTimeout(std::uint32_t ms) noexcept { FTimeout = ms; }
  bool Held() const noexcept { return FMustRelease; }

  // The folder of the lock files: $TASKELO_LOCK_DIR, else /tmp/taskelo-locks (shared by all
  // users, sticky like /tmp).
  static String LockFolder();
  // The lock file that stands for a file (canonical path hashed).
  static String LockFileFor(StringView fileName);

 private:
  std::uint32_t FTimeout = 40000;
  bool FMustRelease = false;
  std::string FLockPath;  // the lock file while held
};

}  // namespace taskelo

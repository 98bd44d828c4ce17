// Lock annotations in the manner of leveldb's port/thread_annotations.h: they say which lock
// guards a member and which lock a function expects to hold, clang's -Wthread-safety checks
// them (CI compiles the annotated layers with it), and they compile to nothing elsewhere.
//
//   mutable TCriticalSection FLock;
//   TStringList FNames GUARDED_BY(FLock);
//   void AddLocked(const String& name) REQUIRES(FLock);
#pragma once

#if defined(__clang__) && !defined(SWIG)
#define TASKELO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TASKELO_THREAD_ANNOTATION(x)
#endif

// On a lock type: it is a capability the analysis tracks.
#define CAPABILITY(name) TASKELO_THREAD_ANNOTATION(capability(name))
// On a guard type that locks in its constructor and unlocks in its destructor.
#define SCOPED_CAPABILITY TASKELO_THREAD_ANNOTATION(scoped_lockable)
// On a member: read and written only while the lock is held.
#define GUARDED_BY(x) TASKELO_THREAD_ANNOTATION(guarded_by(x))
// On a pointer member: what it points at is read and written only while the lock is held.
#define PT_GUARDED_BY(x) TASKELO_THREAD_ANNOTATION(pt_guarded_by(x))
// On a lock member: it is taken after (before) the other named locks.
#define ACQUIRED_AFTER(...) TASKELO_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define ACQUIRED_BEFORE(...) TASKELO_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
// On a function: the caller holds the lock (exclusively, or shared at least).
#define REQUIRES(...) TASKELO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) TASKELO_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// On a function: it takes (releases) the lock and returns holding (not holding) it.
#define ACQUIRE(...) TASKELO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) TASKELO_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) TASKELO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) TASKELO_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) TASKELO_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// On a function: the caller must not hold the lock (the function takes it itself).
#define EXCLUDES(...) TASKELO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// On a function that hands out a reference to the lock.
#define RETURN_CAPABILITY(x) TASKELO_THREAD_ANNOTATION(lock_returned(x))
// On a function the analysis cannot follow (a lock taken through a callback, say); use sparingly
// and say why beside it.
#define NO_THREAD_SAFETY_ANALYSIS TASKELO_THREAD_ANNOTATION(no_thread_safety_analysis)

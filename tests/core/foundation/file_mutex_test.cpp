/*
 * Checks that TFileMutex lets one thread at a time hold the lock for a file, across threads as
 * well as processes. The owning thread may take the lock again through a second object; others
 * wait until their timeout in milliseconds and then get an exception. Child processes made with
 * Spawn play the other side: they report through their exit codes and, where the order matters,
 * signal over a pipe that they hold the lock.
 */
#include "core/base/secrets/file_mutex.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/base/exceptions.h"

namespace taskelo {
namespace {

class FileMutexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep the folders of parallel runs and of single tests
    // apart.
    dir_ = std::filesystem::path(std::getenv("HOME")) / ("fm-" + std::to_string(::getpid()) + "-" +
                                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_ / "sub");
    // The lock folder is named here but not created, which lets one test put a symlink in its
    // place. The file to be locked is not created either; its path is enough.
    setenv("TASKELO_LOCK_DIR", (dir_ / "locks").c_str(), 1);
    file_ = FromUTF8((dir_ / "shared.ini").string());
  }
  std::filesystem::path dir_;
  String file_;
};

// Runs f in a child process; returns its exit code.
template <typename F>
pid_t Spawn(F&& f) {
  // The parent gets the process id back while the child is still running; ExitCode waits for its
  // end.
  pid_t pid = fork();
  if (pid == 0) {
    int rc = 99;
    try {
      rc = f();
    } catch (...) {
      rc = 98;
    }
    // _exit skips the exit handlers and static destructors that the child inherited from the test
    // program, which belong to the parent.
    _exit(rc);
  }
  return pid;
}

int ExitCode(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  // -1 stands for a child that was ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(FileMutexTest, DefaultsAndHarmlessRelease) {
  TFileMutex m;
  EXPECT_EQ(m.Timeout(), 40000u);
  m.Release();
  m.Release();
  EXPECT_TRUE(m.Acquire(file_));
  m.Release();
  m.Release();
  EXPECT_FALSE(m.Held());
}

TEST_F(FileMutexTest, OneFileSpelledTwoWaysIsOneLock) {
  const String other = FromUTF8((dir_ / "sub" / ".." / "." / "shared.ini").string());
  EXPECT_EQ(TFileMutex::LockFileFor(file_), TFileMutex::LockFileFor(other));
  std::filesystem::create_directory_symlink(dir_, dir_ / "link");
  EXPECT_EQ(TFileMutex::LockFileFor(file_), TFileMutex::LockFileFor(FromUTF8((dir_ / "link" / "shared.ini").string())));
  EXPECT_NE(TFileMutex::LockFileFor(file_), TFileMutex::LockFileFor(FromUTF8((dir_ / "other.ini").string())));
}

TEST_F(FileMutexTest, ReentrantInTheOwningThreadExclusiveForOthers) {
  TFileMutex a, b;
  ASSERT_TRUE(a.Acquire(file_));
  ASSERT_TRUE(b.Acquire(file_));  // same thread: at once
  // 1 means the lock was given, 2 that the wait ended in an exception.
  std::atomic<int> outcome{0};
  String message;
  std::thread t([&] {
    TFileMutex c;
    c.SetTimeout(30);
    try {
      c.Acquire(file_);
      outcome = 1;
    } catch (const Exception& e) {
      message = e.Message();
      outcome = 2;
    }
  });
  // The join orders the thread's write to message before the read below.
  t.join();
  EXPECT_EQ(outcome, 2);
  EXPECT_EQ(message, u"Timed out waiting 30ms for lock on file " + file_);
  // Two acquires by one thread need two releases: the lock stays taken until b lets go as well.
  a.Release();
  std::thread t2([&] {
    TFileMutex c;
    c.SetTimeout(30);
    EXPECT_THROW(c.Acquire(file_), Exception);  // b still holds it
  });
  t2.join();
  b.Release();
  std::thread t3([&] {
    TFileMutex c;
    c.SetTimeout(1000);
    EXPECT_TRUE(c.Acquire(file_));
  });
  t3.join();
}

TEST_F(FileMutexTest, SecondProcessTimesOutWithTheExactText) {
  TFileMutex held;
  ASSERT_TRUE(held.Acquire(file_));
  const String expected = u"Timed out waiting 50ms for lock on file " + file_;
  pid_t child = Spawn([&] {
    TFileMutex m;
    m.SetTimeout(50);
    try {
      m.Acquire(file_);
      return 1;
    } catch (const Exception& e) {
      // Exit code 0 means the exact text, 2 a different text, and 1 above a lock that was wrongly
      // given.
      return e.Message() == expected ? 0 : 2;
    }
  });
  EXPECT_EQ(ExitCode(child), 0);
}

TEST_F(FileMutexTest, WaiterGetsTheLockWhenTheHolderReleases) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = Spawn([&] {
    TFileMutex m;
    m.Acquire(file_);
    char c = 'x';
    if (write(ready[1], &c, 1) != 1) return 3;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    m.Release();
    return 0;
  });
  char c;
  // Blocks until the holder has the lock, so the waiter below does not start too early.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  TFileMutex m;
  m.SetTimeout(5000);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(m.Acquire(file_));
  // The holder sleeps 100 ms after sending its byte. The bound of 50 leaves room for a clock that
  // starts late on this side.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  EXPECT_EQ(ExitCode(holder), 0);
  close(ready[0]);
  close(ready[1]);
}

TEST_F(FileMutexTest, AKilledHolderFreesTheLock) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = Spawn([&] {
    TFileMutex m;
    m.Acquire(file_);
    char c = 'x';
    if (write(ready[1], &c, 1) != 1) return 3;
    pause();
    return 0;
  });
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  TFileMutex m;
  m.SetTimeout(20);
  // Shows that the lock is taken before the kill, so the later success must come from the holder's
  // death.
  EXPECT_THROW(m.Acquire(file_), Exception);
  kill(holder, SIGKILL);
  // Waits until the process is gone and the system has released what it held.
  waitpid(holder, nullptr, 0);
  m.SetTimeout(2000);
  EXPECT_TRUE(m.Acquire(file_));
  close(ready[0]);
  close(ready[1]);
}

TEST_F(FileMutexTest, AForkedChildDoesNotInheritTheParentsHold) {
  TFileMutex held;
  ASSERT_TRUE(held.Acquire(file_));
  // The child starts with a copy of the owner's memory, in which the lock still looks held by this
  // thread, yet it must wait like another process.
  pid_t child = Spawn([&] {
    TFileMutex m;
    m.SetTimeout(20);
    try {
      m.Acquire(file_);
      return 1;  // would be the parent's lock taken twice
    } catch (const Exception&) {
      return 0;
    }
  });
  EXPECT_EQ(ExitCode(child), 0);
  held.Release();
}

TEST_F(FileMutexTest, RefusesASymlinkInPlaceOfTheLockFolder) {
  std::filesystem::create_directory(dir_ / "elsewhere");
  // Made before the first Acquire, while the name "locks" is still free.
  std::filesystem::create_directory_symlink(dir_ / "elsewhere", dir_ / "locks");
  TFileMutex m;
  try {
    m.Acquire(file_);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_TRUE(StartsStr(u"Cannot Create Mutex : ", e.Message())) << ToUTF8(e.Message());
  }
}

}  // namespace
}  // namespace taskelo

// The entry point of every test executable: the test thread is the host's main thread, and
// every per-user folder (and the temporary folder) points into a fresh temporary home so tests
// never touch the real ones or each other's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "core/base/threads.h"

int main(int argc, char** argv) {
  taskelo::SetMainThread();
  namespace fs = std::filesystem;
  // No "-" in the name: some path forms (unquoted script include names) stop at one.
  fs::path home = fs::temp_directory_path() / ("taskelo_test_" + std::to_string(getpid()));
  fs::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
  setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (home / "etc-xdg").c_str(), 1);
  setenv("XDG_DATA_DIRS", (home / "usr-share").c_str(), 1);
  setenv("TASKELO_LOCK_DIR", (home / "locks").c_str(), 1);
  // A temporary folder of its own too: test executables run side by side, and some check what
  // their temporary folder holds.
  fs::create_directories(home / "tmp");
  setenv("TMPDIR", (home / "tmp").c_str(), 1);
  testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  fs::remove_all(home, ec);
  return rc;
}

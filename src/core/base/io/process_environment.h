// This process's environment, shared by every thread. A setenv or unsetenv may move or rewrite
// environ while another thread walks it (a lane of a parallel group sets a variable while another
// starts a program), so every write and every read of it holds one lock.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace taskelo {

// Held around setenv/unsetenv and around every walk of environ or getenv.
std::mutex& ProcessEnvironmentLock();

// The entries (NAME=value, as stored) at this moment.
std::vector<std::string> ProcessEnvironmentCopy();

// A variable's value, "" when unset.
std::string ProcessEnvironmentValue(const char* name);

}  // namespace taskelo

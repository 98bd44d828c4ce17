// A fresh set of per-user folders for one test, inside the test runner's temporary home: the
// settings folders, documents, the temporary folder, the runtime folder and the lock folder.
// The old environment comes back afterwards, and the shared settings images are dropped on
// both sides so every test reads its own files.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/foundation/options/options_store.h"
#include "core/base/strings.h"

namespace taskelo::product_test {

class ProductHome : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = std::string(std::getenv("HOME")) + "/ph-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    root_ = buf.data();
    Set("XDG_CONFIG_HOME", root_ + "/config");
    Set("XDG_CONFIG_DIRS", root_ + "/etc-xdg");
    Set("XDG_DOCUMENTS_DIR", root_ + "/Documents");
    Set("TMPDIR", root_ + "/tmp");
    Set("XDG_RUNTIME_DIR", root_ + "/run");
    Set("TASKELO_LOCK_DIR", root_ + "/locks");
    std::filesystem::create_directories(root_ + "/tmp");
    std::filesystem::create_directories(root_ + "/run");
    ::chmod((root_ + "/run").c_str(), 0700);
    TZBOptionsStore::FreeSharedFiles();
  }

  void TearDown() override {
    TZBOptionsStore::FreeSharedFiles();
    for (auto& [name, old] : saved_) {
      if (old.first)
        setenv(name.c_str(), old.second.c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    std::error_code ec;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(root_, ec);
  }

  void Set(const std::string& name, const std::string& value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = {old != nullptr, old ? old : ""};
    }
    setenv(name.c_str(), value.c_str(), 1);
  }

  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void Spit(const std::string& path, const std::string& data) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
  }

  std::string UserIni() const { return root_ + "/config/Taskelo5/Taskelo5.ini"; }
  std::string MachineIni() const { return root_ + "/etc-xdg/Keldra/Taskelo5/Taskelo5.ini"; }

  std::string root_;
  std::map<std::string, std::pair<bool, std::string>> saved_;
};

}  // namespace taskelo::product_test

// Every command-line test starts from an empty registry with the default settings and a
// folder of its own for parameter files.
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cmdline/options.h"

namespace taskelo::testing {

class CmdlineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset();
    dir_ = std::filesystem::temp_directory_path() /
           ("cmdline-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    Reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  static void Reset() {
    TOptionsRegistry::Clear();
    TOptionsRegistry::GetDefaultCommand()->GetExamples().Clear();
    TOptionsRegistry::SetNameValueSeparator(u":");
    TOptionsRegistry::SetDescriptionTab(35);
    TOptionsRegistry::SetConsoleWidth(INT_MAX);
  }

  // Writes raw bytes to a file in the test's folder; returns its path.
  String WriteFile(const std::string& name, const std::string& bytes) {
    auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return FromUTF8(path.string());
  }
  String PathOf(const std::string& name) const { return FromUTF8((dir_ / name).string()); }

  static std::vector<String> Lines(const std::function<void(const TLineProc&)>& print) {
    std::vector<String> lines;
    print([&](const String& line) { lines.push_back(line); });
    return lines;
  }

  std::filesystem::path dir_;
};

}  // namespace taskelo::testing

// A test that runs qxcmd as a child process in a folder of its own, where it writes the projects
// it runs (qxcmd writes a project's run log beside it).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../../core/foundation/utils/temp_dir.h"
#include "support/child_run.h"

class QxcmdDirTest : public ::testing::Test {
 protected:
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(Dir / name, std::ios::binary) << text;
  }
  taskelo::test_support::TChildRun Run(const std::string& args) {
    return taskelo::test_support::RunQxcmd(Dir.string(), args);
  }

  taskelo::utils_test::TempDir Temp;
  std::filesystem::path Dir{Temp.path()};
};

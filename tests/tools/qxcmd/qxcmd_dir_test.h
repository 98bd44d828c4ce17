// A test that runs qxcmd as a child process in a folder of its own, where it writes the projects
// it runs (qxcmd writes a project's run log beside it).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../../core/foundation/utils/temp_dir.h"
#include "support/child_run.h"

// A project of one action list, "Default", with those actions and project variables.
inline std::string OneListProject(const std::string& actions, const std::string& variables) {
  return "project\r\nbegin\r\n  name = T\r\n  targets\r\n  begin\r\n    target\r\n    begin\r\n"
         "      name = Default\r\n      targetid = {8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E11}\r\n"
         "      trootaction\r\n      begin\r\n" +
         actions + "      end\r\n    end\r\n  end\r\n  variables\r\n  begin\r\n    name = Project\r\n" + variables +
         "  end\r\nend";
}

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

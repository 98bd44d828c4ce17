// Shared helpers of the custom-action tests: a scratch folder and package texts.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/init/core_init.h"
#include "core/base/strings.h"

namespace taskelo::custom_test {

// Gives the custom-action tests scratch folders, file helpers, a sample package text and core
// start-up. A test makes a folder with ScratchDir, writes into it with WriteText and hands the
// returned path to the code under test. The process id and a counter in the folder name keep
// repeated calls and parallel processes apart.
inline std::filesystem::path ScratchDir(const std::string& name) {
  static int counter = 0;
  auto dir = std::filesystem::temp_directory_path() /
             ("taskelo-custom-" + std::to_string(getpid()) + "-" + name + "-" + std::to_string(++counter));
  std::filesystem::create_directories(dir);
  return dir;
}

// Binary mode keeps the bytes as given, including a byte order mark and mixed line ends, and the
// temporary stream is closed before the path is returned.
inline String WriteText(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
  return FromUTF8(file.string());
}

inline std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A package of one script action; id and serialize-as name given.
inline std::string OneActionPackage(const std::string& id, const std::string& serializeAs,
                                    const std::string& extraRootAttrs = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zbactionpackage name=\"P\" zbversion=\"80\"" + extraRootAttrs +
         ">\n  <action name=\"A " + serializeAs + "\" id=\"" + id + "\" serialize-as=\"" + serializeAs +
         "\" type=\"Script\" base=\"Standard Action\" language=\"JavaScript\"\n"
         "    descriptionformat=\"Copy {Source}\">\n"
         "    <properties>\n      <property name=\"Source\" type=\"string\"><defaultvalue><![CDATA[a.txt]]>"
         "</defaultvalue></property>\n"
         "      <property name=\"Count\" type=\"integer\"/>\n"
         "      <property name=\"Secret\" type=\"string\" encrypted=\"true\"/>\n"
         "    </properties>\n  </action>\n</zbactionpackage>\n";
}

// Declared first in a test so that InitCore runs before the core's objects are used. It has no
// destructor, so leaving the scope undoes nothing.
struct TCoreInit {
  TCoreInit() { InitCore(); }
};

}  // namespace taskelo::custom_test

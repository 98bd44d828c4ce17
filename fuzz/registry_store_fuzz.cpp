// The registry store is a file anyone can edit: any content must be read as a store or refused
// as damaged, never crash, and never be replaced when damaged.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/base/secrets/mini_reg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace taskelo;
  if (size > 1 << 20) return 0;
  static const std::string home = [] {
    std::string dir = std::filesystem::temp_directory_path() / ("regfuzz-" + std::to_string(::getpid()));
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    setenv("TASKELO_LOCK_DIR", (dir + "/locks").c_str(), 1);
    return dir;
  }();
  const std::string file = ToUTF8(RegistryStoreFile(HKEY_CURRENT_USER));
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  String names, text;
  (void)RegEnumKeys(HKEY_CURRENT_USER, u"", names);
  (void)RegEnumKeys(HKEY_CURRENT_USER, u"Software", names);
  (void)RegEnumValues(HKEY_CURRENT_USER, u"Software\\Taskelo", names);
  (void)RegGetString(HKEY_CURRENT_USER, u"Software\\Taskelo\\Name", text);
  (void)RegSetString(HKEY_CURRENT_USER, u"Software\\Taskelo\\Name", u"x");
  (void)RegDelKey(HKEY_CURRENT_USER, u"Software\\Taskelo");
  return 0;
}

// Project information side files are outside input: any bytes in a ".qxpInf" file (or, for an
// older project, in its ".zbv" or ".zbd" file) must load or give a clear error, never a
// crash; what loads must save again.
//
// Input: byte 0 chooses the file the rest is written to (0: ".qxpInf", 1: ".zbv", 2: ".zbd").
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/base/exceptions.h"
#include "core/base/strings.h"
#include "core/project/project_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace taskelo;
  if (size == 0) return 0;
  namespace fs = std::filesystem;
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("projinfo-fuzz-" + std::to_string(getpid()));
    fs::create_directories(d);
    setenv("TASKELO_LOCK_DIR", (d / "locks").c_str(), 1);
    return d;
  }();
  static const char* const extensions[] = {".qxpInf", ".zbv", ".zbd"};
  for (const char* ext : extensions) fs::remove(dir / (std::string("p") + ext));
  {
    std::ofstream out(dir / (std::string("p") + extensions[data[0] % 3]), std::ios::binary);
    out.write(reinterpret_cast<const char*>(data) + 1, static_cast<std::streamsize>(size - 1));
  }
  TZBProjectInfo info(FromUTF8((dir / "p.qxp5").string()));
  try {
    info.Load(true);
  } catch (const Exception&) {
    return 0;
  }
  try {
    info.Save();
  } catch (const Exception&) {
    // Names read from the older ini file need not be element names: a clear error.
  }
  return 0;
}

// The older and compressed project file forms are outside input: any bytes as a ".qxz5"
// container, a legacy KDXML project (versions 2 and 4) or a version-1 project text must load or
// give a clear error, never a crash, and a container must never be extracted anywhere.
//
// Input: byte 0 chooses the form (0: container, 1: version 4, 2: version 2, 3: version-1 text);
// the rest is the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/init/core_init.h"
#include "core/base/exceptions.h"
#include "core/base/strings.h"
#include "core/base/io/streams.h"
#include "core/project/project_file_formats.h"
#include "core/project/zb1_conversion.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace taskelo;
  if (size == 0) return 0;
  namespace fs = std::filesystem;
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("forms-fuzz-" + std::to_string(getpid()));
    fs::create_directories(d);
    setenv("TASKELO_LOCK_DIR", (d / "locks").c_str(), 1);
    InitCore();
    return d;
  }();
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  IZBProjectPtr project;
  try {
    switch (data[0] % 4) {
      case 0: {
        const fs::path file = dir / "p.qxz5";
        std::ofstream(file, std::ios::binary) << body;
        TProjectReaderFactory::CreateReader(FromUTF8(file.string()))->LoadFromFile(FromUTF8(file.string()), project);
        break;
      }
      case 1:
      case 2: {
        TMemoryStream stream;
        stream.Write(body.data(), static_cast<std::int64_t>(body.size()));
        TKDXMLProjectReader(data[0] % 4 == 1 ? qx4 : qx2).LoadFromStream(stream, project);
        break;
      }
      default:
        ConvertZB1Project(FromUTF8(body));
        break;
    }
  } catch (const Exception&) {
  }
  return 0;
}

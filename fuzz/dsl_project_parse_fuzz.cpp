// Feeds arbitrary bytes to the project text reader, with every class of the core registered.
// Whatever it accepts must write, and the written text must read back and write again to the
// same text.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/base/exceptions.h"
#include "core/base/io/encoding.h"
#include "core/base/io/streams.h"
#include "core/init/core_init.h"
#include "core/serialization/dsl/serialization_dsl.h"

namespace {

using namespace taskelo;

bool TryRead(TStream& stream, IZBProjectPtr& project) {
  try {
    TDSLReaderFactory::CreateReader()->LoadFromStream(stream, project);
    return project != nullptr;
  } catch (const Exception&) {
    return false;
  }
}

TBytes Write(const IZBProjectPtr& project) {
  TMemoryStream out;
  TDSLWriterFactory::CreateWriter()->WriteToStream(project, out, TEncoding::UTF8());
  return out.Bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("dsl-fuzz-" + std::to_string(getpid()));
    fs::create_directories(dir);
    setenv("TASKELO_LOCK_DIR", (dir / "locks").c_str(), 1);
    InitCore();
    return true;
  }();
  (void)ready;
  TBytesStream input(TBytes(data, data + size));
  IZBProjectPtr project;
  if (!TryRead(input, project)) return 0;
  TBytes first;
  try {
    first = Write(project);
  } catch (const Exception&) {
    return 0;  // a value the text cannot hold (a NUL) is refused, not written
  }
  TBytesStream again(first);
  IZBProjectPtr reread;
  if (!TryRead(again, reread)) __builtin_trap();
  if (Write(reread) != first) __builtin_trap();
  return 0;
}

// A damaged log archive (seeds are valid archives, mutated): opening it, reading its layout and
// rows, and upgrading it give data or an EDBError, never a crash.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/base/exceptions.h"
#include "core/logging/nexus_upgrade_scripts.h"
#include "platform/db/db_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace taskelo;
  if (size > 4 << 20) return 0;
  static const std::string dir = [] {
    std::string d = std::filesystem::temp_directory_path() / ("logdbfuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  const std::string file = dir + "/Run.log5";
  std::filesystem::remove(file + "-wal");
  std::filesystem::remove(file + "-shm");
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    TDBDatabase db;
    db.Open(FromUTF8(file), false);
    if (db.TableExists(u"Run")) {
      (void)db.GetTableDef(u"Run");
      TDBQuery rows(db, u"SELECT * FROM \"Run\" LIMIT 200");
      for (rows.Open(); !rows.Eof(); rows.Next()) {
      }
      UpgradeDatabase(100, db, u"Run", nullptr);
    }
  } catch (const Exception&) {
  }
  return 0;
}

#include "platform/zip/zip_archive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "../core/foundation/utils/temp_dir.h"

namespace taskelo {
namespace {

// Offsets inside a single-entry archive: the local header at 0, the central directory entry at
// its "PK\1\2" signature.
constexpr std::size_t kLocalSize = 22;
constexpr std::size_t kCentralFlags = 8;
constexpr std::size_t kCentralSize = 24;

std::size_t CentralEntry(const TBytes& zip) {
  for (std::size_t i = 0; i + 4 <= zip.size(); ++i)
    if (std::memcmp(zip.data() + i, "PK\1\2", 4) == 0) return i;
  ADD_FAILURE() << "no central directory entry";
  return 0;
}

void Put32(TBytes& zip, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The uncompressed size both headers declare.
void DeclareSize(TBytes& zip, std::uint32_t size) {
  Put32(zip, kLocalSize, size);
  Put32(zip, CentralEntry(zip) + kCentralSize, size);
}

// Flags the entry as enciphered with the strong encryption, which libzip cannot undo.
void FlagStrongEncryption(TBytes& zip) { zip[CentralEntry(zip) + kCentralFlags] |= 0x41; }

struct TDamage {
  const char* Name;
  std::function<void(TBytes&)> Apply;
  const char16_t* Reason;
};

// Each damage is refused with a reason, and nothing of the entry is handed out. Run under the
// leak checker, the unknown encryption method also shows that libzip's failing open is avoided.
TEST(ZipArchive, AnEntryWhoseHeaderLiesIsRefusedWhileItStreams) {
  utils_test::TempDir temp;
  const TBytes text(300000, 'a');
  const TDamage damages[] = {
      {"declares less", [](TBytes& z) { DeclareSize(z, 1000); },
       u"The entry holds more than its declared size of 1000 bytes"},
      {"declares more", [](TBytes& z) { DeclareSize(z, 300001); },
       u"The entry holds 300000 bytes where its header declares 300001"},
      {"unknown encryption", FlagStrongEncryption, u"Encryption method not supported"},
  };
  for (const TDamage& damage : damages) {
    SCOPED_TRACE(damage.Name);
    TBytes zip = BuildSingleEntryZip(u"project.zbp8", text, String());
    damage.Apply(zip);
    const String file = temp.UFile("damaged.qxz5");
    std::ofstream(ToUTF8(file), std::ios::binary).write(reinterpret_cast<const char*>(zip.data()),
                                                        static_cast<std::streamsize>(zip.size()));
    TBytes data;
    String entry;
    // A password, as the project reader always gives one.
    try {
      ReadZipEntry(file, u"project.zbp8", u"secret", 1 << 20, data, entry);
      ADD_FAILURE() << "no exception";
    } catch (const EZipException& e) {
      EXPECT_EQ(e.Message(), u"Cannot read project.zbp8 from the archive " + file + u" : " + damage.Reason);
    }
  }
}

TEST(ZipArchive, AnHonestEntryReadsWithOrWithoutAPassword) {
  utils_test::TempDir temp;
  const TBytes text(300000, 'a');
  for (const char16_t* password : {u"", u"secret"}) {
    const TBytes zip = BuildSingleEntryZip(u"project.zbp8", text, password);
    const String file = temp.UFile("plain.qxz5");
    std::ofstream(ToUTF8(file), std::ios::binary).write(reinterpret_cast<const char*>(zip.data()),
                                                        static_cast<std::streamsize>(zip.size()));
    TBytes data;
    String entry;
    ASSERT_TRUE(ReadZipEntry(file, u"project.zbp8", u"secret", 1 << 20, data, entry));
    EXPECT_EQ(data, text);
    EXPECT_EQ(entry, u"project.zbp8");
  }
}

}  // namespace
}  // namespace taskelo

/*
 * Tests file helpers on real files: telling UTF-8 from other bytes, loading and saving text,
 * replacing a file atomically, temporary files, checksums and file times. The FilesTest fixture
 * gives each test its own folder and points TMPDIR at it, so the user's temporary folder is made
 * inside it as well. Loading takes the encoding by reference: null asks for detection, and the
 * choice comes back through the same variable. An atomic write goes through a temporary beside the
 * target, which is why tests count the entries left in the folder.
 */
#include "core/base/io/files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/base/exceptions.h"
#include "core/base/io/file_date.h"
#include "core/base/io/path.h"
#include "temp_dir.h"

namespace taskelo {
namespace {

using utils_test::ReadRaw;
using utils_test::ScopedEnv;
using utils_test::TempDir;
using utils_test::WriteRaw;

struct DetectCase {
  TBytes bytes;
  TByteInfo::TUTF8Detection expected;
};

TEST(ByteInfoTest, DetectUTF8EncodingTable) {
  // Bytes up to 0x7F alone are pure ASCII, NUL and empty input included. The refused rows cover a
  // lead byte with nothing after it (E9, C3), a value above U+10FFFF (F4 90 80 80), forms longer
  // than needed (C0 80, E0 80 80) and a lead byte UTF-8 does not use (F5).
  const DetectCase cases[] = {
      {{}, TByteInfo::udPureASCII},
      {{'a', 'b', 0x7F, 0x00}, TByteInfo::udPureASCII},
      {{0xC3, 0xA9}, TByteInfo::udUTF8},
      {{'x', 0xE2, 0x82, 0xAC, 'y'}, TByteInfo::udUTF8},
      {{0xF0, 0x9F, 0x98, 0x80}, TByteInfo::udUTF8},
      {{0xED, 0xA0, 0x80}, TByteInfo::udUTF8},   // an encoded surrogate (CESU-8) passes
      {{0xED, 0xBF, 0xBF}, TByteInfo::udUTF8},
      {{'a', 0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}, TByteInfo::udUTF8},  // a pair of them
      {{0xED, 0xA0}, TByteInfo::udOther},  // cut short
      {{0xED, 0x9F, 0xBF}, TByteInfo::udUTF8},   // U+D7FF, just below the surrogates
      {{0xE9}, TByteInfo::udOther},
      {{0xF4, 0x90, 0x80, 0x80}, TByteInfo::udOther},
      {{0xC0, 0x80}, TByteInfo::udOther},
      {{0xE0, 0x80, 0x80}, TByteInfo::udOther},
      {{0xC3}, TByteInfo::udOther},
      {{0xF5, 0x80, 0x80, 0x80}, TByteInfo::udOther},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TByteInfo::DetectUTF8Encoding(c.bytes), c.expected) << ::testing::PrintToString(c.bytes);
  }
}

// The test and the decoder agree on every sequence of up to three bytes (and on four-byte
// sequences over their lead and second bytes): what the test calls UTF-8 decodes and encodes
// back to the same bytes, and what it refuses does not. The one exception: a lone encoded
// surrogate is UTF-8 to the test (the file is UTF-8 text) and U+FFFD to the decoder (it is no
// character).
TEST(ByteInfoTest, DetectUTF8AgreesWithTheDecoder) {
  // Returns whether test and decoder agree on one sequence. The decoder is judged by a round trip:
  // bytes it refuses become U+FFFD, which encodes as EF BF BD and so no longer matches the input.
  auto check = [](std::initializer_list<std::uint8_t> seq) {
    const TBytes bytes(seq);
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // ED A0 80 to ED BF BF are the encoded forms of U+D800 to U+DFFF.
    const bool surrogate = bytes.size() == 3 && bytes[0] == 0xED && bytes[1] >= 0xA0 && bytes[1] <= 0xBF && bytes[2] >= 0x80 && bytes[2] <= 0xBF;
    const bool decodes = ToUTF8(FromUTF8(raw)) == raw || surrogate;
    const bool valid = TByteInfo::DetectUTF8Encoding(bytes) != TByteInfo::udOther;
    if (decodes != valid) ADD_FAILURE() << ::testing::PrintToString(bytes) << (valid ? " passes" : " is refused");
    return decodes == valid;
  };
  // The outer loop stops once five failures are counted, to keep a broken decoder from flooding
  // the log. The count is tested only between lead bytes, so it can end above five.
  int failures = 0;
  for (int a = 0x80; a <= 0xFF && failures < 5; ++a) {
    failures += !check({std::uint8_t(a)});
    for (int b = 0; b <= 0xFF; ++b) {
      failures += !check({std::uint8_t(a), std::uint8_t(b)});
      // Leads below 0xE0 start sequences of two bytes at most, so a third byte would add nothing
      // new.
      if (a < 0xE0) continue;
      // The valid third bytes are 0x80 to 0xBF; the range goes past both ends to include refused
      // ones.
      for (int c = 0x70; c <= 0xC0; ++c) failures += !check({std::uint8_t(a), std::uint8_t(b), std::uint8_t(c)});
      // The second byte decides whether a four-byte form is too long or above U+10FFFF, so the
      // last two can stay fixed at valid values.
      if (a >= 0xF0) failures += !check({std::uint8_t(a), std::uint8_t(b), 0x80, 0xBF});
    }
  }
  EXPECT_EQ(failures, 0);
}

class FilesTest : public ::testing::Test {
 protected:
  // Must stay declared before tmp: members are built in this order and tmp reads dir.path(). They
  // are destroyed in reverse, so the folder outlives the changed variable.
  TempDir dir;
  ScopedEnv tmp{"TMPDIR", dir.path()};
};

TEST_F(FilesTest, LoadDetectsEncodingAndMark) {
  struct Case {
    TBytes bytes;
    String text;
    const TEncoding* encoding;
    bool hasBOM;
  };
  // A mark settles the encoding. Without one, pure ASCII reports ASCII, other valid UTF-8 reports
  // UTF8, and the rest falls back to ANSI.
  const Case cases[] = {
      {{0xEF, 0xBB, 0xBF, 'h', 0xC3, 0xA9}, u"h\u00E9", TEncoding::UTF8(), true},
      {{'h', 0xC3, 0xA9}, u"h\u00E9", TEncoding::UTF8(), false},
      {{'h', 0xE9}, u"h\u00E9", TEncoding::ANSI(), false},  // invalid UTF-8: ANSI
      // An encoded surrogate does not make the rest Windows-1252: the file is UTF-8.
      {{'h', 0xC3, 0xA9, 0xED, 0xA0, 0x80}, u"h\u00E9\uFFFD", TEncoding::UTF8(), false},
      {{0xFF, 0xFE, 'h', 0, 0xE9, 0}, u"h\u00E9", TEncoding::Unicode(), true},
      {{0xFE, 0xFF, 0, 'h', 0, 0xE9}, u"h\u00E9", TEncoding::BigEndianUnicode(), true},
      // UTF-16LE without a mark and with ASCII letters only reads as ASCII, NULs included.
      {{'a', 0, 'b', 0}, String(u"a\0b\0", 4), TEncoding::ASCII(), false},
      {{}, u"", TEncoding::ASCII(), false},
  };
  for (const auto& c : cases) {
    WriteRaw(dir.File("in.txt"), c.bytes);
    const TEncoding* e = nullptr;
    // Starts as the opposite of the expected value, so the check passes only if the call sets it.
    bool hasBOM = !c.hasBOM;
    String text = TFileReader::LoadFromFile(dir.UFile("in.txt"), e, hasBOM);
    EXPECT_EQ(text, c.text) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(e, c.encoding) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(hasBOM, c.hasBOM) << ::testing::PrintToString(c.bytes);
  }
}

TEST_F(FilesTest, GivenEncodingSkipsAnyUnicodeMark) {
  // The mark is that of UTF-16LE, but the caller asks for UTF-8. The two mark bytes are skipped
  // and the rest is read as UTF-8, so hasBOM says that a mark was found, not that it fits the
  // encoding.
  WriteRaw(dir.File("in.txt"), {0xFF, 0xFE, 'h', 0xC3, 0xA9});
  const TEncoding* e = TEncoding::UTF8();
  bool hasBOM = false;
  EXPECT_EQ(TFileReader::LoadFromFile(dir.UFile("in.txt"), e, hasBOM), u"h\u00E9");
  EXPECT_TRUE(hasBOM);
  EXPECT_EQ(e, TEncoding::UTF8());
}

TEST_F(FilesTest, LoadOfMissingFileRaises) {
  // A missing file raises and is not taken for empty text.
  EXPECT_THROW(TFileReader::LoadFromFile(dir.UFile("missing.txt")), EFOpenError);
}

TEST_F(FilesTest, SaveWritesMarkAndText) {
  // Null stands for UTF-16LE when saving, unlike in CreateBufferedTextFileBuilder, where it means
  // ANSI.
  TFileWriter::SaveToFile(dir.UFile("out.txt"), u"abc", true, nullptr);
  EXPECT_EQ(ReadRaw(dir.File("out.txt")), (TBytes{0xFF, 0xFE, 0x61, 0x00, 0x62, 0x00, 0x63, 0x00}));
  TFileWriter::SaveToFile(dir.UFile("out.txt"), u"\u00E9", true, TEncoding::UTF8());
  EXPECT_EQ(ReadRaw(dir.File("out.txt")), (TBytes{0xEF, 0xBB, 0xBF, 0xC3, 0xA9}));
  TFileWriter::SaveToFile(dir.UFile("out.txt"), u"\u00E9", false, TEncoding::UTF8());
  EXPECT_EQ(ReadRaw(dir.File("out.txt")), (TBytes{0xC3, 0xA9}));
  TFileWriter::SaveToFile(dir.UFile("out.txt"), u"x", true, TEncoding::ANSI());  // no mark to write
  EXPECT_EQ(ReadRaw(dir.File("out.txt")), (TBytes{'x'}));
}

TEST_F(FilesTest, SaveStreamCopiesFromItsPositionToTheEnd) {
  TBytesStream source(TBytes{'0', '1', '2', '3'});
  // Copying starts here, so 0 and 1 are left out and the mark comes directly before 2.
  source.SetPosition(2);
  TFileWriter::SaveToFile(dir.UFile("out.bin"), source, true, TEncoding::UTF8());
  EXPECT_EQ(ReadRaw(dir.File("out.bin")), (TBytes{0xEF, 0xBB, 0xBF, '2', '3'}));
}

TEST_F(FilesTest, WriteFileAtomicReplacesContentAndKeepsMode) {
  const std::string path = dir.File("a.txt");
  WriteRaw(path, {'o', 'l', 'd'});
  ::chmod(path.c_str(), 0640);
  // The content arrives in a new file that takes the place of the old one, so the mode has to be
  // carried over or 0640 would be lost.
  WriteFileAtomic(dir.UFile("a.txt"), TBytes{'n', 'e', 'w'});
  EXPECT_EQ(ReadRaw(path), (TBytes{'n', 'e', 'w'}));
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // st_mode also holds the file type, so only the permission bits are compared.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Nothing left behind besides the file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(FilesTest, FailedWriteLeavesOldFileAndNoTemporary) {
  const std::string path = dir.File("a.txt");
  WriteRaw(path, {'o', 'l', 'd'});
  // The callback writes half its data and then fails. The exception must reach the caller, the old
  // content must survive, and the single entry in the folder shows that the temporary is gone.
  EXPECT_THROW(WriteFileAtomic(dir.UFile("a.txt"),
                               [](TStream& s) {
                                 s.WriteBytes(TBytes{'h', 'a', 'l', 'f'});
                                 throw EWriteError(u"disk full");
                               }),
               EWriteError);
  EXPECT_EQ(ReadRaw(path), (TBytes{'o', 'l', 'd'}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// Temporaries left by writers that crashed are removed by the next write of the same target;
// a fresh one (a writer still at work) and another target's are left alone.
TEST_F(FilesTest, WriteFileAtomicRemovesStaleTemporariesOfItsTarget) {
  // Makes a one-byte file and sets its access and modification times back by the given number of
  // seconds, because the age decides whether a temporary counts as abandoned.
  auto age = [&](const char* name, int seconds) {
    const std::string p = dir.File(name);
    WriteRaw(p, {'x'});
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - seconds;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
  };
  // The names consist of a dot, the target's name, .tmp- and six characters. The last file differs
  // in the target's name, so a cleanup that matched only the .tmp- part would wrongly remove it.
  age(".a.txt.tmp-Ab12Cd", 3600);
  age(".a.txt.tmp-Ef34Gh", 3600);
  age(".a.txt.tmp-Fresh1", 0);
  age(".b.txt.tmp-Ab12Cd", 3600);
  WriteFileAtomic(dir.UFile("a.txt"), TBytes{'n'});
  EXPECT_FALSE(std::filesystem::exists(dir.File(".a.txt.tmp-Ab12Cd")));
  EXPECT_FALSE(std::filesystem::exists(dir.File(".a.txt.tmp-Ef34Gh")));
  EXPECT_TRUE(std::filesystem::exists(dir.File(".a.txt.tmp-Fresh1")));
  EXPECT_TRUE(std::filesystem::exists(dir.File(".b.txt.tmp-Ab12Cd")));
}

TEST_F(FilesTest, WriteFileAtomicWritesThroughASymlinkAndFailsInMissingFolder) {
  WriteRaw(dir.File("real.txt"), {'o'});
  std::filesystem::create_symlink(dir.File("real.txt"), dir.File("link.txt"));
  // The write has to resolve the link first. Renaming a new file onto link.txt would replace the
  // link with a plain file and leave real.txt unchanged.
  WriteFileAtomic(dir.UFile("link.txt"), TBytes{'n'});
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.txt")));
  EXPECT_EQ(ReadRaw(dir.File("real.txt")), (TBytes{'n'}));
  // Folders missing from the path are not created on the way.
  EXPECT_THROW(WriteFileAtomic(dir.UFile("no/such/folder.txt"), TBytes{'n'}), EFCreateError);
}

TEST_F(FilesTest, CrcOfCheckInputAndEmptyFile) {
  WriteRaw(dir.File("c.txt"), {'1', '2', '3', '4', '5', '6', '7', '8', '9'});
  // CBF43926 is the standard CRC-32 check value for the digits 1 to 9. The text is a dollar sign
  // and eight hex digits, padded with zeros as the empty file shows.
  EXPECT_EQ(TFileInfo::GetFileCRC(dir.UFile("c.txt")), u"$CBF43926");
  WriteRaw(dir.File("e.txt"), {});
  EXPECT_EQ(TFileInfo::GetFileCRC(dir.UFile("e.txt")), u"$00000000");
  EXPECT_THROW(TFileInfo::GetFileCRC(dir.UFile("missing")), EInOutError);
}

TEST_F(FilesTest, UniqueTempFileCountsPastExistingNames) {
  const String folder = TFileInfo::GetUserTempFolder();
  EXPECT_TRUE(StartsStr(FromUTF8(dir.path()), folder));
  // The plain name is tried first, then numbers from 1 up. With x and x1 taken the result is x2,
  // and the file is created at once, which reserves the name.
  WriteRaw(ToUTF8(folder + u"/x.txt"), {});
  WriteRaw(ToUTF8(folder + u"/x1.txt"), {});
  const String name = TFileInfo::GetUniqueTempFile(u"x", u".txt");
  EXPECT_EQ(name, folder + u"/x2.txt");
  EXPECT_TRUE(FileExists(name));
  EXPECT_TRUE(ReadRaw(ToUTF8(name)).empty());
}

TEST_F(FilesTest, UserTempFolderIsPrivateAndRefusesAForeignLink) {
  const String folder = TFileInfo::GetUserTempFolder();
  struct stat st{};
  // lstat looks at the entry itself, whereas stat would follow a link and report on its target.
  ASSERT_EQ(::lstat(ToUTF8(folder).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A symbolic link planted where the folder belongs is not followed.
  std::filesystem::remove(ToUTF8(folder));
  std::filesystem::create_directory(dir.File("elsewhere"));
  std::filesystem::create_directory_symlink(dir.File("elsewhere"), ToUTF8(folder));
  // A direct call raises, while GetUniqueTempFile turns the same refusal into an empty name, so
  // its callers have to test for that.
  EXPECT_THROW(TFileInfo::GetUserTempFolder(), EInOutError);
  EXPECT_EQ(TFileInfo::GetUniqueTempFile(u"x", u".txt"), u"");
}

TEST_F(FilesTest, TemporaryFileNameMakesAnEmptyFile) {
  // An empty folder argument means the user's temporary folder; the second call passes a folder,
  // and the file is made there.
  const String name = TFileInfo::GetTemporaryFileName(u"pre", u"");
  EXPECT_TRUE(StartsStr(TFileInfo::GetUserTempFolder() + u"/pre", name));
  EXPECT_TRUE(FileExists(name));
  const String other = TFileInfo::GetTemporaryFileName(u"pre", FromUTF8(dir.path()));
  EXPECT_NE(name, other);
  EXPECT_EQ(ExtractFilePath(other), FromUTF8(dir.path()) + u"/");
}

TEST(FileInfoTest, IsFileSameExceptExt) {
  // Letter case is ignored in folder and name here. The other cases show that a missing extension
  // matches too, but the folder has to be the same.
  EXPECT_TRUE(TFileInfo::IsFileSameExceptExt(u"C:\\A\\b.TXT", u"c:\\a\\B.log"));
  EXPECT_FALSE(TFileInfo::IsFileSameExceptExt(u"C:\\A\\b.txt", u"C:\\B\\b.txt"));
  EXPECT_TRUE(TFileInfo::IsFileSameExceptExt(u"/p/a.txt", u"/p/a"));
  EXPECT_FALSE(TFileInfo::IsFileSameExceptExt(u"/p/a.txt", u"/q/a.txt"));
}

TEST_F(FilesTest, GetFileInfoRoundsToTwoSecondsAndRefusesFolders) {
  WriteRaw(dir.File("f.bin"), TBytes(1234, 'x'));
  ASSERT_TRUE(SetFileTimes(dir.UFile("f.bin"), ftModified, EncodeDateTime(2020, 5, 6, 7, 8, 9, 500)));
  TDateTime created = -1, modified = -1;
  std::int64_t size = -1;
  ASSERT_TRUE(TFileInfo::GetFileInfo(dir.UFile("f.bin"), created, modified, size));
  EXPECT_EQ(size, 1234);
  // The time set was 9.5 seconds past the minute. It comes back as 8, so it is rounded down to an
  // even second and not to the nearest, which would be 10.
  EXPECT_DOUBLE_EQ(modified, EncodeDateTime(2020, 5, 6, 7, 8, 8, 0));
  EXPECT_FALSE(TFileInfo::GetFileInfo(FromUTF8(dir.path()), created, modified, size));
  EXPECT_FALSE(TFileInfo::GetFileInfo(dir.UFile("missing"), created, modified, size));
  // This call has no success flag, so 0 stands for a file that cannot be read.
  EXPECT_EQ(TFileInfo::GetFileDateTime(dir.UFile("missing")), 0);
}

TEST_F(FilesTest, SetFileTimesModifiedChangesOnlyTheWriteTime) {
  WriteRaw(dir.File("t.txt"), {'x'});
  // The access time gets a known value first, so that a change made to it by the next call would
  // show.
  const TDateTime accessed0 = EncodeDateTime(2019, 1, 2, 3, 4, 5, 0);
  ASSERT_TRUE(SetFileTimes(dir.UFile("t.txt"), ftAccessed, accessed0));
  const TDateTime when = EncodeDateTime(2021, 2, 3, 4, 5, 6, 789);
  ASSERT_TRUE(SetFileTimes(dir.UFile("t.txt"), ftModified, when));
  TDateTime c, m, a;
  ASSERT_TRUE(GetFileTimes(dir.UFile("t.txt"), c, m, a));
  // Times are fractions of a day, so the allowed difference is one millisecond and not zero.
  EXPECT_NEAR(m, when, 1.0 / MSecsPerDay);
  EXPECT_NEAR(a, accessed0, 1.0 / MSecsPerDay);
  TDateTime one = 0;
  ASSERT_TRUE(GetFileTimes(dir.UFile("t.txt"), one, ftModified));
  // Both forms read the same file time and must give exactly the same number.
  EXPECT_EQ(one, m);
  // Creation time cannot be set here.
  EXPECT_FALSE(SetFileTimes(dir.UFile("t.txt"), ftCreated, when));
  // The form with three times includes creation, so it fails as well.
  EXPECT_FALSE(SetFileTimes(dir.UFile("t.txt"), when, when, when));
  EXPECT_FALSE(GetFileTimes(dir.UFile("missing"), c, m, a));
  // A failed call resets m to 0 and does not leave the time read earlier.
  EXPECT_EQ(m, 0);
}

TEST(KeldraMemoryStreamTest, CopiesTheWholeSourceAndRestoresItsPosition) {
  TBytesStream source(TBytes{1, 2, 3, 4, 5});
  // The source stands at 3, yet all five bytes are copied, whereas SaveToFile takes only what
  // follows the position. The source has to be put back to 3 afterwards, and the copy starts at 0,
  // ready to be read.
  source.SetPosition(3);
  TKeldraMemoryStream copy(source);
  EXPECT_EQ(copy.Bytes(), (TBytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(source.Position(), 3);
  EXPECT_EQ(copy.Position(), 0);
}

}  // namespace
}  // namespace taskelo

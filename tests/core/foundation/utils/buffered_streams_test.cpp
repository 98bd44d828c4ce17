/*
 * Exercises a paged file stream, a stream with a read and write window, and a text file builder
 * against real files in a temporary folder. Most tests write through the buffer and then compare
 * with ReadRaw, which shows what reached the disk and not what the buffer holds. The inner blocks
 * matter: leaving one destroys the stream, and the raw comparison after it relies on pending data
 * having been written by then. Sizes and offsets are picked so that transfers cross a page or
 * window boundary.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "core/base/exceptions.h"
#include "core/base/io/buffered_file_stream.h"
#include "core/base/io/buffered_file_stream_rtl.h"
#include "core/base/io/buffered_text_file_builder.h"
#include "temp_dir.h"

namespace taskelo {
namespace {

using utils_test::ReadRaw;
using utils_test::TempDir;
using utils_test::WriteRaw;

// Byte i is (i * 31 + seed) mod 256, so with seed 7 the data starts 7, 38, 69. Since 31 is odd,
// the values repeat only after 256 bytes, and a transfer shifted by a few bytes does not compare
// equal.
TBytes Pattern(std::size_t n, int seed = 7) {
  TBytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 31 + seed) & 0xFF);
  return b;
}

TEST(PagedStreamTest, PageSizes) {
  TempDir dir;
  struct Case {
    int requested, page;
  };
  // The request is rounded up and kept within 1024 to 32768: 1025 gives 2048, 100000 is capped at
  // 32768, and 0 still gives the smallest page.
  for (Case c : {Case{1, 1024}, Case{1024, 1024}, Case{1025, 2048}, Case{100000, 32768}, Case{0, 1024}}) {
    TpsBufferedFileStream s(dir.UFile("p.bin"), fmCreate, c.requested);
    EXPECT_EQ(s.PageSize(), c.page) << c.requested;
  }
}

TEST(PagedStreamTest, WriteSeekReadAndReopenAcrossPages) {
  TempDir dir;
  const TBytes data = Pattern(3000);
  {
    // A request of 1 gives a page of 1024 bytes, so the 3000 bytes fill two pages and 952 bytes of
    // a third.
    TpsBufferedFileStream s(dir.UFile("p.bin"), fmCreate, 1);
    s.WriteBuffer(data.data(), 3000);
    EXPECT_EQ(s.Size(), 3000);
    s.SetPosition(0);
    TBytes back(3000);
    s.ReadBuffer(back.data(), 3000);
    EXPECT_EQ(back, data);
    // Overwrite a range that straddles the page boundary at 2048, then read across it.
    s.SetPosition(2040);
    // Sixteen bytes from 2040 end at 2055, eight on each side of the boundary.
    const TBytes patch(16, 0xAB);
    s.WriteBuffer(patch.data(), 16);
    s.SetPosition(2000);
    TBytes mid(100);
    s.ReadBuffer(mid.data(), 100);
    for (int i = 0; i < 100; ++i) {
      // mid starts at file offset 2000, so the patch at 2040 to 2055 shows up at indexes 40 to 55.
      std::uint8_t want = (i >= 40 && i < 56) ? 0xAB : data[2000 + i];
      ASSERT_EQ(mid[i], want) << i;
    }
    // Commit has to bring the buffered bytes to the file while the stream is still open, because
    // ReadRaw does not go through the stream.
    s.Commit();
    EXPECT_EQ(ReadRaw(dir.File("p.bin")).size(), 3000u);
  }
  TBytes expected = data;
  std::fill(expected.begin() + 2040, expected.begin() + 2056, 0xAB);
  EXPECT_EQ(ReadRaw(dir.File("p.bin")), expected);
  TpsBufferedFileStream again(dir.UFile("p.bin"), fmOpenRead, 1024);
  EXPECT_EQ(again.Size(), 3000);
  TBytes back(3000);
  again.ReadBuffer(back.data(), 3000);
  EXPECT_EQ(back, expected);
  // At the end of the file Read returns 0 instead of raising.
  EXPECT_EQ(again.Read(back.data(), 10), 0);
}

// A page dirtied by a write and then left by a read that runs past its end must reach the
// file before the next page replaces it.
TEST(PagedStreamTest, ReadAcrossPageEndKeepsADirtyPage) {
  TempDir dir;
  WriteRaw(dir.File("p.bin"), Pattern(4096));
  {
    TpsBufferedFileStream s(dir.UFile("p.bin"), fmOpenReadWrite, 1024);
    s.SetPosition(1000);
    const TBytes patch(4, 0xEE);
    // Dirties 1000 to 1003 and leaves the position at 1004, so 20 more bytes end at 1024.
    s.WriteBuffer(patch.data(), 4);
    TBytes buf(100);
    s.ReadBuffer(buf.data(), 20);  // ends exactly at the page end
    s.ReadBuffer(buf.data(), 10);  // the next page replaces the dirty one
    EXPECT_EQ(buf[0], Pattern(4096)[1024]);
    s.SetPosition(1010);
    const TBytes patch2(4, 0xDD);
    // Dirties the first page again at 1010 to 1013. The one read that follows takes 10 bytes from
    // this page and 90 from the next, so the page change happens in the middle of a call.
    s.WriteBuffer(patch2.data(), 4);
    s.ReadBuffer(buf.data(), 100);  // from 1014 across the page end
    EXPECT_EQ(buf[0], Pattern(4096)[1014]);
    // Going back needs the first page again, so the patch is found only if it was written out when
    // the page was replaced.
    s.SetPosition(1000);
    s.ReadBuffer(buf.data(), 4);
    EXPECT_EQ(TBytes(buf.begin(), buf.begin() + 4), patch);
  }
  TBytes onDisk = ReadRaw(dir.File("p.bin"));
  EXPECT_EQ(TBytes(onDisk.begin() + 1000, onDisk.begin() + 1004), TBytes(4, 0xEE));
  EXPECT_EQ(TBytes(onDisk.begin() + 1010, onDisk.begin() + 1014), TBytes(4, 0xDD));
}

TEST(PagedStreamTest, SeekOutsideRaisesAndSetSizeCuts) {
  TempDir dir;
  TpsBufferedFileStream s(dir.UFile("p.bin"), fmCreate, 1024);
  const TBytes data = Pattern(2500);
  s.WriteBuffer(data.data(), 2500);
  // The size is 2500, so 2501 lies past the end and -1 before the start. From soEnd the offset is
  // added to the size: 2500 - 500 = 2000.
  EXPECT_THROW(s.Seek(2501, soBeginning), EOSError);
  EXPECT_THROW(s.Seek(-1, soBeginning), EOSError);
  EXPECT_EQ(s.Seek(-500, soEnd), 2000);
  // The position stands at 2000 here, so cutting the file to 1500 must also pull it back to the
  // new end.
  s.SetSize(1500);
  EXPECT_EQ(s.Size(), 1500);
  EXPECT_EQ(s.Position(), 1500);
  s.Commit();
  EXPECT_EQ(ReadRaw(dir.File("p.bin")), TBytes(data.begin(), data.begin() + 1500));
}

TEST(PagedStreamTest, LargeOffsetsAreSixtyFourBit) {
  TempDir dir;
  // The value needs more than 32 bits; cut down to 32 it would come out as 10.
  const std::int64_t far = (std::int64_t{1} << 32) + 10;  // sparse: no disk space used
  {
    int fd = ::open(dir.File("big.bin").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, far), 0);
    ::close(fd);
  }
  TpsBufferedFileStream s(dir.UFile("big.bin"), fmOpenReadWrite, 4096);
  EXPECT_EQ(s.Size(), far);
  // Two bytes before the end, a write of four overwrites two and adds two, hence the size far + 2.
  s.Seek(-2, soEnd);
  const std::uint8_t tail[4] = {1, 2, 3, 4};
  s.WriteBuffer(tail, 4);
  EXPECT_EQ(s.Size(), far + 2);
  s.SetPosition(far - 2);
  std::uint8_t back[4] = {};
  s.ReadBuffer(back, 4);
  EXPECT_EQ(back[3], 4);
}

TEST(PagedStreamTest, OpenFailureRaises) {
  TempDir dir;
  // The parent folder does not exist, so even fmCreate cannot make the file, and the constructor
  // itself raises.
  EXPECT_THROW(TpsBufferedFileStream(dir.UFile("missing/x.bin"), fmCreate, 1024), EOSError);
}

TEST(WindowStreamTest, SmallAndLargeTransfersRoundTrip) {
  TempDir dir;
  const TBytes big = Pattern(5000);
  {
    TBufferedFileStream s(dir.UFile("w.bin"), fmCreate, 1024);
    // The small writes add up to 1000 bytes, which still fit the window of 1024. They must keep
    // their place ahead of the 4000 bytes that follow, although those are too many for the window.
    for (int i = 0; i < 100; ++i) s.WriteBuffer(big.data() + i * 10, 10);  // through the window
    s.WriteBuffer(big.data() + 1000, 4000);                                 // straight to the file
    EXPECT_EQ(s.Size(), 5000);
    // Offsets 995 to 1004 straddle the point where the small writes meet the large one.
    s.SetPosition(995);
    TBytes mid(10);
    s.ReadBuffer(mid.data(), 10);
    EXPECT_EQ(mid, TBytes(big.begin() + 995, big.begin() + 1005));
    s.SetPosition(0);
    TBytes all(5000);
    s.ReadBuffer(all.data(), 5000);
    EXPECT_EQ(all, big);
  }
  EXPECT_EQ(ReadRaw(dir.File("w.bin")), big);
  TBufferedFileStream again(dir.UFile("w.bin"), fmOpenRead, 1024);
  TBytes part(8, 0);
  // The arguments are a start index and a count, so this fills part[2] to part[7]. Start 4 with
  // count 6 would end at 10, past the 8 elements, and raises.
  EXPECT_EQ(again.Read(part, 2, 6), 6);
  EXPECT_EQ(TBytes(part.begin() + 2, part.end()), TBytes(big.begin(), big.begin() + 6));
  EXPECT_THROW(again.Read(part, 4, 6), EArgumentOutOfRangeException);
}

TEST(WindowStreamTest, SetSizeUnderTheWindowKeepsContentRight) {
  TempDir dir;
  WriteRaw(dir.File("w.bin"), TBytes(10, 'a'));
  {
    TBufferedFileStream s(dir.UFile("w.bin"), fmOpenReadWrite, 1024);
    s.SetPosition(5);
    s.WriteBuffer("bb", 2);
    s.FlushBuffer();
    s.SetPosition(0);
    char c;
    s.ReadBuffer(&c, 1);  // window [0, 10)
    s.SetSize(4);         // file shrinks under a window that still covers 10 bytes
    s.SetPosition(4);
    s.WriteBuffer("cc", 2);
  }
  // Four bytes survive the cut and the new text follows at 4 and 5. If the old window were written
  // back whole, the file would be 10 bytes long again.
  EXPECT_EQ(ReadRaw(dir.File("w.bin")), (TBytes{'a', 'a', 'a', 'a', 'c', 'c'}));
}

TEST(TextFileBuilderTest, EmptinessSizeAndClose) {
  TempDir dir;
  auto b = CreateBufferedTextFileBuilder(dir.UFile("t.txt"), fmCreate, 131072, false, TEncoding::UTF8());
  EXPECT_TRUE(b->IsEmpty());
  // The position counts the three bytes of the UTF-8 mark, yet IsEmpty looks past them and sees no
  // text.
  EXPECT_EQ(b->GetPosition(), 3);
  b->WriteChar(u'x');
  EXPECT_FALSE(b->IsEmpty());
  b->WriteLine(u"\u00E9");
  b->Write(u"end");
  EXPECT_EQ(b->GetFileName(), dir.UFile("t.txt"));
  b->Close();
  // The mark takes 3 bytes, x 1, the accented letter 2, the line end 2 and the last word 3, so 11
  // in all. GetSize still answers after Close, while GetPosition raises.
  EXPECT_EQ(b->GetSize(), 3 + 1 + 2 + 2 + 3);
  try {
    b->GetPosition();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"File is Closed!");
  }
  EXPECT_THROW(b->IsEmpty(), Exception);
  EXPECT_THROW(b->SetPosition(0), Exception);
  b->Flush();  // nothing once closed
  b->Close();
  EXPECT_EQ(ReadRaw(dir.File("t.txt")),
            (TBytes{0xEF, 0xBB, 0xBF, 'x', 0xC3, 0xA9, '\r', '\n', 'e', 'n', 'd'}));
}

TEST(TextFileBuilderTest, AnsiByDefaultAndDeleteOnClose) {
  TempDir dir;
  {
    // A null encoding selects ANSI, which has no mark, so the position starts at 0 and the euro
    // sign becomes the single byte 0x80.
    auto b = CreateBufferedTextFileBuilder(dir.UFile("t.txt"), fmCreate, 1024, true, nullptr);
    EXPECT_TRUE(b->IsEmpty());
    EXPECT_EQ(b->GetPosition(), 0);
    b->Write(u"\u20AC");
    b->Flush();
    EXPECT_EQ(ReadRaw(dir.File("t.txt")), (TBytes{0x80}));
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("t.txt")));
}

TEST(TextFileBuilderTest, FailedDeleteIsReportedNotRaised) {
  TempDir dir;
  {
    // The builder is destroyed at the end of this block. An exception leaving a destructor would
    // normally end the process, so a failed delete must be handled inside.
    auto b = CreateBufferedTextFileBuilder(dir.UFile("t.txt"), fmCreate, 1024, true, nullptr);
    b->Close();
    // Replace the file by a non-empty folder, which unlink cannot remove.
    std::filesystem::remove(dir.File("t.txt"));
    std::filesystem::create_directories(dir.File("t.txt/inner"));
  }  // must not throw
  EXPECT_TRUE(std::filesystem::exists(dir.File("t.txt")));
}

}  // namespace
}  // namespace taskelo

#include "core/foundation/process/pipe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/base/io/encoding.h"

namespace taskelo {
namespace {

// Collects the lines a reader hands over (on its own thread).
struct LineSink {
  std::mutex mutex;
  std::vector<String> lines;
  TProcessReadProc Proc() {
    return [this](const String& l) {
      std::lock_guard<std::mutex> lock(mutex);
      lines.push_back(l);
    };
  }
  std::vector<String> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }
};

void Feed(TZBPipeReader& reader, const std::string& bytes) {
  reader.AddToString(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

struct CutCase {
  const char* name;
  std::vector<std::string> reads;
  std::vector<String> lines;  // after completion
};

class LineCutter : public testing::TestWithParam<CutCase> {};

// Feeds the reads straight into the cutter of a reader whose pipe stays empty, then lets the
// reader complete so the unfinished line is handed over too.
TEST_P(LineCutter, CutsReadsIntoLines) {
  auto pipe = CreateRedirectionPipe(false);
  LineSink sink;
  {
    TZBPipeReader reader(pipe.get(), TEncoding::UTF8(), sink.Proc());
    for (const std::string& r : GetParam().reads) Feed(reader, r);
    reader.ShutDown();
  }
  EXPECT_EQ(sink.Take(), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, LineCutter,
    testing::Values(
        CutCase{"CrLfLfAndUnendedLast", {"a\r\nb\nc"}, {u"a", u"b", u"c"}},
        CutCase{"BellDropped", {"one\atwo\n"}, {u"onetwo"}},
        CutCase{"NulBecomesBlank", {std::string("x\0y\n", 4)}, {u"x y"}},
        CutCase{"CrLfSplitAcrossReads", {"a\r", "\nb\n"}, {u"a", u"b"}},
        CutCase{"LoneCrAndTabStay", {"a\rb\tc\n"}, {u"a\rb\tc"}},
        CutCase{"EmptyLinesKept", {"\n\r\n"}, {u"", u""}},
        CutCase{"Utf8CharacterSplitAcrossReads", {"caf\xC3", "\xA9\n"}, {u"caf\u00E9"}},
        CutCase{"LoneCrAtTheEndOfARead", {"a\r", "b\n", "c\r"}, {u"a\rb", u"c\r"}},
        CutCase{"ALineOverManyReads", {"ab", "cd\r", "\r", "\ne\x01" "f", "\n"}, {u"abcd\r", u"ef"}}),
    [](const testing::TestParamInfo<CutCase>& info) { return info.param.name; });

// Cuts the reads with a cutter of the given limit and encoding; the lines and the overlong size.
std::pair<std::vector<String>, std::size_t> Cut(const std::vector<std::string>& reads, std::size_t limit,
                                                const TEncoding* encoding = nullptr) {
  TZBLineCutter cutter(encoding, limit);
  std::vector<String> lines;
  const TProcessReadProc proc = [&](const String& l) { lines.push_back(l); };
  for (const std::string& r : reads) cutter.Add(reinterpret_cast<const std::uint8_t*>(r.data()), r.size(), proc);
  cutter.Finish(proc);
  return {lines, cutter.OverlongLine()};
}

// A line that grows past the limit is dropped whole, over as many reads as it takes, and the
// lines after it are cut as before; the first such line's size is kept. A line of the limit's
// size is held.
TEST(LineCutterLimit, ALineTooLongToHoldIsDroppedAndTheNextOnesKept) {
  using Lines = std::vector<String>;
  EXPECT_EQ(Cut({"abc\n0123456789\nxyz\n"}, 8), std::make_pair(Lines{u"abc", u"xyz"}, std::size_t{10}));
  EXPECT_EQ(Cut({"abc\n0123", "4567", "8", "9012\r\nxyz"}, 8), std::make_pair(Lines{u"abc", u"xyz"}, std::size_t{9}));
  EXPECT_EQ(Cut({"0123456789"}, 8), std::make_pair(Lines{}, std::size_t{10}));
  EXPECT_EQ(Cut({"01234567\n"}, 8), std::make_pair(Lines{u"01234567"}, std::size_t{0}));
  EXPECT_EQ(Cut({"0123456789\n", "0123456789abc\nok"}, 8), std::make_pair(Lines{u"ok"}, std::size_t{10}));
}

// Output in an encoding whose bytes are not cut as they come (UTF-16) is decoded piece by piece,
// a character split between reads whole, and held as UTF-8: the limit counts those bytes.
TEST(LineCutterLimit, OtherEncodingsAreCutAfterDecoding) {
  using Lines = std::vector<String>;
  const std::string text("a\0\xE9\0\n\0b\0\r\0\n\0", 12);  // "a\u00E9\nb\r\n" in UTF-16LE
  EXPECT_EQ(Cut({text.substr(0, 3), text.substr(3)}, 8, TEncoding::Unicode()),
            std::make_pair(Lines{u"a\u00E9", u"b"}, std::size_t{0}));
  EXPECT_EQ(Cut({text}, 2, TEncoding::Unicode()), std::make_pair(Lines{u"b"}, std::size_t{3}));
  // A single-byte code page is cut as bytes and decoded line by line.
  EXPECT_EQ(Cut({"caf\xE9\n\x80"}, 8, TEncoding::GetEncoding(1252)),
            std::make_pair(Lines{u"caf\u00E9", u"\u20AC"}, std::size_t{0}));
}

TEST(PipeReader, ReadsWhatIsWrittenAndTheRestAtShutDown) {
  auto pipe = CreateRedirectionPipe(false);
  LineSink sink;
  TZBPipeReader reader(pipe.get(), nullptr, sink.Proc());
  const std::string text = "first\r\nsecond\nthird";
  ASSERT_EQ(pipe->WriteBuffer(text.data(), static_cast<int>(text.size())), static_cast<int>(text.size()));
  reader.ShutDown();
  EXPECT_EQ(sink.Take(), (std::vector<String>{u"first", u"second", u"third"}));
}

TEST(Pipe, AvailabilityReadAndClose) {
  auto pipe = CreateRedirectionPipe(false);
  EXPECT_TRUE(pipe->CanRead());
  EXPECT_TRUE(pipe->CanWrite());
  EXPECT_EQ(pipe->BytesAvailable(), 0);
  EXPECT_EQ(pipe->WriteLn(u"hi"), 4);
  EXPECT_EQ(pipe->BytesAvailable(), 4);
  EXPECT_EQ(pipe->LastBytes(), 4);
  char buf[8] = {};
  EXPECT_EQ(pipe->ReadBuffer(buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "hi\r\n");
  pipe->CloseRead();
  EXPECT_FALSE(pipe->CanRead());
  EXPECT_EQ(pipe->BytesAvailable(), 0);
  // Writing to a pipe nobody reads fails instead of ending the process with SIGPIPE.
  EXPECT_EQ(pipe->WriteString(u"x"), -1);
  EXPECT_EQ(pipe->LastError(), EPIPE);
  pipe->CloseWrite();
  EXPECT_FALSE(pipe->CanWrite());
  EXPECT_EQ(pipe->WriteString(u"x"), -1);
}

TEST(PipeWriter, WritesQueuedTextAsUtf8) {
  auto pipe = CreateRedirectionPipe(true);
  TZBPipeWriter writer(pipe.get());
  writer.Write(u"h\u00E9");
  writer.Write(u"llo");
  std::string got;
  for (int i = 0; i < 2000 && got.size() < 6; ++i) {
    char buf[16];
    int n = pipe->BytesAvailable() > 0 ? pipe->ReadBuffer(buf, sizeof buf) : 0;
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    else Sleep(1);
  }
  EXPECT_EQ(got, "h\xC3\xA9llo");
  writer.ShutDown();
}

// A child that never reads its input must not keep the writer's shut-down waiting.
TEST(PipeWriter, ShutDownDoesNotHangOnAFullPipe) {
  auto pipe = CreateRedirectionPipe(true);
  TZBPipeWriter writer(pipe.get());
  writer.Write(String(1 << 20, u'x'));  // far more than a pipe holds
  Sleep(20);
  writer.ShutDown();
  EXPECT_TRUE(writer.Done());
}

}  // namespace
}  // namespace taskelo

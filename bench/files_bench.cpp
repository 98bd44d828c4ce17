// Text decoding and the buffered streams on the log-export and file-load paths.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include "core/base/io/buffered_file_stream.h"
#include "core/base/io/buffered_text_file_builder.h"
#include "core/base/io/files.h"
#include "core/base/io/stream_reader.h"

namespace {

using namespace taskelo;

// Measures throughput for decoding UTF-8 bytes, reading lines from a byte stream, writing lines
// through the text file builder and writing small chunks to a buffered file stream. The two
// reading benchmarks share this sample, built before their timed loops; at 48 bytes a line, 10000
// lines make 480,000 bytes. The two writing benchmarks recreate one temporary file in each pass
// and delete it at the end.
TBytes SampleUtf8(std::size_t lines) {
  String text;
  for (std::size_t i = 0; i < lines; ++i) text += u"2026-01-01 12:00:00 Action \u00E9t\u00E9 completed \u20AC\r\n";
  return TEncoding::UTF8()->GetBytes(text);
}

void BM_DetectAndDecodeUtf8(benchmark::State& state) {
  const TBytes bytes = SampleUtf8(10000);
  for (auto _ : state) {
    // Both are reset in each pass, so nothing found by one decode reaches the next.
    const TEncoding* e = nullptr;
    bool bom = false;
    benchmark::DoNotOptimize(TFileReader::DecodeBytes(bytes, e, bom));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DetectAndDecodeUtf8);

void BM_StreamReaderLines(benchmark::State& state) {
  const TBytes bytes = SampleUtf8(10000);
  for (auto _ : state) {
    TBytesStream s(bytes);
    TStreamReader r(&s);
    while (!r.EndOfStream()) benchmark::DoNotOptimize(r.ReadLine());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_StreamReaderLines);

void BM_TextBuilderWriteLine(benchmark::State& state) {
  char tmpl[] = "/tmp/taskelo-bench-XXXXXX";
  int fd = mkstemp(tmpl);
  // Only the unique name is needed; the builder opens the file itself.
  close(fd);
  const String line = u"2026-01-01 12:00:00 Action completed";
  for (auto _ : state) {
    auto b = CreateBufferedTextFileBuilder(FromUTF8(tmpl), fmCreate, 131072, false, TEncoding::UTF8());
    for (int i = 0; i < 10000; ++i) b->WriteLine(line);
    b->Close();
  }
  unlink(tmpl);
}
BENCHMARK(BM_TextBuilderWriteLine);

void BM_PagedStreamSequentialWrite(benchmark::State& state) {
  char tmpl[] = "/tmp/taskelo-bench-XXXXXX";
  int fd = mkstemp(tmpl);
  close(fd);
  const TBytes chunk(100, 'x');
  for (auto _ : state) {
    TpsBufferedFileStream s(FromUTF8(tmpl), fmCreate, 32768);
    for (int i = 0; i < 10000; ++i) s.WriteBuffer(chunk.data(), 100);
  }
  unlink(tmpl);
  // 10000 writes of 100 bytes make the 1,000,000 bytes of one pass.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 1000000));
}
BENCHMARK(BM_PagedStreamSequentialWrite);

}  // namespace

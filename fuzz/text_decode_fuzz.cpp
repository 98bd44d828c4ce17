// Decodes arbitrary bytes the ways files are read: whole-file detection, the block reader with
// small blocks (characters cut at block ends), and a multi-byte code page through iconv.
#include <cstddef>
#include <cstdint>

#include "core/base/io/files.h"
#include "core/base/io/stream_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace taskelo;
  TBytes bytes(data, data + size);
  const TEncoding* e = nullptr;
  bool hasBOM = false;
  TFileReader::DecodeBytes(bytes, e, hasBOM);

  TBytesStream stream(bytes);
  TStreamReader reader(&stream, TEncoding::UTF8(), true, 128);
  while (!reader.EndOfStream()) reader.ReadLine();

  const TEncoding* sjis = TEncoding::GetEncoding(932);
  String text = sjis->GetString(bytes);
  sjis->GetBytes(text);
  sjis->IncompleteTailLength(data, size);
  return 0;
}

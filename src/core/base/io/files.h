// Whole-file text reading and writing with encoding detection, small file queries (temporary
// names, dates and sizes, a CRC-32 fingerprint, name comparison), an in-memory copy of a
// stream, and WriteFileAtomic, the one way the system replaces a file's content.
#pragma once

#include <cstdint>
#include <functional>

#include "core/base/date_time.h"
#include "core/base/strings.h"
#include "core/base/io/encoding.h"
#include "core/base/io/streams.h"

namespace taskelo {

// Scoped: its value names would otherwise collide with the encodings' own names.
enum class TEncodingType { ANSI, UTF8, UTF16, UFT16BE };

// Writes a file safely: the content goes to a new temporary file in the target's folder
// (created exclusively, mode of the old file kept, flushed to disk) which is then renamed over
// the target. A failed write raises and leaves the old file untouched, with no temporary file
// behind. A target that is a symbolic link is written through to the file it names; a target that
// is a folder is refused, saying so.
void WriteFileAtomic(const String& fileName, const void* data, std::size_t size);
void WriteFileAtomic(const String& fileName, const TBytes& bytes);
// The writer fills the temporary file's stream; an exception from it abandons the write.
void WriteFileAtomic(const String& fileName, const std::function<void(TStream&)>& writer);

class TByteInfo {
 public:
  // The one test of what is UTF-8: well-formed sequences only (no overlong forms, no encoded
  // surrogates, nothing above U+10FFFF), exactly the bytes FromUTF8 decodes without U+FFFD.
  enum TUTF8Detection { udPureASCII = 0, udUTF8 = 1, udOther = 2 };
  static TUTF8Detection DetectUTF8Encoding(const std::uint8_t* data, std::size_t size) noexcept;
  static TUTF8Detection DetectUTF8Encoding(const TBytes& bytes) noexcept {
    return DetectUTF8Encoding(bytes.data(), bytes.size());
  }
};

class TFileReader {
 public:
  static constexpr std::uint16_t DefaultMode = fmOpenRead | fmShareDenyWrite;

  static String LoadFromFile(const String& fileName);
  static String LoadFromFile(const String& fileName, std::uint16_t mode);
  // encoding in/out: null detects and receives the encoding found.
  static String LoadFromFile(const String& fileName, const TEncoding*& encoding);
  static String LoadFromFile(const String& fileName, std::uint16_t mode, const TEncoding*& encoding);
  static String LoadFromFile(const String& fileName, const TEncoding*& encoding, bool& hasBOM);
  static String LoadFromFile(const String& fileName, std::uint16_t mode, const TEncoding*& encoding, bool& hasBOM);

  static String LoadFromStream(TStream& stream);
  static String LoadFromStream(TStream& stream, const TEncoding*& encoding);
  static String LoadFromStream(TStream& stream, const TEncoding*& encoding, bool& hasBOM);

  // The decoding step on bytes already read (the stream forms read and call this).
  static String DecodeBytes(const TBytes& bytes, const TEncoding*& encoding, bool& hasBOM);
};

class TFileWriter {
 public:
  // With fmCreate (the default) the file is replaced through WriteFileAtomic; other modes
  // open the existing file and write from its start. A null encoding is UTF-16LE.
  static void SaveToFile(const String& fileName, const String& text, bool writeBOM, const TEncoding* encoding);
  static void SaveToFile(const String& fileName, const String& text, std::uint16_t mode, bool writeBOM,
                         const TEncoding* encoding);
  // Writes the mark, then source's whole size in bytes from its current position.
  static void SaveToFile(const String& fileName, TStream& source, bool writeBOM, const TEncoding* encoding);
  static void SaveToFile(const String& fileName, TStream& source, std::uint16_t mode, bool writeBOM,
                         const TEncoding* encoding);
};

class TFileInfo {
 public:
  // Last-write time in local time; 0 when it cannot be read.
  static TDateTime GetFileDateTime(const String& fileName);
  // A new empty file prefix + 6 random characters + ".tmp" in the folder (the per-user
  // temporary folder when empty), created exclusively; raises EInOutError on failure.
  static String GetTemporaryFileName(const String& prefix, const String& folder);
  // A new empty file <temp>/prefix[n]extension (n = 1, 2 ... while the name exists) in the
  // per-user temporary folder, created exclusively; empty on any other failure.
  static String GetUniqueTempFile(const String& prefix, const String& extension);
  static bool IsFileSameExceptExt(const String& first, const String& second);
  // Times in local time at DOS two-second resolution; false for a missing file or a folder.
  static bool GetFileInfo(const String& fileName, TDateTime& created, TDateTime& modified, std::int64_t& size);
  // "$" and eight upper-case hex digits of the file's CRC-32; raises EInOutError when the file
  // cannot be opened or read.
  static String GetFileCRC(const String& fileName);
  static std::uint32_t CRC32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) noexcept;

  // The per-user folder under the temporary path where temporary files are made: created with
  // mode 0700, and refused (EInOutError) unless it is a real folder owned by this user.
  static String GetUserTempFolder();
};

// A memory stream holding a copy of another stream.
class TKeldraMemoryStream : public TMemoryStream {
 public:
  // Copies the whole source and puts its position back.
  explicit TKeldraMemoryStream(TStream& source);
};

// Converts a local date-time to the DOS two-second resolution (seconds rounded down to even,
// milliseconds dropped), as directory entries once stored it.
TDateTime RoundToDosTime(TDateTime dt) noexcept;

}  // namespace taskelo

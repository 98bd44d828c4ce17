// Text encodings: the one place where UTF-16 text in memory meets bytes on disk.
//
// A TEncoding turns String into bytes and back and knows its byte-order mark (preamble). The
// built-in encodings live for the whole process and are handed out as plain pointers; a null
// pointer is how callers say "not chosen" (detect on load, the documented default on save).
//
// - UTF8, Unicode (UTF-16LE), BigEndianUnicode (UTF-16BE): malformed input decodes to U+FFFD,
//   never throws.
// - ASCII: 7 bits; bytes above 0x7F decode to '?', characters above U+007F encode to '?'.
// - ANSI: the system's "ANSI" code page. Linux has none, so it is Windows-1252 by default and
//   may be switched once at start-up with SetAnsiCodePage (tests, or a host configured for
//   another Windows locale).
// - GetEncoding(code page): any other code page through iconv, cached for the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/base/strings.h"

namespace taskelo {

using TBytes = std::vector<std::uint8_t>;

class TEncoding {
 public:
  virtual ~TEncoding() = default;

  virtual TBytes GetBytes(StringView text) const = 0;
  virtual String GetString(const std::uint8_t* data, std::size_t size) const = 0;
  String GetString(const TBytes& bytes) const { return GetString(bytes.data(), bytes.size()); }

  // The byte-order mark written in front of a file; empty when the encoding has none.
  virtual TBytes GetPreamble() const { return {}; }
  // Windows code-page number (65001, 1200, 1201, 20127, 1252 ...).
  virtual int CodePage() const noexcept = 0;
  virtual String EncodingName() const = 0;
  // Most bytes one character (one code point) may take.
  virtual int MaxBytesPerChar() const noexcept = 0;
  bool IsSingleByte() const noexcept { return MaxBytesPerChar() == 1; }

  // How many bytes at the end of data begin a character whose remaining bytes are missing;
  // a block reader gives these back and decodes them with the next block.
  virtual std::size_t IncompleteTailLength(const std::uint8_t* data, std::size_t size) const;

  // Length of this encoding's own preamble at the start of data, 0 when it is not there.
  std::size_t PreambleLengthAt(const std::uint8_t* data, std::size_t size) const;

  static const TEncoding* UTF8();
  static const TEncoding* Unicode();           // UTF-16LE
  static const TEncoding* BigEndianUnicode();  // UTF-16BE
  static const TEncoding* ASCII();
  static const TEncoding* ANSI();              // the configured ANSI code page
  // Encoding of a Windows code page; raises ENotSupportedException
  // "Code page %d is not supported" when neither built in nor known to iconv.
  static const TEncoding* GetEncoding(int codePage);
  // Like GetEncoding but for an iconv name ("ISO-8859-2", "CP437"); code page 0.
  static const TEncoding* GetEncodingByName(StringView iconvName);

  // Switches the ANSI code page for the process. Call at start-up, before other threads read
  // text; raises like GetEncoding for an unknown code page.
  static void SetAnsiCodePage(int codePage);
  static int AnsiCodePage() noexcept;

  // Which of the three Unicode byte-order marks (UTF-8, UTF-16LE, UTF-16BE, tested in that
  // order) starts data; null when none. markLength receives the mark's length.
  static const TEncoding* DetectBOM(const std::uint8_t* data, std::size_t size, std::size_t& markLength);
  // The default encoding where a caller passes none: null gives def.
  static const TEncoding* OrDefault(const TEncoding* e, const TEncoding* def) noexcept { return e ? e : def; }
};

// Converts text between two encodings through String.
TBytes ConvertBytes(const TEncoding& from, const TEncoding& to, const std::uint8_t* data, std::size_t size);

}  // namespace taskelo

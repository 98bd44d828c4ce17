// A string list that remembers the text encoding it was loaded or saved with and whether the
// loaded bytes began with a byte-order mark, so a file can be written back as it was read.
//
// Its Text has no line break after the last item, and setting a text whose last line end is
// a CR (with or without LF) adds an empty last item: items and text convert both ways without
// loss. With a line break other than CR LF, setting the text splits at that break only.
#pragma once

#include <cstdint>

#include "core/base/string_list.h"
#include "core/base/io/encoding.h"

namespace taskelo {

class TStream;

class TKeldraStringList : public TStringList {
 public:
  TKeldraStringList();

  // Hide the base forms: this list's own text rules.
  String Text() const;
  void SetText(StringView text);

  // Reads from the stream's position to its end. A null encoding lets a UTF-8, UTF-16LE or
  // UTF-16BE byte-order mark choose, else the ANSI code page; a given encoding skips its own
  // mark when present. Records the encoding and whether a mark was there.
  void LoadFromStream(TStream& stream, const TEncoding* encoding = nullptr);
  void LoadFromFile(const String& fileName, const TEncoding* encoding = nullptr);
  // Writes Text with FEncoding (null: the ANSI code page), preceded by the encoding's mark
  // when WriteBOM; the file is replaced through WriteFileAtomic.
  void SaveToStream(TStream& stream) const;
  void SaveToFile(const String& fileName) const;
  // Records the encoding in FEncoding, then saves with it.
  void SaveToFile(const String& fileName, const TEncoding* encoding);

  const TEncoding* Encoding() const noexcept { return FEncoding; }
  bool HasBOM() const noexcept { return FHasBOM; }
  // Whether a save writes the byte-order mark. True for a new list; a load sets it to whether
  // the file had one, so a round trip keeps the file's bytes.
  bool WriteBOM() const noexcept { return FWriteBom; }
  void SetWriteBOM(bool value) noexcept { FWriteBom = value; }

 private:
  TBytes Encoded() const;

  const TEncoding* FEncoding = nullptr;
  bool FHasBOM = false;
  bool FWriteBom = true;
};

}  // namespace taskelo

// Our layer over libzip for the single-entry archives that hold compressed projects: read one
// entry of an archive file, and build an archive holding one entry in memory (so that the caller
// can replace its file atomically).
//
// Entries are only ever read into memory, never extracted to disk; still, an entry whose name is
// absolute or climbs out of its folder is refused, an entry that declares more than the caller's
// limit is refused before it is read, and reading stops as soon as the data runs past the
// declared size (libzip itself does not compare them), so a lying header costs no more than
// its claim.
#pragma once

#include <cstdint>

#include "core/base/exceptions.h"
#include "core/base/strings.h"
#include "core/base/io/encoding.h"

namespace taskelo {

TASKELO_DECLARE_EXCEPTION(EZipException, Exception);

// True when the name is a plain relative name: not empty, not absolute (no leading "/" or "\",
// no drive letter) and without a ".." component.
bool IsSafeZipEntryName(StringView name);

// Reads the entry named entryName of the archive, or, when the archive has no such entry, its
// first entry. The password (empty for none) deciphers encrypted entries; plain entries ignore
// it. Returns false when the archive holds no entry at all. Raises EZipException naming the
// archive and the entry for an archive that cannot be opened, an unsafe entry name, an entry
// over maxBytes, data longer or shorter than the declared size, an encryption method that
// cannot be undone and a failed read (a wrong password among them).
bool ReadZipEntry(const String& archiveFile, const String& entryName, const String& password,
                  std::uint64_t maxBytes, TBytes& data, String& readEntryName);

// The bytes of a new archive holding one entry; enciphered with the traditional zip encryption
// under the password when it is not empty. Raises EZipException when libzip fails.
TBytes BuildSingleEntryZip(const String& entryName, const TBytes& data, const String& password);

}  // namespace taskelo

// Directory search and file-name masks: our layer in place of the platform's directory-listing
// calls and its mask matcher, over openat/getdents (readdir) and statx.
//
// - A folder is read once: ReadDirectory returns its names sorted by their ASCII upper-case
//   form, then ordinally, so a walk over the same tree gives the same order every time
//   (readdir's own order is arbitrary).
// - Attributes follow the Linux facts: a dot-name is hidden, a file without the owner's
//   write bit is read-only, System and Archive are never set.
// - Times are local. The creation time is the birth time where the file system records one,
//   else the modification time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/date_time.h"
#include "core/base/exceptions.h"
#include "core/base/strings.h"

namespace taskelo {

constexpr int faReadOnly = 0x01;
constexpr int faHidden = 0x02;
constexpr int faSysFile = 0x04;
constexpr int faDirectory = 0x10;
constexpr int faArchive = 0x20;

// One entry of a directory, as a search delivers it.
struct TSearchRec {
  String Name;
  int Attr = 0;
  std::int64_t Size = 0;
  // Last-write time in the packed DOS form (local, two-second resolution); 1980-01-01 for an
  // earlier time, the last DOS second for a later one.
  std::int32_t Time = 0;
  TDateTime CreationTime = 0;
  TDateTime LastAccessTime = 0;
  TDateTime LastWriteTime = 0;
};

// A name of a folder as read, before its details are asked for.
struct TDirEntryName {
  std::string Utf8;  // the name as the file system holds it
  String Name;       // the same as text
  bool IsDirectory = false;
};

// An open folder: its identity and its sorted names. Closed when it dies.
class TDirectoryListing {
 public:
  TDirectoryListing() = default;
  ~TDirectoryListing();
  TDirectoryListing(const TDirectoryListing&) = delete;
  TDirectoryListing& operator=(const TDirectoryListing&) = delete;

  // Opens and reads a folder ("." and ".." left out). False when it cannot be opened or is
  // not a folder; that is not an error for a search: it finds nothing there.
  bool Open(const std::string& pathUtf8);
  const std::vector<TDirEntryName>& Entries() const noexcept { return FEntries; }
  std::uint64_t Device() const noexcept { return FDev; }
  std::uint64_t Inode() const noexcept { return FIno; }
  // Details of one entry of this folder (symbolic links followed; a dangling link describes
  // itself). False when the entry vanished.
  bool Stat(const TDirEntryName& entry, TSearchRec& rec) const;

 private:
  int FFd = -1;
  std::uint64_t FDev = 0;
  std::uint64_t FIno = 0;
  std::vector<TDirEntryName> FEntries;
};

// The order folders are listed in: ASCII upper case, then ordinal.
bool DirectoryNameLess(StringView a, StringView b) noexcept;

// Packs a local date-time into the DOS form (clamped to 1980..2107).
std::int32_t DateTimeToDosTime(TDateTime local) noexcept;
// Unpacks the DOS form; -1.0 for a value that names no date.
TDateTime DosTimeToDateTime(std::int32_t dos) noexcept;

// The directory search's wildcard rules: "*" any run, "?" one character, case ignored, every
// other character itself; "*.*" and "*" match every name.
class TWildcard {
 public:
  explicit TWildcard(StringView mask);
  bool Matches(StringView name) const;
  bool MatchesAll() const noexcept { return FAll; }

 private:
  String FMask;  // upper case
  bool FAll = false;
};

TASKELO_DECLARE_EXCEPTION(EMaskException, Exception);

// The file-name mask matcher: "*", "?", bracketed sets ("[abc]", "[a-z]", "[!a-c]"), letters
// without case, every other character (the dot too) itself. A malformed mask raises
// EMaskException "'<mask>' is an invalid mask at (<position>)" when it is built.
class TMask {
 public:
  explicit TMask(StringView mask);
  bool Matches(StringView name) const;

 private:
  struct Item {
    enum Kind : std::uint8_t { Literal, AnyChar, AnyRun, Set } kind = Literal;
    char16_t ch = 0;
    bool negate = false;
    std::vector<std::pair<char16_t, char16_t>> ranges;
  };
  static bool ItemMatches(const Item& item, char16_t c);
  std::vector<Item> FItems;
};

// True when name matches mask under the mask rules; raises for a malformed mask.
bool MatchesMask(StringView name, StringView mask);

}  // namespace taskelo

/*
 * Reads a folder's names in one pass into a sorted list, looks up the details of single entries on
 * request, and matches names against masks. Open must succeed before Stat is called, because Stat
 * resolves each name against the descriptor that Open keeps. Both mask classes fold their pattern
 * to upper case once, when built, so matching folds only the name and changes no state.
 */
#include "platform/fs/dir_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/base/format.h"
#include "core/base/io/file_date.h"

namespace taskelo {

namespace {

// Works on one UTF-16 unit at a time and always returns one, so positions in a folded mask or name
// stay aligned. Surrogate halves, and letters whose upper form needs more than one unit, come back
// unchanged and so match only themselves.
char16_t FoldUpper(char16_t c) noexcept {
  if (c < 0x80) return AsciiUpper(c);
  if (IsHighSurrogate(c) || IsLowSurrogate(c)) return c;
  char32_t u = UnicodeUpper(c);
  return u <= 0xFFFF ? static_cast<char16_t>(u) : c;
}

TDateTime StatxLocal(const struct statx_timestamp& ts) noexcept {
  return UnixTimeToLocalDateTime(ts.tv_sec, ts.tv_nsec);
}

}  // namespace

bool DirectoryNameLess(StringView a, StringView b) noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    char16_t x = a[i], y = b[i];
    // Folding up rather than down decides where the characters between Z and a fall: "AB" sorts
    // before "a_b", since B is 0x42 and the underscore 0x5F.
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  // Names that differ only in ASCII case still need a fixed order, or the sort could leave them as
  // the file system happened to return them: "README" comes before "readme".
  return a < b;
}

std::int32_t DateTimeToDosTime(TDateTime local) noexcept {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(local, y, mo, d, h, mi, s, ms);
  if (y < 1980) return static_cast<std::int32_t>(0x00210000u);  // 1980-01-01 00:00:00
  if (y > 2107) { y = 2107; mo = 12; d = 31; h = 23; mi = 59; s = 58; }
  // For 2024-03-15 13:45:31 the date word is 44, 3 and 15 packed to 0x586F, and the time word 13,
  // 45 and 15 packed to 0x6DAF. The odd second is lost. From 2044 on the top bit is set and the
  // result is negative.
  std::uint32_t date = (static_cast<std::uint32_t>(y - 1980) << 9) | (static_cast<std::uint32_t>(mo) << 5) |
                       static_cast<std::uint32_t>(d);
  std::uint32_t time = (static_cast<std::uint32_t>(h) << 11) | (static_cast<std::uint32_t>(mi) << 5) |
                       static_cast<std::uint32_t>(s / 2);
  return static_cast<std::int32_t>((date << 16) | time);
}

TDateTime DosTimeToDateTime(std::int32_t dos) noexcept {
  // Unsigned first, so that the shift does not drag the sign bit into the date word.
  std::uint32_t v = static_cast<std::uint32_t>(dos);
  std::uint32_t date = v >> 16, time = v & 0xFFFF;
  TDateTime out;
  // The bit fields can hold values such as month 0 or 15, so the range check is left to the
  // encoder.
  if (!TryEncodeDateTime(static_cast<int>((date >> 9) + 1980), static_cast<int>((date >> 5) & 15),
                         static_cast<int>(date & 31), static_cast<int>(time >> 11),
                         static_cast<int>((time >> 5) & 63), static_cast<int>((time & 31) * 2), 0, out))
    return -1.0;
  return out;
}

TDirectoryListing::~TDirectoryListing() {
  if (FFd >= 0) ::close(FFd);
}

bool TDirectoryListing::Open(const std::string& pathUtf8) {
  FEntries.clear();
  if (FFd >= 0) ::close(FFd);
  FFd = ::open(pathUtf8.empty() ? "." : pathUtf8.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (FFd < 0) return false;
  struct stat st {};
  if (::fstat(FFd, &st) != 0) return false;
  FDev = st.st_dev;
  FIno = st.st_ino;
  // getdents64 straight into a buffer: no DIR object, no second descriptor.
  alignas(8) char buf[32768];
  for (;;) {
    ssize_t got = ::getdents64(FFd, buf, sizeof buf);
    if (got <= 0) break;
    for (ssize_t off = 0; off < got;) {
      auto* e = reinterpret_cast<struct dirent64*>(buf + off);
      // Records vary in length; stepping on before the dot test lets the continue below reach the
      // next one.
      off += e->d_reclen;
      const char* n = e->d_name;
      if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
      TDirEntryName entry;
      entry.Utf8 = n;
      entry.Name = FromUTF8(entry.Utf8);
      bool isDir = e->d_type == DT_DIR;
      // The type alone does not settle these two cases. The call follows links, so a link to a
      // folder counts as a folder and a dangling one does not.
      if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
        struct stat ls {};
        isDir = ::fstatat(FFd, n, &ls, 0) == 0 && S_ISDIR(ls.st_mode);
      }
      entry.IsDirectory = isDir;
      FEntries.push_back(std::move(entry));
    }
  }
  std::sort(FEntries.begin(), FEntries.end(),
            [](const TDirEntryName& a, const TDirEntryName& b) { return DirectoryNameLess(a.Name, b.Name); });
  return true;
}

bool TDirectoryListing::Stat(const TDirEntryName& entry, TSearchRec& rec) const {
  struct statx sx {};
  const unsigned mask = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_ATIME | STATX_MTIME | STATX_BTIME;
  // The second call describes the link itself when its target cannot be reached. If both fail, rec
  // is left untouched.
  if (::statx(FFd, entry.Utf8.c_str(), AT_STATX_SYNC_AS_STAT, mask, &sx) != 0 &&
      ::statx(FFd, entry.Utf8.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, mask, &sx) != 0)
    return false;
  rec.Name = entry.Name;
  rec.Attr = 0;
  if (S_ISDIR(sx.stx_mode)) rec.Attr |= faDirectory;
  if (!entry.Name.empty() && entry.Name[0] == u'.') rec.Attr |= faHidden;
  if ((sx.stx_mode & S_IWUSR) == 0) rec.Attr |= faReadOnly;
  rec.Size = S_ISDIR(sx.stx_mode) ? 0 : static_cast<std::int64_t>(sx.stx_size);
  rec.LastWriteTime = StatxLocal(sx.stx_mtime);
  rec.LastAccessTime = StatxLocal(sx.stx_atime);
  // A successful call may still lack the birth time; the returned mask tells whether it was filled
  // in.
  rec.CreationTime = (sx.stx_mask & STATX_BTIME) ? StatxLocal(sx.stx_btime) : rec.LastWriteTime;
  rec.Time = DateTimeToDosTime(rec.LastWriteTime);
  return true;
}

// --- wildcards ---------------------------------------------------------------------------

TWildcard::TWildcard(StringView mask) {
  FMask.reserve(mask.size());
  for (char16_t c : mask) FMask.push_back(FoldUpper(c));
  // Without this shortcut "*.*" would demand a dot and miss a name like "Makefile".
  FAll = FMask == u"*.*" || FMask == u"*";
}

bool TWildcard::Matches(StringView name) const {
  if (FAll) return true;
  // Greedy match with one back-track point per star: linear in practice, never exponential.
  std::size_t m = 0, n = 0, star = String::npos, mark = 0;
  while (n < name.size()) {
    if (m < FMask.size() && (FMask[m] == u'?' || FMask[m] == FoldUpper(name[n]))) {
      ++m;
      ++n;
    } else if (m < FMask.size() && FMask[m] == u'*') {
      star = m++;
      mark = n;
    } else if (star != String::npos) {
      // On a mismatch the latest star swallows one more character and matching resumes after it.
      // With "*AB" and "aab", the second a fails against B, the star takes the first a, and "ab"
      // then fits.
      m = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (m < FMask.size() && FMask[m] == u'*') ++m;
  // The name is used up here, so anything but stars left in the mask means failure: "A?" does not
  // match "a".
  return m == FMask.size();
}

TMask::TMask(StringView mask) {
  for (std::size_t i = 0; i < mask.size(); ++i) {
    char16_t c = mask[i];
    Item item;
    item.kind = Item::Literal;
    if (c == u'*') {
      if (!FItems.empty() && FItems.back().kind == Item::AnyRun) continue;
      item.kind = Item::AnyRun;
    } else if (c == u'?') {
      item.kind = Item::AnyChar;
    } else if (c == u'[') {
      // Kept for the error message, which counts from 1 and points at the opening bracket.
      std::size_t start = i++;
      item.kind = Item::Set;
      if (i < mask.size() && mask[i] == u'!') {
        item.negate = true;
        ++i;
      }
      bool closed = false;
      for (; i < mask.size(); ++i) {
        char16_t a = mask[i];
        if (a == u']') {
          closed = true;
          break;
        }
        char16_t b = a;
        // A hyphen just before the closing bracket is an ordinary character: "[a-]" holds a and
        // the hyphen.
        if (i + 2 < mask.size() && mask[i + 1] == u'-' && mask[i + 2] != u']') {
          b = mask[i + 2];
          i += 2;
        }
        a = FoldUpper(a);
        b = FoldUpper(b);
        // Ends are ordered after folding, so "[z-a]" equals "[a-z]", and "[Z-a]" also becomes A to
        // Z.
        if (b < a) std::swap(a, b);
        item.ranges.emplace_back(a, b);
      }
      if (!closed || item.ranges.empty())
        throw EMaskException(Format(u"'%s' is an invalid mask at (%d)", {String(mask), static_cast<int>(start + 1)}));
    } else {
      item.ch = FoldUpper(c);
    }
    FItems.push_back(std::move(item));
  }
}

// Expects c already folded by the caller. A star never matches here; Matches handles it as a run.
bool TMask::ItemMatches(const Item& item, char16_t c) {
  switch (item.kind) {
    case Item::Literal: return c == item.ch;
    case Item::AnyChar: return true;
    case Item::Set: {
      bool in = false;
      for (auto [a, b] : item.ranges)
        if (c >= a && c <= b) in = true;
      return in != item.negate;
    }
    default: return false;
  }
}

bool TMask::Matches(StringView name) const {
  // Greedy match with one back-track point per star, as for wildcards: every item but a star
  // matches exactly one character, so this stays linear-by-stars, never exponential.
  std::size_t it = 0, n = 0, star = std::string::npos, mark = 0;
  while (n < name.size()) {
    if (it < FItems.size() && FItems[it].kind != Item::AnyRun && ItemMatches(FItems[it], FoldUpper(name[n]))) {
      ++it;
      ++n;
    } else if (it < FItems.size() && FItems[it].kind == Item::AnyRun) {
      star = it++;
      mark = n;
    } else if (star != std::string::npos) {
      it = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (it < FItems.size() && FItems[it].kind == Item::AnyRun) ++it;
  return it == FItems.size();
}
// Parses the mask on every call; for many names against one mask, build a TMask once and reuse it.
bool MatchesMask(StringView name, StringView mask) { return TMask(mask).Matches(name); }

}  // namespace taskelo

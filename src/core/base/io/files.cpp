/*
 * Replaces, reads and fingerprints whole files. Every replacement goes through the WriteFileAtomic
 * form that takes a writer: temporary file, fsync, rename, then removal of leftovers from crashed
 * writers. Loading funnels into DecodeBytes, which picks an encoding from the byte mark or the
 * content when the caller names none. Temporary names come from a private per-user folder that is
 * checked each time GetUserTempFolder is called.
 */
#include "core/base/io/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/base/exceptions.h"
#include "core/base/format.h"
#include "core/base/scope_exit.h"
#include "core/base/io/file_date.h"
#include "core/base/io/path.h"

namespace taskelo {

namespace {

// The process's file-creation mask, read without changing it (umask() would race with other
// threads creating files).
mode_t CurrentUmask() {
  // Stays in force when /proc cannot be read or has no such line.
  mode_t mask = 022;
  if (FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      if (std::strncmp(line, "Umask:", 6) == 0) {
        // The value is octal: "0022" gives 022, which takes write permission from group and
        // others.
        mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
        break;
      }
    }
    std::fclose(f);
  }
  return mask;
}

// Accepts -1 as "nothing open", which WriteFileAtomic relies on once it has closed the file
// itself.
void CloseQuietly(int fd) {
  if (fd >= 0) ::close(fd);
}

// A writer holds an exclusive flock on its temporary file for as long as it writes; one that we
// can lock, and that has not changed for this long, was left by a writer that died.
constexpr time_t cStaleTemporaryAge = 10;

// Removes the temporaries of earlier writes of the same target that crashed before renaming.
// Best effort: nothing here may fail the write that has already succeeded.
void RemoveStaleTemporaries(const std::string& dir, const std::string& base) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  const std::string prefix = "." + base + ".tmp-";
  const time_t now = ::time(nullptr);
  while (dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    // The 6 is the random part that mkostemp fills in. For the target a.txt the prefix
    // ".a.txt.tmp-" has 11 characters, so only names of 17 are considered.
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from waiting on a pipe
    // that has no writer.
    int fd = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st{};
    // The lock is tried last and without waiting: a live writer holds it, so its file is passed
    // over. Closing the descriptor gives the lock up again.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && now - st.st_mtime >= cStaleTemporaryAge &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // Unlink only the file we hold: the name must still be the one we locked.
      struct stat again{};
      if (::fstatat(::dirfd(d), e->d_name, &again, AT_SYMLINK_NOFOLLOW) == 0 && again.st_ino == st.st_ino &&
          again.st_dev == st.st_dev)
        ::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::close(fd);
  }
  ::closedir(d);
}

}  // namespace

// --- WriteFileAtomic ---

void WriteFileAtomic(const String& fileName, const std::function<void(TStream&)>& writer) {
  std::string target = ToUTF8(fileName);
  struct stat lst{};
  if (::lstat(target.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    // Replace the file the link names, not the link.
    char resolved[PATH_MAX];
    // realpath needs the file at the end of the link to exist, so a dangling link ends here with
    // an error.
    if (!::realpath(target.c_str(), resolved)) {
      // Saved at once, because building the message may change errno.
      int err = errno;
      throw EFCreateError(Format(u"Cannot create file \"%s\". %s", {fileName, SysErrorMessage(err)}));
    }
    target = resolved;
  }
  // A folder of that name is never replaced: say so, before anything is written.
  struct stat existing{};
  if (::stat(target.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode))
    throw EFCreateError(Format(u"Cannot create file \"%s\": it is a folder.", {fileName}));
  std::size_t slash = target.rfind('/');
  // "a.txt" gives the folder ".", "/a.txt" gives "/", and "/x/a.txt" gives "/x".
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // The temporary must be in the target's own folder, since rename cannot cross file systems. The
  // root folder is left out of the join, giving "/.a.txt.tmp-XXXXXX" with a single slash.
  std::string tmp = (dir == "/" ? "" : dir) + "/." + base + ".tmp-XXXXXX";
  // mkostemp writes the chosen name into its argument, so it needs a writable copy that ends in a
  // null.
  std::vector<char> tmpl(tmp.begin(), tmp.end());
  tmpl.push_back('\0');
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    throw EFCreateError(Format(u"Cannot create file \"%s\". %s", {fileName, SysErrorMessage(err)}));
  }
  std::string tmpName(tmpl.data());
  // Marks the temporary as in use, so that another writer's clean-up leaves it alone.
  ::flock(fd, LOCK_EX | LOCK_NB);
  // Until the rename has happened, any failure removes the temporary and leaves the target alone.
  auto discard = ScopeExit([&]() noexcept {
    CloseQuietly(fd);
    ::unlink(tmpName.c_str());
  });
  struct stat st{};
  // An existing file passes on its permission bits; a new one gets what a plain create would give,
  // such as 0666 & ~022 = 0644. mkostemp itself creates the file as 0600, hence the fchmod.
  mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());
  if (::fchmod(fd, mode) != 0) RaiseLastOSError();
  {
    // The inner block ends the stream before the flush below. The descriptor has to outlive the
    // stream, as fsync and close still use it.
    THandleStream stream(fd);
    writer(stream);
  }
  // The content must be on disk before the rename; otherwise a power failure could leave the
  // target's name on a file whose data never arrived.
  if (::fsync(fd) != 0) RaiseLastOSError();
  int closing = fd;
  // Cleared before the close, so that discard cannot close the same number a second time after
  // another thread has been given it.
  fd = -1;
  if (::close(closing) != 0) RaiseLastOSError();
  if (::rename(tmpName.c_str(), target.c_str()) != 0) RaiseLastOSError();
  // The temporary name no longer exists after the rename, so the guard must not run from here on.
  discard.Release();
  // Make the rename itself durable; a failure here loses nothing already visible.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  // Runs last, when this write's own temporary already bears the target's name and cannot match
  // the prefix.
  RemoveStaleTemporaries(dir, base);
}

void WriteFileAtomic(const String& fileName, const void* data, std::size_t size) {
  // Capturing by reference is enough, because the writer runs before the call returns.
  WriteFileAtomic(fileName, [&](TStream& s) { s.WriteBuffer(data, static_cast<std::int64_t>(size)); });
}

void WriteFileAtomic(const String& fileName, const TBytes& bytes) {
  WriteFileAtomic(fileName, bytes.data(), bytes.size());
}

// --- TByteInfo ---

TByteInfo::TUTF8Detection TByteInfo::DetectUTF8Encoding(const std::uint8_t* data, std::size_t size) noexcept {
  // Skips the leading ASCII bytes; reaching the end, as empty input does at once, means pure
  // ASCII.
  std::size_t i = 0;
  while (i < size && data[i] < 0x80) ++i;
  if (i == size) return udPureASCII;
  auto trail = [&](std::size_t k, std::uint8_t lo = 0x80, std::uint8_t hi = 0xBF) {
    // The size test comes first, so a sequence cut off by the end of the data counts as malformed
    // and nothing past the end is read.
    return k < size && data[k] >= lo && data[k] <= hi;
  };
  while (i < size) {
    std::uint8_t b = data[i];
    if (b < 0x80) {
      i += 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      if (!trail(i + 1)) return udOther;
      i += 2;
    } else if (b == 0xE0) {
      // A second byte below A0 would be an overlong form: E0 9F BF spells U+07FF, which fits in
      // two bytes.
      if (!trail(i + 1, 0xA0, 0xBF) || !trail(i + 2)) return udOther;
      i += 3;
    } else if (b >= 0xE1 && b <= 0xEF) {
      // ED A0 to ED BF (encoded surrogates, as CESU-8 and Java write them) pass: such a file is
      // UTF-8 text, and reading it as Windows-1252 would garble every other character in it.
      if (!trail(i + 1) || !trail(i + 2)) return udOther;
      i += 3;
    } else if (b == 0xF0) {
      // Below 90 the form is overlong again: F0 8F BF BF spells U+FFFF, which fits in three bytes.
      if (!trail(i + 1, 0x90, 0xBF) || !trail(i + 2) || !trail(i + 3)) return udOther;
      i += 4;
    } else if (b >= 0xF1 && b <= 0xF3) {
      if (!trail(i + 1) || !trail(i + 2) || !trail(i + 3)) return udOther;
      i += 4;
    } else if (b == 0xF4) {
      // Above 8F the value leaves Unicode: F4 90 80 80 would be U+110000.
      if (!trail(i + 1, 0x80, 0x8F) || !trail(i + 2) || !trail(i + 3)) return udOther;
      i += 4;
    } else {
      // Reached by a trail byte with no lead (80 to BF), by C0 and C1, which could only start
      // overlong forms, and by F5 to FF.
      return udOther;
    }
  }
  return udUTF8;
}

// --- TFileReader ---

String TFileReader::DecodeBytes(const TBytes& bytes, const TEncoding*& encoding, bool& hasBOM) {
  std::size_t start = 0;
  if (!encoding) {
    // DetectBOM sets start to the length of the mark and gives null when there is none; only then
    // is the content examined.
    encoding = TEncoding::DetectBOM(bytes.data(), bytes.size(), start);
    if (!encoding) {
      switch (TByteInfo::DetectUTF8Encoding(bytes)) {
        case TByteInfo::udPureASCII: encoding = TEncoding::ASCII(); break;
        case TByteInfo::udUTF8: encoding = TEncoding::UTF8(); break;
        // Bytes that are not well-formed UTF-8 are read in the ANSI encoding.
        default: encoding = TEncoding::ANSI(); break;
      }
    }
  } else {
    // Any of the three Unicode marks is skipped, whichever encoding was asked for.
    TEncoding::DetectBOM(bytes.data(), bytes.size(), start);
  }
  // Tells only of a mark found in the bytes; the character removed below does not count.
  hasBOM = start > 0;
  String text = encoding->GetString(bytes.data() + start, bytes.size() - start);
  // A mark that survived the byte check, for example a second one, decodes to U+FEFF and would
  // otherwise stay as an invisible first character.
  if (!text.empty() && text[0] == u'\xFEFF') text.erase(0, 1);
  return text;
}

String TFileReader::LoadFromStream(TStream& stream, const TEncoding*& encoding, bool& hasBOM) {
  return DecodeBytes(stream.ReadToEndBytes(), encoding, hasBOM);
}

String TFileReader::LoadFromStream(TStream& stream, const TEncoding*& encoding) {
  bool hasBOM = false;
  return LoadFromStream(stream, encoding, hasBOM);
}

String TFileReader::LoadFromStream(TStream& stream) {
  // Null asks for detection; the encoding found is then dropped.
  const TEncoding* e = nullptr;
  return LoadFromStream(stream, e);
}

String TFileReader::LoadFromFile(const String& fileName, std::uint16_t mode, const TEncoding*& encoding, bool& hasBOM) {
  TFileStream f(fileName, mode);
  return LoadFromStream(f, encoding, hasBOM);
}

String TFileReader::LoadFromFile(const String& fileName, const TEncoding*& encoding, bool& hasBOM) {
  return LoadFromFile(fileName, DefaultMode, encoding, hasBOM);
}

String TFileReader::LoadFromFile(const String& fileName, std::uint16_t mode, const TEncoding*& encoding) {
  bool hasBOM = false;
  return LoadFromFile(fileName, mode, encoding, hasBOM);
}

String TFileReader::LoadFromFile(const String& fileName, const TEncoding*& encoding) {
  return LoadFromFile(fileName, DefaultMode, encoding);
}

String TFileReader::LoadFromFile(const String& fileName, std::uint16_t mode) {
  const TEncoding* e = nullptr;
  return LoadFromFile(fileName, mode, e);
}

String TFileReader::LoadFromFile(const String& fileName) { return LoadFromFile(fileName, DefaultMode); }

// --- TFileWriter ---

namespace {

void WriteWithMode(const String& fileName, std::uint16_t mode, const std::function<void(TStream&)>& writer) {
  // Only the high byte decides, so sharing bits in the low byte do not stop a create from being
  // atomic.
  if ((mode & 0xFF00) == fmCreate) {
    WriteFileAtomic(fileName, writer);
    return;
  }
  TFileStream f(fileName, mode);
  writer(f);
}

}  // namespace

void TFileWriter::SaveToFile(const String& fileName, const String& text, std::uint16_t mode, bool writeBOM,
                             const TEncoding* encoding) {
  const TEncoding* e = TEncoding::OrDefault(encoding, TEncoding::Unicode());
  // The text is encoded before the file is opened, so an exception here leaves the target as it
  // was.
  TBytes bytes = e->GetBytes(text);
  TBytes mark = writeBOM ? e->GetPreamble() : TBytes();
  WriteWithMode(fileName, mode, [&](TStream& s) {
    s.WriteBytes(mark);
    s.WriteBytes(bytes);
  });
}

void TFileWriter::SaveToFile(const String& fileName, const String& text, bool writeBOM, const TEncoding* encoding) {
  SaveToFile(fileName, text, fmCreate, writeBOM, encoding);
}

void TFileWriter::SaveToFile(const String& fileName, TStream& source, std::uint16_t mode, bool writeBOM,
                             const TEncoding* encoding) {
  const TEncoding* e = TEncoding::OrDefault(encoding, TEncoding::Unicode());
  TBytes mark = writeBOM ? e->GetPreamble() : TBytes();
  // From the source's position to its end: asking for its whole size from a later position
  // would read past the end.
  std::int64_t count = source.Size() - source.Position();
  WriteWithMode(fileName, mode, [&](TStream& s) {
    s.WriteBytes(mark);
    // A source already at its end yields just the mark; CopyFrom is not called with a count of
    // zero or less.
    if (count > 0) s.CopyFrom(source, count);
  });
}

void TFileWriter::SaveToFile(const String& fileName, TStream& source, bool writeBOM, const TEncoding* encoding) {
  SaveToFile(fileName, source, fmCreate, writeBOM, encoding);
}

// --- TFileInfo ---

TDateTime TFileInfo::GetFileDateTime(const String& fileName) {
  struct stat st{};
  // stat follows symbolic links, so the time is that of the file a link names.
  if (::stat(ToUTF8(fileName).c_str(), &st) != 0) return 0;
  return UnixTimeToLocalDateTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

String TFileInfo::GetUserTempFolder() {
  String folder = TPathUtils::GetTemporaryPath();
  // The effective user id keeps users apart: user 1000 gets a folder named taskelo-1000.
  folder = IncludeTrailingPathDelimiter(folder) + u"taskelo-" + UIntToStr(::geteuid());
  std::string p = ToUTF8(folder);
  // An existing entry is accepted for now; the checks that follow decide whether it may be used.
  if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST)
    throw EInOutError(String(u"Unable to find/create temporary path: ") + folder);
  struct stat st{};
  // lstat does not follow a link, so a symbolic link under this name is refused even if it leads
  // to a folder of this user.
  if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    throw EInOutError(String(u"Temporary folder is not a private folder of this user: ") + folder);
  // Rights for group or others are taken away: 0755 & 077 leaves 055, so the mode is set to 0700.
  if ((st.st_mode & 077) != 0 && ::chmod(p.c_str(), 0700) != 0)
    throw EInOutError(String(u"Temporary folder is not a private folder of this user: ") + folder);
  return folder;
}

String TFileInfo::GetTemporaryFileName(const String& prefix, const String& folder) {
  String dir = folder.empty() ? GetUserTempFolder() : ExcludeTrailingPathDelimiter(folder);
  std::string tmpl = ToUTF8(IncludeTrailingPathDelimiter(dir) + prefix) + "XXXXXX.tmp";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  // The 4 is the length of ".tmp", which tells mkostemps that the six X characters end just before
  // it.
  int fd = ::mkostemps(buf.data(), 4, O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    throw EInOutError(Format(u"Cannot create temporary file in \"%s\". %s", {dir, SysErrorMessage(err)}));
  }
  ::close(fd);
  return FromUTF8(buf.data());
}

String TFileInfo::GetUniqueTempFile(const String& prefix, const String& extension) {
  try {
    String dir = IncludeTrailingPathDelimiter(GetUserTempFolder());
    // Bounded so a folder that refuses every name cannot spin forever.
    for (unsigned counter = 0; counter < 1000000; ++counter) {
      // The first try has no number: x.txt, then x1.txt, x2.txt and so on.
      String name = dir + prefix + (counter ? UIntToStr(counter) : String()) + extension;
      // O_EXCL joins the test for the name and its creation in one step, so two processes cannot
      // both obtain the same file.
      int fd = ::open(ToUTF8(name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        ::close(fd);
        return name;
      }
      // Only a taken name is worth another try; other errors end the search.
      if (errno != EEXIST) return String();
    }
  } catch (const std::exception&) {
  }
  return String();
}

bool TFileInfo::IsFileSameExceptExt(const String& first, const String& second) {
  // Both names get the same bare "." as extension, so dir/x.txt and dir/x.bak both become "dir/x."
  // and compare equal. The folder is split off first and still has to match.
  auto form = [](const String& name) { return ExtractFilePath(name) + ChangeFileExt(ExtractFileName(name), u"."); };
  return AnsiSameText(form(first), form(second));
}

TDateTime RoundToDosTime(TDateTime dt) noexcept {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(dt, y, mo, d, h, mi, s, ms);
  TDateTime out = 0;
  // 13:45:59.700 becomes 13:45:58.000, since 59 - 59 % 2 is 58.
  TryEncodeDateTime(y, mo, d, h, mi, s - s % 2, 0, out);
  return out;
}

bool TFileInfo::GetFileInfo(const String& fileName, TDateTime& created, TDateTime& modified, std::int64_t& size) {
  struct statx sx{};
  if (fileName.empty() ||
      ::statx(AT_FDCWD, ToUTF8(fileName).c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return false;
  if (S_ISDIR(sx.stx_mode)) return false;
  modified = RoundToDosTime(UnixTimeToLocalDateTime(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec));
  // The birth time is optional in statx, so its mask bit is tested before the field is used.
  created = (sx.stx_mask & STATX_BTIME)
                ? RoundToDosTime(UnixTimeToLocalDateTime(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec))
                : 0;
  size = static_cast<std::int64_t>(sx.stx_size);
  return true;
}

namespace {

std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    // Works from the lowest bit upwards. For i = 128 seven plain shifts leave 1, and the eighth
    // step turns that into 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}

}  // namespace

std::uint32_t TFileInfo::CRC32(const std::uint8_t* data, std::size_t size, std::uint32_t crc) noexcept {
  // Built once, on the first call; the language makes that first initialisation thread-safe.
  static const std::array<std::uint32_t, 256> table = MakeCrcTable();
  // Inverting on entry undoes the inversion of the previous result, so data can be fed in pieces
  // by passing each result on as crc. A size of 0 returns crc unchanged.
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

String TFileInfo::GetFileCRC(const String& fileName) {
  int fd = ::open(ToUTF8(fileName).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    throw EInOutError(Format(u"Cannot open file \"%s\". %s", {fileName, SysErrorMessage(err)}));
  }
  std::uint32_t crc = 0;
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      throw EInOutError(Format(u"Cannot read file \"%s\". %s", {fileName, SysErrorMessage(err)}));
    }
    if (n == 0) break;
    // Carries the running value from block to block, so the file is never held in memory whole.
    crc = CRC32(buf, static_cast<std::size_t>(n), crc);
  }
  ::close(fd);
  // An empty file gives "$00000000".
  return String(u"$") + IntToHex(crc, 8);
}

// --- TKeldraMemoryStream ---

TKeldraMemoryStream::TKeldraMemoryStream(TStream& source) {
  std::int64_t pos = source.Position();
  // The copy covers the source from its beginning, not from where it stands, so the source has to
  // allow seeking.
  source.SetPosition(0);
  TBytes all = source.ReadToEndBytes();
  source.SetPosition(pos);
  WriteBytes(all);
  // Writing left the position at the end; readers of the copy expect to begin at its start.
  SetPosition(0);
}

}  // namespace taskelo

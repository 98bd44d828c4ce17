/*
 * Reads and sets a file's time stamps through an open descriptor, converting between Unix times
 * and local date-time values. Reading runs from statx through UnixTimeToLocalDateTime; setting
 * runs through LocalDateTimeToUnixTime into futimens. On the reading side 0 stands for a time that
 * is not known, whether the conversion failed or the file system reported none.
 */
#include "core/base/io/file_date.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <ctime>

namespace taskelo {

TDateTime UnixTimeToLocalDateTime(std::int64_t seconds, std::int64_t nanoseconds) noexcept {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return 0;
  TDateTime out = 0;
  // Integer division drops the rest, so 999999999 ns gives 999 ms and never carries into the next
  // second.
  int ms = static_cast<int>(nanoseconds / 1000000);
  // tm counts years from 1900 and months from 0. A leap second, which arrives as 60, is held at
  // 59.
  if (!TryEncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                         std::min(tm.tm_sec, 59), ms, out))
    return 0;
  return out;
}

bool LocalDateTimeToUnixTime(TDateTime local, std::int64_t& seconds, std::int64_t& nanoseconds) noexcept {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(local, y, mo, d, h, mi, s, ms);
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // -1 lets mktime decide whether summer time applied at that local moment; a fixed 0 would shift
  // summer times.
  tm.tm_isdst = -1;
  // -1 is also a valid result, one second before 1970 UTC, so only errno, cleared beforehand,
  // tells it from a failure.
  errno = 0;
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1) && errno != 0) return false;
  seconds = t;
  nanoseconds = static_cast<std::int64_t>(ms) * 1000000;
  return true;
}

namespace {

int OpenFor(const String& fileName, int flags) {
  int fd;
  do fd = ::open(ToUTF8(fileName).c_str(), flags | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  return fd;
}

bool SetTimes(const String& fileName, const TDateTime* modified, const TDateTime* accessed) {
  int fd = OpenFor(fileName, O_WRONLY);
  if (fd < 0) return false;
  struct timespec ts[2];
  // futimens takes access first, modification second; a slot left at UTIME_OMIT keeps the file's
  // present stamp.
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1].tv_nsec = UTIME_OMIT;
  bool ok = true;
  auto fill = [&](struct timespec& slot, const TDateTime* value) {
    if (!value) return;
    std::int64_t s, ns;
    if (!LocalDateTimeToUnixTime(*value, s, ns)) {
      ok = false;
      return;
    }
    slot.tv_sec = static_cast<time_t>(s);
    slot.tv_nsec = static_cast<long>(ns);
  };
  fill(ts[0], accessed);
  fill(ts[1], modified);
  // If either value failed to convert, neither stamp is written.
  if (ok) ok = ::futimens(fd, ts) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

bool GetFileTimes(const String& fileName, TDateTime& created, TDateTime& modified, TDateTime& accessed) {
  created = modified = accessed = 0;
  int fd = OpenFor(fileName, O_RDONLY);
  if (fd < 0) return false;
  struct statx sx{};
  // The empty path with AT_EMPTY_PATH asks about the open descriptor itself.
  int r = ::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx);
  ::close(fd);
  if (r != 0) return false;
  if (sx.stx_mask & STATX_BTIME) created = UnixTimeToLocalDateTime(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
  if (sx.stx_mask & STATX_MTIME) modified = UnixTimeToLocalDateTime(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  if (sx.stx_mask & STATX_ATIME) accessed = UnixTimeToLocalDateTime(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  return true;
}

bool GetFileTimes(const String& fileName, TDateTime& time, TFileTimes which) {
  TDateTime c, m, a;
  bool ok = GetFileTimes(fileName, c, m, a);
  time = which == ftCreated ? c : which == ftModified ? m : a;
  if (!ok) time = 0;
  return ok;
}

bool SetFileTimes(const String& fileName, TDateTime /*created*/, TDateTime modified, TDateTime accessed) {
  SetTimes(fileName, &modified, &accessed);
  return false;
}

bool SetFileTimes(const String& fileName, TFileTimes which, TDateTime time) {
  switch (which) {
    case ftModified: return SetTimes(fileName, &time, nullptr);
    case ftAccessed: return SetTimes(fileName, nullptr, &time);
    default: return false;
  }
}

}  // namespace taskelo

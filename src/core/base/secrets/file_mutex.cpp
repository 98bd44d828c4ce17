#include "core/base/secrets/file_mutex.h"

#include <fcntl.h>
#include <limits.h>
#include <nettle/sha2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/base/exceptions.h"
#include "core/base/io/process_environment.h"
#include "core/base/sync.h"

namespace taskelo {

namespace {

// In-process owners of lock files. flock() already excludes other processes; this table makes
// the lock belong to a thread and lets that thread enter again.
struct Owner {
  std::thread::id thread;
  int depth = 0;
  int fd = -1;
};

struct OwnerTable {
  std::mutex mu;
  std::condition_variable freed;
  std::map<std::string, Owner> owners;  // guarded by mu; key: lock file path
};

std::atomic<OwnerTable*> g_table{nullptr};

// A forked child holds none of its parent's locks: it starts with an empty table. Its copies
// of the lock descriptors are closed, not unlocked, so the parent's locks stay held.
void ForgetLocksInChild() {
  OwnerTable* old = g_table.load();
  if (!old) return;
  for (auto& [path, owner] : old->owners)
    if (owner.fd >= 0) close(owner.fd);
  g_table.store(new OwnerTable());  // the old one's mutex may be held by a vanished thread
}

OwnerTable& Table() {
  static OwnerTable* table = [] {
    auto* t = new OwnerTable();  // outlives every static TFileMutex
    g_table.store(t);
    pthread_atfork(nullptr, nullptr, ForgetLocksInChild);
    return t;
  }();
  (void)table;
  return *g_table.load();
}

// Lexically normalised absolute path: "." and ".." resolved, repeated slashes dropped.
std::string Normalise(const std::string& path) {
  std::string abs = path;
  if (abs.empty() || abs[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) abs = std::string(cwd) + "/" + abs;
  }
  std::vector<std::string> parts;
  std::size_t p = 0;
  while (p <= abs.size()) {
    std::size_t e = abs.find('/', p);
    if (e == std::string::npos) e = abs.size();
    std::string seg = abs.substr(p, e - p);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    p = e + 1;
  }
  std::string out;
  for (auto& s : parts) out += "/" + s;
  return out.empty() ? "/" : out;
}

// The canonical path of a file that may not exist yet: the real path of the nearest existing
// folder, followed by the rest.
std::string Canonical(const std::string& path) {
  std::string norm = Normalise(path);
  std::string head = norm, tail;
  while (true) {
    char buf[PATH_MAX];
    if (realpath(head.c_str(), buf)) {
      std::string r = buf;
      if (!tail.empty()) r += (r == "/" ? "" : "/") + tail;
      return r;
    }
    std::size_t slash = head.rfind('/');
    if (slash == std::string::npos || head == "/") return norm;
    tail = head.substr(slash + 1) + (tail.empty() ? "" : "/" + tail);
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
}

std::string Hex(const std::uint8_t* p, std::size_t n) {
  static const char k[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(k[p[i] >> 4]);
    s.push_back(k[p[i] & 15]);
  }
  return s;
}

std::string LockPathFor(const std::string& fileUtf8) {
  const std::string canon = Canonical(fileUtf8);
  sha256_ctx sha;
  sha256_init(&sha);
  sha256_update(&sha, canon.size(), reinterpret_cast<const std::uint8_t*>(canon.data()));
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&sha, sizeof digest, digest);
  return ToUTF8(TFileMutex::LockFolder()) + "/" + Hex(digest, 20) + ".lock";
}

[[noreturn]] void CannotCreate(int err) { throw Exception(u"Cannot Create Mutex : " + SysErrorMessage(err)); }

void EnsureFolder(const std::string& dir) {
  if (mkdir(dir.c_str(), 01777) == 0) {
    chmod(dir.c_str(), 01777);  // shared by every user, like /tmp
    return;
  }
  if (errno != EEXIST) CannotCreate(errno);
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) CannotCreate(errno);
  if (!S_ISDIR(st.st_mode)) CannotCreate(ENOTDIR);  // a symlink or file in its place: refuse
}

// Opens the lock file without following a symlink planted in its place.
int OpenLockFile(const std::string& path) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != ENOENT) CannotCreate(errno);
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fchmod(fd, 0666);  // other users' processes lock the same file
      return fd;
    }
    if (errno != EEXIST) CannotCreate(errno);
  }
  CannotCreate(EAGAIN);
}

[[noreturn]] void TimedOut(std::uint32_t timeout, StringView fileName) {
  throw Exception(u"Timed out waiting " + UIntToStr(timeout) + u"ms for lock on file " + String(fileName));
}

}  // namespace

String TFileMutex::LockFolder() {
  const std::string folder = ProcessEnvironmentValue("TASKELO_LOCK_DIR");
  return FromUTF8(folder.empty() ? "/tmp/taskelo-locks" : folder);
}

String TFileMutex::LockFileFor(StringView fileName) { return FromUTF8(LockPathFor(ToUTF8(fileName))); }

bool TFileMutex::Acquire(StringView fileName) {
  Release();
  const std::string key = LockPathFor(ToUTF8(fileName));
  const bool forever = FTimeout == INFINITE;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(forever ? 0 : FTimeout);
  const auto self = std::this_thread::get_id();
  OwnerTable& t = Table();
  {
    std::unique_lock lock(t.mu);
    Owner& o = t.owners[key];
    if (o.depth > 0 && o.thread == self) {
      ++o.depth;
      FLockPath = key;
      FMustRelease = true;
      return true;
    }
    auto free = [&] { return t.owners[key].depth == 0; };
    if (forever) t.freed.wait(lock, free);
    else if (!t.freed.wait_until(lock, deadline, free)) TimedOut(FTimeout, fileName);  // entry stays: held
    Owner& mine = t.owners[key];
    mine.thread = self;
    mine.depth = 1;  // claimed in this process; other threads now wait on the table
  }
  auto unclaim = [&] {
    std::lock_guard lock(t.mu);
    t.owners.erase(key);
    t.freed.notify_all();
  };
  int fd = -1;
  try {
    EnsureFolder(ToUTF8(LockFolder()));
    fd = OpenLockFile(key);
  } catch (...) {
    unclaim();
    throw;
  }
  // flock has no time-out: poll, backing off to 20 ms between attempts.
  int pause = 1;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err != EWOULDBLOCK && err != EINTR) {
      close(fd);
      unclaim();
      CannotCreate(err);
    }
    if (!forever && std::chrono::steady_clock::now() >= deadline) {
      close(fd);
      unclaim();
      TimedOut(FTimeout, fileName);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    pause = pause < 20 ? pause * 2 : 20;
  }
  {
    std::lock_guard lock(t.mu);
    t.owners[key].fd = fd;
  }
  FLockPath = key;
  FMustRelease = true;
  return true;
}

void TFileMutex::Release() noexcept {
  if (!FMustRelease) return;
  FMustRelease = false;
  OwnerTable& t = Table();
  std::lock_guard lock(t.mu);
  auto it = t.owners.find(FLockPath);
  FLockPath.clear();
  if (it == t.owners.end()) return;
  if (--it->second.depth > 0) return;
  if (it->second.fd >= 0) {
    flock(it->second.fd, LOCK_UN);
    close(it->second.fd);
  }
  t.owners.erase(it);
  t.freed.notify_all();
}

}  // namespace taskelo

#include "tools/qxcmd/console_output.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "core/base/secrets/secret_registry.h"
#include "core/base/strings.h"

namespace taskelo {

namespace {

// How long bytes held back at the end of a read (the beginning of a password) wait for a read
// that may continue them.
constexpr auto cHold = std::chrono::milliseconds(50);
// One read takes at most this much; a pump reads a pipe at most cReadsPerPump times before it
// lets the runner's own lines go, so a writer that never pauses cannot hold them up.
constexpr std::size_t cReadSize = 256 * 1024;
constexpr std::size_t cPipeSize = 1024 * 1024;
constexpr int cReadsPerPump = 4;
// How long the last words of an end at once wait for another writer.
constexpr auto cLastWordsWait = std::chrono::seconds(1);

// EPIPE once standard output's reader has gone; another error once a write to it failed so.
std::atomic<int> g_stdoutError{0};
std::atomic<void (*)()> g_goneHandler{nullptr};
// The real descriptors: 1 and 2 until the relay moves them.
std::atomic<int> g_realOut{STDOUT_FILENO};
std::atomic<int> g_realErr{STDERR_FILENO};
// Standard output was closed when the process started (/dev/null holds its number).
std::atomic<bool> g_stdoutClosedAtStart{false};

using Clock = std::chrono::steady_clock;

struct TStream {
  int Pipe = -1;         // the relay pipe's read end
  std::string Held;      // read, not yet written: a password may go on in the next read
  Clock::time_point HeldSince;
};

struct TConsole {
  std::timed_mutex Lock;
  // Guarded by Lock.
  TStream Streams[2];  // standard output, standard error
  bool Relaying = false;
  bool Closed = false;  // the last line went out: nothing more is relayed
  std::string ReadBuffer;
  std::string Shown;
};

// Never destroyed: the relay thread may still run while static objects are torn down.
TConsole& Console() {
  static auto* console = new TConsole();
  return *console;
}

void StdoutFailed(int error) {
  int none = 0;
  if (g_stdoutError.compare_exchange_strong(none, error))
    if (auto handler = g_goneHandler.load()) handler();
}

// Writes all of text to a real descriptor. A descriptor that does not block (a terminal or pipe
// shared with another program that set it so) is waited for.
void WriteAll(bool toOut, std::string_view text) {
  if (text.empty()) return;
  if (toOut) {
    if (g_stdoutError.load() != 0) return;
    if (g_stdoutClosedAtStart.load()) {
      StdoutFailed(EBADF);
      return;
    }
  }
  const int fd = toOut ? g_realOut.load() : g_realErr.load();
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n >= 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd writable{fd, POLLOUT, 0};
      poll(&writable, 1, -1);
      continue;
    }
    if (!toOut) return;  // standard error: that text is lost
    // A terminal that hung up answers EIO: its reader has gone, as a closed pipe's has.
    const int error = errno;
    StdoutFailed(error == EPIPE || (error == EIO && isatty(fd)) ? EPIPE : error);
    return;
  }
}

// UTF-8 decoded to UTF-16, each byte that is no part of a well-formed character kept as a lone
// low surrogate U+DC80..U+DCFF (which well-formed UTF-8 cannot give): encoded again, the text
// gives back the very bytes, binary output included.
void DecodeKeepingBytes(std::string_view bytes, String& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  out.resize(n);  // never more units than bytes
  char16_t* to = out.data();
  std::size_t j = 0;
  for (std::size_t i = 0; i < n;) {
    // Most output is ASCII: eight bytes at a time while none has its high bit.
    std::uint64_t eight;
    while (i + 8 <= n && (std::memcpy(&eight, p + i, 8), (eight & 0x8080808080808080ull) == 0)) {
      for (int k = 0; k < 8; ++k) to[j++] = p[i + k];
      i += 8;
    }
    if (i >= n) break;
    const unsigned c = p[i];
    if (c < 0x80) {
      to[j++] = static_cast<char16_t>(c);
      ++i;
      continue;
    }
    std::size_t length = 0;
    char32_t code = 0;
    unsigned low = 0x80, high = 0xBF;  // the second byte's range
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      code = c & 0x0F;
      if (c == 0xE0) low = 0xA0;   // no overlong form
      if (c == 0xED) high = 0x9F;  // no surrogate
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      code = c & 0x07;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    }
    bool wellFormed = length > 0 && i + length <= n;
    for (std::size_t k = 1; wellFormed && k < length; ++k) {
      const unsigned b = p[i + k];
      if (b < (k == 1 ? low : 0x80u) || b > (k == 1 ? high : 0xBFu))
        wellFormed = false;
      else
        code = (code << 6) | (b & 0x3F);
    }
    if (!wellFormed) {
      to[j++] = static_cast<char16_t>(0xDC00 + c);
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      to[j++] = static_cast<char16_t>(0xD800 + (code >> 10));
      to[j++] = static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      to[j++] = static_cast<char16_t>(code);
    }
    i += length;
  }
  out.resize(j);
}

// The bytes DecodeKeepingBytes read for text (appended to out), or their number.
template <class TSink>
void EncodeKeepingBytes(StringView text, TSink&& put) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    if (c < 0x80) {
      put(static_cast<char>(c));
    } else if (c < 0x800) {
      put(static_cast<char>(0xC0 | (c >> 6)));
      put(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (IsHighSurrogate(static_cast<char16_t>(c)) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      const char32_t code = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      put(static_cast<char>(0xF0 | (code >> 18)));
      put(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      put(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      put(static_cast<char>(0x80 | (code & 0x3F)));
      ++i;
    } else if (c >= 0xDC80 && c <= 0xDCFF) {
      put(static_cast<char>(c - 0xDC00));  // a byte kept as it came
    } else {
      put(static_cast<char>(0xE0 | (c >> 12)));
      put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      put(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
}

std::size_t EncodedLength(StringView text) {
  std::size_t n = 0;
  EncodeKeepingBytes(text, [&n](char) { ++n; });
  return n;
}

// The bytes at the end that begin a character the next read completes (0 to 3).
std::size_t IncompleteTail(std::string_view bytes) {
  for (std::size_t k = 1; k <= 3 && k <= bytes.size(); ++k) {
    const unsigned c = static_cast<unsigned char>(bytes[bytes.size() - k]);
    if (c >= 0x80 && c < 0xC0) continue;  // a continuation byte
    const std::size_t needs = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return needs > k ? k : 0;
  }
  return 0;
}

// Whether a password occurs across position cut of text: masking the text on both sides apart
// then differs from masking it whole. Only the units a password of at most longest units could
// cover are looked at.
bool MaskedAcross(const String& text, std::size_t cut, std::size_t longest) {
  const std::size_t from = cut - std::min(cut, longest - 1);
  const std::size_t to = std::min(text.size(), cut + longest - 1);
  const String window = text.substr(from, to - from);
  if (!TSecretRegistry::Occurs(window)) return false;
  return TSecretRegistry::Mask(window) !=
         TSecretRegistry::Mask(text.substr(from, cut - from)) + TSecretRegistry::Mask(text.substr(cut, to - cut));
}

void Emit(int index, bool final);

// Reads what a pipe holds (a bounded amount) and writes it; final: the bytes held back too. False
// once every write end is closed (something closed descriptor 1 or 2 of this process, and no
// program holds it).
bool Pump(int index, bool final) {
  TConsole& console = Console();
  TStream& stream = console.Streams[index];
  // Without memory for a read or for what it holds, what the stream held is dropped, never shown
  // unmasked.
  if (console.ReadBuffer.size() < cReadSize) {
    try {
      console.ReadBuffer.resize(cReadSize);
    } catch (...) {
      stream.Held.clear();
      return true;
    }
  }
  bool open = true;
  for (int reads = 0; stream.Pipe >= 0 && reads < cReadsPerPump;) {
    const ssize_t n = ::read(stream.Pipe, console.ReadBuffer.data(), cReadSize);
    if (n < 0 && errno == EINTR) continue;
    open = n != 0;
    if (n <= 0) break;  // empty (EAGAIN), or the end
    ++reads;
    if (stream.Held.empty() && TSecretRegistry::Empty()) {
      // Nothing to mask, nothing held: the read goes out as it is.
      WriteAll(index == 0, std::string_view(console.ReadBuffer.data(), static_cast<std::size_t>(n)));
      if (static_cast<std::size_t>(n) < cReadSize) break;
      continue;
    }
    try {
      stream.Held.append(console.ReadBuffer.data(), static_cast<std::size_t>(n));
    } catch (...) {
      stream.Held.clear();
      break;
    }
    Emit(index, false);
    if (static_cast<std::size_t>(n) < cReadSize) break;  // a short read emptied the pipe
  }
  if (final || !open) Emit(index, true);
  return open;
}

// Both pipes; one system call finds which hold anything.
void PumpAll(bool final) {
  TConsole& console = Console();
  if (!console.Relaying || console.Closed) return;
  pollfd fds[2] = {{console.Streams[0].Pipe, POLLIN, 0}, {console.Streams[1].Pipe, POLLIN, 0}};
  const int ready = poll(fds, 2, 0);
  for (int i = 0; i < 2; ++i) {
    if (ready < 0 || (ready > 0 && fds[i].revents != 0))  // a failed poll: reads that do not block tell
      Pump(i, final);
    else if (final)
      Emit(i, true);
  }
}

// Writes what can go of what a stream holds.
void Emit(int index, bool final) {
  TConsole& console = Console();
  TStream& stream = console.Streams[index];
  if (stream.Held.empty()) return;
  console.Shown.clear();
  try {
    TakeMaskedOutput(stream.Held, final, console.Shown);
  } catch (...) {
    // Masking could not be done (memory): the text is dropped, never shown unmasked.
    stream.Held.clear();
    return;
  }
  if (!stream.Held.empty()) stream.HeldSince = Clock::now();
  WriteAll(index == 0, console.Shown);
}

void Relay() {
  TConsole& console = Console();
  pollfd fds[2];
  {
    std::lock_guard<std::timed_mutex> lock(console.Lock);
    for (int i = 0; i < 2; ++i) fds[i] = pollfd{console.Streams[i].Pipe, POLLIN, 0};
  }
  int timeout = -1;
  for (;;) {
    const int ready = poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) {
      std::this_thread::sleep_for(cHold);  // out of resources: try again in a moment
      continue;
    }
    std::lock_guard<std::timed_mutex> lock(console.Lock);
    if (console.Closed) return;
    const auto now = Clock::now();
    timeout = -1;
    for (int i = 0; i < 2; ++i) {
      TStream& stream = console.Streams[i];
      if (ready > 0 && fds[i].revents != 0) {
        if (!Pump(i, false)) fds[i].fd = -1;  // no writer is left: poll no more
      } else if (!stream.Held.empty() && now - stream.HeldSince >= cHold) {
        Emit(i, true);  // nothing went on with it
      }
      if (stream.Held.empty()) continue;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(stream.HeldSince + cHold - now).count();
      const int wait = static_cast<int>(std::clamp<long long>(left, 1, 1000));
      timeout = timeout < 0 ? wait : std::min(timeout, wait);
    }
  }
}

}  // namespace

void TakeMaskedOutput(std::string& bytes, bool final, std::string& out) {
  if (bytes.empty()) return;
  if (TSecretRegistry::Empty()) {
    out += bytes;
    bytes.clear();
    return;
  }
  const std::size_t longest = TSecretRegistry::Longest();
  const std::size_t tail = final ? 0 : IncompleteTail(bytes);
  thread_local String text;  // kept: a read's worth is decoded for every read
  DecodeKeepingBytes(std::string_view(bytes).substr(0, bytes.size() - tail), text);
  std::size_t cut = text.size();
  if (!final) {
    // Held: an end that a password begins with (the next piece may complete it), and whatever a
    // password found whole crosses the cut from before it.
    cut -= TSecretRegistry::PendingLength(text);
    while (longest > 1 && cut > 0 && cut < text.size() && MaskedAcross(text, cut, longest))
      cut -= std::min(cut, longest - 1);
    if (cut > 0 && IsHighSurrogate(text[cut - 1])) --cut;
  }
  if (cut == 0) return;
  // The decoding gives one byte back for each it read: what is held is counted, not what goes.
  const std::size_t used = bytes.size() - tail - EncodedLength(StringView(text).substr(cut));
  if (cut < text.size()) text.resize(cut);
  String masked;
  const String& shown = TSecretRegistry::Mask(text, masked);
  if (&shown == &text)
    out.append(bytes, 0, used);
  else {
    out.reserve(out.size() + shown.size());
    EncodeKeepingBytes(shown, [&out](char c) { out += c; });
  }
  bytes.erase(0, used);
}

void ReserveStandardHandles() noexcept {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number: this one.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
    if (fd == STDOUT_FILENO) g_stdoutClosedAtStart.store(true);
  }
}

void StartConsoleRelay() {
  TConsole& console = Console();
  std::lock_guard<std::timed_mutex> lock(console.Lock);
  if (console.Relaying) return;
  // The real descriptors, closed in every program started; the pipes' ends this process keeps too.
  const int out = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  const int err = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  int pipes[2][2] = {{-1, -1}, {-1, -1}};
  bool ready = out >= 0 && err >= 0 && pipe2(pipes[0], O_CLOEXEC) == 0 && pipe2(pipes[1], O_CLOEXEC) == 0;
  for (int i = 0; ready && i < 2; ++i) {
    ready = fcntl(pipes[i][0], F_SETFL, O_NONBLOCK) == 0;
    // Room for a writer's large writes, so it wakes the relay less often (where the system
    // allows that size; else the default stays).
    fcntl(pipes[i][0], F_SETPIPE_SZ, static_cast<int>(cPipeSize));
  }
  if (ready) {
    console.Streams[0].Pipe = pipes[0][0];
    console.Streams[1].Pipe = pipes[1][0];
    try {
      std::thread(Relay).detach();  // it starts once this lock is let go
    } catch (...) {
      ready = false;
    }
  }
  if (!ready) {
    for (int fd : {out, err, pipes[0][0], pipes[0][1], pipes[1][0], pipes[1][1]})
      if (fd >= 0) close(fd);
    console.Streams[0].Pipe = console.Streams[1].Pipe = -1;
    return;
  }
  // What stdio holds goes where it was meant to; from here on, what anyone writes to 1 and 2
  // passes the relay. The new 1 and 2 are inherited by children (dup2 clears close-on-exec).
  std::fflush(stdout);
  std::fflush(stderr);
  g_realOut.store(out);
  g_realErr.store(err);
  dup2(pipes[0][1], STDOUT_FILENO);
  dup2(pipes[1][1], STDERR_FILENO);
  close(pipes[0][1]);
  close(pipes[1][1]);
  // stdio would buffer a pipe by blocks: a library printing through it shows each line as it
  // does on a terminal.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  console.Relaying = true;
}

void ConsoleWrite(int fd, std::string_view text) {
  // What stdio holds for the stream goes first (into the pipe, taken just below). Outside the
  // lock: a full pipe waits for the relay, which needs the lock.
  std::fflush(fd == STDOUT_FILENO ? stdout : stderr);
  TConsole& console = Console();
  std::lock_guard<std::timed_mutex> lock(console.Lock);
  PumpAll(true);
  WriteAll(fd == STDOUT_FILENO, text);
}

void ConsoleWriteLast(std::string_view text) {
  std::fflush(stdout);
  std::fflush(stderr);
  TConsole& console = Console();
  std::lock_guard<std::timed_mutex> lock(console.Lock);
  PumpAll(true);
  WriteAll(true, text);
  console.Closed = true;
}

void ConsoleLastWords(std::string_view errText, std::string_view outText) {
  TConsole& console = Console();
  std::unique_lock<std::timed_mutex> lock(console.Lock, std::defer_lock);
  // A writer stuck on a stalled output keeps the lock: the words go out all the same.
  if (lock.try_lock_for(cLastWordsWait)) {
    PumpAll(true);
    console.Closed = true;
  }
  WriteAll(false, errText);
  WriteAll(true, outText);
}

int ConsoleOutHandle() noexcept { return g_realOut.load(); }

void SetConsoleGoneHandler(void (*handler)()) { g_goneHandler.store(handler); }
bool ConsoleGone() { return g_stdoutError.load() == EPIPE; }
int ConsoleFailure() {
  const int error = g_stdoutError.load();
  return error == EPIPE ? 0 : error;
}

}  // namespace taskelo

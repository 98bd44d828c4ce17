#include "core/foundation/process/pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include "core/base/exceptions.h"
#include "core/base/format.h"
#include "core/base/io/encoding.h"
#include "platform/process/child_process.h"

namespace taskelo {

namespace {

void CloseHandle(std::atomic<int>& handle) {
  int fd = handle.exchange(-1);
  if (fd >= 0) close(fd);
}

// A write to a pipe whose reader has gone sends SIGPIPE, which would end the whole process.
// The signal is held back on this thread for the write and swallowed if the write raised it.
class TSigPipeGuard {
 public:
  TSigPipeGuard() {
    sigemptyset(&FSet);
    sigaddset(&FSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &FSet, &FOld);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    FWasPending = sigismember(&pending, SIGPIPE) == 1;
  }
  ~TSigPipeGuard() { pthread_sigmask(SIG_SETMASK, &FOld, nullptr); }
  void Swallow() {
    if (FWasPending) return;
    timespec zero{};
    sigtimedwait(&FSet, nullptr, &zero);
  }

 private:
  sigset_t FSet;
  sigset_t FOld;
  bool FWasPending = false;
};

}  // namespace

// ---- TZBPipe ----

TZBPipe::~TZBPipe() { CloseHandles(); }

void TZBPipe::CloseRead() { CloseHandle(FReadHandle); }
void TZBPipe::CloseWrite() { CloseHandle(FWriteHandle); }
void TZBPipe::CloseHandles() {
  CloseRead();
  CloseWrite();
}

int TZBPipe::BytesAvailable() {
  if (!CanRead()) return 0;
  int n = ReceiveLength();
  return n < 0 ? 0 : n;
}

int TZBPipe::ReceiveLength() {
  int n = 0;
  if (ioctl(ReadHandle(), FIONREAD, &n) != 0) {
    FLastError.store(errno);
    FLastBytes.store(0);
    return -1;
  }
  FLastError.store(0);
  FLastBytes.store(n);
  return n;
}

int TZBPipe::ReadBuffer(void* buffer, int length) {
  if (length <= 0) return 0;
  ssize_t r;
  do {
    r = read(ReadHandle(), buffer, static_cast<std::size_t>(length));
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    FLastError.store(errno);
    return -1;
  }
  return static_cast<int>(r);
}

int TZBPipe::WriteBuffer(const void* buffer, int length) {
  const int fd = WriteHandle();
  if (fd < 0) return -1;
  TSigPipeGuard guard;
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  int done = 0;
  while (done < length) {
    ssize_t w = write(fd, p + done, static_cast<std::size_t>(length - done));
    if (w > 0) {
      done += static_cast<int>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The child has not read what it was given yet; wait for room unless asked to give up.
      if (FCancelWrites.IsSet()) {
        FLastError.store(ECANCELED);
        return -1;
      }
      pollfd fds[2] = {{fd, POLLOUT, 0}, {FCancelWrites.Handle(), POLLIN, 0}};
      poll(fds, 2, -1);
      continue;
    }
    const int err = w < 0 ? errno : EIO;
    if (err == EPIPE) guard.Swallow();
    FLastError.store(err);
    return -1;
  }
  FLastError.store(0);
  return done;
}

int TZBPipe::WriteString(StringView text) {
  const std::string bytes = ToUTF8(text);
  return WriteBuffer(bytes.data(), static_cast<int>(bytes.size()));
}

int TZBPipe::WriteLn(StringView text) { return WriteString(String(text) + u"\r\n"); }

std::unique_ptr<TZBPipe> CreateRedirectionPipe(bool forInput) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    const int err = errno;
    throw EOSError(u"Could not create pipe handles for redirect : " + SysErrorMessage(err), err);
  }
  if (forInput) {
    int flags = fcntl(fds[1], F_GETFL);
    if (flags < 0 || fcntl(fds[1], F_SETFL, flags | O_NONBLOCK) != 0) {
      const int err = errno;
      close(fds[0]);
      close(fds[1]);
      throw EOSError(u"Could not duplicate pipe " + SysErrorMessage(err), err);
    }
  }
  return std::make_unique<TZBPipe>(fds[0], fds[1]);
}

// ---- TZBPipeThread ----

void TZBPipeThread::Execute() {
  while (OkToExecute()) PipeThreadExecute();
  OnComplete();
  FDone.store(true);
}

void TZBPipeThread::ShutDown() {
  Terminate();
  Wake();
  if (!Started()) return;
  WaitFor();
}

// ---- TZBPipeReader ----

TZBPipeReader::TZBPipeReader(TZBPipe* pipe, const TEncoding* encoding, TProcessReadProc readProc)
    : TZBPipeThread(pipe, u"PipeReader"),
      FReadProc(std::move(readProc)),
      FCutter(encoding),
      FBuffer(kBufferSize) {
  Start();
}

TZBPipeReader::~TZBPipeReader() {
  try {
    ShutDown();
  } catch (...) {
  }
}

void TZBPipeReader::DrainAvailable() {
  // Takes what the pipe held when the drain began and no more, so a program left running that
  // keeps writing cannot hold the shut-down up.
  int budget = FPipe->BytesAvailable();
  while (budget > 0) {
    int got = -1;
    try {
      got = FPipe->ReadBuffer(FBuffer.data(), std::min(budget, kBufferSize));
    } catch (...) {
      got = 0;
    }
    if (got <= 0) break;
    budget -= got;
    AddToString(FBuffer.data(), static_cast<std::size_t>(got));
  }
}

void TZBPipeReader::PipeThreadExecute() {
  const int fd = FPipe->ReadHandle();
  if (fd < 0) {
    FAtEnd = true;
    return;
  }
  pollfd fds[2] = {{fd, POLLIN, 0}, {FWake.Handle(), POLLIN, 0}};
  if (poll(fds, 2, -1) < 0) {
    if (errno == EINTR) return;
    FAtEnd = true;  // nothing more can be learnt from this pipe
    return;
  }
  // Data first: a shut-down that comes with data waiting still takes it in OnComplete.
  if (fds[0].revents == 0) return;
  int got = -1;
  try {
    got = FPipe->ReadBuffer(FBuffer.data(), kBufferSize);
  } catch (...) {
    got = -1;
  }
  // No byte from a readable pipe: every write end is closed (or the pipe failed).
  if (got <= 0) {
    FAtEnd = true;
    return;
  }
  AddToString(FBuffer.data(), static_cast<std::size_t>(got));
}

void TZBPipeReader::OnComplete() {
  // A shut-down before the end: take what the pipe holds now (the program may have written its
  // last output just before it ended).
  if (FPipe && !FAtEnd) DrainAvailable();
  FCutter.Finish(FReadProc);
}

void TZBPipeReader::AddToString(const std::uint8_t* data, std::size_t size) { FCutter.Add(data, size, FReadProc); }

// ---- TZBLineCutter ----

namespace {

// Whether the encoding's bytes can be cut into lines as they come: every control character is the
// one byte of the same value, and no other byte decodes to one. UTF-8 is such (the bytes of a
// longer character are all above 0x7F), and so are the single-byte code pages built on ASCII.
bool CutsAsBytes(const TEncoding* encoding) {
  if (encoding->CodePage() == 65001) return true;
  if (!encoding->IsSingleByte()) return false;
  static std::mutex lock;
  static std::vector<std::pair<const TEncoding*, bool>> known;  // encodings live for the process
  std::lock_guard<std::mutex> guard(lock);
  for (const auto& [e, asBytes] : known)
    if (e == encoding) return asBytes;
  bool asBytes = true;
  for (int b = 0; b < 256 && asBytes; ++b) {
    const std::uint8_t byte = static_cast<std::uint8_t>(b);
    const String c = encoding->GetString(&byte, 1);
    asBytes = b < 32 ? c.size() == 1 && c[0] == byte : c.size() != 1 || c[0] >= 32;
  }
  known.emplace_back(encoding, asBytes);
  return asBytes;
}

}  // namespace

TZBLineCutter::TZBLineCutter(const TEncoding* encoding, std::size_t maxLineBytes)
    : FEncoding(encoding ? encoding : TEncoding::UTF8()),
      FLineEncoding(CutsAsBytes(FEncoding) ? FEncoding : TEncoding::UTF8()),
      FMaxLineBytes(maxLineBytes) {}

void TZBLineCutter::Finish(const TProcessReadProc& proc) {
  if (!FPartialChar.empty()) {
    const std::string text = ToUTF8(FEncoding->GetString(FPartialChar.data(), FPartialChar.size()));
    FPartialChar.clear();
    AddBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), proc);
  }
  // A CR at the very end stays in the last line.
  if (FPendingCR) {
    const std::uint8_t cr = '\r';
    Append(&cr, 1);
  }
  FPendingCR = false;
  if (!FLine.empty() && !FSkipping) EndLine(proc);
  FSkipping = false;
  std::string().swap(FLine);
}

void TZBLineCutter::EndLine(const TProcessReadProc& proc) {
  const String line = FLineEncoding->GetString(reinterpret_cast<const std::uint8_t*>(FLine.data()), FLine.size());
  FLine.clear();
  // A long line's room is not kept (nor held while the line is handed over).
  if (FLine.capacity() > (std::size_t{1} << 20)) std::string().swap(FLine);
  if (proc) proc(line);
}

void TZBLineCutter::Append(const std::uint8_t* data, std::size_t size) {
  if (FSkipping || size == 0) return;
  const std::size_t needed = FLine.size() + size;
  if (needed > FMaxLineBytes) {
    // Too long to hold: dropped, and skipped to its end.
    if (FOverlong == 0) FOverlong = needed;
    FSkipping = true;
    std::string().swap(FLine);
    return;
  }
  // Grown by doubling, but never beyond the limit.
  if (needed > FLine.capacity()) FLine.reserve(std::min(std::max(needed, 2 * FLine.capacity()), FMaxLineBytes));
  FLine.append(reinterpret_cast<const char*>(data), size);
}

void TZBLineCutter::Add(const std::uint8_t* data, std::size_t size, const TProcessReadProc& proc) {
  if (FLineEncoding == FEncoding) {
    AddBytes(data, size, proc);
    return;
  }
  // Keep back the start of a character whose remaining bytes have not arrived yet.
  std::vector<std::uint8_t> joined;
  if (!FPartialChar.empty()) {
    joined.swap(FPartialChar);
    joined.insert(joined.end(), data, data + size);
    data = joined.data();
    size = joined.size();
  }
  const std::size_t tail = FEncoding->IncompleteTailLength(data, size);
  if (tail > 0) FPartialChar.assign(data + size - tail, data + size);
  // Only the new text is decoded: the line so far is never looked at again.
  const std::string text = ToUTF8(FEncoding->GetString(data, size - tail));
  AddBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), proc);
}

void TZBLineCutter::AddBytes(const std::uint8_t* data, std::size_t size, const TProcessReadProc& proc) {
  std::size_t i = 0;
  while (i < size) {
    if (FSkipping) {
      // The rest of a line too long to hold, up to its line break.
      const void* lf = std::memchr(data + i, '\n', size - i);
      if (!lf) {
        FPendingCR = false;
        return;
      }
      i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - data) + 1;
      FSkipping = false;
      FPendingCR = false;
      continue;
    }
    if (FPendingCR) {
      // A CR ends the line when an LF follows it, also in the next piece; else it is text.
      FPendingCR = false;
      if (data[i] == '\n') {
        ++i;
        EndLine(proc);
        continue;
      }
      const std::uint8_t cr = '\r';
      Append(&cr, 1);
      continue;
    }
    std::size_t plain = i;
    while (plain < size && data[plain] >= 32) ++plain;
    Append(data + i, plain - i);
    if (plain == size) break;
    const std::uint8_t c = data[plain];
    i = plain + 1;
    if (c == 0) {
      const std::uint8_t blank = ' ';
      Append(&blank, 1);
    } else if (c == '\n') {
      if (FSkipping)
        FSkipping = false;
      else
        EndLine(proc);
    } else if (c == '\r') {
      FPendingCR = true;
    } else if (c == '\t') {
      Append(&c, 1);
    }
    // Other control characters (a bell, a backspace ...) are dropped.
  }
}

// ---- TZBPipeWriter ----

TZBPipeWriter::TZBPipeWriter(TZBPipe* pipe) : TZBPipeThread(pipe, u"PipeWriter") { Start(); }

TZBPipeWriter::~TZBPipeWriter() {
  try {
    ShutDown();
  } catch (...) {
  }
}

void TZBPipeWriter::Write(StringView text) {
  {
    TCriticalSectionLock lock(FLock);
    FBuffer.append(text);
  }
  FEvent.SetEvent();
}

void TZBPipeWriter::PipeThreadExecute() {
  if (Terminated()) return;
  FState.store(wsBlocking);
  FEvent.WaitFor(INFINITE);
  FState.store(wsNone);
  if (Terminated()) return;
  TCriticalSectionLock lock(FLock);
  FState.store(wsWriting);
  if (!FBuffer.empty() && FPipe) {
    FPipe->WriteString(FBuffer);
    FBuffer.clear();
  }
  FState.store(wsNone);
}

void TZBPipeWriter::ShutDown() {
  Terminate();
  if (FPipe) FPipe->CancelWrites();
  // Always wake the thread: it may be just about to block, where a test of the state would
  // miss it and the wait below would never end.
  FEvent.SetEvent();
  if (FState.load() == wsWriting) {
    TCriticalSectionLock lock(FLock);
  }
  TZBPipeThread::ShutDown();
}

std::uint32_t PumpChildOutput(TChildProcess& child, TZBPipe* const (&streams)[2], TEvent* stop,
                              std::uint32_t timeoutMs, const TOutputPumpSteps& steps) {
  const std::uint64_t start = MonotonicMs();
  bool open[2] = {streams[0] != nullptr, streams[1] != nullptr};
  bool ended = false;
  std::uint64_t outputDeadline = 0;
  std::uint32_t code = 0;
  const auto take = [&](TPumpEnd how) {
    code = steps.end(how);
    ended = true;
    outputDeadline = MonotonicMs() + kChildOutputEndWaitMs;
  };
  for (;;) {
    const std::uint64_t now = MonotonicMs();
    if (!ended && timeoutMs != 0 && now - start >= timeoutMs) take(TPumpEnd::TimedOut);
    if (ended && now >= outputDeadline) break;
    pollfd fds[4];
    int role[4];  // 0, 1: a stream; 2: the child; 3: the stop
    nfds_t count = 0;
    for (int i = 0; i < 2; ++i)
      if (open[i]) {
        fds[count] = pollfd{streams[i]->ReadHandle(), POLLIN, 0};
        role[count++] = i;
      }
    if (ended && count == 0) break;
    if (!ended) {
      fds[count] = pollfd{child.Handle(), POLLIN, 0};
      role[count++] = 2;
      if (stop) {
        fds[count] = pollfd{stop->Handle(), POLLIN, 0};
        role[count++] = 3;
      }
    }
    int wait = -1;
    if (ended)
      wait = static_cast<int>(outputDeadline - now);
    else if (timeoutMs != 0)
      wait = static_cast<int>(std::min<std::uint64_t>(start + timeoutMs - now, 0x7FFFFFFF));
    const int ready = poll(fds, count, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      RaiseLastOSError();
    }
    if (ready == 0) continue;  // a deadline: the next turn takes it
    for (nfds_t i = 0; i < count; ++i)
      if (role[i] < 2 && fds[i].revents != 0 && steps.read(role[i]) <= 0) open[role[i]] = false;
    if (!ended && steps.overlong()) {
      take(TPumpEnd::Overlong);
      continue;
    }
    for (nfds_t i = 0; i < count && !ended; ++i) {
      if (fds[i].revents == 0) continue;
      if (role[i] == 2)
        take(TPumpEnd::Exited);
      else if (role[i] == 3 && stop->TryConsume())
        take(TPumpEnd::Stopped);
    }
  }
  return code;
}

String OverlongLineMessage(bool standardError, const String& program) {
  return Format(u"A line of the %s of %s grew past %s bytes, the most one line of a program's output may hold: the "
                u"program was ended.",
                {String(standardError ? u"standard error" : u"output"), program,
                 UIntToStr(TZBLineCutter::kMaxLineBytes)});
}

}  // namespace taskelo

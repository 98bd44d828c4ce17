// Pipes between this process and a child, and the threads that read and write them.
//
// TZBPipe holds the two ends of an anonymous pipe as descriptors (-1 when closed). A reader
// thread (TZBPipeReader) drains one captured output stream, decodes it and cuts it into lines;
// a writer thread (TZBPipeWriter) feeds standard input with the text queued by Write.
//
// What stays true:
// - A reader hands every line to its line procedure on its own thread, in order; the text after
//   the last line break is handed over when the thread stops. Multi-byte characters split
//   between two reads are decoded whole.
// - A reader sleeps in poll on its pipe and a wake-up event: it reads as soon as bytes arrive,
//   ends by itself when every write end is closed (the stream's end), and a shut-down wakes it.
// - When a reader is shut down it first takes what is still in the pipe, so a program's last
//   output is not lost however quickly it ended.
// - Shutting a writer down never hangs on a child that does not read its input: the pending
//   write is abandoned.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/strings.h"
#include "core/base/sync.h"
#include "core/base/threads.h"

namespace taskelo {

class TEncoding;

class TZBPipe {
 public:
  TZBPipe(int readHandle, int writeHandle) : FReadHandle(readHandle), FWriteHandle(writeHandle) {}
  ~TZBPipe();
  TZBPipe(const TZBPipe&) = delete;
  TZBPipe& operator=(const TZBPipe&) = delete;

  int ReadHandle() const noexcept { return FReadHandle.load(); }
  int WriteHandle() const noexcept { return FWriteHandle.load(); }
  bool CanRead() const noexcept { return ReadHandle() >= 0; }
  bool CanWrite() const noexcept { return WriteHandle() >= 0; }
  void CloseRead();
  void CloseWrite();
  void CloseHandles();

  // Bytes waiting in the pipe: 0 without a read end or when the query fails (the error is kept
  // in LastError).
  int BytesAvailable();
  // The same without the read-end test; -1 when the query fails.
  int ReceiveLength();
  // Reads up to length bytes: the number read (0 at end of data), -1 on failure.
  int ReadBuffer(void* buffer, int length);
  // Writes all bytes: the number written, -1 without a write end or on failure (a reader that
  // has gone away is a failure, not a signal).
  int WriteBuffer(const void* buffer, int length);
  // The text as UTF-8.
  int WriteString(StringView text);
  // The text followed by CR LF.
  int WriteLn(StringView text);

  // Makes a write that waits for room in the pipe give up (the writer is shutting down).
  void CancelWrites() { FCancelWrites.SetEvent(); }

  int LastError() const noexcept { return FLastError.load(); }
  int LastBytes() const noexcept { return FLastBytes.load(); }

 private:
  std::atomic<int> FReadHandle;
  std::atomic<int> FWriteHandle;
  std::atomic<int> FLastError{0};
  std::atomic<int> FLastBytes{0};
  TEvent FCancelWrites{true, false};
};

// A pipe to redirect one standard handle of a child. For output (forInput false) this process
// keeps the read end; for input it keeps the write end, which does not block so a shut-down
// writer can give up. Both ends are closed in other children; the spawn hands the child's end
// over. Raises EOSError "Could not create pipe handles for redirect : " + the system message.
std::unique_ptr<TZBPipe> CreateRedirectionPipe(bool forInput);

// Base of the pipe threads: runs PipeThreadExecute while OkToExecute, then OnComplete.
// PipeThreadExecute blocks until there is something to do (it never spins); Wake makes it
// return so that a shut-down is seen at once. A derived class starts the thread at the end of
// its constructor and shuts it down in its destructor.
class TZBPipeThread : public TThread {
 public:
  TZBPipeThread(TZBPipe* pipe, String name) : TThread(std::move(name)), FPipe(pipe) {}
  // Asks the thread to stop and waits for it.
  virtual void ShutDown();
  bool Done() const noexcept { return FDone.load(); }

 protected:
  virtual bool OkToExecute() { return !Terminated(); }
  virtual void PipeThreadExecute() = 0;
  virtual void OnComplete() {}
  // Makes a blocked PipeThreadExecute return.
  virtual void Wake() {}
  void Execute() override;

  TZBPipe* const FPipe;  // not owned; outlives the thread
  std::atomic<bool> FDone{false};
};

class TChildProcess;

// How a wait for a child whose captured output was read meanwhile ended (PumpChildOutput).
enum class TPumpEnd {
  Exited,    // the child ended by itself
  Stopped,   // the stop event was set
  TimedOut,  // the time-out passed
  Overlong,  // a line of its output grew too long to hold
};

// What PumpChildOutput does with what it finds, on the pumping thread.
struct TOutputPumpSteps {
  // One read of captured stream i (0 standard output, 1 standard error), cut into lines: the
  // bytes read, 0 at the stream's end.
  std::function<int(int stream)> read;
  // True once a line grew too long to hold: the child is ended (nothing would take the rest).
  std::function<bool()> overlong;
  // Takes the end of the wait (ends the child when it has not ended) and answers the wait's code.
  std::function<std::uint32_t(TPumpEnd)> end;
};

// How long a child's captured streams are still read once the wait for it has ended: a program
// it started may hold them open, and what that writes later is not the child's output.
inline constexpr std::uint32_t kChildOutputEndWaitMs = 50;

// Waits for a child's end while reading its captured streams as they come: one poll over the
// streams (null: not captured), the child's end, the stop event (null: none; consumed when taken)
// and the time-out (0: none, looked at on every turn, since a child that writes without pause
// keeps the poll busy). Output is read before an end is taken, so what the child wrote before it
// ended is read first. Once the wait has ended, the streams are read to their end for at most
// kChildOutputEndWaitMs. Answers what steps.end answered; raises when the poll fails.
std::uint32_t PumpChildOutput(TChildProcess& child, TZBPipe* const (&streams)[2], TEvent* stop,
                              std::uint32_t timeoutMs, const TOutputPumpSteps& steps);

// The error of a child ended for a line of its output (standard error or output) too long to
// hold; program names it.
String OverlongLineMessage(bool standardError, const String& program);

// Receives one line of a child's output.
using TProcessReadProc = std::function<void(const String& line)>;

// Decodes a stream's bytes and cuts them into lines: a line ends at LF or CR LF; a NUL becomes a
// blank; a CR not before LF stays in the line; other control characters but the tab are dropped.
// A line is held as bytes until it ends and is decoded once, whole: UTF-8 and single-byte code
// pages as they come, other encodings decoded piece by piece (a character split between two
// pieces whole) and held as UTF-8. The time is in proportion to the output, whatever the length of
// its lines.
// A line that grows past the limit is not held: what came of it is dropped, the rest of it up to
// its line break is skipped, OverlongLine says how far it had grown, and the lines after it are
// cut as before. Memory stays within the limit whatever the program writes.
class TZBLineCutter {
 public:
  // The most one line may hold (bytes as held): far beyond any line a program writes for people
  // or tools to read, and little enough to hand over whole.
  static constexpr std::size_t kMaxLineBytes = std::size_t{32} << 20;

  // A null encoding reads UTF-8.
  explicit TZBLineCutter(const TEncoding* encoding, std::size_t maxLineBytes = kMaxLineBytes);
  // Hands every line the piece completes to proc, in order.
  void Add(const std::uint8_t* data, std::size_t size, const TProcessReadProc& proc);
  // Hands the text after the last line break (when there is any) to proc as the last line.
  void Finish(const TProcessReadProc& proc);
  // The bytes the first line that grew past the limit had when it was dropped (more than the
  // limit); 0 while no line has.
  std::size_t OverlongLine() const noexcept { return FOverlong; }
  std::size_t MaxLineBytes() const noexcept { return FMaxLineBytes; }

 private:
  void AddBytes(const std::uint8_t* data, std::size_t size, const TProcessReadProc& proc);
  void Append(const std::uint8_t* data, std::size_t size);
  void EndLine(const TProcessReadProc& proc);

  const TEncoding* FEncoding;      // the program's output
  const TEncoding* FLineEncoding;  // the held line's bytes: FEncoding, or UTF-8
  std::size_t FMaxLineBytes;
  std::vector<std::uint8_t> FPartialChar;  // bytes of a character the next piece completes
  std::string FLine;                       // the line so far
  bool FPendingCR = false;                 // the last piece ended with a CR
  bool FSkipping = false;                  // in a line that grew past the limit
  std::size_t FOverlong = 0;
};

class TZBPipeReader final : public TZBPipeThread {
 public:
  // Starts reading at once. A null encoding reads UTF-8.
  TZBPipeReader(TZBPipe* pipe, const TEncoding* encoding, TProcessReadProc readProc);
  ~TZBPipeReader() override;

  // Cuts decoded text into lines (public for tests; used by the reader thread only).
  void AddToString(const std::uint8_t* data, std::size_t size);

 protected:
  bool OkToExecute() override { return !Terminated() && FPipe != nullptr && !FAtEnd; }
  void PipeThreadExecute() override;
  void OnComplete() override;
  void Wake() override { FWake.SetEvent(); }

 private:
  static constexpr int kBufferSize = 8192;
  // At a shut-down before the stream's end: reads what the pipe holds when it begins.
  void DrainAvailable();

  // Touched by the reader thread only (and by AddToString callers in tests).
  TProcessReadProc FReadProc;
  TZBLineCutter FCutter;
  std::vector<std::uint8_t> FBuffer;
  bool FAtEnd = false;     // the pipe reported its end (reader thread only)
  TEvent FWake{true, false};
};

enum TZBPipeWriterState { wsNone, wsBlocking, wsWriting };

class TZBPipeWriter final : public TZBPipeThread {
 public:
  explicit TZBPipeWriter(TZBPipe* pipe);
  ~TZBPipeWriter() override;

  // Queues text for the child's standard input.
  void Write(StringView text);
  void ShutDown() override;

 protected:
  void PipeThreadExecute() override;

 private:
  TCriticalSection FLock;
  String FBuffer GUARDED_BY(FLock);
  TEvent FEvent{false, false};
  std::atomic<TZBPipeWriterState> FState{wsNone};
};

}  // namespace taskelo

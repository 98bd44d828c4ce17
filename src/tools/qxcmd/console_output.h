// qxcmd's standard output and error. Whatever reaches them passes the password mask, whoever wrote
// it: the runner's own lines (masked where they are made) and what anything else writes to
// descriptors 1 and 2 (a program a script starts, a script's os.write, a native library).
//
// Once the relay runs, descriptors 1 and 2 are the write ends of two pipes, which every child
// inherits in their place; the real output and error are kept on private descriptors that no
// program gets. A thread of its own reads the pipes and writes what they carry to the real
// descriptors with every known password masked. A read ends anywhere, so an end of a read that a
// password begins with waits for the next one (a password split between two writes is still
// masked) and goes out by itself when nothing follows within a moment; any other output goes out
// at once.
//
// What stays true:
// - Order: before the runner writes a line, what the pipes hold goes out (held bytes too), so its
//   lines keep their place among what its children wrote before them. Lines never interleave.
// - Nothing is lost at an end: the last words of an end at once (a second stop signal, an
//   exception nobody caught) go out after what the pipes hold, and the "Return code" line is the
//   last that goes out.
// - A write to the real standard output that fails stops the console: nothing more is written
//   there, and the handler is told once, whichever thread found it. EPIPE (and EIO from a
//   terminal that hung up) means its reader has gone; any other error is a failure of the run's
//   output. A failed write to standard error loses that text only.
#pragma once

#include <string>
#include <string_view>

namespace taskelo {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no file the process
// opens later takes its number; a standard output closed at the start then fails its first write
// (EBADF). Only system calls: for the runner's pre-initialiser.
void ReserveStandardHandles() noexcept;

// Moves descriptors 1 and 2 onto the relay's pipes and starts its thread. Before, and when it
// cannot be done, the console is descriptors 1 and 2 themselves.
void StartConsoleRelay();

// Writes text (masked already) to the real standard output (fd 1) or error (fd 2), after what
// the relay holds.
void ConsoleWrite(int fd, std::string_view text);
// The same for the run's last line: nothing goes out after it.
void ConsoleWriteLast(std::string_view text);
// For an end at once: what the relay holds, then errText to standard error and outText to
// standard output. Waits for another writer at most a moment.
void ConsoleLastWords(std::string_view errText, std::string_view outText);
// The real standard output's descriptor, for a signal handler's last words.
int ConsoleOutHandle() noexcept;

// Standard output's reader has gone (EPIPE), or a write to it failed otherwise: from then on
// nothing more is written there, and the handler, when one is set, is called once, on the
// thread that found it (with the console's lock held). The runner stops the run then.
void SetConsoleGoneHandler(void (*handler)());
bool ConsoleGone();
// The error of a write to standard output that failed for another reason than a reader that
// went away (ENOSPC, EIO, EBADF ...); 0 when none did.
int ConsoleFailure();

// The relay's masking, for one stream: takes from bytes (what was written, in order) what can go
// now, every known password masked, appending it to out and erasing it from bytes. final: all of
// it; otherwise all but an end that a password begins with (and a character's first bytes). Bytes
// that are not UTF-8 pass as they came.
void TakeMaskedOutput(std::string& bytes, bool final, std::string& out);

}  // namespace taskelo

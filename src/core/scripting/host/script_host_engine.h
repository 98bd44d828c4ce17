// Our own engine interface, in place of the platform's script-engine contract: what the script
// site asks of the engine of one language. An engine runs one script session at a time: Open
// starts a fresh global scope, named items make objects visible (as a global name, or with their
// members as global names), ParseScriptText runs the script's top-level code, functions are then
// called by name, and Close ends the session. Script errors are not exceptions: they reach the
// site's OnScriptError with 0-based line and character, as the platform reports them.
//
// Threads: an engine is used by the thread running the script; only Interrupt may be called from
// another thread.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "core/base/sync.h"
#include "platform/com/dispatch.h"

namespace taskelo {

struct TScriptError {
  String Source;       // "JavaScript runtime error", "JavaScript compilation error" ...
  String Description;  // the error's message
  int Line = 0;        // 0-based, in the text handed to the engine; -1 when there is none (a
                       // script stopped before it began or after its last statement)
  int Char = -1;       // 0-based; -1 when the engine does not know it (duktape gives no column)
};

class IScriptHostCallbacks {
 public:
  virtual ~IScriptHostCallbacks() = default;
  virtual void OnScriptError(const TScriptError& error) = 0;
  // A complete line the script wrote to its output (engines that have one). Any thread.
  virtual void OnScriptOutput(const String& line) { (void)line; }
  // Lines (joined by CR LF) that a program the script ran (os.system) wrote to its standard
  // output or, error, its standard error. Any thread.
  virtual void OnProgramOutput(const String& lines, bool error) {
    (void)error;
    OnScriptOutput(lines);
  }
};

class IScriptHostEngine {
 public:
  virtual ~IScriptHostEngine() = default;
  // Starts a session; errors of the session go to site.
  virtual void Open(IScriptHostCallbacks* site) = 0;
  // Starts a session with the items of the last one, which the site has not changed since; false
  // (and nothing started) when the engine does not keep them: the site then opens and registers.
  virtual bool Reopen(IScriptHostCallbacks* site) {
    (void)site;
    return false;
  }
  // False when the engine refuses the item (the name is not an identifier of the language).
  virtual bool AddNamedItem(const String& name, const IDispatchPtr& obj, bool globalMembers) = 0;
  // Named constants as global names, built once per engine and rebuilt only when the version
  // differs from the one installed (constants is asked only then).
  virtual void InstallConstants(std::uint64_t version,
                                const std::function<std::vector<std::pair<String, Variant>>()>& constants) = 0;
  // The names of the global functions (the members of the items with global members that every
  // session registers), made properties of the global object that scripts see, so that they are
  // reached through it as they are by bare name. Built once per engine and rebuilt only when the
  // version differs (names is asked only then); each name still answers what the session's items
  // say of it. An engine that looks global names up as the script reads them need not.
  virtual void InstallGlobalNames(std::uint64_t version, const std::function<std::vector<String>()>& names) {
    (void)version;
    (void)names;
  }
  // Runs the text's top-level code. Errors reach the site.
  virtual void ParseScriptText(const String& text) = 0;
  // The value of an expression; Null when it failed (the error reached the site).
  virtual Variant Eval(const String& expression) = 0;
  // Parses without running; false when the text has an error (reported to the site).
  virtual bool CheckSyntax(const String& text) = 0;
  // Calls a global function with arguments in script order. found is false, and nothing runs,
  // when the script defines no such function.
  virtual Variant CallFunction(const String& name, std::vector<Variant>& args, bool& found) = 0;
  // Stops the running script as soon as possible. Any thread.
  virtual void Interrupt() = 0;
  // A script of this engine was interrupted: its state is unknown, the engine must not be reused.
  virtual bool WasInterrupted() const = 0;
  virtual void Close() = 0;
  // The site lets go of every item (the engine goes back to its pool): an engine that keeps
  // named items between sessions lets go of them too.
  virtual void ForgetItems() {}
};

using TScriptHostEngineFactory = std::function<std::unique_ptr<IScriptHostEngine>()>;

// Engines by language name (ignoring case). "JavaScript" is registered by the duktape unit.
void RegisterScriptHostEngine(const String& language, TScriptHostEngineFactory factory);
// Null when no engine exists for the language.
std::unique_ptr<IScriptHostEngine> CreateScriptHostEngine(const String& language);

// The stop of the script that runs on a thread. An engine owns one event, set by its Interrupt,
// and makes it the thread's own while a script of it runs; native members that wait (the global
// Sleep, Python's time.sleep) wait on it, so an interrupted script stops at once instead of when
// the wait would have ended. Scopes nest: a script that calls into the host, which runs another
// script, waits on the inner one's stop until that returns.
class TScriptStopScope {
 public:
  explicit TScriptStopScope(TEvent* stop);
  ~TScriptStopScope();
  TScriptStopScope(const TScriptStopScope&) = delete;
  TScriptStopScope& operator=(const TScriptStopScope&) = delete;

 private:
  TEvent* FPrevious;
};
// Sleeps the calling thread, at most until the script running on it is interrupted. False when
// it was (also when it had been before the call); a thread that runs no script just sleeps.
bool ScriptSleep(double seconds);
// Where a shell command's output goes, as a program's does: batches of lines joined by CR LF,
// from standard output or (error) standard error, each as it is read; the text after the last
// line break at the end.
using TShellOutput = std::function<void(const String& lines, bool error)>;
// Runs a shell command as the C library's system() does (/bin/sh -c, standard input shared) and
// waits for it, at most until the script running on the thread is interrupted: the command then
// ends with its process tree, and the answer is false. status: the wait status (the exit status
// in the second byte, or the signal that ended it), -1 when no shell could be started. output:
// where the command's standard output and error go (captured through pipes); none: they are
// this process's; a line of it too long to hold (TZBLineCutter::kMaxLineBytes) ends the command
// and raises, as does a failed wait. Unlike system(), the dispositions of the process's signals are left alone, so
// a stop signal of the host is never ignored while the command runs; the command runs as every
// program does (a session of its own, ended with the host).
bool ScriptShellCommand(const std::string& command, int& status, const TShellOutput& output = nullptr);
// The stop of the script running on the calling thread (a native member called by one: it may
// wait on it along with what it waits for); null when the thread runs no script.
TEvent* CurrentScriptStop();

// The memory a JavaScript heap may take; allocations beyond it fail inside the script (a script
// error, the heap stays usable). Read when a heap is created.
constexpr std::size_t kDefaultScriptHeapLimit = std::size_t(256) << 20;
void SetScriptHeapLimit(std::size_t bytes);
std::size_t GetScriptHeapLimit();

}  // namespace taskelo

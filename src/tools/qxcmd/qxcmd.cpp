// qxcmd: the console runner. It loads a project file (any form), resets the project variables so
// their defaults apply, runs the named action lists (the main one when none is named) through
// the run controller, prints each action's status line and messages as the run goes, records
// the run in the project's log archive (optionally exporting it as an HTML page), and exits
// with the return code, printing its name. SIGINT, SIGTERM or SIGHUP stops the run at any moment
// (exit 8 "RUNABORTED"); a second one while the run winds up ends the process at once, with every
// program it started.
#include <signal.h>
#include <sys/stat.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <exception>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <sstream>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstring>
#include <cerrno>
#include <iostream>
#include <algorithm>
#include <vector>
#include <unordered_map>

#include "cmdline/options.h"
#include "tools/qxcmd/console_printer.h"
#include "core/builtin/export_log.h"
#include "core/custom/custom_action_service.h"
#include "platform/fs/dir_search.h"
#include "core/engine/project_runner.h"
#include "core/engine/return_codes.h"
#include "core/init/core_init.h"
#include "core/scripting/python_script_engine.h"
#include "core/base/exceptions.h"
#include "core/base/format.h"
#include "core/foundation/messaging/messages.h"
#include "core/foundation/messaging/messaging.h"
#include "core/foundation/messaging/messaging_internal.h"
#include "core/foundation/options/options_interfaces.h"
#include "core/base/io/encoding.h"
#include "core/base/io/files.h"
#include "core/base/io/path.h"
#include "core/base/scope_exit.h"
#include "core/logging/application_run_log.h"
#include "core/logging/log_options.h"
#include "core/project/application.h"
#include "core/project/validation_error_list.h"
#include "core/engine/target_root.h"
#include "core/serialization/serialization_common.h"
#include "core/ci/meridox_context_impl.h"
#include "core/foundation/services/core_utils.h"
#include "core/project/trigger_files.h"
#include "platform/db/db_engine.h"
#include "platform/process/child_process.h"

#ifdef TASKELO_JEMALLOC
// jemalloc's options, read when it starts (MALLOC_CONF in the environment still overrides them;
// what each buys: bench/README.md).
// - thp:always: its memory marked for transparent huge pages (the machine's mode is usually
//   "madvise"): loading a large project touches tens of megabytes of fresh heap, and in 4 KB
//   pages each is a fault of its own.
// - narenas:1: every thread on one arena. With arenas of their own, each of a run's threads (the
//   loading main thread, the running thread, the log writer's SQLite work) grows its own in
//   fresh pages: about a thousand more page faults in a run of 10,000 actions.
// - tcache_nslots_small_max:1024: each thread keeps up to 1,024 freed blocks of a small size
//   (200 by default), enough for the bursts in which a run's records come back to the running
//   thread, so its next records come from its cache without the arena's lock.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "thp:always,narenas:1,tcache_nslots_small_max:1024";
}
#endif

using namespace taskelo;

namespace {

// How many stop signals arrived. The first asks the run to stop; a second one while the run
// winds up ends the process at once (only async-signal-safe calls here).
std::atomic<int> g_signals{0};
static_assert(std::atomic<int>::is_always_lock_free);
// Readable once a stop signal has come: the wait for the run's end wakes for it.
int g_stopEvent = -1;
// Readable once a second stop signal has come: the thread that ends the process at once wakes
// for it (EndAtOnce); -1 until that thread runs.
std::atomic<int> g_endNow{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// The signals that stop a run: Ctrl+C, a stop from outside, and a hang-up (the terminal closed,
// an ssh session dropped).
constexpr int cStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

constexpr char cLastWords[] = "Return code: 8 (RUNABORTED)\n";

void OnSignal(int) {
  const int before = g_signals.fetch_add(1);
  const std::uint64_t one = 1;
  if (before == 0) {
    ssize_t ignored = write(g_stopEvent, &one, sizeof one);
    (void)ignored;
    return;
  }
  if (const int endNow = g_endNow.load(); endNow >= 0) {
    // Once is enough: the end is under way.
    if (before == 1) {
      ssize_t ignored = write(endNow, &one, sizeof one);
      (void)ignored;
    }
    return;
  }
  ssize_t ignored = write(ConsoleOutHandle(), cLastWords, sizeof cLastWords - 1);
  (void)ignored;
  _exit(rcRunAborted);
}

void InstallStopSignals() {
  // Before any descriptor is opened: none may take the number of a closed standard handle.
  ReserveStandardHandles();
  // The runner's process name is the one users know it by (pgrep -x qxcmd, ps -C qxcmd), not its
  // file's; set before any thread starts, so they share it.
  prctl(PR_SET_NAME, "qxcmd");
  g_stopEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigset_t stops;
  sigemptyset(&stops);
  for (int sig : cStopSignals) {
    // A SIGINT or SIGHUP ignored by whoever started qxcmd stays ignored, as it does for any
    // console tool: a background job of a shell without job control (Ctrl+C is not for it), a
    // run under nohup. SIGTERM always stops.
    struct sigaction was {};
    if (sig != SIGTERM && sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
    sigaddset(&stops, sig);
  }
  // A file size limit makes a write beyond it fail (EFBIG), which the run log reports, instead
  // of ending the process in the middle of a write. A reader of the output that goes away makes
  // the next write fail (EPIPE), which stops the run (OnConsoleGone) instead of killing qxcmd
  // with the run half-recorded and its programs left running. The programs qxcmd starts get
  // both signals' default actions back.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  // A runner started with the signals blocked (or one already pending) can still be stopped.
  sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}

// The executable's pre-initialisers run before the initialisers of any library it loads: the
// stop signals are ours from then on, so one that arrives while the library sets itself up is
// kept, not fatal. Before that, the launcher that executed this runner (launcher.c, the program
// users start as "qxcmd") blocked them: one that came while the loader mapped the libraries is
// pending, and is delivered to the handler as the signals are unblocked here.
[[gnu::used, gnu::section(".preinit_array")]] void (*const g_earlyStopSignals)(int, char**, char**) =
    [](int, char**, char**) { InstallStopSignals(); };

// Standard output's reader has gone: a stop, as a signal's, woken through the same event. Called
// while the console's lock is held: it only writes the event.
void OnConsoleGone() {
  const std::uint64_t one = 1;
  ssize_t ignored = write(g_stopEvent, &one, sizeof one);
  (void)ignored;
}

// The run log of the run going on, for the end at once: set before the run starts and kept until
// the archive is closed after the run, so that a second signal at any moment finds it (null
// outside a run).
std::mutex g_runLogLock;
std::shared_ptr<TZBApplicationRunLog> g_runLog;  // guarded by g_runLogLock

void SetRunLog(std::shared_ptr<TZBApplicationRunLog> log) {
  std::lock_guard<std::mutex> lock(g_runLogLock);
  g_runLog = std::move(log);
}

// Who ends the process: the main thread with the run's own code (Finish), or the end at once with
// 8. Whoever comes second leaves the end to the first, so the process says one return code.
std::atomic<bool> g_endTaken{false};

// How long the end at once gives the run log for what the run posted before it (the run's end,
// when the run has ended: recorded as it ended), and in all for the run's record; after that
// the process ends without it.
constexpr std::chrono::milliseconds cEndWriteLimit{2000};
constexpr std::chrono::seconds cEndRecordLimit{3};

// The end at once, on a thread of its own woken by the second stop signal: every program qxcmd
// started ends (with its process tree, also those a script started), the run is recorded in its
// archive (as it ended when its end was posted, else as stopped), and the process ends with 8.
[[noreturn]] void EndAtOnce() {
  // The main thread has said the run's own code and is ending the process with it: the run is in
  // its archive whole.
  const bool mainEnds = g_endTaken.exchange(true);
  EndProgramsNow();
  if (mainEnds)
    for (;;) pause();
  std::shared_ptr<TZBApplicationRunLog> log;
  {
    std::lock_guard<std::mutex> lock(g_runLogLock);
    log = g_runLog;
  }
  if (log) {
    try {
      auto done = std::make_shared<std::promise<void>>();
      auto recorded = done->get_future();
      std::thread([log, done] {
        try {
          // What the run posted before now (its end among it, when the run has ended) is written
          // first; the run still open in the archive after that is ended as stopped (nothing
          // happens to a run whose end is written).
          log->RecordRunForExit(cEndWriteLimit);
        } catch (...) {
          // The process ends anyway; the archive keeps what it holds.
        }
        done->set_value();
      }).detach();
      recorded.wait_for(cEndRecordLimit);
    } catch (...) {
    }
  }
  // After what the programs wrote before they ended.
  ConsoleLastWords({}, std::string_view(cLastWords, sizeof cLastWords - 1));
  _exit(rcRunAborted);
}

// Starts the thread that ends the process at once, and hands the signal handler its event.
void StartEndAtOnce() {
  const int event = eventfd(0, EFD_CLOEXEC);
  if (event < 0) return;
  try {
    std::thread([event] {
      std::uint64_t seen = 0;
      while (read(event, &seen, sizeof seen) < 0 && errno == EINTR) {
      }
      EndAtOnce();
    }).detach();
  } catch (...) {
    close(event);
    return;
  }
  g_endNow.store(event);
  // A second signal that came before the thread was there ended the process in the handler.
}

// Says once on standard error that standard output cannot be written (and why), when so.
void SayOutputFailure(const char16_t* then) {
  static std::atomic<bool> said{false};
  const int error = ConsoleFailure();
  if (error == 0 || said.exchange(true)) return;
  Err(u"Error: standard output could not be written (" + SysErrorMessage(error) + u")" + then);
}

// True once a stop was asked for (a signal, the output's reader went away, or a write to the
// output failed); says so the first time.
bool StopRequested() {
  static bool said = false;
  if (g_signals.load() == 0 && !ConsoleGone() && ConsoleFailure() == 0) return false;
  if (!said) {
    if (ConsoleGone()) Err(u"Error: standard output was closed (its reader has gone): stopping the run.");
    SayOutputFailure(u": stopping the run.");
    Out(u"Stopping the run ...");
  }
  said = true;
  return true;
}

// The code of a run that a stop ended: 8, or 1 when the output failing stopped it (a failure of
// the run, not a user's stop).
int StopCode() {
  return g_signals.load() == 0 && !ConsoleGone() && ConsoleFailure() != 0 ? rcBuildFailed : rcRunAborted;
}

// How long qxcmd waits for another program (a database browser, the sqlite3 shell) to let go of
// the run log before it gives up on the run.
constexpr std::chrono::seconds cRunLogBusyLimit{5};

// The busy run log: said once, and the one qxcmd gave up on (empty while none).
std::mutex g_busyLock;
String g_busySaid;    // guarded by g_busyLock
String g_busyGaveUp;  // guarded by g_busyLock

// Asked while another program holds a lock on the run log: says so at once, naming the file; a
// stop ends the wait (the run is then not started: 8), and so does the limit (5).
bool OnRunLogBusy(const String& file, std::chrono::milliseconds waited) {
  {
    std::lock_guard<std::mutex> lock(g_busyLock);
    if (g_busySaid != file) {
      g_busySaid = file;
      Err(u"Warning: the run log " + file + u" is busy: another program has it open (a database browser, the sqlite3 " +
          u"shell); waiting up to " + IntToStr(static_cast<int>(cRunLogBusyLimit.count())) +
          u" s for it to let go (a stop ends the wait) ...");
    }
  }
  if (g_signals.load() > 0 || ConsoleGone()) return false;
  if (waited < cRunLogBusyLimit) return true;
  std::lock_guard<std::mutex> lock(g_busyLock);
  g_busyGaveUp = file;
  return false;
}

// The run log qxcmd gave up waiting for; empty when none.
String RunLogGivenUp() {
  std::lock_guard<std::mutex> lock(g_busyLock);
  return g_busyGaveUp;
}

String AbsolutePath(const String& file) {
  if (!file.empty() && file[0] == u'/') return file;
  return IncludeTrailingPathDelimiter(GetCurrentDir()) + file;
}

// Prints the run's last line. A run whose output could not be written does not end as a success,
// also when the failure came after the run's end (the last line's own write included).
int Finish(int code) {
  // A second signal's end at once has the process's end: it says the code and ends the process.
  if (g_endTaken.exchange(true))
    for (;;) pause();
  if (code == rcOK && ConsoleFailure() != 0) code = rcBuildFailed;
  OutLast(Format(u"Return code: %d (%s)", {code, ReturnCodeToText(code)}));
  if (code == rcOK && ConsoleFailure() != 0) code = rcBuildFailed;
  SayOutputFailure(u".");
  return code;
}

std::vector<String> SplitNames(const String& text) {
  std::vector<String> names;
  String current;
  for (char16_t c : text) {
    if (c == u';' || c == u',') {
      if (!Trim(current).empty()) names.push_back(Trim(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!Trim(current).empty()) names.push_back(Trim(current));
  return names;
}

// How long the run log may take to write what the run posted before the runner gives up on it.
constexpr std::chrono::seconds cRunLogWriteLimit{120};

// The run as an HTML page, with the format, style, theme and include flags of the log options.
// A stop signal after the run's end (beyond signalsInRun) ends the export where it stands: the
// page is then not written (an older one stays as it was). A run stopped before its end is still
// exported: its page says where the stop came.
bool ExportRunAsHtml(TZBApplicationRunLog& log, const String& file, int signalsInRun) {
  TExportLogSettings settings;
  auto options = LogOptions();
  settings.LoadDefaults(options.get());
  TStringList otherParams;
  if (options) otherParams.Assign(options->GetOtherXMLOptions());
  IStringExpandPtr expander;
  try {
    expander = OptionsService()->CreateStringExpand();
  } catch (const Exception&) {
    // No global expander: the extra style sheet parameters go as written.
  }
  const auto stopped = [signalsInRun] { return g_signals.load() > signalsInRun; };
  // A long run's page takes a while: say what is being done, so a stop is asked knowingly.
  Out(u"Exporting the run log to " + file + u" ...");
  try {
    if (log.ExportCurrentLog(expander.get(), file, efHTML, settings.HTMLStyle, settings.HTMLTheme,
                             settings.GetExportOptions() + TZBLogExportOptions{eoIncludeXMLRoot}, &otherParams,
                             String(), String(), false, stopped)) {
      Out(u"Run log exported to " + file);
      return true;
    }
    if (stopped())
      Err(u"Error: the export to " + file + u" was stopped; the page was not written.");
    else
      Err(u"Error: the run log could not be exported to " + file);
  } catch (const Exception& e) {
    Err(u"Error: the run log could not be exported to " + file + u": " + e.Message());
  }
  return false;
}

// The ID of the newest run in the instance's archive; empty when there is none.
String LatestRunID(TZBApplication& app) {
  auto log = TZBApplicationRunLog::Of(app.GetLogFile());
  auto item = log ? log->GetLogFile()->GetLatestBuildHistoryItem() : nullptr;
  return item ? item->GetBuildID() : String();
}

struct TRunLogOutcome {
  bool Written = true;         // the log (and the export, when asked for) were written
  bool RunLogged = false;      // the archive holds a run newer than the one before
  bool ExportStopped = false;  // a stop signal ended the export
};

// Waits until the run is in the archive, exports it when asked, and closes the archive, so
// that everything is committed before the process ends. runBefore: the newest run before this
// one, which is never exported in its place.
TRunLogOutcome FinishRunLog(TZBApplication& app, const String& exportFile, const String& runBefore,
                            int signalsInRun) {
  TRunLogOutcome outcome;
  auto log = TZBApplicationRunLog::Of(app.GetLogFile());
  if (log && log->GetLogFile()->GetIsOpen()) {
    // A write that failed during the run ends the run's writes (said at the time by the
    // channel's error handler): what is in the file is not the whole run.
    if (!log->WaitUntilWritten(cRunLogWriteLimit) || !log->RunWrittenCompletely()) {
      Err(u"Error: the run log was not completely written to " + log->GetLogFile()->GetFileName());
      outcome.Written = false;
    }
    outcome.RunLogged = LatestRunID(app) != runBefore;
    if (outcome.Written && !exportFile.empty()) {
      if (!outcome.RunLogged) {
        Err(u"Error: no run was logged, so there is nothing to export to " + exportFile);
        outcome.Written = false;
      } else {
        outcome.Written = ExportRunAsHtml(*log, exportFile, signalsInRun);
        outcome.ExportStopped = !outcome.Written && g_signals.load() > signalsInRun;
      }
    }
  } else if (!exportFile.empty()) {
    Err(u"Error: no run was logged, so there is nothing to export to " + exportFile);
    outcome.Written = false;
  }
  app.CloseProject();
  return outcome;
}

// Validates the project before its run and prints each problem ("Error: Action list [L]:
// action: property: message"); false when there is any. A list read from a file keeps its
// actions apart from the project layer's node tree, which the project's own validation walks:
// those actions are validated here as well, once.
bool ValidateForRun(const std::shared_ptr<TZBApplication>& app, const IZBProjectPtr& project) {
  auto lists = project->GetActionLists();
  // A dependency on a list the project does not hold would fail the run when it is reached.
  int missing = 0;
  for (int i = 0, n = lists ? lists->GetCount() : 0; i < n; ++i) {
    auto list = lists->GetListByIndex(i);
    auto dependencies = list ? list->GetDependencies() : nullptr;
    if (!dependencies) continue;
    for (const auto& d : dependencies->GetItems()) {
      if (!d || lists->GetListByTargetID(d->GetTargetID())) continue;
      Err(u"Error: Action list [" + list->GetListName() + u"]: Dependencies: Action List [" + d->GetTargetID() +
          u"] is not in the project.");
      ++missing;
    }
  }
  auto errors = project->ValidateProject(app);
  if (!errors && missing == 0) return true;
  if (!errors) {
    Err(Format(u"Error: the project failed validation (%d errors).", {missing}));
    return false;
  }
  for (int i = 0, n = lists ? lists->GetCount() : 0; i < n; ++i) {
    auto list = lists->GetListByIndex(i);
    auto root = TargetRootAction(list);
    if (!root || root == Supports<IZBAction>(list->GetRootAction())) continue;
    errors->SetActionList(list->GetTargetID(), list->GetListName());
    root->InternalValidate(app, errors, true);
  }
  int count = missing;
  for (int i = 0; i < errors->GetErrorCount(); ++i) {
    auto entry = errors->GetValidationErrors(i);
    const TStringList& lines = entry->GetErrors();
    const String where = u"Error: Action list [" + entry->GetActionListName() + u"]: " + entry->GetActionDesc();
    // An action may fail its validation without saying why.
    if (lines.Count() == 0) {
      Err(where + u": not valid");
      ++count;
    }
    for (int j = 0; j < lines.Count(); ++j) {
      const String name = lines.Names(j);
      const String message = lines.ValueFromIndex(j);
      Err(where + u": " + (name.empty() ? message : name + u": " + message));
      ++count;
    }
  }
  if (count == 0) return true;
  Err(Format(u"Error: the project failed validation (%d errors).", {count}));
  return false;
}

}  // namespace

// Loads the plug-ins and action packages a run may use: those of the package list (and new
// ones in the ActionPackages folder beside this program), or only the packages of the folder
// given on the command line. A package that does not load is reported and skipped.
void LoadActionPackages(const String& folder) {
  auto services = TCoreCustomActions::Services();
  services->SetPackageErrorCallback([](TPackageErrorReason, const String& package, const String& error) {
    Out(u"Warning: " + package + u": " + error);
    return true;
  });
  try {
    if (folder.empty()) {
      // A plug-in of the package list that fails is reported by name; the others still load.
      CorePackageLoaderService()->SetErrorCallback(
          [](TPackageErrorReason reason, const String& package, const String& error) {
            if (reason == erLoadingError) Out(u"Warning: " + package + u": " + error);
            return true;
          });
      CorePackageLoaderService()->LoadPackages(false, false, nullptr, String());
      services->LoadPackages(TPathUtils::GetAppPath() + u"ActionPackages", false, false, String());
      return;
    }
    String dir = IncludeTrailingPathDelimiter(AbsolutePath(folder));
    std::vector<String> files;
    TDirectoryListing listing;
    if (listing.Open(ToUTF8(dir)))
      for (const auto& entry : listing.Entries()) {
        String ext = LowerCase(ExtractFileExt(entry.Name));
        if (!entry.IsDirectory && (ext == u".pkg" || ext == u".pkgx")) files.push_back(dir + entry.Name);
      }
    if (files.empty()) {
      Out(u"Warning: no action packages in " + dir);
      return;
    }
    std::sort(files.begin(), files.end());
    String list;
    for (const auto& f : files) list += (list.empty() ? u"" : u";") + f;
    services->LoadPackages(dir, false, false, list);
  } catch (const Exception& e) {
    Out(u"Warning: loading action packages: " + e.Message());
  }
}

// The class of the last block the loader found no class for (set on the loading thread).
String g_missingClass;
// While the project loads: what its reader warns of, said once the project is named.
std::vector<String>* g_loadWarnings = nullptr;

// A warning of the load: kept to be said after the project's name while the project loads, said
// at once when a project included later loads.
void SayLoadWarning(const String& warning) {
  const String text = u"Warning: " + warning;
  if (g_loadWarnings)
    g_loadWarnings->push_back(text);
  else
    Out(text);
}

// A load error as the user needs it: the file, the reader's message (with its line and column)
// and, for a block of an unknown class, what to do about it.
String LoadErrorText(const String& file, const Exception& e) {
  String text = e.Message();
  if (text.find(file) == String::npos) text = file + u": " + text;
  if (!g_missingClass.empty())
    text += u": unknown block \"" + g_missingClass + u"\": is its action package loaded? see --packages";
  return text;
}

// Action lists whose names differ only in case: the second can never be run by name.
// One pass over the lists: each name is looked up among the names seen before it, case ignored.
void WarnOfListsNamedAlike(const IZBProjectPtr& project) {
  auto lists = project->GetActionLists();
  const int n = lists ? lists->GetCount() : 0;
  std::unordered_map<String, String, TextHash, TextEqual> firstOfName;
  firstOfName.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    auto list = lists->GetListByIndex(i);
    if (!list) continue;
    String name = list->GetListName();
    const auto [first, isNew] = firstOfName.try_emplace(name, name);
    if (!isNew)
      Out(u"Warning: action lists [" + first->second + u"] and [" + name +
          u"] have the same name when case is ignored: only [" + first->second + u"] can be run.");
  }
}

// The project's action lists by name, for a message that names them.
String ListNames(const IZBProjectPtr& project) {
  auto lists = project->GetActionLists();
  String names;
  for (int i = 0, n = lists ? lists->GetCount() : 0; i < n; ++i)
    if (auto list = lists->GetListByIndex(i)) names += (names.empty() ? u"[" : u", [") + list->GetListName() + u"]";
  return names;
}

// A first-generation project (its own XML schema) is converted to the legacy object form and
// loaded from a copy in the temporary folder; the project's variables still name the original.
// Empty when the file is not such a project; raises when it cannot be converted.
String ConvertedVersion1Project(const String& file) {
  // The schema declaration stands on the root element, at the top: a large project of another
  // form is not read twice for it.
  std::ifstream in(ToUTF8(file), std::ios::binary);
  std::string bytes(4096, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (bytes.find("xmlns:keldra=\"") == std::string::npos) return String();
  bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  const String converted = TZBApplication::ConvertZB1Project(FromUTF8(bytes));
  if (converted.empty()) throw Exception(u"the version-1 project " + file + u" could not be converted: it holds no actions");
  const String copy = TFileInfo::GetUniqueTempFile(u"qxcmd-version1-", u".qxp");
  if (copy.empty()) throw Exception(u"no temporary file for the converted version-1 project " + file);
  // The converted document declares ISO-8859-1.
  const TBytes latin1 = TEncoding::GetEncoding(28591)->GetBytes(converted);
  std::ofstream(ToUTF8(copy), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(latin1.data()), static_cast<std::streamsize>(latin1.size()));
  return copy;
}

// The most a file qxcmd reads whole (the project, a build-server file) may hold: far more than any
// project (a project of 100,000 action lists is tens of megabytes), far less than reading it
// into memory several times over would let a machine bear.
constexpr std::uint64_t cMaxInputFileBytes = 512ull << 20;
constexpr const char16_t* cDoesNotExist = u"it does not exist";

// Why a file given on the command line cannot be read as a file; empty when it can. Its type is
// looked at before anything opens it: a folder is no file, opening a FIFO waits for a writer that
// may never come (and no stop signal ends that wait), and a device (a link to /dev/zero) reads
// without end.
String WhyNotAFileToRead(const String& file, std::uint64_t maxBytes) {
  struct stat info {};
  if (stat(ToUTF8(file).c_str(), &info) != 0)
    return errno == ENOENT ? String(cDoesNotExist) : SysErrorMessage(errno);
  if (S_ISDIR(info.st_mode)) return u"it is a folder";
  if (S_ISFIFO(info.st_mode)) return u"it is a FIFO (a named pipe), not a regular file";
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return u"it is a device, not a regular file";
  if (S_ISSOCK(info.st_mode)) return u"it is a socket, not a regular file";
  if (!S_ISREG(info.st_mode)) return u"it is not a regular file";
  if (static_cast<std::uint64_t>(info.st_size) > maxBytes)
    return Format(u"it holds %s bytes, more than the %s bytes a file read here may hold",
                  {UIntToStr(static_cast<std::uint64_t>(info.st_size)), UIntToStr(maxBytes)});
  return String();
}

// The CI server's build context and trigger files, loaded before the run so that scripts see
// them ("Meridox", "ZBTriggerFiles") and expressions read the trigger files. Without a trigger
// file the list is filled from the build context's change sets. 2 when a file cannot be read
// (the run would see no context, or part of one), naming the file and why; else 0.
int LoadBuildServerFiles(const String& contextFile, const String& triggerFile) {
  // The type first: a folder is no file to read, and opening a FIFO would wait for a writer that
  // may never come (a stop signal could not end that wait).
  const std::pair<const char16_t*, const String*> files[] = {{u"build context", &contextFile},
                                                            {u"trigger files", &triggerFile}};
  for (const auto& [what, file] : files) {
    if (file->empty()) continue;
    const String reason = WhyNotAFileToRead(*file, cMaxInputFileBytes);
    if (reason.empty()) continue;
    Err(u"Error: the " + String(what) + u" could not be read from " + *file + u": " + reason);
    return rcInvalidArgs;
  }
  // Reads a file with load, which answers why it could not (empty: it could); what a reader raises
  // is a reason too.
  const auto read = [](const String& what, const String& file, const std::function<String()>& load) {
    String reason;
    try {
      reason = load();
    } catch (const std::exception& e) {
      reason = ExceptionMessage(e);
      if (reason.empty()) reason = ExceptionClassName(e);
    }
    if (reason.empty()) return 0;
    Err(u"Error: the " + what + u" could not be read from " + file + u": " + reason);
    return static_cast<int>(rcInvalidArgs);
  };
  const auto orUnreadable = [](const String& reason) { return reason.empty() ? String(u"not readable") : reason; };
  if (!contextFile.empty()) {
    const int code = read(u"build context", contextFile, [&] {
      auto context = MeridoxContext();
      // A context of another version is read as nothing, which its message says.
      return context->LoadFromFile(AbsolutePath(contextFile)) ? context->GetErrors() : orUnreadable(context->GetErrors());
    });
    if (code) return code;
  }
  if (!triggerFile.empty()) {
    const int code = read(u"trigger files", triggerFile, [&] {
      auto triggers = TriggerFiles();
      return triggers->LoadFromFile(AbsolutePath(triggerFile)) ? String() : orUnreadable(triggers->GetLoadError());
    });
    if (code) return code;
  } else if (!contextFile.empty()) {
    TriggerFiles()->LoadFromMeridoxContext(MeridoxContext());
  }
  return 0;
}

// Sets the project variables given with --var (Name=Value, the value as text, converted to the
// variable's type); a variable the project does not have, or a value its type refuses, is an
// error that names it. A return code, or 0.
int SetCommandLineVariables(const IZBProjectPtr& project, const std::vector<std::pair<String, String>>& variables) {
  auto ns = project->GetVariables();
  for (const auto& [name, value] : variables) {
    auto variable = ns && ns->ContainsVariable(name) ? ns->GetVariable(name) : nullptr;
    if (!variable) {
      Err(u"Error: the project has no variable [" + name + u"] to set from the command line.");
      return rcErrorSettingVariable;
    }
    try {
      variable->SetAsString(value);
    } catch (const Exception& e) {
      Err(u"Error: the variable [" + name + u"] cannot be set to \"" + MessageValue(value) + u"\": " + e.Message());
      return rcErrorSettingVariable;
    }
  }
  return 0;
}

// Whether an argument that starts with "/" is the project's absolute path rather than an option
// in the "/name:value" form: it names a file, or what stands before its first ":" is no option's
// name (a path holds further slashes).
bool IsAbsoluteProjectPath(const String& arg) {
  if (arg.empty() || arg[0] != u'/' || arg == u"/?") return false;
  if (FileExists(arg)) return true;
  const String name = arg.substr(1, arg.find(u':') == String::npos ? String::npos : arg.find(u':') - 1);
  return name.empty() || name.find(u'/') != String::npos || !TOptionsRegistry::GetDefaultCommand()->HasOption(name);
}

// Which argument is the project when the command-line library would take it for an option (it
// begins with "/"): its index, or 0 when the library finds the project itself. In this order: an
// argument that names an existing file, wherever it stands; an absolute path whose first part is
// no option's name; and, when no other argument can be the project (a word without an option's
// prefix), an absolute path that holds ":" ("/a:x.qxp5", which reads like "-a:x.qxp5").
int ProjectArgument(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] == '/' && FileExists(FromUTF8(argv[i]))) return i;
  for (int i = 1; i < argc; ++i)
    if (IsAbsoluteProjectPath(FromUTF8(argv[i]))) return i;
  for (int i = 1; i < argc; ++i)
    if (const char c = argv[i][0]; c != '\0' && c != '-' && c != '/' && c != '@') return 0;
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] == '/' && std::strchr(argv[i], ':') && std::strcmp(argv[i], "/?") != 0) return i;
  return 0;
}

// The help: what qxcmd does, its options in the form "--name:<value>", and its return codes.
void PrintUsage(std::ostream& out) {
  out << "Usage: qxcmd [options] <project file>\n\n"
         "Runs a project's main action list (or those given with --actionlist) and exits with its\n"
         "return code. SIGINT, SIGTERM or SIGHUP stops the run (return code 8, RUNABORTED), and\n"
         "so does a reader of the output that goes away (a closed pipe); a SIGINT or SIGHUP that\n"
         "was ignored when qxcmd started stays ignored.\n\n"
         "The run's lines and the return code go to standard output; qxcmd's own errors (bad\n"
         "arguments, a project that cannot be read, a run log that cannot be written, ...) to\n"
         "standard error.\n\nOptions:\n";
  for (const auto& option : TOptionsRegistry::GetDefaultCommand()->GetRegisteredOptions()) {
    if (option->GetIsUnnamed()) continue;
    String form = u"--" + option->GetLongName();
    if (option->GetHasValue()) form += u":<" + option->GetLongName() + u">";
    if (!option->GetShortName().empty()) {
      form += u", -" + option->GetShortName();
      if (option->GetHasValue()) form += u":<" + option->GetLongName() + u">";
    }
    if (option->GetLongName() == u"var") form = u"--var:<Name>=<Value>";
    if (form.size() < 32) form.resize(32, u' ');
    out << "  " << ToUTF8(form) << ' ' << ToUTF8(option->GetHelpText()) << '\n';
  }
  out << "\nReturn codes:\n";
  for (int code : {rcOK, rcBuildFailed, rcInvalidArgs, rcFileNotFound, rcLogFileProblem, rcRunAborted,
                   rcProjectLoadError, rcInitError, rcValidationError, rcErrorSettingVariable, rcUnhandledException,
                   rcEmptyMainActionList})
    out << "  " << code << ' ' << ToUTF8(ReturnCodeToText(code)) << '\n';
  // The table's last code is out of an exit status's range (0 to 255): a shell would read 15.
  out << "  " << rcTerminated << ' ' << ToUTF8(ReturnCodeToText(rcTerminated))
      << " (never qxcmd's exit status: no exit status can carry it)\n";
}

// The runner's work; main below catches whatever it lets escape.
int RunQxcmd(int argc, char** argv) {
  // The stop signals are ours already (g_earlyStopSignals, before any library's initialiser).
  SetConsoleGoneHandler(OnConsoleGone);
  String projectFile;
  std::vector<String> listNames;
  std::vector<std::pair<String, String>> variables;
  String exportFile;
  String packagesFolder;
  String contextFile;
  String triggerFile;
  bool help = false;
  bool version = false;
  String badVariable;
  TOptionsRegistry::RegisterUnNamedOption<String>(u"project", u"The project file to run (.qxp5, .qxz5, .xml, ...)",
                                                  [&](const String& v) { projectFile = v; });
  TOptionsRegistry::RegisterOption<String>(u"actionlist", u"a",
                                           u"Action list to run (repeat, or separate with ';'); default: the main one",
                                           [&](const String& v) {
                                             for (const String& n : SplitNames(v)) listNames.push_back(n);
                                           })
      ->HasValue(true);
  TOptionsRegistry::RegisterOption<String>(
      u"var", u"", u"Set a project variable before the run (Name=Value; repeat for more)",
      [&](const String& v) {
        const std::size_t eq = v.find(u'=');
        if (eq == String::npos || Trim(v.substr(0, eq)).empty()) {
          if (badVariable.empty()) badVariable = v;
          return;
        }
        variables.emplace_back(Trim(v.substr(0, eq)), v.substr(eq + 1));
      })
      ->HasValue(true);
  TOptionsRegistry::RegisterOption<String>(u"exporthtml", u"",
                                           u"After the run, export its log as an HTML page to this file",
                                           [&](const String& v) { exportFile = v; })
      ->HasValue(true);
  TOptionsRegistry::RegisterOption<String>(
      u"packages", u"p",
      u"Folder whose action packages (.pkg, .pkgx) to load instead of those of the package list",
      [&](const String& v) { packagesFolder = v; })
      ->HasValue(true);
  TOptionsRegistry::RegisterOption<String>(
      u"context", u"", u"The CI server's build context file: scripts see it as \"Meridox\"",
      [&](const String& v) { contextFile = v; })
      ->HasValue(true);
  TOptionsRegistry::RegisterOption<String>(
      u"triggerfiles", u"",
      u"The CI server's trigger file: the files whose change started the run (scripts: \"ZBTriggerFiles\")",
      [&](const String& v) { triggerFile = v; })
      ->HasValue(true);
  TOptionsRegistry::RegisterOption<bool>(u"version", u"", u"Print the version and exit",
                                         [&](const bool&) { version = true; });
  TOptionsRegistry::RegisterOption<bool>(u"help", u"h", u"Print this help and exit (also -?)",
                                         [&](const bool&) { help = true; });

  std::vector<String> args;
  const int projectArgument = ProjectArgument(argc, argv);
  for (int i = 1; i < argc; ++i) {
    String arg = FromUTF8(argv[i]);
    if (i == projectArgument)
      projectFile = arg;
    else if (arg == u"-?" || arg == u"/?")
      help = true;
    else
      args.push_back(arg);
  }
  auto parsed = TOptionsRegistry::Parse(args);
  if (help || version) {
    std::ostringstream text;
    if (help)
      PrintUsage(text);
    else
      text << "qxcmd " << ToUTF8(String(TASKELO_LIBRARY_VERSION)) << '\n';
    ConsoleWrite(STDOUT_FILENO, text.str());
    // Output that could not be written is no success.
    if (ConsoleFailure() == 0) return rcOK;
    SayOutputFailure(u".");
    return rcBuildFailed;
  }
  if (parsed->GetHasErrors() || projectFile.empty()) {
    std::cerr << ToUTF8(parsed->GetHasErrors() ? parsed->GetErrorText() : String(u"No project file given.")) << '\n';
    PrintUsage(std::cerr);
    return Finish(rcInvalidArgs);
  }
  if (!badVariable.empty()) {
    std::cerr << "Error: --var takes Name=Value, not \"" << ToUTF8(MessageValue(badVariable)) << "\"\n";
    return Finish(rcInvalidArgs);
  }

  // The program keeper that the launcher started (launcher.c); a runner started without it forks
  // one now, before the run's threads start. Its name leaves "qxcmd" to the run itself.
  if (!AdoptProgramKeeper("QXCMD_PROGRAM_KEEPER")) StartProgramKeeper("qx-keeper");
  StartEndAtOnce();
  // From here on, what anyone writes to standard output or error passes the password mask: the
  // programs scripts start, native libraries.
  StartConsoleRelay();
  try {
    InitCore();
    RegisterLogOptions();
  } catch (const Exception& e) {
    Err(u"Error: " + e.Message());
    return Finish(rcInitError);
  }
  // Errors the library reports outside a run (a damaged run-log archive that was renamed and
  // replaced, ...) are said on the console.
  AssignGlobalErrorReportingProcedure([](const String& text) { Err(u"Error: " + ReplaceAll(ReplaceAll(text, u"\r\n", u"\n"), u"\r", u"\n")); });
  try {
    ZBRegister();  // Python and .NET beside JavaScript
  } catch (const Exception& e) {
    // A machine without .NET still runs every project that does not use it.
    Out(u"Warning: " + e.Message());
  }
  LoadActionPackages(packagesFolder);
  // Another program that has the run log open keeps it from qxcmd: said at once, and waited for
  // a bounded time that a stop ends.
  SetDBBusyHandler(OnRunLogBusy);
  // A block naming a class nobody registered fails the load instead of being dropped.
  SetClassNotFoundProc([](const String& className, bool& raise) {
    g_missingClass = className;
    raise = true;
  });
  // A property name that no property has is ignored by the reader, but not silently: those of
  // the project are said before its run (those of a project included later, when it loads).
  SetUnknownPropertyProc([](const String& name, const String& owner, int line) {
    SayLoadWarning(u"unknown property \"" + name + u"\" of " + owner + u", line " + IntToStr(line));
  });
  // So is what the reader took although the file meant something else (two variables whose
  // names differ only in case are one).
  SetReadWarningProc(SayLoadWarning);

  // Looked at before the loaders open it: a folder, a FIFO, a device or a file far too large for
  // a project would fail the load obscurely, hang it or exhaust memory.
  if (const String reason = WhyNotAFileToRead(projectFile, cMaxInputFileBytes); !reason.empty()) {
    if (reason == cDoesNotExist)
      Err(u"Error: File : " + projectFile + u" - does not exist!");
    else
      Err(u"Error: the project could not be read from " + projectFile + u": " + reason);
    return Finish(rcFileNotFound);
  }
  if (int code = LoadBuildServerFiles(contextFile, triggerFile)) return Finish(code);
  if (StopRequested()) return Finish(StopCode());

  if (!exportFile.empty()) exportFile = AbsolutePath(exportFile);
  projectFile = AbsolutePath(projectFile);
  auto app = std::make_shared<TZBApplication>(true);
  std::vector<String> loadWarnings;
  g_loadWarnings = &loadWarnings;
  try {
    // The run is recorded in the project's log archive, beside the project or where its
    // ".qxlcfg" file says; older project forms get a temporary log.
    const String converted = ConvertedVersion1Project(projectFile);
    if (converted.empty()) {
      app->LoadProject(projectFile, TProjectLogMode::UseConfig, nullptr, false);
    } else {
      const auto drop = Finally([&] { DeleteFile(converted); });
      app->LoadProject(converted, TProjectLogMode::UseConfig, nullptr, false);
      app->SetProjectApplicationVars(projectFile);
    }
  } catch (const EZBLogErrorException& e) {
    // The project was read, but its run log cannot be written (a stop that ended the wait for a
    // busy run log is a stop).
    g_loadWarnings = nullptr;
    if (StopRequested()) return Finish(rcRunAborted);
    if (const String busy = RunLogGivenUp(); !busy.empty())
      Err(u"Error: the run log " + busy + u" is locked by another program (it has the file open): gave up after " +
          IntToStr(static_cast<int>(cRunLogBusyLimit.count())) + u" s; close that program and run again.");
    else
      Err(u"Error: the run log of " + projectFile + u" cannot be written: " + e.Message());
    return Finish(rcLogFileProblem);
  } catch (const Exception& e) {
    g_loadWarnings = nullptr;
    Err(u"Error: " + LoadErrorText(projectFile, e));
    return Finish(rcProjectLoadError);
  }
  g_loadWarnings = nullptr;
  auto project = app->GetProject();
  if (!project) {
    Err(u"Error: the project could not be read.");
    return Finish(rcProjectLoadError);
  }
  // A run under the console runner: scripts and conditions can tell (their own descriptions say
  // so), also after the reset below.
  for (const char16_t* name : {u"ISCONSOLE", u"ISAUTORUN"}) {
    app->SetApplicationVariableDefaultValue(name, u"True");
    app->SetApplicationVariable(name, Variant(true));
  }
  app->SetApplicationVariableDefaultValue(u"ISINTERACTIVE", u"False");
  app->SetApplicationVariable(u"ISINTERACTIVE", Variant(false));
  try {
    // Stored values of the side file that cannot be read back are said with the load's warnings.
    for (const String& warning : app->ResetVariables()) loadWarnings.push_back(u"Warning: " + warning);
  } catch (const Exception& e) {
    Err(u"Error: " + e.Message());
    return Finish(rcErrorSettingVariable);
  }
  // The variables given on the command line, over the defaults the reset applied.
  if (int code = SetCommandLineVariables(project, variables)) return Finish(code);

  Out(u"Project: " + ExtractFileName(projectFile));
  for (const String& warning : loadWarnings) Out(warning);
  WarnOfListsNamedAlike(project);
  try {
    if (!ValidateForRun(app, project)) return Finish(rcValidationError);
  } catch (const Exception& e) {
    Err(u"Error: validating the project: " + e.Message());
    return Finish(rcValidationError);
  }

  TConsolePrinter printer;
  printer.Attach(app->GetActionMessageChannel());
  // A write to the run log that fails is said, not swallowed.
  app->GetActionMessageChannel()->SetOnError([](const String& error) { Err(u"Error: " + error); });
  if (auto log = TZBApplicationRunLog::Of(app->GetLogFile())) {
    if (auto options = LogOptions()) log->GetLogFile()->SetMaxEntries(options->GetLogHistoryCount());
    if (log->GetTmpFile().empty()) Out(u"Run log: " + log->GetLogFile()->GetFileName());
    SetRunLog(log);
  }
  const auto noRunLog = Finally([] { SetRunLog(nullptr); });
  const String runBefore = LatestRunID(*app);

  int code = rcOK;
  bool stopInRun = false;
  int signalsInRun = 0;  // the stop signals that came before the run's end
  {
    TProjectRunner runner;
    try {
      runner.Init(std::make_shared<TStepper>());
      runner.SetProject(app, project);
      auto lists = project->GetActionLists();
      for (const String& name : listNames)
        if (!lists || !lists->GetListByName(name))
          throw EProjectRunnerException(Format(u"Action List [%s] not found in the project.", {name}) +
                                        u"\nThe project's action lists: " + ListNames(project));
      if (!listNames.empty()) {
        runner.SetTargetsToRun(app, listNames);
        for (const String& name : listNames)
          if (auto list = lists->GetListByName(name); list && !list->HasActions()) {
            Err(u"Error: the action list [" + list->GetListName() + u"] has no actions to run.");
            return Finish(rcEmptyMainActionList);
          }
      } else {
        auto main = lists ? lists->GetStartActionList() : nullptr;
        if (!main || !main->HasActions()) {
          Err(u"Error: the main action list has no actions to run.");
          return Finish(rcEmptyMainActionList);
        }
      }
      if (StopRequested()) return Finish(StopCode());
      // The first stop signal stops the run and ends what runs now: a program's process tree is
      // killed, a running script interrupted. The terminate request is repeated while the run
      // winds up, for what was just starting when the first one came.
      constexpr auto cTerminateAgain = std::chrono::milliseconds(200);
      bool stopSent = false;
      auto lastTerminate = std::chrono::steady_clock::now();
      // Runs when the wait wakes: for the signal's event, a reply of the run, or the next
      // terminate request; answers how long the wait may sleep before the next one.
      auto lookAtSignals = [&]() -> std::uint32_t {
        std::uint64_t seen = 0;
        ssize_t ignored = read(g_stopEvent, &seen, sizeof seen);
        (void)ignored;
        // Without the event (no descriptor to be had) the signals are looked at every 2 ms.
        if (!StopRequested()) return g_stopEvent >= 0 ? INFINITE : 2;
        const auto now = std::chrono::steady_clock::now();
        if (!stopSent) {
          stopSent = true;
          printer.SetStopRequested();
          runner.Stop();
          runner.TerminateAction();
          lastTerminate = now;
        } else if (now - lastTerminate >= cTerminateAgain) {
          runner.TerminateAction();
          lastTerminate = now;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(lastTerminate + cTerminateAgain - now);
        return static_cast<std::uint32_t>(std::max<std::int64_t>(left.count(), 1));
      };
      runner.Run();
      runner.WaitForCompletion(g_stopEvent, lookAtSignals);
      // The run has ended. A stop that came during it ends it with 8 when the run ended stopped
      // (as its archive records it) or never started; one that came too late to stop anything
      // leaves the run's own result, which its archive holds.
      signalsInRun = g_signals.load();
      stopInRun = signalsInRun > 0 || ConsoleGone() || ConsoleFailure() != 0;
      auto task = runner.ProjectTask();
      const bool endedStopped = task && task->GetStepState()->GetBuildStopped();
      code = stopInRun && endedStopped ? StopCode() : (runner.GetRunResult() ? rcOK : rcBuildFailed);
    } catch (const EProjectRunnerException& e) {
      Err(u"Error: " + e.Message());
      code = rcInvalidArgs;
    } catch (const Exception& e) {
      Err(u"Error: " + e.Message());
      code = rcUnhandledException;
    } catch (const std::exception& e) {
      Err(u"Error: " + FromUTF8(e.what()));
      code = rcUnhandledException;
    }
    try {
      runner.Shutdown();
    } catch (...) {
    }
  }
  printer.Drain();
  // A failed run says why, also when no action of it said so.
  if (code == rcBuildFailed && printer.ErrorLines() == 0) {
    const String failed = printer.LastFailedAction();
    Err(failed.empty() ? String(u"Error: the run failed without an error message.")
                       : u"Error: the run failed: " + failed + u" failed without an error message.");
  }
  // The project is let go of before the wait for the run log: its objects are destroyed while
  // the log writer commits the run's last rows and copies them into the archive.
  project.reset();
  app->ReleaseProject();
  // A run that succeeded but whose log could not be written or exported is not reported as OK.
  // A stop after the run's end stops only the export, which then leaves no page: 8 for a run
  // that succeeded; a run that failed keeps its own code (a CI server must see "failed"). The
  // end at once still finds the run log while its last rows are written (noRunLog lets go of
  // it once the archive is closed).
  const TRunLogOutcome log = FinishRunLog(*app, exportFile, runBefore, signalsInRun);
  SetRunLog(nullptr);
  if (!log.Written && code == rcOK) code = log.ExportStopped ? rcRunAborted : rcLogFileProblem;
  if (stopInRun && !log.RunLogged) code = StopCode();
  return Finish(code);
}

// An exception that ends a thread of the process unhandled (or one raised while another unwinds)
// ends qxcmd as one that escapes main does: said, with 15, instead of an abort and a core dump.
[[noreturn]] void OnTerminate() {
  std::string text = "an unknown exception";
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      text = ToUTF8(ExceptionClassName(e) + u": " + ExceptionMessage(e));
    } catch (...) {
    }
  }
  text = "Error: unhandled exception: " + text + "\n";
  static const char cCode[] = "Return code: 15 (UNHANDLEDEXCEPTION)\n";
  ConsoleLastWords(text, std::string_view(cCode, sizeof cCode - 1));
  _exit(rcUnhandledException);
}

int main(int argc, char** argv) {
  std::set_terminate(OnTerminate);
  // No exception ends the process unreported: whatever escapes the run is said, with its class,
  // and the code says so.
  String error;
  try {
    return RunQxcmd(argc, argv);
  } catch (const std::exception& e) {
    error = ExceptionClassName(e) + u": " + ExceptionMessage(e);
  } catch (...) {
    error = u"an unknown exception";
  }
  try {
    Err(u"Error: unhandled exception: " + error);
    return Finish(rcUnhandledException);
  } catch (...) {
    return rcUnhandledException;
  }
}

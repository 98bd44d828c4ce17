#include "core/foundation/services/core_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "core/base/exceptions.h"
#include "core/base/string_list.h"
#include "core/base/io/encoding.h"
#include "core/base/io/files.h"
#include "core/base/io/path.h"

namespace taskelo {

namespace {

constexpr char16_t kCompanyFolder[] = u"Keldra";
constexpr char16_t kProductFolder[] = u"Taskelo5";
constexpr char16_t kIniName[] = u"Taskelo5.ini";
constexpr std::size_t kBugReportKeep = 0x80000;  // characters of the old report kept

String UserProductFolder() {
  return IncludeTrailingPathDelimiter(TPathUtils::GetUserAppDataFolder()) + kProductFolder + PathDelim;
}

// Guards the two hooks: the host installs them on its main thread, any thread may report.
std::mutex g_hook_lock;
TGlobalErrorReportingProcedure g_error_proc;  // guarded by g_hook_lock
TStackTraceProc g_stack_trace_proc;           // guarded by g_hook_lock

// Reads at most enough bytes of the old report to know whether it is longer than the part kept
// (a planted huge file must not be read whole), without following a symbolic link.
String ReadOldReport(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) RaiseLastOSError();
  // Three bytes per UTF-16 unit is the most any of the detected encodings takes, plus a mark.
  const std::size_t cap = 3 * (kBugReportKeep + 1) + 4;
  TBytes bytes(cap);
  std::size_t got = 0;
  while (got < cap) {
    const ssize_t n = ::read(fd, bytes.data() + got, cap - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      RaiseLastOSError();
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  const TEncoding* encoding = nullptr;
  bool hasBOM = false;
  return TFileReader::DecodeBytes(bytes, encoding, hasBOM);
}

}  // namespace

String GetProductIniFileName() {
  return IncludeTrailingPathDelimiter(TPathUtils::GetCommonAppDataFolder()) + kCompanyFolder + PathDelim +
         kProductFolder + PathDelim + kIniName;
}

String GetProductUserIniFileName() { return UserProductFolder() + kIniName; }

String GetZBUserVariablesIniFileName() { return UserProductFolder() + u"UserVariables.ini"; }

String GetUserPersistentVarFile() { return UserProductFolder() + u"PersistentVars.xml"; }

String GetDefaultProjectDir() {
  try {
    const String documents = TPathUtils::GetMyDocumentsFolder();
    const String folder = documents.empty() ? TPathUtils::GetAppPath() + u"Projects" + PathDelim
                                            : IncludeTrailingPathDelimiter(documents) + u"Taskelo Projects" + PathDelim;
    ForceDirectories(folder);
    return TPathUtils::DirectoryExists(folder) ? folder : String();
  } catch (...) {
    return String();
  }
}

bool IsStavorINIWritable() {
  // One answer per file name: the name only changes when a test moves the settings folders.
  static std::mutex lock;
  static std::map<String, bool> answers;  // guarded by lock
  const String path = GetProductIniFileName();
  std::lock_guard<std::mutex> hold(lock);
  auto it = answers.find(path);
  if (it != answers.end()) return it->second;
  bool writable = false;
  const int fd = ::open(ToUTF8(path).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    writable = true;
  } else if (errno == ENOENT) {
    // A fresh install has no file yet: it is writable when it can be created, that is when the
    // nearest folder that exists on its path lets us create entries.
    std::string folder = ToUTF8(ExcludeTrailingPathDelimiter(ExtractFilePath(path)));
    struct stat st {};
    while (!folder.empty() && ::stat(folder.c_str(), &st) != 0 && errno == ENOENT) {
      const auto slash = folder.find_last_of('/');
      folder = slash == std::string::npos || slash == 0 ? std::string("/") : folder.substr(0, slash);
    }
    writable = !folder.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
               ::access(folder.c_str(), W_OK | X_OK) == 0;
  }
  answers.emplace(path, writable);
  return writable;
}

void AssignGlobalErrorReportingProcedure(TGlobalErrorReportingProcedure procedure) {
  std::lock_guard<std::mutex> hold(g_hook_lock);
  g_error_proc = std::move(procedure);
}

void RemoveGlobalErrorReportingProcedure(const TGlobalErrorReportingProcedure& procedure) {
  std::lock_guard<std::mutex> hold(g_hook_lock);
  if (!g_error_proc || !procedure) return;
  if (g_error_proc.target_type() != procedure.target_type()) return;
  // Plain functions of one type may still be different functions: compare their addresses.
  using Plain = void (*)(const String&);
  const Plain* mine = g_error_proc.target<Plain>();
  const Plain* theirs = procedure.target<Plain>();
  if (mine && theirs && *mine != *theirs) return;
  g_error_proc = nullptr;
}

void ReportGlobalError(const String& text) {
  TGlobalErrorReportingProcedure proc;
  {
    std::lock_guard<std::mutex> hold(g_hook_lock);
    proc = g_error_proc;
  }
  if (!proc) throw Exception(u"Unable to report global error : " + text);
  proc(text);
}

void AssignStackTraceProc(TStackTraceProc proc) {
  std::lock_guard<std::mutex> hold(g_hook_lock);
  g_stack_trace_proc = std::move(proc);
}

String GetStackTrace(bool a, bool b, bool c) {
  TStackTraceProc proc;
  {
    std::lock_guard<std::mutex> hold(g_hook_lock);
    proc = g_stack_trace_proc;
  }
  return proc ? proc(a, b, c) : String();
}

String GetBugReportFileName() {
  return IncludeTrailingPathDelimiter(TPathUtils::GetTemporaryPath()) + u"taskelo BugReport.txt";
}

void WriteBugReportFile(const String& text) noexcept {
  try {
    const String fileName = GetBugReportFileName();
    const std::string path = ToUTF8(fileName);
    struct stat st{};
    const bool exists = ::lstat(path.c_str(), &st) == 0;
    // The temporary folder is shared: never write through a link or over someone else's file.
    if (exists && (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())) return;
    TStringList lines;
    if (exists) {
      try {
        String old = ReadOldReport(path);
        if (old.size() > kBugReportKeep) {
          old.resize(kBugReportKeep);
          lines.SetText(old);
          lines.Add(u"(Excess information trimmed.)");
        } else {
          lines.SetText(old);
        }
      } catch (...) {
        lines.Clear();
      }
    }
    lines.Insert(0, text);
    const TEncoding* utf16 = TEncoding::Unicode();
    TBytes bytes = utf16->GetPreamble();
    const TBytes body = utf16->GetBytes(lines.Text());
    bytes.insert(bytes.end(), body.begin(), body.end());
    WriteFileAtomic(fileName, bytes);
  } catch (...) {
    // A bug report is written while something already went wrong: it must not add a failure.
  }
}

}  // namespace taskelo

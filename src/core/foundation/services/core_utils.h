// The product's folders and settings-file names, the hosts' hooks for reporting errors and
// building stack traces, and the bug report file.
//
// Folders build on the special folders of TPathUtils (the XDG folders), never on fixed system
// paths, so a temporary home moves all of them:
//   machine settings   <common app data>/Keldra/Taskelo5/Taskelo5.ini   ($XDG_CONFIG_DIRS)
//   user settings      <user app data>/Taskelo5/Taskelo5.ini            ($XDG_CONFIG_HOME)
//   user variables     <user app data>/Taskelo5/UserVariables.ini
//   persistent vars    <user app data>/Taskelo5/PersistentVars.xml
//   projects           <documents>/Taskelo Projects/                     ($XDG_DOCUMENTS_DIR)
//   bug report         <temporary folder>/taskelo BugReport.txt           ($TMPDIR)
//
// The hooks are installed by the host at start-up; they are guarded by a lock so that a late
// installation never races a report from another thread.
#pragma once

#include "core/base/export.h"

#include <functional>

#include "core/base/strings.h"

namespace taskelo {
TASKELO_API_BEGIN

// The machine-wide settings file.
String GetProductIniFileName();
// The per-user settings file.
String GetProductUserIniFileName();
String GetZBUserVariablesIniFileName();
String GetUserPersistentVarFile();
// The default folder for projects, with a trailing separator; created when missing. Empty when
// it still does not exist or anything fails.
String GetDefaultProjectDir();
// Whether the machine settings file can be opened for writing, or, when it does not exist yet,
// created. Tested on the first call for a file name; the answer is kept for the life of the
// process.
bool IsStavorINIWritable();

// The host's error reporter: takes the error text.
using TGlobalErrorReportingProcedure = std::function<void(const String& errorText)>;
// The host's stack-trace builder; the meaning of the three flags belongs to the host.
using TStackTraceProc = std::function<String(bool, bool, bool)>;

TASKELO_API void AssignGlobalErrorReportingProcedure(TGlobalErrorReportingProcedure procedure);
// Removes the installed procedure when its code is the given one's: the same plain function,
// or a callable of the same type (one lambda expression, one member-binding type).
TASKELO_API void RemoveGlobalErrorReportingProcedure(const TGlobalErrorReportingProcedure& procedure);
// Calls the installed procedure with the text; raises Exception
// "Unable to report global error : " + text when none is installed.
TASKELO_API void ReportGlobalError(const String& text);

TASKELO_API void AssignStackTraceProc(TStackTraceProc proc);
// The installed function's result; empty when none is installed.
String GetStackTrace(bool a, bool b, bool c);

// Puts text at the top of the bug report file in the temporary folder (UTF-16 with a
// byte-order mark), newest first. An old report longer than 524288 characters is cut to that
// length and gets the line "(Excess information trimmed.)". Never raises: a failure to read
// the old file leaves only the new text, a failure to write is swallowed. A bug report file
// that is a symbolic link, not a regular file, or another user's is left alone.
void WriteBugReportFile(const String& text) noexcept;
// The bug report file's full name.
String GetBugReportFileName();

TASKELO_API_END
}  // namespace taskelo

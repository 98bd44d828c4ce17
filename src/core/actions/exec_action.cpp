/*
 * Runs an external program as one action and turns its outcome into success or failure. Execute
 * collects the arguments in a command-line builder, resolves the program, directory and input
 * file, configures a process and hands it to RunProcess, which picks one of three ways to treat
 * the output. The exit state then passes through the clean-exit check, InterpretResult and an
 * optional script that has the last word. The base Execute has to run first, because it starts the
 * clock from which every time-out is counted. Most set-up errors are logged and end the action
 * with false.
 */
#include "core/actions/exec_action.h"

#include "core/actions/action_hooks.h"
#include "core/actions/action_script.h"
#include "core/actions/command_line.h"
#include "core/base/scope_exit.h"
#include "core/foundation/metadata/class_info.h"
#include "core/foundation/process/error_dialog_monitor.h"
#include "core/base/string_list.h"
#include "core/base/io/path.h"
#include "core/base/io/system_utils.h"
#include "core/variables/variables_exceptions.h"

namespace taskelo {

TASKELO_ENUM_INFO(TZBExecuteThreadPriority, tpNormal, tpAboveNormal, tpBelowNormal, tpIdle);

namespace {
const String kCrLf = u"\r\n";
// Used to set up the script's parameters, to find it and to run it. AddActionScripts spells the
// name out as a literal, so the two must be changed together.
const String kInterpretResult = u"OnInterpretResult";
// The exit code that stands for a killed process: CheckProcessCleanExit reports it, and OnFailure
// stays silent for it.
constexpr std::uint32_t kTerminatedCode = 1001;
}  // namespace

// --- TZBMultiExecAction ---

TZBMultiExecAction::TZBMultiExecAction() = default;

// Once loading is over, bits for processors missing from the system mask are dropped: with a
// system mask of 0x0F, 0xFF is stored as 0x0F and 0x30 as 0.
void TZBMultiExecAction::SetProcessorAffinity(std::uint32_t value) {
  // Values read from a project file are kept as written: the file may come from another machine.
  if (FNotLoaded)
    FProcessorAffinity = value;
  else
    FProcessorAffinity = value & static_cast<std::uint32_t>(TSystemUtils::GetSystemProcessorAffinity());
}

// Ends the phase in which the affinity is kept as written. The value already read isn't masked
// again here; only later calls of the setter are.
void TZBMultiExecAction::Loaded() {
  TZBAction::Loaded();
  FNotLoaded = false;
}

// Starts the clock behind ElapsedMs and clears the time-out flag of an earlier run. A derived
// Execute must call this before it creates a process, or the remaining time would be measured from
// a stale start.
bool TZBMultiExecAction::Execute() {
  FStart = std::chrono::steady_clock::now();
  FTimedOut.store(false);
  return true;
}

// The steady clock keeps the time-out unaffected by changes to the system time.
std::uint64_t TZBMultiExecAction::ElapsedMs() const {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - FStart).count());
}

std::uint32_t TZBMultiExecAction::RemainingTimeout(std::uint32_t timeoutMinutes, std::uint64_t elapsedMs) {
  // Widened to 64 bits before multiplying: 71583 minutes are 4,294,980,000 ms, which would already
  // overflow 32 bits.
  const std::uint64_t budget = static_cast<std::uint64_t>(timeoutMinutes) * 60000u;
  // With 2 minutes the budget is 120000 ms, so from 120000 ms elapsed the answer is 1. Without
  // this check the unsigned subtraction below would wrap round to a huge time-out.
  if (elapsedMs >= budget) return 1;
  const std::uint64_t left = budget - elapsedMs;
  // The process layer takes 32-bit milliseconds; a longer budget (over 49 days) is capped.
  return left > 0xFFFFFFFEu ? 0xFFFFFFFEu : static_cast<std::uint32_t>(left);
}

// Applies the settings shared by every process of this action. It throws when a user name or
// password can't be expanded, so callers need a handler, as Execute has.
IProcessPtr TZBMultiExecAction::NewActionProcess() {
  IProcessPtr process = CreateProcess();
  process->SetImpersonateUser(FImpersonateUser);
  process->SetImpersonateUserNetCredsOnly(FImpersonateUseNetCredOnly);
  if (FImpersonateUser) {
    try {
      process->SetImpersonateUserName(ExpandExpression(FImpersonateUserName, true));
    } catch (const std::exception& e) {
      // Wrapped so that the log tells which of the two fields failed; the expansion error alone
      // might not.
      throw Exception(u"Could not expand variables in the impersonation username: " + ExceptionMessage(e));
    }
    String password = FRunAsPassword;
    // Without this flag the password is passed on exactly as typed, so text in it that looks like
    // a variable reference stays intact.
    if (FExpandImpersonationToken) {
      try {
        password = ExpandExpression(password, true);
      } catch (const std::exception& e) {
        throw Exception(u"Could not expand variables in the impersonation password: " + ExceptionMessage(e));
      }
    }
    process->SetImpersonateUserPassword(password);
  }
  process->SetUseDialogMonitor(FUseErrorDialogMonitor);
  process->SetProcessorAffinity(FProcessorAffinity);
  process->SetThreadPriority(FProcessPriority);
  // A length of 0 counts as no time-out, even when the option is enabled.
  if (FEnableTimeout && FTimeoutLength > 0) {
    // The time-out covers the whole action, not each process: with 2 minutes, a process created 90
    // s after Execute began gets 30000 ms.
    process->SetTimeout(RemainingTimeout(FTimeoutLength, ElapsedMs()));
    process->SetTerminateOnTimeout(FTerminateOnTimeout);
  }
  return process;
}

// For callers that want the message logged at once. The message, not the result, decides whether
// something is sent, since a dialog that was closed gives a message together with true.
bool TZBMultiExecAction::CheckProcessCleanExit(const IProcessPtr& process) {
  String message;
  const bool result = CheckProcessCleanExit(process, message);
  if (!message.empty()) SendMessage(message, Error);
  return result;
}

// Judges only how the process ended: time-out, termination or error dialog. The exit code's
// meaning is left to InterpretResult, so true here doesn't yet mean success. An empty message
// means there is nothing to report.
bool TZBMultiExecAction::CheckProcessCleanExit(const IProcessPtr& process, String& message) {
  message.clear();
  // A program killed for its time-out is left with the terminated code too: the time-out is the
  // reason to report.
  if (FEnableTimeout && process->GetTimedOut()) {
    FTimedOut.store(true);
    message = u"Execution timed out after " + UIntToStr(FTimeoutLength) + u" minutes.";
    return false;
  }
  if (process->GetLastReturn() == kTerminatedCode) {
    message = u"Process was terminated.";
    return false;
  }
  if (!FUseErrorDialogMonitor) return true;
  auto monitor = process->GetErrorDialogMonitor();
  if (!monitor || monitor->GetDialogState() == dsNoDialog) return true;
  bool result;
  // A dialog that could be closed let the program go on, so the run still counts. Any other state
  // except "no dialog" fails it.
  if (monitor->GetDialogState() == dsDialogClosed) {
    message = u"Process displayed a modal dialog, which was then closed.";
    result = true;
  } else {
    message = u"Process displayed a modal dialog, and was terminated.";
    result = false;
  }
  const String text = monitor->GetDialogText();
  if (!text.empty())
    message += kCrLf + u"The following text was read from the dialog (may be incomplete):" + kCrLf + text;
  return result;
}

// Inherited entries come first. A line in brackets names a group; the others pair a property name
// with its label, and the name must match the one registered in the metadata.
void TZBMultiExecAction::GetPropertyAlias(TStringList& list) {
  TZBAction::GetPropertyAlias(list);
  for (const char16_t* line :
       {u"[Timeout]", u"EnableTimeout=Enable Timeout", u"TimeoutLength=Timeout Length", u"[Process]",
        u"ProcessPriority=Priority", u"ProcessorAffinity=Processor Affinity",
        u"UseErrorDialogMonitor=Monitor For Error Dialogs"})
    list.Add(line);
}

void TZBMultiExecAction::GetPropertyHelp(TStringList& list) {
  TZBAction::GetPropertyHelp(list);
  for (const char16_t* line :
       {u"EnableTimeout=Enables a timeout on the executable.",
        u"TimeoutLength=Timeout length in minutes. The process will be terminated if it has run for this many "
        u"minutes without exiting.",
        u"TerminateOnTimeout=If true, the executable will be terminated and the action will fail if it times out. "
        u"If false, Stavor will leave the action to complete on its own.",
        u"ProcessorAffinity=This is a bit mask of the processors on which the process will be allowed to run.",
        u"ProcessPriority=This specifies the priority at which the child process will run.",
        u"ImpersonateUser=Enable this option to have the action run as a different user.",
        u"UseErrorDialogMonitor=Enable this option to automatically watch for an error dialog which has stalled the "
        u"target process. The dialog will be closed, and if this is not possible the process will be terminated. "
        u"This option will not work with all applications."})
    list.Add(line);
}

TASKELO_DEFINE_META(TZBMultiExecAction, TZBAction) {
  meta.Property(u"EnableTimeout", &TZBMultiExecAction::GetEnableTimeout, &TZBMultiExecAction::SetEnableTimeout)
      .Default(false);
  meta.Property(u"TimeoutLength", &TZBMultiExecAction::GetTimeoutLength, &TZBMultiExecAction::SetTimeoutLength)
      .Default(2u);
  meta.Property(u"TerminateOnTimeout", &TZBMultiExecAction::GetTerminateOnTimeout,
                &TZBMultiExecAction::SetTerminateOnTimeout)
      .Default(false);
  // The default is given as a Variant holding the enum's 32-bit ordinal, unlike the plain bool and
  // unsigned defaults around it.
  meta.Property(u"ProcessPriority", &TZBMultiExecAction::GetProcessPriority, &TZBMultiExecAction::SetProcessPriority)
      .Default(Variant(static_cast<std::int32_t>(tpNormal)));
  meta.Property(u"ProcessorAffinity", &TZBMultiExecAction::GetProcessorAffinity,
                &TZBMultiExecAction::SetProcessorAffinity)
      .Default(0u);
  meta.Property(u"ImpersonateUser", &TZBMultiExecAction::GetImpersonateUser, &TZBMultiExecAction::SetImpersonateUser)
      .Default(false);
  meta.Property(u"ImpersonateToken", &TZBMultiExecAction::GetImpersonateToken,
                &TZBMultiExecAction::SetImpersonateToken);
  meta.Property(u"ImpersonateUserName", &TZBMultiExecAction::GetImpersonateUserName,
                &TZBMultiExecAction::SetImpersonateUserName);
  meta.Property(u"ImpersonateUseNetCredOnly", &TZBMultiExecAction::GetImpersonateUseNetCredOnly,
                &TZBMultiExecAction::SetImpersonateUseNetCredOnly)
      .Default(false);
  meta.Property(u"ExpandImpersonationToken", &TZBMultiExecAction::GetExpandImpersonationToken,
                &TZBMultiExecAction::SetExpandImpersonationToken)
      .Default(false);
  meta.Property(u"UseErrorDialogMonitor", &TZBMultiExecAction::GetUseErrorDialogMonitor,
                &TZBMultiExecAction::SetUseErrorDialogMonitor)
      .Default(false);
}

// --- TZBExecuteAbstractAction ---

TZBExecuteAbstractAction::TZBExecuteAbstractAction() {
  // Virtual calls made while a base constructor runs don't reach this class's overrides, so the
  // list has to be rebuilt at this point.
  ClearScripts();  // the script list of this class, with OnInterpretResult
  SetCanTerminate(true);
}

TZBExecuteAbstractAction::~TZBExecuteAbstractAction() = default;

void TZBExecuteAbstractAction::AddActionScripts() {
  AddScript(u"Condition");
  for (const char16_t* name : {u"BeforeAction", u"OnInterpretResult", u"AfterAction", u"OnStatusMessage"})
    SetParamsFor(AddScript(name), false);
}

// Acts only on the result script and leaves the others as they are. Clearing first keeps a
// repeated call from adding the parameters twice. ActionResult is a var parameter because
// OnInterpretResultScript reads the script's verdict back from it.
void TZBExecuteAbstractAction::InitialiseScriptParams(const IZBActionScriptPtr& script) {
  if (!SameText(script->GetName(), kInterpretResult)) return;
  auto params = script->GetParams();
  params->Clear();
  params->AddParam(u"Action", ptConst);
  params->AddParam(u"ActionResult", ptVar);
}

String TZBExecuteAbstractAction::GetEnvironmentVariables() const { return FEnvironment ? FEnvironment->Text() : String(); }

// Keeps the rule that FEnvironment is either null or holds at least one line, so Execute can test
// the pointer alone. Text that yields no lines drops the list too.
void TZBExecuteAbstractAction::SetEnvironmentVariables(const String& value) {
  if (value.empty()) {
    FEnvironment.reset();
    return;
  }
  if (!FEnvironment) FEnvironment = std::make_unique<TStringList>();
  FEnvironment->SetText(value);
  if (FEnvironment->Count() == 0) FEnvironment.reset();
}

bool TZBExecuteAbstractAction::IsEnvironmentVariablesStored() const { return FEnvironment && FEnvironment->Count() > 0; }

// Renders with passwords masked. An override that builds its own text must keep them out, because
// Execute sends the result to the log.
String TZBExecuteAbstractAction::GetParametersStrToLog(ICommandLineBuilder& builder) { return builder.GetAsLogString(); }

// If the directory comes back empty, Execute skips the existence check and resolves the program
// against the current directory.
String TZBExecuteAbstractAction::GetStartingDir(const String& program) { return ExtractFilePath(program); }

// Called after the process is created but before the builder is rendered, so an override can still
// change the arguments. It should call this version as well, or the process ID of an earlier run
// would remain.
void TZBExecuteAbstractAction::BeforeExecute(ICommandLineBuilder& /*builder*/) {
  SetTimedOut(false);
  FLastProcessID.store(0);
}

void TZBExecuteAbstractAction::OnFailure(std::int64_t exitCode) {
  // The clean-exit check has already produced a message for a terminated process; a second one
  // would only repeat it.
  if (exitCode == kTerminatedCode) return;
  SendMessage(u"Action Failed" + kCrLf + GetExecutablePath() + u" returned : " + IntToStr(exitCode), Error);
}

void TZBExecuteAbstractAction::OnExeNotFound(const String& program) {
  SendMessage(u"Exe : " + program + u" - does not exist!", Error);
}

void TZBExecuteAbstractAction::OnStdOutData(const IProcessPtr& /*process*/, const String& text) {
  SendMessage(text, Information);
}

void TZBExecuteAbstractAction::OnStdErrData(const IProcessPtr& /*process*/, const String& text) {
  SendMessage(text, Error);
}

// The whole text becomes a single argument: "/a /b" is added as one name and only split into two
// when the process layer parses the command line. It isn't a password argument, so the log shows
// it unmasked. Text that expands to nothing adds no argument and hence no stray separator. False
// stops the action.
bool TZBExecuteAbstractAction::ExpandExtra(const String& propName, const String& value, ICommandLineBuilder& builder) {
  String expanded;
  if (!TryExpandExpression(propName, value, expanded, false)) return false;
  // The name carries the text and the value is empty, so it is rendered as written.
  if (!expanded.empty()) builder.AddArgument(expanded, String(), qtNone);
  return true;
}

// Hands the message back instead of logging it, so that RunProcess can place it after the output
// group.
bool TZBExecuteAbstractAction::InterpretProcessResult(const IProcessPtr& process, String& message) {
  bool result;
  message.clear();
  if (FWaitForCompletion) {
    SetTimedOut(GetEnableTimeout() && process->GetTimedOut());
    result = CheckProcessCleanExit(process, message);
    // InterpretResult isn't asked after an unclean exit: an exit code that looks good can't undo a
    // time-out.
    result = result && InterpretResult(process->GetLastReturn());
  } else {
    // Without waiting, the time-out, termination and dialog checks are skipped and the last return
    // value is judged as it stands.
    result = InterpretResult(process->GetLastReturn());
  }
  // The script also runs after a failure, so it can turn a timed-out run into a success.
  return OnInterpretResultScript(result);
}

// The script sees the result so far and may replace it. Without script text the result passes
// through unchanged; a script that fails makes the action fail, whatever the program returned.
bool TZBExecuteAbstractAction::OnInterpretResultScript(bool result) {
  if (!ScriptHasText(kInterpretResult)) return result;
  IZBActionScriptPtr script = GetScriptByName(kInterpretResult);
  auto params = script->GetParams();
  auto action = params->GetParamByName(u"Action");
  auto actionResult = params->GetParamByName(u"ActionResult");
  if (action) action->SetValue(ActionScriptObject(Self()));
  if (actionResult) actionResult->SetValue(Variant(result));
  TScriptObjectParamsRelease release(params, {u"Action"});
  String errorText;
  bool ran = false;
  Variant scriptResult;
  try {
    ran = ExecuteScript(kInterpretResult, scriptResult);
    // A script can fail by returning false, with the reason in its result, or by throwing. Both
    // end up in errorText so that one report below serves them.
    if (!ran) errorText = scriptResult.AsString().empty() ? u"the script could not be run" : scriptResult.AsString();
  } catch (const std::exception& e) {
    errorText = ExceptionMessage(e);
  }
  if (ran) return actionResult ? actionResult->GetValue().AsBoolean() : result;
  const String dashes(54, u'-');
  // Picks only the wording of the report. If the program succeeded and the script throws before
  // changing ActionResult, the log says the action did execute successfully, yet the method
  // returns false.
  const bool left = actionResult ? actionResult->GetValue().AsBoolean() : result;
  SendMessage(dashes, Information);
  SendMessage(u"Error in OnInterpretResult : " + errorText, Error);
  SendMessage(left ? u"This Action did execute successfully however an error occurred in the OnInterpretResult script."
                   : u"This Action did execute but failed, and an error occurred in the OnInterpretResult Script.",
              Information);
  SendMessage(dashes, Information);
  return false;
}

bool TZBExecuteAbstractAction::Execute() {
  // Started before any expansion, so the time spent preparing counts against the time-out.
  TZBMultiExecAction::Execute();
  SetTimedOut(false);
  const bool groups = LogWithGroups();
  if (!BeforeGetCommandLine()) return false;

  auto builderObj = std::make_shared<TCommandLine>();
  ICommandLineBuilder& builder = *builderObj;
  // The order of these three steps is the order on the command line: extra parameters at the
  // start, the action's own, extra parameters at the end.
  if (!ExpandExtra(u"ExtraCmdLineParamsAtStart", FExtraAtStart, builder)) return false;
  try {
    if (!GetCommandLine(builder)) return false;
  } catch (const EVariableException& e) {
    SendMessage(u"Failed to get command line : " + e.Message(), Error);
    return false;
  }
  if (!ExpandExtra(u"ExtraCmdLineParamsAtEnd", FExtraAtEnd, builder)) return false;
  if (!AfterGetCommandLine()) return false;

  String program;
  try {
    // The path may contain variables, so it is tested for emptiness only after expansion.
    program = ExpandExpression(GetExecutablePath(), true);
  } catch (const EVariableException& e) {
    SendMessage(u"Failed to get executable : " + e.Message(), Error);
    return false;
  }
  if (program.empty()) {
    SendMessage(u"Target executable not specified.", Error);
    return false;
  }

  String startDir;
  try {
    startDir = Trim(GetStartingDir(program));
    if (!startDir.empty() && !TPathUtils::DirectoryExists(startDir)) {
      SendMessage(u"Error: The specified starting directory does not exist.", Error);
      return false;
    }
  } catch (const std::exception& e) {
    SendMessage(u"Failed to get starting directory : " + ExceptionMessage(e), Error);
    OnFailure(-998);
    return false;
  }

  // No file-system redirection exists here; the full path replaces the program when it names a
  // file.
  const String fullPath = TPathUtils::ExpandRelativePath(program, startDir.empty() ? GetCurrentDir() : startDir);
  // With "tool" and a start directory that contains it, the full path is used. If it isn't there,
  // "tool" stays a bare name and passes the next check, while a name with a path delimiter ends in
  // OnExeNotFound.
  if (FileExists(fullPath)) program = fullPath;
  // A bare name is found through the search path by the process layer.
  if (program.find(PathDelim) != String::npos && !FileExists(program)) {
    OnExeNotFound(program);
    return false;
  }

  String inputFile;
  if (!FInputFile.empty()) {
    if (!TryExpandExpression(u"InputFile", FInputFile, inputFile, false)) return false;
    // An input file that expands to nothing means no input file and isn't an error.
    if (!inputFile.empty() && !FileExists(inputFile)) {
      SendMessage(u"Input file doesn't exist: " + inputFile, Error);
      return false;
    }
  }

  IProcessPtr process;
  String userName;
  try {
    process = NewActionProcess();
    if (FEnvironment) {
      for (int i = 0; i < FEnvironment->Count(); ++i) {
        String line;
        // Has its own handler so that the message names the environment variables; the outer one
        // would log only the bare error.
        try {
          line = ExpandExpression((*FEnvironment)[i], true);
        } catch (const std::exception& e) {
          SendMessage(u"Error expanding environment variables : " + ExceptionMessage(e), Error);
          return false;
        }
        // Lines without "=" after expansion aren't assignments and are skipped silently.
        if (line.find(u'=') != String::npos) process->GetEnvironmentVariables().Add(line);
      }
    }
    // Must come before the arguments are rendered below, or changes an override makes to the
    // builder would be lost.
    BeforeExecute(builder);
    process->SetExecutable(program);
    process->SetStartDir(startDir);
    // The process gets the address of the action's own event, so the action has to outlive the
    // run.
    process->SetTerminateEvent(&GetTerminationEvent());
    // This is the real text, passwords included. The log gets the text from GetParametersStrToLog
    // instead.
    FLastCommandLine = builder.GetAsString();
    process->SetParams(FLastCommandLine);
    process->SetWaitForCompletion(FWaitForCompletion);
    process->SetHideWindow(FHideWindow);
    process->SetInputFile(inputFile);
    if (FOutputEncoding) process->SetEncoding(FOutputEncoding);
    // Read back from the process because NewActionProcess stored the expanded name there; the
    // property may still contain variables.
    if (GetImpersonateUser()) userName = process->GetImpersonateUserName();
  } catch (const std::exception& e) {
    SendMessage(ExceptionMessage(e), Error);
    OnFailure(-998);
    return false;
  }

  if (groups) StartMessageGroup(u"Executing external process: " + program, gtMessages, Information);
  bool result = false;
  // Passed by reference so that the handler below knows whether RunProcess threw with its output
  // group still open.
  bool outputGroupOpen = false;
  try {
    if (GetLogProcessParameters()) {
      if (!startDir.empty()) SendMessage(u"Starting Directory: " + startDir, Information);
      const String params = GetParametersStrToLog(builder);
      if (!params.empty()) SendMessage(u"Parameters: " + params, Information);
      if (GetImpersonateUser()) SendMessage(u"Impersonating User: " + userName, Information);
    }
    result = RunProcess(process, program, groups, outputGroupOpen);
  } catch (const std::exception& e) {
    // The inner group must be closed before the error is sent and the outer group ends, or the
    // log's nesting would be broken.
    if (outputGroupOpen) EndMessageGroup(Error);
    outputGroupOpen = false;
    SendMessage(ExceptionMessage(e), Error);
    OnFailure(-999);
    result = false;
  }
  if (groups) EndMessageGroup(result ? Information : Error);
  return result;
}

// Runs the process in one of three ways: output streamed to the log as it arrives, output
// collected and logged after the run, or output not captured. Exceptions go to Execute, which
// closes whatever group groupOpen marks.
bool TZBExecuteAbstractAction::RunProcess(const IProcessPtr& process, const String& program, bool groups,
                                          bool& groupOpen) {
  String message;
  bool result;
  if (FCaptureOutput && FStreamOutput) {
    process->SetRedirectStdOut(true);
    process->SetRedirectStdErr(FRedirectStdErr);
    process->SetCallBack(SharedThis<IStdIOCallback>());
    if (groups) {
      StartMessageGroup(u"Output from " + program, gtConsole, Information);
      groupOpen = true;
    }
    {
      // Detaches the callback as soon as Execute returns or throws, so the process doesn't go on
      // referring to this action.
      const auto detach = Finally([&] { process->SetCallBack(nullptr); });
      process->Execute();
      // The ID is kept only for a process left running; after a waited run it stays at the 0 set
      // by BeforeExecute.
      if (!FWaitForCompletion) FLastProcessID.store(process->GetProcessID());
    }
    result = InterpretProcessResult(process, message);
    if (groupOpen) {
      // Cleared before the group is ended, so that an exception from EndMessageGroup doesn't make
      // Execute end the same group twice.
      groupOpen = false;
      EndMessageGroup(result ? Information : Error);
    }
  } else if (FCaptureOutput) {
    TStringList lines;
    process->Execute(lines);
    if (!FWaitForCompletion) FLastProcessID.store(process->GetProcessID());
    // Comes before the result is interpreted, so an override can examine the lines first and let
    // them influence InterpretResult.
    OnProcessOutput(lines);
    result = InterpretProcessResult(process, message);
    if (groups) {
      StartMessageGroup(u"Output from " + program, gtConsole, Information);
      groupOpen = true;
    }
    SendMessage(lines.Text(), Information);
    if (groupOpen) {
      groupOpen = false;
      EndMessageGroup(result ? Information : Error);
    }
  } else {
    process->Execute();
    if (!FWaitForCompletion) FLastProcessID.store(process->GetProcessID());
    result = InterpretProcessResult(process, message);
    if (!message.empty()) SendMessage(message, Error);
    if (result)
      OnSuccess(process->GetLastReturn());
    else
      OnFailure(process->GetLastReturn());
    // Returns here because this branch has already sent the message and reported the outcome;
    // falling through would do both twice.
    return result;
  }
  if (result)
    OnSuccess(process->GetLastReturn());
  else
    OnFailure(process->GetLastReturn());
  // Sent after the output group has closed, so the reason for a failure stands outside the
  // program's own output.
  if (!message.empty()) SendMessage(message, Error);
  return result;
}

void TZBExecuteAbstractAction::GetPropertyAlias(TStringList& list) {
  TZBMultiExecAction::GetPropertyAlias(list);
  for (const char16_t* line :
       {u"[MSBuild]", u"BuildFile=Build File", u"Properties=Properties", u"LogLevel=Log Level",
        u"OutputToLog=Output To Log", u"Targets=Targets", u"NoLogo=No Logo", u"StructuredLogging=Structured Logging",
        u"MaxCPUCount=Max CPU Count", u"DesignTimeShowAllTargets=Design Time Show All Targets",
        u"DesignTimeShowAllProperties=Design Time Show All Properties", u"DisableNodeReuse=Disable Node Reuse",
        u"MSBuildVersion=MSBuild Version", u"WorkingDirectory=Working Directory"})
    list.Add(line);
}

void TZBExecuteAbstractAction::GetPropertyHelp(TStringList& list) {
  TZBMultiExecAction::GetPropertyHelp(list);
  list.Add(u"ExtraCmdLineParamsAtStart=Allows you to specify additional command line parameters - they are added "
           u"before any other command line parameters that are added by the action");
  list.Add(u"ExtraCmdLineParamsAtEnd=Allows you to specify additional command line parameters - they are added after "
           u"all the other command line parameters that are added by the action");
  list.Add(u"LogProcessParameters=Allows you to disable logging the process parameters in the action output.");
}

TASKELO_DEFINE_META(TZBExecuteAbstractAction, TZBMultiExecAction) {
  meta.Property(u"ExtraCmdLineParamsAtStart", &TZBExecuteAbstractAction::GetExtraCmdLineParamsAtStart,
                &TZBExecuteAbstractAction::SetExtraCmdLineParamsAtStart);
  meta.Property(u"ExtraCmdLineParamsAtEnd", &TZBExecuteAbstractAction::GetExtraCmdLineParamsAtEnd,
                &TZBExecuteAbstractAction::SetExtraCmdLineParamsAtEnd);
  meta.Property(u"LogProcessParameters", &TZBExecuteAbstractAction::GetLogProcessParameters,
                &TZBExecuteAbstractAction::SetLogProcessParameters)
      .Default(true);
  // Stored only when at least one line is set, so an action without extra variables writes nothing
  // for this property.
  meta.Property(u"EnvironmentVariables", &TZBExecuteAbstractAction::GetEnvironmentVariables,
                &TZBExecuteAbstractAction::SetEnvironmentVariables)
      .Stored(&TZBExecuteAbstractAction::IsEnvironmentVariablesStored);
}

}  // namespace taskelo

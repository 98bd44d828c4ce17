#include "core/logging/application_run_log_hooks.h"

#include "core/logging/application_run_log.h"
#include "core/logging/logging_utils.h"
#include "core/project/application.h"

namespace taskelo {

namespace {

// The instance's run log, made on first use. The host functions hold the instance weakly: the
// instance owns its run log, never the other way round.
std::shared_ptr<TZBApplicationRunLog> RunLogOf(TZBApplication& app) {
  if (auto log = TZBApplicationRunLog::Of(app.GetLogFile())) return log;
  std::weak_ptr<TInterfacedObject> weak = app.shared_from_this();
  auto instance = [weak]() { return Supports<IZBApplicationInstance>(weak.lock()); };
  TRunLogHost host;
  host.ProjectFileName = [instance] {
    auto a = instance();
    return a ? a->GetProjectFileName() : String();
  };
  host.ParentProjectFileName = [instance] {
    auto a = instance();
    auto parent = a ? a->GetParent() : nullptr;
    return parent ? parent->GetProjectFileName() : String();
  };
  host.ActionMessageChannel = app.GetActionMessageChannel();
  host.DisableSaveLogtoArchive = [instance] {
    auto a = instance();
    return a && a->GetDisableSaveLogtoArchive();
  };
  auto log = std::make_shared<TZBApplicationRunLog>(std::move(host));
  log->MakeStandAlone();
  app.SetLogFile(log);
  return log;
}

}  // namespace

void InstallApplicationRunLogHooks() {
  TApplicationRunLogHooks hooks;
  hooks.OpenForProject = [](TZBApplication& app, TProjectLogMode mode, bool temporary) {
    auto log = RunLogOf(app);
    String name;
    if (!temporary) {
      name = TZBApplicationRunLog::GetLogFileName(
          app.GetProjectFileName(), false, mode == UseConfig,
          [&app](const String& folder) { return app.ExpandExpression(folder, true); });
      name = app.ExpandExpression(SanitiseLogFileName(name), true);
    }
    // Whatever keeps the log from being opened or made (a file size limit, a full disk, a log
    // held by another instance) is a log problem, not a fault of the project just read.
    try {
      if (temporary) {
        log->OpenNewTemporaryLogFile();
        return;
      }
      String message;
      if (!log->PreCheckProjectLogfile(name, message)) throw EZBLogErrorException(message);
      log->OpenLogFile(name, {});
    } catch (const EZBLogErrorException&) {
      throw;
    } catch (const Exception& e) {
      throw EZBLogErrorException(e.Message());
    }
  };
  hooks.OpenForNewProject = [](TZBApplication& app) { RunLogOf(app)->OpenNewTemporaryLogFile(); };
  hooks.MoveToProject = [](TZBApplication& app, const String& newFileName) {
    auto log = TZBApplicationRunLog::Of(app.GetLogFile());
    if (!log || !log->GetLogFile()->GetIsOpen()) return;
    log->MoveTo(SanitiseLogFileName(TZBApplicationRunLog::GetLogFileName(newFileName, false, false)));
  };
  hooks.Close = [](TZBApplication& app) {
    if (auto log = TZBApplicationRunLog::Of(app.GetLogFile())) {
      log->DeleteTemporaryLogFile();
      log->GetLogFile()->Close();
    }
  };
  hooks.LatestRun = [](TZBApplication& app, TDateTime& start, TDateTime& runTime, bool& result, String& buildID) {
    auto log = TZBApplicationRunLog::Of(app.GetLogFile());
    if (!log) return false;
    auto item = log->GetLogFile()->GetLatestBuildHistoryItem();
    if (!item) return false;
    start = item->GetStartTime();
    runTime = item->GetRunTime();
    result = item->GetResult();
    buildID = item->GetBuildID();
    return true;
  };
  SetApplicationRunLogHooks(std::move(hooks));
}

}  // namespace taskelo

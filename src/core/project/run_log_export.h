// What an application instance's run log offers to the actions of a running project: the
// exports of the current run, one action list or one action. The run log (a layer above) keeps
// its object in the instance's log file slot (IZBApplicationInstance::GetLogFile) and
// implements this interface there; RunLogExportOf finds it.
//
// Every export first waits until the run events posted before the caller's export request
// have been written (the wait also ends with the run, or when stopRequested answers true).
#pragma once

#include <functional>
#include <memory>

#include "core/base/exceptions.h"
#include "core/base/interface.h"
#include "core/foundation/services/string_expand.h"
#include "core/base/string_list.h"
#include "core/base/types.h"

namespace taskelo {

class IZBApplicationInstance;

// A log export could not be made: a file of it cannot be read or written (missing XML or style
// sheet, output not created) or its style sheet fails; the message says why. The export-log
// action reports it as its own failure, apart from faults of the program.
TASKELO_DECLARE_EXCEPTION(ExportIOException, Exception);

class IZBRunLogExport : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBRunLogExport)
  TASKELO_INTERFACE_GUID("{9C2D6E1A-4B7F-4E3A-8D51-2F6A0C9B7E42}")
  // The whole current run. instance: the calling project's instance (its project file name
  // and parent decide the file name and title written into the export).
  virtual bool ExportCurrentLog(IZBApplicationInstance& instance, IStringExpand* expander, const String& fileName,
                                TExportFormat format, TLogExportHTMLStyle style, TLogExportHtmlTheme theme,
                                TZBLogExportOptions options, const TStringList* otherParams,
                                const String& templateFile, const String& sourceID, bool waitForCompletion,
                                const std::function<bool()>& stopRequested) = 0;
  virtual bool ExportTargetLog(IZBApplicationInstance& instance, IStringExpand* expander, const String& targetID,
                               const String& fileName, TExportFormat format, TLogExportHTMLStyle style,
                               TLogExportHtmlTheme theme, TZBLogExportOptions options,
                               const TStringList* otherParams, const String& templateFile, const String& sourceID,
                               const std::function<bool()>& stopRequested) = 0;
  virtual bool ExportActionLog(IZBApplicationInstance& instance, IStringExpand* expander, const String& actionID,
                               bool recursive, const String& fileName, TExportFormat format,
                               TLogExportHTMLStyle style, TLogExportHtmlTheme theme, TZBLogExportOptions options,
                               const TStringList* otherParams, const String& templateFile, const String& sourceID,
                               const std::function<bool()>& stopRequested) = 0;
  // An export waits for the run's records before it reads them (see sourceID); a caller whose
  // stopRequested has turned true wakes that wait here.
  virtual void WakeExportWaits() = 0;
};
using IZBRunLogExportPtr = std::shared_ptr<IZBRunLogExport>;

// The run log exports of the instance's log file slot; none when the instance keeps no run log.
inline IZBRunLogExportPtr RunLogExportOf(const IInterfacePtr& logFileSlot) {
  return Supports<IZBRunLogExport>(logFileSlot);
}

}  // namespace taskelo

// Exports of a run, one action list or one action as XML (root "zb6log", the input of the HTML
// transformation) or as plain text.
//
// The XML is always well-formed: every attribute value is escaped, every message group still
// open at the end is closed, and an end marker without a start changes nothing.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "core/base/date_time.h"
#include "core/base/format.h"
#include "core/base/io/buffered_text_file_builder.h"
#include "core/base/io/files.h"
#include "core/base/io/path.h"
#include "core/base/io/streams.h"
#include "core/base/io/system_utils.h"
#include "core/foundation/xml/xml_utils.h"
#include "core/logging/history_item.h"
#include "core/logging/log_text.h"

namespace taskelo {

namespace {

// The stop question of the exports on this thread (TExportStopScope).
thread_local const std::function<bool()>* t_exportStop = nullptr;

void ThrowIfExportStopped() {
  if (t_exportStop && *t_exportStop && (*t_exportStop)()) throw Exception(u"The export was stopped");
}

struct TExportRow {
  std::int64_t LogID = 0;
  int LogType = 0;
  std::int64_t ParentID = 0;
  String ItemName, ActionName, ActionType, ActionID, OriginalActionID;
  int Status = 0;
  int Instance = 0;
  bool Hidden = false;
  bool HasChildErrors = false;
  bool Result = false;
  TDateTime StartTime = 0;
  TDateTime EndTime = 0;
  bool HasEndTime = false;
  bool Running = false;  // not ended, in a run that goes on
};

bool Has(TZBLogExportOptions options, TZBLogExportOption o) { return options.Contains(o); }

String Attr(const String& value) { return EscapeForXML(StripInvalidXML(value), true, false); }
String StampOf(TDateTime dt) { return FormatDateTime(u"yyyymmddhhnnss", dt); }

String ElapsedText(TDateTime elapsed) {
  std::int64_t secs = std::llround(std::fabs(elapsed) * 86400.0);
  return Format(u"%.2dh%.2dm%.2ds", {static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                                      static_cast<int>(secs % 60)});
}

// Writes one export. Every read holds the database's lock (taken by the caller).
class TLogExporter {
 public:
  TLogExporter(TDBDatabase& db, const TLogDatabase& names, IBufferedTextFileBuilder& out, TZBLogExportOptions options,
               bool xml)
      : FDb(db), FNames(names), FOut(out), FOptions(options), FXml(xml) {}

  std::vector<TExportRow> Children(std::int64_t parent) {
    return Rows(u"SELECT * FROM " + FNames.LogTable + u" WHERE ParentID = ? ORDER BY LogID", {parent});
  }
  std::vector<TExportRow> Row(std::int64_t logID) {
    return Rows(u"SELECT * FROM " + FNames.LogTable + u" WHERE LogID = ?", {logID});
  }
  std::vector<std::int64_t> Ids(const String& sql, const std::vector<Variant>& params) {
    std::vector<std::int64_t> ids;
    TDBQuery q(FDb, sql);
    q.SetParams(params);
    for (q.Open(); !q.Eof(); q.Next()) ids.push_back(DBInt64(q.Field(0)));
    return ids;
  }

  // One level: its rows, each kept one written with its messages and (descending) children.
  void WalkLevel(const std::vector<TExportRow>& rows, int level, bool descend) {
    if (rows.empty()) return;
    bool levelFlag = rows.front().HasChildErrors;
    bool errorsOnly = Has(FOptions, eoErrorActionsOnly);
    for (const TExportRow& r : rows) {
      ThrowIfExportStopped();
      bool failed = r.Status == 6 || r.Status == 7;
      if (r.LogType == 2) {
        if (!descend) continue;
      } else {
        bool hidden = !Has(FOptions, eoIncludeHiddedActions) && r.Hidden && !failed && !levelFlag;
        if (errorsOnly && !failed) {
          // Left out, but its failed descendants still count.
          if (descend) WalkLevel(Children(r.LogID), level, descend);
          continue;
        }
        if (hidden) continue;
      }
      WriteOpen(r, level);
      // An action list's own messages (a call that could not be made, its parameters) stand
      // under it, before its actions.
      if (Has(FOptions, eoIncludeActionOutput)) WriteMessages(r.LogID, level);
      if (descend) WalkLevel(Children(r.LogID), level + 1, descend);
      WriteClose(r, level);
    }
  }

  // The run goes on: a list or action that has not ended is running (an action's stored status
  // is the one it started with), and shows no end.
  void MarkRunning() { FRunning = true; }

  // Whether the run so far has failed: an action failed (caught or not) or the run itself said
  // an error.
  bool FailedSoFar(const Variant& build, std::int64_t runLogID) {
    return !Ids(u"SELECT LogID FROM " + FNames.LogTable +
                    u" WHERE BuildID = ? AND LogType = 3 AND Status = 6 LIMIT 1",
                {build})
                .empty() ||
           !Ids(u"SELECT MessageID FROM " + FNames.MessageTable + u" WHERE ParentID = ? AND Tag = 3 LIMIT 1",
                {runLogID})
                .empty();
  }

  // The messages filed under a row that is written by no element of its own (the run's row, an
  // action list's row in a text export of the list): a block at the level's place.
  void WriteMessagesOf(std::int64_t logID, int level) { WriteMessages(logID, level); }

  // In a run that was stopped: the actions the stop ended, which are shown as stopped rather
  // than failed. The failed action that came last with the failed actions around it, and any
  // action that never got to its end.
  void MarkStopped(const Variant& build) {
    for (std::int64_t logID : Ids(u"SELECT LogID FROM " + FNames.LogTable +
                                      u" WHERE BuildID = ? AND LogType = 3 AND (Status = 0 OR Status = 3)",
                                  {build}))
      FStopped.insert(logID);
    auto last = Ids(u"SELECT LogID FROM " + FNames.LogTable +
                        u" WHERE BuildID = ? AND LogType = 3 AND Status = 6 ORDER BY LogID DESC LIMIT 1",
                    {build});
    // Upwards through the failed actions that hold it; the depth of a tree is the bound.
    for (std::int64_t at = last.empty() ? 0 : last.front(); at > 0;) {
      std::vector<TExportRow> row = Row(at);
      if (row.empty() || row.front().LogType != 3 || row.front().Status != 6 || !FStopped.insert(at).second) break;
      at = row.front().ParentID;
    }
  }

 private:
  std::vector<TExportRow> Rows(const String& sql, const std::vector<Variant>& params) {
    std::vector<TExportRow> rows;
    TDBQuery q(FDb, sql);
    q.SetParams(params);
    for (q.Open(); !q.Eof(); q.Next()) {
      TExportRow r;
      r.LogID = DBInt64(q.FieldByName(u"LogID"));
      r.LogType = DBInt(q.FieldByName(u"LogType"));
      r.ParentID = DBInt64(q.FieldByName(u"ParentID"));
      r.ItemName = DBStr(q.FieldByName(u"ItemName"));
      r.ActionName = DBStr(q.FieldByName(u"ActionName"));
      r.ActionType = DBStr(q.FieldByName(u"ActionType"));
      r.ActionID = DBStr(q.FieldByName(u"ActionID"));
      r.OriginalActionID = DBStr(q.FieldByName(u"OriginalActionID"));
      r.Status = DBInt(q.FieldByName(u"Status"));
      r.Instance = DBInt(q.FieldByName(u"Instance"));
      r.Hidden = DBBool(q.FieldByName(u"Hidden"));
      r.HasChildErrors = DBBool(q.FieldByName(u"HasChildErrors"));
      r.Result = DBBool(q.FieldByName(u"Result"));
      r.StartTime = DBFloat(q.FieldByName(u"StartTime"));
      Variant end = q.FieldByName(u"EndTime");
      r.HasEndTime = !end.IsNull();
      r.EndTime = DBFloat(end);
      r.Running = FRunning && !r.HasEndTime;
      if (r.Running && r.LogType == 3) r.Status = 3;
      rows.push_back(std::move(r));
    }
    return rows;
  }

  static String Spaces(int n) { return String(static_cast<std::size_t>(std::max(n, 0)), u' '); }

  void WriteOpen(const TExportRow& r, int level) {
    if (!FXml) {
      String line = FormatDateTime(u"[hh:nn:ss]", r.StartTime) + Spaces(2 * level);
      if (r.LogType == 2)
        line += u"Action List : " + r.ItemName;
      else
        line += u"Action : " + r.ItemName + u" [" + LogStatusText(r.Status) + u"]";
      FOut.WriteLine(line);
      return;
    }
    TDateTime end = r.HasEndTime ? r.EndTime : Now();
    auto a = [](const char16_t* name, const String& value) { return String(name) + u"=\"" + value + u"\" "; };
    String s = Spaces(2 * level);
    if (r.LogType == 2) {
      s += u"<actionlist " + a(u"name", Attr(r.ItemName)) + a(u"datetime", StampOf(DateOf(r.StartTime))) +
           a(u"starttime", StampOf(r.StartTime)) + (r.Running ? a(u"running", u"1") : a(u"endtime", StampOf(end))) +
           a(u"runtime", StampOf(end - r.StartTime)) + a(u"instanceid", Attr(r.ActionID + IntToStr(r.Instance))) +
           a(u"result", r.Result ? u"1" : u"0") + a(u"childerrors", r.HasChildErrors ? u"1" : u"0") + u">";
    } else {
      // Each action carries its place in the export, so a page numbers its rows in one pass.
      s += u"<action " + a(u"num", IntToStr(++FActionNumber)) + a(u"name", Attr(r.ItemName)) +
           a(u"actionname", Attr(r.ActionName));
      if (Has(FOptions, eoIncludeActionType)) s += a(u"actiontype", Attr(r.ActionType));
      s += a(u"datetime", StampOf(DateOf(r.StartTime)));
      if (Has(FOptions, eoIncludeActionStartTime))
        s += a(u"starttime", StampOf(r.StartTime)) + (r.Running ? String() : a(u"endtime", StampOf(end))) +
             a(u"runtime", StampOf(end - r.StartTime));
      s += a(u"status", IntToStr(r.Status)) + a(u"statusText", LogStatusText(r.Status));
      if (FStopped.count(r.LogID)) s += a(u"stopped", u"1");
      s += a(u"actionid", Attr(r.ActionID)) + a(u"originalactionid", Attr(r.OriginalActionID)) +
           a(u"instanceid", Attr(r.ActionID + IntToStr(r.Instance))) + a(u"result", r.Result ? u"1" : u"0") +
           a(u"childerrors", r.HasChildErrors ? u"1" : u"0") + u">";
    }
    FOut.WriteLine(s);
  }

  void WriteClose(const TExportRow& r, int level) {
    if (FXml) FOut.WriteLine(Spaces(2 * level) + (r.LogType == 2 ? u"</actionlist>" : u"</action>"));
  }

  static String GroupName(const String& marker) {
    // "@STARTGROUP@" + type number + "@" + name
    auto at = marker.find(u'@', 12);
    return at == String::npos ? String() : marker.substr(at + 1);
  }

  void WriteMessages(std::int64_t logID, int level) {
    TDBQuery q(FDb, u"SELECT Message, Tag FROM " + FNames.MessageTable + u" WHERE ParentID = ? ORDER BY MessageID");
    q.SetParams({logID});
    if (!FXml) {
      int indent = std::max(14 + 2 * (level - 1), 2);
      for (q.Open(); !q.Eof(); q.Next()) {
        String text = DBStr(q.Field(0));
        if (text.starts_with(cEndGroupMarker)) continue;
        if (text.starts_with(cStartGroupMarker)) text = GroupName(text);
        for (const String& line : SplitLogLines(text)) FOut.WriteLine(Spaces(indent) + line);
      }
      return;
    }
    int indent = 2 * level;
    int inMessage = 0;  // messages in the open element; 0 = none open
    int openTag = 0;    // the open element's level
    int groups = 0;
    auto closeMessage = [&] {
      if (!inMessage) return;
      if (inMessage == 1)
        FOut.Write(u"]]></message>" + cLogCRLF);
      else
        FOut.Write(u"]]>" + cLogCRLF + Spaces(indent) + u"</message>" + cLogCRLF);
      indent -= 2;
      inMessage = 0;
    };
    for (q.Open(); !q.Eof(); q.Next()) {
      String text = DBStr(q.Field(0));
      int tag = DBInt(q.Field(1));
      if (text.starts_with(cStartGroupMarker)) {
        closeMessage();
        indent += 2;
        ++groups;
        FOut.WriteLine(Spaces(indent) + u"<messagegroup title=\"" + Attr(GroupName(text)) + u"\" status=\"" +
                       IntToStr(tag) + u"\" statusText=\"" + LogTagText(tag) + u"\" id=\"" + NewGUIDString() +
                       u"\" >");
      } else if (text.starts_with(cEndGroupMarker)) {
        closeMessage();
        if (groups > 0) {
          FOut.WriteLine(Spaces(indent) + u"</messagegroup>");
          indent -= 2;
          --groups;
        }
      } else if (!inMessage || tag != openTag) {
        // Consecutive messages of one level share an element; another level starts its own, so
        // that an Error line after an Information line is still an Error.
        closeMessage();
        indent += 2;
        openTag = tag;
        FOut.Write(Spaces(indent) + u"<message status=\"" + IntToStr(tag) + u"\" statusText=\"" + LogTagText(tag) +
                   u"\" ><![CDATA[" + EscapeForXML(StripInvalidXML(text), false, true));
        inMessage = 1;
      } else {
        FOut.Write(cLogCRLF + EscapeForXML(StripInvalidXML(text), false, true));
        ++inMessage;
      }
    }
    closeMessage();
    for (; groups > 0; --groups) {
      FOut.WriteLine(Spaces(indent) + u"</messagegroup>");
      indent -= 2;
    }
  }

  TDBDatabase& FDb;
  const TLogDatabase& FNames;
  IBufferedTextFileBuilder& FOut;
  TZBLogExportOptions FOptions;
  bool FXml;
  bool FRunning = false;  // the run has not ended
  int FActionNumber = 0;  // actions written so far
  std::unordered_set<std::int64_t> FStopped;  // LogIDs of the actions a stop ended
};

}  // namespace

TExportStopScope::TExportStopScope(const std::function<bool()>& stop) : FStop(stop), FOuter(t_exportStop) {
  t_exportStop = FStop ? &FStop : FOuter;
}

TExportStopScope::~TExportStopScope() { t_exportStop = FOuter; }

bool TZBBuildHistoryItem::ExportBuildLog(TExportFormat exportFormat, const String& /*buildID*/,
                                         const String& logTitle, const String& projectFileName,
                                         String& outputFileName, TZBLogExportOptions options) {
  return Export(TExportKind::Run, exportFormat, logTitle, projectFileName, String(), true, outputFileName, options);
}

bool TZBBuildHistoryItem::ExportBuildLogTarget(TExportFormat exportFormat, const String& /*buildID*/,
                                               const String& logTitle, const String& projectFileName,
                                               const String& targetID, String& outputFileName,
                                               TZBLogExportOptions options) {
  return Export(TExportKind::Target, exportFormat, logTitle, projectFileName, targetID, true, outputFileName, options);
}

bool TZBBuildHistoryItem::ExportBuildLogAction(TExportFormat exportFormat, const String& /*buildID*/,
                                               const String& logTitle, const String& projectFileName,
                                               const String& actionID, bool recurse, String& outputFileName,
                                               TZBLogExportOptions options) {
  return Export(TExportKind::Action, exportFormat, logTitle, projectFileName, actionID, recurse, outputFileName,
                options);
}

bool TZBBuildHistoryItem::Export(TExportKind kind, TExportFormat exportFormat, const String& logTitle,
                                 const String& projectFileName, const String& id, bool recurse,
                                 String& outputFileName, TZBLogExportOptions options) {
  if (exportFormat == efHTML) throw EArgumentOutOfRangeException(u"HTML not supported at this level!");
  if (exportFormat != efXML && exportFormat != efText)
    throw EArgumentOutOfRangeException(u"Unexpected export format at this level!");
  bool xml = exportFormat == efXML;
  if (xml && outputFileName.empty()) outputFileName = TFileInfo::GetTemporaryFileName(u"ZB", u"");
  if (FileExists(outputFileName)) DeleteFile(outputFileName);
  if (FileExists(outputFileName))
    throw Exception(u"Unable to delete existing build history file: " + outputFileName);

  TLogDBGuard g(FDataBase->Lock());
  TDBDatabase& db = FDataBase->Db();
  // A run without an end is going on only while the archive is writing it (a run whose process
  // died has no end either): its page says so, with no end time.
  const bool running = !FSummary.HasEndTime && !FDataBase->RunInProgress().empty() &&
                       FDataBase->RunInProgress() == NormaliseLogID(FSummary.BuildID);
  TDateTime endTime = FSummary.HasEndTime ? FSummary.EndTime : Now();
  TDateTime elapsed = endTime - FSummary.StartTime;
  auto out = CreateBufferedTextFileBuilder(outputFileName, fmCreate, 131072, false, TEncoding::UTF8());
  try {
    TLogExporter exporter(db, *FDataBase, *out, options, xml);
    if (running) exporter.MarkRunning();
    Variant build = DBID(FSummary.BuildID);
    bool root = Has(options, eoIncludeXMLRoot);
    if (root && xml) {
      auto a = [](const char16_t* name, const String& value) { return String(name) + u"=\"" + value + u"\""; };
      // While the run goes on, its result is what it has come to so far.
      const bool result = running ? !exporter.FailedSoFar(build, FSummary.LogID) : FSummary.Result;
      String title = logTitle.empty() ? FSummary.LogTitle : logTitle;
      out->WriteLine(u"<?xml version = \"1.0\" encoding=\"UTF-8\"?>");
      out->WriteLine(u"<zb6log " + a(u"computerName", Attr(TSystemUtils::GetComputerName())) + u" " +
                     a(u"ipAddress", Attr(TSystemUtils::GetIPAddress())) + u" " +
                     a(u"datetime", StampOf(DateOf(FSummary.StartTime))) + u" " +
                     a(u"starttime", StampOf(FSummary.StartTime)) + u" " +
                     (running ? a(u"running", u"1") : a(u"endtime", StampOf(endTime))) + u" " +
                     a(u"runtime", StampOf(elapsed)) + u" " + a(u"elapsedtime", ElapsedText(elapsed)) + u" " +
                     a(u"result", result ? u"1" : u"0") + u" " + a(u"filename", Attr(projectFileName)) +
                     u" " + a(u"projectname", Attr(title)) +
                     (FSummary.BuildStopped ? u" " + a(u"stopped", u"1") : String()) + u">");
    } else if (root) {
      out->WriteLine(u"Taskelo Project : " + projectFileName);
      out->WriteLine(u"Start Time : " + DateToStr(FSummary.StartTime) + u" " +
                     FormatDateTime(u"hh:nn", FSummary.StartTime));
    }
    Variant target = DBID(id);
    if (FSummary.BuildStopped) exporter.MarkStopped(build);
    switch (kind) {
      case TExportKind::Run:
        // The run's own messages (its dependencies, a cycle, a dependency that could not run)
        // come first, above the lists: always, as they say what happened to the run as a whole.
        exporter.WriteMessagesOf(FSummary.LogID, 0);
        exporter.WalkLevel(exporter.Children(FSummary.LogID), 1, true);
        break;
      case TExportKind::Target: {
        String column = xml ? u"ParentID" : u"LogID";
        auto ids = exporter.Ids(u"Select " + column + u" from " + FDataBase->LogTable +
                                    u" WHERE BuildID = ? AND ActionID = ? AND LogType = 2 ORDER BY LogID",
                                {build, target});
        std::vector<std::int64_t> done;
        for (std::int64_t parent : ids) {
          // Two runs of the list under one parent share their level: write it once.
          if (std::find(done.begin(), done.end(), parent) != done.end()) continue;
          done.push_back(parent);
          // The text form starts inside the list: its own messages first.
          if (!xml && Has(options, eoIncludeActionOutput)) exporter.WriteMessagesOf(parent, 1);
          exporter.WalkLevel(exporter.Children(parent), 1, true);
        }
        break;
      }
      case TExportKind::Action: {
        auto ids = exporter.Ids(u"Select LogID from " + FDataBase->LogTable +
                                    u" WHERE BuildID = ? AND ActionID = ? AND LogType = 3 ORDER BY LogID",
                                {build, target});
        for (std::int64_t logID : ids) exporter.WalkLevel(exporter.Row(logID), 1, recurse);
        break;
      }
    }
    if (root && xml) {
      out->WriteLine(u"</zb6log>");
    } else if (root) {
      std::int64_t secs = std::llround(std::fabs(elapsed) * 86400.0);
      out->WriteLine(u"");
      out->WriteLine(Format(u"Elapsed Time : %d hrs, %d min, %d sec.",
                            {static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                             static_cast<int>(secs % 60)}));
    }
    out->Close();
  } catch (...) {
    // No half-written export is left behind.
    try {
      out->Close();
    } catch (...) {
    }
    DeleteFile(outputFileName);
    throw;
  }
  return true;
}

}  // namespace taskelo

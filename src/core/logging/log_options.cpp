/*
 * Keeps the run-log settings in memory and moves them between the options store and the fields.
 * LoadOptions and SaveOptions use the same key names, so a key changed in one must change in the
 * other. The setters, apart from the this-run one, compare before they assign and raise FModfied
 * on a difference; a load or a save clears it. LogOptions hands out the installed group, which has
 * its own global mutex, or asks the options service.
 */
#include "core/logging/log_options.h"

#include "core/foundation/metadata/class_info.h"
#include "core/foundation/options/options_store.h"

namespace taskelo {

namespace {

// Serves as the template for a missing key and as the name that LoadOptions compares with to
// choose a style default. The field's initializer in the class holds the same text and must change
// with it.
const String cStockTemplate = u"ConvertLogToHTML.xsl";

std::mutex g_options_mutex;
IZBLogOptionsPtr g_options;  // guarded by g_options_mutex

// Tab-separated name=value items.
String JoinTabs(const TStringList& list) {
  // An item must not contain a tab, or SplitTabs would give it back as two.
  String s;
  for (int i = 0; i < list.Count(); ++i) s += (i ? u"\t" : u"") + list[i];
  return s;
}

void SplitTabs(const String& text, TStringList& list) {
  list.Clear();
  // Without this return an empty text would give one empty item, and an empty list would not
  // survive a save and a load.
  if (text.empty()) return;
  std::size_t start = 0;
  // For a=1, tab, b=2 the first pass adds a=1 and moves start to 4; the second finds no tab, adds
  // b=2 and ends. A trailing tab gives a last empty item.
  for (;;) {
    auto tab = text.find(u'\t', start);
    list.Add(text.substr(start, tab == String::npos ? String::npos : tab - start));
    if (tab == String::npos) break;
    start = tab + 1;
  }
}

template <typename E>
E EnumFromInt(int v, int count, E fallback) {
  // With a count of 3, the values 0 to 2 are cast and -1 or 3 give the fallback, so count must
  // grow with the enum.
  return v >= 0 && v < count ? static_cast<E>(v) : fallback;
}

}  // namespace

TASKELO_DEFINE_META(TZBLogOptions, TZBOptionsObject) { (void)meta; }

TZBLogOptions::TZBLogOptions() { FOptionType = ktUser; }

TLogExportHtmlTheme TZBLogOptions::GetDefLogExportHtmlTheme() {
  std::lock_guard g(FMutex);
  return FDefExportHtmlTheme;
}

void TZBLogOptions::SetDefLogExportHtmlTheme(TLogExportHtmlTheme value) {
  std::lock_guard g(FMutex);
  if (FDefExportHtmlTheme != value) FModfied = true;
  FDefExportHtmlTheme = value;
}

TLogExportHTMLStyle TZBLogOptions::GetDefLogExportHtmlStyle() {
  std::lock_guard g(FMutex);
  return FDefExportHtmlStyle;
}

void TZBLogOptions::SetDefLogExportHtmlStyle(TLogExportHTMLStyle value) {
  std::lock_guard g(FMutex);
  if (FDefExportHtmlStyle != value) FModfied = true;
  FDefExportHtmlStyle = value;
}

void TZBLogOptions::SetOtherXMLOptions(const TStringList& value) {
  std::lock_guard g(FMutex);
  // Compares whole texts, so the same items in another order count as a change.
  if (FOtherXMLOptions.Text() == value.Text()) return;
  FOtherXMLOptions.SetText(value.Text());
  FModfied = true;
}

void TZBLogOptions::AssignOtherXMLOptions(const String& text) {
  TStringList list;
  SplitTabs(text, list);
  // SetOtherXMLOptions takes FMutex itself, and the mutex is not recursive, so it must not be held
  // here.
  SetOtherXMLOptions(list);
}

String TZBLogOptions::GetDefaultHTMLExportTemplate() {
  std::lock_guard g(FMutex);
  return FDefaultHTMLExportTemplate;
}

void TZBLogOptions::SetDefaultHTMLExportTemplate(const String& value) {
  std::lock_guard g(FMutex);
  if (FDefaultHTMLExportTemplate != value) FModfied = true;
  FDefaultHTMLExportTemplate = value;
}

void TZBLogOptions::SetLiveLoggingForThisRun(bool value) {
  std::lock_guard g(FMutex);
  // Leaves FModfied alone, so this change does not by itself mark the group as modified.
  FLiveLogging = value;
}

void TZBLogOptions::LoadOptions(const IZBOptionsReaderPtr& reader) {
  TZBOptionsObject::LoadOptions(reader);
  IZBOptionsReader& r = *reader;
  std::lock_guard g(FMutex);
  FConfirmClearLogFile = r.ReadBool(u"ConfirmClearLogFile", true);
  FConfirmDeleteRunLog = r.ReadBool(u"ConfirmDeleteRunLog", true);
  FIncludeActionOutput = r.ReadBool(u"IncludeActionOutput", true);
  FOnlyIncludeErrorAction = r.ReadBool(u"OnlyIncludeErrorAction", false);
  FIncludeActionRunTime = r.ReadBool(u"IncludeActionRunTime", true);
  FIncludeActionStartTime = r.ReadBool(u"IncludeActionStartTime", true);
  FIncludeActionEndTime = r.ReadBool(u"IncludeActionEndTime", true);
  FIncludeActionType = r.ReadBool(u"IncludeActionType", true);
  FIncludeSummary = r.ReadBool(u"IncludeSummary", true);
  FIncludeHeading = r.ReadBool(u"IncludeHeading", true);
  FIncludeLineNumbers = r.ReadBool(u"IncludeLineNumbers", true);
  FIncludeSearch = r.ReadBool(u"IncludeSearch", true);
  SplitTabs(r.ReadString(u"IncludeOtherXMLOptions", u""), FOtherXMLOptions);
  FLogHistoryCount = r.ReadInteger(u"LogHistoryCount", 25);
  FLiveLogging = r.ReadBool(u"LiveLogging", false);
  FAutoCollapse = r.ReadBool(u"AutoCollapse", true);
  FShowMessagesError = r.ReadBool(u"ShowMessagesError", true);
  FShowMessagesInfo = r.ReadBool(u"ShowMessagesInfo", true);
  FShowMessagesSuccess = r.ReadBool(u"ShowMessagesSuccess", true);
  FShowMessagesWarning = r.ReadBool(u"ShowMessagesWarning", true);
  FShowMessageHierarchy = r.ReadBool(u"ShowMessageHierarchy", true);
  FShowHiddenActions = r.ReadBool(u"ShowHiddenActions", false);
  FSwitchToLiveLoggingTabIfEnabled = r.ReadBool(u"SwitchToLiveLoggingTabIfEnabled", true);
  FDefExportFormat = EnumFromInt(r.ReadInteger(u"DefExportFormat", 1), 3, efHTML);
  // An out-of-range number becomes Unset and is resolved below, instead of forcing a theme.
  FDefExportHtmlTheme = EnumFromInt(r.ReadInteger(u"DefExportHtmlTheme", 2), 3, TLogExportHtmlTheme::Unset);
  FDefaultHTMLExportTemplate = r.ReadString(u"DefaultHTMLExportTemplate", cStockTemplate);
  // Needs the template read above. With no saved style, a template my.xsl makes stock false, so 2
  // is read and cast; an empty or stock name gives 0.
  bool stock = FDefaultHTMLExportTemplate.empty() || SameText(FDefaultHTMLExportTemplate, cStockTemplate);
  FDefExportHtmlStyle = EnumFromInt(r.ReadInteger(u"DefExportHtmlStyle", stock ? 0 : 2), 3,
                                    TLogExportHTMLStyle::Flat);
  if (FDefExportHtmlTheme == TLogExportHtmlTheme::Unset) {
    // Set first, so an exception in the try block leaves a resolved theme.
    FDefExportHtmlTheme = TLogExportHtmlTheme::Light;
    try {
      TZBOptionsStore user(ktUser);
      user.SetKey(u"IDEDesignTime", false);
      if (user.ReadInteger(u"Theme", 1) != 1) FDefExportHtmlTheme = TLogExportHtmlTheme::Dark;
    } catch (const Exception&) {
      // The editor's settings cannot be read: Light.
    }
  }
  // Cleared last, so a theme resolved above does not count as an edit.
  FModfied = false;
}

void TZBLogOptions::SaveOptions(const IZBOptionsWriterPtr& writer) {
  TZBOptionsObject::SaveOptions(writer);
  IZBOptionsWriter& w = *writer;
  std::lock_guard g(FMutex);
  w.WriteBool(u"ConfirmClearLogFile", FConfirmClearLogFile);
  w.WriteBool(u"ConfirmDeleteRunLog", FConfirmDeleteRunLog);
  w.WriteBool(u"IncludeActionOutput", FIncludeActionOutput);
  w.WriteBool(u"OnlyIncludeErrorAction", FOnlyIncludeErrorAction);
  w.WriteBool(u"IncludeActionRunTime", FIncludeActionRunTime);
  w.WriteBool(u"IncludeActionStartTime", FIncludeActionStartTime);
  w.WriteBool(u"IncludeActionEndTime", FIncludeActionEndTime);
  w.WriteBool(u"IncludeActionType", FIncludeActionType);
  w.WriteBool(u"IncludeSummary", FIncludeSummary);
  w.WriteBool(u"IncludeHeading", FIncludeHeading);
  w.WriteBool(u"IncludeLineNumbers", FIncludeLineNumbers);
  w.WriteBool(u"IncludeSearch", FIncludeSearch);
  w.WriteString(u"IncludeOtherXMLOptions", JoinTabs(FOtherXMLOptions));
  w.WriteInteger(u"LogHistoryCount", FLogHistoryCount);
  w.WriteBool(u"LiveLogging", FLiveLogging);
  w.WriteBool(u"AutoCollapse", FAutoCollapse);
  w.WriteBool(u"ShowMessagesError", FShowMessagesError);
  w.WriteBool(u"ShowMessagesInfo", FShowMessagesInfo);
  w.WriteBool(u"ShowMessagesSuccess", FShowMessagesSuccess);
  w.WriteBool(u"ShowMessagesWarning", FShowMessagesWarning);
  w.WriteBool(u"ShowMessageHierarchy", FShowMessageHierarchy);
  w.WriteBool(u"ShowHiddenActions", FShowHiddenActions);
  w.WriteBool(u"SwitchToLiveLoggingTabIfEnabled", FSwitchToLiveLoggingTabIfEnabled);
  // Enums are stored as numbers, so reordering their members changes what saved settings mean.
  w.WriteInteger(u"DefExportFormat", static_cast<int>(FDefExportFormat));
  w.WriteInteger(u"DefExportHtmlTheme", static_cast<int>(FDefExportHtmlTheme));
  w.WriteString(u"DefaultHTMLExportTemplate", FDefaultHTMLExportTemplate);
  w.WriteInteger(u"DefExportHtmlStyle", static_cast<int>(FDefExportHtmlStyle));
  // Reached only when no write has thrown; a failed save leaves the flag as it was.
  FModfied = false;
}

IZBLogOptionsPtr LogOptions() {
  {
    // The lock ends with this block, so the service lookup runs without it and cannot deadlock on
    // this mutex.
    std::lock_guard g(g_options_mutex);
    if (g_options) return g_options;
  }
  try {
    return Supports<IZBLogOptions>(
        OptionsService()->LookupOptionsObject(TZBLogOptions::GetCategory(), TZBLogOptions::GetName()));
  } catch (const Exception&) {
    // A failed lookup becomes null, so callers must check the result.
    return nullptr;
  }
}

void SetLogOptions(IZBLogOptionsPtr options) {
  std::lock_guard g(g_options_mutex);
  // A null pointer removes the installed group, and LogOptions goes back to the service.
  g_options = std::move(options);
}

void RegisterLogOptions() { OptionsService()->RegisterOption(TZBOptionsObjectClass::Of<TZBLogOptions>(), u"LOGOPT"); }

}  // namespace taskelo

/*
 * Turns a property's current value into a file dialog request and the dialog's answer into a new
 * value. The two Action methods obtain the expander from the action and pass on to BrowseForFile
 * and BrowseForDirectory, which fill a request and go through Execute to the function the host
 * installed. That function sits in one process-wide slot behind a mutex. The caller's output
 * string is written only after a confirmed dialog.
 */
#include "core/foundation/design/design_utils.h"

#include <mutex>
#include <vector>

#include "core/foundation/services/string_expand.h"
#include "core/base/io/path.h"

namespace taskelo {

namespace {

std::mutex& DialogLock() {
  static std::mutex lock;
  return lock;
}

TFileDialogFunc& DialogSlot() {
  static TFileDialogFunc func;
  return func;
}

// Gives one part more than there are bars and keeps empty ones: "a||b" makes "a", "" and "b", and
// an empty text makes one empty part.
std::vector<String> SplitAtBars(const String& text) {
  std::vector<String> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = text.find(u'|', start);
    parts.push_back(text.substr(start, bar == String::npos ? String::npos : bar - start));
    if (bar == String::npos) break;
    start = bar + 1;
  }
  return parts;
}

String Expanded(const std::shared_ptr<IStringExpand>& expander, const String& text) {
  return expander ? expander->ExpandString(text, false) : text;
}

}  // namespace

void TUIFunctions::SetFileDialogFunc(TFileDialogFunc func) {
  std::lock_guard<std::mutex> guard(DialogLock());
  DialogSlot() = std::move(func);
}

TFileDialogFunc TUIFunctions::GetFileDialogFunc() {
  std::lock_guard<std::mutex> guard(DialogLock());
  return DialogSlot();
}

bool TUIFunctions::Execute(const TFileDialogRequest& request, TFileDialogResult& result) {
  // Called without the lock: a dialog is modal and may take as long as the user likes.
  const TFileDialogFunc func = GetFileDialogFunc();
  // The local copy keeps the function alive even if another thread installs a new one while the
  // dialog is open. Without a function, result stays untouched.
  return func ? func(request, result) : false;
}

String TUIFunctions::FirstFilterPattern(const String& filter) {
  // Past this check there is at least one bar, hence at least two parts, and reading part 1 below
  // is within range.
  if (filter.find(u'|') == String::npos) return u"*.*";
  // The pattern list of the first pair, up to its first ";". Splitting the whole filter at
  // ";" as well would read a ";" inside the description as the end of the pattern.
  const String patterns = SplitAtBars(filter)[1];
  return patterns.substr(0, patterns.find(u';'));
}

String TUIFunctions::ApplyFilterExtension(const String& fileName, const String& filter, int filterIndex) {
  const String ext = ExtractFileExt(fileName);
  // A lone trailing dot counts as having no extension.
  if (!(ext.empty() || ext == u".") || filter.empty() || filterIndex < 1) return fileName;
  const std::vector<String> parts = SplitAtBars(filter);
  // Pair k occupies parts 2k-2 and 2k-1. For "Text|*.txt|All|*.*" and index 2, four parts are
  // needed and parts[3], "*.*", is read.
  if (static_cast<int>(parts.size()) < 2 * filterIndex) return fileName;
  // The first pattern of the pair: appending a whole list ("*.txt;*.log") would make a name
  // nobody asked for.
  String pattern = parts[static_cast<std::size_t>(2 * filterIndex - 1)];
  pattern = pattern.substr(0, pattern.find(u';'));
  // "*.txt" becomes ".txt", "*.*" becomes "." and "*" becomes empty; the last two are too short to
  // pass the next check. "report*.txt" becomes "report.txt", which fails it for lack of a leading
  // dot.
  const String addition = ReplaceAll(Trim(pattern), u"*", u"");
  // "*.*" and "*" name no extension; a wildcard left in it cannot be part of a name.
  if (addition.size() < 2 || addition[0] != u'.' || addition.find(u'?') != String::npos) return fileName;
  String name = fileName;
  // The addition brings its own dot, so "notes." becomes "notes.txt" and not "notes..txt".
  if (!name.empty() && name.back() == u'.') name.pop_back();
  return name + addition;
}

bool TUIFunctions::BrowseForFile(const std::shared_ptr<IStringExpand>& expander, const String& currentFileName,
                                 String& newFileName, const String& filter, const String& title,
                                 const String& defaultExt, TOpenOptions openOptions, TOpenOptionsEx openOptionsEx,
                                 int helpContext) {
  const String name = Expanded(expander, currentFileName);
  TFileDialogRequest request;
  request.Kind = TFileDialogKind::OpenFile;
  // An existing folder is opened itself with no file name filled in. Split like a file name, it
  // would open its parent with the folder's name as the file.
  if (!name.empty() && TPathUtils::DirectoryExists(name)) {
    request.InitialDir = name;
  } else {
    request.InitialDir = ExtractFileDir(name);
    request.FileName = ExtractFileName(name);
  }
  request.Filter = filter;
  request.Title = title;
  // The extension comes from the first filter pair, as the user's selection is not known before
  // the dialog.
  const String ext = defaultExt.empty() ? ExtractFileExt(FirstFilterPattern(filter)) : defaultExt;
  // An empty set means not given and keeps the request's own defaults. A set with members replaces
  // those defaults, so a caller who wants them too has to include them.
  if (!openOptions.IsEmpty()) request.Options = openOptions;
  if (!openOptionsEx.IsEmpty()) request.OptionsEx = openOptionsEx;
  if (!ext.empty()) request.DefaultExt = ext;
  if (helpContext != 0) request.HelpContext = helpContext;

  TFileDialogResult result;
  if (!Execute(request, result)) return false;
  // Several names are handed over as chosen; the filter's extension is added just to a single one.
  if (request.Options.Contains(ofAllowMultiSelect)) newFileName = result.Files.Text();
  else newFileName = ApplyFilterExtension(result.FileName, filter, result.FilterIndex);
  return true;
}

bool TUIFunctions::BrowseForDirectory(const std::shared_ptr<IStringExpand>& expander, const String& currentDir,
                                      String& newDir, const String& title) {
  const String dir = Expanded(expander, currentDir);
  TFileDialogRequest request;
  request.Kind = TFileDialogKind::SelectFolder;
  request.Title = title;
  request.FileName = dir;
  request.InitialDir = dir;
  TFileDialogResult result;
  if (!Execute(request, result)) return false;
  newDir = result.FileName;
  return true;
}

bool TUIFunctions::ActionBrowseForFile(const IInterfacePtr& action, const String& currentFileName,
                                       String& newFileName, const String& filter, const String& title,
                                       const String& defaultExt, TOpenOptions openOptions,
                                       TOpenOptionsEx openOptionsEx, int helpContext) {
  return BrowseForFile(Supports<IStringExpand>(action), currentFileName, newFileName, filter, title, defaultExt,
                       openOptions, openOptionsEx, helpContext);
}

bool TUIFunctions::ActionBrowseForDirectory(const IInterfacePtr& action, const String& currentDir, String& newDir,
                                            const String& title) {
  return BrowseForDirectory(Supports<IStringExpand>(action), currentDir, newDir, title);
}

}  // namespace taskelo

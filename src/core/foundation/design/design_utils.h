// Browse helpers of the design environment: pick a file or a folder for an action property,
// starting from the property's current (expanded) value.
//
// The dialogs themselves belong to the host's user interface. A host with a user interface
// installs one function that shows them (SetFileDialogFunc); this unit prepares what the
// dialog shows and interprets what it returns. Without such a host, every browse reports
// that the user did not confirm (false) and nothing changes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/base/export.h"
#include "core/base/interface.h"
#include "core/base/string_list.h"
#include "core/base/strings.h"
#include "core/base/type_info.h"

namespace taskelo {
TASKELO_API_BEGIN

class IStringExpand;

// Options of the platform's file dialogs, in the platform's order.
TASKELO_ENUM(TOpenOption, std::uint8_t, ofReadOnly, ofOverwritePrompt, ofHideReadOnly, ofNoChangeDir, ofShowHelp,
             ofNoValidate, ofAllowMultiSelect, ofExtensionDifferent, ofPathMustExist, ofFileMustExist,
             ofCreatePrompt, ofShareAware, ofNoReadOnlyReturn, ofNoTestFileCreate, ofNoNetworkButton,
             ofNoLongNames, ofOldStyleDialog, ofNoDereferenceLinks, ofEnableIncludeNotify, ofEnableSizing,
             ofDontAddToRecent, ofForceShowHidden);
TASKELO_SET(TOpenOptions, TOpenOption);
TASKELO_ENUM(TOpenOptionEx, std::uint8_t, ofExNoPlacesBar);
TASKELO_SET(TOpenOptionsEx, TOpenOptionEx);

enum class TFileDialogKind : std::uint8_t { OpenFile, SaveFile, SelectFolder };

// What a file dialog is asked to show. Fields keep the dialog's own defaults unless a caller
// gives a value.
struct TFileDialogRequest {
  TFileDialogKind Kind = TFileDialogKind::OpenFile;
  String FileName;
  String InitialDir;
  // Pairs of description and pattern list, joined by "|": "Text files|*.txt|All|*.*".
  String Filter;
  String Title;
  String DefaultExt;
  TOpenOptions Options{ofHideReadOnly, ofEnableSizing};
  TOpenOptionsEx OptionsEx;
  int HelpContext = 0;
};

// What the user chose.
struct TFileDialogResult {
  String FileName;        // the chosen file or folder
  TStringList Files;      // every chosen file, with ofAllowMultiSelect
  int FilterIndex = 1;    // the selected filter pair, counting from 1
};

// Shows the dialog; true when the user confirmed.
using TFileDialogFunc = std::function<bool(const TFileDialogRequest& request, TFileDialogResult& result)>;

class TUIFunctions {
 public:
  TUIFunctions() = delete;

  // The host's dialog function; empty (the default) means there is no user interface.
  static void SetFileDialogFunc(TFileDialogFunc func);
  static TFileDialogFunc GetFileDialogFunc();
  // Shows a dialog through the host's function; false without one.
  static bool Execute(const TFileDialogRequest& request, TFileDialogResult& result);

  // An open-file dialog at the current name (expanded through expander, when given, without
  // raising). True when the user confirmed; newFileName then holds the chosen name (a name
  // typed without extension gets the extension of the selected filter) or, with
  // ofAllowMultiSelect, the chosen names one per line. Options, extended options, the
  // default extension and the help context are passed only when given.
  static bool BrowseForFile(const std::shared_ptr<IStringExpand>& expander, const String& currentFileName,
                            String& newFileName, const String& filter, const String& title,
                            const String& defaultExt, TOpenOptions openOptions, TOpenOptionsEx openOptionsEx,
                            int helpContext);
  // A folder-picking dialog at the current folder (expanded when an expander is given).
  static bool BrowseForDirectory(const std::shared_ptr<IStringExpand>& expander, const String& currentDir,
                                 String& newDir, const String& title);
  // The same for an action: its IStringExpand expands the current name (none when the action
  // does not offer it).
  static bool ActionBrowseForFile(const IInterfacePtr& action, const String& currentFileName, String& newFileName,
                                  const String& filter, const String& title, const String& defaultExt,
                                  TOpenOptions openOptions, TOpenOptionsEx openOptionsEx, int helpContext);
  static bool ActionBrowseForDirectory(const IInterfacePtr& action, const String& currentDir, String& newDir,
                                       const String& title);

  // The first pattern of a filter ("*.txt" of "Text|*.txt;*.text|All|*.*"), "*.*" without
  // a filter pair.
  static String FirstFilterPattern(const String& filter);
  // The name with the extension of the selected filter pair added when it has none. A pair
  // whose pattern names no extension ("*.*", "*") leaves the name as it is.
  static String ApplyFilterExtension(const String& fileName, const String& filter, int filterIndex);
};

TASKELO_API_END
}  // namespace taskelo

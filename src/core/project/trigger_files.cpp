/*
 * Keeps a list of changed files, filled from a TriggerOutput XML file, from the change sets of a
 * build context, or singly through Add. Both loaders collect their entries in a local vector and
 * move it into place under FLock at the end, so reading the source does not hold the lock. Scripts
 * reach both classes by name: GetIDsOfNames turns a name into a number, Invoke switches on that
 * number and GetMemberKind classifies it, so a new member has to be added to all three. The
 * process shares one list, made on demand by TriggerFiles.
 */
#include "core/project/trigger_files.h"

#include "core/base/exceptions.h"
#include "core/base/format.h"
#include "core/base/io/path.h"
#include "core/foundation/xml/xml_utils.h"
#include "core/project/meridox_context.h"
#include "platform/xml/xml_dom.h"

namespace taskelo {

namespace {

// Scans the table in order and ignores case, so a script may write "count" or "Count". A name that
// is not in the table gives DISPID_UNKNOWN rather than an exception.
int FindName(const String& name, std::initializer_list<std::pair<const char16_t*, int>> table) {
  for (const auto& [n, id] : table)
    if (SameText(name, n)) return id;
  return DISPID_UNKNOWN;
}

[[noreturn]] void UnknownMember(int dispID) {
  throw EVariantError(Format(u"Member not found (dispatch id %d)", {dispID}));
}

// The first values/value child of item whose type attribute is type; empty when none.
String ValueOfType(const TXMLNode& item, StringView type) {
  // The type is compared exactly, unlike the script names in FindName. The first match ends the
  // search even when its text is empty.
  for (const TXMLNode& values : item.ChildElements(u"values"))
    for (const TXMLNode& value : values.ChildElements(u"value"))
      if (value.GetAttribute(u"type") == type) return value.Text();
  return String();
}

}  // namespace

// The parameters put action before comment, while the members are declared, and so initialized,
// with FComment before FAction. All five are strings, so a swapped pair would still compile.
TZBTriggerFileInfo::TZBTriggerFileInfo(String fileName, String version, String userName, String action,
                                       String comment)
    : FFileName(std::move(fileName)),
      FVersion(std::move(version)),
      FUserName(std::move(userName)),
      FComment(std::move(comment)),
      FAction(std::move(action)) {}

String TZBTriggerFileInfo::ToString() { return FFileName + u"|" + FAction + u"|" + FUserName + u"|" + FComment; }

String TZBTriggerFileInfo::ToXMLString() {
  String out = u"<FileModificationItem name=\"" + EscapeForXML(FFileName, true, false) + u"\"><values>";
  // These type names are the ones LoadFromFile passes to ValueOfType; a name changed here must
  // change there too.
  const std::pair<const char16_t*, const String*> values[] = {
      {u"Version", &FVersion}, {u"Action", &FAction}, {u"User", &FUserName}, {u"Comment", &FComment}};
  // Empty values are left out, and nothing is lost by it: ValueOfType reads a missing value back
  // as an empty string.
  for (const auto& [type, value] : values)
    if (!value->empty())
      out += u"<value type=\"" + String(type) + u"\">" + EscapeForXML(*value, false, false) + u"</value>";
  return out + u"</values></FileModificationItem>";
}

int TZBTriggerFileInfo::GetIDsOfNames(const String& name) {
  return FindName(name, {{u"ToString", 100}, {u"FileName", 101}, {u"Version", 102}, {u"UserName", 103},
                         {u"Comment", 104}, {u"Action", 105}});
}

// The flags and arguments are ignored, so reading a member as a property and calling it give the
// same result.
void TZBTriggerFileInfo::Invoke(int dispID, TDispatchFlags, std::vector<Variant>&, Variant& result) {
  switch (dispID) {
    case 100: result = ToString(); break;
    case 101: result = FFileName; break;
    case 102: result = FVersion; break;
    case 103: result = FUserName; break;
    case 104: result = FComment; break;
    case 105: result = FAction; break;
    default: UnknownMember(dispID);
  }
}

TDispMemberKind TZBTriggerFileInfo::GetMemberKind(int dispID) {
  // The bounds are the first and last numbers given out by GetIDsOfNames, so a member numbered 106
  // would need the upper one raised.
  return dispID >= 100 && dispID <= 105 ? TDispMemberKind::Property : TDispMemberKind::Unknown;
}

int TZBTriggerFiles::GetCount() {
  std::lock_guard lock(FLock);
  return static_cast<int>(FItems.size());
}

bool TZBTriggerFiles::LoadFromFile(const String& fileName) {
  if (!FileExists(fileName)) {
    std::lock_guard lock(FLock);
    FLoadError = u"the file does not exist";
    return false;
  }
  {
    std::lock_guard lock(FLock);
    // Clearing before the parse is what leaves the list empty when the parse fails. FFileName and
    // FTriggerName are not touched here and keep the values of the last successful load. The lock
    // is released before Load, so readers are not held up by the parse and find an empty list
    // meanwhile.
    FItems.clear();
    FLoadError.clear();
  }
  // The XML layer refuses DTDs and never reaches the network.
  auto doc = TXMLDocument::Create();
  if (!doc->Load(fileName)) {
    std::lock_guard lock(FLock);
    FLoadError = doc->ParseError().Describe();
    return false;
  }
  std::vector<IZBTriggerFileInfoPtr> items;
  TXMLNode root = doc->DocumentElement();
  // A well-formed document with another root element yields no entries, yet the load still returns
  // true.
  if (root && root.NodeName() == u"TriggerOutput") {
    for (const TXMLNode& list : root.ChildElements(u"ArrayOfModifications"))
      for (const TXMLNode& item : list.ChildElements(u"FileModificationItem")) {
        // An item without a name reads as an empty name rather than stopping the load.
        items.push_back(std::make_shared<TZBTriggerFileInfo>(item.GetAttribute(u"name"), ValueOfType(item, u"Version"),
                                                             ValueOfType(item, u"User"), ValueOfType(item, u"Action"),
                                                             ValueOfType(item, u"Comment")));
      }
  }
  std::lock_guard lock(FLock);
  FFileName = fileName;
  String triggerName;
  // The stored name is replaced only when the attribute is present; otherwise the earlier one
  // stays.
  if (root && root.TryGetAttribute(u"TriggerName", triggerName)) FTriggerName = triggerName;
  FItems = std::move(items);
  return true;
}

String TZBTriggerFiles::GetLoadError() {
  std::lock_guard lock(FLock);
  return FLoadError;
}

// Each missing link on the way to the change sets returns false before anything is changed. The
// file name, trigger name and load error belong to LoadFromFile and are not updated here.
bool TZBTriggerFiles::LoadFromMeridoxContext(const std::shared_ptr<IMeridoxContext>& context) {
  if (!context) return false;
  auto build = context->GetBuild();
  if (!build) return false;
  auto changeSets = build->GetChangesSet();
  if (!changeSets) return false;
  std::vector<IZBTriggerFileInfoPtr> items;
  // Flattens the change sets into one entry per file, repeating version, user and comment: two
  // change sets with 2 and 3 files give 5 entries, and one without files gives none.
  for (int i = 0; i < changeSets->GetCount(); ++i) {
    auto cs = changeSets->GetChangeSets(i);
    String version = cs->GetRepoChangeSetID();
    String comment = cs->GetComment();
    String user;
    if (auto u = cs->GetUser()) {
      user = u->GetFullname();
      // The full name is preferred and the plain name is the fallback; a change set without a user
      // leaves this empty.
      if (user.empty()) user = u->GetName();
    }
    auto files = cs->GetFiles();
    // The null test sits in the loop condition, so a change set without a file list is passed
    // over.
    for (int j = 0; files && j < files->GetCount(); ++j) {
      auto f = files->GetFiles(j);
      items.push_back(std::make_shared<TZBTriggerFileInfo>(f->GetRelativePathToFile(), version, user,
                                                           f->GetActionName(), comment));
    }
  }
  std::lock_guard lock(FLock);
  FItems = std::move(items);
  return true;
}

IZBTriggerFileInfoPtr TZBTriggerFiles::GetItem(int index) {
  std::lock_guard lock(FLock);
  if (index < 0 || index >= static_cast<int>(FItems.size())) return nullptr;
  return FItems[static_cast<std::size_t>(index)];
}

void TZBTriggerFiles::Add(const String& fileName, const String& version, const String& userName, const String& action,
                          const String& comment) {
  auto item = std::make_shared<TZBTriggerFileInfo>(fileName, version, userName, action, comment);
  std::lock_guard lock(FLock);
  FItems.push_back(std::move(item));
}

// Every entry ends with a line break, the last one included, and an empty list gives an empty
// string. Calling the items under the lock cannot deadlock, since their fields are constant and
// they take no lock.
String TZBTriggerFiles::ToString() {
  std::lock_guard lock(FLock);
  String out;
  for (const auto& item : FItems) out += item->ToString() + u"\r\n";
  return out;
}

String TZBTriggerFiles::GetFileName() {
  std::lock_guard lock(FLock);
  return FFileName;
}

String TZBTriggerFiles::GetTriggerName() {
  std::lock_guard lock(FLock);
  return FTriggerName;
}

int TZBTriggerFiles::GetIDsOfNames(const String& name) {
  return FindName(name, {{u"Item", 100}, {u"Count", 101}, {u"ToString", 102}, {u"FileName", 103},
                         {u"TriggerName", 104}});
}

// Must not take FLock itself: the methods it calls lock the same non-recursive mutex.
void TZBTriggerFiles::Invoke(int dispID, TDispatchFlags, std::vector<Variant>& args, Variant& result) {
  switch (dispID) {
    case 100: {
      if (args.empty()) throw EVariantError(u"Item: an index argument is required");
      auto item = GetItem(args[0].AsInteger());
      // An index outside the list gives the script an empty Variant, not an error; only a missing
      // argument throws. Further arguments are ignored.
      result = item ? Variant(IInterfacePtr(item)) : Variant();
      break;
    }
    case 101: result = static_cast<std::int32_t>(GetCount()); break;
    case 102: result = ToString(); break;
    case 103: result = GetFileName(); break;
    case 104: result = GetTriggerName(); break;
    default: UnknownMember(dispID);
  }
}

TDispMemberKind TZBTriggerFiles::GetMemberKind(int dispID) {
  if (dispID == 100) return TDispMemberKind::Method;
  return dispID > 100 && dispID <= 104 ? TDispMemberKind::Property : TDispMemberKind::Unknown;
}

namespace {
std::mutex g_trigger_lock;
IZBTriggerFilesPtr g_trigger_files;  // guarded by g_trigger_lock
}  // namespace

// Creation happens under the lock, so two threads making the first call get the same list. The
// returned pointer shares ownership and stays valid after ShutDownTriggerFiles.
IZBTriggerFilesPtr TriggerFiles() {
  std::lock_guard lock(g_trigger_lock);
  if (!g_trigger_files) g_trigger_files = std::make_shared<TZBTriggerFiles>();
  return g_trigger_files;
}

void ShutDownTriggerFiles() {
  std::lock_guard lock(g_trigger_lock);
  g_trigger_files.reset();
}

}  // namespace taskelo

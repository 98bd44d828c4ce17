/*
 * Expands a file set's settings, walks the folders below its base and keeps the resulting paths
 * with a size and time record for each. RefreshFileSet drives a full scan: Prepare expands the
 * base folder, filters and patterns, Refresh splits the excludes into a ScanState and runs
 * ProcessInclude for each include pattern in turn, and Sort reorders the result. The list and
 * total size are rebuilt by each scan, and FAction is held only meanwhile, for expansion, messages
 * and the stop signal. Refresh called by itself reuses the last expansion, does not sort and has
 * no action that could stop it.
 */
#include "core/project/fileset_objects.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "core/base/scope_exit.h"
#include "core/foundation/metadata/class_info.h"
#include "core/base/types.h"
#include "core/project/meta_getter.h"
#include "core/base/format.h"
#include "core/foundation/services/ioc.h"
#include "core/foundation/metadata/rtti.h"
#include "core/base/text/natural_sort.h"
#include "core/project/action_internal.h"
#include "core/project/fileset_filters.h"
#include "core/project/fileset_patterns.h"

namespace taskelo {

namespace {

String Fold(StringView s) {
  String out(s);
  for (char16_t& c : out) c = AsciiUpper(c);
  return out;
}

String Normalized(StringView path) {
  String out(path);
  for (char16_t& c : out)
    if (c == u'\\') c = u'/';
  return out;
}

// An exclude pattern split once per scan. Folder patterns (empty mask) exclude folders; the
// others exclude entries.
struct TExcludeItem {
  String anchoredSlash;  // folded anchored folder + "/", empty when not anchored
  String fragment;       // folded fragment
  String maskText;
  mutable std::optional<TMask> mask;  // built on first use, so a bad mask fails where it is used
  bool MaskMatches(StringView name) const {
    if (!mask) mask.emplace(maskText);
    return mask->Matches(name);
  }
};

template <typename T>
std::shared_ptr<T> ResolveOr() {
  if (TCoreIoC::IsRegistered<T>()) return TCoreIoC::Resolve<T>();
  return nullptr;
}

}  // namespace

struct TZBFileSetObject::ScanState {
  String base;  // expanded base folder, "/" separators, no trailing separator
  std::vector<TExcludeItem> folderExcludes;
  std::vector<TExcludeItem> entryExcludes;
  std::vector<IZBFileSetFilterPtr> filters;
  // Paths listed by earlier include patterns; one pattern's walk never meets a path twice, so
  // the set is filled only while a later pattern may list the same path again.
  std::unordered_set<String> listed;
  bool checkListed = false;
  bool fillListed = false;
};

TASKELO_DEFINE_META(TZBFileSetObject, TSerializableObject) {
  meta.ClassAttr<SerializeAs>(u"fileset");
  meta.Property(u"Name", &TZBFileSetObject::FName);
  meta.Property(u"BaseDirectory", &TZBFileSetObject::FBaseDirectory);
  meta.PropertyFn<String>(u"ExpandedBaseDirectory", MetaGetter(&TZBFileSetObject::GetExpandedBaseDirectory));
  meta.PropertyFn<IZBFileSetPatternListPtr>(u"PatternList", MetaGetter(&TZBFileSetObject::GetPatternList));
  meta.PropertyFn<IZBFileSetPatternListPtr>(u"ExcludePatternList", MetaGetter(&TZBFileSetObject::GetExcludePatternList));
  meta.PropertyFn<IZBFileSetFilterListPtr>(u"FilterList", MetaGetter(&TZBFileSetObject::GetFilterList));
  meta.Property(u"OutputSeparator", &TZBFileSetObject::FOutputSeparator).Default(u"spComma");
  meta.Property(u"OutputQuoting", &TZBFileSetObject::FOutputQuoting).Default(u"qtDouble");
  meta.PropertyFn<int>(u"Count", MetaGetter(&TZBFileSetObject::GetCount));
  meta.Property(u"RecurseHiddenSystem", &TZBFileSetObject::FRecurseHiddenSystem).Default(false);
  meta.Property(u"SortBy", &TZBFileSetObject::FSortBy).Default(u"fsNone");
  meta.Property(u"SortAscending", &TZBFileSetObject::FSortAscending).Default(false);
  meta.PropertyFn<IInterfacePtr>(u"IncludePatterns", [](const TZBFileSetObject& f) {
    return f.FPatternList ? f.FPatternList->GetDispatch() : nullptr;
  });
  meta.PropertyFn<IInterfacePtr>(u"ExcludePatterns", [](const TZBFileSetObject& f) {
    return f.FExcludePatternList ? f.FExcludePatternList->GetDispatch() : nullptr;
  });
  meta.PropertyFn<IInterfacePtr>(u"Filters", [](const TZBFileSetObject& f) {
    return f.FFilterList ? f.FFilterList->GetDispatch() : nullptr;
  });
  meta.Method(u"GetFile", &TZBFileSetObject::GetFile, {u"Index"});
}

// The include and exclude lists are resolved separately and must be two objects: with a shared one
// the second SetName would overwrite the first, and AddChildObject tells the lists apart by those
// names.
TZBFileSetObject::TZBFileSetObject() {
  FPatternList = ResolveOr<IZBFileSetPatternList>();
  if (!FPatternList) FPatternList = std::make_shared<TZBFileSetPatternList>();
  FExcludePatternList = ResolveOr<IZBFileSetPatternList>();
  if (!FExcludePatternList) FExcludePatternList = std::make_shared<TZBFileSetPatternList>();
  FFilterList = ResolveOr<IZBFileSetFilterList>();
  if (!FFilterList) FFilterList = std::make_shared<TZBFileSetFilterList>();
  FPatternList->SetName(u"PATTERNLIST");
  FExcludePatternList->SetName(u"EXCLUDEPATTERNLIST");
}

TZBFileSetObject::~TZBFileSetObject() = default;

void TZBFileSetObject::Reset() { FFileList.Clear(); }

// Unknown and unpublished properties are treated alike. With raiseException false both give an
// empty string, as an empty property may too; HasProperty tells the cases apart.
String TZBFileSetObject::GetPropertyAsString(const String& name, bool raiseException) {
  const TMetaProperty* prop = GetMetaClass().FindProperty(name);
  if (!prop || !prop->IsPublished()) {
    if (raiseException) throw Exception(u"Object does not have a property named : " + name);
    return String();
  }
  return TValueUtils::GetPropAsString(*this, prop);
}

bool TZBFileSetObject::HasProperty(const String& name) {
  const TMetaProperty* prop = GetMetaClass().FindProperty(name);
  return prop && prop->IsPublished();
}

bool TZBFileSetObject::StopSignalled() const { return FAction && FAction->IsStopSignalled(); }

// Stops at the first failure, so later patterns keep the expansion of an earlier run;
// RefreshFileSet then raises before any folder is walked. Without an action the base folder is
// used as written.
bool TZBFileSetObject::Prepare() {
  if (!FAction) {
    FExpandedBaseDirectory = FBaseDirectory;
  } else {
    String expanded;
    if (!FAction->TryExpandExpression(u"BaseDirectory", FBaseDirectory, expanded, true)) return false;
    FExpandedBaseDirectory = expanded;
    FAction->SendMessage(u"Fileset Base directory is : " + FExpandedBaseDirectory, Information);
  }
  for (int i = 0; i < FFilterList->GetCount(); ++i)
    if (auto f = FFilterList->GetFileSetFilter(i); f && !f->Prepare(FAction)) return false;
  for (int i = 0; i < FPatternList->GetCount(); ++i)
    if (!FPatternList->GetFileSetPattern(i)->Prepare(FAction, true)) return false;
  for (int i = 0; i < FExcludePatternList->GetCount(); ++i)
    if (!FExcludePatternList->GetFileSetPattern(i)->Prepare(FAction, false)) return false;
  return true;
}

void TZBFileSetObject::RefreshFileSet(const std::shared_ptr<IZBActionInternal>& action) {
  FFileList.Clear();
  FTotalSize = 0;
  FAction = action;
  // Runs on every way out, the exception below included, so the file set does not keep the action
  // alive after the scan.
  const auto forget = ScopeExit([this]() noexcept { FAction.reset(); });
  if (!Prepare()) throw Exception(u"Failed to prepare FileSet.");
  Refresh();
  if (!StopSignalled()) Sort();
}

void TZBFileSetObject::Refresh() {
  FFileList.Clear();
  FTotalSize = 0;
  ScanState state;
  // The base must end without a separator because ProcessInclude appends its own: "/data/" becomes
  // "/data", and "/" becomes empty so that root is "/" and not "//".
  state.base = Normalized(FExpandedBaseDirectory);
  while (state.base.size() > 1 && state.base.back() == u'/') state.base.pop_back();
  if (state.base == u"/") state.base.clear();
  for (int i = 0; i < FExcludePatternList->GetCount(); ++i) {
    TFileSetPatternParts parts = SplitPatternItem(FExcludePatternList->GetFileSetPattern(i)->GetExpandedItem(), false);
    TExcludeItem item;
    // The added "/" gives the anchored folder the form of the paths it is compared with: "/src"
    // becomes "/SRC/". Without an anchor the text must stay empty, since "/" alone would tie the
    // exclude to the top folder.
    item.anchoredSlash = parts.Anchored.empty() ? String() : Fold(parts.Anchored + u"/");
    item.fragment = Fold(parts.Fragment);
    item.maskText = parts.Mask;
    (parts.Mask.empty() ? state.folderExcludes : state.entryExcludes).push_back(std::move(item));
  }
  for (int i = 0; i < FFilterList->GetCount(); ++i)
    if (auto f = FFilterList->GetFileSetFilter(i)) state.filters.push_back(f);
  const int includes = FPatternList->GetCount();
  for (int i = 0; i < includes && !StopSignalled(); ++i) {
    // With three include patterns the first only fills the set, the second checks and fills, and
    // the third only checks. A single pattern does neither.
    state.checkListed = i > 0;
    state.fillListed = i + 1 < includes;
    ProcessInclude(state, FPatternList->GetFileSetPattern(i));
  }
}

// Walks depth first from the base folder, or from the anchored folder if the pattern has one. A
// folder's own entries are listed before those of its subfolders. A folder that cannot be opened
// is passed over, and a stop signal ends the walk but keeps the entries found so far.
void TZBFileSetObject::ProcessInclude(ScanState& state, const IZBFileSetPatternPtr& pattern) {
  const TFileSetPatternParts parts = SplitPatternItem(pattern->GetExpandedItem(), true);
  const String root = state.base + parts.Anchored + u"/";
  const String fragment = Fold(parts.Fragment);
  const bool recurse = pattern->GetRecurse();
  const TIncludedAttributes kinds = pattern->GetIncludedAttributes();
  const TWildcard wildcard(parts.Mask);
  const String anchoredFold = Fold(parts.Anchored);

  // Frames: a folder to walk (sub is relative to root, "/"-terminated, empty for root), or the
  // end of a folder's walk, which takes it off the set of open folders.
  struct Frame {
    String sub;
    bool leave = false;
    std::pair<std::uint64_t, std::uint64_t> id{};
  };
  struct IdHash {
    std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& p) const noexcept {
      return std::hash<std::uint64_t>()(p.first * 1000003u ^ p.second);
    }
  };
  std::unordered_set<std::pair<std::uint64_t, std::uint64_t>, IdHash> open;
  std::vector<Frame> stack;
  stack.push_back({String()});
  TDirectoryListing listing;
  std::vector<String> subdirs;

  while (!stack.empty()) {
    // Moved out of the stack, since sub refers into this frame and the pushes below may reallocate
    // the stack.
    Frame frame = std::move(stack.back());
    stack.pop_back();
    if (frame.leave) {
      open.erase(frame.id);
      continue;
    }
    if (StopSignalled()) return;
    const String& sub = frame.sub;
    const String d = Fold(u"/" + sub);
    // Take the fragment "/SRC/": the folder "/A/SRC/" matches either way, "/A/SRC/SUB/" only when
    // recursing, since otherwise the path has to end with the fragment.
    bool matched = fragment.empty() ||
                   (d.find(fragment) != String::npos && (recurse || EndsStr(fragment, d)));
    const String directory = root + sub;
    if (!listing.Open(ToUTF8(directory))) continue;
    std::pair<std::uint64_t, std::uint64_t> id{listing.Device(), listing.Inode()};
    if (!open.insert(id).second) continue;  // already open further up: a link loop
    // Pushed before the subfolders and therefore popped after all of them, so the folder counts as
    // open throughout its subtree. Once it is off the set, another link to the same folder
    // elsewhere can be walked again.
    stack.push_back({String(), true, id});

    if (matched) {
      // Entries are tested against their folder relative to the base folder.
      const String relDir = anchoredFold + d;
      for (const TDirEntryName& entry : listing.Entries()) {
        if (StopSignalled()) return;
        if (kinds == FilesOnly && entry.IsDirectory) continue;
        if (kinds == DirectoriesOnly && !entry.IsDirectory) continue;
        if (!wildcard.Matches(entry.Name)) continue;
        if (std::all_of(entry.Name.begin(), entry.Name.end(), [](char16_t c) { return c <= u' '; })) continue;
        String full = directory + entry.Name;
        // Only accepted paths are in the set, so one that was turned down for an earlier pattern
        // is tested again here.
        if (state.checkListed && state.listed.count(full)) continue;
        bool excluded = false;
        for (const TExcludeItem& ex : state.entryExcludes) {
          if (!ex.anchoredSlash.empty() && ex.anchoredSlash != relDir) continue;
          if (!ex.fragment.empty() && relDir.find(ex.fragment) == String::npos) continue;
          if (ex.MaskMatches(entry.Name)) {
            excluded = true;
            break;
          }
        }
        if (excluded) continue;
        TSearchRec rec;
        // Details are fetched only once the name tests have passed. An entry whose Stat fails is
        // dropped and the walk goes on.
        if (!listing.Stat(entry, rec)) continue;
        bool accepted = true;
        for (const auto& filter : state.filters)
          if (!filter->TestMatch(rec, directory)) {
            accepted = false;
            break;
          }
        if (!accepted) continue;
        auto fileRec = std::make_shared<TFileRec>();
        fileRec->Time = rec.Time;
        fileRec->Size = rec.Size;
        fileRec->LastWriteTime = rec.LastWriteTime;
        // Taken before the add, so this is the zero-based discovery position; Sort moves the
        // record along with its path and leaves the value alone.
        fileRec->OriginalOrder = FFileList.Count();
        FTotalSize += rec.Size;
        if (state.fillListed) state.listed.insert(full);
        FFileList.AddObject(full, fileRec);
      }
    }

    // Without a fragment only the root folder is wanted. With one the walk has to go on even when
    // not recursing, as a matching folder may lie at any depth.
    if (!recurse && fragment.empty()) continue;
    if (StopSignalled()) return;
    subdirs.clear();
    for (const TDirEntryName& entry : listing.Entries()) {
      if (!entry.IsDirectory) continue;
      // Blocks only the descent: a folder named ".cache" can still be listed as an entry of its
      // parent.
      if (!FRecurseHiddenSystem && !entry.Name.empty() && entry.Name[0] == u'.') continue;
      String s = sub + entry.Name + u"/";
      const String sFold = Fold(u"/" + s);
      bool excluded = false;
      // An excluded folder is not entered, so its whole subtree is skipped, yet the folder itself
      // may already have been listed above. An anchored exclude has to equal the path below root;
      // a fragment may occur anywhere in it.
      for (const TExcludeItem& ex : state.folderExcludes) {
        if ((!ex.anchoredSlash.empty() && ex.anchoredSlash == sFold) ||
            (!ex.fragment.empty() && sFold.find(ex.fragment) != String::npos)) {
          excluded = true;
          break;
        }
      }
      if (!excluded) subdirs.push_back(std::move(s));
    }
    // Pushed in reverse so that the first subfolder is popped first: for a and b the stack holds b
    // below a.
    for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it) stack.push_back({std::move(*it)});
  }
}

void TZBFileSetObject::Sort() {
  if (FSortBy == fsNone) return;  // the discovery order is the list's order already
  struct Item {
    String path;
    std::shared_ptr<TFileRec> rec;
  };
  std::vector<Item> items;
  items.reserve(static_cast<std::size_t>(FFileList.Count()));
  for (int i = 0; i < FFileList.Count(); ++i) items.push_back({FFileList[i], FFileList.GetObjectAs<TFileRec>(i)});
  auto compare = [this](const Item& a, const Item& b) -> int {
    switch (FSortBy) {
      case fsNameNatural: return XPSortCompareStrings(a.path, b.path);
      case fsNameASCII: return CompareText(a.path, b.path);
      case fsSize: return a.rec->Size < b.rec->Size ? -1 : (a.rec->Size > b.rec->Size ? 1 : 0);
      case fsDate:
        return a.rec->LastWriteTime < b.rec->LastWriteTime ? -1 : (a.rec->LastWriteTime > b.rec->LastWriteTime ? 1 : 0);
      default: return 0;
    }
  };
  const bool ascending = FSortAscending;
  // Descending order swaps the arguments instead of reversing the result, so ties keep their
  // discovery order both ways. With sizes a 10, b 20 and c 10, ascending gives a, c, b and
  // descending gives b, a, c.
  std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
    return ascending ? compare(a, b) < 0 : compare(b, a) < 0;
  });
  FFileList.Clear();
  for (auto& item : items) FFileList.AddObject(item.path, item.rec);
}

// The other overloads end here, taking what they are not given from FOutputQuoting and
// FOutputSeparator. Paths /a and /b with quote text ' and separator ; give '/a';'/b', and an empty
// list gives an empty string.
String TZBFileSetObject::GetFileListAsString(TFileSetQuoteType quote, const String& separator) {
  const String q = FileSetQuoteText(quote);
  String out;
  for (int i = 0; i < FFileList.Count(); ++i) {
    if (i > 0) out += separator;
    out += q;
    out += FFileList[i];
    out += q;
  }
  return out;
}

String TZBFileSetObject::GetFileListAsString() {
  return GetFileListAsString(FOutputQuoting, FileSetSeparatorText(FOutputSeparator));
}
String TZBFileSetObject::GetFileListAsString(TFileSetQuoteType quote) {
  return GetFileListAsString(quote, FileSetSeparatorText(FOutputSeparator));
}
String TZBFileSetObject::GetFileListAsString(TFileSetSepType separator) {
  return GetFileListAsString(FOutputQuoting, FileSetSeparatorText(separator));
}
String TZBFileSetObject::GetFileListAsString(TFileSetQuoteType quote, TFileSetSepType separator) {
  return GetFileListAsString(quote, FileSetSeparatorText(separator));
}
String TZBFileSetObject::GetFileListAsString(const String& separator) {
  return GetFileListAsString(FOutputQuoting, separator);
}

String TZBFileSetObject::GetFileName(int index) {
  if (index < 0 || index >= FFileList.Count()) return String();
  return FFileList[index];
}

String TZBFileSetObject::GetFile(int index) { return FFileList.Get(index); }

std::shared_ptr<TFileRec> TZBFileSetObject::GetFileRec(int index) const {
  if (index < 0 || index >= FFileList.Count()) return nullptr;
  return FFileList.GetObjectAs<TFileRec>(index);
}

void TZBFileSetObject::GetChildren(const TSerializeChildProc& proc) {
  TSerializableObject::GetChildren(proc);
  if (auto s = Supports<ISerializable>(FPatternList)) proc(s);
  if (auto s = Supports<ISerializable>(FExcludePatternList)) proc(s);
  if (auto s = Supports<ISerializable>(FFilterList)) proc(s);
}

// Lists read back replace those made by the constructor. Only the name PATTERNLIST, in upper or
// lower case, makes a pattern list the include list; one with another name, or none, becomes the
// exclude list. Children of other kinds are ignored.
void TZBFileSetObject::AddChildObject(const ISerializablePtr& child) {
  if (auto list = Supports<IZBFileSetPatternList>(child)) {
    if (UpperCase(list->GetName()) == u"PATTERNLIST")
      FPatternList = list;
    else
      FExcludePatternList = list;
  } else if (auto filters = Supports<IZBFileSetFilterList>(child)) {
    FFilterList = filters;
  }
}

}  // namespace taskelo

/*
 * Turns the text of include and exclude patterns into the parts a scan matches against, and holds
 * the patterns in an ordered list that serialization and scripts can reach. A pattern keeps its
 * text as written; Prepare derives the expanded text from it, and has to run before
 * GetExpandedItem is read and its result split by SplitPatternItem. Script calls work on the same
 * list, but tolerate a bad index or object where GetFileSetPattern raises.
 */
#include "core/project/fileset_patterns.h"

#include "core/foundation/metadata/class_info.h"
#include "core/base/types.h"
#include "core/project/meta_getter.h"
#include "core/base/format.h"
#include "core/foundation/services/ioc.h"
#include "core/project/action_internal.h"

namespace taskelo {

TFileSetPatternParts SplitPatternItem(StringView rawItem, bool isInclude) {
  String item = Trim(rawItem);
  for (char16_t& c : item)
    if (c == u'\\') c = u'/';
  TFileSetPatternParts parts;
  String dir;
  std::size_t last = item.rfind(u'/');
  if (!item.empty() && item.back() == u'/') {
    dir = item;
    parts.Mask = isInclude ? u"*.*" : u"";
  } else if (last == String::npos) {
    parts.Mask = item;
    if (isInclude && parts.Mask.empty()) parts.Mask = u"*.*";
  } else {
    parts.Mask = item.substr(last + 1);
    dir = item.substr(0, last);
  }
  if (!dir.empty() && dir.back() == u'/') dir.pop_back();
  if (!dir.empty() && dir.front() == u'/') {
    parts.Anchored = dir;
  } else if (!dir.empty()) {
    // The separators on both sides make a fragment match whole folder names: "/src/" is not found
    // in "/mysrc/".
    parts.Fragment = u"/" + dir + u"/";
  }
  return parts;
}

// --- pattern -------------------------------------------------------------------------------

TASKELO_DEFINE_META(TZBFileSetPattern, TSerializableObject) {
  meta.ClassAttr<SerializeAs>(u"fileset.pattern");
  meta.Property(u"Item", &TZBFileSetPattern::FItem);
  meta.Property(u"Comment", &TZBFileSetPattern::FComment);
  meta.Property(u"Recurse", &TZBFileSetPattern::FRecurse).Default(false);
  meta.PropertyFn<IInterfacePtr>(u"AsDispatch", MetaGetter(&TZBFileSetPattern::GetDispatch));
  // A second view of FIncludedAttributes. A FilesAndDirectories pattern reads as false here, and
  // writing that false back would turn it into FilesOnly.
  meta.PropertyFn<bool>(
          u"DirectoriesOnly",
          [](const TZBFileSetPattern& p) { return p.FIncludedAttributes == DirectoriesOnly; },
          [](TZBFileSetPattern& p, const bool& v) { p.SetDirectoriesOnly(v); })
      .Stored(false);
  meta.Property(u"IncludedAttributes", &TZBFileSetPattern::FIncludedAttributes).Default(u"FilesAndDirectories");
}

IInterfacePtr TZBFileSetPattern::GetDispatch() { return SharedThis<IInterface>(); }

String TZBFileSetPattern::PrepareLabel(bool isInclude) const {
  return String(isInclude ? u"Include" : u"Exclude") + u" pattern \"" + (FComment.empty() ? FItem : FComment) + u"\"";
}

// Without an action the item is used as written. A failed expansion empties FExpandedItem, so the
// text of an earlier run does not linger.
bool TZBFileSetPattern::Prepare(const std::shared_ptr<IZBActionInternal>& action, bool isInclude) {
  if (!action) {
    FExpandedItem = FItem;
    return true;
  }
  String expanded;
  bool ok = action->TryExpandExpression(PrepareLabel(isInclude), FItem, expanded, true);
  FExpandedItem = ok ? expanded : String();
  return ok;
}

// --- pattern list --------------------------------------------------------------------------

TASKELO_DEFINE_META(TZBFileSetPatternList, TSerializableObject) {
  meta.ClassAttr<SerializeAs>(u"fileset.patternlist");
  meta.PropertyFn<IInterfacePtr>(u"AsIDispatch", MetaGetter(&TZBFileSetPatternList::GetDispatch));
  meta.Property(u"Name", &TZBFileSetPatternList::FName);
  meta.PropertyFn<int>(u"Count", MetaGetter(&TZBFileSetPatternList::GetCount));
  meta.Method(u"AddPattern", &TZBFileSetPatternList::ScriptAddPattern);
  meta.Method(u"Clear", &TZBFileSetPatternList::ScriptClear);
  meta.Method(u"Delete", &TZBFileSetPatternList::ScriptDelete, {u"Index"});
  meta.Method(u"IndexOf", &TZBFileSetPatternList::ScriptIndexOf, {u"Pattern"});
  meta.Method(u"GetPattern", &TZBFileSetPatternList::ScriptGetPattern, {u"Index"});
}

IInterfacePtr TZBFileSetPatternList::GetDispatch() { return SharedThis<IInterface>(); }

IZBFileSetPatternPtr TZBFileSetPatternList::GetFileSetPattern(int index) {
  if (index < 0 || index >= GetCount()) throw EListError(Format(u"List index out of bounds (%d)", {index}));
  return FList[static_cast<std::size_t>(index)];
}

// The pattern returned is the very object in the list, so the caller can fill it in afterwards.
IZBFileSetPatternPtr TZBFileSetPatternList::AddFileSetPattern() {
  IZBFileSetPatternPtr pattern = TCoreIoC::IsRegistered<IZBFileSetPattern>()
                                     ? TCoreIoC::Resolve<IZBFileSetPattern>()
                                     : std::make_shared<TZBFileSetPattern>();
  FList.push_back(pattern);
  return pattern;
}

void TZBFileSetPatternList::GetChildren(const TSerializeChildProc& proc) {
  TSerializableObject::GetChildren(proc);
  for (const auto& p : FList)
    if (auto s = Supports<ISerializable>(p)) proc(s);
}

// Adds to whatever the list already holds; children that are not patterns are ignored.
void TZBFileSetPatternList::AddChildObject(const ISerializablePtr& child) {
  if (auto p = Supports<IZBFileSetPattern>(child)) FList.push_back(p);
}

Variant TZBFileSetPatternList::ScriptAddPattern() { return Variant(IInterfacePtr(AddFileSetPattern())); }

void TZBFileSetPatternList::ScriptDelete(int index) {
  if (index >= 0 && index < GetCount()) FList.erase(FList.begin() + index);
}

// Compares object identity, not pattern text: two patterns with the same item are different
// entries.
int TZBFileSetPatternList::ScriptIndexOf(const Variant& pattern) {
  if (!pattern.IsObject()) return -1;
  auto p = Supports<IZBFileSetPattern>(pattern.AsObject());
  if (!p) return -1;
  for (std::size_t i = 0; i < FList.size(); ++i)
    if (FList[i] == p) return static_cast<int>(i);
  return -1;
}

Variant TZBFileSetPatternList::ScriptGetPattern(int index) {
  if (index < 0 || index >= GetCount()) return Variant();
  return Variant(IInterfacePtr(FList[static_cast<std::size_t>(index)]));
}

// An implementation registered earlier is kept, so another one can be put in place before this
// runs.
void RegisterFileSetPatternTypes() {
  TSerializationRegistry::RegisterClasses<TZBFileSetPattern, TZBFileSetPatternList>();
  if (!TCoreIoC::IsRegistered<IZBFileSetPattern>()) TCoreIoCRegister::RegisterType<IZBFileSetPattern, TZBFileSetPattern>(false);
  if (!TCoreIoC::IsRegistered<IZBFileSetPatternList>()) TCoreIoCRegister::RegisterType<IZBFileSetPatternList, TZBFileSetPatternList>(false);
}

void RegisterFileSetPatternScriptFunctions() {}

}  // namespace taskelo

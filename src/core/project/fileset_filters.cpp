/*
 * Decides which directory entries belong to a file set, by content, path, attributes, date or
 * size. A filter that depends on text first gets Prepare, which expands variables through the
 * action and stores the result in the filter; TestMatch then reads that stored state for one
 * directory entry at a time, so the order matters. The filter list keeps filters in order and
 * offers them to serialization and scripts. The registry maps a type name to a class, which is how
 * a script creates a filter from a name.
 */
#include "core/project/fileset_filters.h"

#include <cmath>

#include "core/foundation/metadata/class_info.h"
#include "core/base/types.h"
#include "core/project/meta_getter.h"
#include "core/base/date_time.h"
#include "core/base/format.h"
#include "core/foundation/services/ioc.h"
#include "core/base/io/encoding.h"
#include "core/base/io/files.h"
#include "core/base/text/regular_expression.h"
#include "core/base/io/streams.h"
#include "core/project/action_internal.h"

namespace taskelo {

namespace {

// Changes ASCII letters only and keeps the length, so accented letters still compare exactly. Both
// sides of a comparison must go through it.
String FoldAscii(StringView s) {
  String out(s);
  for (char16_t& c : out) c = AsciiUpper(c);
  return out;
}

// Whole seconds of a date-time, rounded to the nearest.
std::int64_t ToSeconds(TDateTime dt) noexcept { return std::llround(dt * 86400.0); }

}  // namespace

TASKELO_DEFINE_META(TZBFileSetFilter, TSerializableObject) { meta.Abstract(); }

TASKELO_DEFINE_META(TZBFileSetFilterBase, TZBFileSetFilter) {
  meta.Abstract();
  // There is no setter, so the type name can be read through the metadata but not assigned.
  meta.PropertyFn<String>(u"FilterTypeName",
                          [](const TZBFileSetFilterBase& f) { return const_cast<TZBFileSetFilterBase&>(f).GetTypeName_(); });
}

// --- Contains ------------------------------------------------------------------------------

TASKELO_DEFINE_META(TZBFileSetFilterContains, TZBFileSetFilterBase) {
  meta.ClassAttr<SerializeAs>(u"fileset.filter.contains");
  meta.Property(u"CompareText", &TZBFileSetFilterContains::FCompareText);
  meta.Property(u"CaseSensitive", &TZBFileSetFilterContains::FCaseSensitive).Default(false);
}

// Without an action there is nothing to expand variables with, so the raw text is searched for. A
// failed expansion returns false and the filter should not be used for matching.
bool TZBFileSetFilterContains::Prepare(const std::shared_ptr<IZBActionInternal>& action) {
  if (!action) {
    FExpandedText = FCompareText;
    return true;
  }
  return action->TryExpandExpression(u"FilterContains, Search Text", FCompareText, FExpandedText, false);
}

bool TZBFileSetFilterContains::TestMatch(const TSearchRec& searchRecord, const String& directory) {
  // This test comes before the directory test, so an empty search text lets directories through as
  // well.
  if (FExpandedText.empty()) return true;
  if (searchRecord.Attr & faDirectory) return false;
  // The two parts are simply joined, so the directory must already end with its path delimiter.
  return FileContains(directory + searchRecord.Name, FExpandedText, FCaseSensitive);
}

// Searches the file piece by piece instead of loading it whole. Two leftovers cross from one read
// to the next: undecoded bytes of a split character in bytes, and the last decoded characters in
// carry. Without them a character or a match lying across a chunk border would be missed.
bool TZBFileSetFilterContains::FileContains(const String& fileName, const String& text, bool caseSensitive,
                                            std::size_t chunkBytes) {
  // Besides giving the answer for an empty text, this keeps needle.size() - 1 below from wrapping
  // around.
  if (text.empty()) return true;
  const String needle = caseSensitive ? text : FoldAscii(text);
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  // A chunk size of 0 would make every read return nothing and look like the end of the file.
  const std::size_t chunk = std::max<std::size_t>(chunkBytes, 8);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(chunk + 8);
  const TEncoding* encoding = nullptr;
  String carry;  // the tail of the text searched so far that a match may still start in
  bool first = true;
  for (;;) {
    std::size_t kept = bytes.size();
    bytes.resize(kept + chunk);
    std::int64_t got = stream.Read(bytes.data() + kept, static_cast<std::int64_t>(chunk));
    bytes.resize(kept + static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
    // Only a read that returns nothing ends the loop, not a short one. That last pass still
    // decodes any bytes held back earlier.
    bool atEnd = got <= 0;
    std::size_t start = 0;
    if (first) {
      first = false;
      // On a hit, start receives the length of the byte order mark so that it is not decoded as
      // text. Later passes begin at 0 again.
      encoding = TEncoding::DetectBOM(bytes.data(), bytes.size(), start);
      if (!encoding) {
        // The first chunk decides, as the whole text would: pure ASCII reads as UTF-8 so that
        // later non-ASCII characters still decode.
        std::size_t cut = atEnd ? 0 : TEncoding::UTF8()->IncompleteTailLength(bytes.data(), bytes.size());
        // The unfinished character at the end of the chunk is left out of the check, or valid
        // UTF-8 could be taken for ANSI. If the chunk ends after C3, the first byte of "é" (C3
        // A9), cut is 1 and only the bytes before it are judged.
        encoding = TByteInfo::DetectUTF8Encoding(bytes.data(), bytes.size() - cut) == TByteInfo::udOther
                       ? TEncoding::ANSI()
                       : TEncoding::UTF8();
      }
    }
    std::size_t usable = bytes.size() - start;
    // Bytes of an incomplete last character wait for the next read. At the end of the file nothing
    // more can complete them, so they are decoded as they are.
    std::size_t tail = atEnd ? 0 : encoding->IncompleteTailLength(bytes.data() + start, usable);
    String piece = encoding->GetString(bytes.data() + start, usable - tail);
    std::vector<std::uint8_t> rest(bytes.end() - static_cast<std::ptrdiff_t>(tail), bytes.end());
    bytes.swap(rest);
    if (!caseSensitive)
      for (char16_t& c : piece) c = AsciiUpper(c);
    carry += piece;
    if (carry.find(needle) != String::npos) return true;
    if (atEnd) return false;
    // Keeps one character less than the needle: enough to start a match that ends in the next
    // piece, too few to hold a whole one. With "ERROR" (5) and 20 characters in carry, 16 are
    // erased and 4 stay.
    if (carry.size() >= needle.size()) carry.erase(0, carry.size() - (needle.size() - 1));
  }
}

// --- Path Contains -------------------------------------------------------------------------

TASKELO_DEFINE_META(TZBFileSetFilterPathContains, TZBFileSetFilterBase) {
  meta.ClassAttr<SerializeAs>(u"fileset.filter.pathcontains");
  meta.Property(u"CompareText", &TZBFileSetFilterPathContains::FCompareText);
  meta.Property(u"CaseSensitive", &TZBFileSetFilterPathContains::FCaseSensitive).Default(false);
  meta.Property(u"IsRegExp", &TZBFileSetFilterPathContains::FIsRegExp).Default(false);
}

bool TZBFileSetFilterPathContains::Prepare(const std::shared_ptr<IZBActionInternal>& action) {
  // Drops the expression of an earlier preparation, whose text or case setting may have changed.
  FRegex.reset();
  if (!action) {
    FExpandedText = FCompareText;
  } else if (!action->TryExpandExpression(u"FilterContains, Search Text", FCompareText, FExpandedText, false)) {
    return false;
  }
  // Folded once here, so each entry only has to fold its own path.
  FFoldedText = FCaseSensitive ? FExpandedText : FoldAscii(FExpandedText);
  if (FIsRegExp && !FExpandedText.empty()) {
    RegExOptions options;
    if (!FCaseSensitive) options.Include(RegExOption::IgnoreCase);
    // The expression is built from the unfolded text, and case is handled by the option. Folding
    // would change its meaning: \d would become \D, the opposite class.
    FRegex = RegEx::NewRegularExpression(FExpandedText, options);
    FRegex->IsMatch(String());  // compiles now: a bad expression fails here, not per entry
  }
  return true;
}

bool TZBFileSetFilterPathContains::TestMatch(const TSearchRec& searchRecord, const String& directory) {
  if (FExpandedText.empty()) return true;
  // The subject is the directory plus the name, and directories are tested like files, unlike in
  // the content filter.
  String subject = directory + searchRecord.Name;
  if (FIsRegExp) {
    if (!FRegex) {  // used without a preparation
      RegExOptions options;
      if (!FCaseSensitive) options.Include(RegExOption::IgnoreCase);
      FRegex = RegEx::NewRegularExpression(FExpandedText, options);
    }
    return FRegex->IsMatch(subject);
  }
  if (!FCaseSensitive) return FoldAscii(subject).find(FFoldedText) != String::npos;
  return subject.find(FExpandedText) != String::npos;
}

// --- Attributes ----------------------------------------------------------------------------

TASKELO_DEFINE_META(TZBFileSetFilterAttribs, TZBFileSetFilterBase) {
  meta.ClassAttr<SerializeAs>(u"fileset.filter.attribs");
  meta.PropertyFn<String>(u"Attribs", MetaGetter(&TZBFileSetFilterAttribs::GetAttribs),
                          [](TZBFileSetFilterAttribs& f, const String& v) { f.SetAttribs(v); });
}

// Brings any input into four fixed places, R, S, H, A, with a dot for "don't care". The case of a
// letter is kept because it carries meaning. "hR" becomes "R.h."; unknown characters are ignored,
// and of a repeated letter the last one counts, so "Rr" gives "r...".
void TZBFileSetFilterAttribs::SetAttribs(const String& value) {
  String out = u"....";
  for (char16_t c : value) {
    switch (AsciiUpper(c)) {
      case u'R': out[0] = c; break;
      case u'S': out[1] = c; break;
      case u'H': out[2] = c; break;
      case u'A': out[3] = c; break;
      default: break;
    }
  }
  FAttribs = out;
}

// An upper-case letter demands the attribute, a lower-case one forbids it, and a dot accepts both.
// "R.h." passes a read-only file that is not hidden and rejects it once the hidden flag is set.
bool TZBFileSetFilterAttribs::TestMatch(const TSearchRec& searchRecord, const String&) {
  static const struct {
    char16_t upper, lower;
    int flag;
  } kPositions[] = {{u'R', u'r', faReadOnly}, {u'S', u's', faSysFile}, {u'H', u'h', faHidden}, {u'A', u'a', faArchive}};
  // The second bound covers a stored string shorter than four places; missing places are not
  // tested.
  for (std::size_t i = 0; i < 4 && i < FAttribs.size(); ++i) {
    bool set = (searchRecord.Attr & kPositions[i].flag) != 0;
    if (FAttribs[i] == kPositions[i].upper && !set) return false;
    if (FAttribs[i] == kPositions[i].lower && set) return false;
  }
  return true;
}

// --- Date/Time -----------------------------------------------------------------------------

TASKELO_DEFINE_META(TZBFileSetFilterDate, TZBFileSetFilterBase) {
  meta.ClassAttr<SerializeAs>(u"fileset.filter.date");
  meta.Property(u"TheDateTime", &TZBFileSetFilterDate::FTheDateTime).TypeName(u"TDateTime");
  meta.Property(u"TheDateTimeAsStr", &TZBFileSetFilterDate::FTheDateTimeAsStr);
  meta.Property(u"When", &TZBFileSetFilterDate::FWhen).Default(u"swBefore");
  meta.Property(u"Granularity", &TZBFileSetFilterDate::FGranularity).Default(0);
  meta.Property(u"FileDateAttrib", &TZBFileSetFilterDate::FFileDateAttrib).Default(u"daCreated");
}

// Tries a variable holding a real date first, then the expanded text. Zero in FExpandedDateTime
// means that no text date was given, and TestMatch then falls back to FTheDateTime.
bool TZBFileSetFilterDate::Prepare(const std::shared_ptr<IZBActionInternal>& action) {
  FExpandedDateTime = 0;
  String text = Trim(FTheDateTimeAsStr);
  if (action) {
    // Matches only when the whole text is one variable reference, such as %Start% or $(Start), and
    // captures "Start". A date value is then used directly, without a detour through text and its
    // locale-dependent format.
    static const String kReference = u"^(?:%|\\$\\()([^%.!)]+)(?:%|\\))$";
    IMatchPtr m = RegEx::Match(text, kReference, {RegExOption::IgnoreCase});
    if (m && m->Success()) {
      Variant value = action->GetVariableValue(m->Groups()->Item(1)->Value());
      // A variable of another type is not an error: its text goes through the normal expansion and
      // parsing below.
      if (value.VarType() == varDate) {
        FExpandedDateTime = value.AsDateTime();
        return true;
      }
    }
  }
  String expanded = FTheDateTimeAsStr;
  if (action && !action->TryExpandExpression(u"Date/Time as string", FTheDateTimeAsStr, expanded, false)) return false;
  expanded = Trim(expanded);
  // Empty text counts as success and leaves the zero in place, so the fixed date applies.
  if (expanded.empty()) return true;
  TDateTime dt = 0;
  if (TryStrToDateTime(expanded, dt)) {
    FExpandedDateTime = dt;
    if (action) action->SendMessage(u"Date filter using date: " + DateTimeToStr(dt), Information);
    return true;
  }
  if (action)
    action->SendMessage(u"Error converting string to date/time: " +
                            Format(u"'%s' is not a valid date and time", {MessageValue(expanded)}),
                        Error);
  // Text that cannot be read as a date fails the preparation instead of quietly using the fixed
  // date.
  return false;
}

bool TZBFileSetFilterDate::TestMatch(const TSearchRec& searchRecord, const String&) {
  TDateTime reference = FExpandedDateTime != 0 ? FExpandedDateTime : FTheDateTime;
  // Whole seconds throughout: no packed form, so no overflow in any year.
  const std::int64_t ref = ToSeconds(reference);
  // The granularity is in seconds and widens the window on both sides. With a reference of
  // 12:00:00 and a granularity of 2, low is 11:59:58 and high is 12:00:02.
  const std::int64_t low = ref - FGranularity, high = ref + FGranularity;
  TDateTime date;
  switch (FFileDateAttrib) {
    case daCreated: date = RoundToDosTime(searchRecord.CreationTime); break;
    case daAccessed: date = RoundToDosTime(searchRecord.LastAccessTime); break;
    default: date = RoundToDosTime(searchRecord.LastWriteTime); break;
  }
  // A date-time counts days, so half a day becomes 43200. Rounding to whole seconds removes
  // floating-point noise before the comparison.
  const std::int64_t d = ToSeconds(date);
  switch (FWhen) {
    // Both limits are inclusive and the window works in favour of a match: in the example above,
    // "before" still accepts 12:00:02 and "after" accepts 11:59:58.
    case swBefore: return d <= high;
    case swAfter: return d >= low;
    default: return d >= low && d <= high;
  }
}

// --- Size ----------------------------------------------------------------------------------

TASKELO_DEFINE_META(TZBFileSetFilterSize, TZBFileSetFilterBase) {
  meta.ClassAttr<SerializeAs>(u"fileset.filter.size");
  meta.Property(u"Size", &TZBFileSetFilterSize::FSize).Default(0);
  meta.Property(u"CompareBy", &TZBFileSetFilterSize::FCompareBy).Default(u"scLess");
  meta.Property(u"Units", &TZBFileSetFilterSize::FUnits).Default(u"fsuBytes");
}

bool TZBFileSetFilterSize::TestMatch(const TSearchRec& searchRecord, const String&) {
  double size = static_cast<double>(searchRecord.Size);
  // The ordinal of the unit is the number of divisions by 1024, so the order of the enumeration
  // matters. At ordinal 1, 1536 bytes become 1.5, which is more than 1 and less than 2.
  for (int i = 0; i < static_cast<int>(FUnits); ++i) size /= 1024.0;
  const double limit = static_cast<double>(FSize);
  switch (FCompareBy) {
    case scLess: return size < limit;
    case scMore: return size > limit;
    // Equality is exact, as the fraction is kept: at ordinal 1, 2048 bytes equal 2, but 2049 bytes
    // do not.
    default: return size == limit;
  }
}

// --- list ----------------------------------------------------------------------------------

TASKELO_DEFINE_META(TZBFileSetFilterList, TSerializableObject) {
  meta.ClassAttr<SerializeAs>(u"fileset.filterlist");
  meta.PropertyFn<int>(u"Count", MetaGetter(&TZBFileSetFilterList::GetCount));
  meta.Method(u"AddFilter", &TZBFileSetFilterList::ScriptAddFilter, {u"TypeName"});
  meta.Method(u"Clear", &TZBFileSetFilterList::ScriptClear);
  meta.Method(u"Delete", &TZBFileSetFilterList::ScriptDelete, {u"Index"});
  meta.Method(u"IndexOf", &TZBFileSetFilterList::ScriptIndexOf, {u"Filter"});
  meta.Method(u"GetFilter", &TZBFileSetFilterList::ScriptGetFilter, {u"Index"});
}

IZBFileSetFilterPtr TZBFileSetFilterList::AddFileSetFilter(const IZBFileSetFilterPtr& filter) {
  FList.push_back(filter);
  return filter;
}

IZBFileSetFilterPtr TZBFileSetFilterList::GetFileSetFilter(int index) {
  if (index < 0 || index >= GetCount()) return nullptr;
  return FList[static_cast<std::size_t>(index)];
}

// Reports the inherited children first, then the filters in list order. A filter without
// ISerializable is left out.
void TZBFileSetFilterList::GetChildren(const TSerializeChildProc& proc) {
  TSerializableObject::GetChildren(proc);
  for (const auto& f : FList)
    if (auto s = Supports<ISerializable>(f)) proc(s);
}

// The counterpart of GetChildren: children arrive one by one and are appended, and those that are
// not filters are ignored.
void TZBFileSetFilterList::AddChildObject(const ISerializablePtr& child) {
  if (auto f = Supports<IZBFileSetFilter>(child)) FList.push_back(f);
}

// An unknown type name gives an empty Variant and leaves the list unchanged, so a script must
// check the result before using it.
Variant TZBFileSetFilterList::ScriptAddFilter(const String& typeName) {
  IZBFileSetFilterPtr filter = TCoreFileSets::FilterRegistry()->CreateFilter(typeName);
  if (!filter) return Variant();
  AddFileSetFilter(filter);
  return Variant(IInterfacePtr(filter));
}

// An index out of range is ignored. Later filters move down by one, so a script deleting several
// should work from the end.
void TZBFileSetFilterList::ScriptDelete(int index) {
  if (index >= 0 && index < GetCount()) FList.erase(FList.begin() + index);
}

// Looks for the same object, not for equal settings: a second filter with identical values gives
// -1.
int TZBFileSetFilterList::ScriptIndexOf(const Variant& filter) {
  if (!filter.IsObject()) return -1;
  auto f = Supports<IZBFileSetFilter>(filter.AsObject());
  if (!f) return -1;
  for (std::size_t i = 0; i < FList.size(); ++i)
    if (FList[i] == f) return static_cast<int>(i);
  return -1;
}

Variant TZBFileSetFilterList::ScriptGetFilter(int index) {
  if (index < 0 || index >= GetCount()) return Variant();
  return Variant(IInterfacePtr(FList[static_cast<std::size_t>(index)]));
}

// --- registry ------------------------------------------------------------------------------

int TZBFileSetFilterRegistry::IndexIn(const std::vector<Entry>& list, const String& name) {
  // Names compare without regard to case. The callers hold FLock while this runs, because it walks
  // the shared vector.
  for (std::size_t i = 0; i < list.size(); ++i)
    if (SameText(list[i].name, name)) return static_cast<int>(i);
  return -1;
}

void TZBFileSetFilterRegistry::GetFilterTypeNames(TStringList& list) {
  std::lock_guard lock(FLock);
  list.Clear();
  // The empty deleter makes the pointer non-owning, so clearing the list does not free the class
  // object. The const_cast only fits it into the pointer type; the class must not be changed
  // through it.
  for (const auto& e : FClasses) list.AddObject(e.name, std::shared_ptr<void>(const_cast<TMetaClass*>(e.cls), [](void*) {}));
}

// The lock covers only the look-up. The instance is created after it is released, so no filter
// constructor runs while the registry is locked.
IZBFileSetFilterPtr TZBFileSetFilterRegistry::CreateFilter(const String& typeName) {
  const TMetaClass* cls = nullptr;
  {
    std::lock_guard lock(FLock);
    int i = IndexIn(FClasses, typeName);
    if (i < 0) return nullptr;
    cls = FClasses[static_cast<std::size_t>(i)].cls;
  }
  return Supports<IZBFileSetFilter>(cls->CreateInstance());
}

const TMetaClass* TZBFileSetFilterRegistry::GetFilterFrameClass(const String& typeName) {
  std::lock_guard lock(FLock);
  int i = IndexIn(FFrames, typeName);
  return i < 0 ? nullptr : FFrames[static_cast<std::size_t>(i)].cls;
}

// The type name is only available from an object, so a temporary filter is created to ask for it.
// The first registration of a name wins and later ones are ignored. Only the address of the class
// is stored, so it must outlive the registry.
void TZBFileSetFilterRegistry::RegisterFilter(const TMetaClass& filterClass) {
  auto filter = Supports<IZBFileSetFilter>(filterClass.CreateInstance());
  if (!filter) return;
  std::lock_guard lock(FLock);
  String name = filter->GetTypeName_();
  if (IndexIn(FClasses, name) < 0) FClasses.push_back({name, &filterClass});
}

// Files the frame class under the type name of its filter, in a list separate from the filter
// classes. A frame can therefore be registered before its filter, or without it.
void TZBFileSetFilterRegistry::RegisterFilterFrame(const TMetaClass& filterClass, const TMetaClass& frameClass) {
  auto filter = Supports<IZBFileSetFilter>(filterClass.CreateInstance());
  if (!filter) return;
  std::lock_guard lock(FLock);
  String name = filter->GetTypeName_();
  if (IndexIn(FFrames, name) < 0) FFrames.push_back({name, &frameClass});
}

void RegisterFileSetFilterTypes() {
  // The checks leave an implementation that is already registered in place.
  if (!TCoreIoC::IsRegistered<IZBFileSetFilterList>()) TCoreIoCRegister::RegisterType<IZBFileSetFilterList, TZBFileSetFilterList>(false);
  if (!TCoreIoC::IsRegistered<IZBFileSetFilterRegistry>()) TCoreIoCRegister::RegisterType<IZBFileSetFilterRegistry, TZBFileSetFilterRegistry>(true);
  TSerializationRegistry::RegisterClasses<TZBFileSetFilterList, TZBFileSetFilterContains, TZBFileSetFilterPathContains,
                                          TZBFileSetFilterAttribs, TZBFileSetFilterDate, TZBFileSetFilterSize>();
}

// A new kind of filter needs a line here to be creatable by name, and an entry in the
// RegisterClasses call above to be serialized. With TZBFileSetFilterRegistry, repeated calls add
// nothing, since known names are skipped.
void RegisterFileSetFilterKinds() {
  auto registry = TCoreFileSets::FilterRegistry();
  registry->RegisterFilter(TZBFileSetFilterContains::MetaClass());
  registry->RegisterFilter(TZBFileSetFilterPathContains::MetaClass());
  registry->RegisterFilter(TZBFileSetFilterAttribs::MetaClass());
  registry->RegisterFilter(TZBFileSetFilterDate::MetaClass());
  registry->RegisterFilter(TZBFileSetFilterSize::MetaClass());
}

void RegisterFileSetFilterScriptFunctions() {}

}  // namespace taskelo

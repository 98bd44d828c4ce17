/*
 * Gives scripts and custom actions late-bound access to file sets. A script call takes two steps:
 * GetIDsOfNames turns a member name into a fixed number, and Invoke switches on that number,
 * unpacks the variant arguments and runs the matching code. The service reads the object lists
 * anew for each lookup and hands out wrappers, which pass calls on to the real file set, so two
 * wrappers of one set share its output settings. Unknown ids, missing arguments and writes to
 * read-only members end in EVariantError.
 */
#include "core/project/fileset_service.h"

#include "core/base/exceptions.h"
#include "core/base/format.h"
#include "core/project/project_descriptors.h"

namespace taskelo {

namespace {

// Scans the table ignoring case and returns the first match. The numbers are repeated by hand as
// case labels in Invoke, and in GetMemberKind where a class has one, so change them together.
int FindName(const String& name, std::initializer_list<std::pair<const char16_t*, int>> table) {
  for (const auto& [n, id] : table)
    if (SameText(name, n)) return id;
  return DISPID_UNKNOWN;
}

[[noreturn]] void Refuse(int dispID) { throw EVariantError(Format(u"Member not found (dispatch id %d)", {dispID})); }

// Turns a missing argument into a script error instead of a read past the end: GetFileListEx
// called with one argument fails on index 1.
const Variant& Arg(const std::vector<Variant>& args, std::size_t i) {
  if (i >= args.size()) throw EVariantError(u"Parameter not optional");
  return args[i];
}

Variant Object(const IInterfacePtr& obj) { return obj ? Variant(obj) : Variant(IInterfacePtr()); }

// Keeps the order of the object list, because callers use positions in the result as indexes. A
// null list gives an empty result, and an entry must have both the category and the interface to
// count.
std::vector<IZBFileSetPtr> FileSetsOf(const IZBProjectObjectListPrvIntfPtr& list) {
  std::vector<IZBFileSetPtr> out;
  if (!list) return out;
  for (const auto& obj : list->GetObjects())
    if (obj && SameText(obj->Get_Category(), cFileSetCategory))
      if (auto fs = Supports<IZBFileSet>(obj)) out.push_back(fs);
  return out;
}

}  // namespace

// --- wrapper -------------------------------------------------------------------------------

String TZBFileSetWrapperImpl::GetFileListEx(int quote, int separator) {
  // Both ordinals are checked before either is cast, so no value out of range reaches the file
  // set. With both wrong, the quote error is the one raised.
  if (quote < 0 || quote > static_cast<int>(TFileSetQuoteType::qtNone))
    throw EArgumentOutOfRangeException(Format(u"Invalid quote type %d", {quote}));
  if (separator < 0 || separator > spNone)
    throw EArgumentOutOfRangeException(Format(u"Invalid separator type %d", {separator}));
  return FFileSet->GetFileListAsString(static_cast<TFileSetQuoteType>(quote), static_cast<TFileSetSepType>(separator));
}

void TZBFileSetWrapperImpl::Set_OutputSeparatorType(int value) {
  if (value < 0 || value > spNone) throw EArgumentOutOfRangeException(Format(u"Invalid separator type %d", {value}));
  FFileSet->SetOutputSeparator(static_cast<TFileSetSepType>(value));
}

void TZBFileSetWrapperImpl::Set_OutputQuoteType(int value) {
  if (value < 0 || value > static_cast<int>(TFileSetQuoteType::qtNone))
    throw EArgumentOutOfRangeException(Format(u"Invalid quote type %d", {value}));
  FFileSet->SetOutputQuoting(static_cast<TFileSetQuoteType>(value));
}

// The entries by the expression's "File<N>" name (up to eight digits): kEntryBase + N.
constexpr int kEntryBase = 1000;

int TZBFileSetWrapperImpl::GetIDsOfNames(const String& name) {
  const int id = FindName(name, {{u"Refresh", 201}, {u"ExpandedBaseDirectory", 202}, {u"GetFileListEx", 203},
                                 {u"GetTotalSize", 204}, {u"GetFileList", 205}, {u"OutputSeparatorType", 206},
                                 {u"OutputQuoteType", 207}, {u"Name", 208}, {u"Count", 209}, {u"FileName", 210},
                                 {u"IsEmpty", 211}, {u"Item", 212}, {u"File", 213}, {u"AllFiles", 214}});
  // One return serves two cases: a name from the table, and a name that cannot be File<N>, where
  // id is still DISPID_UNKNOWN. Lengths 5 to 12 mean one to eight digits, so the index is at most
  // 99999999 and a 32-bit int cannot overflow, even with kEntryBase added.
  if (id != DISPID_UNKNOWN || name.size() < 5 || name.size() > 12 || !SameText(name.substr(0, 4), u"File"))
    return id;
  int index = 0;
  for (std::size_t i = 4; i < name.size(); ++i) {
    // A leading zero is refused unless it is the only digit, so a number has one spelling: File0
    // passes, File07 does not.
    if (name[i] < u'0' || name[i] > u'9' || (i == 4 && name[i] == u'0' && name.size() > 5)) return DISPID_UNKNOWN;
    index = index * 10 + (name[i] - u'0');
  }
  // File12 builds 1, then 1 * 10 + 2 = 12, and returns 1012. Fixed ids have to stay below
  // kEntryBase so that the two ranges don't meet.
  return kEntryBase + index;
}

void TZBFileSetWrapperImpl::Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) {
  const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
  if (put && dispID != 206 && dispID != 207) Refuse(dispID);
  // The expression spelling's members take their arguments as an expression writes them.
  auto texts = [&args] {
    std::vector<String> params;
    for (const Variant& a : args) params.push_back(VarToStr(a));
    return params;
  };
  // This range is open-ended, so it is tested before the switch. The name lookup did not compare N
  // with the set's count; 1012 simply becomes the text "12" for FileSetEntry.
  if (dispID >= kEntryBase) {
    result = FileSetEntry(*FFileSet, IntToStr(dispID - kEntryBase), FFileSet->GetOutputQuoting());
    return;
  }
  switch (dispID) {
    case DISPID_VALUE:
      // The set as text, as an expression reads it.
      if (!args.empty()) Refuse(dispID);
      result = FFileSet->GetFileList().Text();
      break;
    case 201: Refresh(); result.Clear(); break;
    case 202: result = ExpandedBaseDirectory(); break;
    case 203: result = GetFileListEx(Arg(args, 0).AsInteger(), Arg(args, 1).AsInteger()); break;
    case 204: result = GetTotalSize(); break;
    case 205: result = GetFileList(); break;
    case 206:
      if (put) Set_OutputSeparatorType(args.back().AsInteger());
      else result = Get_OutputSeparatorType();
      break;
    case 207:
      if (put) Set_OutputQuoteType(args.back().AsInteger());
      else result = Get_OutputQuoteType();
      break;
    case 208: result = Name(); break;
    case 209: result = Count(); break;
    case 210: result = FileName(Arg(args, 0).AsInteger()); break;
    case 211: result = Count() == 0; break;
    case 212: result = FileSetEntry(*FFileSet, VarToStr(Arg(args, 0)), TFileSetQuoteType::qtNone); break;
    case 213: result = FileSetFileFunction(*FFileSet, texts()); break;
    case 214: result = FileSetAllFilesFunction(*FFileSet, texts()); break;
    default: Refuse(dispID);
  }
}

TDispMemberKind TZBFileSetWrapperImpl::GetMemberKind(int dispID) {
  if (dispID >= kEntryBase) return TDispMemberKind::Property;
  switch (dispID) {
    case 201:
    case 203:
    case 210:
    case 212:
    case 213: return TDispMemberKind::Method;
    case 202:
    case 204:
    case 205:
    case 206:
    case 207:
    case 208:
    case 209:
    case 211:
    case 214: return TDispMemberKind::Property;
    default: return TDispMemberKind::Unknown;
  }
}

// --- list ----------------------------------------------------------------------------------

IFileSetPtr TZBFileSetListImpl::FindFileSetByName(const String& name) {
  for (const auto& f : FList)
    if (SameText(f->Name(), name)) return f;
  return nullptr;
}

IFileSetPtr TZBFileSetListImpl::FileSets(int index) {
  if (index < 0 || index >= Get_Count()) return nullptr;
  return FList[static_cast<std::size_t>(index)];
}

int TZBFileSetListImpl::GetIDsOfNames(const String& name) {
  return FindName(name, {{u"Count", 201}, {u"FindFileSetByName", 202}, {u"FileSets", 203}});
}

void TZBFileSetListImpl::Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) {
  if (flags & DISPATCH_PROPERTYPUT) Refuse(dispID);
  switch (dispID) {
    case 201: result = Get_Count(); break;
    case 202: result = Object(FindFileSetByName(Arg(args, 0).AsString())); break;
    case 203: result = Object(FileSets(Arg(args, 0).AsInteger())); break;
    default: Refuse(dispID);
  }
}

TDispMemberKind TZBFileSetListImpl::GetMemberKind(int dispID) {
  if (dispID == 201) return TDispMemberKind::Property;
  return dispID == 202 || dispID == 203 ? TDispMemberKind::Method : TDispMemberKind::Unknown;
}

// --- service -------------------------------------------------------------------------------

TZBFileSetServiceImpl::TZBFileSetServiceImpl(IZBProjectObjectListPrvIntfPtr ownList,
                                             const IProjectObjectServicePtr& objectService,
                                             IZBProjectObjectOwnerPtr rootProject)
    : FProjObjList(std::move(ownList)), FProjectObjSvc(objectService), FRootProject(std::move(rootProject)) {
  // Checked here because the weak pointer cannot later tell a service that was never given from
  // one that has gone; after this, an expired pointer means the service was destroyed.
  if (!objectService) throw Exception(u"[IProjectObjectService] passed to TWeakReference was nil");
}

// Own file sets come first, so a name lookup prefers them to root sets of the same name. With two
// own and three root sets, indexes 0 and 1 are own and 2 to 4 root. The vector is rebuilt per
// call, so an index holds only while both lists stay unchanged.
std::vector<IZBFileSetPtr> TZBFileSetServiceImpl::WorkingList() {
  std::vector<IZBFileSetPtr> out = FileSetsOf(FProjObjList);
  std::vector<IZBFileSetPtr> root = FileSetsOf(FRootProject ? FRootProject->GetProjObjListPriv() : nullptr);
  out.insert(out.end(), root.begin(), root.end());
  return out;
}

// Covers the own list only, so its count can be smaller than the range GetFileSetByIndex accepts.
// Membership is fixed when the list is made, while the wrappers still read the live sets.
IFileSetListPtr TZBFileSetServiceImpl::GetFileSetList() {
  auto list = std::make_shared<TZBFileSetListImpl>();
  for (const auto& fs : FileSetsOf(FProjObjList)) list->Add(std::make_shared<TZBFileSetWrapperImpl>(fs));
  return list;
}

IFileSetPtr TZBFileSetServiceImpl::GetFileSetByName(const String& name) {
  for (const auto& fs : WorkingList())
    if (SameText(fs->Get_Name(), name)) return std::make_shared<TZBFileSetWrapperImpl>(fs);
  return nullptr;
}

IFileSetPtr TZBFileSetServiceImpl::GetFileSetByIndex(int index) {
  std::vector<IZBFileSetPtr> list = WorkingList();
  if (index < 0 || index >= static_cast<int>(list.size())) return nullptr;
  return std::make_shared<TZBFileSetWrapperImpl>(list[static_cast<std::size_t>(index)]);
}

// Searches in the same order as GetFileSetByIndex, so the result can be handed to it; -1 means no
// match.
int TZBFileSetServiceImpl::GetFileSetIndex(const String& name) {
  std::vector<IZBFileSetPtr> list = WorkingList();
  for (std::size_t i = 0; i < list.size(); ++i)
    if (SameText(list[i]->Get_Name(), name)) return static_cast<int>(i);
  return -1;
}

// Swaps a found wrapper for one around the object that the object service hands out for its name.
// If the service has gone, or returns nothing that is a file set, the caller gets the found
// wrapper back, so null means the lookup itself failed.
IFileSetPtr TZBFileSetServiceImpl::Acquire(const IFileSetPtr& found) {
  if (!found) return nullptr;
  auto service = FProjectObjSvc.lock();
  if (!service) return found;
  auto acquired = Supports<IZBFileSet>(service->AquireProjectObject(found->Name(), cFileSetCategory));
  return acquired ? std::make_shared<TZBFileSetWrapperImpl>(acquired) : found;
}

IFileSetPtr TZBFileSetServiceImpl::AquireFileSetByName(const String& name) { return Acquire(GetFileSetByName(name)); }

IFileSetPtr TZBFileSetServiceImpl::AquireFileSetByIndex(int index) { return Acquire(GetFileSetByIndex(index)); }

IProjectObjectServicePtr TZBFileSetServiceImpl::RootObjectSvc() const {
  return FRootProject ? FRootProject->GetProjectObjectService() : nullptr;
}

// Passes on the wrapped file set, because the service deals in the underlying objects. Does
// nothing once the service has gone or for an IFileSet of another class.
void TZBFileSetServiceImpl::ReleaseFileSet(const IFileSetPtr& fileSet) {
  auto service = FProjectObjSvc.lock();
  auto wrapper = Supports<TZBFileSetWrapperImpl>(fileSet);
  if (service && wrapper) service->ReleaseObject(wrapper->WrappedFileSet());
}

int TZBFileSetServiceImpl::GetIDsOfNames(const String& name) {
  // The acquire and release methods have no ids, so only C++ callers reach them.
  return FindName(name, {{u"GetFileSetList", 200}, {u"GetFileSetByName", 201}, {u"GetFileSetByIndex", 202},
                         {u"GetFileSetIndex", 203}});
}

void TZBFileSetServiceImpl::Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) {
  if (flags & DISPATCH_PROPERTYPUT) Refuse(dispID);
  switch (dispID) {
    case 200: result = Object(GetFileSetList()); break;
    case 201: result = Object(GetFileSetByName(Arg(args, 0).AsString())); break;
    case 202: result = Object(GetFileSetByIndex(Arg(args, 0).AsInteger())); break;
    case 203: result = GetFileSetIndex(Arg(args, 0).AsString()); break;
    default: Refuse(dispID);
  }
}

}  // namespace taskelo

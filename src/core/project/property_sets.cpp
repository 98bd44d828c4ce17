/*
 * Implements property sets whose named values are the published properties in their class
 * metadata, plus the Windows and .NET version sets built on that base. The public text operations
 * and Reset take the set's lock and hand over to virtual Internal methods, which subclasses can
 * replace without locking again. Single-name access goes through FindOfferedProperty and listings
 * go through OfferedNames; both respect exclusions, but hidden names affect the listings alone.
 * Reads and writes then reach fields or accessors through the metadata, so a property's accessor
 * also runs when its value is set as text.
 */
#include "core/project/property_sets.h"

#include <atomic>

#include "core/foundation/metadata/attributes.h"
#include "core/foundation/metadata/class_info.h"
#include "core/foundation/metadata/rtti.h"
#include "core/base/text/string_utils.h"
#include "platform/com/strings_object.h"

namespace taskelo {

namespace {

// Shared by all sets and atomic, so a provider can be installed while other threads ask for script
// objects.
std::atomic<TPropertySetDispatchProvider> g_dispatchProvider{nullptr};

String VersionText(int a, int b, int c, int d) {
  return IntToStr(a) + u"." + IntToStr(b) + u"." + IntToStr(c) + u"." + IntToStr(d);
}

// Empty text fails as well as longer text.
bool IsOneCharacter(const String& value) { return value.size() == 1; }

}  // namespace

void SetPropertySetDispatchProvider(TPropertySetDispatchProvider provider) { g_dispatchProvider.store(provider); }

// Each name is quoted because it contains spaces. The names must stay equal to the ClassTypeName
// texts of the two Windows classes, since those are the names the registry looks up; the .NET list
// below has the same tie.
String GetWin32PropertySetsStrs() { return u"\"Win32 Version Numbers\",\"Win32 Version Info\""; }
String GetDotNetPropertySetStrs() { return u"\".Net Assembly Numbers\",\".Net Assembly Info\""; }

// --- TZBPropertySetObject ---

TASKELO_DEFINE_META(TZBPropertySetObject, TSerializableObject) {
  meta.Abstract();
  meta.ClassAttr<ExposeMethodsAttribute>(true, true, true);
  meta.ClassAttr<ExposePropertiesAttribute>(true, false, true);
  meta.Property(u"Name", &TZBPropertySetObject::GetName, &TZBPropertySetObject::SetName);
  // The ForScripting methods are registered with an alias that drops the suffix, so the alias
  // matches the name of the interface operation they forward to.
  meta.Method(u"GetPropertyAsStringForScripting", &TZBPropertySetObject::GetPropertyAsStringForScripting,
              {u"Name", u"RaiseExceptions"})
      .Attr<MemberAliasAttribute>(u"GetPropertyAsString");
  meta.Method(u"SetPropertyAsStringForScripting", &TZBPropertySetObject::SetPropertyAsStringForScripting,
              {u"Name", u"Value", u"RaiseExceptions"})
      .Attr<MemberAliasAttribute>(u"SetPropertyAsString");
  meta.Method(u"HasPropertyForScripting", &TZBPropertySetObject::HasPropertyForScripting, {u"Name"})
      .Attr<MemberAliasAttribute>(u"HasProperty");
  meta.Method(u"TypeNameForScripting", &TZBPropertySetObject::TypeNameForScripting)
      .Attr<MemberAliasAttribute>(u"TypeName");
}

TZBPropertySetObject::TZBPropertySetObject() : FExcludedProperties(CoStringsImpl::Create()) {}

String TZBPropertySetObject::Get_Category() { return cPropertySetObjectCategory; }

String TZBPropertySetObject::GetName() const {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FName;
}

void TZBPropertySetObject::SetName(const String& value) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  FName = value;
}

void TZBPropertySetObject::Reset() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // The virtual call runs under the lock, so another thread using the locked text operations sees
  // the values from before or after the whole reset, not a mixture.
  InternalReset();
}

void TZBPropertySetObject::HideProperty(const String& name) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // Checking first keeps a repeated call from storing the name twice.
  if (FHiddenProperties.IndexOf(name) < 0) FHiddenProperties.Add(name);
}

bool TZBPropertySetObject::IsExcluded(const String& name) const { return FExcludedProperties->IndexOf(name) >= 0; }

// Gives null for a name that is unknown, unpublished, a method or excluded, so callers need a
// single null test. Hidden names are not checked here, which is what keeps them readable and
// writable. It takes no lock itself; the public text operations already hold FLock when they get
// here.
const TMetaProperty* TZBPropertySetObject::FindOfferedProperty(const String& name) {
  const TMetaProperty* prop = GetMetaClass().FindProperty(name);
  if (!prop || !prop->IsPublished() || prop->Kind() == TTypeKind::tkMethod) return nullptr;
  return IsExcluded(name) ? nullptr : prop;
}

TStringList TZBPropertySetObject::OfferedNames() {
  TStringList names;
  // The metadata belongs to the class rather than to this set, so the names are collected before
  // the lock is taken.
  for (const TMetaProperty* prop : GetMetaClass().SortedPublishedProperties())
    if (prop->Kind() != TTypeKind::tkMethod) names.Add(prop->Name());
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // Runs backwards because Delete shifts later entries down. After deleting index 2, the old index
  // 3 sits at 2 but has already been checked, and the loop goes on with 1.
  for (int i = names.Count() - 1; i >= 0; --i)
    if (IsExcluded(names[i]) || FHiddenProperties.IndexOf(names[i]) >= 0) names.Delete(i);
  return names;
}

String TZBPropertySetObject::GetObjectPropertyList() { return OfferedNames().CommaText(); }

std::shared_ptr<IStringsObject> TZBPropertySetObject::Get_GetMemberNames() {
  // A new list is built on each call, so changing the result does not alter what the set offers.
  // The excluded list differs: it is handed out live.
  auto result = CoStringsImpl::Create();
  const TStringList names = OfferedNames();
  for (int i = 0; i < names.Count(); ++i) result->Add(names[i]);
  return result;
}

String TZBPropertySetObject::GetPropertyListEx(bool excludeOptions) {
  TStringList names = OfferedNames();
  // Works on the local copy of the names, so leaving options out of one listing does not exclude
  // them from the set.
  if (excludeOptions) ExcludeOptions(names);
  return names.CommaText();
}

IDispatchPtr TZBPropertySetObject::GetDispatchObject() {
  // Loaded once into a local, so the null test and the call use the same provider even if another
  // thread replaces it in between.
  TPropertySetDispatchProvider provider = g_dispatchProvider.load();
  return provider ? provider(SharedThis<IPropertySet>()) : nullptr;
}

Variant TZBPropertySetObject::GetObject() {
  IDispatchPtr dispatch = GetDispatchObject();
  // A provider that returns null also leads to an empty Variant.
  return dispatch ? Variant(IInterfacePtr(dispatch)) : Variant();
}

// Tests the text against the property's kind without storing anything. For an Integer property
// "12" gives true and "12a" gives false, with typeName "Integer" both times, so a caller can name
// the expected type when it refuses a value. A false result with an empty typeName means that the
// name is not offered or its kind has no text test.
bool TZBPropertySetObject::InternalCanAcceptValue(const String& name, const String& value, String& typeName) {
  typeName.clear();
  const TMetaProperty* prop = FindOfferedProperty(name);
  if (!prop) return false;
  switch (prop->Kind()) {
    case TTypeKind::tkInteger:
      typeName = u"Integer";
      return StrIsInt(value);
    case TTypeKind::tkChar:
      typeName = u"Char";
      return IsOneCharacter(value);
    case TTypeKind::tkEnumeration:
      // Other enumerations are refused before typeName is set, so it stays empty for them.
      if (!SameText(prop->PropType().Name, u"Boolean")) return false;
      typeName = u"Boolean";
      // Empty text is accepted for a Boolean, unlike for the character kinds.
      return value.empty() || StrIsBool(value);
    case TTypeKind::tkFloat:
      typeName = u"Float";
      return StrIsFloat(value);
    case TTypeKind::tkString:
    case TTypeKind::tkLString:
    case TTypeKind::tkWString:
    case TTypeKind::tkUString:
      typeName = u"String";
      return true;
    case TTypeKind::tkVariant:
      // Any text is accepted and typeName stays empty, as a variant has no fixed type to report.
      return true;
    case TTypeKind::tkWChar:
      typeName = u"Wide Char";
      return IsOneCharacter(value);
    case TTypeKind::tkInt64: {
      typeName = u"Int64";
      std::int64_t unused = 0;
      // Only the success of the conversion matters; the parsed number is dropped.
      return TryStrToInt64(value, unused);
    }
    default:
      return false;
  }
}

bool TZBPropertySetObject::CanAcceptValue(const String& name, const String& value, String& typeName) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return InternalCanAcceptValue(name, value, typeName);
}

// Hidden but published names count as present, so a name can be missing from the property list and
// still give true here.
bool TZBPropertySetObject::InternalHasProperty(const String& name) { return FindOfferedProperty(name) != nullptr; }

bool TZBPropertySetObject::HasProperty(const String& name) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return InternalHasProperty(name);
}

String TZBPropertySetObject::InternalGetPropertyAsString(const String& name, bool raiseExceptions) {
  // An excluded name is refused whatever the flag: the set does not offer it.
  if (IsExcluded(name)) throw EPropertySetException(u"Property " + name + u" is excluded from this property set.");
  if (const TMetaProperty* prop = FindOfferedProperty(name)) return TValueUtils::GetPropAsString(*this, prop);
  if (raiseExceptions) throw EPropertySetException(u"Object does not have a property named : " + name);
  // With the flag false an unknown name reads like a property whose value is empty; HasProperty
  // tells the two apart.
  return String();
}

void TZBPropertySetObject::InternalSetPropertyAsString(const String& name, const String& value, bool) {
  if (const TMetaProperty* prop = FindOfferedProperty(name)) TValueUtils::SetPropAsString(*this, prop, value);
}

String TZBPropertySetObject::GetPropertyAsString(const String& name, bool raiseExceptions) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return InternalGetPropertyAsString(name, raiseExceptions);
}

void TZBPropertySetObject::SetPropertyAsString(const String& name, const String& value, bool raiseExceptions) {
  // The write may reach a setter that locks FLock again on this thread, as SetMajorVersion of the
  // .NET set does. That nesting works because the mutex is recursive; a plain mutex would not
  // allow it.
  std::lock_guard<std::recursive_mutex> guard(FLock);
  InternalSetPropertyAsString(name, value, raiseExceptions);
}

// A set type without a text form of its own raises here. The two version-number classes override
// this, and the information classes inherit their versions.
String TZBPropertySetObject::ToString() { throw ENotImplemented(u"ToString not implemented"); }

// The script methods forward to the public operations, so scripts get the same locking and the
// same exclusion rules as other callers.
String TZBPropertySetObject::GetPropertyAsStringForScripting(const String& name, bool raiseExceptions) {
  return GetPropertyAsString(name, raiseExceptions);
}
void TZBPropertySetObject::SetPropertyAsStringForScripting(const String& name, const String& value,
                                                           bool raiseExceptions) {
  SetPropertyAsString(name, value, raiseExceptions);
}
bool TZBPropertySetObject::HasPropertyForScripting(const String& name) { return HasProperty(name); }
String TZBPropertySetObject::TypeNameForScripting() { return TypeName(); }

// --- Windows version numbers ---

TASKELO_DEFINE_META(TZBWin32VersionNumberPropertySetObject, TZBPropertySetObject) {
  using C = TZBWin32VersionNumberPropertySetObject;
  // The serialized name is separate from the display name given by ClassTypeName, so the two can
  // differ.
  meta.ClassAttr<SerializeAs>(u"propertyset.win32.numbers");
  // These properties are bound straight to fields, so setting one has no effect on the others.
  meta.Property(u"MajorVersion", &C::FMajorVersion);
  meta.Property(u"MinorVersion", &C::FMinorVersion);
  meta.Property(u"ReleaseVersion", &C::FReleaseVersion);
  meta.Property(u"BuildVersion", &C::FBuildVersion);
  meta.Property(u"LinkProductVersion", &C::FLinkProductVersion);
  meta.Property(u"AutoUpdateFileVersionString", &C::FAutoUpdateFileVersionString);
  meta.Property(u"AutoUpdateProductVersionString", &C::FAutoUpdateProductVersionString);
}

TZBWin32VersionNumberPropertySetObject::TZBWin32VersionNumberPropertySetObject() {
  // The qualified name states which reset runs: during construction a virtual call would not reach
  // a more derived class, so each constructor resets its own level.
  TZBWin32VersionNumberPropertySetObject::InternalReset();
}

void TZBWin32VersionNumberPropertySetObject::InternalReset() {
  FMajorVersion = FMinorVersion = FReleaseVersion = FBuildVersion = 0;
  FLinkProductVersion = FAutoUpdateFileVersionString = FAutoUpdateProductVersionString = true;
}

String TZBWin32VersionNumberPropertySetObject::ToString() {
  // Holding the lock across all four reads keeps a locked text write from changing one number
  // halfway through the join.
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return VersionText(FMajorVersion, FMinorVersion, FReleaseVersion, FBuildVersion);
}

void TZBWin32VersionNumberPropertySetObject::ExcludeOptions(TStringList& list) {
  for (const char16_t* name : {u"LinkProductVersion", u"AutoUpdateFileVersionString", u"AutoUpdateProductVersionString"}) {
    const int i = list.IndexOf(name);
    // A name may already be missing, for example because it is excluded, and is then skipped.
    if (i >= 0) list.Delete(i);
  }
}

// --- Windows version information ---

TASKELO_DEFINE_META(TZBWin32VersionInfoPropertySet, TZBWin32VersionNumberPropertySetObject) {
  using C = TZBWin32VersionInfoPropertySet;
  meta.ClassAttr<SerializeAs>(u"propertyset.win32.info");
  // ProductVersion needs accessors because its reading can be computed from the four numbers; the
  // other properties added here are plain fields.
  meta.Property(u"ProductVersion", &C::GetProductVersion, &C::SetProductVersion);
  meta.Property(u"CompanyName", &C::FCompanyName);
  meta.Property(u"FileDescription", &C::FFileDescription);
  meta.Property(u"InternalName", &C::FInternalName);
  meta.Property(u"LegalCopyright", &C::FLegalCopyright);
  meta.Property(u"LegalTrademarks", &C::FLegalTrademarks);
  meta.Property(u"OriginalFilename", &C::FOriginalFilename);
  meta.Property(u"ProductName", &C::FProductName);
  meta.Property(u"CompileDate", &C::FCompileDate);
  meta.Property(u"FileVersionString", &C::FFileVersionString);
  meta.Property(u"ProductVersionString", &C::FProductVersionString);
  meta.Property(u"SpecialBuildDetails", &C::FSpecialBuildDetails);
  meta.Property(u"FileFlagDebug", &C::FFileFlagDebug);
  meta.Property(u"FileFlagSpecial", &C::FFileFlagSpecial);
  meta.Property(u"FileFlagPrivate", &C::FFileFlagPrivate);
  meta.Property(u"FileFlagPreRelease", &C::FFileFlagPreRelease);
  meta.Property(u"FileTypeDRV", &C::FFileTypeDRV);
  meta.Property(u"FileTypeDLL", &C::FFileTypeDLL);
  meta.Property(u"FileTypeVXD", &C::FFileTypeVXD);
  meta.Property(u"FileSubType", &C::FFileSubType);
  meta.Property(u"IncludeCompileDate", &C::FIncludeCompileDate);
}

TZBWin32VersionInfoPropertySet::TZBWin32VersionInfoPropertySet() {
  // The alias names are how version resources call these flags; they are never listed.
  for (const char16_t* alias : {u"DLL", u"DebugBuild", u"SpecialBuild", u"PrivateBuild", u"PreReleaseBuild"})
    HideProperty(alias);
  // The base constructor has already reset the numbers; this call covers them again together with
  // the fields of this class.
  TZBWin32VersionInfoPropertySet::InternalReset();
}

void TZBWin32VersionInfoPropertySet::InternalReset() {
  TZBWin32VersionNumberPropertySetObject::InternalReset();
  for (String* s : {&FCompanyName, &FFileDescription, &FInternalName, &FLegalCopyright, &FLegalTrademarks,
                    &FOriginalFilename, &FProductName, &FProductVersion, &FCompileDate, &FFileVersionString,
                    &FProductVersionString})
    s->clear();
  FFileFlagDebug = FFileFlagSpecial = FFileFlagPrivate = FFileFlagPreRelease = false;
  FFileTypeDRV = FFileTypeDLL = FFileTypeVXD = false;
  FIncludeCompileDate = true;
  FFileSubType = 0;
}

String TZBWin32VersionInfoPropertySet::GetProductVersion() const {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (FLinkProductVersion) return VersionText(FMajorVersion, FMinorVersion, FReleaseVersion, FBuildVersion);
  return FProductVersion;
}

// Maps a property name to its alias and not back: "filetypedll" gives "DLL", while "DLL" comes
// back as it is. A name without an entry, such as FileTypeDRV, is returned with the caller's
// letter case. The aliases are not published as properties here, so values still have to be read
// by the original name.
String TZBWin32VersionInfoPropertySet::GetPropertyAlias(const String& name) {
  static const std::pair<const char16_t*, const char16_t*> kAliases[] = {
      {u"FileTypeDLL", u"DLL"},
      {u"FileFlagDebug", u"DebugBuild"},
      {u"FileFlagSpecial", u"SpecialBuild"},
      {u"FileFlagPrivate", u"PrivateBuild"},
      {u"FileFlagPreRelease", u"PreReleaseBuild"},
  };
  for (const auto& [from, to] : kAliases)
    if (SameText(name, from)) return to;
  return name;
}

// --- .NET version numbers ---

TASKELO_DEFINE_META(TZBDotNetVersionNumberPropertySetObject, TZBPropertySetObject) {
  using C = TZBDotNetVersionNumberPropertySetObject;
  meta.ClassAttr<SerializeAs>(u"propertyset.dotnet.numbers");
  // The four assembly numbers are written through their setters so that a write by metadata also
  // updates the linked file number. Binding the fields directly would bypass that link.
  meta.PropertyFn<int>(
      u"MajorVersion", [](const C& c) { return c.FMajorVersion; }, [](C& c, const int& v) { c.SetMajorVersion(v); });
  meta.PropertyFn<int>(
      u"MinorVersion", [](const C& c) { return c.FMinorVersion; }, [](C& c, const int& v) { c.SetMinorVersion(v); });
  meta.PropertyFn<int>(
      u"BuildVersion", [](const C& c) { return c.FBuildVersion; }, [](C& c, const int& v) { c.SetBuildVersion(v); });
  meta.PropertyFn<int>(
      u"RevisionVersion", [](const C& c) { return c.FRevisionVersion; }, [](C& c, const int& v) { c.SetRevisionVersion(v); });
  // File numbers are written directly: the assembly number and the link stay as they are. While
  // the link is on, a later write to the matching assembly number replaces the value set here.
  meta.Property(u"FileMajorVersion", &C::FFileMajorVersion);
  meta.Property(u"FileMinorVersion", &C::FFileMinorVersion);
  meta.Property(u"FileBuildVersion", &C::FFileBuildVersion);
  meta.Property(u"FileRevisionVersion", &C::FFileRevisionVersion);
  // Switching the link on copies nothing by itself. If MajorVersion is 3 and FileMajorVersion is
  // 1, the file number stays 1 until MajorVersion is next set.
  meta.Property(u"LinkFileVersion", &C::FLinkFileVersion);
}

TZBDotNetVersionNumberPropertySetObject::TZBDotNetVersionNumberPropertySetObject() {
  TZBDotNetVersionNumberPropertySetObject::InternalReset();
}

void TZBDotNetVersionNumberPropertySetObject::InternalReset() {
  // The fields are assigned directly, so both groups become zero whatever the link was before.
  FMajorVersion = FMinorVersion = FBuildVersion = FRevisionVersion = 0;
  FFileMajorVersion = FFileMinorVersion = FFileBuildVersion = FFileRevisionVersion = 0;
  FLinkFileVersion = true;
}

// Uses the assembly numbers alone; file numbers that differ do not show. The build number comes
// third here, whereas the Windows form puts it last.
String TZBDotNetVersionNumberPropertySetObject::ToString() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return VersionText(FMajorVersion, FMinorVersion, FBuildVersion, FRevisionVersion);
}

// With the link on, setting 5 makes both the assembly and the file major number 5; with it off,
// the file number keeps its old value. The lock covers both assignments, so a locked reader does
// not find them out of step. The three setters below work the same way for their own pair.
void TZBDotNetVersionNumberPropertySetObject::SetMajorVersion(int value) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  FMajorVersion = value;
  if (FLinkFileVersion) FFileMajorVersion = value;
}
void TZBDotNetVersionNumberPropertySetObject::SetMinorVersion(int value) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  FMinorVersion = value;
  if (FLinkFileVersion) FFileMinorVersion = value;
}
void TZBDotNetVersionNumberPropertySetObject::SetBuildVersion(int value) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  FBuildVersion = value;
  if (FLinkFileVersion) FFileBuildVersion = value;
}
void TZBDotNetVersionNumberPropertySetObject::SetRevisionVersion(int value) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  FRevisionVersion = value;
  if (FLinkFileVersion) FFileRevisionVersion = value;
}

// --- .NET version information ---

TASKELO_DEFINE_META(TZBDotNetVersionInfoPropertySetObject, TZBDotNetVersionNumberPropertySetObject) {
  using C = TZBDotNetVersionInfoPropertySetObject;
  meta.ClassAttr<SerializeAs>(u"propertyset.dotnet.info");
  meta.Property(u"Title", &C::FTitle);
  meta.Property(u"Description", &C::FDescription);
  meta.Property(u"Company", &C::FCompany);
  meta.Property(u"Product", &C::FProduct);
  meta.Property(u"Copyright", &C::FCopyright);
  meta.Property(u"Trademark", &C::FTrademark);
  // Free text that is stored as given; it is not derived from the version numbers.
  meta.Property(u"InformationalVersion", &C::FInformationalVersion);
}

TZBDotNetVersionInfoPropertySetObject::TZBDotNetVersionInfoPropertySetObject() {
  TZBDotNetVersionInfoPropertySetObject::InternalReset();
}

void TZBDotNetVersionInfoPropertySetObject::InternalReset() {
  // The inherited reset restores the numbers and the link, which the loop below does not touch.
  TZBDotNetVersionNumberPropertySetObject::InternalReset();
  // All seven texts that this class adds become empty, InformationalVersion among them, even
  // though the numbers then read 0.0.0.0.
  for (String* s : {&FTitle, &FDescription, &FCompany, &FProduct, &FCopyright, &FTrademark, &FInformationalVersion})
    s->clear();
}

}  // namespace taskelo

/*
 * Keeps three string lists in step: known packages as "path=description" entries, disabled
 * packages and removed action packages by file name. Load fills them from the options sections,
 * the editing methods change them in memory, and nothing reaches the options until Save. Paths are
 * expanded against the application folder on the way in and shortened again by Save, so lookups in
 * between compare full paths first and fall back on file names. Adding a package cancels its
 * removal record, which makes the order of the steps in Load matter.
 */
#include "core/custom/packages_list.h"

#include "core/foundation/options/options_interfaces.h"
#include "core/foundation/options/options_store.h"
#include "core/base/io/path.h"

namespace taskelo {

String PackageFileName(const String& path) {
  std::size_t p = path.find_last_of(u"/\\");
  return p == String::npos ? path : path.substr(p + 1);
}

namespace {
// Lower-cased so callers can compare with ".pkg" directly: "Tools.PKG" gives ".pkg", and a name
// without a dot gives an empty string.
String Ext(const String& path) {
  String name = PackageFileName(path);
  std::size_t p = name.rfind(u'.');
  return p == String::npos ? String() : LowerCase(name.substr(p));
}
bool IsAbsolute(const String& p) {
  if (p.empty()) return false;
  if (p[0] == u'/') return true;
  // A drive letter form such as "C:\x" counts as absolute. A single leading backslash does not;
  // only a double one does.
  if (p.size() >= 2 && p[1] == u':') return true;
  return p.size() >= 2 && p[0] == u'\\' && p[1] == u'\\';
}
}  // namespace

TZBPackagesList::TZBPackagesList() {
  for (TStringList* l : {&FKnownPackages, &FDisabledPackages, &FRemovedActionDefPackages}) {
    l->SetCaseSensitive(false);
    l->SetSorted(false);
  }
  // Trailing separators go because the path code adds its own "/" after the folder. A lone "/" is
  // kept by the size check.
  String app = TPathUtils::GetAppPath();
  while (app.size() > 1 && (app.back() == u'/' || app.back() == u'\\')) app.pop_back();
  FAppFolder = app;
}

String TZBPackagesList::ExpandPackagePath(const String& path) const {
  if (path.empty() || IsAbsolute(path)) return path;
  String rel = path;
  // With the folder "/opt/app", both "lib/a.pkg" and "\lib/a.pkg" become "/opt/app/lib/a.pkg".
  if (rel[0] != u'\\') rel = u"/" + rel;
  else rel[0] = u'/';
  return FAppFolder + rel;
}

int TZBPackagesList::IndexOfPath(const String& path) const {
  for (int i = 0; i < FKnownPackages.Count(); ++i)
    if (SameText(FKnownPackages.Names(i), path)) return i;
  return -1;
}

int TZBPackagesList::KnownPackageIndex(const String& file) {
  String p = ExpandPackagePath(file);
  int r = IndexOfPath(p);
  if (r < 0) r = IndexOfPath(PackageFileName(p));
  // A package asked for as "a.pkg" is also found when it is recorded as "a.pkgx"; the reverse is
  // not tried.
  if (r < 0 && Ext(p) == u".pkg") r = IndexOfPath(p + u"x");
  // Finds a bare file name in whatever folder its package is recorded. An argument with a folder
  // part cannot equal a file name, so for it the result of the path lookups stands.
  for (int i = 0; i < FKnownPackages.Count(); ++i)
    if (SameText(PackageFileName(FKnownPackages.Names(i)), file)) return i;
  return r;
}

int TZBPackagesList::DisabledPackageIndex(const String& file) {
  int r = FDisabledPackages.IndexOf(PackageFileName(file));
  if (r < 0) r = FDisabledPackages.IndexOf(FAppFolder + u"/" + file);
  if (r < 0 && Ext(file) == u".pkg") r = FDisabledPackages.IndexOf(file + u"x");
  return r;
}

bool TZBPackagesList::IsActionPackageFile(const String& file) {
  String e = Ext(file);
  return e == u".pkg" || e == u".pkgx";
}

String TZBPackagesList::GetPackageDescription(int index) {
  FKnownPackages.Get(index);  // raises the list's range error
  return FKnownPackages.ValueFromIndex(index);
}
String TZBPackagesList::GetPackageFile(int index) {
  FKnownPackages.Get(index);
  return FKnownPackages.Names(index);
}

void TZBPackagesList::AddPackage(const String& file, const String& description, bool enabled) {
  String p = ExpandPackagePath(file);
  String name = PackageFileName(p);
  // Loops because the removed list may hold a name more than once; one leftover would still mark
  // the package as removed.
  for (int i = FRemovedActionDefPackages.IndexOf(name); i >= 0; i = FRemovedActionDefPackages.IndexOf(name))
    FRemovedActionDefPackages.Delete(i);
  FKnownPackages.Add(p + u"=" + description);
  if (!enabled) FDisabledPackages.Add(name);
}

void TZBPackagesList::DeletePackage(int index) {
  // Read before the deletion, as the path is needed afterwards. A bad index raises here, before
  // any list has changed.
  String path = GetPackageFile(index);
  FKnownPackages.Delete(index);
  // Only .pkg and .pkgx files are remembered as removed; other packages leave no trace.
  if (IsActionPackageFile(path)) FRemovedActionDefPackages.Add(PackageFileName(path));
  int i = DisabledPackageIndex(PackageFileName(path));
  if (i >= 0) FDisabledPackages.Delete(i);
}

void TZBPackagesList::EnablePackage(const String& file) {
  if (KnownPackageIndex(file) < 0) {
    // An unknown file is registered on the spot, with its own name as the description.
    AddPackage(file, file, true);
    return;
  }
  int i = DisabledPackageIndex(PackageFileName(file));
  if (i >= 0) FDisabledPackages.Delete(i);
}

void TZBPackagesList::DisablePackage(const String& file) {
  int idx = KnownPackageIndex(file);
  if (idx < 0) return;
  // Stores the name of the recorded entry, not the one passed in: disabling "/p/a.pkg" when
  // "/p/a.pkgx" is known stores "a.pkgx".
  if (DisabledPackageIndex(PackageFileName(file)) < 0)
    FDisabledPackages.Add(PackageFileName(FKnownPackages.Names(idx)));
}

void TZBPackagesList::Clear() {
  while (FKnownPackages.Count() > 0) DeletePackage(0);
}

bool TZBPackagesList::GetPackageEnabled(int index) {
  return DisabledPackageIndex(PackageFileName(GetPackageFile(index))) < 0;
}

bool TZBPackagesList::IsPackageEnabled(const String& file) {
  return KnownPackageIndex(file) >= 0 && DisabledPackageIndex(PackageFileName(file)) < 0;
}

bool TZBPackagesList::IsRemovedActionDefPackage(const String& file) {
  return FRemovedActionDefPackages.IndexOf(PackageFileName(file)) >= 0;
}

void TZBPackagesList::AddRemovedActionDefPAckage(const String& file) {
  int i = FKnownPackages.IndexOf(file);
  if (i >= 0) FKnownPackages.Delete(i);
  FRemovedActionDefPackages.Add(PackageFileName(file));
}

void TZBPackagesList::Load() {
  {
    auto reader = NewOptionsReader(ktMachine);
    reader->SetKey(u"KnownPackages", false);
    TStringList keys;
    reader->ReadCurrentSectionNames(&keys);
    // A key without a stored description falls back on the key itself. All packages start enabled
    // here; the next block disables some.
    for (int i = 0; i < keys.Count(); ++i) AddPackage(keys[i], reader->ReadString(keys[i], keys[i]), true);
  }
  {
    auto reader = NewOptionsReader(ktUser);
    reader->SetKey(u"DisabledPackages", false);
    TStringList keys;
    reader->ReadCurrentSectionNames(&keys);
    // Must follow the known packages, since DisablePackage ignores a file that is not known yet.
    for (int i = 0; i < keys.Count(); ++i) DisablePackage(keys[i]);
  }
  {
    // Every removed key is kept: dropping the ones without a file in the current folder
    // would let the next scan of the package folder bring removed packages back.
    auto reader = NewOptionsReader(ktMachine);
    reader->SetKey(u"RemovedActionDefPackages", false);
    TStringList keys;
    reader->ReadCurrentSectionNames(&keys);
    // Comes last because AddPackage deletes matching names from this list.
    for (int i = 0; i < keys.Count(); ++i) FRemovedActionDefPackages.Add(keys[i]);
  }
}

void TZBPackagesList::Save() {
  {
    auto writer = NewOptionsWriter(ktMachine);
    writer->SetKey(u"KnownPackages", true);
    String prefix = FAppFolder + u"/";
    for (int i = 0; i < FKnownPackages.Count(); ++i) {
      String key = FKnownPackages.Names(i);
      // The prefix ends in "/", so a sibling folder such as "/opt/app2" is not cut for "/opt/app".
      // Load expands the shortened key again.
      if (StartsText(prefix, key)) key = key.substr(prefix.size());
      writer->WriteString(key, FKnownPackages.ValueFromIndex(i));
    }
    writer->Commit();
  }
  {
    auto writer = NewOptionsWriter(ktUser);
    writer->SetKey(u"DisabledPackages", true);
    // The key alone carries the information; Load reads only the names of this section.
    for (int i = 0; i < FDisabledPackages.Count(); ++i) writer->WriteString(FDisabledPackages[i], u"");
    writer->Commit();
  }
  {
    auto writer = NewOptionsWriter(ktMachine);
    writer->SetKey(u"RemovedActionDefPackages", true);
    for (int i = 0; i < FRemovedActionDefPackages.Count(); ++i)
      writer->WriteString(FRemovedActionDefPackages[i], u"");
    writer->Commit();
  }
}

// The new object has empty lists: call Load first, or Save will write without the stored packages.
IZBPackagesListPtr GetPackagesList() { return std::make_shared<TZBPackagesList>(); }

}  // namespace taskelo

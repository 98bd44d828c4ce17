// The persistent record of known packages: plug-in libraries and action package files with a
// description each, the packages the user disabled, and the action package files the user
// removed (so that a scan of the package folder never brings them back).
//
// Known packages live in section "KnownPackages" of the machine options file (paths inside the
// application folder stored relative to it), disabled ones in "DisabledPackages" of the user
// file and removed ones in "RemovedActionDefPackages" of the machine file. Every list object
// is independent: load, edit, save. No locking: each caller has its own object.
#pragma once

#include <memory>

#include "core/base/interface.h"
#include "core/base/string_list.h"
#include "core/base/weak_reference.h"

namespace taskelo {

class IZBPackagesList : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBPackagesList)
  TASKELO_INTERFACE_GUID("{DA8E91A6-2A3F-4F65-8836-EC56B3583FE3}")
  virtual void Load() = 0;
  virtual void Save() = 0;
  virtual String GetPackageDescription(int index) = 0;
  virtual String GetPackageFile(int index) = 0;
  virtual int GetCount() = 0;
  virtual void AddPackage(const String& file, const String& description, bool enabled) = 0;
  virtual void DeletePackage(int index) = 0;
  virtual void EnablePackage(const String& file) = 0;
  virtual void DisablePackage(const String& file) = 0;
  virtual void Clear() = 0;
  virtual bool GetPackageEnabled(int index) = 0;
  virtual bool IsPackageEnabled(const String& file) = 0;
  virtual bool IsKnownPackage(const String& file) = 0;
  virtual int KnownPackageIndex(const String& file) = 0;
  virtual bool IsRemovedActionDefPackage(const String& file) = 0;
  virtual void AddRemovedActionDefPAckage(const String& file) = 0;
};
using IZBPackagesListPtr = std::shared_ptr<IZBPackagesList>;

class TZBPackagesList : public TInterfacedObject, public virtual IZBPackagesList {
 public:
  TZBPackagesList();
  void Load() override;
  void Save() override;
  String GetPackageDescription(int index) override;
  String GetPackageFile(int index) override;
  int GetCount() override { return FKnownPackages.Count(); }
  void AddPackage(const String& file, const String& description, bool enabled) override;
  void DeletePackage(int index) override;
  void EnablePackage(const String& file) override;
  void DisablePackage(const String& file) override;
  void Clear() override;
  bool GetPackageEnabled(int index) override;
  bool IsPackageEnabled(const String& file) override;
  bool IsKnownPackage(const String& file) override { return KnownPackageIndex(file) >= 0; }
  int KnownPackageIndex(const String& file) override;
  bool IsRemovedActionDefPackage(const String& file) override;
  void AddRemovedActionDefPAckage(const String& file) override;

  // Relative paths are taken from the application folder; absolute ones stay.
  String ExpandPackagePath(const String& path) const;
  // Overrides the application folder (tests; hosts that keep packages elsewhere).
  void SetAppFolder(const String& folder) { FAppFolder = folder; }

 private:
  int DisabledPackageIndex(const String& file);
  static bool IsActionPackageFile(const String& file);
  int IndexOfPath(const String& path) const;

  TStringList FKnownPackages, FDisabledPackages, FRemovedActionDefPackages;
  String FAppFolder;
};

IZBPackagesListPtr GetPackagesList();

// The file name of a path: its last component after "/" or "\".
String PackageFileName(const String& path);

}  // namespace taskelo

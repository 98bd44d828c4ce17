// The settings framework: option groups, the options service that registers their classes, and
// the options list that holds one loaded instance of every registered group.
//
// An option group derives from TZBOptionsObject: it names itself (display name and category),
// its ini section (option key), its scope (user or machine file), and reads and writes its own
// values in LoadOptions and SaveOptions through the options store. Groups are registered as
// classes (TZBOptionsObjectClass::Of<T>()) with the options service; the options list is built
// on first use, loads every group from the two ini files and is dropped by every registration,
// so the next use builds and loads it afresh.
//
// What stays true:
// - Building the list never fails because of one group: a group whose load raises is loaded
//   again from nothing (its reading defaults), and the failure is reported
//   (OptionsLoadErrors, and the diagnostics log). So is a single value that cannot be read
//   (an unknown set name, an enciphered value that no longer deciphers): it keeps its default.
// - The encryption group is loaded before the other groups of its file, so every enciphered
//   value is read with the algorithm the settings name.
// - The options lock serialises registration, dropping and building of the list; loading and
//   saving run on the caller's thread, and the groups themselves are not locked (callers do not
//   write one group from two threads).
#pragma once

#include <functional>
#include <memory>
#include <typeinfo>
#include <vector>

#include "core/base/core_types.h"
#include "core/base/interface.h"
#include "core/foundation/metadata/meta_object.h"
#include "core/foundation/options/options_store.h"
#include "core/foundation/services/string_expand.h"
#include "core/base/strings.h"
#include "core/base/secrets/crypto.h"
#include "core/base/weak_reference.h"

namespace taskelo {

class TZBOptionsObject;
class TZBOptionsObjectClass;
class TStringList;

class IZBOptionsObject : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBOptionsObject)
  TASKELO_INTERFACE_GUID("{BA55044E-0AA8-4E03-8792-8AA74115C666}")
  virtual TZBOptionsObject* GetImplementation() = 0;
  virtual String GetOptionsName() const = 0;
  virtual String GetScriptOptionsName() const = 0;
  virtual String GetOptionsCategory() const = 0;
  virtual void SaveOptions(const IZBOptionsWriterPtr& writer) = 0;
  virtual void LoadOptions(const IZBOptionsReaderPtr& reader) = 0;
  virtual bool IsModified() = 0;
  virtual bool GetWasUpgraded() const = 0;
  virtual void SetWasUpgraded(bool value) = 0;
  virtual TZBOptionType GetOptionType() const = 0;
  virtual String GetOptionKey() const = 0;
  virtual String GetOldVersionOptionKey() const = 0;
  virtual String GetSearchKeyWords() const = 0;
};
using IZBOptionsObjectPtr = std::shared_ptr<IZBOptionsObject>;

// The base of every option group. A group overrides GetClass (one line naming its class),
// declares the class functions GetName and GetCategory (and RegGetSearchKeyWords when it has
// keywords), GetOptionKey, and LoadOptions/SaveOptions, which call the base first.
class TZBOptionsObject : public TInterfacedObject, public virtual IZBOptionsObject, public virtual IMetaObject {
  TASKELO_META_CLASS(TZBOptionsObject, void)
 public:
  TZBOptionsObject() = default;
  ~TZBOptionsObject() override;

  // The group's class (its class functions and constructor).
  virtual const TZBOptionsObjectClass& GetClass() const = 0;

  // Clear the modified flag; a group writes (or reads) its values after calling them.
  void SaveOptions(const IZBOptionsWriterPtr& writer) override;
  void LoadOptions(const IZBOptionsReaderPtr& reader) override;
  TZBOptionType GetOptionType() const override { return FOptionType; }
  bool IsModified() override { return FModfied; }
  // "|" + GetOptionsName + "|": the form SearchOptionsObject matches a display name in.
  String GetScriptOptionsName() const override;
  String GetOptionsName() const override;
  String GetOptionsCategory() const override;
  // Empty: a group that moved to another section returns its old one.
  String GetOldVersionOptionKey() const override { return String(); }

  static String RegGetSearchKeyWords() { return String(); }

  TZBOptionsObject* GetImplementation() override { return this; }
  bool GetWasUpgraded() const override { return FWasUpgraded; }
  void SetWasUpgraded(bool value) override { FWasUpgraded = value; }
  String GetSearchKeyWords() const override;
  String GetRegistryKey() const { return GetOptionKey(); }

  // The string cipher with the built-in key of the default algorithm.
  static String EncryptString(const String& value);
  static String DecryptString(const String& value);
  // The default crypto algorithm of every group (Blowfish at load); the encryption group reads
  // and sets it. Atomic: a run may encipher while the settings dialog loads.
  static TCryptoAlgorithm CryptoAlgorithm() noexcept;
  static void SetCryptoAlgorithm(TCryptoAlgorithm value) noexcept;

 protected:
  bool FModfied = false;
  bool FWasUpgraded = false;
  TZBOptionType FOptionType = ktMachine;
};

// A class reference to an option group: its class functions and its constructor.
// TZBOptionsObjectClass::Of<T>() is the one reference of class T.
class TZBOptionsObjectClass {
 public:
  using TCreate = std::shared_ptr<TZBOptionsObject> (*)();
  using TClassFunction = String (*)();

  template <typename T>
  static const TZBOptionsObjectClass& Of() {
    static const TZBOptionsObjectClass cls(
        typeid(T), &T::GetName, &T::GetCategory, &T::RegGetSearchKeyWords,
        []() -> std::shared_ptr<TZBOptionsObject> { return std::make_shared<T>(); });
    return cls;
  }

  String GetName() const { return FGetName(); }
  String GetCategory() const { return FGetCategory(); }
  String RegGetSearchKeyWords() const { return FGetKeyWords(); }
  // A new instance (the class's constructor).
  std::shared_ptr<TZBOptionsObject> Create() const { return FCreate(); }
  const std::type_info& TypeId() const noexcept { return FType; }

  TZBOptionsObjectClass(const TZBOptionsObjectClass&) = delete;
  TZBOptionsObjectClass& operator=(const TZBOptionsObjectClass&) = delete;

 private:
  TZBOptionsObjectClass(const std::type_info& type, TClassFunction name, TClassFunction category,
                        TClassFunction keyWords, TCreate create)
      : FType(type), FGetName(name), FGetCategory(category), FGetKeyWords(keyWords), FCreate(create) {}

  const std::type_info& FType;
  TClassFunction FGetName, FGetCategory, FGetKeyWords;
  TCreate FCreate;
};

// The host's option page frames; the library only keeps them with their group.
using TOptionPageClass = const TMetaClass*;

// A picture as the bytes of its PNG or BMP file.
using TOptionBitmap = std::shared_ptr<const std::vector<std::uint8_t>>;
// True for a PNG or BMP picture of 16 x 16 pixels, the only size the settings dialog shows.
bool IsOptionBitmapSize16(const std::vector<std::uint8_t>& picture) noexcept;

// One registration of an option group.
class TOptionInfo {
 public:
  const TZBOptionsObjectClass* OptionClass = nullptr;
  String Name;  // category + "\" + name: the registration's key
  String Category;
  TOptionBitmap Bitmap;  // 16 x 16 or none
  int ImageIndex = -1;
  String OptionTypeID;  // the options definition's GUID for a custom-action group
  TZBOptionType OptionType = ktMachine;
  String SearchKeyWords;

  // Appends the pages after those already present.
  void AddPageClasses(const std::vector<TOptionPageClass>& pages);
  int GetPageClassCount() const { return static_cast<int>(FPageClasses.size()); }
  TOptionPageClass PageClasses(int index) const { return FPageClasses.at(static_cast<std::size_t>(index)); }

 private:
  std::vector<TOptionPageClass> FPageClasses;
};

class IZBOptionsList : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBOptionsList)
  TASKELO_INTERFACE_GUID("{80381CFA-BA6E-4188-81F7-3D9EFAACBF01}")
  // The group registered as category + "\" + name (letter case ignored); null when none.
  virtual IZBOptionsObjectPtr LookupOptionsObject(const String& category, const String& name) = 0;
  virtual int GetCount() = 0;
  // Null outside 0 .. count - 1.
  virtual IZBOptionsObjectPtr GetItem(int index) = 0;
  // The first group whose display name equals the text (letter case ignored) or whose option
  // key contains it; the text is matched literally. Null when none.
  virtual IZBOptionsObjectPtr SearchOptionsObject(const String& text) = 0;
  virtual bool IsModified() = 0;
  // Loads every group: the user file's groups, then the machine file's.
  virtual void LoadOptions() = 0;
  // Writes every group, modified or not (see TZBOptionsList::SaveOptions).
  virtual void SaveOptions(bool keepGoing, bool writeMarker) = 0;
};
using IZBOptionsListPtr = std::shared_ptr<IZBOptionsList>;

class IOptionsListInternal : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IOptionsListInternal)
  TASKELO_INTERFACE_GUID("{BE48B07F-5405-455F-93DC-B43D84918887}")
  virtual void Clear() = 0;
};

class IOptionsService : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IOptionsService)
  TASKELO_INTERFACE_GUID("{86FBD8CD-FB8F-42AA-BC1C-03D643FEE2C4}")
  // Adds the class's registration (once per category + name) and drops the options list. The
  // bitmap resource is looked up only inside the editor; this library carries no picture
  // resources, so registered classes get no bitmap here.
  virtual void RegisterOption(const TZBOptionsObjectClass& optionClass, const String& bitmapResourceName) = 0;
  virtual void AddOptionPages(const TZBOptionsObjectClass& optionClass, const std::vector<TOptionPageClass>& pages) = 0;
  virtual void AddOptionPages(const IZBOptionsObjectPtr& options, const std::vector<TOptionPageClass>& pages) = 0;
  virtual IZBOptionsObjectPtr LookupOptionsObject(const String& category, const String& name) = 0;
  virtual IZBOptionsObjectPtr SearchOptionsObject(const String& text) = 0;
  // A string expander over the global variables (no project). Raises EInvalidOperation when the
  // variables layer has not installed its expander.
  virtual IStringExpandPtr CreateStringExpand() = 0;
};
using IOptionsServicePtr = std::shared_ptr<IOptionsService>;

class ICustomOptionsService : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ICustomOptionsService)
  TASKELO_INTERFACE_GUID("{6B0669C2-2E90-449C-9BEF-83DF3B54B3F0}")
  // Registers the options page of a loaded package (the title is taken from its definition);
  // keeps the options list. Raises EArgumentException when no loaded package defines the GUID.
  virtual void RegisterCustomOption(const String& optionsGUID, const String& title, const TOptionBitmap& bitmap,
                                    const String& searchKeyWords) = 0;
};

class IZBOptionsDef : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBOptionsDef)
  TASKELO_INTERFACE_GUID("{744FE559-FC59-46F4-9375-A5B02094DEC7}")
  // Null outside 0 .. count - 1. The info stays valid while the service lives.
  virtual const TOptionInfo* GetOptionInfo(int index) = 0;
  virtual const TOptionInfo* GetOptionInfoFor(const IZBOptionsObjectPtr& options) = 0;
  virtual int GetOptionCount() = 0;
};

// The options service singleton (registered when the library loads).
IOptionsServicePtr OptionsService();
std::shared_ptr<IZBOptionsDef> OptionsDef();
std::shared_ptr<ICustomOptionsService> CustomOptionsService();
// The options list; built and loaded on first use.
IZBOptionsListPtr OptionsList();
// Clears and forgets the options list; the next use builds a new one.
void ResetRegisteredOptionsList();
// What went wrong while the current options list was loaded, one line per problem (empty
// when all loaded). Each line names the group (and the value) and says what was used instead.
std::vector<String> OptionsLoadErrors();
// Called by a group's LoadOptions for a value it could not read and replaced by its default.
void ReportOptionsLoadError(const String& message);

// Start-up (InitCore) and shut-down (ShutDownCore) of the options service.
void InitOptionsService();
void ShutDownOptionsService();
// The load-time registration of IOptionsService.
void RegisterOptionsServiceTypes();

// A new store on the user or machine file.
IZBOptionsReaderPtr NewOptionsReader(TZBOptionType type);
IZBOptionsWriterPtr NewOptionsWriter(TZBOptionType type);

// The variables layer installs the factory of its expander over the global variables; the
// options service's CreateStringExpand returns what it makes. An empty function uninstalls.
void SetOptionStringExpandFactory(std::function<IStringExpandPtr()> factory);
// What the installed factory makes; raises EInvalidOperation when none is installed.
IStringExpandPtr CreateOptionStringExpand();

// The custom-action layer installs the lookup of a loaded package's options definition by its
// GUID (letter case ignored). Without one, or for a GUID no loaded package defines, null.
class IZBUserOptionsDef;
void SetUserOptionsDefLookup(std::function<std::shared_ptr<IZBUserOptionsDef>(const String& optionsGUID)> lookup);
std::shared_ptr<IZBUserOptionsDef> FindUserOptionsDef(const String& optionsGUID);

// The script functions of the options framework, global in every script engine:
// GetOptionsObject(name) gives the group SearchOptionsObject finds for the name, as a
// script-visible object, or Null when none matches.
class TOptionsAPIGlobalWrapper : public TInterfacedObject, public virtual IMetaObject {
  TASKELO_META_CLASS(TOptionsAPIGlobalWrapper, void)
 public:
  static Variant GetOptionsObject(const String& name);
};

}  // namespace taskelo

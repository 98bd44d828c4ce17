/*
 * Keeps the registrations of option group classes and turns them, on first request, into one
 * shared list of live groups that load from and save to the user and machine files. OptionsList()
 * copies the registrations, creates a group for each, makes the list current and then loads it;
 * RegisterOption drops that list, so the next request builds a new one. The options lock covers
 * the registrations and the current list, while each list guards its own vectors with a second
 * lock that is not held while groups load, save or compare themselves. A thread-local pointer
 * names the list being loaded, so that groups can hand it their read problems.
 */
#include "core/foundation/options/options_def.h"

#include <algorithm>

#include "core/base/scope_exit.h"
#include "core/foundation/services/core_utils.h"
#include "core/foundation/services/custom_action_defs.h"
#include "core/foundation/services/diagnostics.h"
#include "core/base/exceptions.h"
#include "core/foundation/services/global_script_wrappers.h"
#include "core/foundation/services/ioc.h"
#include "core/foundation/options/options_crypto.h"
#include "core/foundation/options/options_custom.h"
#include "core/base/text/regular_expression.h"

namespace taskelo {

namespace {

// The options lock: registrations, and the building and dropping of the options list.
std::recursive_mutex g_options_lock;
// The lock has to be recursive: OptionsList holds it while the groups load, and a group that looks
// another one up then enters OptionsList again on the same thread.
std::shared_ptr<TZBOptionsList> g_options_list;  // guarded by g_options_lock

// The list whose LoadOptions runs on this thread, so that groups can report values they could
// not read.
thread_local TZBOptionsList* t_loading_list = nullptr;

// The pointer form of the cast gives null for a foreign exception instead of throwing, so anything
// derived from std::exception yields a text; what() is taken as UTF-8.
String MessageOf(const std::exception& e) {
  if (auto ex = dynamic_cast<const Exception*>(&e)) return ex->Message();
  return FromUTF8(e.what());
}

// A reader of a file that holds nothing: every read gives its default. A group that failed to
// load is loaded again from it, so it holds the values it reads when nothing is stored.
class TEmptyOptionsReader : public TInterfacedObject, public virtual IZBOptionsReader {
 public:
  explicit TEmptyOptionsReader(TZBOptionType type) : FType(type) {}
  void SetKey(const String& name, bool) override { FKey = name; }
  // Nested names are joined with an underscore: with "Main" set, pushing "Sub" gives "Main_Sub".
  // On an empty key the pushed name stands alone.
  void PushKey(const String& name, bool) override { FKey = FKey.empty() ? name : FKey + u"_" + name; }
  void PopKey() override { FKey.clear(); }
  TZBOptionType GetOptionType() override { return FType; }
  bool HasKey(const String&) override { return false; }
  void Commit() override {}
  bool ReadBool(const String&, bool d) override { return Check(d); }
  TDateTime ReadDate(const String&, TDateTime d) override { return Check(d); }
  TDateTime ReadDateTime(const String&, TDateTime d) override { return Check(d); }
  double ReadFloat(const String&, double d) override { return Check(d); }
  int ReadInteger(const String&, int d) override { return Check(d); }
  String ReadString(const String&, const String& d) override { return Check(d); }
  TDateTime ReadTime(const String&, TDateTime d) override { return Check(d); }
  void ReadCurrentSectionNames(TStringList* list) override {
    TASKELO_ASSERT(list != nullptr, u"ReadCurrentSectionNames needs a list");
    // The 0 is thrown away; the call is made only for its check that a key is set. The list is
    // left as it came.
    Check(0);
  }
  void GetSectionNames(TStringList* list) override { TASKELO_ASSERT(list != nullptr, u"GetSectionNames needs a list"); }
  bool ValueExists(const String&) override { return Check(false); }

 private:
  // Keeps the rule that a section must be chosen before a value is read, even though the answer
  // would be the default anyway. This is why LoadPass calls SetKey on the empty reader before it
  // hands it to a group.
  template <typename T>
  T Check(T value) const {
    if (FKey.empty()) throw Exception(u"Key Name not set!");
    return value;
  }
  TZBOptionType FType;
  String FKey;
};

}  // namespace

// --- TOptionInfoList ---

TOptionInfo* TOptionInfoList::Get(int index) const {
  return index < 0 || index >= Count() ? nullptr : FInfos[static_cast<std::size_t>(index)].get();
}

// Expects the full name, category and backslash included, and compares without regard to letter
// case.
TOptionInfo* TOptionInfoList::Find(const String& name) const {
  for (const auto& info : FInfos)
    if (SameText(info->Name, name)) return info.get();
  return nullptr;
}

int TOptionInfoList::Add(std::unique_ptr<TOptionInfo> info) {
  if (Find(info->Name)) return -1;
  // Only the pointer moves when the vector grows, so a TOptionInfo* handed out by Get or Find
  // stays valid after later registrations.
  FInfos.push_back(std::move(info));
  return Count() - 1;
}

// --- TOptionsService ---

void TOptionsService::RegisterOption(const TZBOptionsObjectClass& optionClass, const String& bitmapResourceName) {
  (void)bitmapResourceName;  // no picture resources are linked into this library
  std::lock_guard<std::recursive_mutex> hold(g_options_lock);
  auto info = std::make_unique<TOptionInfo>();
  // Only the address is kept, so the class object must live as long as the registration.
  info->OptionClass = &optionClass;
  info->Category = optionClass.GetCategory();
  info->Name = info->Category + u"\\" + optionClass.GetName();
  info->SearchKeyWords = optionClass.RegGetSearchKeyWords();
  info->OptionType = ktMachine;
  FInfos.Add(std::move(info));
  // The current list was filled from a copy of the registrations, so a new class would not show up
  // in it. Dropping the list makes the next OptionsList() call build and load all groups again.
  ResetRegisteredOptionsList();
}

void TOptionsService::RegisterCustomOption(const String& optionsGUID, const String& title, const TOptionBitmap& bitmap,
                                           const String& searchKeyWords) {
  (void)title;  // the definition's title is the one shown
  // Looked up before anything is changed: an unknown GUID raises and leaves the registrations as
  // they were.
  auto def = FindUserOptionsDef(optionsGUID);
  if (!def) throw EArgumentException(u"No loaded action package defines the options " + optionsGUID);
  std::lock_guard<std::recursive_mutex> hold(g_options_lock);
  auto info = std::make_unique<TOptionInfo>();
  // Every custom registration shares this one class; OptionTypeID is what tells them apart and
  // what makes CreateGroup configure the instance.
  info->OptionClass = &TZBOptionsObjectClass::Of<TZBUserOptionsObject>();
  info->Category = def->GetCategory();
  info->Name = info->Category + u"\\" + def->GetOptionTitle();
  info->OptionTypeID = optionsGUID;
  // Any location other than olUser counts as machine.
  info->OptionType = def->GetOptionsLocation() == olUser ? ktUser : ktMachine;
  info->SearchKeyWords = searchKeyWords;
  // A picture that is missing or fails the size check is left out without an error, and the
  // registration goes on.
  if (bitmap && IsOptionBitmapSize16(*bitmap)) info->Bitmap = bitmap;
  FInfos.Add(std::move(info));
}

void TOptionsService::AddOptionPages(const TZBOptionsObjectClass& optionClass, const std::vector<TOptionPageClass>& pages) {
  std::lock_guard<std::recursive_mutex> hold(g_options_lock);
  // A class that is not registered is passed over silently, so RegisterOption has to run before
  // its pages are added.
  if (auto info = FInfos.Find(optionClass.GetCategory() + u"\\" + optionClass.GetName())) info->AddPageClasses(pages);
}

void TOptionsService::AddOptionPages(const IZBOptionsObjectPtr& options, const std::vector<TOptionPageClass>& pages) {
  if (!options) return;
  std::lock_guard<std::recursive_mutex> hold(g_options_lock);
  // The key is built from the instance's own names, not from its class, so this also reaches
  // custom groups, whose class returns empty names.
  if (auto info = FInfos.Find(options->GetOptionsCategory() + u"\\" + options->GetOptionsName()))
    info->AddPageClasses(pages);
}

IZBOptionsObjectPtr TOptionsService::LookupOptionsObject(const String& category, const String& name) {
  // The first lookup may build and load the whole list, not just the group asked for.
  return OptionsList()->LookupOptionsObject(category, name);
}

IZBOptionsObjectPtr TOptionsService::SearchOptionsObject(const String& text) {
  return OptionsList()->SearchOptionsObject(text);
}

IStringExpandPtr TOptionsService::CreateStringExpand() { return CreateOptionStringExpand(); }

// The info still belongs to the registrations; the caller must not delete it. An index out of
// range gives null.
const TOptionInfo* TOptionsService::GetOptionInfo(int index) {
  std::lock_guard<std::recursive_mutex> hold(g_options_lock);
  return FInfos.Get(index);
}

const TOptionInfo* TOptionsService::GetOptionInfoFor(const IZBOptionsObjectPtr& options) {
  if (!options) return nullptr;
  std::lock_guard<std::recursive_mutex> hold(g_options_lock);
  return FInfos.Find(options->GetOptionsCategory() + u"\\" + options->GetOptionsName());
}

int TOptionsService::GetOptionCount() {
  std::lock_guard<std::recursive_mutex> hold(g_options_lock);
  return FInfos.Count();
}

std::vector<TOptionInfo> TOptionsService::Snapshot() {
  std::lock_guard<std::recursive_mutex> hold(g_options_lock);
  std::vector<TOptionInfo> out;
  for (int i = 0; i < FInfos.Count(); ++i) out.push_back(*FInfos.Get(i));
  return out;
}

// --- TZBOptionsList ---

TZBOptionsList::TZBOptionsList() = default;

IZBOptionsObjectPtr TZBOptionsList::CreateGroup(const TOptionInfo& info) {
  IZBOptionsObjectPtr group = info.OptionClass->Create();
  // Only custom registrations carry an OptionTypeID. Their instance must be configured before it
  // is loaded or saved, because LoadPass selects groups by option type and reads the section named
  // by GetOptionKey, which stays empty until the definition is set.
  if (!info.OptionTypeID.empty()) {
    if (auto configure = Supports<ICustomOptionsObjectConfigure>(group)) {
      configure->SetOptionTypeID(info.OptionTypeID);
      configure->SetOptionType(info.OptionType);
    }
  }
  return group;
}

void TZBOptionsList::Add(const TOptionInfo& info, const IZBOptionsObjectPtr& options) {
  std::lock_guard<std::recursive_mutex> hold(FLock);
  for (const auto& n : FNames)
    if (SameText(n, info.Name)) return;
  // The three vectors grow together, so one index fits all of them; LoadPass relies on this to
  // find the registration of a failed group.
  FNames.push_back(info.Name);
  FOptionsLookup.push_back(options);
  FInfos.push_back(info);
}

IZBOptionsObjectPtr TZBOptionsList::LookupOptionsObject(const String& category, const String& name) {
  const String key = category + u"\\" + name;
  std::lock_guard<std::recursive_mutex> hold(FLock);
  for (std::size_t i = 0; i < FNames.size(); ++i)
    if (SameText(FNames[i], key)) return FOptionsLookup[i];
  return nullptr;
}

int TZBOptionsList::GetCount() {
  std::lock_guard<std::recursive_mutex> hold(FLock);
  return static_cast<int>(FOptionsLookup.size());
}

IZBOptionsObjectPtr TZBOptionsList::GetItem(int index) {
  std::lock_guard<std::recursive_mutex> hold(FLock);
  return index < 0 || index >= static_cast<int>(FOptionsLookup.size()) ? nullptr
                                                                        : FOptionsLookup[static_cast<std::size_t>(index)];
}

IZBOptionsObjectPtr TZBOptionsList::SearchOptionsObject(const String& text) {
  // Escaping makes characters such as "." or "(" in the search text match only themselves.
  const String escaped = RegEx::Escape(text);
  const RegExOptions options{RegExOption::IgnoreCase};
  // The script names must contain the text as a whole entry between bars, while the key may
  // contain it anywhere. With script names "|Vars|" and key "Variables", "vars" matches by name,
  // "var" only through the key. The first match in list order wins.
  auto byName = RegEx::NewRegularExpression(u"\\|" + escaped + u"\\|", options);
  auto byKey = RegEx::NewRegularExpression(escaped, options);
  std::vector<IZBOptionsObjectPtr> groups;
  {
    std::lock_guard<std::recursive_mutex> hold(FLock);
    // The groups are called on a copy, so the list's lock is not held while their code runs.
    groups = FOptionsLookup;
  }
  for (const auto& group : groups)
    if (byName->IsMatch(group->GetScriptOptionsName()) || byKey->IsMatch(group->GetOptionKey())) return group;
  return nullptr;
}

bool TZBOptionsList::IsModified() {
  std::vector<IZBOptionsObjectPtr> groups;
  {
    std::lock_guard<std::recursive_mutex> hold(FLock);
    groups = FOptionsLookup;
  }
  return std::any_of(groups.begin(), groups.end(), [](const IZBOptionsObjectPtr& g) { return g->IsModified(); });
}

void TZBOptionsList::LoadOptions() {
  {
    std::lock_guard<std::recursive_mutex> hold(FLock);
    FLoadErrors.clear();
  }
  TZBOptionsList* const outer = t_loading_list;
  t_loading_list = this;
  // Puts the earlier pointer back even when loading raises. Restoring outer instead of null keeps
  // an enclosing load on this thread reporting to its own list.
  const auto restore = ScopeExit([outer]() noexcept { t_loading_list = outer; });
  LoadPass(ktUser);
  LoadPass(ktMachine);
}

void TZBOptionsList::LoadPass(TZBOptionType type) {
  auto reader = std::make_shared<TZBOptionsStore>(type);
  // The encryption group first: it sets the algorithm the other groups decipher with.
  std::vector<std::size_t> order;
  {
    std::lock_guard<std::recursive_mutex> hold(FLock);
    for (std::size_t i = 0; i < FOptionsLookup.size(); ++i)
      if (FOptionsLookup[i]->GetOptionType() == type) order.push_back(i);
    // Being stable, the partition leaves the other groups in registration order: if indexes 0, 1,
    // 2 are collected and 2 is the encryption group, the order becomes 2, 0, 1.
    std::stable_partition(order.begin(), order.end(),
                          [&](std::size_t i) { return Supports<ICryptoOptions>(FOptionsLookup[i]) != nullptr; });
  }
  for (std::size_t i : order) {
    IZBOptionsObjectPtr group;
    TOptionInfo info;
    {
      // Copied under the lock, used outside it. The collected indexes hold only as long as the
      // list is not cleared during the pass.
      std::lock_guard<std::recursive_mutex> hold(FLock);
      group = FOptionsLookup[i];
      info = FInfos[i];
    }
    String key = group->GetOptionKey();
    if (key.empty()) continue;  // a custom group whose package is gone: nothing to read
    try {
      if (!reader->HasKey(key)) {
        const String old = group->GetOldVersionOptionKey();
        if (!old.empty() && reader->HasKey(old)) {
          key = old;
          // SaveOptions looks at this mark to erase the old section once the values are written
          // under the new key.
          group->SetWasUpgraded(true);
        }
      }
      reader->SetKey(key, false);
      group->LoadOptions(reader);
    } catch (const std::exception& e) {
      AddLoadError(u"Options " + group->GetOptionsName() + u" could not be loaded, their defaults are used: " +
                   MessageOf(e));
      // A new instance is filled instead of the failed one, which may already have taken over some
      // of the stored values.
      IZBOptionsObjectPtr fresh = CreateGroup(info);
      try {
        auto empty = std::make_shared<TEmptyOptionsReader>(type);
        empty->SetKey(key, false);
        fresh->LoadOptions(empty);
      } catch (const std::exception&) {
        // Reading nothing failed too: the group keeps the values it was constructed with.
      }
      std::lock_guard<std::recursive_mutex> hold(FLock);
      // Only the group is exchanged; name and registration at this index still fit. Whoever
      // obtained the failed group earlier keeps that object, not this one.
      FOptionsLookup[i] = fresh;
    }
  }
}

void TZBOptionsList::SaveOptions(bool keepGoing, bool writeMarker) {
  std::vector<IZBOptionsObjectPtr> groups;
  {
    std::lock_guard<std::recursive_mutex> hold(FLock);
    groups = FOptionsLookup;
  }
  String failures;
  auto saveGroup = [](const IZBOptionsObjectPtr& group, const std::shared_ptr<TZBOptionsStore>& writer) {
    // Passing true erases the section. The current key must be set last, because the group writes
    // into the section chosen most recently.
    if (group->GetWasUpgraded()) writer->SetKey(group->GetOldVersionOptionKey(), true);
    writer->SetKey(group->GetOptionKey(), true);
    group->SaveOptions(writer);
  };

  {
    auto writer = std::make_shared<TZBOptionsStore>(ktUser);
    for (const auto& group : groups) {
      if (group->GetOptionType() != ktUser || group->GetOptionKey().empty()) continue;
      try {
        saveGroup(group, writer);
      } catch (const std::exception&) {
        failures += u"\r\n" + group->GetOptionsName() + u" (failed writing to Taskelo User INI)";
      }
    }
    if (writer->IsModified()) writer->Commit();
  }

  {
    // A store released on the way out of a failure still writes back what it holds.
    auto writer = std::make_shared<TZBOptionsStore>(ktMachine);
    // With keepGoing set the file is not even tested, and the groups are written regardless.
    const bool writable = keepGoing || IsStavorINIWritable();
    for (const auto& group : groups) {
      if (group->GetOptionType() != ktMachine || group->GetOptionKey().empty()) continue;
      if (writable)
        saveGroup(group, writer);
      else
        failures += u"\r\n" + group->GetOptionsName() + u" (failed writing to Taskelo INI)";
    }
    if (writer->IsModified()) writer->Commit();
    if (writeMarker) {
      try {
        // Passing false here, unlike for the groups, keeps the other values of the section. The
        // groups were committed before, so a failure with the marker cannot cost them their
        // values.
        writer->SetKey(u"Stavor", false);
        writer->WriteString(u"ZBVersion", u"7.0.0.2101");
        writer->Commit();
      } catch (const std::exception&) {
        // The version marker is a courtesy to older versions; a failure to write it is no error.
      }
    }
  }

  if (!keepGoing && !failures.empty())
    throw Exception(u"\r\nThe following options could not be saved: " + failures);
}

void TZBOptionsList::Clear() {
  // The load errors are not touched here; they last until the next LoadOptions.
  std::lock_guard<std::recursive_mutex> hold(FLock);
  FNames.clear();
  FOptionsLookup.clear();
  FInfos.clear();
}

std::vector<String> TZBOptionsList::LoadErrors() const {
  std::lock_guard<std::recursive_mutex> hold(FLock);
  return FLoadErrors;
}

void TZBOptionsList::AddLoadError(const String& message) {
  TDiagnostics::_Log()->Warning(message);
  std::lock_guard<std::recursive_mutex> hold(FLock);
  FLoadErrors.push_back(message);
}

// --- Functions ---

IOptionsServicePtr OptionsService() { return TCoreIoC::Resolve<IOptionsService>(); }
std::shared_ptr<IZBOptionsDef> OptionsDef() { return Supports<IZBOptionsDef>(OptionsService()); }
std::shared_ptr<ICustomOptionsService> CustomOptionsService() { return Supports<ICustomOptionsService>(OptionsService()); }

IZBOptionsListPtr OptionsList() {
  // Held through building and loading, so another thread asking for the list waits instead of
  // getting one that is half loaded.
  std::lock_guard<std::recursive_mutex> hold(g_options_lock);
  if (g_options_list) return g_options_list;
  auto service = Supports<TOptionsService>(OptionsService());
  TASKELO_ASSERT(service != nullptr, u"The options service is not the library's own");
  auto list = std::make_shared<TZBOptionsList>();
  for (const TOptionInfo& info : service->Snapshot()) list->Add(info, TZBOptionsList::CreateGroup(info));
  // The list is current while it loads, so a group that looks another one up finds it.
  g_options_list = list;
  try {
    list->LoadOptions();
  } catch (...) {
    // A group may have caused a reset while loading, and another list may be current by now; only
    // the list that failed is withdrawn, so that the next call starts afresh.
    if (g_options_list == list) g_options_list.reset();
    throw;
  }
  return list;
}

void ResetRegisteredOptionsList() {
  std::lock_guard<std::recursive_mutex> hold(g_options_lock);
  // Emptied as well as released: code that still holds the old list finds no groups in it instead
  // of outdated ones.
  if (g_options_list) g_options_list->Clear();
  g_options_list.reset();
}

// Does not build the list: before the first use, or after a reset, the answer is empty.
std::vector<String> OptionsLoadErrors() {
  std::lock_guard<std::recursive_mutex> hold(g_options_lock);
  return g_options_list ? g_options_list->LoadErrors() : std::vector<String>();
}

// The loading list is known per thread, so a message from another thread, or from outside a load,
// reaches only the log.
void ReportOptionsLoadError(const String& message) {
  if (t_loading_list)
    t_loading_list->AddLoadError(message);
  else
    TDiagnostics::_Log()->Warning(message);
}

void InitOptionsService() { RegisterGlobalScriptWrapper(TOptionsAPIGlobalWrapper::MetaClass()); }

void ShutDownOptionsService() { ResetRegisteredOptionsList(); }

void RegisterOptionsServiceTypes() {
  // A service registered earlier stays in place, but OptionsList asserts that it is a
  // TOptionsService.
  if (!TCoreIoC::IsRegistered<IOptionsService>()) TCoreIoCRegister::RegisterType<IOptionsService, TOptionsService>(true);
}

IZBOptionsReaderPtr NewOptionsReader(TZBOptionType type) { return std::make_shared<TZBOptionsStore>(type); }
IZBOptionsWriterPtr NewOptionsWriter(TZBOptionType type) { return std::make_shared<TZBOptionsStore>(type); }

}  // namespace taskelo

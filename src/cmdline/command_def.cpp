/*
 * Keeps the options of one command in two lists, unnamed and named, plus a map that finds named
 * ones by long or short name. AddOption decides where an option goes, and unnamed options never
 * enter the map, so lookups by name cannot find them. The lists and the map change together under
 * one lock, and readers receive copies, so they can go on working after the lock is released. The
 * enumerations build on such a copy, sorted by long name.
 */
#include "cmdline/command_def.h"

#include <algorithm>
#include <mutex>

namespace taskelo {

TCommandDefImpl::TCommandDefImpl(String name, String alias, String usage, String description, String helpText,
                                 bool visible, bool isDefault)
    : FName(std::move(name)),
      FAlias(std::move(alias)),
      FDescription(std::move(description)),
      FHelpText(std::move(helpText)),
      FUsage(std::move(usage)),
      FVisible(visible),
      FIsDefault(isDefault) {
  // Examples are lines of text in the order given, duplicates and all.
  FExamples.SetCaseSensitive(true);
}

TOptionList TCommandDefImpl::GetRegisteredOptions() const {
  std::lock_guard guard(FLock);
  return FRegisteredOptions;
}

TOptionList TCommandDefImpl::GetUnNamedOptions() const {
  std::lock_guard guard(FLock);
  return FUnnamedOptions;
}

// Appends to the caller's list without clearing it, unnamed options first. One lock spans both
// inserts, so the two parts belong to the same state.
void TCommandDefImpl::GetAllRegisteredOptions(TOptionList& list) const {
  std::lock_guard guard(FLock);
  list.insert(list.end(), FUnnamedOptions.begin(), FUnnamedOptions.end());
  list.insert(list.end(), FRegisteredOptions.begin(), FRegisteredOptions.end());
}

// A null option is ignored.
void TCommandDefImpl::AddOption(const IOptionDefinitionPtr& option) {
  if (!option) return;
  std::lock_guard guard(FLock);
  if (option->GetIsUnnamed()) {
    FUnnamedOptions.push_back(option);
    return;
  }
  FRegisteredOptions.push_back(option);
  // Long and short names share one map: "Output" with short name "o" gets the keys "output" and
  // "o". A later option with an equal key takes over the lookup, while both stay in the list.
  FOptionsLookup[LowerCase(option->GetLongName())] = option;
  const String shortName = option->GetShortName();
  // Without this test, options lacking a short name would all claim the empty key.
  if (!shortName.empty()) FOptionsLookup[LowerCase(shortName)] = option;
}

bool TCommandDefImpl::TryGetOption(const String& name, IOptionDefinitionPtr& option) const {
  std::lock_guard guard(FLock);
  auto it = FOptionsLookup.find(LowerCase(name));
  if (it == FOptionsLookup.end()) {
    // Clears whatever the caller's pointer held, so a failed lookup cannot leave an earlier option
    // in it.
    option.reset();
    return false;
  }
  option = it->second;
  return true;
}

bool TCommandDefImpl::HasOption(const String& name) const {
  std::lock_guard guard(FLock);
  return FOptionsLookup.count(LowerCase(name)) != 0;
}

void TCommandDefImpl::Clear() {
  std::lock_guard guard(FLock);
  FOptionsLookup.clear();
  FRegisteredOptions.clear();
  FUnnamedOptions.clear();
}

// Takes no lock itself, because GetAllRegisteredOptions does; the sort then works on a private
// copy. On equal names an unnamed option precedes a named one, following the order of that copy.
TOptionList TCommandDefImpl::SortedOptions() const {
  TOptionList all;
  GetAllRegisteredOptions(all);
  std::stable_sort(all.begin(), all.end(), [](const IOptionDefinitionPtr& a, const IOptionDefinitionPtr& b) {
    return CompareText(a->GetLongName(), b->GetLongName()) < 0;
  });
  return all;
}

// The procedures run without the lock held, on a snapshot of the options.
void TCommandDefImpl::EmumerateCommandOptions(const TOptionInfoProc& proc) const {
  for (const auto& option : SortedOptions()) proc(option->GetLongName(), option->GetShortName(), option->GetHelpText());
}

void TCommandDefImpl::EmumerateCommandOptions(const TOptionProc& proc) const {
  for (const auto& option : SortedOptions()) proc(option);
}

}  // namespace taskelo

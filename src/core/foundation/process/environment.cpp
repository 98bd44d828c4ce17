#include "core/foundation/process/environment.h"

#include <mutex>
#include <unordered_map>

#include "core/base/io/process_environment.h"
#include "platform/process/child_process.h"

extern char** environ;

namespace taskelo {

namespace {

// A fingerprint of this process's environment (FNV-1a over every entry), to tell whether it
// changed since an environment was built from it. The caller holds ProcessEnvironmentLock.
std::uint64_t EnvironmentFingerprint() {
  std::uint64_t h = 14695981039346656037ull;
  for (char** e = environ; e && *e; ++e) {
    for (const char* c = *e; *c; ++c) {
      h ^= static_cast<unsigned char>(*c);
      h *= 1099511628211ull;
    }
    h ^= 0xFF;  // the end of an entry
    h *= 1099511628211ull;
  }
  return h;
}

// Adds this process's environment entries to list. The caller holds ProcessEnvironmentLock.
void AddEnvironmentEntries(TStringList& list) {
  for (char** e = environ; e && *e; ++e) {
    String entry = FromUTF8(*e);
    const String trimmed = Trim(entry);
    // The platform's hidden per-drive entries are never passed on.
    if (trimmed.empty() || trimmed == u"=::=::\\") continue;
    list.Add(entry);
  }
}

// The NAME=value lines of list applied to entries, as TEnvBlock::ApplyValues describes.
void ApplyOverrides(TStringList& entries, const TStringList& list) {
  // The same result as AddOrSet line by line, with the names looked up in an index: a list that
  // overrides the whole environment (what a script hands over) costs one pass, not one scan per
  // line. Names are keyed as the list compares them.
  std::unordered_map<String, int> index;
  index.reserve(static_cast<std::size_t>(entries.Count() + list.Count()));
  for (int i = 0; i < entries.Count(); ++i) {
    const String& entry = entries[i];
    const std::size_t eq = entry.find(u'=');
    if (eq != String::npos) index.emplace(AnsiUpperCase(StringView(entry).substr(0, eq)), i);
  }
  std::vector<bool> deleted(static_cast<std::size_t>(entries.Count()), false);
  bool anyDeleted = false;
  for (int i = 0; i < list.Count(); ++i) {
    const String& line = list[i];
    const std::size_t eq = line.find(u'=');
    if (eq == String::npos) continue;
    const StringView name = StringView(line).substr(0, eq);
    const StringView value = StringView(line).substr(eq + 1);
    auto found = index.find(AnsiUpperCase(name));
    if (found == index.end()) {
      index.emplace(AnsiUpperCase(name), entries.Count());
      entries.Add(line);
      deleted.push_back(false);
    } else if (value.empty()) {
      deleted[static_cast<std::size_t>(found->second)] = true;  // an empty value deletes the entry
      anyDeleted = true;
      index.erase(found);
    } else {
      const String& entry = entries[found->second];
      entries.Put(found->second, entry.substr(0, entry.find(u'=') + 1) + String(value));
    }
  }
  if (anyDeleted)
    for (int i = entries.Count() - 1; i >= 0; --i)
      if (deleted[static_cast<std::size_t>(i)]) entries.Delete(i);
}

}  // namespace

TEnvBlock::TEnvBlock(const TStringList& list) {
  LoadCurrentEnvironmentBlock();
  ApplyValues(list);
}

void TEnvBlock::Clear() {
  FVariables.Clear();
  FData.clear();
  FChanged = true;
}

void TEnvBlock::LoadCurrentEnvironmentBlock() {
  Clear();
  {
    std::lock_guard<std::mutex> guard(ProcessEnvironmentLock());
    AddEnvironmentEntries(FVariables);
  }
  FChanged = true;
}

void TEnvBlock::ApplyValues(const TStringList& list) {
  if (list.Count() == 0) return;
  ApplyOverrides(FVariables, list);
  FChanged = true;
}

void TEnvBlock::AddOrSet(const String& name, const String& value) {
  const int i = FVariables.IndexOfName(name);
  if (i < 0)
    FVariables.Add(name + u"=" + value);
  else
    FVariables.SetValueFromIndex(i, value);  // an empty value deletes the entry
  FChanged = true;
}

void TEnvBlock::RemoveVariable(const String& name) {
  const int i = FVariables.IndexOfName(name);
  if (i >= 0) {
    FVariables.Delete(i);
    FChanged = true;
  }
}

const void* TEnvBlock::GetEnvironmentBlock() {
  if (!FChanged && !FData.empty()) return FData.data();
  constexpr std::size_t kInitial = 32768;
  constexpr std::size_t kGrowth = 2048;
  FData.assign(kInitial, 0);
  std::size_t pos = 0;
  for (int i = 0; i < FVariables.Count(); ++i) {
    const String& entry = FVariables[i];
    const std::size_t need = (entry.size() + 1) * 2;
    while (pos + need > FData.size()) FData.resize(FData.size() + kGrowth, 0);
    for (char16_t c : entry) {  // little-endian, as the block form is defined
      FData[pos++] = static_cast<std::uint8_t>(c & 0xFF);
      FData[pos++] = static_cast<std::uint8_t>(c >> 8);
    }
    FData[pos++] = 0;
    FData[pos++] = 0;
  }
  if (pos + 2 > FData.size()) FData.resize(pos + 2, 0);
  FData[pos] = 0;
  FData[pos + 1] = 0;
  FChanged = false;
  return FData.data();
}

String TEnvBlock::GetEnvironmentBlockText() { return FVariables.Text(); }

IEnvironmentBlockPtr TEnvironmentBlockFactory::Create(const TStringList& list) {
  return std::make_shared<TEnvBlock>(list);
}

// Built once, and again only when the overrides or this process's environment change. A package
// action whose script loads the current environment hands the same list over for every program
// it runs (and looks the program up along its PATH first); the lanes of a parallel build share
// the one built.
std::vector<std::string> ProgramEnvironment(const TStringList& overrides) {
  static std::mutex lock;
  static bool built = false;                  // guarded by lock
  static std::uint64_t fingerprint = 0;       // guarded by lock
  static std::vector<String> lastOverrides;   // guarded by lock
  static std::vector<std::string> lastEntries;  // guarded by lock
  std::lock_guard<std::mutex> guard(lock);
  bool same = built && lastOverrides.size() == static_cast<std::size_t>(overrides.Count());
  for (int i = 0; same && i < overrides.Count(); ++i) same = lastOverrides[static_cast<std::size_t>(i)] == overrides[i];
  // The fingerprint and the entries are taken in one hold of the lock, so the entries kept are
  // those of the environment the fingerprint describes.
  std::uint64_t now;
  TStringList entries;
  {
    std::lock_guard<std::mutex> environment(ProcessEnvironmentLock());
    now = EnvironmentFingerprint();
    if (same && now == fingerprint) return lastEntries;
    AddEnvironmentEntries(entries);
  }
  ApplyOverrides(entries, overrides);
  std::vector<std::string> result;
  result.reserve(static_cast<std::size_t>(entries.Count()));
  for (int i = 0; i < entries.Count(); ++i)
    if (!entries[i].empty()) result.push_back(ToUTF8(entries[i]));
  lastOverrides = overrides.ToVector();
  lastEntries = result;
  fingerprint = now;
  built = true;
  return result;
}

String ProgramSearchPath(const TStringList& overrides) {
  if (overrides.Count() == 0) return FromUTF8(EffectiveSearchPath(ProcessEnvironmentValue("PATH").c_str()));
  // The entries the program gets, as its start takes them (and finds them built).
  return FromUTF8(EffectiveSearchPath(SearchPathEntry(ProgramEnvironment(overrides))));
}

String FindProgramOnPath(const String& name, const String& searchPath) {
  if (name.empty() || name.find(u'/') != String::npos) return String();
  const std::string path = ToUTF8(searchPath);
  return FromUTF8(ResolveExecutable(ToUTF8(name), path.c_str()));
}

}  // namespace taskelo

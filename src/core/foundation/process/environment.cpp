#include "core/foundation/process/environment.h"

#include <cstdlib>
#include <unordered_map>

#include "platform/process/child_process.h"

extern char** environ;

namespace taskelo {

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
  for (char** e = environ; e && *e; ++e) {
    String entry = FromUTF8(*e);
    const String trimmed = Trim(entry);
    // The platform's hidden per-drive entries are never passed on.
    if (trimmed.empty() || trimmed == u"=::=::\\") continue;
    FVariables.Add(entry);
  }
  FChanged = true;
}

void TEnvBlock::ApplyValues(const TStringList& list) {
  if (list.Count() == 0) return;
  // The same result as AddOrSet line by line, with the names looked up in an index: a list that
  // overrides the whole environment (what a script hands over) costs one pass, not one scan per
  // line. Names are keyed as the list compares them.
  std::unordered_map<String, int> index;
  index.reserve(static_cast<std::size_t>(FVariables.Count() + list.Count()));
  for (int i = 0; i < FVariables.Count(); ++i) {
    const String& entry = FVariables[i];
    const std::size_t eq = entry.find(u'=');
    if (eq != String::npos) index.emplace(AnsiUpperCase(StringView(entry).substr(0, eq)), i);
  }
  std::vector<bool> deleted(static_cast<std::size_t>(FVariables.Count()), false);
  bool anyDeleted = false;
  for (int i = 0; i < list.Count(); ++i) {
    const String& line = list[i];
    const std::size_t eq = line.find(u'=');
    if (eq == String::npos) continue;
    const StringView name = StringView(line).substr(0, eq);
    const StringView value = StringView(line).substr(eq + 1);
    auto found = index.find(AnsiUpperCase(name));
    if (found == index.end()) {
      index.emplace(AnsiUpperCase(name), FVariables.Count());
      FVariables.Add(line);
      deleted.push_back(false);
    } else if (value.empty()) {
      deleted[static_cast<std::size_t>(found->second)] = true;  // an empty value deletes the entry
      anyDeleted = true;
      index.erase(found);
    } else {
      const String& entry = FVariables[found->second];
      FVariables.Put(found->second, entry.substr(0, entry.find(u'=') + 1) + String(value));
    }
  }
  if (anyDeleted)
    for (int i = FVariables.Count() - 1; i >= 0; --i)
      if (deleted[static_cast<std::size_t>(i)]) FVariables.Delete(i);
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

std::vector<std::string> EnvironmentBlockToStrings(const void* block) {
  std::vector<std::string> out;
  if (!block) return out;
  const auto* p = static_cast<const std::uint8_t*>(block);
  for (;;) {
    String entry;
    for (;;) {
      char16_t c = static_cast<char16_t>(p[0] | (p[1] << 8));
      p += 2;
      if (c == 0) break;
      entry += c;
    }
    if (entry.empty()) break;
    out.push_back(ToUTF8(entry));
  }
  return out;
}

String ProgramSearchPath(const TStringList& overrides) {
  if (overrides.Count() == 0) return FromUTF8(EffectiveSearchPath(std::getenv("PATH")));
  // The entries the program gets, as the process layer builds them.
  TEnvBlock block(overrides);
  const TStringList& entries = block.Variables();
  for (int i = 0; i < entries.Count(); ++i)
    if (entries[i].compare(0, 5, u"PATH=") == 0) return FromUTF8(EffectiveSearchPath(ToUTF8(entries[i].substr(5)).c_str()));
  return FromUTF8(EffectiveSearchPath(nullptr));
}

String FindProgramOnPath(const String& name, const String& searchPath) {
  if (name.empty() || name.find(u'/') != String::npos) return String();
  const std::string path = ToUTF8(searchPath);
  return FromUTF8(ResolveExecutable(ToUTF8(name), path.c_str()));
}

}  // namespace taskelo

#include "core/foundation/options/options_store.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "core/foundation/services/core_utils.h"
#include "core/base/exceptions.h"
#include "core/base/format.h"
#include "core/base/secrets/file_mutex.h"
#include "core/base/secrets/ini_file.h"
#include "core/base/io/path.h"
#include "core/base/text/string_utils.h"

namespace taskelo {

namespace {

constexpr char16_t kCRLFToken[] = u"{[CRLF]}";
constexpr std::uint32_t kMachineLoadWaitMs = 10000;
constexpr std::uint32_t kCommitWaitMs = 20000;

// Every line break becomes the token, so a value is always one line of the file.
String EncodeLineBreaks(const String& value) {
  if (value.find_first_of(u"\r\n") == String::npos) return value;
  String out;
  out.reserve(value.size() + 16);
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char16_t c = value[i];
    if (c == u'\r' || c == u'\n') {
      if (c == u'\r' && i + 1 < value.size() && value[i + 1] == u'\n') ++i;
      out += kCRLFToken;
    } else {
      out += c;
    }
  }
  return out;
}

String DecodeLineBreaks(const String& value) {
  return SuperFastStringReplace(value, kCRLFToken, u"\r\n", TReplaceFlags(rfReplaceAll | rfIgnoreCase));
}

}  // namespace

// One settings file's image, shared by every store of the file. The changes made since the
// last write-back are kept so that Commit can lay them over what is on disk then.
struct TZBOptionsStore::TSharedFile {
  struct Change {
    bool erase;  // true: the section was erased; false: ident := value
    String section, ident, value;
  };

  explicit TSharedFile(String name) : fileName(std::move(name)), ini(std::make_unique<TMemIniFile>(fileName)) {}

  const String fileName;  // constant
  std::recursive_mutex lock;
  std::unique_ptr<TMemIniFile> ini;  // guarded by lock
  std::vector<Change> journal;       // guarded by lock
};

namespace {

// Lays the changes over an image of the file. A section erased and written again (how a group
// saves) is replaced in place, so that every line whose value stays keeps its bytes and the
// section keeps its place in the file.
void ApplyJournal(TMemIniFile& ini, const std::vector<TZBOptionsStore::TSharedFile::Change>& journal) {
  struct TPlan {
    String section;
    bool erased = false;
    std::vector<std::pair<String, String>> values;
  };
  std::vector<TPlan> plans;
  for (const auto& change : journal) {
    auto plan = std::find_if(plans.begin(), plans.end(), [&](const TPlan& p) { return SameText(p.section, change.section); });
    if (plan == plans.end()) plan = plans.insert(plans.end(), TPlan{change.section, false, {}});
    if (change.erase) {
      plan->erased = true;
      plan->values.clear();
      continue;
    }
    auto value = std::find_if(plan->values.begin(), plan->values.end(),
                              [&](const auto& v) { return SameText(v.first, change.ident); });
    if (value == plan->values.end())
      plan->values.emplace_back(change.ident, change.value);
    else
      value->second = change.value;
  }
  for (const TPlan& plan : plans) {
    if (!plan.erased) {
      for (const auto& [ident, value] : plan.values) ini.WriteString(plan.section, ident, value);
    } else if (plan.values.empty()) {
      ini.EraseSection(plan.section);
    } else {
      ini.ReplaceSection(plan.section, plan.values);
    }
  }
}

// Creation of the two shared images; also guards the two slots.
std::mutex g_files_lock;
std::shared_ptr<TZBOptionsStore::TSharedFile> g_user_file;     // guarded by g_files_lock
std::shared_ptr<TZBOptionsStore::TSharedFile> g_machine_file;  // guarded by g_files_lock

std::shared_ptr<TZBOptionsStore::TSharedFile> LoadSharedFile(TZBOptionType type) {
  const bool machine = type == ktMachine;
  const String path = machine ? GetProductIniFileName() : GetProductUserIniFileName();
  TFileMutex mutex;
  if (machine) mutex.SetTimeout(kMachineLoadWaitMs);
  mutex.Acquire(path);
  const String folder = ExtractFilePath(path);
  if (!ForceDirectories(folder) && !machine) throw EInOutError(u"Unable to create directory " + folder);
  return std::make_shared<TZBOptionsStore::TSharedFile>(path);
}

std::shared_ptr<TZBOptionsStore::TSharedFile> SharedFile(TZBOptionType type) {
  std::lock_guard<std::mutex> hold(g_files_lock);
  auto& slot = type == ktMachine ? g_machine_file : g_user_file;
  if (!slot) slot = LoadSharedFile(type);
  return slot;
}

}  // namespace

TZBOptionsStore::TZBOptionsStore(TZBOptionType optionType)
    : FInifile(SharedFile(optionType)), FOptionType(optionType) {}

TZBOptionsStore::~TZBOptionsStore() {
  if (!FModified) return;
  try {
    Commit();
  } catch (...) {
    // A destructor never raises; the changes stay in the image for the next Commit.
  }
}

void TZBOptionsStore::FreeSharedFiles() noexcept {
  std::shared_ptr<TSharedFile> user, machine;
  {
    std::lock_guard<std::mutex> hold(g_files_lock);
    user.swap(g_user_file);
    machine.swap(g_machine_file);
  }
}

void TZBOptionsStore::CheckKey() const {
  if (FSection.empty()) throw Exception(u"Key Name not set!");
}

void TZBOptionsStore::EraseSection(const String& section) {
  std::lock_guard<std::recursive_mutex> hold(FInifile->lock);
  // Recorded even when the image has no such section: the file on disk may have one by now.
  FInifile->ini->EraseSection(section);
  FInifile->journal.push_back({true, section, String(), String()});
  FModified = true;
}

void TZBOptionsStore::SetKey(const String& name, bool erase) {
  FSection = name;
  if (erase) EraseSection(name);
}

void TZBOptionsStore::PushKey(const String& name, bool erase) {
  if (FSection.empty()) {
    SetKey(name, erase);
  } else {
    FKeyStack.Insert(0, FSection);
    FSection = FSection + u"_" + name;
  }
  if (erase) EraseSection(FSection);
}

void TZBOptionsStore::PopKey() {
  if (FKeyStack.Count() == 0) {
    FSection.clear();
    return;
  }
  FSection = FKeyStack[0];
  FKeyStack.Delete(0);
}

bool TZBOptionsStore::HasKey(const String& name) {
  std::lock_guard<std::recursive_mutex> hold(FInifile->lock);
  return FInifile->ini->SectionExists(name);
}

void TZBOptionsStore::Commit() {
  TSharedFile& file = *FInifile;
  TFileMutex mutex;
  mutex.SetTimeout(kCommitWaitMs);
  mutex.Acquire(file.fileName);
  {
    std::lock_guard<std::recursive_mutex> hold(file.lock);
    // Another process may have saved since this image was read: start from the disk and lay
    // this process's changes over it.
    auto merged = std::make_unique<TMemIniFile>(file.fileName);
    ApplyJournal(*merged, file.journal);
    merged->UpdateFile();
    file.ini = std::move(merged);
    file.journal.clear();
  }
  mutex.Release();
  FModified = false;
}

String TZBOptionsStore::ReadRaw(const String& name) {
  CheckKey();
  std::lock_guard<std::recursive_mutex> hold(FInifile->lock);
  return FInifile->ini->ReadString(FSection, name, u"");
}

void TZBOptionsStore::WriteRaw(const String& name, const String& text) {
  CheckKey();
  if (name.empty()) return;
  std::lock_guard<std::recursive_mutex> hold(FInifile->lock);
  try {
    FInifile->ini->WriteString(FSection, name, text);
  } catch (const EArgumentException&) {
    // A value the file cannot take fails the section's save as a whole: what was changed in it
    // since the last write-back is dropped, so that no commit writes it half erased or half
    // written; the section stays as the file has it.
    auto& journal = FInifile->journal;
    journal.erase(std::remove_if(journal.begin(), journal.end(),
                                 [&](const TSharedFile::Change& c) { return SameText(c.section, FSection); }),
                  journal.end());
    auto image = std::make_unique<TMemIniFile>(FInifile->fileName);
    ApplyJournal(*image, journal);
    FInifile->ini = std::move(image);
    throw;
  }
  FInifile->journal.push_back({false, FSection, name, text});
  FModified = true;
}

bool TZBOptionsStore::ReadBool(const String& name, bool defaultValue) {
  int v = 0;
  return TryStrToInt(Trim(ReadRaw(name)), v) ? v != 0 : defaultValue;
}

int TZBOptionsStore::ReadInteger(const String& name, int defaultValue) {
  int v = 0;
  return TryStrToInt(Trim(ReadRaw(name)), v) ? v : defaultValue;
}

double TZBOptionsStore::ReadFloat(const String& name, double defaultValue) {
  double v = 0;
  return TryStrToFloat(ReadRaw(name), v) ? v : defaultValue;
}

TDateTime TZBOptionsStore::ReadDateTime(const String& name, TDateTime defaultValue) {
  TDateTime v = defaultValue;
  return TryStrToDateTime(Trim(ReadRaw(name)), v) ? v : defaultValue;
}

TDateTime TZBOptionsStore::ReadDate(const String& name, TDateTime defaultValue) {
  return ReadDateTime(name, defaultValue);
}

TDateTime TZBOptionsStore::ReadTime(const String& name, TDateTime defaultValue) {
  return ReadDateTime(name, defaultValue);
}

String TZBOptionsStore::ReadString(const String& name, const String& defaultValue) {
  CheckKey();
  std::lock_guard<std::recursive_mutex> hold(FInifile->lock);
  return DecodeLineBreaks(FInifile->ini->ReadString(FSection, name, defaultValue));
}

void TZBOptionsStore::ReadCurrentSectionNames(TStringList* list) {
  TASKELO_ASSERT(list != nullptr, u"ReadCurrentSectionNames needs a list");
  CheckKey();
  std::lock_guard<std::recursive_mutex> hold(FInifile->lock);
  FInifile->ini->ReadSection(FSection, *list);
}

void TZBOptionsStore::GetSectionNames(TStringList* list) {
  TASKELO_ASSERT(list != nullptr, u"GetSectionNames needs a list");
  std::lock_guard<std::recursive_mutex> hold(FInifile->lock);
  FInifile->ini->ReadSections(*list);
}

bool TZBOptionsStore::ValueExists(const String& name) {
  CheckKey();
  if (name.empty()) return false;
  std::lock_guard<std::recursive_mutex> hold(FInifile->lock);
  return FInifile->ini->ValueExists(FSection, name);
}

void TZBOptionsStore::WriteBool(const String& name, bool value) { WriteRaw(name, value ? u"1" : u"0"); }
void TZBOptionsStore::WriteDate(const String& name, TDateTime value) { WriteRaw(name, DateToStr(value)); }
void TZBOptionsStore::WriteDateTime(const String& name, TDateTime value) { WriteRaw(name, DateTimeToStr(value)); }
void TZBOptionsStore::WriteFloat(const String& name, double value) { WriteRaw(name, FloatToStr(value)); }
void TZBOptionsStore::WriteInteger(const String& name, int value) { WriteRaw(name, IntToStr(value)); }
void TZBOptionsStore::WriteString(const String& name, const String& value) { WriteRaw(name, EncodeLineBreaks(value)); }
void TZBOptionsStore::WriteTime(const String& name, TDateTime value) { WriteRaw(name, TimeToStr(value)); }

String TZBOptionsStore::GetFilename() { return FInifile->fileName; }

}  // namespace taskelo

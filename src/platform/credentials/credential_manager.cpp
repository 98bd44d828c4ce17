/*
 * Stores, finds and removes a user's secrets in a text file with one line per entry. A write or a
 * delete loads the whole file into a list, changes the list and saves it whole; the process mutex,
 * and a file lock once there is a store, keep other writers out of that cycle. A read takes the
 * mutex alone and relies on the file being replaced by a rename. The secret is enciphered before
 * it enters the list and deciphered only for the entry a read returns.
 */
#include "platform/credentials/credential_manager.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/exceptions.h"
#include "core/base/weak_reference.h"
#include "core/base/secrets/crypto.h"
#include "core/base/secrets/file_mutex.h"
#include "core/base/io/path.h"

namespace taskelo {

namespace {

constexpr std::size_t kMaxSecretChars = 1280;  // 2560 bytes of UTF-16
constexpr std::size_t kMaxCommentChars = 256;
constexpr int kErrorNotFound = 1168;

// Not recursive: the methods that take it must not call one another while they hold it.
std::mutex g_storeLock;  // one writer per process; the file lock covers other processes

// One line of the store, in the order type, persistence, name, user, comment, cipher. The secret
// is held here only in its enciphered form.
struct TEntry {
  std::uint32_t type = ctGeneric;
  std::uint32_t persistence = cpLocalMachine;
  String name, user, comment, cipher;
};

// Hex keeps tabs and line feeds inside a value from being taken for the store's separators: "A"
// followed by a tab becomes "4109". It hides nothing.
std::string ToHex(const String& s) {
  const std::string u = ToUTF8(s);
  static const char* digits = "0123456789abcdef";
  std::string r;
  r.reserve(u.size() * 2);
  for (unsigned char c : u) {
    r += digits[c >> 4];
    r += digits[c & 15];
  }
  return r;
}

// The inverse of ToHex: "4a" gives 4 * 16 + 10 = 74, the letter J. An odd length or any character
// but 0-9 and a-f fails and leaves out unchanged; an empty text is valid and gives an empty value,
// as for an entry without a comment.
bool FromHex(const std::string& h, String& out) {
  if (h.size() % 2) return false;
  std::string u;
  for (std::size_t i = 0; i < h.size(); i += 2) {
    auto nib = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    const int a = nib(h[i]), b = nib(h[i + 1]);
    if (a < 0 || b < 0) return false;
    u += static_cast<char>(a * 16 + b);
  }
  out = FromUTF8(u);
  return true;
}

std::string StorePath() { return ToUTF8(TCredentialManager::StoreFolder()) + "/credentials.dat"; }
std::string KeyPath() { return ToUTF8(TCredentialManager::StoreFolder()) + "/credentials.key"; }

[[noreturn]] void RaiseErrno(const std::string& what) {
  // Copied first, as building the message may change errno.
  const int e = errno;
  throw EOSError(FromUTF8(what + ": " + std::strerror(e)), e);
}

bool ReadWhole(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[8192];
  ssize_t n;
  out.clear();
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  // The loop ends at 0 for the end of the file and at -1 for a read error; after an error the text
  // read so far stays in out, so callers must look at the result first.
  return n == 0;
}

// Writes the text to a 0600 temporary file beside path and renames it over path.
void WriteWhole(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  // The temporary file lies in the same folder because a rename replaces a file in one step only
  // within one file system. O_TRUNC drops what an interrupted write may have left under this name.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) RaiseErrno("Cannot write " + tmp);
  ::fchmod(fd, 0600);
  std::size_t done = 0;
  // A write may take fewer bytes than asked, so the loop goes on from where the last one stopped.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      ::close(fd);
      ::unlink(tmp.c_str());
      RaiseErrno("Cannot write " + tmp);
    }
    done += static_cast<std::size_t>(n);
  }
  // Synced before the rename, so that after a crash the final name does not stand for contents
  // that never reached the disk.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(tmp.c_str());
    RaiseErrno("Cannot write " + tmp);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    RaiseErrno("Cannot replace " + path);
  }
}

void EnsureFolder() {
  const String folder = TCredentialManager::StoreFolder();
  if (!ForceDirectories(folder)) throw EOSError(u"Cannot create the credential folder " + folder, EACCES);
  ::chmod(ToUTF8(folder).c_str(), 0700);
}

// The per-user key: 32 random bytes as hex text, created on first use.
String StoreKey(bool create) {
  // Call with create set only under the file lock: two processes on their first write could
  // otherwise each make a key, and entries enciphered under the replaced one could not be read.
  // Without create, an empty result means there is no usable key.
  std::string key;
  if (ReadWhole(KeyPath(), key) && key.size() == 64) return FromUTF8(key);
  if (!create) return String();
  unsigned char bytes[32];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) RaiseErrno("No random key");
  static const char* digits = "0123456789abcdef";
  // ReadWhole may have left a partial or wrong-sized text here.
  key.clear();
  for (unsigned char b : bytes) {
    key += digits[b >> 4];
    key += digits[b & 15];
  }
  WriteWhole(KeyPath(), key);
  return FromUTF8(key);
}

std::vector<TEntry> Load() {
  std::vector<TEntry> entries;
  std::string text;
  if (!ReadWhole(StorePath(), text)) return entries;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    // A last line without its line feed still counts; pos then passes the end of the text and the
    // loop stops.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    std::vector<std::string> f;
    std::size_t p = 0;
    while (true) {
      std::size_t q = line.find('\t', p);
      // Empty pieces are kept, so an entry with an empty comment still splits into six fields.
      f.push_back(line.substr(p, q == std::string::npos ? std::string::npos : q - p));
      if (q == std::string::npos) break;
      p = q + 1;
    }
    if (f.size() != 6) continue;  // a damaged line is skipped, never half-read
    TEntry e;
    e.type = static_cast<std::uint32_t>(std::strtoul(f[0].c_str(), nullptr, 10));
    e.persistence = static_cast<std::uint32_t>(std::strtoul(f[1].c_str(), nullptr, 10));
    if (!FromHex(f[2], e.name) || !FromHex(f[3], e.user) || !FromHex(f[4], e.comment) || !FromHex(f[5], e.cipher))
      continue;
    entries.push_back(std::move(e));
  }
  return entries;
}

void Save(const std::vector<TEntry>& entries) {
  std::string text;
  for (const TEntry& e : entries)
    text += std::to_string(e.type) + "\t" + std::to_string(e.persistence) + "\t" + ToHex(e.name) + "\t" +
            ToHex(e.user) + "\t" + ToHex(e.comment) + "\t" + ToHex(e.cipher) + "\n";
  WriteWhole(StorePath(), text);
}

// The identity of an entry: "Mail" and "mail" of one type are the same entry, while the same name
// under the other type is a separate one.
bool Matches(const TEntry& e, const String& name, TCredentialType type) {
  return e.type == static_cast<std::uint32_t>(type) && SameText(e.name, name);
}

// A copy taken at the time of the read: later writes or deletes do not change it, and it holds the
// deciphered secret for as long as it lives.
class TCredentialWrapper : public TInterfacedObject, public virtual ICredential {
 public:
  TCredentialWrapper(const TEntry& e, String secret)
      : FType(static_cast<TCredentialType>(e.type)), FName(e.name), FUser(e.user), FComment(e.comment),
        FSecret(std::move(secret)) {}
  String GetApplicationName() const override { return FName; }
  String GetUserName() const override { return FUser; }
  String GetSecret() const override { return FSecret; }
  String GetComment() const override { return FComment; }
  TCredentialType GetCredentialType() const override { return FType; }
  String ToString() const override {
    // The mask has the same length for every secret, so it does not tell how long the secret is.
    return u"CredentialType: " + IntToStr(FType) + u", ApplicationName: " + FName + u", UserName: " + FUser +
           u", Secret: *****, Comment: " + FComment;
  }

 private:
  TCredentialType FType;
  String FName, FUser, FComment, FSecret;
};

}  // namespace

String TCredentialManager::StoreFolder() {
  // Read anew at each call, so changing the variable while the program runs moves both the store
  // and its key.
  const String dir = GetEnvironmentVariable(u"TASKELO_CREDENTIAL_DIR");
  if (!dir.empty()) return dir;
  return TPathUtils::GetUserAppDataFolder() + u"/taskelo";
}

void TCredentialManager::WriteCredential(const String& applicationName, const String& userName, const String& secret,
                                         const String& comment, TCredentialPersistence persistence,
                                         TCredentialType type) {
  if (applicationName.empty()) throw EArgumentNilException(u"applicationName is required");
  if (userName.empty()) throw EArgumentNilException(u"userName is required");
  if (secret.empty()) throw EArgumentNilException(u"secret is required");
  // Counted in UTF-16 units, before enciphering: 1280 units pass and 1281 are refused. These
  // checks come before any lock or file access, so a refused call leaves the store untouched.
  if (secret.size() > kMaxSecretChars)
    throw EArgumentOutOfRangeException(u"The secret message has exceeded 2560 bytes.");
  if (comment.size() >= kMaxCommentChars)
    throw EArgumentOutOfRangeException(u"The comment message has exceeded 256 characters.");
  std::lock_guard guard(g_storeLock);
  // The folder must exist before the lock file can be created in it.
  EnsureFolder();
  TFileMutex fileLock;
  // The lock is on a file of its own because each save replaces credentials.dat: a lock on the
  // store would stay with the old file. It is taken before the key and the entries are read, so
  // both are current when the new list is saved.
  fileLock.Acquire(FromUTF8(StorePath() + ".lock"));
  const String key = StoreKey(true);
  std::vector<TEntry> entries = Load();
  // Removing the old entry first keeps one entry per name and type; the replacement goes to the
  // end of the list.
  std::erase_if(entries, [&](const TEntry& e) { return Matches(e, applicationName, type); });
  TEntry e;
  e.type = type;
  e.persistence = persistence;
  e.name = applicationName;
  e.user = userName;
  e.comment = comment;
  e.cipher = TCryptoUtils::EncryptStringWithKey(TCryptoAlgorithm::AES256, secret, key);
  entries.push_back(std::move(e));
  Save(entries);
}

ICredentialPtr TCredentialManager::ReadCredential(const String& applicationName, TCredentialType type) {
  std::lock_guard guard(g_storeLock);
  try {
    const String key = StoreKey(false);
    // Without a key no entry could be deciphered, so this reads as an empty store.
    if (key.empty()) return nullptr;
    for (const TEntry& e : Load())
      if (Matches(e, applicationName, type))
        return std::make_shared<TCredentialWrapper>(
            e, TCryptoUtils::DecryptStringWithKey(TCryptoAlgorithm::AES256, e.cipher, key));
  } catch (const Exception&) {
    return nullptr;  // an unreadable entry reads as none, as the platform reports failure
  }
  return nullptr;
}

void TCredentialManager::DeleteCredential(const String& applicationName, TCredentialType type) {
  if (applicationName.empty()) throw EArgumentNilException(u"applicationName is required");
  std::lock_guard guard(g_storeLock);
  TFileMutex fileLock;
  // With no store there is nothing to lock, and its folder may not exist either; Load then gives
  // no entries and the call ends in the not-found error.
  if (FileExists(FromUTF8(StorePath()))) fileLock.Acquire(FromUTF8(StorePath() + ".lock"));
  std::vector<TEntry> entries = Load();
  const auto before = entries.size();
  std::erase_if(entries, [&](const TEntry& e) { return Matches(e, applicationName, type); });
  // Raised before Save, so a delete that matches nothing does not rewrite the file. The key is not
  // needed here, as the remaining entries are written back still enciphered.
  if (entries.size() == before) throw EOSError(u"Element not found.", kErrorNotFound);
  Save(entries);
}

}  // namespace taskelo

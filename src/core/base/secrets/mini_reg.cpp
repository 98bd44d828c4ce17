/*
 * Keeps a registry-like tree of keys and typed values in one text file per root and serves it
 * through free functions that take backslash-separated paths. Reads go through Read, which runs a
 * callback on a cached tree and reparses the file when its stamp has changed. Changes go through
 * Modify, which parses its own copy under the store's locks, lets a callback edit it, drops the
 * cached tree and rewrites the whole file. Value data stays raw bytes in the tree; the public
 * functions encode and decode it. An exception inside Read or Modify comes out as false.
 */
#include "core/base/secrets/mini_reg.h"

#include "core/base/io/files.h"
#include "core/base/io/path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/base/exceptions.h"
#include "core/base/secrets/file_mutex.h"

namespace taskelo {

namespace {

// Bounds of what the store accepts, so that a hostile or damaged file cannot exhaust the stack
// or memory: as deep as the Windows registry allows, and names of its lengths.
constexpr std::size_t cMaxKeyDepth = 512;
constexpr std::size_t cMaxKeyNameLength = 255;
constexpr std::size_t cMaxValueNameLength = 16383;
// Compared with the file's size before anything is read; a store of exactly this size still loads.
constexpr std::uintmax_t cMaxStoreBytes = 256u * 1024 * 1024;

// The data is the raw bytes whatever the type: text as low-byte-first UTF-16 units with its NULs,
// a DWORD as four bytes.
struct Value {
  String name;
  std::uint32_t type = REG_NONE;
  std::string data;
};

// Names that differ only in case are equivalent here, so a key is found under either spelling and
// keeps the one it was created with.
struct NameLess {
  bool operator()(const String& a, const String& b) const { return AnsiCompareText(a, b) < 0; }
};

// Owns its subtree. valueIndex must name the position of each entry in values, so change the two
// together, through AddValue and DeleteValue.
struct Key {
  String name;
  std::vector<Value> values;                            // creation order
  std::map<String, std::unique_ptr<Key>, NameLess> subkeys;  // case-insensitive name order
  std::unordered_map<String, std::size_t> valueIndex;  // upper-cased name -> position in values

  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  // Frees the subtree without recursion: a deep store must not overflow the stack.
  ~Key() {
    // Each key hands its children to this list before it is destroyed, so destructors nest one
    // level deep however deep the tree is.
    std::vector<std::unique_ptr<Key>> pending;
    for (auto& [n, k] : subkeys) pending.push_back(std::move(k));
    subkeys.clear();
    while (!pending.empty()) {
      std::unique_ptr<Key> k = std::move(pending.back());
      pending.pop_back();
      for (auto& [n, sub] : k->subkeys) pending.push_back(std::move(sub));
      // The moved-from entries are null pointers; left in the map, this key's own destructor would
      // queue them and then follow one.
      k->subkeys.clear();
    }
  }

  Key* Find(StringView n) {
    auto it = subkeys.find(String(n));
    return it == subkeys.end() ? nullptr : it->second.get();
  }
  // Call only after Find returned null: for a name already present emplace inserts nothing, and
  // the returned pointer would not belong to the tree.
  Key* Add(StringView n) {
    if (n.size() > cMaxKeyNameLength) throw Exception(u"Registry key name longer than 255 characters");
    auto k = std::make_unique<Key>();
    k->name = String(n);
    Key* raw = k.get();
    // The map entry copies the name before it takes over k, so reading k->name in the same call
    // works.
    subkeys.emplace(k->name, std::move(k));
    return raw;
  }
  // The pointer goes into the values vector and holds only until the next AddValue or DeleteValue.
  // An empty name is looked up like any other.
  Value* FindValue(StringView n) {
    auto it = valueIndex.find(AnsiUpperCase(String(n)));
    return it == valueIndex.end() ? nullptr : &values[it->second];
  }
  // The name must not be present yet: emplace would keep the older position and the new value
  // could not be found.
  void AddValue(Value v) {
    if (v.name.size() > cMaxValueNameLength) throw Exception(u"Registry value name longer than 16383 characters");
    // Indexed before the push: the size is still the new value's position, and the move below
    // empties v.name.
    valueIndex.emplace(AnsiUpperCase(v.name), values.size());
    values.push_back(std::move(v));
  }
  bool DeleteValue(StringView n) {
    Value* v = FindValue(n);
    if (!v) return false;
    values.erase(values.begin() + (v - values.data()));
    // Erasing shifts later positions down, so the index is rebuilt: with A, B, C, removing B moves
    // C from 2 to 1.
    valueIndex.clear();
    for (std::size_t i = 0; i < values.size(); ++i) valueIndex.emplace(AnsiUpperCase(values[i].name), i);
    return true;
  }
};

// Empty parts are dropped, so "\A\\B\" gives A and B, and an empty path gives no segments, which
// Walk takes as the root.
std::vector<String> Segments(StringView path) {
  std::vector<String> out;
  std::size_t p = 0;
  while (p <= path.size()) {
    std::size_t e = path.find(u'\\', p);
    if (e == StringView::npos) e = path.size();
    if (e > p) out.emplace_back(path.substr(p, e - p));
    p = e + 1;
  }
  return out;
}

// Cuts at the last backslash: "A\B\C" gives key "A\B" and name "C", "A\B\" gives the same key with
// an empty name. A path without a backslash is refused.
bool Split(StringView path, String& key, String& name) {
  std::size_t slash = path.rfind(u'\\');
  if (slash == StringView::npos) return false;
  key = String(path.substr(0, slash));
  name = String(path.substr(slash + 1));
  return true;
}

// ---- the store file: "K <key path>" lines each followed by its "V <type> <hex> <name>" ----

std::string Escape(StringView s) {
  // A raw line break would end the record in LoadStore. Spaces need no escape because the name or
  // path is the last field of its line.
  std::string out;
  for (char c : ToUTF8(s)) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

String Unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out.push_back(s[i]);
      continue;
    }
    // An escape other than n, r or 0 yields the character itself, which also turns a doubled
    // backslash into one. A single backslash at the very end was kept above.
    char c = s[++i];
    out.push_back(c == 'n' ? '\n' : c == 'r' ? '\r' : c == '0' ? '\0' : c);
  }
  return FromUTF8(out);
}

std::string ToHex(const std::string& data) {
  static const char k[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : data) {
    s.push_back(k[c >> 4]);
    s.push_back(k[c & 15]);
  }
  // Empty data becomes "-", so the field between the two spaces of a V line is never empty.
  return s.empty() ? "-" : s;
}

// Accepts only the lower-case digits ToHex writes; "4f" gives 4 * 16 + 15 = 79. On failure out may
// hold the bytes decoded so far.
bool FromHex(std::string_view hex, std::string& out) {
  out.clear();
  if (hex == "-") return true;
  if (hex.size() % 2) return false;
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = nib(hex[i]), lo = nib(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

// Returns the key at the path, or the root for an empty one. With create, missing keys are added
// on the way and a breached limit throws; without it, both cases give null.
Key* Walk(Key& root, StringView path, bool create) {
  Key* k = &root;
  std::vector<String> segments = Segments(path);
  // Checked before the loop, so a path that is too deep adds no keys at all.
  if (segments.size() > cMaxKeyDepth) {
    if (!create) return nullptr;
    throw Exception(u"Registry key path deeper than 512 keys");
  }
  for (const String& seg : segments) {
    Key* next = k->Find(seg);
    if (!next) {
      if (!create) return nullptr;
      next = k->Add(seg);
    }
    k = next;
  }
  return k;
}

// A store that does not parse is treated as missing for reading; writing refuses to replace
// it so that a damaged file is not silently thrown away.
bool LoadStore(const std::string& file, Key& root, bool& damaged) {
  damaged = false;
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return errno == ENOENT;  // no store yet: empty
  // The comma expression sets the flag and then returns false; the later exits for a malformed
  // file use the same form.
  if (static_cast<std::uintmax_t>(st.st_size) > cMaxStoreBytes) return damaged = true, false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string line;
  // The key of the latest K line, which owns the V lines after it. A V line before any K line
  // falls through to the damaged case.
  Key* current = nullptr;
  bool first = true;
  while (std::getline(in, line)) {
    if (first) {
      first = false;
      if (line != "TaskeloRegistry 1") return damaged = true, false;
      continue;
    }
    if (line.size() >= 2 && line[0] == 'K' && line[1] == ' ') {
      current = Walk(root, Unescape(std::string_view(line).substr(2)), true);
    } else if (line.size() >= 2 && line[0] == 'V' && line[1] == ' ' && current) {
      std::string_view rest = std::string_view(line).substr(2);
      // Only the first two spaces separate fields, so names may hold spaces: "1 6100 my name"
      // splits at 1 and 6 into type 1, two data bytes and "my name".
      std::size_t s1 = rest.find(' ');
      std::size_t s2 = s1 == std::string_view::npos ? s1 : rest.find(' ', s1 + 1);
      if (s2 == std::string_view::npos) return damaged = true, false;
      Value v;
      v.type = static_cast<std::uint32_t>(std::strtoul(std::string(rest.substr(0, s1)).c_str(), nullptr, 10));
      if (!FromHex(rest.substr(s1 + 1, s2 - s1 - 1), v.data)) return damaged = true, false;
      v.name = Unescape(rest.substr(s2 + 1));
      // A repeated name within a key, in whatever case, counts as damage, since AddValue relies on
      // names being new. A repeated K line just returns to the existing key.
      if (current->FindValue(v.name)) return damaged = true, false;
      current->AddValue(std::move(v));
    } else if (!line.empty()) {
      return damaged = true, false;
    }
  }
  return true;
}

// Writes every key below the root, parents before children, without recursion.
void WriteKeys(const Key& root, std::string& out) {
  // A key does not know its parent, so its full path travels with it on the stack.
  struct Pending {
    const Key* key;
    String path;
  };
  std::vector<Pending> stack;
  // Pushed in reverse so that they pop in name order; a key's whole subtree is written before its
  // next sibling.
  for (auto it = root.subkeys.rbegin(); it != root.subkeys.rend(); ++it) stack.push_back({it->second.get(), it->second->name});
  while (!stack.empty()) {
    Pending p = std::move(stack.back());
    stack.pop_back();
    // The whole path is escaped, separators included: key B under A is written as "K A\\B", and
    // Unescape restores the single backslash.
    out += "K " + Escape(p.path) + "\n";
    for (const Value& v : p.key->values)
      out += "V " + std::to_string(v.type) + " " + ToHex(v.data) + " " + Escape(v.name) + "\n";
    for (auto it = p.key->subkeys.rbegin(); it != p.key->subkeys.rend(); ++it)
      stack.push_back({it->second.get(), p.path + u"\\" + it->second->name});
  }
}

void SaveStore(const std::string& file, const Key& root) {
  // Must match the first line LoadStore demands, or the store could not be read back.
  std::string out = "TaskeloRegistry 1\n";
  WriteKeys(root, out);
  const String name = FromUTF8(file);
  ForceDirectories(ExtractFilePath(name));
  WriteFileAtomic(name, out.data(), out.size());
}

// One lock for the writers of both roots within this process; the TFileMutex in Modify covers
// other processes.
std::mutex& StoreMutex() {
  static std::mutex mu;
  return mu;
}

// The last tree read from each store file, with the file's identity when it was read. Writers
// replace the file by rename, so a new inode or a new time or size means it changed.
struct TFileStamp {
  // A missing file keeps these defaults, so two stamps of a missing file are equal and its empty
  // tree stays cached.
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtimeNs = 0;
  bool operator==(const TFileStamp&) const = default;
};

TFileStamp StampOf(const std::string& file) {
  TFileStamp stamp;
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return stamp;
  stamp.exists = true;
  stamp.dev = st.st_dev;
  stamp.ino = st.st_ino;
  stamp.size = st.st_size;
  stamp.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return stamp;
}

// The stamp describes the tree beside it; a null tree means the next Read must load.
struct TCachedStore {
  TFileStamp stamp;
  std::unique_ptr<Key> tree;
};

std::mutex& CacheMutex() {
  static std::mutex mu;
  return mu;
}
std::map<std::string, TCachedStore>& Cache() {  // guarded by CacheMutex()
  static std::map<std::string, TCachedStore> cache;
  return cache;
}

// The callback runs under CacheMutex on the shared tree. It must not change the tree, keep
// pointers into it after returning, or call Read again, which would lock the same mutex twice.
template <typename F>
bool Read(HKEY root, F&& f) {
  try {
    const std::string file = ToUTF8(RegistryStoreFile(root));
    if (file.empty()) return false;
    std::lock_guard guard(CacheMutex());
    TCachedStore& cached = Cache()[file];
    // Taken before loading: if the file is replaced in between, the new content is stored under
    // the old stamp and the next read reloads it. The reverse order could hide that change.
    TFileStamp stamp = StampOf(file);
    if (!cached.tree || !(cached.stamp == stamp)) {
      auto tree = std::make_unique<Key>();
      bool damaged;
      // Dropped first, so a failed load leaves no outdated tree to serve and the next call tries
      // again.
      cached.tree.reset();
      if (!LoadStore(file, *tree, damaged)) return false;
      cached.tree = std::move(tree);
      cached.stamp = stamp;
    }
    return f(*cached.tree);
  } catch (...) {
    return false;
  }
}

// Read-modify-write under the store's lock, in-process and across processes.
template <typename F>
bool Modify(HKEY root, F&& f) {
  // Locks are taken in the order StoreMutex, file lock, CacheMutex; Read takes only the last, so
  // the two cannot block each other in a cycle.
  try {
    const std::string file = ToUTF8(RegistryStoreFile(root));
    if (file.empty()) return false;
    std::lock_guard guard(StoreMutex());
    TFileMutex lock;
    lock.Acquire(FromUTF8(file));
    // Parsed from the file rather than taken from the cache, so other processes' changes are kept
    // and an abandoned edit never reaches readers.
    Key tree;
    bool damaged;
    if (!LoadStore(file, tree, damaged)) return false;
    // A callback returning false abandons the change: the file is not rewritten and the cache
    // stays.
    if (!f(tree)) return false;
    {
      // A rewritten file may reuse a freed inode within the time stamp's granularity.
      std::lock_guard cacheGuard(CacheMutex());
      Cache().erase(file);
    }
    SaveStore(file, tree);
    return true;
  } catch (...) {
    return false;
  }
}

// Low byte first whatever the machine's byte order: "A" with one NUL gives 41 00 00 00.
std::string Utf16Bytes(StringView s, int nuls) {
  std::string out;
  out.reserve((s.size() + nuls) * 2);
  for (char16_t c : s) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  out.append(static_cast<std::size_t>(nuls) * 2, '\0');
  return out;
}

// A trailing odd byte is ignored. The unsigned casts keep bytes from 80 up from being
// sign-extended into the other half of the unit.
String FromUtf16Bytes(const std::string& d) {
  String s;
  for (std::size_t i = 0; i + 1 < d.size(); i += 2)
    s.push_back(static_cast<char16_t>(static_cast<unsigned char>(d[i]) | (static_cast<unsigned char>(d[i + 1]) << 8)));
  return s;
}

// Creates missing keys on the way. An existing value keeps its position and the spelling of its
// name, while its type and data are replaced.
bool SetValue(HKEY root, StringView path, std::uint32_t type, std::string data) {
  String key, name;
  if (!Split(path, key, name)) return false;
  return Modify(root, [&](Key& tree) {
    Key* k = Walk(tree, key, true);
    if (Value* v = k->FindValue(name)) {
      v->type = type;
      // Moves out of the captured argument, so the callback may run only once, as Modify does.
      v->data = std::move(data);
    } else {
      k->AddValue(Value{name, type, std::move(data)});
    }
    return true;
  });
}

// REG_NONE as the wanted type matches a value of whatever type. On failure data is left untouched.
bool GetValue(HKEY root, StringView path, std::uint32_t type, std::string& data) {
  String key, name;
  if (!Split(path, key, name)) return false;
  return Read(root, [&](Key& tree) {
    Key* k = Walk(tree, key, false);
    Value* v = k ? k->FindValue(name) : nullptr;
    if (!v || (type != REG_NONE && v->type != type)) return false;
    // Copied while Read still holds the cache lock, since the tree may be dropped once it is
    // released.
    data = v->data;
    return true;
  });
}

// The data's characters without the final NUL.
String WithoutFinalNul(const std::string& data) {
  String s = FromUtf16Bytes(data);
  if (!s.empty()) s.pop_back();
  return s;
}

}  // namespace

// Another root gives an empty name, which Read and Modify turn into false.
String RegistryStoreFile(HKEY root) {
  if (root == HKEY_CURRENT_USER) return TPathUtils::GetUserAppDataFolder() + u"/taskelo/registry.dat";
  if (root == HKEY_LOCAL_MACHINE) return TPathUtils::GetCommonAppDataFolder() + u"taskelo/registry.dat";
  return String();
}

bool RegSetString(HKEY root, StringView path, StringView text) {
  return SetValue(root, path, REG_SZ, Utf16Bytes(text, 1));
}
bool RegSetMultiString(HKEY root, StringView path, StringView text) {
  // The second NUL closes the list: items a and b, passed as a NUL b, are stored as a NUL b NUL
  // NUL.
  return SetValue(root, path, REG_MULTI_SZ, Utf16Bytes(text, 2));
}
bool RegSetExpandString(HKEY root, StringView path, StringView text) {
  return SetValue(root, path, REG_EXPAND_SZ, Utf16Bytes(text, 1));
}
bool RegSetDWORD(HKEY root, StringView path, std::uint32_t value) {
  std::string d(4, '\0');
  // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) d[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return SetValue(root, path, REG_DWORD, d);
}

bool RegGetString(HKEY root, StringView path, String& text) {
  std::string d;
  if (!GetValue(root, path, REG_SZ, d)) return false;
  String s = FromUtf16Bytes(d);
  // Stops at the first NUL, so text stored with a NUL inside reads back only up to it; without a
  // NUL the whole text is taken.
  text = s.substr(0, s.find(u'\0'));
  return true;
}
bool RegGetMultiString(HKEY root, StringView path, String& text) {
  std::string d;
  if (!GetValue(root, path, REG_MULTI_SZ, d)) return false;
  // One of the two closing NULs stays, so each item, the last included, still ends in a NUL.
  text = WithoutFinalNul(d);
  return true;
}
bool RegGetExpandString(HKEY root, StringView path, String& text) {
  std::string d;
  if (!GetValue(root, path, REG_EXPAND_SZ, d)) return false;
  text = WithoutFinalNul(d);
  return true;
}
bool RegGetDWORD(HKEY root, StringView path, std::uint32_t& value) {
  std::string d;
  // Data of another length is refused, and value is assigned only on success.
  if (!GetValue(root, path, REG_DWORD, d) || d.size() != 4) return false;
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(d[i])) << (8 * i);
  value = v;
  return true;
}

bool RegValueExists(HKEY root, StringView path) {
  std::string d;
  return GetValue(root, path, REG_NONE, d);
}

bool RegGetValueType(HKEY root, StringView path, std::uint32_t& type) {
  // Every failure therefore leaves 0 in type.
  type = 0;
  String key, name;
  if (!Split(path, key, name)) return false;
  return Read(root, [&](Key& tree) {
    Key* k = Walk(tree, key, false);
    Value* v = k ? k->FindValue(name) : nullptr;
    if (!v) return false;
    type = v->type;
    return true;
  });
}

// Tests only the part before the last backslash: "A\B" asks for key A, "A\B\" for key B under A.
bool RegKeyExists(HKEY root, StringView path) {
  String key, name;
  if (!Split(path, key, name)) return false;
  return Read(root, [&](Key& tree) { return Walk(tree, key, false) != nullptr; });
}

bool RegDelValue(HKEY root, StringView path) {
  String key, name;
  if (!Split(path, key, name)) return false;
  return Modify(root, [&](Key& tree) {
    // Does not create keys, so deleting from a missing key returns false without rewriting the
    // store.
    Key* k = Walk(tree, key, false);
    return k && k->DeleteValue(name);
  });
}

bool RegDelKey(HKEY root, StringView path) {
  String key, name;
  // A path ending in a backslash names no key to delete and is refused.
  if (!Split(path, key, name) || Segments(name).empty()) return false;
  return Modify(root, [&](Key& tree) {
    Key* k = Walk(tree, key, false);
    if (!k) return false;
    auto it = k->subkeys.find(name);
    // Only a key without subkeys is deleted; values it still holds go with it.
    if (it == k->subkeys.end() || !it->second->subkeys.empty()) return false;
    k->subkeys.erase(it);
    return true;
  });
}

// Takes the whole path as the key, so an empty path lists the root's keys. Names come in
// case-insensitive order; a key without subkeys gives an empty string and true.
bool RegEnumKeys(HKEY root, StringView keyPath, String& names) {
  names.clear();
  return Read(root, [&](Key& tree) {
    Key* k = Walk(tree, keyPath, false);
    if (!k) return false;
    for (const auto& [n, sub] : k->subkeys) names += (names.empty() ? u"" : u"\r\n") + sub->name;
    return true;
  });
}

bool RegEnumValues(HKEY root, StringView keyPath, String& names) {
  names.clear();
  return Read(root, [&](Key& tree) {
    Key* k = Walk(tree, keyPath, false);
    if (!k) return false;
    // A flag rather than a test for empty names, because the first value's name may itself be
    // empty: "" and "B" must give a line break followed by B.
    bool first = true;
    for (const Value& v : k->values) {
      if (!first) names += u"\r\n";
      names += v.name;
      first = false;
    }
    return true;
  });
}

}  // namespace taskelo

// Registry functions over our own typed store: one call per value, addressed by a root key
// and one path joining key path and value name at its last backslash. Every function reports
// failure as false and never raises; a failed read leaves its out argument unchanged.
//
// Each root is one file: the current user's under the user's configuration folder, the
// machine's under the machine's configuration folder (see RegistryStoreFile). Key and value
// names compare without regard to case. Writes go through a temporary file renamed over the
// store, under the store's TFileMutex, so readers never see half a store.
#pragma once

#include <cstdint>

#include "core/base/strings.h"

namespace taskelo {

using HKEY = std::uintptr_t;
constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;

constexpr std::uint32_t REG_NONE = 0;
constexpr std::uint32_t REG_SZ = 1;
constexpr std::uint32_t REG_EXPAND_SZ = 2;
constexpr std::uint32_t REG_BINARY = 3;
constexpr std::uint32_t REG_DWORD = 4;
constexpr std::uint32_t REG_MULTI_SZ = 7;

bool RegSetString(HKEY root, StringView path, StringView text);
// Entries separated by NUL characters; two NULs end the data.
bool RegSetMultiString(HKEY root, StringView path, StringView text);
bool RegSetExpandString(HKEY root, StringView path, StringView text);
bool RegSetDWORD(HKEY root, StringView path, std::uint32_t value);

bool RegGetString(HKEY root, StringView path, String& text);
bool RegGetMultiString(HKEY root, StringView path, String& text);
bool RegGetExpandString(HKEY root, StringView path, String& text);  // not expanded
bool RegGetDWORD(HKEY root, StringView path, std::uint32_t& value);

bool RegValueExists(HKEY root, StringView path);
bool RegGetValueType(HKEY root, StringView path, std::uint32_t& type);  // 0 on failure
bool RegKeyExists(HKEY root, StringView path);  // the key before the last backslash
bool RegDelValue(HKEY root, StringView path);
// Deletes the subkey after the last backslash; fails when it has subkeys of its own.
bool RegDelKey(HKEY root, StringView path);
// Names joined by CR LF: subkeys in case-insensitive name order, values in creation order.
bool RegEnumKeys(HKEY root, StringView keyPath, String& names);
bool RegEnumValues(HKEY root, StringView keyPath, String& names);

// The store file of a root; empty for a root we do not keep. The user's is
// taskelo/registry.dat in the user's application-data folder ($XDG_CONFIG_HOME, ~/.config);
// the machine's is taskelo/registry.dat in the common one (first of $XDG_CONFIG_DIRS, /etc/xdg).
String RegistryStoreFile(HKEY root);

}  // namespace taskelo

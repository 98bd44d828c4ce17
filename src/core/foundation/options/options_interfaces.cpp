/*
 * Supplies the shared behaviour of option groups and the hooks through which other layers plug
 * into the options framework. A group's name, category and keywords are answered through its class
 * reference, so an instance and its registration agree. The default cipher algorithm is one
 * process-wide atomic value, read anew at each encryption or decryption. The two hooks share one
 * mutex, which is held only to store or copy a function. Scripts reach a group by a name search in
 * the options service.
 */
#include "core/foundation/options/options_interfaces.h"

#include <atomic>
#include <mutex>

#include "core/foundation/metadata/class_info.h"
#include "core/foundation/services/custom_action_defs.h"
#include "core/base/exceptions.h"
#include "core/base/variant.h"

namespace taskelo {

namespace {

// Text enciphered under one algorithm has to be deciphered under the same one, so this must be set
// before enciphered values are read.
std::atomic<TCryptoAlgorithm> g_default_algorithm{TCryptoAlgorithm::Blowfish};

std::mutex g_hooks_lock;
std::function<IStringExpandPtr()> g_expand_factory;                                // guarded by g_hooks_lock
std::function<std::shared_ptr<IZBUserOptionsDef>(const String&)> g_options_def_lookup;  // guarded by g_hooks_lock

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
// The bytes are joined unsigned and then cast, so F0 FF FF FF becomes 0xFFFFFFF0 and reads as -16.
std::int32_t LittleEndian32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
                                   (std::uint32_t{p[3]} << 24));
}

}  // namespace

TASKELO_DEFINE_META(TZBOptionsObject, void) { meta.Abstract(); }

// Nothing is saved here: changes not yet written by SaveOptions are lost with the object.
TZBOptionsObject::~TZBOptionsObject() { FModfied = false; }

void TZBOptionsObject::SaveOptions(const IZBOptionsWriterPtr&) { FModfied = false; }
void TZBOptionsObject::LoadOptions(const IZBOptionsReaderPtr&) { FModfied = false; }

String TZBOptionsObject::GetScriptOptionsName() const { return u"|" + GetOptionsName() + u"|"; }
String TZBOptionsObject::GetOptionsName() const { return GetClass().GetName(); }
String TZBOptionsObject::GetOptionsCategory() const { return GetClass().GetCategory(); }
String TZBOptionsObject::GetSearchKeyWords() const { return GetClass().RegGetSearchKeyWords(); }

String TZBOptionsObject::EncryptString(const String& value) {
  return TCryptoUtils::EncryptString(CryptoAlgorithm(), value);
}
String TZBOptionsObject::DecryptString(const String& value) {
  return TCryptoUtils::DecryptString(CryptoAlgorithm(), value);
}
TCryptoAlgorithm TZBOptionsObject::CryptoAlgorithm() noexcept { return g_default_algorithm.load(); }
void TZBOptionsObject::SetCryptoAlgorithm(TCryptoAlgorithm value) noexcept { g_default_algorithm.store(value); }

bool IsOptionBitmapSize16(const std::vector<std::uint8_t>& p) noexcept {
  static const std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The size check comes first because the height occupies bytes 20 to 23, so 24 bytes are the
  // least that can be read; the BMP branch needs 26, its height ending at byte 25.
  if (p.size() >= 24 && std::equal(kPng, kPng + 8, p.begin()))
    return BigEndian32(&p[16]) == 16 && BigEndian32(&p[20]) == 16;
  if (p.size() >= 26 && p[0] == 'B' && p[1] == 'M') {
    // A bottom-up bitmap stores a positive height, a top-down one a negative height.
    const std::int32_t h = LittleEndian32(&p[22]);
    return LittleEndian32(&p[18]) == 16 && (h == 16 || h == -16);
  }
  return false;
}

void TOptionInfo::AddPageClasses(const std::vector<TOptionPageClass>& pages) {
  FPageClasses.insert(FPageClasses.end(), pages.begin(), pages.end());
}

void SetOptionStringExpandFactory(std::function<IStringExpandPtr()> factory) {
  std::lock_guard<std::mutex> hold(g_hooks_lock);
  g_expand_factory = std::move(factory);
}

IStringExpandPtr CreateOptionStringExpand() {
  std::function<IStringExpandPtr()> factory;
  {
    std::lock_guard<std::mutex> hold(g_hooks_lock);
    // Copied under the lock and called after its release, so a factory that itself uses these
    // hooks does not deadlock on the non-recursive mutex.
    factory = g_expand_factory;
  }
  if (!factory) throw EInvalidOperation(u"No string expander over the global variables is installed");
  return factory();
}

void SetUserOptionsDefLookup(std::function<std::shared_ptr<IZBUserOptionsDef>(const String&)> lookup) {
  std::lock_guard<std::mutex> hold(g_hooks_lock);
  g_options_def_lookup = std::move(lookup);
}

std::shared_ptr<IZBUserOptionsDef> FindUserOptionsDef(const String& optionsGUID) {
  std::function<std::shared_ptr<IZBUserOptionsDef>(const String&)> lookup;
  {
    std::lock_guard<std::mutex> hold(g_hooks_lock);
    lookup = g_options_def_lookup;
  }
  // The lookup receives the GUID in lower case, so an installed function has to compare against
  // lower-case keys.
  return lookup ? lookup(LowerCase(optionsGUID)) : nullptr;
}

TASKELO_DEFINE_META(TOptionsAPIGlobalWrapper, void) {
  meta.Method(u"GetOptionsObject", &TOptionsAPIGlobalWrapper::GetOptionsObject, {u"Name"});
}

Variant TOptionsAPIGlobalWrapper::GetOptionsObject(const String& name) {
  auto options = OptionsService()->SearchOptionsObject(name);
  return options ? Variant(IInterfacePtr(options)) : Variant::Null();
}

}  // namespace taskelo

/*
 * Both directions of this zip layer turn libzip's return codes into EZipException and let
 * scope-bound owners release its handles on every exit path. Reading goes from the archive to an
 * entry index, then through checks on the stored name, size and encryption, and only then to a
 * counted streaming loop. Building goes the other way: an archive is written into a memory source,
 * closed, and its bytes read back from that source. Each of the two calls LoadZip before any other
 * libzip function, because the forwarded functions have no address until then.
 */
#include "platform/zip/zip_archive.h"

#include <algorithm>
#include <memory>
#include <string>

#include "core/base/format.h"
#include "core/base/scope_exit.h"
#include "platform/zip/zip_api.h"

namespace taskelo {

namespace {

// Discards instead of closing, so an exception during building drops the pending changes without
// writing them, and a read-only archive has nothing to write.
struct TZipCloser {
  void operator()(zip_t* za) const noexcept { zip_discard(za); }
};
struct TZipFileCloser {
  void operator()(zip_file_t* f) const noexcept { zip_fclose(f); }
};

// Converts the text while the error object still owns it, so callers can run zip_error_fini
// straight afterwards.
String ErrorText(zip_error_t* error) { return FromUTF8(zip_error_strerror(error)); }

}  // namespace

bool IsSafeZipEntryName(StringView name) {
  if (name.empty()) return false;
  if (name[0] == u'/' || name[0] == u'\\') return false;
  if (name.size() >= 2 && name[1] == u':') return false;
  std::size_t start = 0;
  // Both separators split the name, whatever the platform: "a\..\b" yields "a" and then "..", and
  // is refused, while "a..b" is one component and passes. The last component sets start to size +
  // 1, which ends the loop; start equal to size is just the empty piece after a trailing
  // separator.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of(u"/\\", start);
    if (end == StringView::npos) end = name.size();
    if (name.substr(start, end - start) == u"..") return false;
    start = end + 1;
  }
  return true;
}

bool ReadZipEntry(const String& archiveFile, const String& entryName, const String& password,
                  std::uint64_t maxBytes, TBytes& data, String& readEntryName) {
  // Cleared before anything can fail, so no earlier result survives. An exception during the read
  // loop can still leave part of the entry in data.
  data.clear();
  readEntryName.clear();
  // libzip is opened here, on first use; without it the archive cannot be opened.
  if (const String& missing = ziplib::LoadZip(); !missing.empty())
    throw EZipException(u"Cannot open the archive " + archiveFile + u" : " + missing);
  int code = 0;
  std::unique_ptr<zip_t, TZipCloser> za(zip_open(ToUTF8(archiveFile).c_str(), ZIP_RDONLY, &code));
  if (!za) {
    // There is no archive handle to ask for the reason, so a temporary error object turns the bare
    // code into text.
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const String reason = ErrorText(&error);
    zip_error_fini(&error);
    throw EZipException(u"Cannot open the archive " + archiveFile + u" : " + reason);
  }
  zip_int64_t index = zip_name_locate(za.get(), ToUTF8(entryName).c_str(), 0);
  if (index < 0) {
    if (zip_get_num_entries(za.get(), 0) <= 0) return false;
    index = 0;
  }
  const char* rawName = zip_get_name(za.get(), static_cast<zip_uint64_t>(index), 0);
  // The stored name is checked, not the requested one, since the fallback may have picked another
  // entry. A null name becomes empty and is refused as well.
  readEntryName = rawName ? FromUTF8(rawName) : String();
  if (!IsSafeZipEntryName(readEntryName))
    throw EZipException(u"The archive " + archiveFile + u" holds an unsafe entry name : " + readEntryName);
  const auto tooLarge = [&] {
    return EZipException(Format(u"The entry %s of the archive %s is larger than the limit of %d bytes",
                                {readEntryName, archiveFile, static_cast<std::int64_t>(maxBytes)}));
  };
  const auto cannotRead = [&](const String& reason) {
    return EZipException(u"Cannot read " + readEntryName + u" from the archive " + archiveFile + u" : " + reason);
  };
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za.get(), static_cast<zip_uint64_t>(index), 0, &st) != 0)
    throw cannotRead(ErrorText(zip_get_error(za.get())));
  // The central directory gives every entry's size; a header without one is damaged.
  if (!(st.valid & ZIP_STAT_SIZE)) throw cannotRead(u"The entry's size is missing");
  if (st.size > maxBytes) throw tooLarge();
  // An encryption method libzip cannot undo is refused here: opening such an entry fails inside
  // libzip and leaves what it had set up for reading unreleased.
  const zip_uint16_t method = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) ? st.encryption_method : ZIP_EM_NONE;
  if (method != ZIP_EM_NONE && !zip_encryption_method_supported(method, 0)) {
    zip_error_t error;
    zip_error_init_with_code(&error, ZIP_ER_ENCRNOTSUPP);
    const String reason = ErrorText(&error);
    zip_error_fini(&error);
    throw cannotRead(reason);
  }
  // The password goes only to an entry that is enciphered.
  std::unique_ptr<zip_file_t, TZipFileCloser> file(
      method == ZIP_EM_NONE || password.empty()
          ? zip_fopen_index(za.get(), static_cast<zip_uint64_t>(index), 0)
          : zip_fopen_index_encrypted(za.get(), static_cast<zip_uint64_t>(index), 0, ToUTF8(password).c_str()));
  if (!file) throw cannotRead(ErrorText(zip_get_error(za.get())));
  // libzip inflates whatever the data holds, whatever the header says: the bytes are counted
  // while they stream, and reading stops one byte past the declared size, so a header that lies
  // costs no more than its own claim.
  const std::uint64_t declared = st.size;
  // Room for what the header declares, up to a head start: a claim is not memory to be taken.
  data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(declared, 64u << 20)));
  char buffer[65536];
  for (;;) {
    // data never exceeds declared here, so room is at least 1. With 100000 declared and full
    // reads, the requests are 65536, then 34465, then 1; that last one returns 0 for an honest
    // entry, while an extra byte makes the total 100001 and is refused below.
    const std::uint64_t room = declared - data.size() + 1;
    const zip_int64_t n = zip_fread(file.get(), buffer, std::min<std::uint64_t>(sizeof buffer, room));
    if (n < 0) throw cannotRead(ErrorText(zip_file_get_error(file.get())));
    if (n == 0) break;
    if (data.size() + static_cast<std::uint64_t>(n) > declared)
      throw cannotRead(Format(u"The entry holds more than its declared size of %d bytes",
                              {static_cast<std::int64_t>(declared)}));
    data.insert(data.end(), buffer, buffer + n);
  }
  if (data.size() != declared)
    throw cannotRead(Format(u"The entry holds %d bytes where its header declares %d",
                            {static_cast<std::int64_t>(data.size()), static_cast<std::int64_t>(declared)}));
  return true;
}

TBytes BuildSingleEntryZip(const String& entryName, const TBytes& data, const String& password) {
  if (const String& missing = ziplib::LoadZip(); !missing.empty())
    throw EZipException(u"Cannot create an archive : " + missing);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* memory = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!memory) {
    const String reason = ErrorText(&error);
    zip_error_fini(&error);
    throw EZipException(u"Cannot create an archive : " + reason);
  }
  // The opened archive takes over one reference and drops it when closed; this second one keeps
  // the written bytes readable after zip_close.
  zip_source_keep(memory);
  const auto freeMemory = ScopeExit([memory]() noexcept { zip_source_free(memory); });
  zip_t* za = zip_open_from_source(memory, ZIP_TRUNCATE, &error);
  if (!za) {
    const String reason = ErrorText(&error);
    zip_error_fini(&error);
    throw EZipException(u"Cannot create an archive : " + reason);
  }
  std::unique_ptr<zip_t, TZipCloser> guard(za);
  // Reads the error from za, so it may be used only while the archive is open. It always throws,
  // so the code after a call can rely on the check having passed.
  auto fail = [&](const String& what) -> void {
    throw EZipException(what + u" : " + ErrorText(zip_get_error(za)));
  };
  // libzip does not copy these bytes: data must stay unchanged until zip_close has read them.
  zip_source_t* entry = zip_source_buffer(za, data.data(), data.size(), 0);
  if (!entry) fail(u"Cannot add " + entryName + u" to an archive");
  const zip_int64_t index = zip_file_add(za, ToUTF8(entryName).c_str(), entry, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // The archive takes over the source only when the add succeeds.
    zip_source_free(entry);
    fail(u"Cannot add " + entryName + u" to an archive");
  }
  if (!password.empty() &&
      zip_file_set_encryption(za, static_cast<zip_uint64_t>(index), ZIP_EM_TRAD_PKWARE, ToUTF8(password).c_str()) < 0)
    fail(u"Cannot encipher " + entryName);
  // The entry is compressed and written here. Success frees za, so the guard must let go of it;
  // failure leaves za valid for the error text and for the guard to discard.
  if (zip_close(za) < 0) fail(u"Cannot write an archive");
  guard.release();
  TBytes result;
  if (zip_source_open(memory) < 0) throw EZipException(u"Cannot read the archive built in memory");
  zip_source_seek(memory, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(memory);
  zip_source_seek(memory, 0, SEEK_SET);
  if (size > 0) {
    result.resize(static_cast<std::size_t>(size));
    const zip_int64_t read = zip_source_read(memory, result.data(), static_cast<zip_uint64_t>(size));
    result.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
  }
  zip_source_close(memory);
  return result;
}

}  // namespace taskelo

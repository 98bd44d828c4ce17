// The libzip functions our zip layer calls, with libzip opened (dlopen) the first time an archive
// is read or built: a process that never touches a zip archive does not load libzip nor what it
// needs (libcrypto, libbz2), whose loading and relocation would cost every start-up a few
// milliseconds.
//
// zip_archive.cpp compiles against <zip.h> as usual, so every call is checked against the real
// declarations. zip_api.cpp defines each function listed below under its own name, private to
// the library, forwarding to the address looked up once libzip is open. Include this header
// instead of <zip.h>, and call LoadZip() before any of the functions; a call to a function
// missing from the list fails to link.
#pragma once

// The API's names hidden in libtaskelo: our definitions never compete with libzip's own exports.
#define ZIP_EXTERN __attribute__((visibility("hidden")))
#include <zip.h>

#include "core/base/strings.h"

// name, parameters, arguments
#define TASKELO_ZIP_FUNCTIONS(X)                                                                          \
  X(zip_open, (const char* n, int f, int* e), (n, f, e))                                                  \
  X(zip_open_from_source, (zip_source_t * s, int f, zip_error_t* e), (s, f, e))                           \
  X(zip_close, (zip_t * z), (z))                                                                          \
  X(zip_discard, (zip_t * z), (z))                                                                        \
  X(zip_get_error, (zip_t * z), (z))                                                                      \
  X(zip_error_init, (zip_error_t * e), (e))                                                               \
  X(zip_error_init_with_code, (zip_error_t * e, int c), (e, c))                                           \
  X(zip_error_fini, (zip_error_t * e), (e))                                                               \
  X(zip_error_strerror, (zip_error_t * e), (e))                                                           \
  X(zip_name_locate, (zip_t * z, const char* n, zip_flags_t f), (z, n, f))                                \
  X(zip_get_num_entries, (zip_t * z, zip_flags_t f), (z, f))                                              \
  X(zip_get_name, (zip_t * z, zip_uint64_t i, zip_flags_t f), (z, i, f))                                  \
  X(zip_stat_init, (zip_stat_t * s), (s))                                                                 \
  X(zip_stat_index, (zip_t * z, zip_uint64_t i, zip_flags_t f, zip_stat_t* s), (z, i, f, s))              \
  X(zip_encryption_method_supported, (zip_uint16_t m, int encode), (m, encode))                           \
  X(zip_fopen_index, (zip_t * z, zip_uint64_t i, zip_flags_t f), (z, i, f))                               \
  X(zip_fopen_index_encrypted, (zip_t * z, zip_uint64_t i, zip_flags_t f, const char* p), (z, i, f, p))   \
  X(zip_fread, (zip_file_t * f, void* b, zip_uint64_t n), (f, b, n))                                      \
  X(zip_fclose, (zip_file_t * f), (f))                                                                    \
  X(zip_file_get_error, (zip_file_t * f), (f))                                                            \
  X(zip_file_add, (zip_t * z, const char* n, zip_source_t* s, zip_flags_t f), (z, n, s, f))               \
  X(zip_file_set_encryption, (zip_t * z, zip_uint64_t i, zip_uint16_t m, const char* p), (z, i, m, p))    \
  X(zip_source_buffer, (zip_t * z, const void* d, zip_uint64_t n, int f), (z, d, n, f))                   \
  X(zip_source_buffer_create, (const void* d, zip_uint64_t n, int f, zip_error_t* e), (d, n, f, e))       \
  X(zip_source_keep, (zip_source_t * s), (s))                                                             \
  X(zip_source_free, (zip_source_t * s), (s))                                                             \
  X(zip_source_open, (zip_source_t * s), (s))                                                             \
  X(zip_source_seek, (zip_source_t * s, zip_int64_t o, int w), (s, o, w))                                 \
  X(zip_source_tell, (zip_source_t * s), (s))                                                             \
  X(zip_source_read, (zip_source_t * s, void* b, zip_uint64_t n), (s, b, n))                              \
  X(zip_source_close, (zip_source_t * s), (s))

namespace taskelo::ziplib {

struct TZipApi {
#define TASKELO_ZIP_FUNCTION_MEMBER(f, params, args) decltype(&::f) f = nullptr;
  TASKELO_ZIP_FUNCTIONS(TASKELO_ZIP_FUNCTION_MEMBER)
#undef TASKELO_ZIP_FUNCTION_MEMBER
};

// Filled once by LoadZip; read without a lock afterwards (every call follows a LoadZip).
extern TZipApi g_api;

// Opens libzip and looks up the table, once for the process (the first caller does the work, the
// others wait for it). Returns an empty text when the functions are ready; otherwise
// "zip support is not available: " and what the loader said, the same on every later call.
const String& LoadZip();

}  // namespace taskelo::ziplib

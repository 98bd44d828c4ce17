#include "core/base/io/data_folder.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#ifndef TASKELO_DATA_FROM_LIBDIR
#error "TASKELO_DATA_FROM_LIBDIR (the data folder relative to the library's folder) comes from the build"
#endif

namespace taskelo {

namespace {

std::string RealPath(const char* path) {
  char* real = ::realpath(path, nullptr);
  if (!real) return std::string();
  std::string result(real);
  std::free(real);
  return result;
}

std::string LibraryFile() {
  Dl_info info{};
  link_map* map = nullptr;
  if (::dladdr1(reinterpret_cast<void*>(&LibraryFile), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) ==
      0)
    return std::string();
  // The main program's entry has no name of its own (the loader reports argv[0], which may be
  // relative or made up): the kernel knows the program's file.
  if (!map || !map->l_name || map->l_name[0] == '\0') return RealPath("/proc/self/exe");
  return RealPath(map->l_name);
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string FindDataFolder(const std::string& library) {
  const std::size_t slash = library.rfind('/');
  if (slash == std::string::npos) return std::string();
  const std::string folder = library.substr(0, slash + 1);
  for (const char* relative : {TASKELO_DATA_FROM_LIBDIR, "../share/taskelo"}) {
    const std::string candidate = folder + relative;
    if (IsFolder(candidate)) return RealPath(candidate.c_str()) + "/";
  }
  return std::string();
}

// The library's file is read while it loads: a plug-in host that dlopens it by a relative name
// and changes its folder afterwards still finds it.
const std::string& CachedLibraryFile() {
  static const std::string file = LibraryFile();
  return file;
}
[[maybe_unused]] const bool kReadAtLoad = !CachedLibraryFile().empty();

}  // namespace

String GetTaskeloLibraryFile() { return FromUTF8(CachedLibraryFile()); }

String GetTaskeloDataFolder() {
  static const String folder = FromUTF8(FindDataFolder(CachedLibraryFile()));
  return folder;
}

}  // namespace taskelo

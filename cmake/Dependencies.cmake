# Every library comes from Debian's packages (scripts/install-deps.sh); each is found once here
# and exposed as an imported target so that the source folders only name what they link.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
# For a library opened by name at run time (dlopen) rather than linked: sets <prefix>_SONAME to
# the shared object name of the library pkg-config found for <prefix>.
function(taskelo_find_soname prefix)
  find_library(${prefix}_LIBRARY NAMES ${${prefix}_LIBRARIES} HINTS ${${prefix}_LIBRARY_DIRS} REQUIRED)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${${prefix}_LIBRARY} OUTPUT_VARIABLE headers ERROR_QUIET)
  if(headers MATCHES "SONAME +([^ \n]+)")
    set(soname ${CMAKE_MATCH_1})
  else()
    get_filename_component(soname ${${prefix}_LIBRARY} REALPATH)
    get_filename_component(soname ${soname} NAME)
  endif()
  set(${prefix}_SONAME ${soname} PARENT_SCOPE)
endfunction()
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-16)
pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
pkg_check_modules(LIBXSLT REQUIRED IMPORTED_TARGET libxslt libexslt)
pkg_check_modules(NETTLE REQUIRED IMPORTED_TARGET nettle)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
# Zip archives (compressed projects). Only its headers are used at build time: the library is
# opened by its shared object name (dlopen) the first time an archive is read or built, so
# processes that never touch one do not load it nor what it needs (libcrypto, libbz2).
pkg_check_modules(LIBZIP REQUIRED libzip)
taskelo_find_soname(LIBZIP)
pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl)
# The console runner's allocator (qxcmd sets its options in code). Left out under the
# sanitizers, which must supply malloc themselves.
if(NOT TASKELO_SANITIZE)
  pkg_check_modules(JEMALLOC REQUIRED IMPORTED_TARGET jemalloc)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/Duktape.cmake)
# The embedded interpreter behind the "Python" script language. Only its headers are used at
# build time: the library is opened by its shared object name (dlopen) the first time a Python
# script runs, so processes that never run one do not load it.
pkg_check_modules(PYTHON3 REQUIRED python3-embed)
taskelo_find_soname(PYTHON3)
# .NET on Mono: the runtime (libmono-2.0, opened only by processes that use .NET) and the C#
# compiler that builds the bridge and test assemblies. Without them the library builds without
# .NET support.
pkg_check_modules(MONO QUIET mono-2)
find_program(MCS_EXECUTABLE mcs)
# The thread sanitizer cannot follow the runtime's own threads and signals: off there by default.
if(MONO_FOUND AND MCS_EXECUTABLE AND NOT TASKELO_SANITIZE MATCHES "thread")
  set(_taskelo_dotnet_default ON)
else()
  set(_taskelo_dotnet_default OFF)
endif()
option(TASKELO_DOTNET ".NET support on Mono (needs libmono-2.0-dev and mono-mcs)" ${_taskelo_dotnet_default})
if(TASKELO_DOTNET)
  if(NOT MONO_FOUND OR NOT MCS_EXECUTABLE)
    message(FATAL_ERROR "TASKELO_DOTNET needs Mono: install libmono-2.0-dev and mono-mcs")
  endif()
  find_library(MONO_LIBRARY NAMES mono-2.0 HINTS ${MONO_LIBRARY_DIRS} REQUIRED)
  # The runtime is opened by its real file name at first use, so linking costs nothing.
  get_filename_component(MONO_LIBRARY_REAL ${MONO_LIBRARY} REALPATH)
  pkg_get_variable(MONO_PREFIX mono-2 prefix)
  get_filename_component(MONO_PREFIX ${MONO_PREFIX} REALPATH)
  pkg_get_variable(MONO_SYSCONFDIR mono-2 sysconfdir)
endif()

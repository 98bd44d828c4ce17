# duktape, built from the source Debian's duktape-dev package ships (/usr/share/duktape: the
# amalgamated duktape.c with its headers), with three options Debian's shared library lacks:
#   - DUK_USE_INTERRUPT_COUNTER and DUK_USE_EXEC_TIMEOUT_CHECK: the executor polls a callback of
#     ours, so another thread can interrupt a running script (an endless loop included);
#   - DUK_USE_CPP_EXCEPTIONS: compiled as C++, duktape throws its errors as C++ exceptions
#     instead of longjmp, so they unwind through our native functions with destructors run.
# The configuration header is copied with those three lines switched on; nothing is downloaded
# and nothing is vendored. One file, about 12 s of compiling (ccache keeps it afterwards).
# duktape_call_site.inc (ours) is compiled in the same unit: it reads what duktape's API does not
# show (the calling function's current instruction, the global environment, property tables).
set(_duk_src_dir /usr/share/duktape)
if(NOT EXISTS ${_duk_src_dir}/duktape.c OR NOT EXISTS ${_duk_src_dir}/duk_config.h)
  message(FATAL_ERROR "duktape source not found in ${_duk_src_dir}: install duktape-dev (scripts/install-deps.sh)")
endif()
set(_duk_gen ${CMAKE_BINARY_DIR}/duktape)
file(MAKE_DIRECTORY ${_duk_gen})
file(READ ${_duk_src_dir}/duk_config.h _duk_config)
foreach(_opt EXEC_TIMEOUT_CHECK INTERRUPT_COUNTER CPP_EXCEPTIONS)
  string(FIND "${_duk_config}" "#undef DUK_USE_${_opt}\n" _pos)
  if(_pos EQUAL -1)
    message(FATAL_ERROR "duk_config.h of duktape-dev has no '#undef DUK_USE_${_opt}' line to switch on")
  endif()
endforeach()
string(REPLACE "#undef DUK_USE_EXEC_TIMEOUT_CHECK\n"
  "#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) taskelo_duk_exec_timeout_check(udata)\nduk_bool_t taskelo_duk_exec_timeout_check(void *udata);\n"
  _duk_config "${_duk_config}")
string(REPLACE "#undef DUK_USE_INTERRUPT_COUNTER\n" "#define DUK_USE_INTERRUPT_COUNTER\n" _duk_config "${_duk_config}")
string(REPLACE "#undef DUK_USE_CPP_EXCEPTIONS\n" "#define DUK_USE_CPP_EXCEPTIONS\n" _duk_config "${_duk_config}")
file(WRITE ${_duk_gen}/duk_config.h.new "${_duk_config}")
file(COPY_FILE ${_duk_gen}/duk_config.h.new ${_duk_gen}/duk_config.h ONLY_IF_DIFFERENT)
file(COPY_FILE ${_duk_src_dir}/duktape.h ${_duk_gen}/duktape.h ONLY_IF_DIFFERENT)
# The source is copied beside the patched header: an #include "duk_config.h" looks in the
# including file's own folder first, which must not be /usr/share/duktape.
file(COPY_FILE ${_duk_src_dir}/duktape.c ${_duk_gen}/duktape.c ONLY_IF_DIFFERENT)
file(COPY_FILE ${CMAKE_CURRENT_LIST_DIR}/duktape_call_site.inc ${_duk_gen}/duktape_call_site.inc ONLY_IF_DIFFERENT)
file(WRITE ${_duk_gen}/duktape_unit.c.new "#include \"duktape.c\"\n#include \"duktape_call_site.inc\"\n")
file(COPY_FILE ${_duk_gen}/duktape_unit.c.new ${_duk_gen}/duktape_unit.c ONLY_IF_DIFFERENT)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${_duk_src_dir}/duk_config.h ${_duk_src_dir}/duktape.h ${_duk_src_dir}/duktape.c
  ${CMAKE_CURRENT_LIST_DIR}/duktape_call_site.inc)

add_library(taskelo_duktape STATIC ${_duk_gen}/duktape_unit.c)
set_source_files_properties(${_duk_gen}/duktape_unit.c PROPERTIES LANGUAGE CXX)
# Third-party code: its own warnings are not ours to fix, and -Werror must not reach it.
target_compile_options(taskelo_duktape PRIVATE -w -Wno-error)
target_include_directories(taskelo_duktape BEFORE PUBLIC ${_duk_gen})
set_target_properties(taskelo_duktape PROPERTIES POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden)
target_link_libraries(taskelo_duktape PUBLIC m)

// The Mono embedding functions the host uses, looked up in the runtime library when it is
// opened (dlopen), so that only processes using .NET load it. Internal to the dotnet folder.
#pragma once

#if TASKELO_HAVE_MONO

#include <mono/jit/jit.h>
#include <mono/metadata/appdomain.h>
#include <mono/metadata/assembly.h>
#include <mono/metadata/class.h>
#include <mono/metadata/loader.h>
#include <mono/metadata/mono-config.h>
#include <mono/metadata/object.h>
#include <mono/metadata/threads.h>

#define TASKELO_MONO_FUNCTIONS(X)                                                                               \
  X(mono_set_dirs) X(mono_config_parse) X(mono_jit_init_version) X(mono_set_signal_chaining)                   \
  X(mono_get_root_domain) X(mono_domain_create_appdomain) X(mono_domain_set) X(mono_domain_get)                \
  X(mono_domain_try_unload) X(mono_domain_assembly_open) X(mono_assembly_get_image) X(mono_class_from_name)    \
  X(mono_class_get_method_from_name) X(mono_class_get_field_from_name) X(mono_runtime_invoke)                  \
  X(mono_thread_attach) X(mono_thread_detach) X(mono_thread_current) X(mono_string_new_utf16) X(mono_string_new_size) \
  X(mono_string_chars) X(mono_string_length) X(mono_value_box) X(mono_object_unbox) X(mono_object_get_class)   \
  X(mono_get_int32_class) X(mono_get_int64_class) X(mono_get_double_class) X(mono_get_boolean_class)           \
  X(mono_get_string_class) X(mono_get_object_class) X(mono_get_single_class) X(mono_get_int16_class)           \
  X(mono_get_byte_class) X(mono_get_uint32_class) X(mono_array_new) X(mono_array_addr_with_size)               \
  X(mono_array_length) X(mono_gchandle_new) X(mono_gchandle_get_target) X(mono_gchandle_free)                  \
  X(mono_add_internal_call) X(mono_object_new) X(mono_field_set_value) X(mono_field_get_value)                 \
  X(mono_gc_wbarrier_set_arrayref) X(mono_get_corlib)

namespace taskelo::mono {

struct TMonoApi {
#define TASKELO_MONO_MEMBER(f) decltype(&::f) f = nullptr;
  TASKELO_MONO_FUNCTIONS(TASKELO_MONO_MEMBER)
#undef TASKELO_MONO_MEMBER
};

// The table, filled once the runtime started (null before).
const TMonoApi* Api();

}  // namespace taskelo::mono

#endif

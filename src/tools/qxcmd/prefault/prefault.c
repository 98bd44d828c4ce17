// Loaded by the dynamic loader into qxcmd before any library is relocated (qxcmd names it as its
// audit module). Relocating libtaskelo writes every page of its 2 MB of read-only-after-start
// tables (vtables, type descriptors); written one by one, each page is a copy-on-write fault of
// its own, and on a virtual machine those cost 15 to 20 us apiece: some 8 ms before main. Asking
// the kernel to make the pages private and writable in one call beforehand does the same work in
// under one millisecond. Nothing else is changed: the loader still relocates and protects them.
//
// Built without the C library (it would be loaded a second time, in the audit namespace), so the
// one system call is made directly.
#define _GNU_SOURCE
#include <elf.h>
#include <link.h>
#include <stdint.h>

enum { cPage = 4096, cSmallest = 16 * cPage, cSysMadvise = 28, cMadvPopulateWrite = 23 };

static long Madvise(uintptr_t start, uintptr_t length, long advice) {
  long result;
  __asm__ volatile("syscall"
                   : "=a"(result)
                   : "a"((long)cSysMadvise), "D"(start), "S"(length), "d"(advice)
                   : "rcx", "r11", "memory");
  return result;
}

__attribute__((visibility("default"))) unsigned int la_version(unsigned int version) { return version; }

__attribute__((visibility("default"))) unsigned int la_objopen(struct link_map* map, Lmid_t lmid, uintptr_t* cookie) {
  (void)lmid;
  (void)cookie;
  // The executable itself is left alone (its address may be 0 when it is not position independent).
  if (map->l_addr == 0) return 0;
  const ElfW(Ehdr)* header = (const ElfW(Ehdr)*)map->l_addr;
  const ElfW(Phdr)* segments = (const ElfW(Phdr)*)(map->l_addr + header->e_phoff);
  for (int i = 0; i < header->e_phnum; ++i) {
    if (segments[i].p_type != PT_GNU_RELRO || segments[i].p_memsz < cSmallest) continue;
    const uintptr_t start = (map->l_addr + segments[i].p_vaddr) & ~(uintptr_t)(cPage - 1);
    const uintptr_t end = (map->l_addr + segments[i].p_vaddr + segments[i].p_memsz + cPage - 1) & ~(uintptr_t)(cPage - 1);
    // An older kernel refuses the advice: the loader then faults the pages in as before.
    (void)Madvise(start, end - start, cMadvPopulateWrite);
  }
  return 0;  // no symbol binding to watch: the loader keeps its fast paths
}

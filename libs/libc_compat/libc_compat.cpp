// The few C-library functions that today's static C++ runtime and unwinder call and that the
// oldest C library the release supports (glibc 2.31) lacks. The release links against that
// C library, so these definitions are the ones the program uses on every system, also where
// the C library has its own: each does what the C library's would, from calls that 2.31 has.
// A test reads the release binary's needed symbol versions, so a newer one cannot slip in
// unseen.

#include <dlfcn.h>  // the record of _dl_find_object, where the C library has it
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#ifndef DLFO_STRUCT_HAS_EH_DBASE
// The record of <dlfcn.h> since glibc 2.35, as x86-64 lays it out (no data base, no count).
struct dl_find_object {
  unsigned long long dlfo_flags;
  void* dlfo_map_start;
  void* dlfo_map_end;
  struct link_map* dlfo_link_map;
  void* dlfo_eh_frame;
  unsigned long long __dlfo_reserved[7];
};
#endif

namespace {

struct Search {
  std::uintptr_t pc;
  dl_find_object* result;
};

int VisitObject(dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<Search*>(data);
  bool holdsPc = false;
  std::uintptr_t low = UINTPTR_MAX, high = 0, ehFrame = 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    std::uintptr_t start = info->dlpi_addr + header.p_vaddr;
    if (header.p_type == PT_LOAD) {
      std::uintptr_t end = start + header.p_memsz;
      if (search->pc >= start && search->pc < end) holdsPc = true;
      if (start < low) low = start;
      if (end > high) high = end;
    } else if (header.p_type == PT_GNU_EH_FRAME) {
      ehFrame = start;
    }
  }
  if (!holdsPc) return 0;
  *search->result = dl_find_object{};
  search->result->dlfo_map_start = reinterpret_cast<void*>(low);
  search->result->dlfo_map_end = reinterpret_cast<void*>(high);
  search->result->dlfo_eh_frame = reinterpret_cast<void*>(ehFrame);
  return 1;
}

}  // namespace

extern "C" {

// Whether the process has only one thread, which lets the C++ runtime skip atomic operations.
// "No" is always correct; it costs those operations only.
char __libc_single_threaded = 0;

// The unwinder's question for each frame of an exception: which loaded object holds this
// address, and where is its table of frames (.eh_frame_hdr). Answered from the loader's list
// of objects, as unwinders asked before this function existed. The link map is not filled
// in: the unwinder reads only the table.
int _dl_find_object(void* pc, dl_find_object* result) noexcept {
  Search search{reinterpret_cast<std::uintptr_t>(pc), result};
  return dl_iterate_phdr(VisitObject, &search) == 1 ? 0 : -1;
}

// Random numbers for std::random_device, from the kernel. Like the C library's own, it never
// fails: with no source of randomness at all the process ends.
std::uint32_t arc4random() noexcept {
  std::uint32_t value;
  for (;;) {
    ssize_t n = getrandom(&value, sizeof value, 0);
    if (n == static_cast<ssize_t>(sizeof value)) return value;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != ENOSYS) break;
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    n = read(fd, &value, sizeof value);
    close(fd);
    if (n == static_cast<ssize_t>(sizeof value)) return value;
    break;
  }
  std::abort();
}

}  // extern "C"

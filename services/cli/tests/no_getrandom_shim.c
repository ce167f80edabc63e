// Loaded into the tool by the random-source tests (LD_PRELOAD): the system has no getrandom, as
// on old kernels and in sandboxes that filter system calls, and, when
// TARVANE_TEST_NO_URANDOM is set, no /dev/urandom either.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

ssize_t getrandom(void* buffer, size_t size, unsigned int flags) {
  (void)buffer;
  (void)size;
  (void)flags;
  errno = ENOSYS;
  return -1;
}

static int Refused(const char* path) {
  return getenv("TARVANE_TEST_NO_URANDOM") != NULL && strcmp(path, "/dev/urandom") == 0;
}

typedef int (*OpenFunc)(const char*, int, ...);

static int OpenWith(const char* name, const char* path, int flags, mode_t mode) {
  if (Refused(path)) {
    errno = ENOENT;
    return -1;
  }
  OpenFunc next = (OpenFunc)dlsym(RTLD_NEXT, name);
  if (next == NULL) {
    errno = ENOSYS;
    return -1;
  }
  return next(path, flags, mode);
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(args, mode_t) : 0;
  va_end(args);
  return OpenWith("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(args, mode_t) : 0;
  va_end(args);
  return OpenWith("open64", path, flags, mode);
}

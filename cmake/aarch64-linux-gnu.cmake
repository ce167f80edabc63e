# Cross-building the Linux programs for arm64 (aarch64) with Debian's cross compiler, against
# Debian 11's arm64 C library (cmake/libc_floor.cmake, with the root that scripts/libc-root
# unpacks).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER ${CMAKE_LIBRARY_ARCHITECTURE}-gcc)
set(CMAKE_CXX_COMPILER ${CMAKE_LIBRARY_ARCHITECTURE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${CMAKE_LIBRARY_ARCHITECTURE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs that run during the build (the manual pages' generator, the tool writing its
# completion files) run under qemu's user emulation: this machine runs no arm64 program by
# itself. cmake/libc_floor.cmake adds the root that they run in.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)

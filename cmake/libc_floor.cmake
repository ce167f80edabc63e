# The Linux programs that ship (the tool, and the emulator) are compiled and linked against the
# C library of the oldest distribution the release supports: Debian 11's glibc 2.31, which
# scripts/libc-root unpacks into a build root. Today's compiler and its static C++ runtime are
# used as they are; the few newer C-library functions that runtime calls get replacements of
# our own (libs/libc_compat). One binary then runs on glibc 2.31 and every newer one.
#
# The tests, benchmarks and build-time tools link this machine's C library as usual, so each
# shipped program is built from copies of the libraries it needs (NAME_libc_floor), compiled
# against the old C library; both sets are built from the same sources.
set(TARVANE_LIBC_ROOT "" CACHE PATH
    "Build root with the oldest supported C library (scripts/libc-root makes it); empty: none")

if(TARVANE_LIBC_ROOT)
  if(NOT EXISTS ${TARVANE_LIBC_ROOT}/.made)
    message(FATAL_ERROR "No C library build root in ${TARVANE_LIBC_ROOT}: run scripts/libc-root "
                        "(scripts/setup does), or configure with -DTARVANE_LIBC_ROOT= for a "
                        "build against this machine's C library")
  endif()
  # The libraries' folder of the build root, by its multiarch name.
  set(multiarch ${CMAKE_LIBRARY_ARCHITECTURE})
  if(NOT multiarch)
    set(multiarch x86_64-linux-gnu)
  endif()
  # libcurl's headers are this machine's (the library itself is loaded at run time, and its
  # options are checked then; its headers are the same for every processor). zlib, linked in,
  # is this machine's in a native build and the build root's (Debian 11's arm64 one) in a
  # cross build. Only they, not the rest of this machine's include folders, join the old C
  # library's headers.
  if(CMAKE_CROSSCOMPILING)
    find_path(TARVANE_CURL_INCLUDE_DIR curl/curl.h PATHS /usr/include/x86_64-linux-gnu /usr/include
              NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    set(TARVANE_ZLIB_INCLUDE_DIR ${TARVANE_LIBC_ROOT}/usr/include)
  else()
    find_path(TARVANE_CURL_INCLUDE_DIR curl/curl.h REQUIRED)
    find_path(TARVANE_ZLIB_INCLUDE_DIR zlib.h REQUIRED)
  endif()
  set(curl_headers ${CMAKE_BINARY_DIR}/libc_floor_include)
  file(MAKE_DIRECTORY ${curl_headers})
  file(CREATE_LINK ${TARVANE_CURL_INCLUDE_DIR}/curl ${curl_headers}/curl SYMBOLIC)
  foreach(header zlib.h zconf.h)
    file(CREATE_LINK ${TARVANE_ZLIB_INCLUDE_DIR}/${header} ${curl_headers}/${header} SYMBOLIC)
  endforeach()
  set(libdir ${TARVANE_LIBC_ROOT}/usr/lib/${multiarch})
  set(TARVANE_LIBC_FLOOR_COMPILE_OPTIONS --sysroot=${TARVANE_LIBC_ROOT} -isystem ${curl_headers})
  if(CMAKE_CROSSCOMPILING)
    # The cross build links the build root's static zlib.
    set(ZLIB_INCLUDE_DIR ${curl_headers} CACHE PATH "zlib's headers" FORCE)
    set(ZLIB_LIBRARY ${libdir}/libz.a CACHE FILEPATH "zlib, linked in" FORCE)
    # The cross compiler searches its own C library's headers (glibc 2.36) before those of
    # the --sysroot: the shipped programs get its C++ headers and the build root's C headers
    # only.
    # ("SHELL:": the options are not merged as repeats of one another.)
    set(TARVANE_LIBC_FLOOR_COMPILE_OPTIONS -nostdinc)
    foreach(dir IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
      if(NOT dir STREQUAL "/usr/${multiarch}/include" AND NOT dir STREQUAL "/usr/include")
        list(APPEND TARVANE_LIBC_FLOOR_COMPILE_OPTIONS "SHELL:-isystem ${dir}")
      endif()
    endforeach()
    list(APPEND TARVANE_LIBC_FLOOR_COMPILE_OPTIONS "SHELL:-isystem ${curl_headers}"
         "SHELL:-isystem ${TARVANE_LIBC_ROOT}/usr/include/${multiarch}"
         "SHELL:-isystem ${TARVANE_LIBC_ROOT}/usr/include" --sysroot=${TARVANE_LIBC_ROOT})
  else()
    # Debian 11's libcurl, which the tests load in the place of this machine's.
    set(TARVANE_OLD_LIBCURL_DIR ${TARVANE_LIBC_ROOT}-libcurl)
    if(NOT EXISTS ${TARVANE_OLD_LIBCURL_DIR}/.made)
      message(FATAL_ERROR "No old libcurl in ${TARVANE_OLD_LIBCURL_DIR}: run scripts/libc-root")
    endif()
  endif()
  # -B: the start files (crt1.o, crti.o) of the old C library, not this machine's. -pthread:
  # threads are a library of their own there (this machine's C library has them inside, so
  # the thread package that CMake finds here adds nothing). The C++ runtime and the unwinder
  # are linked in: the old systems' shared ones are older than the compiler's.
  set(TARVANE_LIBC_FLOOR_LINK_OPTIONS --sysroot=${TARVANE_LIBC_ROOT} -B${libdir}/ -L${libdir}
      -L${TARVANE_LIBC_ROOT}/lib/${multiarch} -pthread -static-libstdc++ -static-libgcc)
  if(CMAKE_CROSSCOMPILING)
    # A cross build has no C library of this machine's to build the rest against: every
    # program in it (the shipped ones, the manual pages' generator, the unit tests) is built
    # against the build root, with no copies of the libraries, and runs under qemu in it.
    add_compile_options(${TARVANE_LIBC_FLOOR_COMPILE_OPTIONS})
    add_link_options(${TARVANE_LIBC_FLOOR_LINK_OPTIONS})
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CROSSCOMPILING_EMULATOR} -L ${TARVANE_LIBC_ROOT})
  endif()
elseif(CMAKE_CROSSCOMPILING AND NOT WIN32)
  message(FATAL_ERROR "A cross build for Linux needs the build root of its C library: "
                      "-DTARVANE_LIBC_ROOT=build-libc/debian-11-arm64 (scripts/libc-root makes it)")
endif()

# A copy of library NAME (and, through its links, of the libraries of ours it links) built
# against the old C library: NAME_libc_floor.
function(tarvane_libc_floor_copy name)
  set(copy ${name}_libc_floor)
  if(TARGET ${copy})
    return()
  endif()
  get_target_property(sources ${name} SOURCES)
  get_target_property(dir ${name} SOURCE_DIR)
  set(files)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} OUTPUT_VARIABLE file)
    list(APPEND files ${file})
  endforeach()
  add_library(${copy} STATIC EXCLUDE_FROM_ALL ${files})
  get_target_property(includes ${name} INCLUDE_DIRECTORIES)
  get_target_property(interface ${name} INTERFACE_INCLUDE_DIRECTORIES)
  target_include_directories(${copy} PRIVATE ${includes})
  if(interface)
    target_include_directories(${copy} INTERFACE ${interface})
  endif()
  target_compile_options(${copy} PRIVATE ${TARVANE_LIBC_FLOOR_COMPILE_OPTIONS})
  get_target_property(links ${name} LINK_LIBRARIES)
  foreach(link IN LISTS links)
    if(TARGET ${link})
      get_target_property(imported ${link} IMPORTED)
    else()
      set(imported TRUE)
    endif()
    if(imported)
      target_link_libraries(${copy} PUBLIC ${link})
    else()
      tarvane_libc_floor_copy(${link})
      target_link_libraries(${copy} PUBLIC ${link}_libc_floor)
    endif()
  endforeach()
endfunction()

# Builds EXECUTABLE against the old C library when there is a build root, linking the copies
# of LIBRARIES; otherwise links LIBRARIES themselves. Sets EXECUTABLE_LIBRARIES to the
# libraries linked.
function(tarvane_link_libc_floor executable)
  if(NOT TARVANE_LIBC_ROOT OR CMAKE_CROSSCOMPILING)
    target_link_libraries(${executable} PRIVATE ${ARGN})
    set(${executable}_LIBRARIES ${ARGN} PARENT_SCOPE)
    if(TARVANE_LIBC_ROOT)
      tarvane_libc_compat(${executable})
    endif()
    return()
  endif()
  set(linked)
  foreach(library IN LISTS ARGN)
    tarvane_libc_floor_copy(${library})
    list(APPEND linked ${library}_libc_floor)
  endforeach()
  target_link_libraries(${executable} PRIVATE ${linked})
  set(${executable}_LIBRARIES ${linked} PARENT_SCOPE)
  tarvane_libc_compat(${executable})
  target_compile_options(${executable} PRIVATE ${TARVANE_LIBC_FLOOR_COMPILE_OPTIONS})
  target_link_options(${executable} PRIVATE ${TARVANE_LIBC_FLOOR_LINK_OPTIONS})
endfunction()

# Links the replacements of newer C-library functions into EXECUTABLE, which is built against
# the old C library.
function(tarvane_libc_compat executable)
  target_sources(${executable} PRIVATE ${PROJECT_SOURCE_DIR}/libs/libc_compat/libc_compat.cpp)
endfunction()

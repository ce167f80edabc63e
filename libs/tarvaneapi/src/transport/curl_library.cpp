/*
 * Loads libcurl at run time and fills one static table of function pointers, through which the
 * rest of the layer calls it. LoadCurl guards Load with a once_flag and keeps the outcome, so
 * later callers get the same table or the same failure text without another attempt. A table is
 * handed out only after the required names are bound and global_init has succeeded.
 */
#include "transport/curl_library.hpp"

#include <dlfcn.h>

#include <mutex>

namespace tarvaneapi::transport {
namespace {

// F is deduced from the slot, so the cast gives the symbol that member's type; nothing checks that
// name and signature agree.
template <class F>
bool Bind(void* handle, F& slot, const char* name) {
  void* symbol = dlsym(handle, name);
  slot = reinterpret_cast<F>(symbol);
  return symbol != nullptr;
}

std::expected<const CurlLibrary*, std::string> Load() {
  // RTLD_NOW makes unresolved symbols fail here instead of at a later call.
  void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror clears its message when read, so it is called once and the result kept.
    const char* why = dlerror();
    return std::unexpected(std::string("cannot load libcurl: ") + (why ? why : "unknown error"));
  }
  // Static, because callers hold the returned pointer after Load ends.
  static CurlLibrary lib;
  // The chain stops at the first missing name and leaves the later slots null.
  bool ok = Bind(handle, lib.global_init, "curl_global_init") &&
            Bind(handle, lib.easy_init, "curl_easy_init") &&
            Bind(handle, lib.easy_setopt, "curl_easy_setopt") &&
            Bind(handle, lib.easy_getinfo, "curl_easy_getinfo") &&
            Bind(handle, lib.easy_cleanup, "curl_easy_cleanup") &&
            Bind(handle, lib.easy_strerror, "curl_easy_strerror") &&
            Bind(handle, lib.multi_init, "curl_multi_init") &&
            Bind(handle, lib.multi_setopt, "curl_multi_setopt") &&
            Bind(handle, lib.multi_add_handle, "curl_multi_add_handle") &&
            Bind(handle, lib.multi_remove_handle, "curl_multi_remove_handle") &&
            Bind(handle, lib.multi_perform, "curl_multi_perform") &&
            Bind(handle, lib.multi_poll, "curl_multi_poll") &&
            Bind(handle, lib.multi_info_read, "curl_multi_info_read") &&
            Bind(handle, lib.slist_append, "curl_slist_append") &&
            Bind(handle, lib.slist_free_all, "curl_slist_free_all") &&
            Bind(handle, lib.url, "curl_url") && Bind(handle, lib.url_dup, "curl_url_dup") &&
            Bind(handle, lib.url_cleanup, "curl_url_cleanup") &&
            Bind(handle, lib.url_set, "curl_url_set") &&
            Bind(handle, lib.url_get, "curl_url_get") && Bind(handle, lib.free, "curl_free");
  // Its result is ignored: the load succeeds without this function, so callers must test the slot
  // for null.
  Bind(handle, lib.url_strerror, "curl_url_strerror");
  if (!ok) return std::unexpected(std::string("cannot load libcurl: it lacks needed functions"));
  if (lib.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    return std::unexpected(std::string("cannot load libcurl: initialisation failed"));
  }
  // The library stays loaded for the life of the process.
  return &lib;
}

}  // namespace

std::expected<const CurlLibrary*, std::string> LoadCurl() {
  static std::once_flag once;
  static std::expected<const CurlLibrary*, std::string> loaded;
  std::call_once(once, [] { loaded = Load(); });
  return loaded;
}

}  // namespace tarvaneapi::transport

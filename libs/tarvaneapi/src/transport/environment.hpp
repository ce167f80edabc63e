// The process's environment as the HTTPS layer reads it: proxies and trusted roots.
#pragma once

#include <string>

namespace tarvaneapi::transport {

// An environment variable's value in UTF-8, or the empty text when it is unset. On Windows it
// comes from the process's UTF-16 environment; elsewhere it is the bytes as they were set.
std::string EnvironmentVariable(const char* name);

}  // namespace tarvaneapi::transport

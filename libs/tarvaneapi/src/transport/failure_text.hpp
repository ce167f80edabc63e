// The pieces of the failure texts of the HTTPS layer: the method label and quoting.
#pragma once

#include <string>
#include <string_view>

namespace tarvaneapi::transport {

// The method as failure texts name it: first letter upper case, the rest lower; "Get" for "".
std::string MethodLabel(std::string_view method);

// The text in double quotes; quotes, backslashes, control bytes and bytes that are not UTF-8
// are escaped.
std::string Quote(std::string_view text);

}  // namespace tarvaneapi::transport

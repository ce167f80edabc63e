// JSON merge patch (RFC 7386).
#pragma once

#include "tarvaneapi/value.hpp"

namespace tarvane::emulator {

// The target changed by the patch: an object patch merges member by member (null removes a
// member), any other patch replaces the target.
tarvaneapi::Value MergePatch(const tarvaneapi::Value& target, const tarvaneapi::Value& patch);

}  // namespace tarvane::emulator

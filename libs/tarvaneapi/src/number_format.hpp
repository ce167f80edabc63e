// Number forms written straight into a caller's buffer.
#pragma once

namespace tarvaneapi {

// Enough room for either form of any double.
inline constexpr int kNumberBufferSize = 32;

// The short form of the default rendering ("1e+06", "0.0001"); returns the end of the text.
char* WriteShortNumber(char* out, double number);
// The JSON form ("1000000", "1e-7"); returns the end of the text.
char* WriteJSONNumber(char* out, double number);

}  // namespace tarvaneapi

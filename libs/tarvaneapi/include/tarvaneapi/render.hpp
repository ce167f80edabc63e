// The text forms of values: the default rendering ("<nil>", "map[a:1]", "[1 2]", short
// numbers) and the field lookup Str built on it.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "tarvaneapi/render.hpp"
#include "tarvaneapi/value.hpp"

namespace tarvaneapi {

// The default text rendering ("<nil>", "map[a:1]", "[1 2]", short numbers).
std::string Render(const Value& value);
// The short number form of the default rendering ("1e+06", "0.0001").
std::string ShortNumber(double number);

// The text of the value reached through the keys: empty where a step is missing, null or not
// an object; a text unchanged; anything else in the default rendering.
std::string Str(const Object& object, std::initializer_list<std::string_view> keys = {});
template <class... Keys>
requires(sizeof...(Keys) > 0 && (std::is_convertible_v<const Keys&, std::string_view> &&
                                 ...)) std::string Str(const Object& object, const Keys&... keys) {
  return Str(object, {std::string_view(keys)...});
}

}  // namespace tarvaneapi

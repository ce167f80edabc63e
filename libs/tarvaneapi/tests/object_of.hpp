// An object read from JSON text in a test; a text that does not read fails the test.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "tarvaneapi/json.hpp"
#include "tarvaneapi/value.hpp"

namespace tarvaneapi {

inline Object ObjectOf(std::string_view json) {
  auto read = ReadObject(json);
  EXPECT_TRUE(read.has_value()) << json;
  return read.value_or(Object());
}

}  // namespace tarvaneapi

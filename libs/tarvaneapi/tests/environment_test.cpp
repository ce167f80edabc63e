// The environment as the library and the tool read it: UTF-8 on every system.
#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#endif

#include <gtest/gtest.h>

#include "tarvaneapi/environment.hpp"

namespace tarvaneapi {
namespace {

TEST(EnvironmentTest, ValuesComeAsUtf8) {
  const std::string values[] = {"http://proxy:3128", "http://pr\u00f6xy.example:3128/\u2713",
                                std::string(3000, 'x')};
  for (const std::string& value : values) {
#ifdef _WIN32
    // Set through the UTF-16 environment, as the system keeps it.
    int size = MultiByteToWideChar(CP_UTF8, 0, value.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, value.c_str(), -1, wide.data(), size);
    ASSERT_TRUE(SetEnvironmentVariableW(L"TARVANE_TEST_PROXY", wide.c_str()));
#else
    ASSERT_EQ(setenv("TARVANE_TEST_PROXY", value.c_str(), 1), 0);
#endif
    EXPECT_EQ(EnvironmentVariable("TARVANE_TEST_PROXY"), value);
  }
#ifdef _WIN32
  SetEnvironmentVariableW(L"TARVANE_TEST_PROXY", nullptr);
#else
  unsetenv("TARVANE_TEST_PROXY");
#endif
  EXPECT_EQ(EnvironmentVariable("TARVANE_TEST_PROXY"), "");
}

}  // namespace
}  // namespace tarvaneapi

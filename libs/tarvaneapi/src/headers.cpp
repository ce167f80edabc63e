#include <algorithm>

#include "tarvaneapi/client.hpp"

namespace tarvaneapi {
namespace {

bool sameName(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return fold(x) == fold(y);
  });
}

}  // namespace

void Headers::Add(std::string_view name, std::string_view value) {
  for (auto& [known, values] : entries_) {
    if (sameName(known, name)) {
      values.emplace_back(value);
      return;
    }
  }
  entries_.push_back({std::string(name), {std::string(value)}});
}

std::string Headers::Get(std::string_view name) const {
  for (const auto& [known, values] : entries_) {
    if (sameName(known, name)) return values.front();
  }
  return "";
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  for (const auto& [known, values] : entries_) {
    if (sameName(known, name)) return values;
  }
  return {};
}

bool Headers::Has(std::string_view name) const {
  return std::ranges::any_of(entries_, [&](const auto& e) { return sameName(e.first, name); });
}

}  // namespace tarvaneapi

/*
 * Keeps each header once under the spelling first added, with its values in order of arrival. An
 * index from the lower-cased name to the entry's position makes every lookup ignore ASCII case.
 */
#include "tarvaneapi/headers.hpp"

#include "tarvaneapi/text.hpp"

namespace tarvaneapi {
void Headers::Add(std::string_view name, std::string_view value) {
  auto [at, added] = index_.try_emplace(text::LowerASCII(name), entries_.size());
  if (!added) {
    entries_[at->second].second.emplace_back(value);
    return;
  }
  // The index already names the position about to be filled; if the append throws, leaving it
  // there would send Find past the end.
  try {
    entries_.push_back({std::string(name), {std::string(value)}});
  } catch (...) {
    index_.erase(at);
    throw;
  }
}

const std::vector<std::string>* Headers::Find(std::string_view name) const {
  auto at = index_.find(text::LowerASCII(name));
  return at == index_.end() ? nullptr : &entries_[at->second].second;
}

std::string Headers::Get(std::string_view name) const {
  const auto* values = Find(name);
  // An entry is created with its first value, so front() has one to return.
  return values ? values->front() : "";
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  const auto* values = Find(name);
  return values ? *values : std::vector<std::string>{};
}

bool Headers::Has(std::string_view name) const {
  return Find(name) != nullptr;
}

}  // namespace tarvaneapi

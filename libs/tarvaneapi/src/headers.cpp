#include "tarvaneapi/client.hpp"

namespace tarvaneapi {
namespace {

std::string folded(std::string_view name) {
  std::string key(name);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

}  // namespace

void Headers::Add(std::string_view name, std::string_view value) {
  auto [at, added] = index_.try_emplace(folded(name), entries_.size());
  if (!added) {
    entries_[at->second].second.emplace_back(value);
    return;
  }
  try {
    entries_.push_back({std::string(name), {std::string(value)}});
  } catch (...) {
    index_.erase(at);
    throw;
  }
}

const std::vector<std::string>* Headers::find(std::string_view name) const {
  auto at = index_.find(folded(name));
  return at == index_.end() ? nullptr : &entries_[at->second].second;
}

std::string Headers::Get(std::string_view name) const {
  const auto* values = find(name);
  return values ? values->front() : "";
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  const auto* values = find(name);
  return values ? *values : std::vector<std::string>{};
}

bool Headers::Has(std::string_view name) const {
  return find(name) != nullptr;
}

}  // namespace tarvaneapi

// The header collection of an HTTP answer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarvaneapi {

// Names compared without regard to case, each name holding one or more values in the order
// they arrived. Names are indexed, so that an answer with a great many of them costs time in
// proportion.
class Headers {
 public:
  void Add(std::string_view name, std::string_view value);
  // The first value of the name, or "" when there is none.
  std::string Get(std::string_view name) const;
  // Every value of the name, in order; empty when there is none.
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  // The names as first received, each with its values, in order of arrival.
  const std::vector<std::pair<std::string, std::vector<std::string>>>& Entries() const {
    return entries_;
  }

 private:
  const std::vector<std::string>* Find(std::string_view name) const;

  std::vector<std::pair<std::string, std::vector<std::string>>> entries_;
  std::unordered_map<std::string, std::size_t> index_;  // lower-case name -> entry
};

}  // namespace tarvaneapi

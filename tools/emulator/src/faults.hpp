// Failures on demand: rules that make chosen requests fail, answer late or lose their answer,
// and chosen operations end failed or cancelled. A rule is a JSON object:
//   requests:   {"method":"POST","path":"/v1/projects/*/volumes","status":503,"retryAfter":2,
//                "delay":"2s","drop":true,"count":3,"share":0.5}
//   operations: {"kind":"volumes","action":"create","end":"failed","count":1,"share":0.5}
// A request rule matches by method ("*" or absent: any) and path pattern ("*" any run of
// characters within a segment, "**" any run at all; absent: every API path), on the path
// without its query. "count" limits a rule to that many applications, after which it is gone;
// "share" applies it to that fraction of the requests (or operations) it matches.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tarvaneapi/value.hpp"

namespace tarvane::emulator {

struct Fault {
  std::string id;            // "f-1", given when the rule is added
  bool operation = false;    // an operation rule (kind, action, end), else a request rule
  std::string method = "*";  // request rules
  std::string path = "/**";
  int status = 0;       // 0: the request is served
  int retryAfter = -1;  // seconds; -1: none (429 and 503 default to 1)
  std::chrono::milliseconds delay{0};
  bool drop = false;
  std::string kind = "*";  // operation rules
  std::string action = "*";
  std::string end;  // "failed" or "cancelled"
  std::optional<std::uint64_t> count;
  double share = 1;
};

// Reads one rule; the failure names the member at fault.
std::expected<Fault, std::string> ReadFault(const tarvaneapi::Value& rule);
// Reads a rule, or a list of rules, from JSON text.
std::expected<std::vector<Fault>, std::string> ReadFaults(std::string_view text);
tarvaneapi::Object FaultObject(const Fault& fault);

// Whether the path matches the pattern ("*": within a segment, "**": anything).
bool PathMatches(std::string_view pattern, std::string_view path);

class Faults {
 public:
  const Fault& Add(Fault fault);
  bool Remove(std::string_view id);
  void Clear() { rules_.clear(); }
  const std::vector<Fault>& Rules() const { return rules_; }

  // The first request rule that applies to this request, counted as applied.
  std::optional<Fault> ForRequest(std::string_view method, std::string_view path,
                                  std::mt19937_64& random);
  // How an operation of the kind and action ends by the rules: "failed", "cancelled" or
  // nothing.
  std::optional<std::string> ForOperation(std::string_view kind, std::string_view action,
                                          std::mt19937_64& random);

 private:
  bool Applies(Fault& fault, std::mt19937_64& random);
  std::vector<Fault> rules_;
  std::uint64_t next_ = 1;
};

}  // namespace tarvane::emulator

/*
 * Turns JSON fault rules into Fault records and decides which rule, if any, hits a given request
 * or operation. ReadFaults splits the text into rules and ReadFault checks each one, so the
 * matching code can rely on their ranges. Faults keeps the rules in the order they were added, and
 * the first one that applies wins. Matching changes state: it uses up counts, drops spent rules
 * and draws from the caller's random engine. No lock is taken here, so threads sharing one Faults
 * must take turns.
 */
#include "faults.hpp"

#include <algorithm>
#include <set>

#include "options.hpp"
#include "tarvaneapi/json.hpp"
#include "tarvaneapi/render.hpp"

namespace tarvane::emulator {

using tarvaneapi::Object;
using tarvaneapi::Value;

namespace {

using Fail = std::unexpected<std::string>;

// The range test comes first because casting a double outside the int64 range is undefined; NaN
// fails it too.
bool IsWhole(const Value& v, double low, double high) {
  return v.IsNumber() && v.AsNumber() >= low && v.AsNumber() <= high &&
         v.AsNumber() == static_cast<double>(static_cast<std::int64_t>(v.AsNumber()));
}

std::string FormatDuration(std::chrono::milliseconds d) {
  return std::to_string(d.count()) + "ms";
}

}  // namespace

bool PathMatches(std::string_view pattern, std::string_view path) {
  if (pattern.empty()) return path.empty();
  // Must be tested before the single star, or "**" would be read as two stars that both stop at a
  // slash.
  if (pattern.starts_with("**")) {
    for (std::size_t skip = 0; skip <= path.size(); ++skip)
      if (PathMatches(pattern.substr(2), path.substr(skip))) return true;
    return false;
  }
  if (pattern.front() == '*') {
    for (std::size_t skip = 0; skip <= path.size(); ++skip) {
      if (PathMatches(pattern.substr(1), path.substr(skip))) return true;
      if (skip < path.size() && path[skip] == '/') break;
    }
    return false;
  }
  return !path.empty() && path.front() == pattern.front() &&
         PathMatches(pattern.substr(1), path.substr(1));
}

std::expected<Fault, std::string> ReadFault(const Value& rule) {
  if (!rule.IsObject() || rule.AsObject().IsAbsent()) return Fail("a fault rule must be an object");
  const Object& o = rule.AsObject();
  // "id" and "remaining" are written by FaultObject; they are accepted here but not read, as Add
  // assigns the ID and the limit comes from "count".
  static const std::set<std::string_view> kMembers = {
      "method", "path", "status", "retryAfter", "delay", "drop",     "kind",
      "action", "end",  "count",  "share",      "id",    "remaining"};
  for (const auto& [name, value] : o.Entries())
    if (!kMembers.contains(name))
      return Fail("unknown member \"" + std::string(name) + "\" in a fault rule");
  Fault f;
  // A non-null "end" makes this an operation rule; otherwise it is a request rule, and members of
  // the other sort are refused.
  f.operation = !o.Get("end").IsNull();
  // Leaves the output untouched when the member is null, so the field's default stands.
  auto text = [&](std::string_view name, std::string& out) -> std::expected<void, std::string> {
    const Value& v = o.Get(name);
    if (v.IsNull()) return {};
    if (!v.IsText() || v.AsText().empty())
      return Fail("\"" + std::string(name) + "\" must be a non-empty text");
    out = v.AsText();
    return {};
  };
  if (f.operation) {
    for (std::string_view name : {"method", "path", "status", "retryAfter", "delay", "drop"})
      if (!o.Get(name).IsNull())
        return Fail("\"" + std::string(name) + "\" does not go with \"end\"");
    if (auto r = text("kind", f.kind); !r) return Fail(r.error());
    if (auto r = text("action", f.action); !r) return Fail(r.error());
    if (auto r = text("end", f.end); !r) return Fail(r.error());
    if (f.end != "failed" && f.end != "cancelled")
      return Fail("\"end\" must be \"failed\" or \"cancelled\"");
    if (f.action != "*" && f.action != "create" && f.action != "update" && f.action != "delete")
      return Fail("\"action\" must be \"create\", \"update\", \"delete\" or \"*\"");
  } else {
    for (std::string_view name : {"kind", "action"})
      if (!o.Get(name).IsNull()) return Fail("\"" + std::string(name) + "\" needs \"end\"");
    if (auto r = text("method", f.method); !r) return Fail(r.error());
    if (auto r = text("path", f.path); !r) return Fail(r.error());
    if (!f.path.starts_with('/') && f.path != "*" && !f.path.starts_with("**"))
      return Fail("\"path\" must begin with /");
    const Value& status = o.Get("status");
    if (!status.IsNull() && !IsWhole(status, 400, 599))
      return Fail("\"status\" must be a whole number from 400 to 599");
    if (!status.IsNull()) f.status = static_cast<int>(status.AsNumber());
    const Value& retry = o.Get("retryAfter");
    if (!retry.IsNull() && !IsWhole(retry, 0, 86400))
      return Fail("\"retryAfter\" must be a whole number of seconds");
    if (!retry.IsNull()) f.retryAfter = static_cast<int>(retry.AsNumber());
    // A negative value means that no wait was given; an explicit 0 is kept, even with 429 or 503.
    if (f.retryAfter < 0 && (f.status == 429 || f.status == 503)) f.retryAfter = 1;
    const Value& delay = o.Get("delay");
    if (!delay.IsNull()) {
      auto d = delay.IsText() ? ParseDuration(delay.AsText())
                              : std::expected<std::chrono::milliseconds, std::string>(
                                    std::unexpected("\"delay\" must be a duration such as \"2s\""));
      if (!d) return Fail(d.error());
      if (*d > std::chrono::minutes(10)) return Fail("\"delay\" must be at most 10m");
      f.delay = *d;
    }
    const Value& drop = o.Get("drop");
    if (!drop.IsNull() && !drop.IsBool()) return Fail("\"drop\" must be true or false");
    f.drop = drop.IsBool() && drop.AsBool();
    // "retryAfter" alone is not enough, and a zero delay counts as none.
    if (f.status == 0 && f.delay.count() == 0 && !f.drop)
      return Fail("a fault rule needs \"status\", \"delay\", \"drop\" or \"end\"");
  }
  const Value& count = o.Get("count");
  // The upper limit is 2^53, up to which a double holds every whole number exactly; the lower
  // limit of 1 keeps the decrement in Applies from wrapping.
  if (!count.IsNull() && !IsWhole(count, 1, 9007199254740992.0))
    return Fail("\"count\" must be a whole number from 1");
  if (!count.IsNull()) f.count = static_cast<std::uint64_t>(count.AsNumber());
  const Value& share = o.Get("share");
  // Written as !(x > 0) so that NaN is refused as well.
  if (!share.IsNull() && (!share.IsNumber() || !(share.AsNumber() > 0) || share.AsNumber() > 1))
    return Fail("\"share\" must be a number above 0 and at most 1");
  if (!share.IsNull()) f.share = share.AsNumber();
  return f;
}

// Accepts one rule or an array of them. The first bad rule fails the whole text, with its position
// counted from 1.
std::expected<std::vector<Fault>, std::string> ReadFaults(std::string_view text) {
  auto value = tarvaneapi::ReadValue(text);
  if (!value) return Fail("not JSON");
  std::vector<Fault> faults;
  if (!value->IsArray()) {
    auto fault = ReadFault(*value);
    if (!fault) return Fail(fault.error());
    faults.push_back(std::move(*fault));
    return faults;
  }
  std::size_t index = 0;
  for (const Value& rule : value->AsArray()) {
    auto fault = ReadFault(rule);
    if (!fault) return Fail("rule " + std::to_string(++index) + ": " + fault.error());
    ++index;
    faults.push_back(std::move(*fault));
  }
  return faults;
}

Object FaultObject(const Fault& f) {
  Object o;
  o.Set("id", f.id);
  if (f.operation) {
    o.Set("kind", f.kind);
    o.Set("action", f.action);
    o.Set("end", f.end);
  } else {
    o.Set("method", f.method);
    o.Set("path", f.path);
    if (f.status) o.Set("status", f.status);
    if (f.retryAfter >= 0) o.Set("retryAfter", f.retryAfter);
    if (f.delay.count() > 0) o.Set("delay", FormatDuration(f.delay));
    if (f.drop) o.Set("drop", true);
  }
  // The count left, not the one first given: a rule with count 3 that has applied once shows 2.
  if (f.count) o.Set("remaining", Value(static_cast<double>(*f.count)));
  if (f.share < 1) o.Set("share", f.share);
  return o;
}

// Overwrites any ID the fault carries. The returned reference points at the stored rule, so it
// must not be used once that rule is removed or spent.
const Fault& Faults::Add(Fault fault) {
  fault.id = "f-" + std::to_string(next_++);
  rules_.push_back(std::move(fault));
  return rules_.back();
}

bool Faults::Remove(std::string_view id) {
  return std::erase_if(rules_, [&](const Fault& f) { return f.id == id; }) > 0;
}

// Call this only after everything else matches, since success uses up one of the count. With share
// 0.25 a draw of 0.1 applies and 0.25 does not; a failed draw leaves the count alone.
bool Faults::Applies(Fault& fault, std::mt19937_64& random) {
  if (fault.share < 1 && std::uniform_real_distribution<double>(0, 1)(random) >= fault.share)
    return false;
  if (fault.count) --*fault.count;
  return true;
}

std::optional<Fault> Faults::ForRequest(std::string_view method, std::string_view path,
                                        std::mt19937_64& random) {
  for (auto rule = rules_.begin(); rule != rules_.end(); ++rule) {
    // Applies stands last so that rules for other requests neither draw nor count down. A rule
    // that loses its draw lets later rules have a try. "*" is compared apart because PathMatches
    // would stop it at a slash.
    if (rule->operation || (rule->method != "*" && rule->method != method) ||
        !(rule->path == "*" || PathMatches(rule->path, path)) || !Applies(*rule, random))
      continue;
    // Copied before the erase below, which destroys the rule.
    Fault applied = *rule;
    // An empty count does not equal 0, so rules without a limit stay.
    if (rule->count == 0u) rules_.erase(rule);
    return applied;
  }
  return std::nullopt;
}

// Works as ForRequest does, but over operation rules, and gives only the end state, "failed" or
// "cancelled" for rules from ReadFault.
std::optional<std::string> Faults::ForOperation(std::string_view kind, std::string_view action,
                                                std::mt19937_64& random) {
  for (auto rule = rules_.begin(); rule != rules_.end(); ++rule) {
    if (!rule->operation || (rule->kind != "*" && rule->kind != kind) ||
        (rule->action != "*" && rule->action != action) || !Applies(*rule, random))
      continue;
    std::string end = rule->end;
    if (rule->count == 0u) rules_.erase(rule);
    return end;
  }
  return std::nullopt;
}

}  // namespace tarvane::emulator

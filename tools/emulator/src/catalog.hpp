// The resource kinds that the emulator keeps inside a project.
#pragma once

#include <span>
#include <string_view>

namespace tarvane::emulator {

struct Kind {
  std::string_view path;    // the collection's path segment ("volumes")
  std::string_view prefix;  // of generated IDs ("vol" gives "vol-3f9a1c2b")
  std::string_view type;    // the singular name in an operation's resourceRef ("volume")
  // Whether `status` is an object with a `phase` (else a plain text).
  bool phased;
  std::string_view ready;  // the status once created
};

// Every kind, in catalog order; "operations" is the last one.
std::span<const Kind> Kinds();
// The kind whose path is the text, or nullptr.
const Kind* FindKind(std::string_view path);

inline constexpr std::string_view kOperationsPath = "operations";
inline constexpr std::string_view kClustersPath = "kubernetes-clusters";

}  // namespace tarvane::emulator

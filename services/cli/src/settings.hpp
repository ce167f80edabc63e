// The tool's settings: the configuration record, its file, and the merge of file and
// environment.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarvane {

// The merged settings, and the record of the configuration file.
struct config {
  std::string APIURL;   // "apiUrl"
  std::string APIKey;   // "apiKey"
  std::string Project;  // "project"

  friend bool operator==(const config&, const config&) = default;
};

// The bytes of the settings file at `path`, or nothing when it is missing or no regular file.
// It gives no settings, and the failure says why in a phrase about "it", when another user owns
// it or group or others can write it (whoever can write it chooses where the key goes), when it
// cannot be read, or when it is larger than 1 MiB.
std::expected<std::optional<std::string>, std::string> ReadSettingsFile(const std::string& path);

// Why the bytes of a settings file give no settings although they are not empty: a byte-order
// mark in front, or no well-formed JSON object. Nothing when they decode or hold only white space.
std::optional<std::string> UndecodableSettings(std::string_view bytes);

// Lays the members of a configuration file over `into`: each field takes the text under its
// exact key, else under a key that differs only in case. Anything that is not a JSON object,
// keys of no field and values that are not texts change nothing.
void ApplyConfigFile(config& into, std::string_view bytes);

// The configuration file, then TARVANE_API_URL, TARVANE_API_KEY and TARVANE_PROJECT where set
// and not empty, then the default API address. A missing, unreadable or malformed file, and
// one that another user owns or that group or others can write, contributes nothing.
config loadConfig();

// <per-user configuration directory>/tarvane/config.json, normalised; the directory is "."
// when the system names none.
std::string configPath();

}  // namespace tarvane

#include "settings.hpp"

#include <cerrno>
#include <filesystem>
#include <optional>

#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "streams.hpp"
#include "tarvaneapi/json.hpp"
#include "tarvaneapi/text.hpp"
#include "tarvaneapi/value.hpp"
#include "version.hpp"

namespace tarvane {

namespace {

// A configuration file is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxConfigFileSize = 1 << 20;

void ApplyMember(const tarvaneapi::Object& object, std::string_view key, std::string& field) {
  if (const auto& exact = object.Get(key); exact.IsText()) {
    field = exact.AsText();
    return;
  }
  for (const auto& [name, value] : object.Entries()) {
    if (value.IsText() && tarvaneapi::text::EqualFoldASCII(name, key)) {
      field = value.AsText();
      return;
    }
  }
}

void ApplyEnvironment(const char* name, std::string& field) {
  if (std::string value = platform::EnvironmentVariable(name); !value.empty()) field = value;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> ReadSettingsFile(const std::string& path) {
  // Non-blocking open, so that a FIFO in its place cannot hang the command.
  int fd = platform::OpenForReading(path, true);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return std::unexpected("cannot read it: " + tarvaneapi::text::SystemErrorText(errno));
  }
  std::expected<std::optional<std::string>, std::string> result = std::nullopt;
  auto info = platform::FileInfoOf(fd);
  if (!info) {
    result = std::unexpected("cannot read it: " + tarvaneapi::text::SystemErrorText(errno));
  } else if (!info->regular) {
    // Nothing to read; a write in its place reports what is there.
  } else if (!info->mine) {
    // Whoever owns it chooses the address that the key is sent to.
    result = std::unexpected("another user owns it");
  } else if (info->sharedWrite) {
    result = std::unexpected("group or others can write it");
  } else {
    std::string data;
    char buffer[8192];
    for (;;) {
      long long n = platform::ReadDescriptor(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        result = std::unexpected("cannot read it: " + tarvaneapi::text::SystemErrorText(errno));
        break;
      }
      if (n == 0) {
        result = std::move(data);
        break;
      }
      data.append(buffer, static_cast<std::size_t>(n));
      if (data.size() > kMaxConfigFileSize) {
        result = std::unexpected("it is larger than 1 MiB");
        break;
      }
    }
  }
  platform::CloseDescriptor(fd);
  return result;
}

std::optional<std::string> UndecodableSettings(std::string_view bytes) {
  if (bytes.starts_with("\xef\xbb\xbf")) return "it starts with a UTF-8 byte-order mark";
  if (bytes.find_first_not_of(" \t\r\n") == std::string_view::npos)
    return std::nullopt;  // no settings to lose
  if (!tarvaneapi::ReadObject(bytes)) return "it is not a valid JSON object";
  return std::nullopt;
}

void ApplyConfigFile(config& into, std::string_view bytes) {
  auto object = tarvaneapi::ReadObject(bytes);
  if (!object) return;
  ApplyMember(*object, "apiUrl", into.APIURL);
  ApplyMember(*object, "apiKey", into.APIKey);
  ApplyMember(*object, "project", into.Project);
}

config loadConfig() {
  config merged;
  if (auto bytes = ReadSettingsFile(configPath()); bytes && *bytes)
    ApplyConfigFile(merged, **bytes);
  ApplyEnvironment("TARVANE_API_URL", merged.APIURL);
  ApplyEnvironment("TARVANE_API_KEY", merged.APIKey);
  ApplyEnvironment("TARVANE_PROJECT", merged.Project);
  if (merged.APIURL.empty()) merged.APIURL = kDefaultAPIURL;
  return merged;
}

std::string configPath() {
  std::string dir = platform::UserConfigDir();
  if (dir.empty()) dir.push_back('.');
  // Paths are UTF-8 text throughout, also where the system's own encoding differs.
  std::filesystem::path base(std::u8string(dir.begin(), dir.end()));
  auto joined = (base / "tarvane" / "config.json").lexically_normal().u8string();
  return std::string(joined.begin(), joined.end());
}

}  // namespace tarvane

#include "configure.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "local_input.hpp"
#include "platform/files.hpp"
#include "version.hpp"

namespace tarvane {

namespace {

constexpr std::size_t lineBufferSize = 4096;
// Long enough for any key; standard input without line breaks must not fill the memory.
constexpr std::size_t maxAnswerBytes = 64 << 10;
constexpr std::size_t shownBytes = 12;

// The length of the white-space character at the start of `s`, or 0: ASCII white space, NEL,
// NBSP and the Unicode space separators.
std::size_t spaceAt(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (s.size() >= 2 && c == 0xc2 && (s[1] == '\x85' || s[1] == '\xa0')) return 2;
  if (s.size() >= 3) {
    unsigned char b1 = static_cast<unsigned char>(s[1]), b2 = static_cast<unsigned char>(s[2]);
    if (c == 0xe1 && b1 == 0x9a && b2 == 0x80) return 3;  // U+1680
    if (c == 0xe2 && b1 == 0x80 && (b2 <= 0x8a || b2 == 0xa8 || b2 == 0xa9 || b2 == 0xaf))
      return 3;                                           // U+2000-200A, 2028/9, 202F
    if (c == 0xe2 && b1 == 0x81 && b2 == 0x9f) return 3;  // U+205F
    if (c == 0xe3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
  }
  return 0;
}

// The length of the white-space character that ends `s`, or 0.
std::size_t spaceBefore(std::string_view s) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n)
    if (spaceAt(s.substr(s.size() - n)) == n) return n;
  return 0;
}

std::string_view trimSpace(std::string_view s) {
  while (std::size_t n = spaceAt(s)) s.remove_prefix(n);
  while (std::size_t n = spaceBefore(s)) s.remove_suffix(n);
  return s;
}

std::string jsonText(std::string_view text) {
  return tarvaneapi::CompactJSON(std::string(text));
}

// A path's text in UTF-8, whatever the system's own encoding of paths.
std::string pathText(const std::filesystem::path& path) {
  auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::filesystem::path pathOf(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::expected<void, std::string> makeFolders(const std::filesystem::path& dir) {
  if (auto info = platform::fileInfo(pathText(dir)); info && info->directory) return {};
  std::filesystem::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    if (prefix == prefix.root_path() || prefix == prefix.root_name()) continue;
    if (platform::makeDirectory(pathText(prefix)) == 0) continue;
    int err = errno;
    if (err == EEXIST || err == EACCES) {
      if (auto info = platform::fileInfo(pathText(prefix))) {
        if (info->directory) continue;
        err = ENOTDIR;
      }
    }
    return std::unexpected(systemError("mkdir", pathText(prefix), err));
  }
  return {};
}

std::expected<void, std::string> writeAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    long long n = platform::writeDescriptor(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(systemError("write", path, errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Removes the temporary files (`prefix` and six letters or digits) that earlier runs, ended
// before their rename, left in `dir`: they hold a key.
void removeLeftovers(const std::filesystem::path& dir, const std::string& prefix) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = pathText(it->path().filename());
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    bool suffix = std::all_of(
        name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
          return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        });
    if (suffix) platform::removeLeftover(pathText(it->path()));
  }
}

}  // namespace

std::expected<std::string, std::string> readLine(lineReader& in) {
  std::string line;
  for (;;) {
    auto end = in.buffered.find('\n');
    std::size_t answer = line.size() + (end == std::string::npos ? in.buffered.size() : end);
    if (answer > maxAnswerBytes) return std::unexpected("an answer is longer than 64 KiB");
    if (end != std::string::npos) {
      line.append(in.buffered, 0, end + 1);
      in.buffered.erase(0, end + 1);
      return line;
    }
    line += in.buffered;
    in.buffered.clear();
    if (in.ended) return line;
    char chunk[lineBufferSize];
    auto n = in.source(chunk, sizeof chunk);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) in.ended = true;
    in.buffered.assign(chunk, *n);
  }
}

std::expected<std::string, std::string> ask(lineReader& in, const tarvaneapi::Writer& out,
                                            std::string_view label, const std::string& current) {
  std::string shown = current.size() > shownBytes ? current.substr(0, shownBytes) + "…" : current;
  std::string prompt(label);
  prompt += " [" + shown + "]: ";
  (void)out(prompt);  // like any prompt, best effort
  auto line = readLine(in);
  if (!line) return std::unexpected(std::move(line.error()));
  std::string_view answer = trimSpace(*line);
  return answer.empty() ? current : std::string(answer);
}

std::string encodeConfigFile(const config& record) {
  return std::string("{\n  \"apiUrl\": ") + jsonText(record.APIURL) +
         ",\n  \"apiKey\": " + jsonText(record.APIKey) +
         ",\n  \"project\": " + jsonText(record.Project) + "\n}";
}

std::expected<std::string, std::string> writeTarget(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path file = pathOf(path);
  // Enough for any sensible chain of links; a loop fails like the system's own.
  constexpr int maxLinks = 40;
  for (int links = 0;; ++links) {
    auto info = platform::linkInfo(pathText(file));
    if (!info || !info->link) return pathText(file);
    if (links == maxLinks) return std::unexpected(systemError("open", path, ELOOP));
    // Another user's link, or one in another user's folder, could point at any file the user
    // can write.
    fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
    auto folder = platform::fileInfo(pathText(dir));
    if (!info->mine || !folder || !folder->mine) {
      return std::unexpected("not following the link " + pathText(file) +
                             ": another user owns it or its folder");
    }
    std::error_code ec;
    fs::path next = fs::read_symlink(file, ec);
    if (ec) return std::unexpected("readlink " + pathText(file) + ": " + ec.message());
    file = next.is_absolute() ? next : dir / next;
  }
}

std::expected<void, std::string> checkSettingsFile(const std::string& path) {
  auto target = writeTarget(path);
  if (!target) return std::unexpected(std::move(target.error()));
  auto bytes = readSettingsFile(*target);
  std::optional<std::string> problem;
  if (!bytes) {
    problem = std::move(bytes.error());
  } else if (*bytes) {
    problem = undecodableSettings(**bytes);
  }
  if (problem) return std::unexpected("not replacing " + *target + ": " + *problem);
  return {};
}

std::expected<void, std::string> saveConfigFile(const std::string& path, std::string_view bytes) {
  namespace fs = std::filesystem;
  fs::path settings = pathOf(path);
  if (auto made = makeFolders(settings.has_parent_path() ? settings.parent_path() : fs::path("."));
      !made)
    return made;

  // A link of the user's own stays in place; its target is replaced.
  auto target = writeTarget(path);
  if (!target) return std::unexpected(std::move(target.error()));
  fs::path file = pathOf(*target);

  unsigned mode = 0600;
  if (auto info = platform::fileInfo(*target)) {
    if (!info->mine) return std::unexpected("not replacing " + *target + ": another user owns it");
    if (info->sharedWrite) {
      return std::unexpected("not replacing " + *target + ": group or others can write it");
    }
    // Write permission on the file itself still decides whether it may be rewritten.
    int probe = platform::openForWriting(*target);
    if (probe < 0) return std::unexpected(systemError("open", path, errno));
    platform::closeDescriptor(probe);
    mode = info->mode & 0600;
  }

  fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
  std::string tempName = pathText(file.filename());
  tempName.insert(tempName.begin(), '.');
  tempName.append(".");
  removeLeftovers(dir, tempName);
  std::string temp = pathText(dir / pathOf(tempName + "XXXXXX"));
  int fd = platform::makeTempFile(temp);  // private to the user
  if (fd < 0) return std::unexpected(systemError("open", path, errno));
  // Keeps a later run from taking it for a leftover until it is renamed.
  int hold = platform::holdTempFile(fd);
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    if (fd >= 0) platform::closeDescriptor(fd);
    platform::removeFile(temp);
    if (hold >= 0) platform::closeDescriptor(hold);
    return std::unexpected(std::move(text));
  };
  if (auto written = writeAll(fd, bytes, path); !written) return fail(written.error());
  if (platform::setFileMode(fd, mode) != 0) return fail(systemError("chmod", path, errno));
  if (platform::syncFile(fd) != 0) return fail(systemError("sync", path, errno));
  int closed = platform::closeDescriptor(fd);
  fd = -1;
  if (closed != 0) return fail(systemError("close", path, errno));
  if (platform::replaceFile(temp, *target) != 0) return fail(systemError("rename", path, errno));
  if (hold >= 0) platform::closeDescriptor(hold);
  platform::syncDirectory(pathText(dir));
  return {};
}

std::expected<void, std::string> configureSettings(config current, const std::string& path,
                                                   const Reader& in, const tarvaneapi::Writer& out,
                                                   const tarvaneapi::Context* context) {
  // What cannot be replaced safely is reported before any question.
  if (auto usable = checkSettingsFile(path); !usable) return usable;
  lineReader lines{.source = in};
  auto key = ask(lines, out, "API key (" + std::string(apiKeyPrefix) + "…)", current.APIKey);
  if (!key) return std::unexpected(std::move(key.error()));
  current.APIKey = std::move(*key);
  auto project = ask(lines, out, "Default project (prj-…)", current.Project);
  if (!project) return std::unexpected(std::move(project.error()));
  current.Project = std::move(*project);
  // An interrupt during the questions keeps the file as it was, whatever was answered.
  if (context != nullptr && context->Done()) return std::unexpected(context->Cause());
  if (auto saved = saveConfigFile(path, encodeConfigFile(current)); !saved) return saved;
  (void)out("saved to " + path + "\n");
  return {};
}

std::unique_ptr<commandline::Command> configureCommand(globals& g) {
  auto command = std::make_unique<commandline::Command>();
  command->usage = "configure";
  command->shortDescription = "Save the API key and the default project";
  command->argRule = commandline::ArgRule::none;
  // The global options are accepted and have no effect here: the record holds the settings
  // of the file and the environment only.
  command->handler = [&g](commandline::Command& self,
                          std::span<const std::string>) -> std::expected<void, std::string> {
    return configureSettings(loadConfig(), configPath(), cancellableInput(*g.context),
                             commandline::streamsOf(self).out, g.context);
  };
  return command;
}

}  // namespace tarvane

#include "configure.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "local_input.hpp"
#include "platform/files.hpp"
#include "tarvaneapi/json.hpp"
#include "tarvaneapi/text.hpp"
#include "version.hpp"

namespace tarvane {

namespace {

constexpr std::size_t kLineBufferSize = 4096;
// Long enough for any key; standard input without line breaks must not fill the memory.
constexpr std::size_t kMaxAnswerBytes = 64 << 10;
constexpr std::size_t kShownBytes = 12;

std::string JsonText(std::string_view text) {
  return tarvaneapi::CompactJSON(std::string(text));
}

// A path's text in UTF-8, whatever the system's own encoding of paths.
std::string PathText(const std::filesystem::path& path) {
  auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::filesystem::path PathOf(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::expected<void, std::string> MakeFolders(const std::filesystem::path& dir) {
  if (auto info = platform::FileInfoOf(PathText(dir)); info && info->directory) return {};
  std::filesystem::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    if (prefix == prefix.root_path() || prefix == prefix.root_name()) continue;
    if (platform::MakeDirectory(PathText(prefix)) == 0) continue;
    int err = errno;
    if (err == EEXIST || err == EACCES) {
      if (auto info = platform::FileInfoOf(PathText(prefix))) {
        if (info->directory) continue;
        err = ENOTDIR;
      }
    }
    return std::unexpected(SystemError("mkdir", PathText(prefix), err));
  }
  return {};
}

std::expected<void, std::string> WriteAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    long long n = platform::WriteDescriptor(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SystemError("write", path, errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The temporary file of a settings file `name` is ".", the name and this, then six letters or
// digits: a name that no person chooses, so that no file of the user's is ever taken for one.
constexpr std::string_view kTempInfix = ".tarvane-unsaved-";
constexpr std::size_t kTempSuffix = 6;

// Whether `bytes` could be what a run wrote into its temporary file before it ended: nothing
// yet, or the start of a record as EncodeConfigFile writes it.
bool WrittenByTheTool(std::string_view bytes) {
  constexpr std::string_view kStart = "{\n  \"apiUrl\": ";
  return bytes.starts_with(kStart) || kStart.starts_with(bytes);
}

// Removes the temporary files (`prefix` and six letters or digits) that earlier runs, ended
// before their rename, left in `dir`: they hold a key. Only the tool's own are removed (see
// platform::RemoveLeftover); every other file stays as it is.
void RemoveLeftovers(const std::filesystem::path& dir, const std::string& prefix) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = PathText(it->path().filename());
    if (name.size() != prefix.size() + kTempSuffix || !name.starts_with(prefix)) continue;
    bool suffix = std::all_of(
        name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
          return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        });
    if (suffix) platform::RemoveLeftover(PathText(it->path()), WrittenByTheTool);
  }
}

}  // namespace

std::expected<std::string, std::string> ReadLine(LineReader& in) {
  std::string line;
  for (;;) {
    auto end = in.buffered.find('\n');
    std::size_t answer = line.size() + (end == std::string::npos ? in.buffered.size() : end);
    if (answer > kMaxAnswerBytes) return std::unexpected("an answer is longer than 64 KiB");
    if (end != std::string::npos) {
      line.append(in.buffered, 0, end + 1);
      in.buffered.erase(0, end + 1);
      return line;
    }
    line += in.buffered;
    in.buffered.clear();
    if (in.ended) return line;
    char chunk[kLineBufferSize];
    auto n = in.source(chunk, sizeof chunk);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) in.ended = true;
    in.buffered.assign(chunk, *n);
  }
}

std::expected<std::string, std::string> Ask(LineReader& in, const tarvaneapi::Writer& out,
                                            std::string_view label, const std::string& current) {
  std::string shown = current.size() > kShownBytes ? current.substr(0, kShownBytes) + "…" : current;
  std::string prompt(label);
  prompt += " [" + shown + "]: ";
  (void)out(prompt);  // like any prompt, best effort
  auto line = ReadLine(in);
  if (!line) return std::unexpected(std::move(line.error()));
  std::string_view answer = tarvaneapi::text::TrimSpace(*line);
  return answer.empty() ? current : std::string(answer);
}

std::string EncodeConfigFile(const config& record) {
  return std::string("{\n  \"apiUrl\": ") + JsonText(record.APIURL) +
         ",\n  \"apiKey\": " + JsonText(record.APIKey) +
         ",\n  \"project\": " + JsonText(record.Project) + "\n}";
}

std::expected<std::string, std::string> WriteTarget(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path file = PathOf(path);
  // Enough for any sensible chain of links; a loop fails like the system's own.
  constexpr int maxLinks = 40;
  for (int links = 0;; ++links) {
    auto info = platform::LinkInfo(PathText(file));
    if (!info || !info->link) return PathText(file);
    if (links == maxLinks) return std::unexpected(SystemError("open", path, ELOOP));
    // Another user's link, or one in another user's folder, could point at any file the user
    // can write.
    fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
    auto folder = platform::FileInfoOf(PathText(dir));
    if (!info->mine || !folder || !folder->mine) {
      return std::unexpected("not following the link " + PathText(file) +
                             ": another user owns it or its folder");
    }
    std::error_code ec;
    fs::path next = fs::read_symlink(file, ec);
    if (ec) return std::unexpected("readlink " + PathText(file) + ": " + ec.message());
    file = next.is_absolute() ? next : dir / next;
  }
}

std::expected<void, std::string> CheckSettingsFile(const std::string& path) {
  auto target = WriteTarget(path);
  if (!target) return std::unexpected(std::move(target.error()));
  auto bytes = ReadSettingsFile(*target);
  std::optional<std::string> problem;
  if (!bytes) {
    problem = std::move(bytes.error());
  } else if (*bytes) {
    problem = UndecodableSettings(**bytes);
  }
  if (problem) return std::unexpected("not replacing " + *target + ": " + *problem);
  return {};
}

std::expected<void, std::string> SaveConfigFile(const std::string& path, std::string_view bytes) {
  namespace fs = std::filesystem;
  fs::path settings = PathOf(path);
  if (auto made = MakeFolders(settings.has_parent_path() ? settings.parent_path() : fs::path("."));
      !made)
    return made;

  // A link of the user's own stays in place; its target is replaced.
  auto target = WriteTarget(path);
  if (!target) return std::unexpected(std::move(target.error()));
  fs::path file = PathOf(*target);

  unsigned mode = 0600;
  if (auto info = platform::FileInfoOf(*target)) {
    if (!info->mine) return std::unexpected("not replacing " + *target + ": another user owns it");
    if (info->sharedWrite) {
      return std::unexpected("not replacing " + *target + ": group or others can write it");
    }
    // Write permission on the file itself still decides whether it may be rewritten.
    int probe = platform::OpenForWriting(*target);
    if (probe < 0) return std::unexpected(SystemError("open", path, errno));
    platform::CloseDescriptor(probe);
    mode = info->mode & 0600;
  }

  fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
  std::string tempName(1, '.');
  tempName.append(PathText(file.filename())).append(kTempInfix);
  RemoveLeftovers(dir, tempName);
  std::string temp = PathText(dir / PathOf(tempName + "XXXXXX"));
  // Private to the user; `hold` keeps other runs' sweeps from taking it for a leftover until it
  // is renamed.
  int hold = -1;
  int fd = platform::MakeTempFile(temp, hold);
  if (fd < 0) return std::unexpected(SystemError("open", path, errno));
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    if (fd >= 0) platform::CloseDescriptor(fd);
    platform::RemoveFile(temp);
    if (hold >= 0) platform::CloseDescriptor(hold);
    return std::unexpected(std::move(text));
  };
  if (auto written = WriteAll(fd, bytes, path); !written) return fail(written.error());
  if (platform::SetFileMode(fd, mode) != 0) return fail(SystemError("chmod", path, errno));
  if (platform::SyncFile(fd) != 0) return fail(SystemError("sync", path, errno));
  int closed = platform::CloseDescriptor(fd);
  fd = -1;
  if (closed != 0) return fail(SystemError("close", path, errno));
  if (platform::RenameOver(temp, *target) != 0) {
    // Either name may be the one that is missing.
    std::string names = temp;
    names.append(" to ").append(*target);
    return fail(SystemError("rename", names, errno));
  }
  if (hold >= 0) platform::CloseDescriptor(hold);
  platform::SyncDirectory(PathText(dir));
  return {};
}

std::expected<void, std::string> ConfigureSettings(config current, const std::string& path,
                                                   const Reader& in, const tarvaneapi::Writer& out,
                                                   const tarvaneapi::Context* context) {
  // What cannot be replaced safely is reported before any question.
  if (auto usable = CheckSettingsFile(path); !usable) return usable;
  LineReader lines{.source = in};
  auto key = Ask(lines, out, "API key (" + std::string(kApiKeyPrefix) + "…)", current.APIKey);
  if (!key) return std::unexpected(std::move(key.error()));
  current.APIKey = std::move(*key);
  auto project = Ask(lines, out, "Default project (prj-…)", current.Project);
  if (!project) return std::unexpected(std::move(project.error()));
  current.Project = std::move(*project);
  // An interrupt during the questions keeps the file as it was, whatever was answered.
  if (context != nullptr && context->Done()) return std::unexpected(context->Cause());
  if (auto saved = SaveConfigFile(path, EncodeConfigFile(current)); !saved) return saved;
  (void)out("saved to " + path + "\n");
  return {};
}

std::unique_ptr<commandline::Command> ConfigureCommand(globals& g) {
  auto command = std::make_unique<commandline::Command>();
  command->useLine = "configure";
  command->shortDescription = "Save the API key and the default project";
  command->argRule = commandline::ArgRule::kNone;
  // The global options are accepted and have no effect here: the record holds the settings
  // of the file and the environment only.
  command->handler = [&g](commandline::Command& self,
                          std::span<const std::string>) -> std::expected<void, std::string> {
    return ConfigureSettings(loadConfig(), configPath(), CancellableInput(*g.context),
                             commandline::StreamsOf(self).out, g.context);
  };
  return command;
}

}  // namespace tarvane

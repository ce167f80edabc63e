#include "state_file.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "tarvaneapi/json.hpp"
#include "tarvaneapi/text.hpp"

namespace tarvane::emulator {

namespace {

using Fail = std::unexpected<std::string>;

// The journal may grow to this size, or to the snapshot's size when larger, before the
// snapshot is rewritten.
constexpr std::size_t kJournalAllowance = 1 << 20;

#ifdef _WIN32
constexpr const char* kSeparators = "/\\";
#else
constexpr const char* kSeparators = "/";
#endif

std::filesystem::path Directory(const std::string& path) {
  std::filesystem::path parent = system::FilePath(path).parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

// "FILE.tmp" of the file's own name (as given, in UTF-8).
std::string TemporaryPrefix(const std::string& path) {
  auto slash = path.find_last_of(kSeparators);
  return path.substr(slash == std::string::npos ? 0 : slash + 1) + ".tmp";
}

std::string TemporaryPath(const std::string& path) {
  auto slash = path.find_last_of(kSeparators);
  return path.substr(0, slash == std::string::npos ? 0 : slash + 1) + TemporaryPrefix(path) +
         std::to_string(system::ProcessId());
}

// Removes "FILE.tmp<digits>" beside the file: left by runs killed while rewriting it.
void RemoveLeftovers(const std::string& path) {
  std::filesystem::path prefix = system::FilePath(TemporaryPrefix(path));
  auto prefixText = prefix.native();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(Directory(path), error)) {
    auto name = entry.path().filename().native();
    if (!name.starts_with(prefixText) || name.size() == prefixText.size() ||
        !std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefixText.size()), name.end(),
                     [](auto c) { return c >= '0' && c <= '9'; }))
      continue;
    std::filesystem::remove(entry.path(), error);
  }
}

}  // namespace

StateFile::StateFile(std::string path, system::File file, std::size_t size)
    : path_(std::move(path)),
      file_(std::move(file)),
      size_(size),
      snapshotSize_(size),
      nextRewrite_(size + std::max(kJournalAllowance, size)) {}

StateFile::~StateFile() = default;

std::expected<std::unique_ptr<StateFile>, std::string> StateFile::Open(const std::string& path) {
  // The lock is taken on the file that the path names when it is taken: a rewrite by the
  // holder can replace the file between our open and our lock, so the check is repeated.
  for (int attempt = 0; attempt < 20; ++attempt) {
    auto file = system::File::OpenOrCreate(path);
    if (!file) return Fail(path + ": " + file.error());
    bool held = false;
    long holder = 0;
    if (auto locked = file->Lock(held, holder); !locked) {
      if (!held && locked.error() == "locked") continue;  // released meanwhile
      if (held && holder > 0)
        return Fail(path + ": in use by another tarvane-emulator (process " +
                    std::to_string(holder) + ")");
      if (held) return Fail(path + ": in use by another tarvane-emulator");
      return Fail(path + ": cannot lock the file: " + locked.error());
    }
    if (!file->IsNamedBy(path)) continue;
    auto size = file->Size();
    if (!size) return Fail(path + ": " + size.error());
    RemoveLeftovers(path);
    return std::unique_ptr<StateFile>(new StateFile(path, std::move(*file), *size));
  }
  return Fail(path + ": the file keeps being replaced by another process");
}

std::expected<std::string, std::string> StateFile::Read() const {
  std::string text;
  char chunk[65536];
  for (std::uint64_t at = 0;;) {
    auto got = file_.ReadAt(chunk, sizeof chunk, at);
    if (!got) return Fail(path_ + ": " + got.error());
    if (*got == 0) return text;
    text.append(chunk, *got);
    at += *got;
  }
}

std::expected<void, std::string> StateFile::Append(std::string_view line) {
  if (dirty_) {
    if (auto cut = file_.Truncate(size_); !cut) return Fail(path_ + ": " + cut.error());
    dirty_ = false;
  }
  auto written = file_.WriteAt(line, size_);
  if (written) written = file_.Sync();
  if (!written) {
    dirty_ = !file_.Truncate(size_);
    return Fail(path_ + ": " + written.error());
  }
  size_ += line.size();
  return {};
}

bool StateFile::RewriteDue() const {
  return size_ >= nextRewrite_;
}

std::expected<void, std::string> StateFile::Rewrite(std::string_view snapshot) {
  std::string temp = TemporaryPath(path_);
  auto replacement = system::File::CreateReplacement(temp, file_);
  if (!replacement) {
    system::RemoveFile(temp);
    // Not even a temporary file: wait for the journal to grow as much again before retrying.
    nextRewrite_ = size_ + std::max(kJournalAllowance, snapshotSize_);
    return Fail(temp + ": " + replacement.error());
  }
  bool held = false;
  long holder = 0;
  auto done = replacement->Lock(held, holder);
  if (done) done = replacement->WriteAt(snapshot, 0);
  if (done) done = replacement->Sync();
  if (done) done = system::Replace(temp, path_, file_);
  if (!done) {
    replacement->Close();
    system::RemoveFile(temp);
    nextRewrite_ = size_ + std::max(kJournalAllowance, snapshotSize_);
    return Fail(path_ + ": " + done.error());
  }
  // The old file's lock ends with it; the new file's lock is ours already.
  file_ = std::move(*replacement);
  size_ = snapshotSize_ = snapshot.size();
  dirty_ = false;
  nextRewrite_ = size_ + std::max(kJournalAllowance, size_);
  return {};
}

std::expected<State, std::string> ReadStateText(
    std::string_view text, const std::function<std::string(std::string_view)>& newId,
    const std::string& now) {
  if (tarvaneapi::text::TrimSpace(text).empty()) return State{};
  if (auto whole = tarvaneapi::ReadValue(text)) return StateFromDocument(*whole, newId, now);
  std::size_t end = text.find('\n');
  if (end == std::string_view::npos) return Fail("not JSON");
  auto first = tarvaneapi::ReadValue(text.substr(0, end));
  if (!first) return Fail("not JSON");
  auto state = StateFromDocument(*first, newId, now);
  if (!state) return state;
  std::size_t number = 1;
  for (std::size_t at = end + 1; at < text.size(); at = end + 1) {
    ++number;
    end = text.find('\n', at);
    if (end == std::string_view::npos) break;  // cut short before it was acknowledged
    auto applied = state->ApplyJournalLine(text.substr(at, end - at));
    if (!applied) return Fail("line " + std::to_string(number) + ": " + applied.error());
  }
  state->Commit();
  return state;
}

}  // namespace tarvane::emulator

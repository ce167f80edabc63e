// The `configure` command's work: two questions on the console and the configuration file
// written safely.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "commandline/command.hpp"
#include "root.hpp"
#include "settings.hpp"
#include "streams.hpp"
#include "tarvaneapi/json.hpp"

namespace tarvane {

// Reads lines from a source through a 4096-byte buffer.
struct LineReader {
  Reader source;
  std::string buffered;
  bool ended = false;
};

// The next line up to and including "\n"; at the end of input whatever is left (maybe
// nothing). A read failure other than the end of input is an error, and so is a line longer
// than 64 KiB.
std::expected<std::string, std::string> ReadLine(LineReader& in);

// Shows "<label> [<current>]: " (the current value cut to 12 bytes and "…") and returns the
// trimmed answer, or `current` when the answer is empty.
std::expected<std::string, std::string> Ask(LineReader& in, const tarvaneapi::Writer& out,
                                            std::string_view label, const std::string& current);

// The record in field order (apiUrl, apiKey, project), two-space indentation, no final newline.
std::string EncodeConfigFile(const config& record);

// The file that is written for the settings path: the path itself, or where its symbolic links
// lead when each link and the folder holding it belong to the user; another user's link is a
// failure.
std::expected<std::string, std::string> WriteTarget(const std::string& path);

// Fails, naming the file and why, when the settings at `path` must not be replaced: a link that
// may not be followed, a file that another user owns or that group or others can write, or a
// file that exists but cannot be read or decoded (its settings would be lost).
std::expected<void, std::string> CheckSettingsFile(const std::string& path);

// Creates the folder (0700, with parents) and replaces the file (see WriteTarget) by way of a
// temporary file beside it, so that a failure leaves the old file as it was; temporary files
// that earlier runs left there are removed first. A new file gets 0600; an existing one keeps
// only its owner read and write bits, and one that another user owns or that group or others
// can write is not replaced.
std::expected<void, std::string> SaveConfigFile(const std::string& path, std::string_view bytes);

// Checks the file at `path` (CheckSettingsFile), asks for the key and the project starting from
// `current`, saves the record at `path` and reports "saved to <path>". When the context (if
// given) has ended by the time both answers are in, nothing is saved and its cause is the error.
std::expected<void, std::string> ConfigureSettings(config current, const std::string& path,
                                                   const Reader& in, const tarvaneapi::Writer& out,
                                                   const tarvaneapi::Context* context = nullptr);

// The root's `configure` command.
std::unique_ptr<commandline::Command> ConfigureCommand(globals& g);

}  // namespace tarvane

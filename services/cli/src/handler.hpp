// Handlers that read option values: the values come with the call, from the storage that the
// command's options write to.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "commandline/command.hpp"

namespace tarvane {

template <class Options>
using OptionsHandler = std::function<std::expected<void, std::string>(
    commandline::Command& self, std::span<const std::string> args, const Options& options)>;

// The framework's handler for `handler`, called with the values in `storage` as they are when
// the command runs. The storage lives as long as a command holds the handler.
template <class Options>
commandline::Handler WithOptions(std::shared_ptr<const Options> storage,
                                 OptionsHandler<Options> handler) {
  return [storage = std::move(storage), handler = std::move(handler)](
             commandline::Command& self, std::span<const std::string> args) {
    return handler(self, args, *storage);
  };
}

}  // namespace tarvane

#include "commandline/command.hpp"

#include <algorithm>

#include "commandline/values.hpp"

namespace tarvane::commandline {

std::string_view commandName(const Command& command) {
  std::string_view usage = command.usage;
  return usage.substr(0, usage.find(' '));
}

std::string commandPath(const Command& command) {
  if (command.parent == nullptr) return std::string(commandName(command));
  std::string path = commandPath(*command.parent);
  path += ' ';
  path += commandName(command);
  return path;
}

const Command& rootOf(const Command& command) {
  const Command* c = &command;
  while (c->parent != nullptr) c = c->parent;
  return *c;
}

const Streams& streamsOf(const Command& command) {
  return *rootOf(command).streams;
}

const std::vector<std::unique_ptr<Command>>& childrenOf(const Command& command) {
  if (command.fillChildren) {
    // Tree nodes are never created const; the fill runs once.
    auto& node = const_cast<Command&>(command);
    auto fill = std::move(node.fillChildren);
    node.fillChildren = nullptr;
    fill(node);
  }
  return command.children;
}

bool isRunnable(const Command& command) {
  return static_cast<bool>(command.handler);
}

bool isAvailable(const Command& command) {
  if (command.hidden) return false;
  if (command.parent != nullptr && commandName(command) == "help") return false;
  return isRunnable(command) || hasAvailableChildren(command);
}

bool hasAvailableChildren(const Command& command) {
  if (command.fillChildren) return true;
  return std::ranges::any_of(command.children, [](auto& c) { return isAvailable(*c); });
}

std::vector<Command*> sortedChildren(const Command& command) {
  std::vector<Command*> sorted;
  for (auto& c : childrenOf(command)) sorted.push_back(c.get());
  std::ranges::stable_sort(
      sorted, [](const Command* a, const Command* b) { return commandName(*a) < commandName(*b); });
  return sorted;
}

Command& addCommand(Command& parent, std::unique_ptr<Command> child) {
  childrenOf(parent);  // the pending ones come first
  child->parent = &parent;
  parent.longestChildName = std::max(parent.longestChildName, commandName(*child).size());
  parent.children.push_back(std::move(child));
  return *parent.children.back();
}

Command& addCommand(Command& parent, Command child) {
  return addCommand(parent, std::make_unique<Command>(std::move(child)));
}

void removeCommand(Command& parent, const Command& child) {
  childrenOf(parent);
  std::erase_if(parent.children, [&](auto& c) { return c.get() == &child; });
}

Command* findChild(const Command& parent, std::string_view word) {
  for (auto& c : childrenOf(parent)) {
    if (commandName(*c) == word || std::ranges::find(c->aliases, word) != c->aliases.end()) {
      return c.get();
    }
  }
  return nullptr;
}

namespace {

Option& addOption(Command& command, Option option, Scope scope) {
  auto& set = scope == Scope::persistent ? command.persistentOptions : command.options;
  set.push_back(std::make_unique<Option>(std::move(option)));
  return *set.back();
}

Option fromDecl(const OptionDecl& decl, OptionKind kind) {
  Option option;
  option.name = decl.name;
  option.shorthand = decl.shorthand;
  option.usage = decl.usage;
  option.kind = kind;
  return option;
}

}  // namespace

Option& textOption(Command& command, std::string& variable, const OptionDecl& decl,
                   std::string defaultValue) {
  Option option = fromDecl(decl, OptionKind::text);
  option.defaultText = defaultValue;
  option.target = &variable;
  variable = std::move(defaultValue);
  return addOption(command, std::move(option), decl.scope);
}

Option& boolOption(Command& command, bool& variable, const OptionDecl& decl, bool defaultValue) {
  Option option = fromDecl(decl, OptionKind::boolean);
  option.defaultText = defaultValue ? "true" : "false";
  option.impliedValue = "true";
  option.hasImpliedValue = true;
  option.target = &variable;
  variable = defaultValue;
  return addOption(command, std::move(option), decl.scope);
}

Option& durationOption(Command& command, std::chrono::nanoseconds& variable, const OptionDecl& decl,
                       std::chrono::nanoseconds defaultValue) {
  Option option = fromDecl(decl, OptionKind::duration);
  option.defaultText = formatDuration(defaultValue);
  option.target = &variable;
  variable = defaultValue;
  return addOption(command, std::move(option), decl.scope);
}

namespace {

void appendUnlessNamed(std::vector<Option*>& set,
                       const std::vector<std::unique_ptr<Option>>& from) {
  for (auto& option : from) {
    if (findOption(set, option->name) == nullptr) set.push_back(option.get());
  }
}

}  // namespace

std::vector<Option*> localOptions(const Command& command) {
  std::vector<Option*> set;
  appendUnlessNamed(set, command.options);
  appendUnlessNamed(set, command.persistentOptions);
  return set;
}

std::vector<Option*> inheritedOptions(const Command& command) {
  std::vector<Option*> local = localOptions(command);
  std::vector<Option*> set;
  for (const Command* c = command.parent; c != nullptr; c = c->parent) {
    for (auto& option : c->persistentOptions) {
      if (findOption(local, option->name) == nullptr && findOption(set, option->name) == nullptr) {
        set.push_back(option.get());
      }
    }
  }
  return set;
}

std::vector<Option*> effectiveOptions(const Command& command) {
  std::vector<Option*> set = localOptions(command);
  std::vector<Option*> inherited = inheritedOptions(command);
  set.insert(set.end(), inherited.begin(), inherited.end());
  return set;
}

Option* findOption(std::span<Option* const> options, std::string_view name) {
  for (Option* option : options) {
    if (option->name == name) return option;
  }
  return nullptr;
}

Option* findShorthand(std::span<Option* const> options, std::string_view character) {
  if (character.size() != 1) return nullptr;
  for (Option* option : options) {
    if (option->shorthand != 0 && option->shorthand == character[0]) return option;
  }
  return nullptr;
}

std::expected<void, std::string> setOptionValue(Option& option, std::string_view value) {
  switch (option.kind) {
    case OptionKind::text:
      *std::get<std::string*>(option.target) = value;
      break;
    case OptionKind::boolean: {
      auto parsed = parseBool(value);
      if (!parsed) return std::unexpected(parsed.error());
      *std::get<bool*>(option.target) = *parsed;
      break;
    }
    case OptionKind::duration: {
      auto parsed = parseDuration(value);
      if (!parsed) return std::unexpected(parsed.error());
      *std::get<std::chrono::nanoseconds*>(option.target) = *parsed;
      break;
    }
  }
  option.changed = true;
  return {};
}

namespace {

void addSwitch(Command& command, bool& variable, std::string_view name, char shorthand,
               std::string_view usagePrefix) {
  auto options = effectiveOptions(command);
  if (findOption(options, name) != nullptr) return;
  std::string letter(1, shorthand);
  if (findShorthand(options, letter) != nullptr) shorthand = 0;
  std::string usage(usagePrefix);
  usage += commandName(command);
  boolOption(command, variable,
             {.name = std::string(name), .shorthand = shorthand, .usage = usage});
}

}  // namespace

void addHelpSwitch(Command& command) {
  addSwitch(command, command.helpWanted, "help", 'h', "help for ");
}

void addVersionSwitch(Command& command) {
  if (command.version.empty()) return;
  addSwitch(command, command.versionWanted, "version", 'v', "version for ");
}

void addSwitches(Command& command) {
  addHelpSwitch(command);
  if (command.parent == nullptr) addVersionSwitch(command);
}

}  // namespace tarvane::commandline

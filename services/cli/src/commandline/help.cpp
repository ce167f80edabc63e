#include "commandline/help.hpp"

#include <algorithm>

#include "commandline/quote.hpp"

namespace tarvane::commandline {

namespace {

constexpr std::size_t minimumNameColumn = 11;

std::string_view trimEnd(std::string_view text) {
  std::size_t end = text.find_last_not_of(" \t\n\r\f\v");
  return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

bool anyVisible(std::span<Option* const> options) {
  return std::ranges::any_of(options, [](const Option* o) { return !o->hidden; });
}

}  // namespace

std::string_view kindWord(OptionKind kind) {
  switch (kind) {
    case OptionKind::text:
      return "string";
    case OptionKind::duration:
      return "duration";
    case OptionKind::boolean:
      break;
  }
  return "";
}

std::string defaultSuffix(const Option& option) {
  const std::string& value = option.defaultText;
  switch (option.kind) {
    case OptionKind::text:
      if (value.empty()) return "";
      return " (default " + quote(value) + ")";
    case OptionKind::boolean:
      if (value.empty() || value == "false") return "";
      break;
    case OptionKind::duration:
      if (value == "0" || value == "0s") return "";
      break;
  }
  return " (default " + value + ")";
}

std::string optionTable(std::span<Option* const> options) {
  std::vector<const Option*> visible;
  for (const Option* option : options) {
    if (!option->hidden) visible.push_back(option);
  }
  std::ranges::stable_sort(visible,
                           [](const Option* a, const Option* b) { return a->name < b->name; });

  std::vector<std::string> lefts;
  std::size_t width = 0;
  for (const Option* option : visible) {
    std::string left = option->shorthand != 0 ? std::string("  -") + option->shorthand + ", --"
                                              : std::string("      --");
    left += option->name;
    std::string_view kind = kindWord(option->kind);
    if (!kind.empty()) {
      left += ' ';
      left += kind;
    }
    width = std::max(width, left.size());
    lefts.push_back(std::move(left));
  }
  std::size_t column = width + 3;

  std::string table;
  for (std::size_t i = 0; i < visible.size(); ++i) {
    table += lefts[i];
    table.append(column - lefts[i].size(), ' ');
    // A line break in a usage text continues in the usage column.
    for (char c : visible[i]->usage) {
      table += c;
      if (c == '\n') table.append(column, ' ');
    }
    table += defaultSuffix(*visible[i]);
    table += '\n';
  }
  return table;
}

std::string usageLine(const Command& command) {
  std::string line = command.parent == nullptr ? command.usage
                                               : commandPath(*command.parent) + " " + command.usage;
  bool hasOptions = anyVisible(effectiveOptions(command));
  if (!command.optionsOutOfUsage && hasOptions && line.find("[flags]") == std::string::npos) {
    line += " [flags]";
  }
  return line;
}

std::string usageBlock(const Command& command) {
  std::string block = "Usage:";
  bool hasCommands = hasAvailableChildren(command);
  std::string path = commandPath(command);
  if (isRunnable(command)) block += "\n  " + usageLine(command);
  if (hasCommands) {
    block += "\n  " + path + " [command]";
    block += "\n\nAvailable Commands:";
    std::size_t width = std::max(command.longestChildName, minimumNameColumn);
    for (const Command* child : sortedChildren(command)) {
      std::string_view name = commandName(*child);
      if (!isAvailable(*child) && name != "help") continue;
      block += "\n  ";
      block += name;
      block.append(width - std::min(width, name.size()) + 1, ' ');
      block += child->shortDescription;
    }
  }
  auto local = localOptions(command);
  if (anyVisible(local)) {
    block += "\n\nFlags:\n";
    block += trimEnd(optionTable(local));
  }
  auto inherited = inheritedOptions(command);
  if (anyVisible(inherited)) {
    block += "\n\nGlobal Flags:\n";
    block += trimEnd(optionTable(inherited));
  }
  if (hasCommands) {
    block += "\n\nUse \"" + path + " [command] --help\" for more information about a command.";
  }
  block += '\n';
  return block;
}

std::string helpScreen(const Command& command) {
  std::string screen;
  std::string_view description =
      trimEnd(command.longDescription.empty() ? command.shortDescription : command.longDescription);
  if (!description.empty()) {
    screen += description;
    screen += "\n\n";
  }
  if (isRunnable(command) || !childrenOf(command).empty()) screen += usageBlock(command);
  return screen;
}

std::string versionLine(const Command& root) {
  return std::string(commandName(root)) + " version " + root.version + "\n";
}

}  // namespace tarvane::commandline

/*
 * Renders help as strings and writes nothing itself. HelpScreen puts the description before
 * UsageBlock, which joins the usage line, the child commands and one option table each for local
 * and inherited options. OptionTable lays out its rows with KindWord and DefaultSuffix. Hidden
 * options are left out of the tables, and a section with nothing visible gets no heading.
 */
#include "commandline/help.hpp"

#include <algorithm>

#include "commandline/quote.hpp"
#include "tarvaneapi/text.hpp"

namespace tarvane::commandline {

namespace {

constexpr std::size_t kMinimumNameColumn = 11;

bool AnyVisible(std::span<Option* const> options) {
  return std::ranges::any_of(options, [](const Option* o) { return !o->hidden; });
}

}  // namespace

std::string_view KindWord(OptionKind kind) {
  switch (kind) {
    case OptionKind::kText:
      return "string";
    case OptionKind::kDuration:
      return "duration";
    case OptionKind::kBoolean:
      break;
  }
  return "";
}

// Only text defaults are quoted: a text "a" shows as (default "a"), a boolean as (default true).
// Values that amount to "not set" show nothing, which for a duration means "0" or "0s".
std::string DefaultSuffix(const Option& option) {
  const std::string& value = option.defaultText;
  switch (option.kind) {
    case OptionKind::kText:
      if (value.empty()) return "";
      return " (default " + Quote(value) + ")";
    case OptionKind::kBoolean:
      if (value.empty() || value == "false") return "";
      break;
    case OptionKind::kDuration:
      if (value == "0" || value == "0s") return "";
      break;
  }
  return " (default " + value + ")";
}

std::string OptionTable(std::span<Option* const> options) {
  std::vector<const Option*> visible;
  for (const Option* option : options) {
    if (!option->hidden) visible.push_back(option);
  }
  // Options with equal names keep the order in which they were passed.
  std::ranges::stable_sort(visible,
                           [](const Option* a, const Option* b) { return a->name < b->name; });

  std::vector<std::string> lefts;
  std::size_t width = 0;
  for (const Option* option : visible) {
    // Both prefixes are eight characters long, so long names line up whether or not there is a
    // shorthand.
    std::string left = option->shorthand != 0 ? std::string("  -") + option->shorthand + ", --"
                                              : std::string("      --");
    left += option->name;
    std::string_view kind = KindWord(option->kind);
    if (!kind.empty()) {
      left += ' ';
      left += kind;
    }
    width = std::max(width, left.size());
    lefts.push_back(std::move(left));
  }
  // Three spaces follow the widest left part. "  -o, --output string" is 21 characters, so usage
  // texts start after 24. As the column exceeds each left part, the unsigned subtraction below
  // cannot wrap.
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
    table += DefaultSuffix(*visible[i]);
    table += '\n';
  }
  return table;
}

std::string UsageLine(const Command& command) {
  std::string line = command.parent == nullptr
                         ? command.useLine
                         : CommandPath(*command.parent) + " " + command.useLine;
  bool hasOptions = AnyVisible(EffectiveOptions(command));
  // A use line that already places "[flags]" itself does not get a second one.
  if (!command.optionsOutOfUsage && hasOptions && line.find("[flags]") == std::string::npos) {
    line += " [flags]";
  }
  return line;
}

std::string UsageBlock(const Command& command) {
  std::string block = "Usage:";
  bool hasCommands = HasAvailableChildren(command);
  std::string path = CommandPath(command);
  if (IsRunnable(command)) block += "\n  " + UsageLine(command);
  if (hasCommands) {
    block += "\n  " + path + " [command]";
    block += "\n\nAvailable Commands:";
    std::size_t width = std::max(command.longestChildName, kMinimumNameColumn);
    for (const Command* child : SortedChildren(command)) {
      std::string_view name = CommandName(*child);
      // "help" is listed even when IsAvailable rejects it.
      if (!IsAvailable(*child) && name != "help") continue;
      block += "\n  ";
      block += name;
      // The min() keeps the unsigned difference from wrapping when a name is wider than the
      // column, and the added one guarantees a space. With width 11, "run" is followed by nine
      // spaces.
      block.append(width - std::min(width, name.size()) + 1, ' ');
      block += child->shortDescription;
    }
  }
  auto local = LocalOptions(command);
  if (AnyVisible(local)) {
    block += "\n\nFlags:\n";
    // Trimming drops the table's final line break, so the "\n\n" that opens the next section
    // leaves exactly one blank line.
    block += tarvaneapi::text::TrimEndASCIISpace(OptionTable(local));
  }
  auto inherited = InheritedOptions(command);
  if (AnyVisible(inherited)) {
    block += "\n\nGlobal Flags:\n";
    block += tarvaneapi::text::TrimEndASCIISpace(OptionTable(inherited));
  }
  if (hasCommands) {
    block += "\n\nUse \"" + path + " [command] --help\" for more information about a command.";
  }
  block += '\n';
  return block;
}

std::string HelpScreen(const Command& command) {
  std::string screen;
  std::string_view description = tarvaneapi::text::TrimEndASCIISpace(
      command.longDescription.empty() ? command.shortDescription : command.longDescription);
  if (!description.empty()) {
    screen += description;
    screen += "\n\n";
  }
  // A command that neither runs nor has children shows its description alone.
  if (IsRunnable(command) || !ChildrenOf(command).empty()) screen += UsageBlock(command);
  return screen;
}

std::string VersionLine(const Command& root) {
  return std::string(CommandName(root)) + " version " + root.version + "\n";
}

}  // namespace tarvane::commandline

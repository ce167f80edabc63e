#include "commandline/completion_request.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "commandline/completion_directive.hpp"
#include "commandline/completion_scripts.hpp"
#include "commandline/parse.hpp"
#include "commandline/resolve.hpp"
#include "commandline/values.hpp"
#include "platform/files.hpp"
#include "platform/platform.hpp"

namespace tarvane::commandline {

namespace {

std::string bracketed(std::span<const std::string> words) {
  std::string text = "[";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += ' ';
    text += words[i];
  }
  return text + "]";
}

Command& mutableRoot(Command& command) {
  Command* c = &command;
  while (c->parent != nullptr) c = c->parent;
  return *c;
}

// The framework's own commands, found by their place in the tree.
bool isRootChild(const Command& command, std::string_view name) {
  return command.parent != nullptr && command.parent->parent == nullptr &&
         commandName(command) == name;
}

bool isHelpCommand(const Command& command) {
  return isRootChild(command, "help");
}

bool isCompletionCommand(const Command& command) {
  return isRootChild(command, "completion") ||
         (command.parent != nullptr && isRootChild(*command.parent, "completion"));
}

// "--" and at least one more character, or "-" and a character other than "-"; no "=".
bool looksLikeOption(std::string_view word) {
  if (word.find('=') != std::string_view::npos) return false;
  if (word.starts_with("--")) return word.size() > 2;
  return word.size() > 1 && word[0] == '-' && word[1] != '-';
}

// The option that an option word names: its long name after "--", else the last letter of
// the group of short options.
Option* namedOption(std::span<Option* const> options, std::string_view word, std::string& name) {
  if (word.starts_with("--")) {
    name = word.substr(2);
    return findOption(options, name);
  }
  name.assign(1, word.back());
  return findShorthand(options, name);
}

void addChildren(const Command& command, std::string_view prefix, Completions& out) {
  for (const Command* child : sortedChildren(command)) {
    if (!isAvailable(*child) && !isHelpCommand(*child)) continue;
    std::string_view name = commandName(*child);
    if (!name.starts_with(prefix)) continue;
    out.candidates.push_back(std::string(name) + "\t" + child->shortDescription);
  }
}

bool hasListedChildren(const Command& command) {
  return std::ranges::any_of(childrenOf(command),
                             [](auto& c) { return isAvailable(*c) || isHelpCommand(*c); });
}

std::vector<Option*> byName(std::vector<Option*> options) {
  std::ranges::stable_sort(options,
                           [](const Option* a, const Option* b) { return a->name < b->name; });
  return options;
}

void addOptionNames(const Command& command, std::string_view prefix, Completions& out) {
  for (const auto& set : {byName(inheritedOptions(command)), byName(localOptions(command))}) {
    for (const Option* option : set) {
      if (option->hidden || option->changed) continue;
      std::string name = "--" + option->name;
      if (name.starts_with(prefix)) out.candidates.push_back(name + "\t" + option->usage);
      if (option->shorthand != 0) {
        std::string letter = std::string("-") + option->shorthand;
        if (letter.starts_with(prefix)) out.candidates.push_back(letter + "\t" + option->usage);
      }
    }
  }
  out.directive = directiveNoFileComp;
  if (out.candidates.size() == 1 &&
      out.candidates[0].substr(0, out.candidates[0].find('\t')).ends_with('=')) {
    out.directive = directiveNoSpace;
  }
}

Completions failed(std::string text) {
  Completions out;
  out.failure = std::move(text);
  return out;
}

}  // namespace

namespace {

// Whether the word being completed is an option's value: after "--name=" in the same word, or
// after an option word that takes a value. `unsupported` names an option the command lacks.
struct valueSlot {
  bool completingValue = false;
  std::optional<std::string> unsupported;
};

valueSlot findValueSlot(std::span<Option* const> options, std::span<const std::string> typed,
                        std::string& toComplete, std::vector<std::string>& toParse) {
  valueSlot slot;
  std::string name;
  if (toComplete.starts_with('-') && toComplete.find('=') != std::string::npos) {
    std::string_view before = std::string_view(toComplete).substr(0, toComplete.find('='));
    Option* option = namedOption(options, before, name);
    if (option == nullptr) {
      slot.unsupported = name;
    } else {
      slot.completingValue = true;
      toComplete = toComplete.substr(toComplete.find('=') + 1);
    }
  } else if (!toComplete.starts_with('-') && !typed.empty() && looksLikeOption(typed.back())) {
    Option* option = namedOption(options, typed.back(), name);
    if (option == nullptr) {
      slot.unsupported = name;
    } else if (option->kind != OptionKind::boolean) {
      // The option word leaves the words to parse: its value is the word being completed.
      slot.completingValue = true;
      if (!toParse.empty()) toParse.pop_back();
    }
  }
  return slot;
}

// The candidates for a word that is no option value: option names, or the command's
// children, or (for help) the children of the command that help is asked about.
Completions candidatesFor(Command& command, const std::vector<std::string>& arguments,
                          const std::string& toComplete, bool optionNamesDone) {
  Completions out;
  if (toComplete.starts_with('-') && toComplete.find('=') == std::string::npos &&
      !optionNamesDone) {
    addOptionNames(command, toComplete, out);
    return out;
  }

  bool ownOptionGiven = std::ranges::any_of(command.options, [](auto& o) { return o->changed; });
  if (arguments.empty() && !ownOptionGiven) {
    addChildren(command, toComplete, out);
    if (hasListedChildren(command)) out.directive = directiveNoFileComp;
  }
  if (isHelpCommand(command)) {
    out.directive = directiveNoFileComp;
    auto topic = resolve(mutableRoot(command), arguments);
    if (topic) addChildren(*topic->command, toComplete, out);
  } else if (isCompletionCommand(command)) {
    out.directive = directiveNoFileComp;
  }
  return out;
}

}  // namespace

Completions completeWords(Command& root, std::span<const std::string> words) {
  if (words.empty()) return {};
  std::span<const std::string> typed = words.first(words.size() - 1);
  std::string toComplete = words.back();

  auto resolution = resolve(root, typed);
  if (!resolution) {
    return failed("unable to find a command for arguments: " + bracketed(typed));
  }
  Command& command = *resolution->command;
  addSwitches(command);
  std::vector<std::string> toParse = std::move(resolution->words);
  valueSlot slot = findValueSlot(effectiveOptions(command), typed, toComplete, toParse);

  auto arguments = parseOptions(command, toParse);
  if (!arguments) {
    return failed("Error while parsing flags from args " + bracketed(toParse) + ": " +
                  arguments.error());
  }
  bool optionNamesDone = std::ranges::find(toParse, "--") != toParse.end();
  if (slot.unsupported && !optionNamesDone) {
    return failed("Subcommand '" + std::string(commandName(command)) + "' does not support flag '" +
                  *slot.unsupported + "'");
  }

  if (command.helpWanted || command.versionWanted) {
    Completions out;
    out.directive = directiveNoFileComp;
    return out;
  }
  if (slot.completingValue) return {};
  return candidatesFor(command, *arguments, toComplete, optionNamesDone);
}

AnswerSettings answerSettings(const Command& root, bool descriptions) {
  auto variable = [](const std::string& name) { return platform::environmentVariable(name); };
  std::string_view program = commandName(root);
  AnswerSettings settings;
  settings.descriptions = descriptions;
  if (auto parsed = parseBool(variable(programVariable(program, "COMPLETION_DESCRIPTIONS")));
      parsed && !*parsed) {
    settings.descriptions = false;
  }
  settings.activeHelp = variable(programVariable(program, "ACTIVE_HELP")) != "0";
  settings.debugFile = variable("BASH_COMP_DEBUG_FILE");
  return settings;
}

namespace {

// Appends to the debug file, created rw-r--r--; a file that cannot be opened is skipped.
void appendToFile(const std::string& path, std::string_view text) {
  int fd = platform::openForAppending(path);
  if (fd < 0) return;
  (void)platform::writeDescriptor(fd, text.data(), text.size());
  platform::closeDescriptor(fd);
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view space = " \t\n\v\f\r";
  std::size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

void writeAnswer(const Streams& streams, const Completions& completions,
                 const AnswerSettings& settings) {
  if (!completions.failure.empty()) {
    std::string line = "[Debug] [Error] " + completions.failure + "\n";
    (void)streams.err(line);
    if (!settings.debugFile.empty()) appendToFile(settings.debugFile, line);
  }
  std::string out;
  for (std::string_view candidate : completions.candidates) {
    if (!settings.activeHelp && candidate.starts_with(activeHelpMarker)) continue;
    if (!settings.descriptions) candidate = candidate.substr(0, candidate.find('\t'));
    candidate = trimmed(candidate.substr(0, candidate.find_first_of("\r\n")));
    out += candidate;
    out += '\n';
  }
  out += ':' + std::to_string(completions.directive) + '\n';
  (void)streams.out(out);
  (void)streams.err("Completion ended with directive: " + directiveNames(completions.directive) +
                    "\n");
}

}  // namespace tarvane::commandline

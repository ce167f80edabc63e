/*
 * Answers a completion request: finds the candidates for the last word typed and writes them for
 * the shell. CompleteWords resolves the command from the words before it, decides whether the last
 * word is an option's value, parses the options already given, and then gathers option names or
 * child commands. Parsing must come before gathering, because it marks given options as changed
 * and those are not offered again. A failure travels as text inside the Completions; WriteAnswer
 * reports it on standard error and still ends the answer with a directive.
 */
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

// An empty list gives "[]".
std::string Bracketed(std::span<const std::string> words) {
  std::string text = "[";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += ' ';
    text += words[i];
  }
  return text + "]";
}

Command& MutableRoot(Command& command) {
  Command* c = &command;
  while (c->parent != nullptr) c = c->parent;
  return *c;
}

// The framework's own commands, found by their place in the tree.
bool IsRootChild(const Command& command, std::string_view name) {
  return command.parent != nullptr && command.parent->parent == nullptr &&
         CommandName(command) == name;
}

// A command named help deeper in the tree is an ordinary command here.
bool IsHelpCommand(const Command& command) {
  return IsRootChild(command, "help");
}

bool IsCompletionCommand(const Command& command) {
  return IsRootChild(command, "completion") ||
         (command.parent != nullptr && IsRootChild(*command.parent, "completion"));
}

// "--" and at least one more character, or "-" and a character other than "-"; no "=".
bool LooksLikeOption(std::string_view word) {
  // A word with "=" already carries its value, so the word after it cannot be that value.
  if (word.find('=') != std::string_view::npos) return false;
  if (word.starts_with("--")) return word.size() > 2;
  return word.size() > 1 && word[0] == '-' && word[1] != '-';
}

// The option that an option word names: its long name after "--", else the last letter of
// the group of short options.
Option* NamedOption(std::span<Option* const> options, std::string_view word, std::string& name) {
  // The name is filled in even when no option matches, so that the caller can report it. For
  // "-xvf" it is "f", the one letter of a group that can take the next word as its value.
  if (word.starts_with("--")) {
    name = word.substr(2);
    return FindOption(options, name);
  }
  name.assign(1, word.back());
  return FindShorthand(options, name);
}

void AddChildren(const Command& command, std::string_view prefix, Completions& out) {
  for (const Command* child : SortedChildren(command)) {
    // IsAvailable rejects the root's help command, so it is let in separately to be offered like
    // the others.
    if (!IsAvailable(*child) && !IsHelpCommand(*child)) continue;
    std::string_view name = CommandName(*child);
    if (!name.starts_with(prefix)) continue;
    // The tab divides the name from its description; WriteAnswer cuts there when descriptions are
    // off.
    out.candidates.push_back(std::string(name) + "\t" + child->shortDescription);
  }
}

// Ignores the typed prefix and reads through ChildrenOf, so a pending fill runs here.
bool HasListedChildren(const Command& command) {
  return std::ranges::any_of(ChildrenOf(command),
                             [](auto& c) { return IsAvailable(*c) || IsHelpCommand(*c); });
}

std::vector<Option*> ByName(std::vector<Option*> options) {
  std::ranges::stable_sort(options,
                           [](const Option* a, const Option* b) { return a->name < b->name; });
  return options;
}

void AddOptionNames(const Command& command, std::string_view prefix, Completions& out) {
  // Inherited options come before local ones, each group sorted by name on its own.
  for (const auto& set : {ByName(InheritedOptions(command)), ByName(LocalOptions(command))}) {
    for (const Option* option : set) {
      if (option->hidden || option->changed) continue;
      std::string name = "--" + option->name;
      // A prefix of "-" matches both long and short forms, while "--" leaves only the long ones.
      if (name.starts_with(prefix)) out.candidates.push_back(name + "\t" + option->usage);
      if (option->shorthand != 0) {
        std::string letter = std::string("-") + option->shorthand;
        if (letter.starts_with(prefix)) out.candidates.push_back(letter + "\t" + option->usage);
      }
    }
  }
  // Set even when nothing matched, so a mistyped option name does not bring up file names.
  out.directive = kDirectiveNoFileComp;
  if (out.candidates.size() == 1 &&
      out.candidates[0].substr(0, out.candidates[0].find('\t')).ends_with('=')) {
    out.directive = kDirectiveNoSpace;
  }
}

Completions Failed(std::string text) {
  Completions out;
  out.failure = std::move(text);
  return out;
}

}  // namespace

namespace {

// Whether the word being completed is an option's value: after "--name=" in the same word, or
// after an option word that takes a value. `unsupported` names an option the command lacks.
struct ValueSlot {
  bool completingValue = false;
  std::optional<std::string> unsupported;
};

// Edits its last two arguments in place: the word to complete may lose its option part, and the
// words to parse may lose their last entry.
ValueSlot FindValueSlot(std::span<Option* const> options, std::span<const std::string> typed,
                        std::string& toComplete, std::vector<std::string>& toParse) {
  ValueSlot slot;
  std::string name;
  if (toComplete.starts_with('-') && toComplete.find('=') != std::string::npos) {
    std::string_view before = std::string_view(toComplete).substr(0, toComplete.find('='));
    Option* option = NamedOption(options, before, name);
    if (option == nullptr) {
      // Only recorded here, because an earlier "--" can still turn the word into a plain argument;
      // CompleteWords decides after parsing.
      slot.unsupported = name;
    } else {
      slot.completingValue = true;
      // For "--output=js" the word to complete becomes "js".
      toComplete = toComplete.substr(toComplete.find('=') + 1);
    }
  } else if (!toComplete.starts_with('-') && !typed.empty() && LooksLikeOption(typed.back())) {
    Option* option = NamedOption(options, typed.back(), name);
    if (option == nullptr) {
      // A boolean option does not take the next word, so after one the word is completed as an
      // ordinary argument.
      slot.unsupported = name;
    } else if (option->kind != OptionKind::kBoolean) {
      // The option word leaves the words to parse: its value is the word being completed.
      slot.completingValue = true;
      if (!toParse.empty()) toParse.pop_back();
    }
  }
  return slot;
}

// The candidates for a word that is no option value: option names, or the command's
// children, or (for help) the children of the command that help is asked about.
Completions CandidatesFor(Command& command, const std::vector<std::string>& arguments,
                          const std::string& toComplete, bool optionNamesDone) {
  Completions out;
  if (toComplete.starts_with('-') && toComplete.find('=') == std::string::npos &&
      !optionNamesDone) {
    AddOptionNames(command, toComplete, out);
    return out;
  }

  // Looks at the command's non-persistent options only; a persistent or inherited option already
  // given does not stop child names from being offered.
  bool ownOptionGiven = std::ranges::any_of(command.options, [](auto& o) { return o->changed; });
  if (arguments.empty() && !ownOptionGiven) {
    AddChildren(command, toComplete, out);
    // Once the command has children to list, file names are ruled out even if none of them matches
    // the prefix.
    if (HasListedChildren(command)) out.directive = kDirectiveNoFileComp;
  }
  if (IsHelpCommand(command)) {
    out.directive = kDirectiveNoFileComp;
    // The arguments of help are a path from the root: "help completion" followed by an empty word
    // offers the shells below completion. An unknown topic adds nothing.
    auto topic = Resolve(MutableRoot(command), arguments);
    if (topic) AddChildren(*topic->command, toComplete, out);
  } else if (IsCompletionCommand(command)) {
    out.directive = kDirectiveNoFileComp;
  }
  return out;
}

}  // namespace

Completions CompleteWords(Command& root, std::span<const std::string> words) {
  if (words.empty()) return {};
  // The last word may be unfinished or empty, so it takes no part in resolving the command.
  std::span<const std::string> typed = words.first(words.size() - 1);
  std::string toComplete = words.back();

  auto resolution = Resolve(root, typed);
  if (!resolution) {
    return Failed("unable to find a command for arguments: " + Bracketed(typed));
  }
  Command& command = *resolution->command;
  // The switches must join before the options are collected below, or --help and --version would
  // be neither offered nor recognized.
  AddSwitches(command);
  std::vector<std::string> toParse = std::move(resolution->words);
  // Must run before ParseOptions: it takes off a trailing option word whose value is still being
  // typed.
  ValueSlot slot = FindValueSlot(EffectiveOptions(command), typed, toComplete, toParse);

  auto arguments = ParseOptions(command, toParse);
  if (!arguments) {
    return Failed("Error while parsing flags from args " + Bracketed(toParse) + ": " +
                  arguments.error());
  }
  // After "--" words are arguments even with a leading dash, so an unknown option name is no
  // failure then.
  bool optionNamesDone = std::ranges::find(toParse, "--") != toParse.end();
  if (slot.unsupported && !optionNamesDone) {
    return Failed("Subcommand '" + std::string(CommandName(command)) + "' does not support flag '" +
                  *slot.unsupported + "'");
  }

  // With help or version already asked for, nothing further is offered, and file names are ruled
  // out as well.
  if (command.helpWanted || command.versionWanted) {
    Completions out;
    out.directive = kDirectiveNoFileComp;
    return out;
  }
  // Option values get no candidates of their own, so the result goes back as constructed.
  if (slot.completingValue) return {};
  return CandidatesFor(command, *arguments, toComplete, optionNamesDone);
}

AnswerSettings ReadAnswerSettings(const Command& root, bool descriptions) {
  auto variable = [](const std::string& name) { return platform::EnvironmentVariable(name); };
  std::string_view program = CommandName(root);
  AnswerSettings settings;
  settings.descriptions = descriptions;
  // The variable can only switch descriptions off. A true value does not bring them back when the
  // request asked for none, and one that does not parse changes nothing.
  if (auto parsed = ParseBool(variable(ProgramVariable(program, "COMPLETION_DESCRIPTIONS")));
      parsed && !*parsed) {
    settings.descriptions = false;
  }
  // Only the exact text "0" turns active help off.
  settings.activeHelp = variable(ProgramVariable(program, "ACTIVE_HELP")) != "0";
  settings.debugFile = variable("BASH_COMP_DEBUG_FILE");
  return settings;
}

namespace {

// Appends to the debug file, created rw-r--r--; a file that cannot be opened is skipped.
void AppendToFile(const std::string& path, std::string_view text) {
  int fd = platform::OpenForAppending(path);
  if (fd < 0) return;
  (void)platform::WriteDescriptor(fd, text.data(), text.size());
  platform::CloseDescriptor(fd);
}

std::string_view Trimmed(std::string_view text) {
  constexpr std::string_view space = " \t\n\v\f\r";
  std::size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  // For a text of two spaces, "run" and one space, first is 2 and the last position is 4, so the
  // length is 4 - 2 + 1 = 3.
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

void WriteAnswer(const Streams& streams, const Completions& completions,
                 const AnswerSettings& settings) {
  if (!completions.failure.empty()) {
    std::string line = "[Debug] [Error] " + completions.failure + "\n";
    (void)streams.err(line);
    if (!settings.debugFile.empty()) AppendToFile(settings.debugFile, line);
  }
  std::string out;
  for (std::string_view candidate : completions.candidates) {
    if (!settings.activeHelp && candidate.starts_with(kActiveHelpMarker)) continue;
    if (!settings.descriptions) candidate = candidate.substr(0, candidate.find('\t'));
    // Each candidate must stay on one line, since a line break in a description would read as
    // another candidate. Trimming also drops the tab left behind by an empty description.
    candidate = Trimmed(candidate.substr(0, candidate.find_first_of("\r\n")));
    out += candidate;
    out += '\n';
  }
  // The directive goes last, after a colon, as in ":4", and is written even when there are no
  // candidates.
  out += ':' + std::to_string(completions.directive) + '\n';
  (void)streams.out(out);
  (void)streams.err("Completion ended with directive: " + DirectiveNames(completions.directive) +
                    "\n");
}

}  // namespace tarvane::commandline

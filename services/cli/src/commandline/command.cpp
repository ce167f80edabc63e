/*
 * Builds and queries a tree of command nodes in which a parent owns its children and each child
 * points back at its parent. Children may arrive late through a pending fill, so lookups, sorting,
 * adding and removing go through ChildrenOf, which runs the fill first, while the availability
 * checks only note that one is pending. An option is bound to a variable that gets its default at
 * registration, and SetOptionValue later writes through the same binding. Option lists are
 * assembled nearest first, so a command's own option hides an ancestor's of the same long name.
 */
#include "commandline/command.hpp"

#include <algorithm>

#include "commandline/values.hpp"

namespace tarvane::commandline {

// Without a space, find returns npos and the whole line is the name. The result is a view into
// useLine, so it is good only while that string lives unchanged.
std::string_view CommandName(const Command& command) {
  std::string_view line = command.useLine;
  return line.substr(0, line.find(' '));
}

// Recurses to the root first and appends names on the way back, so bash under completion under a
// root named tool gives "tool completion bash".
std::string CommandPath(const Command& command) {
  if (command.parent == nullptr) return std::string(CommandName(command));
  std::string path = CommandPath(*command.parent);
  path += ' ';
  path += CommandName(command);
  return path;
}

const Command& RootOf(const Command& command) {
  const Command* c = &command;
  while (c->parent != nullptr) c = c->parent;
  return *c;
}

// The root's streams pointer starts out null and must be set before this is called; a pointer set
// on a lower node is not consulted.
const Streams& StreamsOf(const Command& command) {
  return *RootOf(command).streams;
}

const std::vector<std::unique_ptr<Command>>& ChildrenOf(const Command& command) {
  if (command.fillChildren) {
    // Tree nodes are never created const; the fill runs once.
    auto& node = const_cast<Command&>(command);
    // The fill is moved out and the member cleared before the call, because the fill calls
    // AddCommand, which comes back here; a member still set would start the fill again without
    // end.
    auto fill = std::move(node.fillChildren);
    node.fillChildren = nullptr;
    fill(node);
  }
  return command.children;
}

bool IsRunnable(const Command& command) {
  return static_cast<bool>(command.handler);
}

bool IsAvailable(const Command& command) {
  if (command.hidden) return false;
  // The name counts only below a parent, so a root that is itself called help stays available.
  if (command.parent != nullptr && CommandName(command) == "help") return false;
  return IsRunnable(command) || HasAvailableChildren(command);
}

bool HasAvailableChildren(const Command& command) {
  // A pending fill answers the question by itself, so asking does not build the branch.
  if (command.fillChildren) return true;
  return std::ranges::any_of(command.children, [](auto& c) { return IsAvailable(*c); });
}

std::vector<Command*> SortedChildren(const Command& command) {
  struct Named {
    std::string_view name;
    Command* command;
  };
  const auto& children = ChildrenOf(command);
  std::vector<Named> named;
  named.reserve(children.size());
  for (auto& c : children) named.push_back({CommandName(*c), c.get()});
  // Insertion sort: stable, and close to linear on the nearly ordered lists that trees hold
  // (registered in order, with the built-in commands added at the end).
  for (std::size_t i = 1; i < named.size(); ++i) {
    Named item = named[i];
    std::size_t j = i;
    // Strict less-than keeps equal names in registration order. With build, run, add, the last
    // item shifts run and build one place right and lands at index 0.
    for (; j > 0 && item.name < named[j - 1].name; --j) named[j] = named[j - 1];
    named[j] = item;
  }
  std::vector<Command*> sorted;
  sorted.reserve(named.size());
  for (const Named& n : named) sorted.push_back(n.command);
  return sorted;
}

Command& AddCommand(Command& parent, std::unique_ptr<Command> child) {
  ChildrenOf(parent);  // the pending ones come first
  child->parent = &parent;
  // The width only grows here and RemoveCommand leaves it alone, so a child that was attached
  // briefly still counts.
  parent.longestChildName = std::max(parent.longestChildName, CommandName(*child).size());
  parent.children.push_back(std::move(child));
  // The node lives on the heap, so this reference stays good when the vector grows later.
  return *parent.children.back();
}

// Add grandchildren through the returned node: a child's parent pointer holds the address of the
// node it was added to, and this call moves the value to a new address.
Command& AddCommand(Command& parent, Command child) {
  return AddCommand(parent, std::make_unique<Command>(std::move(child)));
}

void RemoveCommand(Command& parent, const Command& child) {
  ChildrenOf(parent);
  // Compares addresses, so a sibling of the same name stays. Erasing destroys the node, and
  // references to it end here.
  std::erase_if(parent.children, [&](auto& c) { return c.get() == &child; });
}

// Registration order decides: an earlier child's alias wins over a later child's name.
Command* FindChild(const Command& parent, std::string_view word) {
  for (auto& c : ChildrenOf(parent)) {
    if (CommandName(*c) == word || std::ranges::find(c->aliases, word) != c->aliases.end()) {
      return c.get();
    }
  }
  return nullptr;
}

namespace {

// Options are held by pointer so that the returned reference and the raw pointers in option lists
// survive growth of the set.
Option& AddOption(Command& command, Option option, Scope scope) {
  auto& set = scope == Scope::kPersistent ? command.persistentOptions : command.options;
  set.push_back(std::make_unique<Option>(std::move(option)));
  return *set.back();
}

Option FromDecl(const OptionDecl& decl, OptionKind kind) {
  Option option;
  option.name = decl.name;
  option.shorthand = decl.shorthand;
  option.usage = decl.usage;
  option.kind = kind;
  return option;
}

}  // namespace

Option& TextOption(Command& command, std::string& variable, const OptionDecl& decl,
                   std::string defaultValue) {
  Option option = FromDecl(decl, OptionKind::kText);
  // The default is copied as help text before the last line moves it into the variable. Only the
  // variable's address is kept, so it must outlive the option.
  option.defaultText = defaultValue;
  option.target = &variable;
  variable = std::move(defaultValue);
  return AddOption(command, std::move(option), decl.scope);
}

Option& BoolOption(Command& command, bool& variable, const OptionDecl& decl, bool defaultValue) {
  Option option = FromDecl(decl, OptionKind::kBoolean);
  option.defaultText = defaultValue ? "true" : "false";
  // The implied value lets a bare "--name" stand for true.
  option.impliedValue = "true";
  option.hasImpliedValue = true;
  option.target = &variable;
  variable = defaultValue;
  return AddOption(command, std::move(option), decl.scope);
}

Option& DurationOption(Command& command, std::chrono::nanoseconds& variable, const OptionDecl& decl,
                       std::chrono::nanoseconds defaultValue) {
  Option option = FromDecl(decl, OptionKind::kDuration);
  option.defaultText = FormatDuration(defaultValue);
  option.target = &variable;
  variable = defaultValue;
  return AddOption(command, std::move(option), decl.scope);
}

namespace {

// The set is both the result and the filter: the first option to claim a name keeps it.
void AppendUnlessNamed(std::vector<Option*>& set,
                       const std::vector<std::unique_ptr<Option>>& from) {
  for (auto& option : from) {
    if (FindOption(set, option->name) == nullptr) set.push_back(option.get());
  }
}

}  // namespace

std::vector<Option*> LocalOptions(const Command& command) {
  std::vector<Option*> set;
  set.reserve(command.options.size() + command.persistentOptions.size());
  AppendUnlessNamed(set, command.options);
  AppendUnlessNamed(set, command.persistentOptions);
  return set;
}

namespace {

// Appends the persistent options of the command's ancestors, nearest first, whose names no
// option in the set has taken yet.
void AppendInherited(std::vector<Option*>& set, const Command& command) {
  for (const Command* c = command.parent; c != nullptr; c = c->parent)
    AppendUnlessNamed(set, c->persistentOptions);
}

}  // namespace

std::vector<Option*> InheritedOptions(const Command& command) {
  // Local options go in first to block ancestors' options of the same name, then are cut off
  // again. Local help and output with inherited output and verbose give help, output, verbose;
  // erasing the first two leaves verbose.
  std::vector<Option*> set = LocalOptions(command);
  auto local = static_cast<std::ptrdiff_t>(set.size());
  AppendInherited(set, command);
  set.erase(set.begin(), set.begin() + local);
  return set;
}

std::vector<Option*> EffectiveOptions(const Command& command) {
  std::vector<Option*> set = LocalOptions(command);
  AppendInherited(set, command);
  return set;
}

Option* FindOption(std::span<Option* const> options, std::string_view name) {
  for (Option* option : options) {
    if (option->name == name) return option;
  }
  return nullptr;
}

Option* FindShorthand(std::span<Option* const> options, std::string_view character) {
  if (character.size() != 1) return nullptr;
  for (Option* option : options) {
    // The test for 0 keeps a word holding a zero byte from matching options that have no short
    // name.
    if (option->shorthand != 0 && option->shorthand == character[0]) return option;
  }
  return nullptr;
}

// A value that fails to parse returns before anything is written, so the variable and the changed
// mark keep their state. Repeated calls overwrite, so the last value wins.
std::expected<void, std::string> SetOptionValue(Option& option, std::string_view value) {
  switch (option.kind) {
    case OptionKind::kText:
      *std::get<std::string*>(option.target) = value;
      break;
    case OptionKind::kBoolean: {
      auto parsed = ParseBool(value);
      if (!parsed) return std::unexpected(parsed.error());
      *std::get<bool*>(option.target) = *parsed;
      break;
    }
    case OptionKind::kDuration: {
      auto parsed = ParseDuration(value);
      if (!parsed) return std::unexpected(parsed.error());
      *std::get<std::chrono::nanoseconds*>(option.target) = *parsed;
      break;
    }
  }
  option.changed = true;
  return {};
}

namespace {

void AddSwitch(Command& command, bool& variable, std::string_view name, char shorthand,
               std::string_view usagePrefix) {
  // Inherited options count too, so an ancestor's persistent option of this name also keeps the
  // switch out.
  auto options = EffectiveOptions(command);
  if (FindOption(options, name) != nullptr) return;
  std::string letter(1, shorthand);
  // Only the letter is given up when it is taken: with -h in use, --help still joins, without a
  // short form.
  if (FindShorthand(options, letter) != nullptr) shorthand = 0;
  std::string usage(usagePrefix);
  usage += CommandName(command);
  BoolOption(command, variable,
             {.name = std::string(name), .shorthand = shorthand, .usage = usage});
}

}  // namespace

void AddHelpSwitch(Command& command) {
  AddSwitch(command, command.helpWanted, "help", 'h', "help for ");
}

void AddVersionSwitch(Command& command) {
  if (command.version.empty()) return;
  AddSwitch(command, command.versionWanted, "version", 'v', "version for ");
}

void AddSwitches(Command& command) {
  AddHelpSwitch(command);
  // A version text on a command below the root adds no switch by this path.
  if (command.parent == nullptr) AddVersionSwitch(command);
}

}  // namespace tarvane::commandline

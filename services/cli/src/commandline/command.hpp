// The command tree: command nodes, their options and argument rules.
//
// A tree is built once by its program (commands registered with AddCommand, options bound to
// caller-owned variables with the *Option functions) and then handed to Run(). The framework
// knows nothing of the program's commands; it only reads what is registered here.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvane::commandline {

// Where output goes: a writer takes bytes and reports a failure as a text.
using Writer = std::function<std::expected<void, std::string>(std::string_view)>;

struct Streams {
  Writer out;
  Writer err;
};

enum class OptionKind { kText, kBoolean, kDuration };

struct Option {
  std::string name;    // long name, given after "--"
  char shorthand = 0;  // one-letter short name, given after "-"; 0 when there is none
  OptionKind kind = OptionKind::kText;
  std::string usage;
  std::string defaultText;   // the default as text, for help
  std::string impliedValue;  // the value taken when the option is given without one
  bool hasImpliedValue = false;
  bool hidden = false;
  bool changed = false;  // set when the command line gave the option a value
  std::variant<std::string*, bool*, std::chrono::nanoseconds*> target;
};

// Counts of positional arguments a command accepts.
enum class ArgRule { kAny, kNone, kExactly, kAtLeast };

struct Command;

// Does a command's work with the positional arguments; returns the error text, if any.
using Handler =
    std::function<std::expected<void, std::string>(Command&, std::span<const std::string>)>;

struct Command {
  std::string useLine;           // the name, then after one space the argument pattern
  std::string shortDescription;  // one line
  std::string longDescription;
  Handler handler;  // empty for a command that only groups others
  bool hidden = false;
  bool optionsOutOfUsage = false;  // no " [flags]" on the usage line
  ArgRule argRule = ArgRule::kAny;
  int argCount = 0;  // N of exactly N / at least N
  std::string version;
  std::vector<std::string> aliases;  // second names that select the command as well
  bool optionParsingOff = false;     // every word after the command words is an argument

  Command* parent = nullptr;
  // In order of registration. Read them through ChildrenOf, which runs a pending
  // fillChildren first.
  std::vector<std::unique_ptr<Command>> children;
  // Adds the children when they are first needed, so that a large tree costs nothing at
  // start-up for the branches a command line never reaches. A command whose fill is still
  // pending counts as having available children: give it one only if it adds some.
  std::function<void(Command&)> fillChildren;
  std::size_t longestChildName = 0;  // over every child ever attached, for help's name column

  std::vector<std::unique_ptr<Option>> options;            // own, for this command only
  std::vector<std::unique_ptr<Option>> persistentOptions;  // own, inherited by descendants

  // Storage of the help and version switches, which join a command when it is executed.
  bool helpWanted = false;
  bool versionWanted = false;

  // The streams of the run in progress; set on the root by Run().
  const Streams* streams = nullptr;
};

// The name: the use line up to its first space.
std::string_view CommandName(const Command& command);
// The names from the root down to the command, separated by single spaces.
std::string CommandPath(const Command& command);
const Command& RootOf(const Command& command);
// The streams of the run in progress (those set on the root).
const Streams& StreamsOf(const Command& command);

// The children, after running the command's pending fillChildren.
const std::vector<std::unique_ptr<Command>>& ChildrenOf(const Command& command);

bool IsRunnable(const Command& command);
// Neither hidden nor the parent's help command, and runnable or with an available child.
bool IsAvailable(const Command& command);
bool HasAvailableChildren(const Command& command);
// Children sorted by name in plain byte order.
std::vector<Command*> SortedChildren(const Command& command);

// Appends a child; returns it.
Command& AddCommand(Command& parent, std::unique_ptr<Command> child);
Command& AddCommand(Command& parent, Command child);
// Takes a child off again; the name column keeps the width it had.
void RemoveCommand(Command& parent, const Command& child);
// The child named `word` (or with `word` as a second name), or null.
Command* FindChild(const Command& parent, std::string_view word);

enum class Scope { kLocal, kPersistent };

struct OptionDecl {
  std::string name;
  char shorthand = 0;
  std::string usage;
  Scope scope = Scope::kLocal;
};

// Register an option bound to a caller-owned variable, which receives the default at once.
// Several commands may bind options to the same variable.
Option& TextOption(Command& command, std::string& variable, const OptionDecl& decl,
                   std::string defaultValue = "");
Option& BoolOption(Command& command, bool& variable, const OptionDecl& decl,
                   bool defaultValue = false);
Option& DurationOption(Command& command, std::chrono::nanoseconds& variable, const OptionDecl& decl,
                       std::chrono::nanoseconds defaultValue = std::chrono::nanoseconds{0});

// The command's own options and its persistent ones (help's "Flags:").
std::vector<Option*> LocalOptions(const Command& command);
// The persistent options of the ancestors that the command does not override by long name.
std::vector<Option*> InheritedOptions(const Command& command);
// Local, then inherited: every option the command accepts.
std::vector<Option*> EffectiveOptions(const Command& command);
Option* FindOption(std::span<Option* const> options, std::string_view name);
Option* FindShorthand(std::span<Option* const> options, std::string_view character);

// Converts a value by the option's kind and stores it; on failure, the cause text.
std::expected<void, std::string> SetOptionValue(Option& option, std::string_view value);

// The help switch, on any command; the version switch, on a command with a version text.
// Nothing happens when the command already has them.
void AddHelpSwitch(Command& command);
void AddVersionSwitch(Command& command);
void AddSwitches(Command& command);

}  // namespace tarvane::commandline

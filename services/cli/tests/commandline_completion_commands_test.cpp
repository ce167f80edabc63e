// The `completion` command and its children, run in-process on the sample tree.
#include "commandline/completion_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commandline/completion_scripts.hpp"
#include "commandline/run.hpp"
#include "completion_fixture.hpp"

namespace {

namespace cl = tarvane::commandline;
using tarvane::sample::NewTree;
using tarvane::sample::Outcome;

class CompletionCommands : public tarvane::sample::CompletionTest {};

// Closes each help screen below. It starts with a line feed, so it can be appended directly to the
// flags block and brings its own blank line. Being a `std::string`, it also lets the adjoining
// literals be joined with `+`.
const std::string kGlobalFlags =
    "\n"
    "Global Flags:\n"
    "      --api-url string     API address (default https://api.tarvane.cloud)\n"
    "  -o, --output string      output: table or json (default \"table\")\n"
    "  -p, --project string     project ID (prj-\u2026)\n"
    "      --timeout duration   timeout of one request (default 1m0s)\n";

// Compares complete screens, so a change in wording, spacing or order shows up. Help goes to
// standard output with status 0 and leaves standard error empty.
TEST_F(CompletionCommands, CompletionHelpScreens) {
  const std::string completionHelp =
      "Generate the autocompletion script for tarvane for the specified shell.\n"
      "See each sub-command's help for details on how to use the generated script.\n"
      "\n"
      "Usage:\n"
      "  tarvane completion [command]\n"
      "\n"
      "Available Commands:\n"
      "  bash        Generate the autocompletion script for bash\n"
      "  fish        Generate the autocompletion script for fish\n"
      "  powershell  Generate the autocompletion script for powershell\n"
      "  zsh         Generate the autocompletion script for zsh\n"
      "\n"
      "Flags:\n"
      "  -h, --help   help for completion\n" +
      kGlobalFlags +
      "\n"
      "Use \"tarvane completion [command] --help\" for more information about a command.\n";
  EXPECT_EQ(Complete({"completion", "--help"}), (Outcome{completionHelp, "", 0}));
  EXPECT_EQ(Complete({"completion"}), (Outcome{completionHelp, "", 0}));
  // An unknown word after `completion` shows the help and succeeds. This differs from a surplus
  // word after a shell's name, which is an error with status 1.
  EXPECT_EQ(Complete({"completion", "foo"}), (Outcome{completionHelp, "", 0}));
  EXPECT_EQ(Complete({"help", "completion"}), (Outcome{completionHelp, "", 0}));

  // A template for the part that differs between shells only in the name: `%s` is replaced before
  // use. The descriptions line up behind `--no-descriptions`, the longest flag here.
  const std::string flags =
      "\n"
      "Flags:\n"
      "  -h, --help              help for %s\n"
      "      --no-descriptions   disable completion descriptions\n";
  // Works on a copy, so the template keeps its placeholder for the next shell: `bash` gives `help
  // for bash`. The placeholder must be present, because `replace` throws when `find` returns
  // `npos`.
  auto localFlags = [&](const std::string& shell) {
    std::string text = flags;
    text.replace(text.find("%s"), 2, shell);
    return text;
  };
  // The usage line for bash ends without `[flags]`, unlike those of the other three shells, even
  // though the same flags are listed below it.
  const std::string bashHelp =
      "Generate the autocompletion script for the bash shell.\n"
      "\n"
      "This script depends on the 'bash-completion' package.\n"
      "If it is not installed already, you can install it via your OS's package manager.\n"
      "\n"
      "To load completions in your current shell session:\n"
      "\n"
      "\tsource <(tarvane completion bash)\n"
      "\n"
      "To load completions for every new session, execute once:\n"
      "\n"
      "#### Linux:\n"
      "\n"
      "\ttarvane completion bash > /etc/bash_completion.d/tarvane\n"
      "\n"
      "#### macOS:\n"
      "\n"
      "\ttarvane completion bash > $(brew --prefix)/etc/bash_completion.d/tarvane\n"
      "\n"
      "You will need to start a new shell for this setup to take effect.\n"
      "\n"
      "Usage:\n"
      "  tarvane completion bash\n" +
      localFlags("bash") + kGlobalFlags;
  EXPECT_EQ(Complete({"completion", "bash", "--help"}), (Outcome{bashHelp, "", 0}));

  // Names such as `${fpath[1]}` and `$(brew --prefix)` are printed as they stand, for the user's
  // shell to expand. This screen is requested with the short `-h`, the others with `--help` or the
  // help command.
  const std::string zshHelp =
      "Generate the autocompletion script for the zsh shell.\n"
      "\n"
      "If shell completion is not already enabled in your environment you will need\n"
      "to enable it.  You can execute the following once:\n"
      "\n"
      "\techo \"autoload -U compinit; compinit\" >> ~/.zshrc\n"
      "\n"
      "To load completions in your current shell session:\n"
      "\n"
      "\tsource <(tarvane completion zsh)\n"
      "\n"
      "To load completions for every new session, execute once:\n"
      "\n"
      "#### Linux:\n"
      "\n"
      "\ttarvane completion zsh > \"${fpath[1]}/_tarvane\"\n"
      "\n"
      "#### macOS:\n"
      "\n"
      "\ttarvane completion zsh > $(brew --prefix)/share/zsh/site-functions/_tarvane\n"
      "\n"
      "You will need to start a new shell for this setup to take effect.\n"
      "\n"
      "Usage:\n"
      "  tarvane completion zsh [flags]\n" +
      localFlags("zsh") + kGlobalFlags;
  EXPECT_EQ(Complete({"completion", "zsh", "-h"}), (Outcome{zshHelp, "", 0}));

  const std::string fishHelp =
      "Generate the autocompletion script for the fish shell.\n"
      "\n"
      "To load completions in your current shell session:\n"
      "\n"
      "\ttarvane completion fish | source\n"
      "\n"
      "To load completions for every new session, execute once:\n"
      "\n"
      "\ttarvane completion fish > ~/.config/fish/completions/tarvane.fish\n"
      "\n"
      "You will need to start a new shell for this setup to take effect.\n"
      "\n"
      "Usage:\n"
      "  tarvane completion fish [flags]\n" +
      localFlags("fish") + kGlobalFlags;
  // The help command takes the whole path to a nested command and must give the same kind of
  // screen as the option does.
  EXPECT_EQ(Complete({"help", "completion", "fish"}), (Outcome{fishHelp, "", 0}));

  const std::string powershellHelp =
      "Generate the autocompletion script for powershell.\n"
      "\n"
      "To load completions in your current shell session:\n"
      "\n"
      "\ttarvane completion powershell | Out-String | Invoke-Expression\n"
      "\n"
      "To load completions for every new session, add the output of the above command\n"
      "to your powershell profile.\n"
      "\n"
      "Usage:\n"
      "  tarvane completion powershell [flags]\n" +
      localFlags("powershell") + kGlobalFlags;
  EXPECT_EQ(Complete({"completion", "powershell", "--help"}), (Outcome{powershellHelp, "", 0}));
}

// The expected text comes from `CompletionScript` itself. The test therefore checks that the words
// select the right shell and description setting and that the script reaches standard output
// unchanged; it does not check the script's content.
TEST_F(CompletionCommands, CompletionWritesTheScripts) {
  struct {
    std::vector<std::string> words;
    cl::Shell shell;
    // The opposite of the option's value: `--no-descriptions` gives false here, and
    // `--no-descriptions=false` gives true, the same as leaving the option out.
    bool descriptions;
  } cases[] = {
      {{"completion", "bash"}, cl::Shell::kBash, true},
      {{"completion", "bash", "--no-descriptions"}, cl::Shell::kBash, false},
      {{"completion", "zsh"}, cl::Shell::kZsh, true},
      {{"completion", "fish", "--no-descriptions"}, cl::Shell::kFish, false},
      {{"completion", "powershell", "--no-descriptions=false"}, cl::Shell::kPowershell, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Complete(c.words),
              (Outcome{cl::CompletionScript(c.shell, "tarvane", c.descriptions), "", 0}))
        << ::testing::PrintToString(c.words);
  }
  // The shell commands take no arguments, so the run fails before any of the script is written.
  EXPECT_EQ(Complete({"completion", "bash", "extra"}),
            (Outcome{"", "Error: unknown command \"extra\" for \"tarvane completion bash\"\n", 1}));
}

// Uses `Run` directly because the streams have to be replaced: standard output fails on its first
// write while standard error works. The failure must come back as the result of the run, not be
// lost once the script has been generated.
TEST_F(CompletionCommands, ScriptWriteFailureIsTheRunsError) {
  auto tree = NewTree();
  cl::Streams streams{
      .out = [](std::string_view) -> std::expected<void, std::string> {
        return std::unexpected("write standard output: broken pipe");
      },
      .err = [](std::string_view) -> std::expected<void, std::string> { return {}; },
  };
  std::vector<std::string> words = {"completion", "zsh"};
  auto result = cl::Run(tree->root, words, streams);
  ASSERT_FALSE(result.has_value());
  // The stream's message is returned unchanged, without the `Error: ` that precedes messages on
  // standard error.
  EXPECT_EQ(result.error(), "write standard output: broken pipe");
}

}  // namespace

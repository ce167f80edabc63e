// Any word list run through a tarvane-shaped tree ends in a result or one error, never a
// crash. The input is split into words at NUL bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../services/cli/tests/sample_tree.hpp"
#include "commandline/help.hpp"
#include "commandline/parse.hpp"
#include "commandline/resolve.hpp"
#include "words.hpp"

namespace cl = tarvane::commandline;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words;
  if (size > 0) tarvane::fuzz::AppendWordsAtNul(words, data, size);

  // Resolution, option parsing and help rendering as the completion request will use them.
  // The tree is kept from one input to the next: option values left by an earlier input
  // change no rule.
  static auto tree = tarvane::sample::NewTree();
  if (auto resolved = cl::Resolve(tree->root, words)) {
    cl::AddSwitches(*resolved->command);
    auto parsed = cl::ParseOptions(*resolved->command, resolved->words);
    if (parsed) (void)cl::CheckArguments(*resolved->command, *parsed);
    std::string screen = cl::HelpScreen(*resolved->command);
    if (screen.empty()) __builtin_trap();
  } else if (resolved.error().empty()) {
    __builtin_trap();
  }

  // A whole run: an error leaves standard output empty; anything else shows something.
  auto fresh = tarvane::sample::NewTree();
  tarvane::sample::Outcome outcome = tarvane::sample::RunTree(*fresh, words);
  if (outcome.status != 0 && (!outcome.out.empty() || outcome.err.size() <= 8)) __builtin_trap();
  if (outcome.status == 0 && outcome.out.empty() && outcome.err.empty()) __builtin_trap();
  return 0;
}

// Any word list sent as a completion request to a tarvane-shaped tree is answered: status 0,
// candidate lines, ":" and a directive the tool uses (0 or 4), and the directive's diagnostic
// line; a failure has no candidates. The input is split into words at NUL bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../services/cli/tests/sample_tree.hpp"
#include "commandline/completion_request.hpp"
#include "words.hpp"

namespace cl = tarvane::commandline;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words = {"__complete"};
  tarvane::fuzz::AppendWordsAtNul(words, data, size);

  auto tree = tarvane::sample::NewTree();
  tarvane::sample::Outcome outcome = tarvane::sample::RunTree(*tree, words);
  if (outcome.status != 0) __builtin_trap();
  bool noFiles = outcome.out.ends_with(":4\n");
  if (!noFiles && !outcome.out.ends_with(":0\n")) __builtin_trap();
  if (outcome.out.size() > 3 && outcome.out[outcome.out.size() - 4] != '\n') __builtin_trap();
  if (!outcome.err.ends_with(noFiles ? "directive: no-file-completion\n" : "directive: default\n"))
    __builtin_trap();
  if (outcome.err.starts_with("[Debug] [Error] ") && outcome.out != ":0\n") __builtin_trap();
  return 0;
}

// In-process cost of the command-line framework on a tarvane-shaped tree: what every start
// pays before a handler runs (building the tree, resolving, parsing, help or an error).
#include <benchmark/benchmark.h>

#include "../services/cli/tests/sample_tree.hpp"

namespace {

void BuildTree(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tarvane::sample::NewTree());
}
BENCHMARK(BuildTree);

void RunLine(benchmark::State& state, std::vector<std::string> words) {
  for (auto _ : state) {
    auto tree = tarvane::sample::NewTree();
    benchmark::DoNotOptimize(tarvane::sample::RunTree(*tree, words));
  }
}
BENCHMARK_CAPTURE(RunLine, rootHelp, std::vector<std::string>{"--help"});
BENCHMARK_CAPTURE(RunLine, version, std::vector<std::string>{"--version"});
BENCHMARK_CAPTURE(RunLine, unknownCommand, std::vector<std::string>{"bogus"});
BENCHMARK_CAPTURE(RunLine, handler,
                  std::vector<std::string>{"-o", "json", "instances", "update", "i-1", "-d", "{}"});
BENCHMARK_CAPTURE(RunLine, completionRequest,
                  std::vector<std::string>{"__complete", "instances", ""});

}  // namespace

BENCHMARK_MAIN();

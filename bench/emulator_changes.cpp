// The cost of one change to the emulator's state with a state file, at 100, 1,000 and 10,000
// resources: each size is seeded, then volumes are created one by one (each journaled and
// synced before it is answered) and timed. Prints one line per size.
//
//   build-dev/bench/emulator_changes [changes per size, default 300]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "emulator.hpp"

namespace {

using namespace tarvane::emulator;
using Steady = std::chrono::steady_clock;

// Builds the whole seed as one JSON string, with a comma before each entry but the first: 2
// resources give seeded-0 and seeded-1, and 0 gives an empty volumes list.
std::string Seed(int resources) {
  std::string text =
      R"({"format":1,"projects":[{"project":{"id":"prj-demo"},"collections":{"volumes":[)";
  for (int i = 0; i < resources; ++i) {
    if (i) text += ",";
    text += R"({"resource":{"name":"seeded-)" + std::to_string(i) +
            R"(","size":10,"labels":{"team":"storage","tier":"gold"}}})";
  }
  text += "]}}]}";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi yields 0 for text that is no number, and the floor of 1 keeps micros from being empty
  // when it is indexed below.
  int changes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  auto dir =
      std::filesystem::temp_directory_path() / ("emulator-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::printf("%10s %12s %12s %12s\n", "resources", "mean (us)", "median (us)", "p90 (us)");
  for (int resources : {100, 1000, 10000}) {
    std::string seed = (dir / "seed.json").string();
    // The temporary stream closes at the end of this statement, so the seed is on file before
    // NewEmulator is given its path.
    std::ofstream(seed) << Seed(resources);
    // Drops the state file of the previous size, so that each size starts from its own seed.
    std::filesystem::remove(dir / "state.json");
    auto api = NewEmulator(Settings{.key = "k",
                                    .operationDuration = std::chrono::milliseconds(0),
                                    .stateFile = (dir / "state.json").string(),
                                    .seedFile = seed});
    if (!api) {
      std::fprintf(stderr, "%s\n", api.error().c_str());
      return 1;
    }
    std::vector<double> micros;
    // The count printed is the starting one: 300 changes on 100 resources end at 400.
    for (int i = 0; i < changes; ++i) {
      // Built before the clock starts, so composing the body is not timed.
      Request request{"POST",
                      "/v1/projects/prj-demo/volumes",
                      {{"X-Api-Key", "k"}},
                      R"({"name":"bench-)" + std::to_string(i) + R"(","size":20})"};
      auto start = Steady::now();
      Response r = (*api)(request);
      micros.push_back(std::chrono::duration<double, std::micro>(Steady::now() - start).count());
      if (r.status != 200) {
        std::fprintf(stderr, "answer %d: %s\n", r.status, r.body.c_str());
        return 1;
      }
    }
    double mean = 0;
    for (double m : micros) mean += m / static_cast<double>(micros.size());
    std::ranges::sort(micros);
    // With 300 samples the sorted indexes are 150 and 270; with one sample both are 0.
    std::printf("%10d %12.0f %12.0f %12.0f\n", resources, mean, micros[micros.size() / 2],
                micros[micros.size() * 9 / 10]);
  }
  std::filesystem::remove_all(dir);
  return 0;
}

// The entry point: a context that the console interrupt cancels, the command tree, one run,
// and the one report of a failure.
#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "commandline/run.hpp"
#include "platform/explorer_guard.hpp"
#include "platform/platform.hpp"
#include "root.hpp"
#include "streams.hpp"
#include "tarvaneapi/context.hpp"

namespace {

std::atomic<tarvaneapi::Context*> commandContext{nullptr};

void CancelOnInterrupt() noexcept {
  if (tarvaneapi::Context* context = commandContext.load())
    context->Cancel("interrupt signal received");
}

}  // namespace

int main(int argc, char** argv) {
  tarvane::platform::FillClosedStandardStreams();
  tarvaneapi::Context context;
  commandContext.store(&context);
  // Without the notification an interrupt simply ends the process, which is all that is lost.
  (void)tarvane::platform::WatchInterrupt(CancelOnInterrupt);

  std::expected<void, std::string> ran;
  try {
    // The tree lives until the process ends: taking it apart again would only cost time.
    static tarvane::CommandTree& tree = *new tarvane::CommandTree(tarvane::newRoot());
    tree.options->context = &context;

    tarvane::platform::PrepareStandardStreams();
    std::vector<std::string> words = tarvane::platform::CommandLineWords(argc, argv);
    tarvane::commandline::Streams streams{.out = tarvane::StandardOutput(&context),
                                          .err = tarvane::StandardError()};
    // A double-click in the file explorer ends here, before any command runs.
    tarvane::platform::ExitIfStartedFromExplorer();
    ran = tarvane::commandline::Run(*tree.root, words, streams);
  } catch (const std::bad_alloc&) {
    // Whatever needed the memory has been released on the way here.
    ran = std::unexpected("out of memory");
  }
  if (!ran)
    tarvane::ReportError(ran.error());
  else
    tarvane::platform::ReleaseInterrupt();
  tarvane::FinishStandardStreams();
  // The context goes away with this scope; a late interrupt must no longer reach it.
  commandContext.store(nullptr);
  return ran ? 0 : 1;
}

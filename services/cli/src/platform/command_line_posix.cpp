#include <unistd.h>

#include "platform/platform.hpp"

namespace tarvane::platform {

std::vector<std::string> commandLineWords(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void prepareStandardStreams() {}

bool isTerminal(int stream) {
  return ::isatty(stream) == 1;
}

}  // namespace tarvane::platform

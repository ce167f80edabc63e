// Reading a large listing answer into a Value and writing it back as the document form.
//
//   json_bench [benchmark flags]   run the benchmarks on a generated 64 MiB answer
//   json_bench --generate=FILE     write the generated answer to FILE
//   json_bench --print=FILE        read FILE and print its document form on standard output
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "tarvaneapi/json.hpp"
#include "tarvaneapi/value.hpp"

namespace {

constexpr std::size_t kDocumentSize = 64u << 20;

// A small deterministic generator, so that every run sees the same document.
class Random {
 public:
  std::uint64_t Next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return state_ >> 33;
  }
  std::uint64_t Below(std::uint64_t n) { return Next() % n; }
  template <std::size_t N>
  const char* Pick(const char* const (&choices)[N]) {
    return choices[Below(N)];
  }

 private:
  std::uint64_t state_ = 42;
};

const char* const kPhases[] = {"running", "stopped", "provisioning", "deleting", "error"};
const char* const kZones[] = {"eu-north-1a", "eu-north-1b", "eu-west-2a", "us-east-1c"};
const char* const kWords[] = {
    "web",    "database", "cache",          "worker",       "Produktionsserver",  "東京リージョン",
    "número", "façade",   "Ελληνικά",       "тест",         "backend & frontend", "<primary>",
    "🚀",      "naïve",    "\\\"quoted\\\"", "línea\\nnueva"};

void AppendHex(std::string& out, std::uint64_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = digits - 1; i >= 0; --i) out += kHex[(value >> (4 * i)) & 0xF];
}

void AppendNumber(std::string& out, double number) {
  char buf[32];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, number).ptr);
}

void AppendTime(std::string& out, Random& random) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "\"2024-%02d-%02dT%02d:%02d:%02d.%03dZ\"",
                static_cast<int>(1 + random.Below(12)), static_cast<int>(1 + random.Below(28)),
                static_cast<int>(random.Below(24)), static_cast<int>(random.Below(60)),
                static_cast<int>(random.Below(60)), static_cast<int>(random.Below(1000)));
  out += buf;
}

// One resource of a listing, in the compact form that an API sends (keys in field order).
void AppendItem(std::string& out, Random& random, std::uint64_t n) {
  out += "{\"id\":\"i-";
  AppendHex(out, random.Next() << 20 | n, 16);
  out += "\",\"name\":\"";
  out += random.Pick(kWords);
  out += '-';
  out += std::to_string(n);
  out += "\",\"description\":\"";
  for (int i = 0, words = 3 + static_cast<int>(random.Below(8)); i < words; ++i) {
    if (i > 0) out += ' ';
    out += random.Pick(kWords);
  }
  out += "\",\"projectId\":\"prj-";
  AppendHex(out, random.Below(1 << 24), 6);
  out += "\",\"zone\":\"";
  out += random.Pick(kZones);
  out += "\",\"machineType\":\"standard-";
  out += std::to_string(1 << random.Below(6));
  out += "\",\"cpu\":";
  out += std::to_string(1 << random.Below(6));
  out += ",\"memoryGb\":";
  out += std::to_string(2 << random.Below(8));
  out += ",\"diskGb\":";
  AppendNumber(out, static_cast<double>(random.Below(20000)) / 8.0);
  out += ",\"pricePerHour\":0.0";
  out += std::to_string(random.Below(99999));
  out += ",\"createdAt\":";
  AppendTime(out, random);
  out += ",\"updatedAt\":";
  AppendTime(out, random);
  out += ",\"status\":{\"phase\":\"";
  out += random.Pick(kPhases);
  out += "\",\"progress\":";
  out += std::to_string(random.Below(101));
  out += ",\"message\":\"\",\"conditions\":[{\"type\":\"Ready\",\"status\":";
  out += random.Below(2) ? "true" : "false";
  out += ",\"lastTransitionTime\":";
  AppendTime(out, random);
  out += "}]},\"labels\":{\"env\":\"";
  out += random.Below(2) ? "prod" : "staging";
  out += "\",\"team\":\"team-";
  out += std::to_string(random.Below(40));
  out += "\"},\"networkInterfaces\":[{\"ip\":\"10.";
  out += std::to_string(random.Below(256)) + "." + std::to_string(random.Below(256)) + "." +
         std::to_string(random.Below(256));
  out += "\",\"mac\":\"02:42:";
  AppendHex(out, random.Next(), 2);
  out += ':';
  AppendHex(out, random.Next(), 2);
  out += "\",\"public\":";
  out += random.Below(4) == 0 ? "true" : "false";
  out += "}],\"tags\":[";
  for (int i = 0, tags = static_cast<int>(random.Below(4)); i < tags; ++i) {
    if (i > 0) out += ',';
    out += "\"tier-";
    out += std::to_string(i);
    out += '"';
  }
  out += "],\"deleted\":false,\"parent\":null,\"resourceVersion\":\"";
  out += std::to_string(random.Below(100000000));
  out += "\"}";
}

std::string GenerateListing(std::size_t size) {
  std::string out;
  out.reserve(size + 4096);
  Random random;
  out += "{\"items\":[";
  std::string item;
  for (std::uint64_t n = 0;; ++n) {
    item.clear();
    AppendItem(item, random, n);
    if (out.size() + item.size() + 64 > size) break;
    if (n > 0) out += ',';
    out += item;
  }
  out += "],\"nextPageToken\":\"";
  while (out.size() < size - 2) out += 'x';
  out += "\"}";
  return out;
}

const std::string& Listing() {
  static const std::string document = GenerateListing(kDocumentSize);
  return document;
}

double PeakMemoryMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

// The process's peak holds the generated answer, which the benchmark keeps for every run; what
// reading and writing add on top of it is the tree and the document. The tool itself frees an
// answer's bytes once they are read (--print measures that whole path in a process of its own).
double baselineMiB = 0;  // the peak once the answer is generated

void ReportMemory(benchmark::State& state) {
  double documentMiB = static_cast<double>(Listing().size()) / (1 << 20);
  state.counters["peak_MiB"] = PeakMemoryMiB();
  state.counters["added_per_doc"] = (PeakMemoryMiB() - baselineMiB) / documentMiB;
}

const tarvaneapi::Writer kDiscard = [](std::string_view bytes) -> std::expected<void, std::string> {
  benchmark::DoNotOptimize(bytes.data());
  return {};
};

void BM_ReadAndWriteDocument(benchmark::State& state) {
  const std::string& text = Listing();
  for (auto _ : state) {
    auto value = tarvaneapi::ReadValue(text);
    if (!value) state.SkipWithError("the generated document does not read");
    if (!tarvaneapi::WriteDocument(kDiscard, *value)) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  ReportMemory(state);
}

void BM_Read(benchmark::State& state) {
  const std::string& text = Listing();
  for (auto _ : state) {
    auto value = tarvaneapi::ReadValue(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_WellFormed(benchmark::State& state) {
  const std::string& text = Listing();
  for (auto _ : state) benchmark::DoNotOptimize(tarvaneapi::IsWellFormed(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_WriteDocument(benchmark::State& state) {
  const std::string& text = Listing();
  auto value = tarvaneapi::ReadValue(text);
  for (auto _ : state) {
    if (!tarvaneapi::WriteDocument(kDiscard, *value)) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The document written straight from the text: what `tarvane api` does with an object answer.
void BM_DocumentOfText(benchmark::State& state) {
  const std::string& text = Listing();
  for (auto _ : state) {
    auto written = tarvaneapi::WriteDocumentOfText(kDiscard, text);
    if (!written || !*written) state.SkipWithError("the generated document does not write");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  ReportMemory(state);
}

// One object of 800000 members (about 16 MiB) in an order the sort has to undo, its keys plain
// (argument 0) or each holding an escape (1): the document straight from the text against the
// one through the value.
const std::string& ManyMembers(bool escaped) {
  static std::string texts[2];
  std::string& text = texts[escaped ? 1 : 0];
  if (!text.empty()) return text;
  constexpr long long kMembers = 800000;
  text.push_back('{');  // (an assignment trips a false -Wrestrict at -O3)
  for (long long i = 0; i < kMembers; ++i) {
    char member[48];
    int n = std::snprintf(member, sizeof member,
                          escaped ? "%s\"k\\u00e9%08lld\":%lld" : "%s\"k%08lld\":%lld",
                          i > 0 ? "," : "", i * 7919 % kMembers, i % 10);
    text.append(member, static_cast<std::size_t>(n));
  }
  text += "}";
  return text;
}

void BM_MembersOfText(benchmark::State& state) {
  const std::string& text = ManyMembers(state.range(0) != 0);
  for (auto _ : state) {
    auto written = tarvaneapi::WriteDocumentOfText(kDiscard, text);
    if (!written || !*written) state.SkipWithError("the object does not write");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_MembersThroughValue(benchmark::State& state) {
  const std::string& text = ManyMembers(state.range(0) != 0);
  for (auto _ : state) {
    auto value = tarvaneapi::ReadValue(text);
    if (!value || !tarvaneapi::WriteDocument(kDiscard, *value))
      state.SkipWithError("the object does not write");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_ReadAndWriteDocument)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DocumentOfText)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WellFormed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteDocument)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MembersOfText)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MembersThroughValue)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int Generate(const char* path) {
  std::ofstream out(path, std::ios::binary);
  out << Listing();
  return out.good() ? 0 : 1;
}

// What the tool does with an answer: read it whole, then print its document form. The file is
// mapped rather than copied, so that reading it costs what the page cache already holds.
int Print(const char* path) {
  int fd = ::open(path, O_RDONLY);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    std::perror(path);
    return 1;
  }
  auto size = static_cast<std::size_t>(info.st_size);
  void* mapped = size > 0 ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
  ::close(fd);
  if (mapped == MAP_FAILED) {
    std::perror(path);
    return 1;
  }
  auto value = tarvaneapi::ReadValue(std::string_view(static_cast<const char*>(mapped), size));
  if (mapped != nullptr)
    ::munmap(mapped, size);  // the answer's bytes go before the document is built
  if (!value) {
    std::fputs("Error: not a JSON text\n", stderr);
    return 1;
  }
  auto written = tarvaneapi::WriteDocument(
      [](std::string_view bytes) -> std::expected<void, std::string> {
        while (!bytes.empty()) {
          ssize_t n = ::write(1, bytes.data(), bytes.size());
          if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
          bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
      },
      *value);
  return written ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strncmp(argv[1], "--generate=", 11) == 0) return Generate(argv[1] + 11);
  if (argc == 2 && std::strncmp(argv[1], "--print=", 8) == 0) return Print(argv[1] + 8);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Listing();  // generated before any measurement
  baselineMiB = PeakMemoryMiB();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

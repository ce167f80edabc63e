// The tour: the real tarvane against the real local API emulator. Every resource kind goes
// through its whole life, and the edges of the contract (idempotent creation, a stale entity
// tag, a wrong key, a failing operation, paging) are met as a user meets them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <regex.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog.hpp"
#include "tarvaneapi/client.hpp"
#include "tarvaneapi/escape.hpp"
#include "tarvaneapi/json.hpp"
#include "tarvaneapi/render.hpp"
#include "tarvaneapi/value.hpp"
#include "testing/fake_server.hpp"
#include "tool_run.hpp"

namespace {

using tarvane::resourceKind;
using tarvane::resourceKinds;
using tarvane::testing::Answer;
using tarvane::testing::Child;
using tarvane::testing::FakeServer;
using tarvane::testing::ProcessResult;
using tarvane::testing::ToolRun;
using tarvaneapi::Object;
using tarvaneapi::Str;
using tarvaneapi::Value;
using ::testing::ElementsAreArray;

constexpr const char* kKey = "tvk_tour";
// Each test works in a project of its own, so that no listing sees another test's resources.
constexpr const char* kTour = "prj-tour";
constexpr const char* kOps = "prj-ops";
constexpr const char* kEdges = "prj-edges";
constexpr const char* kPaging = "prj-paging";
// What follows every API error the emulator sends.
const std::string kRequestId = "\n  requestId: req-[0-9a-f]{16}\n";

// The texts of the groups when the whole text matches the pattern (a POSIX extended regular
// expression, in which "." also matches a line feed); nothing when it does not match.
std::optional<std::vector<std::string>> MatchWhole(const std::string& text,
                                                   const std::string& pattern) {
  regex_t compiled;
  if (regcomp(&compiled, ("^(" + pattern + ")$").c_str(), REG_EXTENDED) != 0) {
    ADD_FAILURE() << "bad pattern " << pattern;
    return std::nullopt;
  }
  std::vector<regmatch_t> found(compiled.re_nsub + 1);
  bool matched = regexec(&compiled, text.c_str(), found.size(), found.data(), 0) == 0;
  regfree(&compiled);
  if (!matched) return std::nullopt;
  std::vector<std::string> groups;
  for (std::size_t i = 2; i < found.size(); ++i)
    groups.push_back(found[i].rm_so < 0
                         ? ""
                         : text.substr(static_cast<std::size_t>(found[i].rm_so),
                                       static_cast<std::size_t>(found[i].rm_eo - found[i].rm_so)));
  return groups;
}

MATCHER_P(Matches, pattern, "matches " + std::string(pattern)) {
  return MatchWhole(arg, pattern).has_value();
}

// The line a change prints: "<type> <id>: operation <operation> <status>".
struct Outcome {
  std::string type, id, operation, status;
};

std::optional<Outcome> OutcomeOf(const std::string& out) {
  auto m =
      MatchWhole(out, "([a-z-]+) ([a-z0-9]+-[0-9a-f]{8}): operation (op-[0-9a-f]{8}) ([a-z]+)\n");
  if (!m) return std::nullopt;
  return Outcome{(*m)[0], (*m)[1], (*m)[2], (*m)[3]};
}

Object ObjectOf(const std::string& out) {
  auto object = tarvaneapi::ReadObject(out);
  EXPECT_TRUE(object.has_value()) << out;
  return object.value_or(Object());
}

// The items of a listing printed with -o json ("null" when there are none).
std::vector<Object> ItemsOf(const std::string& out) {
  std::vector<Object> items;
  auto value = tarvaneapi::ReadValue(out);
  EXPECT_TRUE(value.has_value()) << out;
  if (!value || value->IsNull()) return items;
  EXPECT_TRUE(value->IsArray()) << out;
  if (!value->IsArray()) return items;
  for (const Value& item : value->AsArray()) items.push_back(item.AsObject());
  return items;
}

std::vector<std::string> IdsOf(const std::vector<Object>& items) {
  std::vector<std::string> ids;
  for (const Object& item : items) ids.push_back(Str(item, "id"));
  return ids;
}

// A resource's status as the table shows it: the text, or the object's phase.
std::string PhaseOf(const Object& resource) {
  return resource.Get("status").IsObject() ? Str(resource, "status", "phase")
                                           : Str(resource, "status");
}

// One emulator for the whole suite, whose operations end at once.
class Tour : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (emulator) return;
    tool = std::make_unique<ToolRun>();
    std::vector<std::string> argv = {TARVANE_EMULATOR_BINARY, "--port", "0", "--key", kKey,
                                     "--op-duration",         "0"};
    for (const char* project : {kTour, kOps, kEdges, kPaging})
      argv.insert(argv.end(), {"--project", project});
    emulator =
        std::make_unique<Child>(argv, tarvane::testing::ProcessOptions{.env = tool->Environment()});
    std::string line = emulator->ReadLine().value_or("");
    const std::string prefix = "listening on ";
    if (line.starts_with(prefix)) url = line.substr(prefix.size());
  }
  static void TearDownTestSuite() {
    emulator->Signal(SIGTERM);
    ProcessResult end = emulator->Finish();
    EXPECT_EQ(end.status, 0) << end.err;
    EXPECT_EQ(end.err, "");
    emulator.reset();
    tool.reset();
    url.clear();
  }
  void SetUp() override { ASSERT_THAT(url, Matches("http://127\\.0\\.0\\.1:[0-9]+")); }

  // Runs tarvane in the project against `api` (the emulator unless another is named).
  static ProcessResult Run(const std::string& project, std::vector<std::string> args,
                           const std::string& key = kKey, const std::string& api = url) {
    return tool->Run(args, {.env = {"TARVANE_API_URL=" + api, "TARVANE_API_KEY=" + key,
                                    "TARVANE_PROJECT=" + project}});
  }

  // Talks to the emulator directly, for what the tool does not let a user choose.
  static std::expected<tarvaneapi::Response, tarvaneapi::Failure> Direct(
      const std::string& method, const std::string& path,
      const tarvaneapi::ExtraHeaders& extra = {}, std::optional<std::string> body = std::nullopt) {
    tarvaneapi::Context context;
    tarvaneapi::Client client{.BaseURL = url, .APIKey = kKey};
    return client.Do(context, method, path, extra, body);
  }

  // Creates a resource with the tool and gives the line it printed.
  static Outcome Create(const std::string& project, const std::string& group,
                        const std::string& body) {
    ProcessResult r = Run(project, {group, "create", "-d", body, "--wait"});
    EXPECT_EQ(r.status, 0) << r.err;
    auto outcome = OutcomeOf(r.out);
    EXPECT_TRUE(outcome.has_value()) << r.out;
    return outcome.value_or(Outcome{});
  }

  static inline std::unique_ptr<ToolRun> tool;
  static inline std::unique_ptr<Child> emulator;
  static inline std::string url;
};

class TourOfKind : public Tour, public ::testing::WithParamInterface<resourceKind> {};

TEST_P(TourOfKind, CreateListGetUpdateDeleteThenNotFound) {
  const std::string group(GetParam().path);
  const std::string name = "tour-" + group;

  // create --wait: the operation has ended before the tool prints it.
  ProcessResult r =
      Run(kTour, {group, "create", "-d", R"({"name":")" + name + R"(","size":1})", "--wait"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto created = OutcomeOf(r.out);
  ASSERT_TRUE(created) << r.out;
  EXPECT_EQ(created->status, "succeeded");
  const std::string id = created->id, type = created->type;

  // list, in both forms.
  r = Run(kTour, {group, "list", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<Object> items = ItemsOf(r.out);
  ASSERT_THAT(IdsOf(items), ElementsAreArray({id}));
  EXPECT_EQ(Str(items[0], "name"), name);
  const std::string phase = PhaseOf(items[0]);
  EXPECT_FALSE(phase.empty());
  EXPECT_NE(phase, "pending");
  r = Run(kTour, {group, "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, Matches("ID +NAME +STATUS +CREATED\n" + id + " +" + name + " +" + phase +
                             " +[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z\n"));

  // get.
  r = Run(kTour, {group, "get", id});
  ASSERT_EQ(r.status, 0) << r.err;
  Object before = ObjectOf(r.out);
  EXPECT_EQ(Str(before, "id"), id);
  EXPECT_EQ(Str(before, "name"), name);
  EXPECT_EQ(before.Get("size"), Value(1));

  // update --wait: a merge patch under the tag just read.
  r = Run(kTour, {group, "update", id, "-d", R"({"size":2,"labels":{"tier":"gold"}})", "--wait"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto updated = OutcomeOf(r.out);
  ASSERT_TRUE(updated) << r.out;
  EXPECT_EQ(updated->type, type);
  EXPECT_EQ(updated->id, id);
  EXPECT_EQ(updated->status, "succeeded");
  EXPECT_NE(updated->operation, created->operation);
  Object after = ObjectOf(Run(kTour, {group, "get", id}).out);
  EXPECT_EQ(Str(after, "name"), name);
  EXPECT_EQ(after.Get("size"), Value(2));
  EXPECT_EQ(Str(after, "labels", "tier"), "gold");
  EXPECT_NE(Str(after, "resourceVersion"), Str(before, "resourceVersion"));

  // The operations of the kind name the resource.
  r = Run(kTour, {"operations", "get", updated->operation});
  ASSERT_EQ(r.status, 0) << r.err;
  Object operation = ObjectOf(r.out);
  EXPECT_EQ(Str(operation, "status"), "succeeded");
  EXPECT_EQ(Str(operation, "resourceRef", "type"), type);
  EXPECT_EQ(Str(operation, "resourceRef", "id"), id);

  // delete --wait, and the resource is gone.
  r = Run(kTour, {group, "delete", id, "--wait"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto deleted = OutcomeOf(r.out);
  ASSERT_TRUE(deleted) << r.out;
  EXPECT_EQ(deleted->type, type);
  EXPECT_EQ(deleted->id, id);
  EXPECT_EQ(deleted->status, "succeeded");

  r = Run(kTour, {group, "get", id});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err,
              Matches("Error: 404 not_found: " + type + " \"" + id + "\" not found" + kRequestId));
  r = Run(kTour, {group, "list", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "null\n");
}

std::vector<resourceKind> ChangeableKinds() {
  std::vector<resourceKind> kinds;
  for (const resourceKind& kind : resourceKinds)
    if (kind.traits & tarvane::kChangeable) kinds.push_back(kind);
  return kinds;
}

INSTANTIATE_TEST_SUITE_P(EveryKind, TourOfKind, ::testing::ValuesIn(ChangeableKinds()),
                         [](const auto& info) {
                           std::string name(info.param.path);
                           std::erase(name, '-');
                           return name;
                         });

TEST_F(Tour, OperationsAreListedGotAndWaitedFor) {
  Outcome created = Create(kOps, "vpcs", R"({"name":"net"})");
  ProcessResult r = Run(kOps, {"vpcs", "delete", created.id, "--wait"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto deleted = OutcomeOf(r.out);
  ASSERT_TRUE(deleted) << r.out;

  r = Run(kOps, {"operations", "list", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<Object> operations = ItemsOf(r.out);
  ASSERT_THAT(IdsOf(operations), ElementsAreArray({created.operation, deleted->operation}));
  for (const Object& operation : operations) {
    EXPECT_EQ(Str(operation, "status"), "succeeded");
    EXPECT_EQ(Str(operation, "resourceRef", "id"), created.id);
  }
  r = Run(kOps, {"operations", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, Matches("ID +NAME +STATUS +CREATED\n" + created.operation +
                             " +vpc.create +succeeded +[-0-9T:Z]+\n" + deleted->operation +
                             " +vpc.delete +succeeded +[-0-9T:Z]+\n"));

  // A finished operation is waited for with one poll.
  r = Run(kOps, {"operations", "wait", created.operation});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "operation " + created.operation + ": succeeded 100%\n");

  r = Run(kOps, {"operations", "get", "op-00000000"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err,
              Matches("Error: 404 not_found: operation \"op-00000000\" not found" + kRequestId));
}

TEST_F(Tour, KubeconfigNamesTheCluster) {
  Outcome cluster = Create(kEdges, "kubernetes-clusters", R"({"name":"k8s-tour"})");
  ProcessResult r = Run(kEdges, {"kubernetes-clusters", "kubeconfig", cluster.id});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("apiVersion: v1\nkind: Config\n")) << r.out;
  EXPECT_NE(r.out.find("current-context: \"k8s-tour\"\n"), std::string::npos) << r.out;
}

TEST_F(Tour, CreationIsIdempotentPerKey) {
  // Every run of the tool sends a key of its own: the same body twice makes two resources.
  const std::string body = R"({"name":"twice","size":5})";
  Outcome first = Create(kEdges, "ssh-keys", body);
  Outcome second = Create(kEdges, "ssh-keys", body);
  EXPECT_NE(first.id, second.id);
  EXPECT_NE(first.operation, second.operation);

  // The same key with the same body gives the same operation and no second resource; the same
  // key with another body is refused.
  const std::string path = tarvaneapi::ProjectPath(kEdges, {"public-ips"});
  const tarvaneapi::ExtraHeaders key = {
      {"Idempotency-Key", "0b7e1d1c-9c8e-4f4a-8a52-6c2b3f1e5d90"}};
  auto once = Direct("POST", path, key, R"({"name":"once"})");
  ASSERT_TRUE(once) << once.error().Text();
  auto again = Direct("POST", path, key, R"({"name":"once"})");
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(Str(again->body, "id"), Str(once->body, "id"));
  EXPECT_EQ(Str(again->body, "resourceRef", "id"), Str(once->body, "resourceRef", "id"));
  auto other = Direct("POST", path, key, R"({"name":"other"})");
  ASSERT_FALSE(other);
  ASSERT_NE(other.error().APIError(), nullptr) << other.error().Text();
  EXPECT_EQ(other.error().APIError()->Status, 409);
  EXPECT_EQ(other.error().APIError()->Code, "idempotency_key_reused");

  ProcessResult r = Run(kEdges, {"public-ips", "list", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(IdsOf(ItemsOf(r.out)), ElementsAreArray({Str(once->body, "resourceRef", "id")}));
}

// Someone else changes the resource between the tool's read and its write: the tool's tag is
// stale, the API refuses the change with 412, and the tool reports it.
TEST_F(Tour, AChangeUnderAStaleTagIsRefused) {
  Outcome volume = Create(kEdges, "volumes", R"({"name":"shared","size":1})");
  const std::string path = tarvaneapi::ProjectPath(kEdges, {"volumes", volume.id});

  // Passes every request on to the emulator; after the first read of the volume it changes the
  // volume itself.
  FakeServer between;
  std::atomic<bool> meddled = false;
  between.Handle([&](const tarvane::testing::Request& request) {
    tarvaneapi::ExtraHeaders extra;
    for (const char* name : {"If-Match", "Idempotency-Key"})
      if (request.HasHeader(name)) extra.emplace_back(name, request.Header(name));
    std::optional<std::string> body;
    if (request.method == "POST" || request.method == "PATCH") body = request.body;
    auto got = Direct(request.method, request.target, extra, body);
    if (request.method == "GET" && request.target == path && !meddled) {
      meddled = true;
      auto changed = Direct("PATCH", path, {}, R"({"labels":{"by":"someone-else"}})");
      EXPECT_TRUE(changed) << changed.error().Text();
    }
    if (got) {
      Answer answer = Answer::JSON(200, tarvaneapi::DocumentJSON(Value(got->body)));
      if (got->header.Has("ETag")) answer.headers.emplace_back("ETag", got->header.Get("ETag"));
      return answer;
    }
    const tarvaneapi::Error* error = got.error().APIError();
    if (!error) return Answer::JSON(502, got.error().Text());
    Object sent;
    sent.Set("status", static_cast<double>(error->Status));
    sent.Set("code", error->Code);
    sent.Set("detail", error->Detail);
    sent.Set("requestId", error->RequestID);
    return Answer::JSON(static_cast<int>(error->Status), tarvaneapi::CompactJSON(Value(sent)));
  });

  // The volume was created at version 1 and made ready at 2; the other change made it 3, and
  // the next one 4.
  const std::string refused =
      "Error: 412 precondition_failed: If-Match \"2\" does not match the "
      "current entity tag \"3\"" +
      kRequestId;
  ProcessResult r = Run(kEdges, {"volumes", "update", volume.id, "-d", R"({"size":9})", "--wait"},
                        kKey, between.URL());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, Matches(refused));

  // Delete the same way, under a tag made stale once more.
  meddled = false;
  const std::string refusedAgain =
      "Error: 412 precondition_failed: If-Match \"3\" does not match "
      "the current entity tag \"4\"" +
      kRequestId;
  r = Run(kEdges, {"volumes", "delete", volume.id, "--wait"}, kKey, between.URL());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, Matches(refusedAgain));

  // Only the other changes took effect.
  r = Run(kEdges, {"volumes", "get", volume.id});
  ASSERT_EQ(r.status, 0) << r.err;
  Object now = ObjectOf(r.out);
  EXPECT_EQ(now.Get("size"), Value(1));
  EXPECT_EQ(Str(now, "labels", "by"), "someone-else");
  EXPECT_EQ(PhaseOf(now), "available");
}

TEST_F(Tour, AWrongKeyIsRefused) {
  const std::vector<std::vector<std::string>> commands = {
      {"projects"},
      {"volumes", "list"},
      {"volumes", "get", "vol-00000000"},
      {"volumes", "create", "-d", R"({"name":"never"})", "--wait"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    ProcessResult r = Run(kEdges, args, "tvk_wrong");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, Matches("Error: 401 unauthenticated: invalid API key" + kRequestId));
  }
  ProcessResult r = Run(kEdges, {"volumes", "list", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const Object& volume : ItemsOf(r.out)) EXPECT_NE(Str(volume, "name"), "never");
}

TEST_F(Tour, AFailingCreationEndsTheCommandWithTheOperationsError) {
  const std::string error =
      R"({"code":"provisioning_failed","message":"the emulator fails every creation whose )"
      R"(name begins with \"fail-\""})";
  ProcessResult r = Run(kEdges, {"instances", "create", "-d", R"({"name":"fail-boot"})", "--wait"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  auto m = MatchWhole(r.err, "operation (op-[0-9a-f]{8}): .*");
  ASSERT_TRUE(m) << r.err;
  const std::string operation = (*m)[0];
  EXPECT_EQ(r.err, "operation " + operation + ": failed 100%\nError: operation " + operation +
                       " failed: " + error + "\n");

  // Without --wait the failed operation is only shown; waiting for it fails again, and JSON
  // output still shows it.
  r = Run(kEdges, {"instances", "create", "-d", R"({"name":"fail-again"})"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto shown = OutcomeOf(r.out);
  ASSERT_TRUE(shown) << r.out;
  EXPECT_EQ(shown->status, "failed");
  r = Run(kEdges, {"operations", "wait", shown->operation, "-o", "json"});
  EXPECT_EQ(r.status, 1);
  Object failed = ObjectOf(r.out);
  EXPECT_EQ(Str(failed, "status"), "failed");
  EXPECT_EQ(tarvaneapi::CompactJSON(failed.Get("error")), error);
  EXPECT_EQ(r.err, "operation " + shown->operation + ": failed 100%\nError: operation " +
                       shown->operation + " failed: " + error + "\n");

  // A failed creation leaves nothing behind.
  r = Run(kEdges, {"instances", "get", shown->id});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, Matches("Error: 404 not_found: .*" + kRequestId));
  r = Run(kEdges, {"instances", "list", "-o", "json"});
  EXPECT_EQ(r.out, "null\n");
}

TEST_F(Tour, ListFollowsEveryPageOfMoreThan200) {
  const std::string path = tarvaneapi::ProjectPath(kPaging, {"volumes"});
  std::vector<std::string> created;
  for (int i = 0; i < 205; ++i) {
    auto op = Direct("POST", path, {}, R"({"name":"v)" + std::to_string(i) + "\"}");
    ASSERT_TRUE(op) << op.error().Text();
    created.push_back(Str(op->body, "resourceRef", "id"));
  }

  ProcessResult r = Run(kPaging, {"volumes", "list", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<Object> items = ItemsOf(r.out);
  EXPECT_THAT(IdsOf(items), ElementsAreArray(created));
  ASSERT_EQ(items.size(), 205u);
  EXPECT_EQ(Str(items[204], "name"), "v204");

  // The table has one row per volume, in the same order.
  r = Run(kPaging, {"volumes", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> rows;
  for (std::size_t at = r.out.find('\n') + 1; at < r.out.size(); at = r.out.find('\n', at) + 1)
    rows.push_back(r.out.substr(at, r.out.find(' ', at) - at));
  EXPECT_THAT(rows, ElementsAreArray(created));

  // --all=false stops after the first page.
  r = Run(kPaging, {"volumes", "list", "--all=false", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(IdsOf(ItemsOf(r.out)),
              ElementsAreArray(std::vector<std::string>(created.begin(), created.begin() + 200)));

  r = Run(kPaging, {"operations", "list", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ItemsOf(r.out).size(), 205u);
}

}  // namespace

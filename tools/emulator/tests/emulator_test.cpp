#include "emulator.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "tarvaneapi/json.hpp"
#include "tarvaneapi/render.hpp"
#include "tarvaneapi/value.hpp"
#include "testing/process.hpp"

namespace {

using namespace std::chrono_literals;
using tarvane::emulator::HeaderList;
using tarvane::emulator::NewEmulator;
using tarvane::emulator::Request;
using tarvane::emulator::Response;
using tarvane::emulator::Settings;
using tarvaneapi::Object;
using tarvaneapi::Str;
using tarvaneapi::Value;

constexpr const char* key = "tvk_test";
const std::string volumes = "/v1/projects/prj-demo/volumes";
const std::string operations = "/v1/projects/prj-demo/operations";

std::string headerOf(const Response& r, std::string_view name) {
  for (const auto& [n, v] : r.Headers)
    if (n == name) return v;
  return "";
}

Object json(const Response& r) {
  auto o = tarvaneapi::ReadObject(r.Body);
  EXPECT_TRUE(o.has_value()) << r.Body;
  return o.value_or(Object());
}

// An emulator with a clock that only moves when a test moves it; operations take 10 seconds.
class EmulatorTest : public ::testing::Test {
 protected:
  std::chrono::system_clock::time_point now{std::chrono::seconds(1700000000)};
  Settings settings{.Key = key, .OperationDuration = 10s, .Now = [this] { return now; }};
  tarvane::emulator::Handler api;

  void SetUp() override { start(); }
  void start() { api = NewEmulator(settings).value(); }

  Response call(const std::string& method, const std::string& target, const std::string& body = "",
                HeaderList headers = {}) {
    headers.emplace_back("x-api-key", key);
    return api(Request{method, target, std::move(headers), body});
  }
  // Creates and returns the operation.
  Object create(const std::string& collection, const std::string& body, HeaderList headers = {}) {
    Response r = call("POST", collection, body, std::move(headers));
    EXPECT_LT(r.Status, 300) << r.Body;
    return json(r);
  }
  std::string tagOf(const std::string& path) { return headerOf(call("GET", path), "ETag"); }
  void expectError(const Response& r, int status, const std::string& code) {
    EXPECT_EQ(r.Status, status) << r.Body;
    Object body = json(r);
    EXPECT_EQ(body.Get("status"), Value(status));
    EXPECT_EQ(Str(body, "code"), code);
    EXPECT_FALSE(Str(body, "detail").empty());
    EXPECT_TRUE(Str(body, "requestId").starts_with("req-"));
    EXPECT_EQ(headerOf(r, "Content-Type"), "application/json");
  }
};

TEST_F(EmulatorTest, EveryRequestNeedsTheKey) {
  for (const HeaderList& headers :
       {HeaderList{}, HeaderList{{"X-Api-Key", "tvk_other"}}, HeaderList{{"X-Api-Key", ""}}}) {
    for (const std::string& target : {std::string("/v1/projects"), volumes, std::string("/nope")})
      expectError(api(Request{"GET", target, headers, ""}), 401, "unauthenticated");
  }
  // Header names are not case-sensitive.
  EXPECT_EQ(api(Request{"GET", "/v1/projects", {{"X-API-KEY", key}}, ""}).Status, 200);
}

TEST_F(EmulatorTest, MalformedRequestsGetTheErrorBody) {
  struct Case {
    std::string method, target, body;
    int status;
    std::string code;
  } cases[] = {
      {"GET", "/", "", 404, "not_found"},
      {"GET", "/v2/projects", "", 404, "not_found"},
      {"GET", "/v1/projects/prj-none/volumes", "", 404, "not_found"},
      {"GET", "/v1/projects/prj-demo/teapots", "", 404, "not_found"},
      {"GET", volumes + "/vol-00000000", "", 404, "not_found"},
      {"GET", operations + "/op-00000000", "", 404, "not_found"},
      {"GET", volumes + "/x/kubeconfig", "", 404, "not_found"},
      {"GET", "/v1/projects/prj-demo/kubernetes-clusters/k8s-0/kubeconfig", "", 404, "not_found"},
      {"GET", volumes + "/", "", 404, "not_found"},
      {"PUT", volumes, "{}", 405, "method_not_allowed"},
      {"DELETE", "/v1/projects", "", 405, "method_not_allowed"},
      {"POST", operations, R"({"name":"x"})", 405, "method_not_allowed"},
      {"BREW", volumes + "/vol-1", "", 405, "method_not_allowed"},
      {"POST", volumes, R"({"name":)", 400, "invalid_json"},
      {"POST", volumes, "", 400, "invalid_json"},
      {"POST", volumes, R"(["name"])", 400, "invalid_json"},
      {"POST", volumes, "null", 400, "invalid_json"},
      {"GET", volumes + "?pageToken=garbage", "", 400, "invalid_page_token"},
      {"GET", volumes + "?pageToken=000000000000000000000000", "", 400, "invalid_page_token"},
      {"GET", volumes + "?pageToken=%zz", "", 400, "bad_request"},
      {"GET", volumes + "?pageSize=", "", 400, "invalid_argument"},
      {"GET", volumes + "?pageSize=1.5", "", 400, "invalid_argument"},
      {"POST", volumes, R"({"name":"x"} {})", 400, "invalid_json"},
      {"POST", volumes, std::string(100000, '['), 400, "invalid_json"},
      {"POST", volumes, std::string(100000, '[') + std::string(100000, ']'), 400, "invalid_json"},
      {"GET", volumes + "?pageSize=0", "", 400, "invalid_argument"},
      {"GET", volumes + "?pageSize=-1", "", 400, "invalid_argument"},
      {"GET", volumes + "?pageSize=ten", "", 400, "invalid_argument"},
      {"GET", volumes + "%zz", "", 400, "bad_request"},
      {"GET", "v1/projects", "", 400, "bad_request"},
      {"POST", volumes, std::string(5 * 1024 * 1024, ' '), 413, "payload_too_large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    Response r = call(c.method, c.target, c.body);
    expectError(r, c.status, c.code);
    if (c.status == 405) {
      EXPECT_FALSE(headerOf(r, "Allow").empty());
    }
  }
}

TEST_F(EmulatorTest, CreateRequiresAName) {
  for (std::string body : {"{}", R"({"name":""})", R"({"name":7})", R"({"name":null})"}) {
    SCOPED_TRACE(body);
    Response r = call("POST", volumes, body);
    expectError(r, 422, "invalid_argument");
    Value errors = json(r).Get("fieldErrors");
    ASSERT_TRUE(errors.IsArray());
    ASSERT_EQ(errors.AsArray().size(), 1u);
    EXPECT_EQ(Str(errors.AsArray()[0].AsObject(), "field"), "name");
    EXPECT_FALSE(Str(errors.AsArray()[0].AsObject(), "message").empty());
  }
  EXPECT_EQ(json(call("GET", volumes)).Get("items"), Value(tarvaneapi::Array{}));
}

TEST_F(EmulatorTest, OperationAdvancesWithTheClockAndCreatesTheResource) {
  Object op = create(volumes, R"({"name":"data","size":10})");
  std::string opId = Str(op, "id"), id = Str(op, "resourceRef", "id");
  EXPECT_TRUE(opId.starts_with("op-"));
  EXPECT_EQ(Str(op, "status"), "running");
  EXPECT_EQ(op.Get("progress"), Value(0));
  EXPECT_EQ(Str(op, "resourceRef", "type"), "volume");
  EXPECT_EQ(Str(op, "createdAt"), "2023-11-14T22:13:20Z");
  ASSERT_EQ(id.size(), 12u);
  EXPECT_TRUE(id.starts_with("vol-"));

  Object pending = json(call("GET", volumes + "/" + id));
  EXPECT_EQ(Str(pending, "status", "phase"), "pending");
  EXPECT_EQ(Str(pending, "name"), "data");
  EXPECT_EQ(pending.Get("size"), Value(10));
  EXPECT_EQ(Str(pending, "createdAt"), "2023-11-14T22:13:20Z");

  now += 4s;
  op = json(call("GET", operations + "/" + opId));
  EXPECT_EQ(Str(op, "status"), "running");
  EXPECT_EQ(op.Get("progress"), Value(40));

  now += 6s;
  op = json(call("GET", operations + "/" + opId));
  EXPECT_EQ(Str(op, "status"), "succeeded");
  EXPECT_EQ(op.Get("progress"), Value(100));
  EXPECT_TRUE(op.Get("error").IsNull());
  Response got = call("GET", volumes + "/" + id);
  Object ready = json(got);
  EXPECT_EQ(Str(ready, "status", "phase"), "available");
  EXPECT_EQ(headerOf(got, "ETag"), tarvaneapi::CompactJSON(ready.Get("resourceVersion")));
}

TEST_F(EmulatorTest, SomeKindsHaveATextStatus) {
  settings.OperationDuration = 0s;
  start();
  std::string id =
      Str(create("/v1/projects/prj-demo/vpcs", R"({"name":"net"})"), "resourceRef", "id");
  EXPECT_TRUE(id.starts_with("vpc-"));
  EXPECT_EQ(json(call("GET", "/v1/projects/prj-demo/vpcs/" + id)).Get("status"), Value("active"));
}

TEST_F(EmulatorTest, WithoutDurationOperationsSucceedAtOnce) {
  settings.OperationDuration = 0s;
  start();
  Response r = call("POST", volumes, R"({"name":"quick"})");
  EXPECT_EQ(r.Status, 200);
  EXPECT_EQ(Str(json(r), "status"), "succeeded");
  EXPECT_EQ(
      Str(json(call("GET", volumes + "/" + Str(json(r), "resourceRef", "id"))), "status", "phase"),
      "available");
}

TEST_F(EmulatorTest, AFailNameEndsTheCreationFailedAndLeavesNothing) {
  Object op = create(volumes, R"({"name":"fail-disk"})");
  std::string id = Str(op, "resourceRef", "id");
  EXPECT_EQ(call("GET", volumes + "/" + id).Status, 200);
  now += 10s;
  op = json(call("GET", operations + "/" + Str(op, "id")));
  EXPECT_EQ(Str(op, "status"), "failed");
  EXPECT_FALSE(Str(op, "error", "code").empty());
  EXPECT_FALSE(Str(op, "error", "message").empty());
  expectError(call("GET", volumes + "/" + id), 404, "not_found");
}

TEST_F(EmulatorTest, DeleteNeedsTheCurrentTagAndRemovesTheResourceAtTheEnd) {
  std::string id = Str(create(volumes, R"({"name":"old"})"), "resourceRef", "id");
  std::string path = volumes + "/" + id;
  now += 10s;
  expectError(call("DELETE", path, "", {{"If-Match", "\"1\""}}), 412, "precondition_failed");
  Object op = json(call("DELETE", path, "", {{"If-Match", tagOf(path)}}));
  EXPECT_EQ(Str(op, "type"), "volume.delete");
  EXPECT_EQ(Str(json(call("GET", path)), "status", "phase"), "deleting");
  expectError(call("DELETE", path), 409, "conflict");
  now += 10s;
  EXPECT_EQ(Str(json(call("GET", operations + "/" + Str(op, "id"))), "status"), "succeeded");
  expectError(call("GET", path), 404, "not_found");

  // Both operations stay listed, in order.
  Value items = json(call("GET", operations)).Get("items");
  ASSERT_EQ(items.AsArray().size(), 2u);
  EXPECT_EQ(Str(items.AsArray()[0].AsObject(), "type"), "volume.create");
  EXPECT_EQ(Str(items.AsArray()[1].AsObject(), "type"), "volume.delete");
}

TEST_F(EmulatorTest, PatchMergesUnderIfMatch) {
  std::string id =
      Str(create(volumes, R"({"name":"web","size":10,"tags":{"env":"dev","team":"a"}})"),
          "resourceRef", "id");
  std::string path = volumes + "/" + id;
  std::string tag = tagOf(path);
  EXPECT_EQ(tag, "\"1\"");

  Object op = json(call("PATCH", path, R"({"size":20,"tags":{"team":null,"tier":"gold"}})",
                        {{"If-Match", tag}}));
  EXPECT_EQ(Str(op, "type"), "volume.update");
  EXPECT_EQ(Str(op, "resourceRef", "id"), id);
  Object changed = json(call("GET", path));
  EXPECT_EQ(changed.Get("size"), Value(20));
  EXPECT_EQ(CompactJSON(changed.Get("tags")), R"({"env":"dev","tier":"gold"})");
  EXPECT_EQ(Str(changed, "name"), "web");
  EXPECT_NE(tagOf(path), tag);

  // The old tag is stale now; "*" and no If-Match at all ask for no condition.
  expectError(call("PATCH", path, R"({"size":30})", {{"If-Match", tag}}), 412,
              "precondition_failed");
  EXPECT_EQ(call("PATCH", path, R"({"size":30})", {{"If-Match", "*"}}).Status, 202);
  EXPECT_EQ(call("PATCH", path, R"({"size":40})").Status, 202);
  EXPECT_EQ(json(call("GET", path)).Get("size"), Value(40));
}

TEST_F(EmulatorTest, PatchKeepsProtectedMembers) {
  std::string id = Str(create(volumes, R"({"name":"keep"})"), "resourceRef", "id");
  std::string path = volumes + "/" + id;
  for (std::string field : {"id", "createdAt", "resourceVersion", "status", "name"}) {
    SCOPED_TRACE(field);
    Response r = call("PATCH", path, "{\"" + field + "\":null}");
    expectError(r, 422, "invalid_argument");
    EXPECT_EQ(Str(json(r).Get("fieldErrors").AsArray()[0].AsObject(), "field"), field);
  }
  // Setting a member to the value it has is no change.
  EXPECT_EQ(call("PATCH", path, "{\"id\":\"" + id + "\"}").Status, 202);
  expectError(call("PATCH", path, "[1]"), 400, "invalid_json");
  EXPECT_EQ(Str(json(call("GET", path)), "name"), "keep");
}

TEST_F(EmulatorTest, IdempotencyKeyRepeatsTheSameCreation) {
  HeaderList idem = {{"Idempotency-Key", "3b0c2f6e-1d1e-4b7a-9a55-0c1f5e3f9a10"}};
  Object first = create(volumes, R"({"name":"once","size":1})", idem);
  now += 3s;
  // The same body, written differently, is the same request.
  Object again = create(volumes, R"({ "size": 1, "name": "once" })", idem);
  EXPECT_EQ(Str(again, "id"), Str(first, "id"));
  EXPECT_EQ(Str(again, "resourceRef", "id"), Str(first, "resourceRef", "id"));
  EXPECT_EQ(again.Get("progress"), Value(30));

  expectError(call("POST", volumes, R"({"name":"once","size":2})", idem), 409,
              "idempotency_key_reused");
  Object other = create(volumes, R"({"name":"once","size":1})", {{"Idempotency-Key", "k2"}});
  EXPECT_NE(Str(other, "resourceRef", "id"), Str(first, "resourceRef", "id"));
  Object plain = create(volumes, R"({"name":"once","size":1})");
  EXPECT_NE(Str(plain, "resourceRef", "id"), Str(other, "resourceRef", "id"));
  EXPECT_EQ(json(call("GET", volumes)).Get("items").AsArray().size(), 3u);
}

TEST_F(EmulatorTest, ListingPagesInCreationOrder) {
  std::vector<std::string> created;
  for (int i = 0; i < 450; ++i)
    created.push_back(
        Str(create(volumes, R"({"name":"v)" + std::to_string(i) + "\"}"), "resourceRef", "id"));
  // One deleted on the way must not shift the pages.
  std::string gone = created[10];
  now += 10s;
  call("DELETE", volumes + "/" + gone);
  now += 10s;
  created.erase(created.begin() + 10);

  std::vector<std::string> listed;
  std::vector<std::size_t> pageSizes;
  std::string token;
  do {
    Response r =
        call("GET", volumes + "?pageSize=200" + (token.empty() ? "" : "&pageToken=" + token));
    ASSERT_EQ(r.Status, 200) << r.Body;
    Object page = json(r);
    pageSizes.push_back(page.Get("items").AsArray().size());
    for (const Value& item : page.Get("items").AsArray())
      listed.push_back(Str(item.AsObject(), "id"));
    token = Str(page, "nextPageToken");
  } while (!token.empty());
  EXPECT_EQ(pageSizes, (std::vector<std::size_t>{200, 200, 49}));
  EXPECT_EQ(listed, created);

  // Larger pages are cut to 200, no size gives 200, and a token belongs to its listing.
  EXPECT_EQ(json(call("GET", volumes + "?pageSize=1000")).Get("items").AsArray().size(), 200u);
  Object first = json(call("GET", volumes));
  EXPECT_EQ(first.Get("items").AsArray().size(), 200u);
  expectError(
      call("GET", "/v1/projects/prj-demo/instances?pageToken=" + Str(first, "nextPageToken")), 400,
      "invalid_page_token");
  Object small =
      json(call("GET", volumes + "?pageSize=2&pageToken=" + Str(first, "nextPageToken")));
  ASSERT_EQ(small.Get("items").AsArray().size(), 2u);
  EXPECT_EQ(Str(small.Get("items").AsArray()[0].AsObject(), "id"), created[200]);
}

// A token is a position in the creation order: what is created or removed between two pages
// neither repeats nor skips anything else.
TEST_F(EmulatorTest, APageWalkSurvivesChangesBetweenPages) {
  settings.OperationDuration = 0s;
  start();
  std::vector<std::string> created;
  for (int i = 0; i < 5; ++i)
    created.push_back(
        Str(create(volumes, R"({"name":"w)" + std::to_string(i) + "\"}"), "resourceRef", "id"));
  auto ids = [](const Object& page) {
    std::vector<std::string> out;
    for (const Value& item : page.Get("items").AsArray()) out.push_back(Str(item.AsObject(), "id"));
    return out;
  };
  Object first = json(call("GET", volumes + "?pageSize=2"));
  EXPECT_EQ(ids(first), (std::vector<std::string>{created[0], created[1]}));

  // The first item goes, one on the next page goes, and a new one comes.
  call("DELETE", volumes + "/" + created[0]);
  call("DELETE", volumes + "/" + created[3]);
  std::string added = Str(create(volumes, R"({"name":"late"})"), "resourceRef", "id");

  Object second =
      json(call("GET", volumes + "?pageSize=2&pageToken=" + Str(first, "nextPageToken")));
  EXPECT_EQ(ids(second), (std::vector<std::string>{created[2], created[4]}));
  Object third =
      json(call("GET", volumes + "?pageSize=2&pageToken=" + Str(second, "nextPageToken")));
  EXPECT_EQ(ids(third), (std::vector<std::string>{added}));
  EXPECT_EQ(Str(third, "nextPageToken"), "");
}

TEST_F(EmulatorTest, ProjectsAreListedAndEachHasItsOwnResources) {
  settings.Projects = {"prj-a", "prj-b"};
  start();
  Object page = json(call("GET", "/v1/projects?pageSize=1"));
  ASSERT_EQ(page.Get("items").AsArray().size(), 1u);
  EXPECT_EQ(Str(page.Get("items").AsArray()[0].AsObject(), "id"), "prj-a");
  page = json(call("GET", "/v1/projects?pageSize=1&pageToken=" + Str(page, "nextPageToken")));
  EXPECT_EQ(Str(page.Get("items").AsArray()[0].AsObject(), "id"), "prj-b");
  EXPECT_EQ(Str(page, "nextPageToken"), "");
  expectError(call("GET", volumes), 404, "not_found");

  create("/v1/projects/prj-a/volumes", R"({"name":"a"})");
  EXPECT_EQ(json(call("GET", "/v1/projects/prj-a/volumes")).Get("items").AsArray().size(), 1u);
  EXPECT_EQ(json(call("GET", "/v1/projects/prj-b/volumes")).Get("items").AsArray().size(), 0u);
}

TEST_F(EmulatorTest, KubeconfigNamesTheCluster) {
  std::string clusters = "/v1/projects/prj-demo/kubernetes-clusters";
  std::string id = Str(create(clusters, R"({"name":"prod-eu"})"), "resourceRef", "id");
  Response r = call("GET", clusters + "/" + id + "/kubeconfig");
  ASSERT_EQ(r.Status, 200);
  std::string doc = Str(json(r), "kubeconfig");
  EXPECT_TRUE(doc.starts_with("apiVersion: v1\nkind: Config\n")) << doc;
  EXPECT_NE(doc.find("current-context: \"prod-eu\"\n"), std::string::npos) << doc;
  EXPECT_NE(doc.find(id), std::string::npos);
  expectError(call("POST", clusters + "/" + id + "/kubeconfig", "{}"), 405, "method_not_allowed");
}

TEST_F(EmulatorTest, StateFileKeepsEverythingBetweenRuns) {
  tarvane::testing::TempDir dir;
  settings.StateFile = dir.Path() + "/state.json";
  start();
  HeaderList idem = {{"Idempotency-Key", "k1"}};
  Object op = create(volumes, R"({"name":"kept"})", idem);
  std::string id = Str(op, "resourceRef", "id");

  start();  // a new emulator reading the same file
  now += 10s;
  EXPECT_EQ(Str(json(call("GET", operations + "/" + Str(op, "id"))), "status"), "succeeded");
  EXPECT_EQ(Str(json(call("GET", volumes + "/" + id)), "status", "phase"), "available");
  EXPECT_EQ(Str(create(volumes, R"({"name":"kept"})", idem), "id"), Str(op, "id"));
  Object next = create(volumes, R"({"name":"second"})");
  Object page = json(call("GET", volumes));
  ASSERT_EQ(page.Get("items").AsArray().size(), 2u);
  EXPECT_EQ(Str(page.Get("items").AsArray()[1].AsObject(), "id"), Str(next, "resourceRef", "id"));

  std::ofstream(settings.StateFile) << "{\"format\":1,\"projects\":7}";
  EXPECT_FALSE(NewEmulator(settings).has_value());
  std::ofstream(settings.StateFile) << "not json";
  EXPECT_FALSE(NewEmulator(settings).has_value());
}

}  // namespace

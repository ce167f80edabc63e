/*
 * Drives the emulator in process, without sockets: a test builds a Request, passes it to the
 * handler that NewEmulator returned, and checks the Response and its JSON body. A shared fixture
 * holds the clock, the settings and the running handler, so a test ages operations by moving the
 * clock and changes configuration by editing the settings and starting again. The checks follow
 * resources from creation through update to deletion, with the operations that carry these
 * changes, and cover paging, idempotency keys, persistence, reset and injected faults. Tests that
 * care about finished work either move the clock past the operation's duration or set that
 * duration to zero before starting.
 */
#include "emulator.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "system/system.hpp"
#include "tarvaneapi/json.hpp"
#include "tarvaneapi/render.hpp"
#include "tarvaneapi/value.hpp"
#ifdef _WIN32
#include "scratch_dir.hpp"
#else
#include "testing/process.hpp"
#endif

namespace {

#ifdef _WIN32
using TempDir = tarvane::emulator::testing::ScratchDir;
#else
using tarvane::testing::TempDir;
#endif

using namespace std::chrono_literals;
using tarvane::emulator::HeaderList;
using tarvane::emulator::NewEmulator;
using tarvane::emulator::Request;
using tarvane::emulator::Response;
using tarvane::emulator::Settings;
using tarvaneapi::Object;
using tarvaneapi::Str;
using tarvaneapi::Value;

constexpr const char* kKey = "tvk_test";
// The project in these paths is one the emulator offers under the fixture's settings; a test that
// replaces settings.projects loses it and gets 404 here.
const std::string kVolumes = "/v1/projects/prj-demo/volumes";
const std::string kOperations = "/v1/projects/prj-demo/operations";

// The comparison is exact, so callers must spell a name just as the emulator writes it. A header
// that is absent and one that is empty both give "", which is why the tests compare with a value
// or check for non-empty.
std::string HeaderOf(const Response& r, std::string_view name) {
  for (const auto& [n, v] : r.headers)
    if (n == name) return v;
  return "";
}

// A body that does not parse as an object fails the test but does not stop it: the caller goes on
// with an empty object, and the raw body is in the failure message.
Object Json(const Response& r) {
  auto o = tarvaneapi::ReadObject(r.body);
  EXPECT_TRUE(o.has_value()) << r.body;
  return o.value_or(Object());
}

// An emulator with a clock that only moves when a test moves it; operations take 10 seconds.
class EmulatorTest : public ::testing::Test {
 protected:
  // This start is 2023-11-14T22:13:20Z, the text that the createdAt checks expect; changing it
  // means changing them too.
  std::chrono::system_clock::time_point now{std::chrono::seconds(1700000000)};
  // The lambda reads the fixture's member at each call, so moving now changes the time for an
  // emulator that is already running. It captures this, so the handler must not outlive the
  // fixture; api is declared after these two members and is therefore destroyed before them.
  Settings settings{.key = kKey, .operationDuration = 10s, .now = [this] { return now; }};
  tarvane::emulator::Handler api;

  // Each test begins with an emulator built from the default settings. A test that needs others
  // edits settings and calls Start again, which replaces this one.
  void SetUp() override { Start(); }
  // The emulator before this one ends first: it lets go of its state file.
  void Start() {
    api = nullptr;
    // The settings take effect here, so edits to them must come before this call.
    api = NewEmulator(settings).value();
  }

  // Adds the key to whatever headers the test gives, so a test about a missing or wrong key has to
  // call api directly. No time passes during a call unless the test moves now.
  Response Call(const std::string& method, const std::string& target, const std::string& body = "",
                HeaderList headers = {}) {
    headers.emplace_back("x-api-key", kKey);
    return api(Request{method, target, std::move(headers), body});
  }
  // Creates and returns the operation.
  Object Create(const std::string& collection, const std::string& body, HeaderList headers = {}) {
    Response r = Call("POST", collection, body, std::move(headers));
    // Both success answers pass here: 202 while the operation is still running and 200 when it
    // finished at once.
    EXPECT_LT(r.status, 300) << r.body;
    return Json(r);
  }
  // Sends a GET each time, so the tag is the one valid at that moment; keep the result in a
  // variable to test a stale tag.
  std::string tagOf(const std::string& path) { return HeaderOf(Call("GET", path), "ETag"); }
  // Checks the shape that all errors here share: the body repeats the HTTP status and adds a code,
  // a detail and a request id. Only the code is compared exactly, so the wording of detail may
  // change freely.
  void ExpectError(const Response& r, int status, const std::string& code) {
    EXPECT_EQ(r.status, status) << r.body;
    Object body = Json(r);
    EXPECT_EQ(body.Get("status"), Value(status));
    EXPECT_EQ(Str(body, "code"), code);
    EXPECT_FALSE(Str(body, "detail").empty());
    EXPECT_TRUE(Str(body, "requestId").starts_with("req-"));
    EXPECT_EQ(HeaderOf(r, "Content-Type"), "application/json");
  }
};

TEST_F(EmulatorTest, EveryRequestNeedsTheKey) {
  // No key, a wrong key and an empty key must look the same. The unknown path /nope also gives 401
  // rather than 404, so the key is checked before the path is resolved.
  for (const HeaderList& headers :
       {HeaderList{}, HeaderList{{"X-Api-Key", "tvk_other"}}, HeaderList{{"X-Api-Key", ""}}}) {
    for (const std::string& target : {std::string("/v1/projects"), kVolumes, std::string("/nope")})
      ExpectError(api(Request{"GET", target, headers, ""}), 401, "unauthenticated");
  }
  // Header names are not case-sensitive.
  EXPECT_EQ(api(Request{"GET", "/v1/projects", {{"X-API-KEY", kKey}}, ""}).status, 200);
}

TEST_F(EmulatorTest, MalformedRequestsGetTheErrorBody) {
  // Several rows fix which check wins. BREW on a volume that does not exist gives 405, not 404, so
  // the method is judged before the lookup. The 5 MiB body of spaces gives 413, not invalid_json,
  // so size is judged before parsing. The rows with 100000 brackets need an ordinary 400 even at a
  // nesting depth that could exhaust the stack of a recursive parser.
  struct Case {
    std::string method, target, body;
    int status;
    std::string code;
  } cases[] = {
      {"GET", "/", "", 404, "not_found"},
      {"GET", "/v2/projects", "", 404, "not_found"},
      {"GET", "/v1/projects/prj-none/volumes", "", 404, "not_found"},
      {"GET", "/v1/projects/prj-demo/teapots", "", 404, "not_found"},
      {"GET", kVolumes + "/vol-00000000", "", 404, "not_found"},
      {"GET", kOperations + "/op-00000000", "", 404, "not_found"},
      {"GET", kVolumes + "/x/kubeconfig", "", 404, "not_found"},
      {"GET", "/v1/projects/prj-demo/kubernetes-clusters/k8s-0/kubeconfig", "", 404, "not_found"},
      {"GET", kVolumes + "/", "", 404, "not_found"},
      {"PUT", kVolumes, "{}", 405, "method_not_allowed"},
      {"DELETE", "/v1/projects", "", 405, "method_not_allowed"},
      {"POST", kOperations, R"({"name":"x"})", 405, "method_not_allowed"},
      {"BREW", kVolumes + "/vol-1", "", 405, "method_not_allowed"},
      {"POST", kVolumes, R"({"name":)", 400, "invalid_json"},
      {"POST", kVolumes, "", 400, "invalid_json"},
      {"POST", kVolumes, R"(["name"])", 400, "invalid_json"},
      {"POST", kVolumes, "null", 400, "invalid_json"},
      {"GET", kVolumes + "?pageToken=garbage", "", 400, "invalid_page_token"},
      {"GET", kVolumes + "?pageToken=000000000000000000000000", "", 400, "invalid_page_token"},
      {"GET", kVolumes + "?pageToken=%zz", "", 400, "bad_request"},
      {"GET", kVolumes + "?pageSize=", "", 400, "invalid_argument"},
      {"GET", kVolumes + "?pageSize=1.5", "", 400, "invalid_argument"},
      {"POST", kVolumes, R"({"name":"x"} {})", 400, "invalid_json"},
      {"POST", kVolumes, std::string(100000, '['), 400, "invalid_json"},
      {"POST", kVolumes, std::string(100000, '[') + std::string(100000, ']'), 400, "invalid_json"},
      {"GET", kVolumes + "?pageSize=0", "", 400, "invalid_argument"},
      {"GET", kVolumes + "?pageSize=-1", "", 400, "invalid_argument"},
      {"GET", kVolumes + "?pageSize=ten", "", 400, "invalid_argument"},
      {"GET", kVolumes + "%zz", "", 400, "bad_request"},
      {"GET", "v1/projects", "", 400, "bad_request"},
      {"POST", kVolumes, std::string(5 * 1024 * 1024, ' '), 413, "payload_too_large"},
  };
  for (const Case& c : cases) {
    // The trace names method and target only, so rows that differ just in their body show the same
    // trace.
    SCOPED_TRACE(c.method + " " + c.target);
    Response r = Call(c.method, c.target, c.body);
    ExpectError(r, c.status, c.code);
    // HTTP requires a 405 to list the permitted methods in Allow; the test asks only that the
    // header is there and not empty.
    if (c.status == 405) {
      EXPECT_FALSE(HeaderOf(r, "Allow").empty());
    }
  }
}

TEST_F(EmulatorTest, CreateRequiresAName) {
  // Missing, empty, of the wrong type and null are one and the same fault. The bodies are
  // well-formed JSON objects, hence 422 with a field error instead of the 400 for unreadable JSON.
  for (std::string body : {"{}", R"({"name":""})", R"({"name":7})", R"({"name":null})"}) {
    SCOPED_TRACE(body);
    Response r = Call("POST", kVolumes, body);
    ExpectError(r, 422, "invalid_argument");
    Value errors = Json(r).Get("fieldErrors");
    // These two are ASSERTs because the lines below index into the array.
    ASSERT_TRUE(errors.IsArray());
    ASSERT_EQ(errors.AsArray().size(), 1u);
    EXPECT_EQ(Str(errors.AsArray()[0].AsObject(), "field"), "name");
    EXPECT_FALSE(Str(errors.AsArray()[0].AsObject(), "message").empty());
  }
  // A refused creation must leave no volume behind.
  EXPECT_EQ(Json(Call("GET", kVolumes)).Get("items"), Value(tarvaneapi::Array{}));
}

TEST_F(EmulatorTest, OperationAdvancesWithTheClockAndCreatesTheResource) {
  // The operation lasts 10 seconds, so progress follows the clock: 0 at the start, 40 after 4 s,
  // and 100 with status succeeded after 4 + 6 = 10 s.
  Object op = Create(kVolumes, R"({"name":"data","size":10})");
  std::string opId = Str(op, "id"), id = Str(op, "resourceRef", "id");
  EXPECT_TRUE(opId.starts_with("op-"));
  EXPECT_EQ(Str(op, "status"), "running");
  EXPECT_EQ(op.Get("progress"), Value(0));
  EXPECT_EQ(Str(op, "resourceRef", "type"), "volume");
  EXPECT_EQ(Str(op, "createdAt"), "2023-11-14T22:13:20Z");
  // The id is the prefix "vol-" of 4 characters and 8 more.
  ASSERT_EQ(id.size(), 12u);
  EXPECT_TRUE(id.starts_with("vol-"));

  // The resource can be read from the moment of the request, with its own fields in place; only
  // its phase tells that creation has not ended.
  Object pending = Json(Call("GET", kVolumes + "/" + id));
  EXPECT_EQ(Str(pending, "status", "phase"), "pending");
  EXPECT_EQ(Str(pending, "name"), "data");
  EXPECT_EQ(pending.Get("size"), Value(10));
  EXPECT_EQ(Str(pending, "createdAt"), "2023-11-14T22:13:20Z");

  now += 4s;
  op = Json(Call("GET", kOperations + "/" + opId));
  EXPECT_EQ(Str(op, "status"), "running");
  EXPECT_EQ(op.Get("progress"), Value(40));

  now += 6s;
  op = Json(Call("GET", kOperations + "/" + opId));
  EXPECT_EQ(Str(op, "status"), "succeeded");
  EXPECT_EQ(op.Get("progress"), Value(100));
  EXPECT_TRUE(op.Get("error").IsNull());
  Response got = Call("GET", kVolumes + "/" + id);
  Object ready = Json(got);
  EXPECT_EQ(Str(ready, "status", "phase"), "available");
  // The tag is resourceVersion written as JSON. For a version that is a JSON string, its quotes
  // serve as the quotes of the ETag, so the version 1 becomes "1" with the quotes included.
  EXPECT_EQ(HeaderOf(got, "ETag"), tarvaneapi::CompactJSON(ready.Get("resourceVersion")));
}

// Volumes carry an object with a phase as their status, while a VPC carries a plain string, so
// clients cannot read both the same way.
TEST_F(EmulatorTest, SomeKindsHaveATextStatus) {
  settings.operationDuration = 0s;
  Start();
  std::string id =
      Str(Create("/v1/projects/prj-demo/vpcs", R"({"name":"net"})"), "resourceRef", "id");
  EXPECT_TRUE(id.starts_with("vpc-"));
  EXPECT_EQ(Json(Call("GET", "/v1/projects/prj-demo/vpcs/" + id)).Get("status"), Value("active"));
}

TEST_F(EmulatorTest, WithoutDurationOperationsSucceedAtOnce) {
  settings.operationDuration = 0s;
  Start();
  Response r = Call("POST", kVolumes, R"({"name":"quick"})");
  // With nothing left to wait for, the answer is 200 with a finished operation, where a running
  // one gives 202.
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(Str(Json(r), "status"), "succeeded");
  EXPECT_EQ(
      Str(Json(Call("GET", kVolumes + "/" + Str(Json(r), "resourceRef", "id"))), "status", "phase"),
      "available");
}

TEST_F(EmulatorTest, AFailNameEndsTheCreationFailedAndLeavesNothing) {
  // The name alone brings about the failure; no fault rule is set. The volume is still readable
  // until the 10 seconds are over, then the failed creation takes it away.
  Object op = Create(kVolumes, R"({"name":"fail-disk"})");
  std::string id = Str(op, "resourceRef", "id");
  EXPECT_EQ(Call("GET", kVolumes + "/" + id).status, 200);
  now += 10s;
  op = Json(Call("GET", kOperations + "/" + Str(op, "id")));
  EXPECT_EQ(Str(op, "status"), "failed");
  EXPECT_FALSE(Str(op, "error", "code").empty());
  EXPECT_FALSE(Str(op, "error", "message").empty());
  ExpectError(Call("GET", kVolumes + "/" + id), 404, "not_found");
}

TEST_F(EmulatorTest, DeleteNeedsTheCurrentTagAndRemovesTheResourceAtTheEnd) {
  std::string id = Str(Create(kVolumes, R"({"name":"old"})"), "resourceRef", "id");
  std::string path = kVolumes + "/" + id;
  now += 10s;
  // A new volume starts with the tag "1", and the end of its creation changes the version, so by
  // now that tag is stale.
  ExpectError(Call("DELETE", path, "", {{"If-Match", "\"1\""}}), 412, "precondition_failed");
  Object op = Json(Call("DELETE", path, "", {{"If-Match", tagOf(path)}}));
  EXPECT_EQ(Str(op, "type"), "volume.delete");
  // Until the operation ends the volume stays readable as deleting, and a second DELETE in that
  // time is a conflict even though it sets no condition.
  EXPECT_EQ(Str(Json(Call("GET", path)), "status", "phase"), "deleting");
  ExpectError(Call("DELETE", path), 409, "conflict");
  now += 10s;
  EXPECT_EQ(Str(Json(Call("GET", kOperations + "/" + Str(op, "id"))), "status"), "succeeded");
  ExpectError(Call("GET", path), 404, "not_found");

  // Both operations stay listed, in order.
  Value items = Json(Call("GET", kOperations)).Get("items");
  // Operations outlive the resource they acted on: the volume is gone, yet its creation and
  // deletion can both still be listed.
  ASSERT_EQ(items.AsArray().size(), 2u);
  EXPECT_EQ(Str(items.AsArray()[0].AsObject(), "type"), "volume.create");
  EXPECT_EQ(Str(items.AsArray()[1].AsObject(), "type"), "volume.delete");
}

TEST_F(EmulatorTest, PatchMergesUnderIfMatch) {
  std::string id =
      Str(Create(kVolumes, R"({"name":"web","size":10,"tags":{"env":"dev","team":"a"}})"),
          "resourceRef", "id");
  std::string path = kVolumes + "/" + id;
  std::string tag = tagOf(path);
  EXPECT_EQ(tag, "\"1\"");

  // The patch merges at depth: team is null and so removed, tier is added, and env, which is not
  // mentioned, stays. The top-level name stays for the same reason.
  Object op = Json(Call("PATCH", path, R"({"size":20,"tags":{"team":null,"tier":"gold"}})",
                        {{"If-Match", tag}}));
  EXPECT_EQ(Str(op, "type"), "volume.update");
  EXPECT_EQ(Str(op, "resourceRef", "id"), id);
  // The clock has not moved since the patch, so the new values are visible while the update
  // operation is still running.
  Object changed = Json(Call("GET", path));
  EXPECT_EQ(changed.Get("size"), Value(20));
  EXPECT_EQ(CompactJSON(changed.Get("tags")), R"({"env":"dev","tier":"gold"})");
  EXPECT_EQ(Str(changed, "name"), "web");
  EXPECT_NE(tagOf(path), tag);

  // The old tag is stale now; "*" and no If-Match at all ask for no condition.
  ExpectError(Call("PATCH", path, R"({"size":30})", {{"If-Match", tag}}), 412,
              "precondition_failed");
  EXPECT_EQ(Call("PATCH", path, R"({"size":30})", {{"If-Match", "*"}}).status, 202);
  EXPECT_EQ(Call("PATCH", path, R"({"size":40})").status, 202);
  EXPECT_EQ(Json(Call("GET", path)).Get("size"), Value(40));
}

TEST_F(EmulatorTest, PatchKeepsProtectedMembers) {
  std::string id = Str(Create(kVolumes, R"({"name":"keep"})"), "resourceRef", "id");
  std::string path = kVolumes + "/" + id;
  // Null asks for removal in a merge patch, and none of these members may be removed. Each refusal
  // must name the member at fault.
  for (std::string field : {"id", "createdAt", "resourceVersion", "status", "name"}) {
    SCOPED_TRACE(field);
    Response r = Call("PATCH", path, "{\"" + field + "\":null}");
    ExpectError(r, 422, "invalid_argument");
    EXPECT_EQ(Str(Json(r).Get("fieldErrors").AsArray()[0].AsObject(), "field"), field);
  }
  // Setting a member to the value it has is no change.
  EXPECT_EQ(Call("PATCH", path, "{\"id\":\"" + id + "\"}").status, 202);
  ExpectError(Call("PATCH", path, "[1]"), 400, "invalid_json");
  // None of the refused patches may have changed the volume on the way.
  EXPECT_EQ(Str(Json(Call("GET", path)), "name"), "keep");
}

TEST_F(EmulatorTest, IdempotencyKeyRepeatsTheSameCreation) {
  // The key binds to the first body sent with it. Repeating both gives the first operation again,
  // and the same key with another body is refused with 409.
  HeaderList idem = {{"Idempotency-Key", "3b0c2f6e-1d1e-4b7a-9a55-0c1f5e3f9a10"}};
  Object first = Create(kVolumes, R"({"name":"once","size":1})", idem);
  now += 3s;
  // The same body, written differently, is the same request.
  Object again = Create(kVolumes, R"({ "size": 1, "name": "once" })", idem);
  EXPECT_EQ(Str(again, "id"), Str(first, "id"));
  EXPECT_EQ(Str(again, "resourceRef", "id"), Str(first, "resourceRef", "id"));
  // The repeated answer shows the operation as it is now, not as first sent: 3 of 10 seconds have
  // passed, so progress is 30.
  EXPECT_EQ(again.Get("progress"), Value(30));

  ExpectError(Call("POST", kVolumes, R"({"name":"once","size":2})", idem), 409,
              "idempotency_key_reused");
  Object other = Create(kVolumes, R"({"name":"once","size":1})", {{"Idempotency-Key", "k2"}});
  EXPECT_NE(Str(other, "resourceRef", "id"), Str(first, "resourceRef", "id"));
  Object plain = Create(kVolumes, R"({"name":"once","size":1})");
  EXPECT_NE(Str(plain, "resourceRef", "id"), Str(other, "resourceRef", "id"));
  // Three volumes come from five requests: the first, the one under key k2 and the one without a
  // key. The repeat and the refused request add none.
  EXPECT_EQ(Json(Call("GET", kVolumes)).Get("items").AsArray().size(), 3u);
}

TEST_F(EmulatorTest, ListingPagesInCreationOrder) {
  std::vector<std::string> created;
  // 450 volumes less the one deleted leave 449, which makes pages of 200, 200 and 49.
  for (int i = 0; i < 450; ++i)
    created.push_back(
        Str(Create(kVolumes, R"({"name":"v)" + std::to_string(i) + "\"}"), "resourceRef", "id"));
  // One deleted on the way must not shift the pages.
  std::string gone = created[10];
  // The first step lets the creations finish and the second lets the deletion finish; before that
  // the deleted volume would still exist.
  now += 10s;
  Call("DELETE", kVolumes + "/" + gone);
  now += 10s;
  created.erase(created.begin() + 10);

  std::vector<std::string> listed;
  std::vector<std::size_t> pageSizes;
  std::string token;
  // An empty token marks the last page. The ASSERT on the status leaves the test on an error, so a
  // refused page ends the walk.
  do {
    Response r =
        Call("GET", kVolumes + "?pageSize=200" + (token.empty() ? "" : "&pageToken=" + token));
    ASSERT_EQ(r.status, 200) << r.body;
    Object page = Json(r);
    pageSizes.push_back(page.Get("items").AsArray().size());
    for (const Value& item : page.Get("items").AsArray())
      listed.push_back(Str(item.AsObject(), "id"));
    token = Str(page, "nextPageToken");
  } while (!token.empty());
  EXPECT_EQ(pageSizes, (std::vector<std::size_t>{200, 200, 49}));
  EXPECT_EQ(listed, created);

  // Larger pages are cut to 200, no size gives 200, and a token belongs to its listing.
  EXPECT_EQ(Json(Call("GET", kVolumes + "?pageSize=1000")).Get("items").AsArray().size(), 200u);
  Object first = Json(Call("GET", kVolumes));
  EXPECT_EQ(first.Get("items").AsArray().size(), 200u);
  ExpectError(
      Call("GET", "/v1/projects/prj-demo/instances?pageToken=" + Str(first, "nextPageToken")), 400,
      "invalid_page_token");
  // The token fixes only the position, not the page size: it comes from a page of 200 and is used
  // with a size of 2, so the next item is created[200].
  Object small =
      Json(Call("GET", kVolumes + "?pageSize=2&pageToken=" + Str(first, "nextPageToken")));
  ASSERT_EQ(small.Get("items").AsArray().size(), 2u);
  EXPECT_EQ(Str(small.Get("items").AsArray()[0].AsObject(), "id"), created[200]);
}

// A token is a position in the creation order: what is created or removed between two pages
// neither repeats nor skips anything else.
TEST_F(EmulatorTest, APageWalkSurvivesChangesBetweenPages) {
  // Without a duration the deletions below take effect at once, between one page and the next.
  settings.operationDuration = 0s;
  Start();
  std::vector<std::string> created;
  for (int i = 0; i < 5; ++i)
    created.push_back(
        Str(Create(kVolumes, R"({"name":"w)" + std::to_string(i) + "\"}"), "resourceRef", "id"));
  auto ids = [](const Object& page) {
    std::vector<std::string> out;
    for (const Value& item : page.Get("items").AsArray()) out.push_back(Str(item.AsObject(), "id"));
    return out;
  };
  Object first = Json(Call("GET", kVolumes + "?pageSize=2"));
  EXPECT_EQ(ids(first), (std::vector<std::string>{created[0], created[1]}));

  // The first item goes, one on the next page goes, and a new one comes.
  Call("DELETE", kVolumes + "/" + created[0]);
  Call("DELETE", kVolumes + "/" + created[3]);
  std::string added = Str(Create(kVolumes, R"({"name":"late"})"), "resourceRef", "id");

  Object second =
      Json(Call("GET", kVolumes + "?pageSize=2&pageToken=" + Str(first, "nextPageToken")));
  // The first page ended at created[1]. With created[3] deleted, the next two are created[2] and
  // created[4]; an offset of 2 into the changed list would have skipped created[2].
  EXPECT_EQ(ids(second), (std::vector<std::string>{created[2], created[4]}));
  Object third =
      Json(Call("GET", kVolumes + "?pageSize=2&pageToken=" + Str(second, "nextPageToken")));
  // The volume made during the walk is newest, so it comes last and is still found.
  EXPECT_EQ(ids(third), (std::vector<std::string>{added}));
  EXPECT_EQ(Str(third, "nextPageToken"), "");
}

TEST_F(EmulatorTest, ProjectsAreListedAndEachHasItsOwnResources) {
  // The given list replaces the default projects, so prj-demo is unknown afterwards and its
  // volumes give 404.
  settings.projects = {"prj-a", "prj-b"};
  Start();
  Object page = Json(Call("GET", "/v1/projects?pageSize=1"));
  ASSERT_EQ(page.Get("items").AsArray().size(), 1u);
  EXPECT_EQ(Str(page.Get("items").AsArray()[0].AsObject(), "id"), "prj-a");
  page = Json(Call("GET", "/v1/projects?pageSize=1&pageToken=" + Str(page, "nextPageToken")));
  EXPECT_EQ(Str(page.Get("items").AsArray()[0].AsObject(), "id"), "prj-b");
  EXPECT_EQ(Str(page, "nextPageToken"), "");
  ExpectError(Call("GET", kVolumes), 404, "not_found");

  Create("/v1/projects/prj-a/volumes", R"({"name":"a"})");
  EXPECT_EQ(Json(Call("GET", "/v1/projects/prj-a/volumes")).Get("items").AsArray().size(), 1u);
  EXPECT_EQ(Json(Call("GET", "/v1/projects/prj-b/volumes")).Get("items").AsArray().size(), 0u);
}

TEST_F(EmulatorTest, KubeconfigNamesTheCluster) {
  std::string clusters = "/v1/projects/prj-demo/kubernetes-clusters";
  std::string id = Str(Create(clusters, R"({"name":"prod-eu"})"), "resourceRef", "id");
  // The clock has not moved, so the document is available while the cluster is still being
  // created.
  Response r = Call("GET", clusters + "/" + id + "/kubeconfig");
  ASSERT_EQ(r.status, 200);
  std::string doc = Str(Json(r), "kubeconfig");
  EXPECT_TRUE(doc.starts_with("apiVersion: v1\nkind: Config\n")) << doc;
  // The cluster's name appears as a quoted YAML string, and the line break in the search text
  // makes sure nothing follows it.
  EXPECT_NE(doc.find("current-context: \"prod-eu\"\n"), std::string::npos) << doc;
  EXPECT_NE(doc.find(id), std::string::npos);
  ExpectError(Call("POST", clusters + "/" + id + "/kubeconfig", "{}"), 405, "method_not_allowed");
}

TEST_F(EmulatorTest, StateFileKeepsEverythingBetweenRuns) {
  TempDir dir;
  settings.stateFile = dir.Path() + "/state.json";
  Start();
  HeaderList idem = {{"Idempotency-Key", "k1"}};
  Object op = Create(kVolumes, R"({"name":"kept"})", idem);
  std::string id = Str(op, "resourceRef", "id");

  // The operation is still running at this restart. It must finish by the clock in the new
  // emulator, which needs its start time to come from the file.
  Start();  // a new emulator reading the same file
  now += 10s;
  EXPECT_EQ(Str(Json(Call("GET", kOperations + "/" + Str(op, "id"))), "status"), "succeeded");
  EXPECT_EQ(Str(Json(Call("GET", kVolumes + "/" + id)), "status", "phase"), "available");
  // Idempotency keys are kept too: the same request after a restart gives the old operation, not a
  // second volume.
  EXPECT_EQ(Str(Create(kVolumes, R"({"name":"kept"})", idem), "id"), Str(op, "id"));
  Object next = Create(kVolumes, R"({"name":"second"})");
  Object page = Json(Call("GET", kVolumes));
  ASSERT_EQ(page.Get("items").AsArray().size(), 2u);
  // The creation order also carries over, so a volume made after the restart is listed behind the
  // older one.
  EXPECT_EQ(Str(page.Get("items").AsArray()[1].AsObject(), "id"), Str(next, "resourceRef", "id"));

  api = nullptr;  // lets go of the file, which Windows locks against this process too
  auto path = tarvane::emulator::system::FilePath(settings.stateFile);
  // The temporary stream closes at the end of this statement, so the text is on disk before
  // NewEmulator reads it. It is valid JSON with a number where projects belong, and the error must
  // name that member.
  std::ofstream(path) << "{\"format\":1,\"projects\":7}";
  auto refused = NewEmulator(settings);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("projects"), std::string::npos) << refused.error();
  std::ofstream(path) << "not json";
  refused = NewEmulator(settings);
  ASSERT_FALSE(refused.has_value());
  // The error begins with the path as given in the settings.
  EXPECT_EQ(refused.error(), settings.stateFile + ": not JSON");
}

TEST_F(EmulatorTest, FinishedOperationsArePrunedPastTheBound) {
  settings.operationDuration = 0s;
  // Five operations finish at once and the bound is 3, so ops[0] and ops[1] go and ops[2] is the
  // oldest one listed.
  settings.keepOperations = 3;
  Start();
  std::vector<std::string> ops;
  for (int i = 0; i < 5; ++i)
    ops.push_back(Str(Create(kVolumes, R"({"name":"p)" + std::to_string(i) + "\"}",
                             {{"Idempotency-Key", "key-" + std::to_string(i)}}),
                      "id"));
  Value items = Json(Call("GET", kOperations)).Get("items");
  ASSERT_EQ(items.AsArray().size(), 3u);
  EXPECT_EQ(Str(items.AsArray()[0].AsObject(), "id"), ops[2]);
  ExpectError(Call("GET", kOperations + "/" + ops[0]), 404, "not_found");
  // A pruned operation's Idempotency-Key is forgotten with it; a kept one still answers.
  EXPECT_NE(Str(Create(kVolumes, R"({"name":"p0"})", {{"Idempotency-Key", "key-0"}}), "id"),
            ops[0]);
  // The creation just above added one more finished operation, which counts towards the bound too.
  // The newest of the original five is used here because it is still among the three kept.
  EXPECT_EQ(Str(Create(kVolumes, R"({"name":"p4"})", {{"Idempotency-Key", "key-4"}}), "id"),
            ops[4]);
}

TEST_F(EmulatorTest, SmallerPoints) {
  // Bodies that are not UTF-8 are refused, also inside JSON texts.
  ExpectError(Call("POST", kVolumes, "{\"name\":\"caf\xe9\"}"), 400, "invalid_encoding");
  // The byte c3 opens a two-byte UTF-8 sequence that is never completed. No vol-1 exists, yet the
  // answer is 400 and not 404, so encoding is checked before the lookup.
  ExpectError(Call("PATCH", kVolumes + "/vol-1", "{\"name\":\"\xc3\"}"), 400, "invalid_encoding");
  EXPECT_EQ(Json(Call("GET", kVolumes)).Get("items"), Value(tarvaneapi::Array{}));
  // The example of the tool's own help.
  Response types = Call("GET", "/v1/instance-types");
  ASSERT_EQ(types.status, 200) << types.body;
  EXPECT_GT(Json(types).Get("items").AsArray().size(), 3u);
  EXPECT_FALSE(Str(Json(types).Get("items").AsArray()[0].AsObject(), "id").empty());
  // Answers are compact JSON.
  EXPECT_EQ(types.body.find('\n'), std::string::npos);
  // This searches the whole body, so a text value with a colon and a space in the instance types
  // would fail it as well.
  EXPECT_EQ(types.body.find(": "), std::string::npos);
}

TEST_F(EmulatorTest, HealthNeedsNoKey) {
  Response r = api(Request{"GET", "/healthz", {}, ""});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(Str(Json(r), "status"), "ok");
  // Only the health check is open; the emulator's own control paths need the key like the rest.
  ExpectError(api(Request{"POST", "/_emulator/reset", {}, ""}), 401, "unauthenticated");
}

TEST_F(EmulatorTest, ResetGoesBackToTheSeedOrToNothing) {
  TempDir dir;
  settings.seedFile = dir.Path() + "/seed.json";
  // The stream is a temporary, so the seed is written and closed before Start reads it.
  std::ofstream(tarvane::emulator::system::FilePath(settings.seedFile))
      << R"({"format":1,"projects":[{"project":{"id":"prj-demo"},"collections":{
             "volumes":[{"resource":{"id":"vol-seed","name":"seeded"}}]}}]})";
  Start();
  auto names = [&] {
    std::vector<std::string> out;
    for (const Value& v : Json(Call("GET", kVolumes)).Get("items").AsArray())
      out.push_back(Str(v.AsObject(), "name"));
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"seeded"}));
  Create(kVolumes, R"({"name":"extra"})");
  ExpectError(Call("GET", "/_emulator/reset"), 405, "method_not_allowed");
  EXPECT_EQ(Call("POST", "/_emulator/reset").status, 200);
  EXPECT_EQ(names(), (std::vector<std::string>{"seeded"}));
  // A reset drops the operations along with the resources; the creation of "extra" is no longer
  // listed.
  EXPECT_EQ(Json(Call("GET", kOperations)).Get("items"), Value(tarvaneapi::Array{}));
  // With to=empty the seed is not loaded again, so even the seeded volume is gone.
  EXPECT_EQ(Call("POST", "/_emulator/reset?to=empty").status, 200);
  EXPECT_EQ(names(), (std::vector<std::string>{}));
}

TEST_F(EmulatorTest, RequestFaultsAnswerChosenRequestsForTheirCount) {
  // The POSTs below match both rules, since the second names no method. The first matching rule
  // answers and the other keeps its count, so the two creations get 503 and the 429 is still there
  // for the GET.
  Response added =
      Call("POST", "/_emulator/faults",
           R"([{"method":"POST","path":"/v1/projects/*/volumes","status":503,"count":2},
                            {"path":"/v1/projects/prj-demo/**","status":429,"retryAfter":7,"count":1}])");
  ASSERT_EQ(added.status, 201) << added.body;
  EXPECT_EQ(Str(Json(added).Get("items").AsArray()[0].AsObject(), "id"), "f-1");

  for (int i = 0; i < 2; ++i) {
    Response r = Call("POST", kVolumes, R"({"name":"no"})");
    ExpectError(r, 503, "unavailable");
    // The 503 rule sets no retryAfter, and the header is then 1.
    EXPECT_EQ(HeaderOf(r, "Retry-After"), "1");
  }
  Response limited = Call("GET", kVolumes + "?pageSize=5");
  ExpectError(limited, 429, "rate_limited");
  EXPECT_EQ(HeaderOf(limited, "Retry-After"), "7");
  // Both rules are used up: nothing was created meanwhile, and the next requests go through.
  EXPECT_EQ(Json(Call("GET", "/_emulator/faults")).Get("items"), Value(tarvaneapi::Array{}));
  EXPECT_EQ(Json(Call("GET", kVolumes)).Get("items"), Value(tarvaneapi::Array{}));
  EXPECT_EQ(Call("POST", kVolumes, R"({"name":"yes"})").status, 202);

  // A share applies to some of the requests; a rule without count stays until removed.
  Call("POST", "/_emulator/faults",
       R"({"method":"GET","path":"/v1/projects","status":500,"share":0.5})");
  // Half of 200 requests is 100. The limits are set far from that on both sides so that chance
  // does not fail the test, while a share that is ignored, giving 0 or 200, does.
  int failed = 0;
  for (int i = 0; i < 200; ++i) failed += Call("GET", "/v1/projects").status == 500;
  EXPECT_GT(failed, 40);
  EXPECT_LT(failed, 160);
  // Ids count on from the rules already used up, so the third rule ever added is f-3 although the
  // list was empty before it.
  EXPECT_EQ(Call("DELETE", "/_emulator/faults/f-3").status, 200);
  ExpectError(Call("DELETE", "/_emulator/faults/f-3"), 404, "not_found");
  EXPECT_EQ(Call("GET", "/v1/projects").status, 200);

  // A bad rule is refused when it is posted, instead of being stored and not matching. That
  // includes an unknown member such as the misspelled one here, and end together with status,
  // since one concerns operations and the other requests.
  for (std::string rule : {"{}", R"({"status":200})", R"({"path":"v1","status":500})",
                           R"({"status":500,"stauts":1})", R"({"end":"exploded"})",
                           R"({"end":"failed","status":500})", R"({"delay":"soon"})", "[1]"}) {
    SCOPED_TRACE(rule);
    ExpectError(Call("POST", "/_emulator/faults", rule), 400, "invalid_argument");
  }
  // Late and dropped answers are the HTTP layer's to carry out.
  Call("POST", "/_emulator/faults", R"({"path":"/v1/projects","delay":"1.5s","drop":true})");
  Response late = Call("GET", "/v1/projects");
  EXPECT_EQ(late.status, 200);
  // The handler returns at once and only records the wait and the drop in the response, so the
  // test does not sleep for 1.5 seconds.
  EXPECT_EQ(late.delay, 1500ms);
  EXPECT_TRUE(late.drop);
}

TEST_F(EmulatorTest, OperationFaultsEndOperationsFailedOrCancelledAndUndoTheirChange) {
  std::string id = Str(Create(kVolumes, R"({"name":"v","size":1})"), "resourceRef", "id");
  std::string path = kVolumes + "/" + id;
  // The volume has to be complete before the rules are added, so that its own creation succeeds
  // and the undo has an available state to go back to.
  now += 10s;
  Call("POST", "/_emulator/faults",
       R"([{"kind":"volumes","action":"update","end":"failed","count":1},
           {"kind":"*","action":"delete","end":"cancelled","count":1},
           {"kind":"volumes","action":"create","end":"cancelled","count":1}])");
  struct Step {
    std::string method, target, body, status, code;
  } steps[] = {
      {"PATCH", path, R"({"size":2})", "failed", "operation_failed"},
      {"DELETE", path, "", "cancelled", "cancelled"},
      {"POST", kVolumes, R"({"name":"never"})", "cancelled", "cancelled"},
  };
  // The steps depend on their order: the DELETE needs the volume that the failed update left in
  // place. Each rule has a count of 1 and is used by one step.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.method);
    Object op = Json(Call(step.method, step.target, step.body));
    // The fault does not show in advance: the operation starts as running and takes its bad end
    // only when its 10 seconds are over.
    EXPECT_EQ(Str(op, "status"), "running");
    now += 10s;
    op = Json(Call("GET", kOperations + "/" + Str(op, "id")));
    EXPECT_EQ(Str(op, "status"), step.status);
    EXPECT_EQ(Str(op, "error", "code"), step.code);
  }
  // The update and the deletion are undone; the cancelled creation left nothing.
  Object volume = Json(Call("GET", path));
  // The size is back to 1 and the phase is available instead of deleting, so an undo restores the
  // state as well as the fields.
  EXPECT_EQ(volume.Get("size"), Value(1));
  EXPECT_EQ(Str(volume, "status", "phase"), "available");
  EXPECT_EQ(Json(Call("GET", kVolumes)).Get("items").AsArray().size(), 1u);
  // Without rules, changes succeed again.
  Object op = Json(Call("PATCH", path, R"({"size":3})"));
  now += 10s;
  EXPECT_EQ(Str(Json(Call("GET", kOperations + "/" + Str(op, "id"))), "status"), "succeeded");
}

}  // namespace

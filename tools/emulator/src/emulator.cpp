/*
 * Answers HTTP requests from an in-memory model of a cloud API, in which projects hold resources
 * and each change to a resource starts an operation that ends after a set duration. NewEmulator
 * loads the fault rules, the seed and the state file, and gives a handler that takes one lock per
 * request. Handle checks the request, applies fault rules, lets Advance finish the operations that
 * are due, and has Route pick the handler; Save then journals what changed or rolls it back. No
 * timer runs: operations finish only when a request arrives.
 */
#include "emulator.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>

#include "catalog.hpp"
#include "merge_patch.hpp"
#include "paging.hpp"
#include "state.hpp"
#include "state_file.hpp"
#include "system/system.hpp"
#include "target.hpp"
#include "tarvaneapi/json.hpp"
#include "tarvaneapi/render.hpp"
#include "tarvaneapi/text.hpp"
#include "tarvaneapi/value.hpp"

namespace tarvane::emulator {

using tarvaneapi::Array;
using tarvaneapi::Object;
using tarvaneapi::Str;
using tarvaneapi::Value;
using TimePoint = std::chrono::system_clock::time_point;

namespace {

constexpr std::string_view kPendingPhase = "pending";
constexpr std::string_view kDeletingPhase = "deleting";

// What one emulator owns, shared by its requests. The random generator is not thread-safe and the
// handlers keep references into the state, so the mutex is held for a whole request.
struct Emulator {
  Settings settings;
  State state;
  std::unique_ptr<StateFile> file;
  // Kept as a document, not as a state, so that each reset can build a new state from it.
  std::optional<Value> seed;
  Faults faults;
  std::mt19937_64 random{std::random_device{}()};
  std::mutex mutex;
};

// What one request works with.
struct Call {
  // Borrowed for one request: neither reference may be used after the handler returns.
  Emulator& em;
  const Request& request;
  std::string method;  // HEAD is answered as GET
  // Read once, so that all steps of a request agree on which operations are due.
  TimePoint now;
  std::string requestId;
};

struct FieldError {
  std::string Field, Message;
};

std::string RandomHex(std::mt19937_64& random, int digits) {
  static constexpr char kSymbols[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < digits; ++i) out.push_back(kSymbols[random() & 15]);
  return out;
}

// Quoted and escaped as a JSON string, which is also a valid YAML scalar; Kubeconfig relies on
// that.
std::string JsonText(std::string_view text) {
  return tarvaneapi::CompactJSON(Value(text));
}

std::int64_t EpochMs(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// RFC 3339 in UTC, to the second.
std::string Timestamp(std::int64_t ms) {
  // Rounds down also before 1970, where division cuts toward zero: -1500 ms gives -1, less 1 for
  // the remainder, thus -2; 1999 ms gives 1.
  time_t seconds = static_cast<time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  std::tm parts = system::UtcTime(seconds);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// Names match whatever their case, and the first match wins. An absent header and an empty one
// look the same to callers, so an empty If-Match or Idempotency-Key asks for nothing.
std::string Header(const Request& request, std::string_view name) {
  for (const auto& [key, value] : request.headers)
    if (tarvaneapi::text::EqualFoldASCII(key, name)) return value;
  return "";
}

Object ErrorObject(int status, const std::string& code, const std::string& detail,
                   const std::string& requestId, const std::vector<FieldError>& fieldErrors) {
  Object body;
  body.Set("status", status);
  body.Set("code", code);
  body.Set("detail", detail);
  body.Set("requestId", requestId);
  if (!fieldErrors.empty()) {
    std::vector<Value> list;
    for (const auto& e : fieldErrors) {
      Object entry;
      entry.Set("field", e.Field);
      entry.Set("message", e.Message);
      list.push_back(std::move(entry));
    }
    body.Set("fieldErrors", Array(list));
  }
  return body;
}

Response Answer(const Call& call, int status, const Value& body, HeaderList headers = {}) {
  headers.emplace_back("Content-Type", "application/json");
  headers.emplace_back("X-Request-Id", call.requestId);
  return {status, std::move(headers), tarvaneapi::CompactJSON(body), {}, false};
}

Response Failure(const Call& call, int status, const std::string& code, const std::string& detail,
                 const std::vector<FieldError>& fieldErrors = {}) {
  return Answer(call, status, ErrorObject(status, code, detail, call.requestId, fieldErrors));
}

Response NotFound(const Call& call, const std::string& detail) {
  return Failure(call, 404, "not_found", detail);
}

Response WrongMethod(const Call& call, std::string allowed) {
  Response r = Failure(call, 405, "method_not_allowed",
                       call.request.method + " is not allowed here; allowed: " + allowed);
  r.headers.emplace_back("Allow", std::move(allowed));
  return r;
}

// The body as a JSON object, or the 400 answer.
std::expected<Object, Response> ObjectBody(const Call& call) {
  // The error is a complete answer, which callers return as it is. Arrays, texts and numbers are
  // valid JSON but are refused by the second check.
  auto value = tarvaneapi::ReadValue(call.request.body);
  if (!value) return std::unexpected(Failure(call, 400, "invalid_json", "the body is not JSON"));
  if (!value->IsObject() || value->AsObject().IsAbsent())
    return std::unexpected(Failure(call, 400, "invalid_json", "the body must be a JSON object"));
  return value->AsObject();
}

// Resources

std::string PhaseOf(const Object& resource) {
  // Reads both forms of status, so callers need not know the kind: {"phase":"pending"} and
  // "pending" both give "pending".
  return resource.Get("status").IsObject() ? Str(resource, "status", "phase")
                                           : Str(resource, "status");
}

// The version in double quotes, as HTTP wants entity tags: version 3 gives "3", quotes included.
// PreconditionFails compares this whole text with If-Match.
std::string EntityTag(const Object& resource) {
  std::string tag = Str(resource, "resourceVersion");
  tag.insert(tag.begin(), '"');
  tag.push_back('"');
  return tag;
}

void BumpVersion(Object& resource) {
  std::string version = Str(resource, "resourceVersion");
  long long n = 0;
  // A character that is no digit resets the count, so only trailing digits matter: "7" gives "8",
  // "v12" gives "13", and "" or "12a" gives "1".
  for (char c : version) n = std::isdigit(static_cast<unsigned char>(c)) ? n * 10 + (c - '0') : 0;
  resource.Set("resourceVersion", std::to_string(n + 1));
}

// Draws again until the ID is free among `taken`, one collection of one project; a new ID is thus
// unique within that collection, not across projects.
template <class T>
std::string NewId(Emulator& em, std::string_view prefix, const Ordered<T>& taken) {
  for (;;) {
    std::string id = std::string(prefix) + "-" + RandomHex(em.random, 8);
    if (!taken.index.contains(id)) return id;
  }
}

// Operations

bool Due(const Emulator& em, const OperationRecord& op, TimePoint now) {
  // A duration of zero or less makes all operations due. With 5000 ms, one started at 1000 is due
  // from 6000 on. Advance applies the same limit, and the two must agree, or an operation would be
  // shown as finished before its effect is.
  auto duration = em.settings.operationDuration.count();
  return op.done || duration <= 0 || EpochMs(now) - op.startMs >= duration;
}

Object OperationError(const OperationRecord& op, std::string_view type) {
  Object error;
  // A fault rule that sets the end also clears failsByName, so the texts below do not blame the
  // name for a rule's failure.
  if (op.end == "cancelled") {
    error.Set("code", "cancelled");
    error.Set("message", "the operation was cancelled");
  } else if (op.failsByName) {
    error.Set("code", "provisioning_failed");
    error.Set("message", "the emulator fails every creation whose name begins with \"fail-\"");
  } else if (op.action == "create") {
    error.Set("code", "provisioning_failed");
    error.Set("message", "the " + std::string(type) + " could not be created");
  } else {
    error.Set("code", "operation_failed");
    error.Set("message", "the " + std::string(type) + " could not be " +
                             (op.action == "update" ? "updated" : "deleted"));
  }
  return error;
}

// Shows the operation as of `now`, from its start time and without changing the record. The error
// appears only once it has finished otherwise than by succeeding.
Object OperationObject(const Emulator& em, const OperationRecord& op, TimePoint now) {
  const Kind* kind = FindKind(op.kind);
  std::string type = kind ? std::string(kind->type) : op.kind;
  bool finished = Due(em, op, now);
  // Whole percents, since the division is in integers: 1500 ms of 4000 gives 150000 / 4000 = 37.
  // The clamp below covers a clock that stands before the start, which gives a negative value.
  double progress = 100;
  if (!finished)
    progress = static_cast<double>((EpochMs(now) - op.startMs) * 100 /
                                   em.settings.operationDuration.count());
  Object ref;
  ref.Set("type", type);
  ref.Set("id", op.resourceId);
  Object o;
  o.Set("id", op.id);
  o.Set("type", type + "." + op.action);
  o.Set("status", finished ? op.end : "running");
  o.Set("progress", std::clamp(progress, 0.0, 100.0));
  o.Set("resourceRef", std::move(ref));
  o.Set("createdAt", Timestamp(op.startMs));
  if (finished && op.end != "succeeded") o.Set("error", OperationError(op, type));
  return o;
}

// Applies the effect of a finished operation to its resource.
void Finish(Emulator& em, Project& project, OperationRecord op) {
  // `op` is a copy, because storing and pruning below may replace or drop the record that the
  // caller found.
  op.done = true;
  std::string kindPath = op.kind, resourceId = op.resourceId, action = op.action;
  bool succeeded = op.end == "succeeded";
  Object previous = std::move(op.previous);
  op.previous = Object::Absent();
  em.state.PutOperation(project, std::move(op));
  // At least one is kept even when keepOperations is 0: with no duration the operation is already
  // finished here, and the handlers still look it up to answer.
  em.state.PruneOperations(project, std::max<std::size_t>(1, em.settings.keepOperations));
  const Kind* kind = FindKind(kindPath);
  auto collection = project.collections.find(kindPath);
  if (collection == project.collections.end() || !kind) return;
  const Object* resource = collection->second.Find(resourceId);
  // Gone already, for instance by an earlier delete: nothing is left to change.
  if (!resource) return;
  // A creation whose resource is already being deleted finds the phase "deleting" here and leaves
  // the resource to that delete.
  if (action == "create" && PhaseOf(*resource) == kPendingPhase) {
    // A failed creation leaves no resource behind, only the record of its operation.
    if (!succeeded) {
      em.state.RemoveResource(project, kindPath, resourceId);
      return;
    }
    Object ready = *resource;
    ready.Set("status", StatusValue(kindPath, kind->ready));
    // Becoming ready is a change of its own: a resource created as version 1 is now 2, and a tag
    // read while it was pending no longer matches.
    BumpVersion(ready);
    em.state.PutResource(project, kindPath, std::move(ready));
  } else if (succeeded && action == "delete") {
    em.state.RemoveResource(project, kindPath, resourceId);
  } else if (!succeeded && !previous.IsAbsent()) {
    // What the change replaced comes back, under a new version.
    Object restored = previous;
    // Counts on from the current version, not the old one: version 4 changed to 5 comes back as 6,
    // so that no earlier tag fits the restored resource.
    restored.Set("resourceVersion", Str(*resource, "resourceVersion"));
    BumpVersion(restored);
    em.state.PutResource(project, kindPath, std::move(restored));
  }
}

// Finishes every operation whose time has come.
void Advance(Emulator& em, TimePoint now) {
  auto duration = em.settings.operationDuration.count();
  // All operations last equally long and the running set is ordered by start, so the first one
  // that is not due ends the search. Finish marks each one done, which takes it out of the set and
  // lets the loop end.
  while (!em.state.Running().empty()) {
    auto [startMs, projectId, opId] = *em.state.Running().begin();
    if (duration > 0 && EpochMs(now) - startMs < duration) return;
    Project* project = em.state.projects.Find(projectId);
    const OperationRecord* op = project ? project->operations.Find(opId) : nullptr;
    if (!op) return;  // cannot be: the running set follows the operations
    Finish(em, *project, *op);
  }
}

// Accepted (202) while it runs, 200 once done. A request repeated with its idempotency key may
// thus get 200 where the first one got 202.
Response OperationAnswer(const Call& call, const OperationRecord& op) {
  return Answer(call, op.done ? 200 : 202, OperationObject(call.em, op, call.now));
}

// Starts an operation on the resource and answers it; an operation without duration is
// finished at once. `end` is how it ends unless a fault rule says otherwise. Gives the
// operation's ID.
std::string StartOperation(Call& call, Project& project, const Kind& kind, std::string action,
                           std::string resourceId, std::string end,
                           Object previous = Object::Absent(), bool failsByName = false) {
  Emulator& em = call.em;
  // A matching rule overrides the end, that of a "fail-" name included, and the error then reads
  // as an ordinary failure.
  if (auto chosen = em.faults.ForOperation(kind.path, action, em.random)) {
    end = *chosen;
    failsByName = false;
  }
  OperationRecord op{.id = NewId(em, "op", project.operations),
                     .kind = std::string(kind.path),
                     .action = std::move(action),
                     .resourceId = std::move(resourceId),
                     .startMs = EpochMs(call.now),
                     .end = end,
                     .done = false,
                     .failsByName = failsByName,
                     .previous = end == "succeeded" ? Object::Absent() : std::move(previous),
                     .idempotencyKey = {}};
  std::string id = op.id;
  em.state.PutOperation(project, std::move(op));
  // With no duration this finishes the new operation at once, so its resource must already be in
  // the state. The record may have been replaced by then, which is why callers get an ID and not a
  // pointer.
  Advance(em, call.now);
  return id;
}

// Listings

template <class T, class Render>
Response Page(const Call& call, const Target& target, const std::string& listing,
              const Ordered<T>& items, Render render) {
  auto size = ReadPageSize(QueryValue(target, "pageSize"));
  if (!size)
    return Failure(call, 400, "invalid_argument", "pageSize must be a whole number from 1 to 200");
  std::uint64_t start = 0;
  std::string token = QueryValue(target, "pageToken").value_or("");
  if (!token.empty()) {
    auto next = ReadPageToken(listing, token);
    if (!next)
      return Failure(call, 400, "invalid_page_token", "pageToken is not a token of this listing");
    start = *next;
  }
  std::vector<Value> list;
  // Starts at the first key not below the token's. With keys 1, 2, 5, 7 and a size of 2, the first
  // page holds 1 and 2 and names 5 next; if 5 is removed meanwhile, the next page starts at 7 and
  // skips nothing.
  auto at = items.items.lower_bound(start);
  for (; at != items.items.end() && list.size() < *size; ++at) list.push_back(render(at->second));
  Object body;
  body.Set("items", Array(list));
  if (at != items.items.end()) body.Set("nextPageToken", PageToken(listing, at->first));
  return Answer(call, 200, body);
}

// Names go through JsonText, so that a colon, quote or line feed in one cannot break the YAML. The
// user entry holds no credentials: it tells the client to run kubelogin for a token.
std::string Kubeconfig(const Object& cluster) {
  std::string name = JsonText(Str(cluster, "name"));
  std::string id = Str(cluster, "id");
  std::string user = JsonText(Str(cluster, "name") + "-user");
  std::ostringstream out;
  out << "apiVersion: v1\n"
      << "kind: Config\n"
      << "clusters:\n"
      << "- name: " << name << "\n"
      << "  cluster:\n"
      << "    server: " << JsonText("https://" + id + ".k8s.tarvane.local:6443") << "\n"
      << "contexts:\n"
      << "- name: " << name << "\n"
      << "  context:\n"
      << "    cluster: " << name << "\n"
      << "    user: " << user << "\n"
      << "current-context: " << name << "\n"
      << "users:\n"
      << "- name: " << user << "\n"
      << "  user:\n"
      << "    exec:\n"
      << "      apiVersion: client.authentication.k8s.io/v1beta1\n"
      << "      command: kubelogin\n"
      << "      args: [\"get-token\", \"--cluster\", " << JsonText(id) << "]\n";
  return out.str();
}

// Handlers of one resource kind

// Checks If-Match: absent asks for no condition, "*" matches any version.
std::optional<Response> PreconditionFails(const Call& call, const Object& resource) {
  // Change and Remove call this first, so a stale tag is answered with 412 even when the resource
  // is being deleted or the body is invalid.
  std::string wanted = Header(call.request, "If-Match");
  std::string current = EntityTag(resource);
  if (wanted.empty() || wanted == "*" || wanted == current) return std::nullopt;
  return Failure(call, 412, "precondition_failed",
                 "If-Match " + wanted + " does not match the current entity tag " + current);
}

// Checks the request before touching the state, then stores the pending resource, starts its
// operation and remembers the key. A refused request stores no key, so a corrected one may use the
// same key again.
Response Create(Call& call, Project& project, const Kind& kind) {
  auto body = ObjectBody(call);
  if (!body) return body.error();
  const Value& name = body->Get("name");
  if (!name.IsText() || name.AsText().empty())
    return Failure(call, 422, "invalid_argument", "the request has invalid fields",
                   {{"name", "required: a non-empty text"}});
  std::string key = Header(call.request, "Idempotency-Key");
  // Built from the parsed body, so spacing does not matter, and from the kind, so that one key
  // cannot serve two kinds.
  std::string fingerprint = std::string(kind.path) + " " + tarvaneapi::CompactJSON(*body);
  if (auto seen = project.idempotency.find(key);
      !key.empty() && seen != project.idempotency.end()) {
    if (seen->second.fingerprint != fingerprint)
      return Failure(call, 409, "idempotency_key_reused",
                     "Idempotency-Key " + JsonText(key) + " was used with another request");
    // A repeat answers with the first operation as it stands now and creates nothing. If that
    // operation is no longer kept, the request goes on as a new one.
    if (OperationRecord* op = project.operations.Find(seen->second.operationId))
      return OperationAnswer(call, *op);
  }
  auto& collection = project.collections[std::string(kind.path)];
  std::string id = NewId(call.em, kind.prefix, collection);
  Object resource = *body;
  resource.Set("id", id);
  resource.Set("createdAt", Timestamp(EpochMs(call.now)));
  resource.Set("resourceVersion", "1");
  resource.Set("status", StatusValue(kind.path, kPendingPhase));
  // Stored before the operation starts, because that may finish at once and then looks for the
  // resource to make it ready.
  call.em.state.PutResource(project, kind.path, std::move(resource));
  // A name beginning with "fail-" makes the creation fail, without any rule.
  bool failsByName = name.AsText().starts_with("fail-");
  std::string opId =
      StartOperation(call, project, kind, "create", id, failsByName ? "failed" : "succeeded",
                     Object::Absent(), failsByName);
  if (!key.empty()) call.em.state.PutAnswer(project, key, {fingerprint, opId});
  return OperationAnswer(call, *project.operations.Find(opId));
}

// Applies the patch at once under a new version; the operation only decides later whether it
// stays. `resource` must be a copy, as PutResource replaces the stored one.
Response Change(Call& call, Project& project, const Kind& kind, const Object& resource) {
  if (auto failed = PreconditionFails(call, resource)) return *failed;
  if (PhaseOf(resource) == kDeletingPhase)
    return Failure(call, 409, "conflict", Str(resource, "id") + " is being deleted");
  auto patch = ObjectBody(call);
  if (!patch) return patch.error();
  Value merged = MergePatch(resource, *patch);
  Object changed = merged.AsObject();
  std::vector<FieldError> errors;
  // Compares values, so a client may send back these fields unchanged; setting one to null removes
  // it in a merge patch and is refused as a change.
  for (std::string_view field : {"createdAt", "id", "resourceVersion", "status"})
    if (changed.Get(field) != resource.Get(field))
      errors.push_back({std::string(field), "cannot be changed"});
  if (!changed.Get("name").IsText() || changed.Get("name").AsText().empty())
    errors.push_back({"name", "required: a non-empty text"});
  if (!errors.empty())
    return Failure(call, 422, "invalid_argument", "the request has invalid fields", errors);
  Object previous = resource;
  std::string id = Str(resource, "id");
  BumpVersion(changed);
  call.em.state.PutResource(project, kind.path, std::move(changed));
  std::string opId =
      StartOperation(call, project, kind, "update", id, "succeeded", std::move(previous));
  return OperationAnswer(call, *project.operations.Find(opId));
}

// The resource stays visible in the deleting phase until Finish removes it; if the operation
// fails, `previous` brings back the old status.
Response Remove(Call& call, Project& project, const Kind& kind, const Object& resource) {
  if (auto failed = PreconditionFails(call, resource)) return *failed;
  if (PhaseOf(resource) == kDeletingPhase)
    return Failure(call, 409, "conflict", Str(resource, "id") + " is being deleted");
  Object previous = resource;
  Object deleting = resource;
  std::string id = Str(resource, "id");
  deleting.Set("status", StatusValue(kind.path, kDeletingPhase));
  BumpVersion(deleting);
  call.em.state.PutResource(project, kind.path, std::move(deleting));
  std::string opId =
      StartOperation(call, project, kind, "delete", id, "succeeded", std::move(previous));
  return OperationAnswer(call, *project.operations.Find(opId));
}

Response CollectionCall(Call& call, const Target& target, Project& project, const Kind& kind) {
  const std::string& method = call.method;
  std::string listing = Str(project.body, "id") + "/" + std::string(kind.path);
  if (kind.path == kOperationsPath) {
    if (method != "GET") return WrongMethod(call, "GET");
    return Page(call, target, listing, project.operations, [&](const OperationRecord& op) {
      return Value(OperationObject(call.em, op, call.now));
    });
  }
  if (method == "GET") {
    // Serves a kind that has no collection yet; reading must not add one to the project.
    static const Ordered<Object> none;
    auto at = project.collections.find(kind.path);
    const auto& items = at == project.collections.end() ? none : at->second;
    return Page(call, target, listing, items, [](const Object& o) { return Value(o); });
  }
  if (method == "POST") return Create(call, project, kind);
  return WrongMethod(call, "GET, POST");
}

Response ItemCall(Call& call, const Target& target, Project& project, const Kind& kind) {
  const std::string& method = call.method;
  const std::string& id = target.segments[4];
  std::string missing = std::string(kind.type) + " " + JsonText(id) + " not found";
  if (kind.path == kOperationsPath) {
    if (method != "GET") return WrongMethod(call, "GET");
    OperationRecord* op = project.operations.Find(id);
    if (!op) return NotFound(call, missing);
    // 200 even while it runs, unlike the answer to the request that started it.
    return Answer(call, 200, OperationObject(call.em, *op, call.now));
  }
  if (method != "GET" && method != "PATCH" && method != "DELETE")
    return WrongMethod(call, "GET, PATCH, DELETE");
  auto at = project.collections.find(kind.path);
  const Object* found = at == project.collections.end() ? nullptr : at->second.Find(id);
  if (!found) return NotFound(call, missing);
  Object resource = *found;  // a copy: the handlers below change the collection
  if (method == "PATCH") return Change(call, project, kind, resource);
  if (method == "DELETE") return Remove(call, project, kind, resource);
  return Answer(call, 200, resource, {{"ETag", EntityTag(resource)}});
}

// The machine types that instances can be made of.
Response InstanceTypes(const Call& call) {
  struct Type {
    const char* id;
    int vcpus, memoryGiB;
  } constexpr kTypes[] = {{"t1.micro", 1, 1},   {"t1.small", 1, 2},   {"t1.medium", 2, 4},
                          {"s1.large", 2, 8},   {"s1.xlarge", 4, 16}, {"s1.2xlarge", 8, 32},
                          {"c1.large", 2, 4},   {"c1.xlarge", 4, 8},  {"m1.large", 2, 16},
                          {"m1.xlarge", 4, 32}, {"g1.xlarge", 4, 24}};
  std::vector<Value> items;
  for (const Type& t : kTypes) {
    Object item;
    item.Set("id", t.id);
    item.Set("name", t.id);
    item.Set("vcpus", t.vcpus);
    item.Set("memoryGiB", t.memoryGiB);
    items.push_back(std::move(item));
  }
  Object body;
  body.Set("items", Array(items));
  return Answer(call, 200, body);
}

// Goes by the number of segments, from /v1/projects down to
// /v1/projects/{id}/{kind}/{id}/kubeconfig. The project is looked up before the kind, so an
// unknown project gives 404 whatever follows it.
Response Route(Call& call, const Target& target) {
  const auto& s = target.segments;
  if (s.size() == 2 && s[0] == "v1" && s[1] == "instance-types") {
    if (call.method != "GET") return WrongMethod(call, "GET");
    return InstanceTypes(call);
  }
  if (s.size() < 2 || s[0] != "v1" || s[1] != "projects")
    return NotFound(call, "no such path: " + call.request.target.substr(0, 200));
  auto& projects = call.em.state.projects;
  const std::string& method = call.method;
  if (s.size() == 2) {
    if (method != "GET") return WrongMethod(call, "GET");
    return Page(call, target, "projects", projects, [](const Project& p) { return Value(p.body); });
  }
  Project* project = projects.Find(s[2]);
  if (!project) return NotFound(call, "project " + JsonText(s[2]) + " not found");
  if (s.size() == 3) {
    if (method != "GET") return WrongMethod(call, "GET");
    return Answer(call, 200, project->body);
  }
  const Kind* kind = FindKind(s[3]);
  if (!kind) return NotFound(call, "unknown resource kind " + JsonText(s[3]));
  if (s.size() == 4) return CollectionCall(call, target, *project, *kind);
  if (s.size() == 5) return ItemCall(call, target, *project, *kind);
  // The cluster's phase does not matter: its kubeconfig is given while it is still pending too.
  if (s.size() == 6 && kind->path == kClustersPath && s[5] == "kubeconfig") {
    if (method != "GET") return WrongMethod(call, "GET");
    auto clusters = project->collections.find(kClustersPath);
    const Object* cluster =
        clusters == project->collections.end() ? nullptr : clusters->second.Find(s[4]);
    if (!cluster) return NotFound(call, "kubernetes-cluster " + JsonText(s[4]) + " not found");
    Object body;
    body.Set("kubeconfig", Kubeconfig(*cluster));
    return Answer(call, 200, body);
  }
  return NotFound(call, "no such path: " + call.request.target.substr(0, 200));
}

// The code of the error body for a status that a fault rule answers.
std::string FaultCode(int status) {
  switch (status) {
    case 400:
      return "bad_request";
    case 401:
      return "unauthenticated";
    case 403:
      return "permission_denied";
    case 404:
      return "not_found";
    case 409:
      return "conflict";
    case 412:
      return "precondition_failed";
    case 422:
      return "invalid_argument";
    case 429:
      return "rate_limited";
    case 500:
      return "internal";
    case 502:
      return "bad_gateway";
    case 503:
      return "unavailable";
    case 504:
      return "gateway_timeout";
    // Any other status is named by its class: 418 gives client_error, 507 server_error.
    default:
      return status < 500 ? "client_error" : "server_error";
  }
}

Response FaultAnswer(const Call& call, const Fault& fault) {
  std::string detail = "the emulator answers " + std::to_string(fault.status) +
                       " to this request (fault rule " + fault.id + ")";
  if (fault.retryAfter >= 0)
    detail += "; retry after " + std::to_string(fault.retryAfter) + " seconds";
  Response r = Failure(call, fault.status, FaultCode(fault.status), detail);
  if (fault.retryAfter >= 0)
    r.headers.emplace_back("Retry-After", std::to_string(fault.retryAfter));
  return r;
}

Object ProjectObject(const std::string& id, TimePoint now) {
  Object p;
  p.Set("id", id);
  p.Set("name", id == kDemoProject ? "Demo project" : id);
  p.Set("status", "active");
  p.Set("createdAt", Timestamp(EpochMs(now)));
  return p;
}

std::function<std::string(std::string_view)> IdMaker(Emulator& em) {
  return [&em](std::string_view prefix) {
    return std::string(prefix) + "-" + RandomHex(em.random, 8);
  };
}

// The state of a fresh start: the seed's, and the projects asked for (the demo project when
// none is named anywhere).
std::expected<State, std::string> InitialState(Emulator& em, std::optional<State> loaded) {
  State state;
  if (loaded) {
    state = std::move(*loaded);
  } else if (em.seed) {
    auto seeded = StateFromDocument(*em.seed, IdMaker(em), Timestamp(EpochMs(em.settings.now())));
    if (!seeded) return std::unexpected(em.settings.seedFile + ": " + seeded.error());
    state = std::move(*seeded);
  }
  std::vector<std::string> wanted = em.settings.projects;
  // Projects from the file or the seed also count as named, so the demo project appears only when
  // there would be none at all.
  if (wanted.empty() && state.projects.items.empty()) wanted.push_back(kDemoProject);
  for (const auto& id : wanted)
    if (!state.projects.Find(id)) state.AddProject(ProjectObject(id, em.settings.now()));
  // Committed here, so that Save does not take the starting contents for changes of the first
  // request.
  state.Commit();
  return state;
}

std::string Snapshot(const State& state) {
  std::string text = tarvaneapi::CompactJSON(StateDocument(state));
  text.push_back('\n');
  return text;
}

// Answers the control paths under /_emulator/.
Response Control(Call& call, const Target& target) {
  Emulator& em = call.em;
  const auto& s = target.segments;
  const std::string& method = call.method;
  if (s.size() == 2 && s[1] == "reset") {
    if (method != "POST") return WrongMethod(call, "POST");
    // Back to the seed (or to no resources with ?to=empty, or when there is no seed).
    std::optional<Value> seed = em.seed;
    // InitialState reads em.seed, so it is emptied for that call and put back right after, before
    // the error check, so that a later reset still finds it.
    if (QueryValue(target, "to").value_or("") == "empty") em.seed.reset();
    auto fresh = InitialState(em, std::nullopt);
    em.seed = std::move(seed);
    if (!fresh) return Failure(call, 500, "internal", fresh.error());
    // The file comes first: if it cannot be written, the state in memory is still the old one.
    if (em.file) {
      auto saved = em.file->Rewrite(Snapshot(*fresh));
      if (!saved)
        return Failure(call, 500, "internal",
                       "cannot save the state, so nothing was reset: " + saved.error());
    }
    em.state = std::move(*fresh);
    Object body;
    body.Set("status", "reset");
    return Answer(call, 200, body);
  }
  if (s.size() >= 2 && s[1] == "faults") {
    if (s.size() == 2 && method == "GET") {
      std::vector<Value> items;
      for (const Fault& f : em.faults.Rules()) items.push_back(FaultObject(f));
      Object body;
      body.Set("items", Array(items));
      return Answer(call, 200, body);
    }
    if (s.size() == 2 && method == "POST") {
      // All rules are read before the first is added, so one bad rule means that none takes
      // effect.
      auto rules = ReadFaults(call.request.body);
      if (!rules) return Failure(call, 400, "invalid_argument", rules.error());
      std::vector<Value> items;
      for (Fault& f : *rules) items.push_back(FaultObject(em.faults.Add(std::move(f))));
      Object body;
      body.Set("items", Array(items));
      return Answer(call, 201, body);
    }
    if (s.size() == 2 && method == "DELETE") {
      em.faults.Clear();
      return Answer(call, 200, Object());
    }
    if (s.size() == 3 && method == "DELETE") {
      if (!em.faults.Remove(s[2]))
        return NotFound(call, "fault rule " + JsonText(s[2]) + " not found");
      return Answer(call, 200, Object());
    }
    return WrongMethod(call, s.size() == 2 ? "GET, POST, DELETE" : "DELETE");
  }
  return NotFound(call, "no such path: " + call.request.target.substr(0, 200));
}

Response Handle(Call& call) {
  // Answered before the key check, so that a probe for readiness needs no key.
  if (call.request.target == "/healthz" || call.request.target.starts_with("/healthz?")) {
    if (call.method != "GET") return WrongMethod(call, "GET");
    Object body;
    body.Set("status", "ok");
    return Answer(call, 200, body);
  }
  if (Header(call.request, "X-Api-Key") != call.em.settings.key)
    return Failure(call, 401, "unauthenticated",
                   Header(call.request, "X-Api-Key").empty() ? "missing API key: send X-Api-Key"
                                                             : "invalid API key");
  if (call.request.body.size() > call.em.settings.maxBody)
    return Failure(
        call, 413, "payload_too_large",
        "the body is larger than " + std::to_string(call.em.settings.maxBody) + " bytes");
  if (!tarvaneapi::text::IsValidUTF8(call.request.body))
    return Failure(call, 400, "invalid_encoding", "the body is not UTF-8");
  auto target = ParseTarget(call.request.target);
  if (!target) return Failure(call, 400, "bad_request", target.error());
  // Control paths are served ahead of the fault rules; otherwise a rule that matches all requests
  // could block the one that removes it.
  if (!target->segments.empty() && target->segments[0] == "_emulator")
    return Control(call, *target);
  std::string_view path(call.request.target);
  path = path.substr(0, path.find('?'));
  // Rules see the method as sent, so HEAD and GET differ here. `path` has no query:
  // /v1/projects?pageSize=5 is matched as /v1/projects.
  if (auto fault = call.em.faults.ForRequest(call.request.method, path, call.em.random)) {
    Response r;
    // With a status the request is only pretended to fail and the state is left alone, due
    // operations included. Without one (0) it really runs, and the rule adds just its delay or
    // drop.
    if (fault->status) {
      r = FaultAnswer(call, *fault);
    } else {
      Advance(call.em, call.now);
      r = Route(call, *target);
    }
    // Only noted here: whoever called the handler has to act on both. Changes made by the request
    // are saved all the same.
    r.delay = fault->delay;
    r.drop = fault->drop;
    return r;
  }
  Advance(call.em, call.now);
  return Route(call, *target);
}

std::expected<std::string, std::string> ReadWholeFile(const std::string& path) {
  std::error_code error;
  // Some systems open a directory as a stream and fail only on reading, so it is refused up front.
  if (std::filesystem::is_directory(system::FilePath(path), error))
    return std::unexpected(path + ": " + std::strerror(EISDIR));
  std::ifstream in(system::FilePath(path), std::ios::binary);
  if (!in) return std::unexpected(path + ": " + std::strerror(errno));
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::unexpected(path + ": cannot read the file");
  return text.str();
}

// Opens and reads the state file, and rewrites it as one snapshot: the file is writable, and
// its journal starts empty.
std::expected<void, std::string> OpenStateFile(Emulator& em) {
  const std::string& path = em.settings.stateFile;
  std::optional<State> loaded;
  if (!path.empty()) {
    auto file = StateFile::Open(path);
    if (!file) return std::unexpected(file.error());
    em.file = std::move(*file);
    auto text = em.file->Read();
    if (!text) return std::unexpected(text.error());
    auto state = ReadStateText(*text, IdMaker(em), Timestamp(EpochMs(em.settings.now())));
    if (!state) return std::unexpected(path + ": " + state.error());
    // A file without projects yields to the seed, so the seed fills a new file on the first start;
    // once the file has a project, the seed waits for a reset.
    if (!state->projects.items.empty() || !em.seed) loaded = std::move(*state);
  }
  auto state = InitialState(em, std::move(loaded));
  if (!state) return std::unexpected(state.error());
  em.state = std::move(*state);
  if (em.file) {
    auto saved = em.file->Rewrite(Snapshot(em.state));
    if (!saved) return std::unexpected("cannot write the state file: " + saved.error());
  }
  return {};
}

// Keeps the changes of a request when they are saved, else undoes them.
std::expected<void, std::string> Save(Emulator& em) {
  // A GET can get past this too, as Advance may have finished operations on its way.
  if (!em.state.Changed()) return {};
  if (em.file) {
    // Journaled before it is committed, so a client is told of success only for changes that the
    // file has.
    auto saved = em.file->Append(em.state.JournalLine());
    if (!saved) {
      em.state.Rollback();
      return saved;
    }
  }
  em.state.Commit();
  if (em.file && em.file->RewriteDue()) {
    // Already durable in the journal: a failed rewrite is tried again later.
    [[maybe_unused]] auto rewritten = em.file->Rewrite(Snapshot(em.state));
  }
  return {};
}

}  // namespace

std::string ErrorBody(int status, const std::string& code, const std::string& detail) {
  // Separate from an emulator's generator, whose mutex is not held here; callers on several
  // threads share this one under its own lock.
  static std::mutex mutex;
  static std::mt19937_64 random{std::random_device{}()};
  std::lock_guard lock(mutex);
  return tarvaneapi::CompactJSON(
      ErrorObject(status, code, detail, "req-" + RandomHex(random, 16), {}));
}

std::expected<Handler, std::string> NewEmulator(Settings settings) {
  if (!settings.now) settings.now = [] { return std::chrono::system_clock::now(); };
  auto em = std::make_shared<Emulator>();
  em->settings = std::move(settings);
  for (Fault& f : em->settings.faults) em->faults.Add(std::move(f));
  if (!em->settings.faultsFile.empty()) {
    auto text = ReadWholeFile(em->settings.faultsFile);
    if (!text) return std::unexpected(text.error());
    auto rules = ReadFaults(*text);
    if (!rules) return std::unexpected(em->settings.faultsFile + ": " + rules.error());
    for (Fault& f : *rules) em->faults.Add(std::move(f));
  }
  if (!em->settings.seedFile.empty()) {
    auto text = ReadWholeFile(em->settings.seedFile);
    if (!text) return std::unexpected(text.error());
    auto seed = tarvaneapi::ReadValue(*text);
    if (!seed) return std::unexpected(em->settings.seedFile + ": not JSON");
    em->seed = std::move(*seed);
  }
  if (auto opened = OpenStateFile(*em); !opened) return std::unexpected(opened.error());
  // Copies of the handler share one emulator, which lives until the last of them is gone.
  return [em](const Request& request) {
    // Taken before the clock and the generator are used, and held until the changes are saved, so
    // requests run one after another.
    std::lock_guard lock(em->mutex);
    Call call{*em, request, request.method == "HEAD" ? "GET" : request.method, em->settings.now(),
              "req-" + RandomHex(em->random, 16)};
    Response response = Handle(call);
    // Runs after failed answers too, since Advance may have finished operations before the request
    // was refused.
    if (auto saved = Save(*em); !saved)
      response = Failure(call, 500, "internal",
                         "cannot save the state, so the change was not applied: " + saved.error());
    return response;
  };
}

}  // namespace tarvane::emulator

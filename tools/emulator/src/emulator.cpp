#include "emulator.hpp"

#include <time.h>

#include <algorithm>
#include <cctype>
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

struct Emulator {
  Settings settings;
  State state;
  std::mt19937_64 random{std::random_device{}()};
  std::mutex mutex;
};

// What one request works with.
struct Call {
  Emulator& em;
  const Request& request;
  std::string method;  // HEAD is answered as GET
  TimePoint now;
  std::string requestId;
  bool changed = false;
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

std::string JsonText(std::string_view text) {
  return tarvaneapi::CompactJSON(Value(text));
}

std::int64_t EpochMs(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// RFC 3339 in UTC, to the second.
std::string Timestamp(std::int64_t ms) {
  time_t seconds = static_cast<time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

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
  return {status, std::move(headers), tarvaneapi::DocumentJSON(body)};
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
  auto value = tarvaneapi::ReadValue(call.request.body);
  if (!value) return std::unexpected(Failure(call, 400, "invalid_json", "the body is not JSON"));
  if (!value->IsObject() || value->AsObject().IsAbsent())
    return std::unexpected(Failure(call, 400, "invalid_json", "the body must be a JSON object"));
  return value->AsObject();
}

// Resources

Value StatusValue(const Kind& kind, std::string_view phase) {
  if (!kind.phased) return Value(phase);
  Object status;
  status.Set("phase", phase);
  return status;
}

std::string PhaseOf(const Object& resource) {
  return resource.Get("status").IsObject() ? Str(resource, "status", "phase")
                                           : Str(resource, "status");
}

std::string EntityTag(const Object& resource) {
  std::string tag = Str(resource, "resourceVersion");
  tag.insert(tag.begin(), '"');
  tag.push_back('"');
  return tag;
}

void BumpVersion(Object& resource) {
  std::string version = Str(resource, "resourceVersion");
  long long n = 0;
  for (char c : version) n = std::isdigit(static_cast<unsigned char>(c)) ? n * 10 + (c - '0') : 0;
  resource.Set("resourceVersion", std::to_string(n + 1));
}

template <class T>
std::string NewId(Call& call, std::string_view prefix, const Ordered<T>& taken) {
  for (;;) {
    std::string id = std::string(prefix) + "-" + RandomHex(call.em.random, 8);
    if (!taken.index.contains(id)) return id;
  }
}

// Operations

bool Due(const Emulator& em, const OperationRecord& op, TimePoint now) {
  auto duration = em.settings.operationDuration.count();
  return op.done || duration <= 0 || EpochMs(now) - op.startMs >= duration;
}

Object OperationObject(const Emulator& em, const OperationRecord& op, TimePoint now) {
  const Kind* kind = FindKind(op.kind);
  std::string type = kind ? std::string(kind->type) : op.kind;
  bool finished = Due(em, op, now);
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
  o.Set("status", !finished ? "running" : op.fails ? "failed" : "succeeded");
  o.Set("progress", std::clamp(progress, 0.0, 100.0));
  o.Set("resourceRef", std::move(ref));
  o.Set("createdAt", Timestamp(op.startMs));
  if (finished && op.fails) {
    Object error;
    error.Set("code", "provisioning_failed");
    error.Set("message", "the emulator fails every creation whose name begins with \"fail-\"");
    o.Set("error", std::move(error));
  }
  return o;
}

// Applies the effect of a finished operation to its resource.
void Finish(Project& project, OperationRecord& op) {
  op.done = true;
  auto collection = project.collections.find(op.kind);
  const Kind* kind = FindKind(op.kind);
  if (collection == project.collections.end() || !kind) return;
  Object* resource = collection->second.Find(op.resourceId);
  if (!resource) return;
  if (op.action == "delete") {
    collection->second.Remove(op.resourceId);
  } else if (op.action == "create" && PhaseOf(*resource) == kPendingPhase) {
    if (op.fails) {
      collection->second.Remove(op.resourceId);
    } else {
      resource->Set("status", StatusValue(*kind, kind->ready));
      BumpVersion(*resource);
    }
  }
}

// Finishes every operation whose time has come.
void Advance(Call& call) {
  for (auto& [seq, project] : call.em.state.projects.items)
    for (auto& [opSeq, op] : project.operations.items)
      if (!op.done && Due(call.em, op, call.now)) {
        Finish(project, op);
        call.changed = true;
      }
}

Response OperationAnswer(const Call& call, const OperationRecord& op) {
  return Answer(call, op.done ? 200 : 202, OperationObject(call.em, op, call.now));
}

// Starts an operation on the resource and answers it; an operation without duration is
// finished at once.
const OperationRecord& StartOperation(Call& call, Project& project, const Kind& kind,
                                      std::string action, std::string resourceId, bool fails) {
  std::uint64_t seq = ++call.em.state.LastSeq;
  OperationRecord op{.id = NewId(call, "op", project.operations),
                     .kind = std::string(kind.path),
                     .action = std::move(action),
                     .resourceId = std::move(resourceId),
                     .startMs = EpochMs(call.now),
                     .fails = fails};
  std::string id = op.id;
  project.operations.Add(seq, id, std::move(op));
  call.changed = true;
  Advance(call);
  return *project.operations.Find(id);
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
  auto at = items.items.lower_bound(start);
  for (; at != items.items.end() && list.size() < *size; ++at) list.push_back(render(at->second));
  Object body;
  body.Set("items", Array(list));
  if (at != items.items.end()) body.Set("nextPageToken", PageToken(listing, at->first));
  return Answer(call, 200, body);
}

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
  std::string wanted = Header(call.request, "If-Match");
  std::string current = EntityTag(resource);
  if (wanted.empty() || wanted == "*" || wanted == current) return std::nullopt;
  return Failure(call, 412, "precondition_failed",
                 "If-Match " + wanted + " does not match the current entity tag " + current);
}

Response Create(Call& call, Project& project, const Kind& kind) {
  auto body = ObjectBody(call);
  if (!body) return body.error();
  const Value& name = body->Get("name");
  if (!name.IsText() || name.AsText().empty())
    return Failure(call, 422, "invalid_argument", "the request has invalid fields",
                   {{"name", "required: a non-empty text"}});
  std::string key = Header(call.request, "Idempotency-Key");
  std::string fingerprint = std::string(kind.path) + " " + tarvaneapi::CompactJSON(*body);
  if (auto seen = project.idempotency.find(key);
      !key.empty() && seen != project.idempotency.end()) {
    if (seen->second.fingerprint != fingerprint)
      return Failure(call, 409, "idempotency_key_reused",
                     "Idempotency-Key " + JsonText(key) + " was used with another request");
    if (OperationRecord* op = project.operations.Find(seen->second.operationId))
      return OperationAnswer(call, *op);
  }
  auto& collection = project.collections[std::string(kind.path)];
  std::string id = NewId(call, kind.prefix, collection);
  Object resource = *body;
  resource.Set("id", id);
  resource.Set("createdAt", Timestamp(EpochMs(call.now)));
  resource.Set("resourceVersion", "1");
  resource.Set("status", StatusValue(kind, kPendingPhase));
  collection.Add(++call.em.state.LastSeq, id, std::move(resource));
  const OperationRecord& op =
      StartOperation(call, project, kind, "create", id, name.AsText().starts_with("fail-"));
  if (!key.empty()) project.idempotency[key] = {fingerprint, op.id};
  return OperationAnswer(call, op);
}

Response Change(Call& call, Project& project, const Kind& kind, Object& resource) {
  if (auto failed = PreconditionFails(call, resource)) return *failed;
  if (PhaseOf(resource) == kDeletingPhase)
    return Failure(call, 409, "conflict", Str(resource, "id") + " is being deleted");
  auto patch = ObjectBody(call);
  if (!patch) return patch.error();
  Value merged = MergePatch(resource, *patch);
  const Object& changed = merged.AsObject();
  std::vector<FieldError> errors;
  for (std::string_view field : {"createdAt", "id", "resourceVersion", "status"})
    if (changed.Get(field) != resource.Get(field))
      errors.push_back({std::string(field), "cannot be changed"});
  if (!changed.Get("name").IsText() || changed.Get("name").AsText().empty())
    errors.push_back({"name", "required: a non-empty text"});
  if (!errors.empty())
    return Failure(call, 422, "invalid_argument", "the request has invalid fields", errors);
  resource = changed;
  BumpVersion(resource);
  return OperationAnswer(call,
                         StartOperation(call, project, kind, "update", Str(resource, "id"), false));
}

Response Remove(Call& call, Project& project, const Kind& kind, Object& resource) {
  if (auto failed = PreconditionFails(call, resource)) return *failed;
  if (PhaseOf(resource) == kDeletingPhase)
    return Failure(call, 409, "conflict", Str(resource, "id") + " is being deleted");
  resource.Set("status", StatusValue(kind, kDeletingPhase));
  BumpVersion(resource);
  return OperationAnswer(call,
                         StartOperation(call, project, kind, "delete", Str(resource, "id"), false));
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
    return Answer(call, 200, OperationObject(call.em, *op, call.now));
  }
  if (method != "GET" && method != "PATCH" && method != "DELETE")
    return WrongMethod(call, "GET, PATCH, DELETE");
  auto at = project.collections.find(kind.path);
  Object* resource = at == project.collections.end() ? nullptr : at->second.Find(id);
  if (!resource) return NotFound(call, missing);
  if (method == "PATCH") return Change(call, project, kind, *resource);
  if (method == "DELETE") return Remove(call, project, kind, *resource);
  return Answer(call, 200, *resource, {{"ETag", EntityTag(*resource)}});
}

Response Route(Call& call, const Target& target) {
  const auto& s = target.segments;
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
  if (s.size() == 6 && kind->path == kClustersPath && s[5] == "kubeconfig") {
    if (method != "GET") return WrongMethod(call, "GET");
    auto clusters = project->collections.find(kClustersPath);
    Object* cluster =
        clusters == project->collections.end() ? nullptr : clusters->second.Find(s[4]);
    if (!cluster) return NotFound(call, "kubernetes-cluster " + JsonText(s[4]) + " not found");
    Object body;
    body.Set("kubeconfig", Kubeconfig(*cluster));
    return Answer(call, 200, body);
  }
  return NotFound(call, "no such path: " + call.request.target.substr(0, 200));
}

Response Handle(Call& call) {
  if (Header(call.request, "X-Api-Key") != call.em.settings.key)
    return Failure(call, 401, "unauthenticated",
                   Header(call.request, "X-Api-Key").empty() ? "missing API key: send X-Api-Key"
                                                             : "invalid API key");
  if (call.request.body.size() > call.em.settings.maxBody)
    return Failure(
        call, 413, "payload_too_large",
        "the body is larger than " + std::to_string(call.em.settings.maxBody) + " bytes");
  auto target = ParseTarget(call.request.target);
  if (!target) return Failure(call, 400, "bad_request", target.error());
  Advance(call);
  return Route(call, *target);
}

Object ProjectObject(const std::string& id, TimePoint now) {
  Object p;
  p.Set("id", id);
  p.Set("name", id == kDemoProject ? "Demo project" : id);
  p.Set("status", "active");
  p.Set("createdAt", Timestamp(EpochMs(now)));
  return p;
}

std::expected<State, std::string> LoadState(const Settings& settings) {
  if (settings.stateFile.empty() || !std::filesystem::exists(settings.stateFile)) return State{};
  std::ifstream in(settings.stateFile, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) return std::unexpected(settings.stateFile + ": cannot read the file");
  auto document = tarvaneapi::ReadValue(text.str());
  if (!document) return std::unexpected(settings.stateFile + ": not JSON");
  auto state = StateFromDocument(*document);
  if (!state) return std::unexpected(settings.stateFile + ": " + state.error());
  return state;
}

}  // namespace

std::string ErrorBody(int status, const std::string& code, const std::string& detail) {
  static std::mutex mutex;
  static std::mt19937_64 random{std::random_device{}()};
  std::lock_guard lock(mutex);
  return tarvaneapi::DocumentJSON(
      ErrorObject(status, code, detail, "req-" + RandomHex(random, 16), {}));
}

std::expected<Handler, std::string> NewEmulator(Settings settings) {
  if (!settings.now) settings.now = [] { return std::chrono::system_clock::now(); };
  auto state = LoadState(settings);
  if (!state) return std::unexpected(state.error());
  auto em = std::make_shared<Emulator>();
  em->settings = std::move(settings);
  em->state = std::move(*state);
  std::vector<std::string> wanted = em->settings.projects;
  if (wanted.empty() && em->state.projects.items.empty()) wanted.push_back(kDemoProject);
  for (const auto& id : wanted)
    if (!em->state.projects.Find(id))
      em->state.projects.Add(++em->state.LastSeq, id,
                             Project{.body = ProjectObject(id, em->settings.now())});
  return [em](const Request& request) {
    std::lock_guard lock(em->mutex);
    Call call{*em, request, request.method == "HEAD" ? "GET" : request.method, em->settings.now(),
              "req-" + RandomHex(em->random, 16)};
    Response response = Handle(call);
    if (request.method == "HEAD") response.body.clear();
    if (call.changed && !em->settings.stateFile.empty()) {
      auto saved = WriteFileAtomically(em->settings.stateFile,
                                       tarvaneapi::DocumentJSON(StateDocument(em->state)));
      if (!saved)
        response = Failure(call, 500, "internal", "cannot save the state: " + saved.error());
    }
    return response;
  };
}

}  // namespace tarvane::emulator

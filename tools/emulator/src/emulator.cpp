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

constexpr std::string_view pendingPhase = "pending";
constexpr std::string_view deletingPhase = "deleting";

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

std::string randomHex(std::mt19937_64& random, int digits) {
  static constexpr char symbols[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < digits; ++i) out.push_back(symbols[random() & 15]);
  return out;
}

std::string jsonText(std::string_view text) {
  return tarvaneapi::CompactJSON(Value(text));
}

std::int64_t epochMs(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// RFC 3339 in UTC, to the second.
std::string timestamp(std::int64_t ms) {
  time_t seconds = static_cast<time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string header(const Request& request, std::string_view name) {
  for (const auto& [key, value] : request.Headers)
    if (tarvaneapi::text::EqualFoldASCII(key, name)) return value;
  return "";
}

Object errorObject(int status, const std::string& code, const std::string& detail,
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

Response answer(const Call& call, int status, const Value& body, HeaderList headers = {}) {
  headers.emplace_back("Content-Type", "application/json");
  headers.emplace_back("X-Request-Id", call.requestId);
  return {status, std::move(headers), tarvaneapi::DocumentJSON(body)};
}

Response failure(const Call& call, int status, const std::string& code, const std::string& detail,
                 const std::vector<FieldError>& fieldErrors = {}) {
  return answer(call, status, errorObject(status, code, detail, call.requestId, fieldErrors));
}

Response notFound(const Call& call, const std::string& detail) {
  return failure(call, 404, "not_found", detail);
}

Response wrongMethod(const Call& call, std::string allowed) {
  Response r = failure(call, 405, "method_not_allowed",
                       call.request.Method + " is not allowed here; allowed: " + allowed);
  r.Headers.emplace_back("Allow", std::move(allowed));
  return r;
}

// The body as a JSON object, or the 400 answer.
std::expected<Object, Response> objectBody(const Call& call) {
  auto value = tarvaneapi::ReadValue(call.request.Body);
  if (!value) return std::unexpected(failure(call, 400, "invalid_json", "the body is not JSON"));
  if (!value->IsObject() || value->AsObject().IsAbsent())
    return std::unexpected(failure(call, 400, "invalid_json", "the body must be a JSON object"));
  return value->AsObject();
}

// Resources

Value statusValue(const Kind& kind, std::string_view phase) {
  if (!kind.Phased) return Value(phase);
  Object status;
  status.Set("phase", phase);
  return status;
}

std::string phaseOf(const Object& resource) {
  return resource.Get("status").IsObject() ? Str(resource, "status", "phase")
                                           : Str(resource, "status");
}

std::string entityTag(const Object& resource) {
  std::string tag = Str(resource, "resourceVersion");
  tag.insert(tag.begin(), '"');
  tag.push_back('"');
  return tag;
}

void bumpVersion(Object& resource) {
  std::string version = Str(resource, "resourceVersion");
  long long n = 0;
  for (char c : version) n = std::isdigit(static_cast<unsigned char>(c)) ? n * 10 + (c - '0') : 0;
  resource.Set("resourceVersion", std::to_string(n + 1));
}

template <class T>
std::string newId(Call& call, std::string_view prefix, const Ordered<T>& taken) {
  for (;;) {
    std::string id = std::string(prefix) + "-" + randomHex(call.em.random, 8);
    if (!taken.Index.contains(id)) return id;
  }
}

// Operations

bool due(const Emulator& em, const OperationRecord& op, TimePoint now) {
  auto duration = em.settings.OperationDuration.count();
  return op.Done || duration <= 0 || epochMs(now) - op.StartMs >= duration;
}

Object operationObject(const Emulator& em, const OperationRecord& op, TimePoint now) {
  const Kind* kind = FindKind(op.Kind);
  std::string type = kind ? std::string(kind->Type) : op.Kind;
  bool finished = due(em, op, now);
  double progress = 100;
  if (!finished)
    progress = static_cast<double>((epochMs(now) - op.StartMs) * 100 /
                                   em.settings.OperationDuration.count());
  Object ref;
  ref.Set("type", type);
  ref.Set("id", op.ResourceId);
  Object o;
  o.Set("id", op.Id);
  o.Set("type", type + "." + op.Action);
  o.Set("status", !finished ? "running" : op.Fails ? "failed" : "succeeded");
  o.Set("progress", std::clamp(progress, 0.0, 100.0));
  o.Set("resourceRef", std::move(ref));
  o.Set("createdAt", timestamp(op.StartMs));
  if (finished && op.Fails) {
    Object error;
    error.Set("code", "provisioning_failed");
    error.Set("message", "the emulator fails every creation whose name begins with \"fail-\"");
    o.Set("error", std::move(error));
  }
  return o;
}

// Applies the effect of a finished operation to its resource.
void finish(Project& project, OperationRecord& op) {
  op.Done = true;
  auto collection = project.Collections.find(op.Kind);
  const Kind* kind = FindKind(op.Kind);
  if (collection == project.Collections.end() || !kind) return;
  Object* resource = collection->second.Find(op.ResourceId);
  if (!resource) return;
  if (op.Action == "delete") {
    collection->second.Remove(op.ResourceId);
  } else if (op.Action == "create" && phaseOf(*resource) == pendingPhase) {
    if (op.Fails) {
      collection->second.Remove(op.ResourceId);
    } else {
      resource->Set("status", statusValue(*kind, kind->Ready));
      bumpVersion(*resource);
    }
  }
}

// Finishes every operation whose time has come.
void advance(Call& call) {
  for (auto& [seq, project] : call.em.state.Projects.Items)
    for (auto& [opSeq, op] : project.Operations.Items)
      if (!op.Done && due(call.em, op, call.now)) {
        finish(project, op);
        call.changed = true;
      }
}

Response operationAnswer(const Call& call, const OperationRecord& op) {
  return answer(call, op.Done ? 200 : 202, operationObject(call.em, op, call.now));
}

// Starts an operation on the resource and answers it; an operation without duration is
// finished at once.
const OperationRecord& startOperation(Call& call, Project& project, const Kind& kind,
                                      std::string action, std::string resourceId, bool fails) {
  std::uint64_t seq = ++call.em.state.LastSeq;
  OperationRecord op{.Id = newId(call, "op", project.Operations),
                     .Kind = std::string(kind.Path),
                     .Action = std::move(action),
                     .ResourceId = std::move(resourceId),
                     .StartMs = epochMs(call.now),
                     .Fails = fails};
  std::string id = op.Id;
  project.Operations.Add(seq, id, std::move(op));
  call.changed = true;
  advance(call);
  return *project.Operations.Find(id);
}

// Listings

template <class T, class Render>
Response page(const Call& call, const Target& target, const std::string& listing,
              const Ordered<T>& items, Render render) {
  auto size = ReadPageSize(QueryValue(target, "pageSize"));
  if (!size)
    return failure(call, 400, "invalid_argument", "pageSize must be a whole number from 1 to 200");
  std::uint64_t start = 0;
  std::string token = QueryValue(target, "pageToken").value_or("");
  if (!token.empty()) {
    auto next = ReadPageToken(listing, token);
    if (!next)
      return failure(call, 400, "invalid_page_token", "pageToken is not a token of this listing");
    start = *next;
  }
  std::vector<Value> list;
  auto at = items.Items.lower_bound(start);
  for (; at != items.Items.end() && list.size() < *size; ++at) list.push_back(render(at->second));
  Object body;
  body.Set("items", Array(list));
  if (at != items.Items.end()) body.Set("nextPageToken", PageToken(listing, at->first));
  return answer(call, 200, body);
}

std::string kubeconfig(const Object& cluster) {
  std::string name = jsonText(Str(cluster, "name"));
  std::string id = Str(cluster, "id");
  std::string user = jsonText(Str(cluster, "name") + "-user");
  std::ostringstream out;
  out << "apiVersion: v1\n"
      << "kind: Config\n"
      << "clusters:\n"
      << "- name: " << name << "\n"
      << "  cluster:\n"
      << "    server: " << jsonText("https://" + id + ".k8s.tarvane.local:6443") << "\n"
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
      << "      args: [\"get-token\", \"--cluster\", " << jsonText(id) << "]\n";
  return out.str();
}

// Handlers of one resource kind

// Checks If-Match: absent asks for no condition, "*" matches any version.
std::optional<Response> preconditionFails(const Call& call, const Object& resource) {
  std::string wanted = header(call.request, "If-Match");
  std::string current = entityTag(resource);
  if (wanted.empty() || wanted == "*" || wanted == current) return std::nullopt;
  return failure(call, 412, "precondition_failed",
                 "If-Match " + wanted + " does not match the current entity tag " + current);
}

Response create(Call& call, Project& project, const Kind& kind) {
  auto body = objectBody(call);
  if (!body) return body.error();
  const Value& name = body->Get("name");
  if (!name.IsText() || name.AsText().empty())
    return failure(call, 422, "invalid_argument", "the request has invalid fields",
                   {{"name", "required: a non-empty text"}});
  std::string key = header(call.request, "Idempotency-Key");
  std::string fingerprint = std::string(kind.Path) + " " + tarvaneapi::CompactJSON(*body);
  if (auto seen = project.Idempotency.find(key);
      !key.empty() && seen != project.Idempotency.end()) {
    if (seen->second.Fingerprint != fingerprint)
      return failure(call, 409, "idempotency_key_reused",
                     "Idempotency-Key " + jsonText(key) + " was used with another request");
    if (OperationRecord* op = project.Operations.Find(seen->second.OperationId))
      return operationAnswer(call, *op);
  }
  auto& collection = project.Collections[std::string(kind.Path)];
  std::string id = newId(call, kind.Prefix, collection);
  Object resource = *body;
  resource.Set("id", id);
  resource.Set("createdAt", timestamp(epochMs(call.now)));
  resource.Set("resourceVersion", "1");
  resource.Set("status", statusValue(kind, pendingPhase));
  collection.Add(++call.em.state.LastSeq, id, std::move(resource));
  const OperationRecord& op =
      startOperation(call, project, kind, "create", id, name.AsText().starts_with("fail-"));
  if (!key.empty()) project.Idempotency[key] = {fingerprint, op.Id};
  return operationAnswer(call, op);
}

Response change(Call& call, Project& project, const Kind& kind, Object& resource) {
  if (auto failed = preconditionFails(call, resource)) return *failed;
  if (phaseOf(resource) == deletingPhase)
    return failure(call, 409, "conflict", Str(resource, "id") + " is being deleted");
  auto patch = objectBody(call);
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
    return failure(call, 422, "invalid_argument", "the request has invalid fields", errors);
  resource = changed;
  bumpVersion(resource);
  return operationAnswer(call,
                         startOperation(call, project, kind, "update", Str(resource, "id"), false));
}

Response remove(Call& call, Project& project, const Kind& kind, Object& resource) {
  if (auto failed = preconditionFails(call, resource)) return *failed;
  if (phaseOf(resource) == deletingPhase)
    return failure(call, 409, "conflict", Str(resource, "id") + " is being deleted");
  resource.Set("status", statusValue(kind, deletingPhase));
  bumpVersion(resource);
  return operationAnswer(call,
                         startOperation(call, project, kind, "delete", Str(resource, "id"), false));
}

Response collectionCall(Call& call, const Target& target, Project& project, const Kind& kind) {
  const std::string& method = call.method;
  std::string listing = Str(project.Body, "id") + "/" + std::string(kind.Path);
  if (kind.Path == OperationsPath) {
    if (method != "GET") return wrongMethod(call, "GET");
    return page(call, target, listing, project.Operations, [&](const OperationRecord& op) {
      return Value(operationObject(call.em, op, call.now));
    });
  }
  if (method == "GET") {
    static const Ordered<Object> none;
    auto at = project.Collections.find(kind.Path);
    const auto& items = at == project.Collections.end() ? none : at->second;
    return page(call, target, listing, items, [](const Object& o) { return Value(o); });
  }
  if (method == "POST") return create(call, project, kind);
  return wrongMethod(call, "GET, POST");
}

Response itemCall(Call& call, const Target& target, Project& project, const Kind& kind) {
  const std::string& method = call.method;
  const std::string& id = target.Segments[4];
  std::string missing = std::string(kind.Type) + " " + jsonText(id) + " not found";
  if (kind.Path == OperationsPath) {
    if (method != "GET") return wrongMethod(call, "GET");
    OperationRecord* op = project.Operations.Find(id);
    if (!op) return notFound(call, missing);
    return answer(call, 200, operationObject(call.em, *op, call.now));
  }
  if (method != "GET" && method != "PATCH" && method != "DELETE")
    return wrongMethod(call, "GET, PATCH, DELETE");
  auto at = project.Collections.find(kind.Path);
  Object* resource = at == project.Collections.end() ? nullptr : at->second.Find(id);
  if (!resource) return notFound(call, missing);
  if (method == "PATCH") return change(call, project, kind, *resource);
  if (method == "DELETE") return remove(call, project, kind, *resource);
  return answer(call, 200, *resource, {{"ETag", entityTag(*resource)}});
}

Response route(Call& call, const Target& target) {
  const auto& s = target.Segments;
  if (s.size() < 2 || s[0] != "v1" || s[1] != "projects")
    return notFound(call, "no such path: " + call.request.Target.substr(0, 200));
  auto& projects = call.em.state.Projects;
  const std::string& method = call.method;
  if (s.size() == 2) {
    if (method != "GET") return wrongMethod(call, "GET");
    return page(call, target, "projects", projects, [](const Project& p) { return Value(p.Body); });
  }
  Project* project = projects.Find(s[2]);
  if (!project) return notFound(call, "project " + jsonText(s[2]) + " not found");
  if (s.size() == 3) {
    if (method != "GET") return wrongMethod(call, "GET");
    return answer(call, 200, project->Body);
  }
  const Kind* kind = FindKind(s[3]);
  if (!kind) return notFound(call, "unknown resource kind " + jsonText(s[3]));
  if (s.size() == 4) return collectionCall(call, target, *project, *kind);
  if (s.size() == 5) return itemCall(call, target, *project, *kind);
  if (s.size() == 6 && kind->Path == ClustersPath && s[5] == "kubeconfig") {
    if (method != "GET") return wrongMethod(call, "GET");
    auto clusters = project->Collections.find(ClustersPath);
    Object* cluster =
        clusters == project->Collections.end() ? nullptr : clusters->second.Find(s[4]);
    if (!cluster) return notFound(call, "kubernetes-cluster " + jsonText(s[4]) + " not found");
    Object body;
    body.Set("kubeconfig", kubeconfig(*cluster));
    return answer(call, 200, body);
  }
  return notFound(call, "no such path: " + call.request.Target.substr(0, 200));
}

Response handle(Call& call) {
  if (header(call.request, "X-Api-Key") != call.em.settings.Key)
    return failure(call, 401, "unauthenticated",
                   header(call.request, "X-Api-Key").empty() ? "missing API key: send X-Api-Key"
                                                             : "invalid API key");
  if (call.request.Body.size() > call.em.settings.MaxBody)
    return failure(
        call, 413, "payload_too_large",
        "the body is larger than " + std::to_string(call.em.settings.MaxBody) + " bytes");
  auto target = ParseTarget(call.request.Target);
  if (!target) return failure(call, 400, "bad_request", target.error());
  advance(call);
  return route(call, *target);
}

Object projectObject(const std::string& id, TimePoint now) {
  Object p;
  p.Set("id", id);
  p.Set("name", id == DemoProject ? "Demo project" : id);
  p.Set("status", "active");
  p.Set("createdAt", timestamp(epochMs(now)));
  return p;
}

std::expected<State, std::string> loadState(const Settings& settings) {
  if (settings.StateFile.empty() || !std::filesystem::exists(settings.StateFile)) return State{};
  std::ifstream in(settings.StateFile, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) return std::unexpected(settings.StateFile + ": cannot read the file");
  auto document = tarvaneapi::ReadValue(text.str());
  if (!document) return std::unexpected(settings.StateFile + ": not JSON");
  auto state = StateFromDocument(*document);
  if (!state) return std::unexpected(settings.StateFile + ": " + state.error());
  return state;
}

}  // namespace

std::string ErrorBody(int status, const std::string& code, const std::string& detail) {
  static std::mutex mutex;
  static std::mt19937_64 random{std::random_device{}()};
  std::lock_guard lock(mutex);
  return tarvaneapi::DocumentJSON(
      errorObject(status, code, detail, "req-" + randomHex(random, 16), {}));
}

std::expected<Handler, std::string> NewEmulator(Settings settings) {
  if (!settings.Now) settings.Now = [] { return std::chrono::system_clock::now(); };
  auto state = loadState(settings);
  if (!state) return std::unexpected(state.error());
  auto em = std::make_shared<Emulator>();
  em->settings = std::move(settings);
  em->state = std::move(*state);
  std::vector<std::string> wanted = em->settings.Projects;
  if (wanted.empty() && em->state.Projects.Items.empty()) wanted.push_back(DemoProject);
  for (const auto& id : wanted)
    if (!em->state.Projects.Find(id))
      em->state.Projects.Add(++em->state.LastSeq, id,
                             Project{.Body = projectObject(id, em->settings.Now())});
  return [em](const Request& request) {
    std::lock_guard lock(em->mutex);
    Call call{*em, request, request.Method == "HEAD" ? "GET" : request.Method, em->settings.Now(),
              "req-" + randomHex(em->random, 16)};
    Response response = handle(call);
    if (request.Method == "HEAD") response.Body.clear();
    if (call.changed && !em->settings.StateFile.empty()) {
      auto saved = WriteFileAtomically(em->settings.StateFile,
                                       tarvaneapi::DocumentJSON(StateDocument(em->state)));
      if (!saved)
        response = failure(call, 500, "internal", "cannot save the state: " + saved.error());
    }
    return response;
  };
}

}  // namespace tarvane::emulator

#include "state.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace tarvane::emulator {

using tarvaneapi::Array;
using tarvaneapi::Object;
using tarvaneapi::Value;

namespace {

constexpr double kStateFormat = 1;

Value Number(std::uint64_t n) {
  return Value(static_cast<double>(n));
}

Object OperationDocument(std::uint64_t seq, const OperationRecord& op) {
  Object o;
  o.Set("seq", Number(seq));
  o.Set("id", op.id);
  o.Set("kind", op.kind);
  o.Set("action", op.action);
  o.Set("resourceId", op.resourceId);
  o.Set("startMs", Value(static_cast<double>(op.startMs)));
  o.Set("fails", op.fails);
  o.Set("done", op.done);
  return o;
}

Object ProjectDocument(std::uint64_t seq, const Project& project) {
  Object collections;
  for (const auto& [kind, items] : project.collections) {
    std::vector<Value> list;
    for (const auto& [itemSeq, item] : items.items) {
      Object entry;
      entry.Set("seq", Number(itemSeq));
      entry.Set("resource", item);
      list.push_back(std::move(entry));
    }
    collections.Set(kind, Array(list));
  }
  std::vector<Value> operations;
  for (const auto& [opSeq, op] : project.operations.items)
    operations.push_back(OperationDocument(opSeq, op));
  std::vector<Object::Entry> answers;
  for (const auto& [key, answered] : project.idempotency) {
    Object entry;
    entry.Set("fingerprint", answered.fingerprint);
    entry.Set("operation", answered.operationId);
    answers.push_back({key, std::move(entry)});
  }
  Object idempotency = Object::FromEntries(answers);
  Object o;
  o.Set("seq", Number(seq));
  o.Set("project", project.body);
  o.Set("collections", std::move(collections));
  o.Set("operations", Array(operations));
  o.Set("idempotency", std::move(idempotency));
  return o;
}

// Readers for the state document; each fails with a short reason.
using Fail = std::unexpected<std::string>;

std::expected<std::uint64_t, std::string> ReadSeq(const Value& v) {
  if (!v.IsNumber() || v.AsNumber() < 0 || v.AsNumber() > 9007199254740992.0 ||
      v.AsNumber() != static_cast<double>(static_cast<std::uint64_t>(v.AsNumber())))
    return Fail("bad sequence number");
  return static_cast<std::uint64_t>(v.AsNumber());
}

std::optional<Object> ObjectAt(const Value& v) {
  if (!v.IsObject() || v.AsObject().IsAbsent()) return std::nullopt;
  return v.AsObject();
}

std::expected<OperationRecord, std::string> ReadOperation(const Object& o) {
  const Value& start = o.Get("startMs");
  if (!o.Get("id").IsText() || !o.Get("kind").IsText() || !o.Get("action").IsText() ||
      !o.Get("resourceId").IsText() || !start.IsNumber() || !o.Get("fails").IsBool() ||
      !o.Get("done").IsBool())
    return Fail("bad operation");
  return OperationRecord{.id = o.Get("id").AsText(),
                         .kind = o.Get("kind").AsText(),
                         .action = o.Get("action").AsText(),
                         .resourceId = o.Get("resourceId").AsText(),
                         .startMs = static_cast<std::int64_t>(start.AsNumber()),
                         .fails = o.Get("fails").AsBool(),
                         .done = o.Get("done").AsBool()};
}

std::expected<void, std::string> ReadProject(const Object& o, State& state) {
  auto seq = ReadSeq(o.Get("seq"));
  if (!seq) return Fail(seq.error());
  std::optional<Object> body = ObjectAt(o.Get("project"));
  std::optional<Object> collections = ObjectAt(o.Get("collections"));
  std::optional<Object> idempotency = ObjectAt(o.Get("idempotency"));
  const Value& operations = o.Get("operations");
  if (!body || !body->Get("id").IsText() || !collections || !idempotency || !operations.IsArray())
    return Fail("bad project");
  Project project{.body = *body};
  for (const auto& [kind, list] : collections->Entries()) {
    if (!list.IsArray()) return Fail("bad collection");
    auto& items = project.collections[std::string(kind)];
    for (const Value& entry : list.AsArray()) {
      std::optional<Object> e = ObjectAt(entry);
      std::optional<Object> resource = e ? ObjectAt(e->Get("resource")) : std::nullopt;
      if (!resource || !resource->Get("id").IsText()) return Fail("bad resource");
      auto itemSeq = ReadSeq(e->Get("seq"));
      if (!itemSeq) return Fail(itemSeq.error());
      items.Add(*itemSeq, resource->Get("id").AsText(), *resource);
    }
  }
  for (const Value& entry : operations.AsArray()) {
    std::optional<Object> e = ObjectAt(entry);
    if (!e) return Fail("bad operation");
    auto opSeq = ReadSeq(e->Get("seq"));
    auto op = ReadOperation(*e);
    if (!opSeq) return Fail(opSeq.error());
    if (!op) return Fail(op.error());
    std::string id = op->id;
    project.operations.Add(*opSeq, std::move(id), std::move(*op));
  }
  for (const auto& [key, entry] : idempotency->Entries()) {
    std::optional<Object> e = ObjectAt(entry);
    if (!e || !e->Get("fingerprint").IsText() || !e->Get("operation").IsText())
      return Fail("bad idempotency entry");
    project.idempotency[std::string(key)] = {e->Get("fingerprint").AsText(),
                                             e->Get("operation").AsText()};
  }
  std::string id = body->Get("id").AsText();
  state.projects.Add(*seq, std::move(id), std::move(project));
  return {};
}

}  // namespace

Value StateDocument(const State& state) {
  std::vector<Value> projects;
  for (const auto& [seq, project] : state.projects.items)
    projects.push_back(ProjectDocument(seq, project));
  Object doc;
  doc.Set("format", kStateFormat);
  doc.Set("lastSeq", Number(state.LastSeq));
  doc.Set("projects", Array(projects));
  return doc;
}

std::expected<State, std::string> StateFromDocument(const Value& document) {
  std::optional<Object> doc = ObjectAt(document);
  if (!doc || doc->Get("format") != Value(kStateFormat)) return Fail("not an emulator state");
  auto lastSeq = ReadSeq(doc->Get("lastSeq"));
  if (!lastSeq) return Fail(lastSeq.error());
  const Value& projects = doc->Get("projects");
  if (!projects.IsArray()) return Fail("bad project list");
  State state{.LastSeq = *lastSeq};
  for (const Value& entry : projects.AsArray()) {
    std::optional<Object> e = ObjectAt(entry);
    if (!e) return Fail("bad project");
    if (auto read = ReadProject(*e, state); !read) return Fail(read.error());
  }
  return state;
}

std::expected<void, std::string> WriteFileAtomically(const std::string& path,
                                                     std::string_view text) {
  std::string temp = path + ".tmp" + std::to_string(getpid());
  std::FILE* file = std::fopen(temp.c_str(), "wb");
  if (!file) return Fail(temp + ": " + std::strerror(errno));
  bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  written = std::fflush(file) == 0 && written;
  written = fsync(fileno(file)) == 0 && written;
  int saved = errno;
  if (std::fclose(file) != 0 || !written) {
    std::remove(temp.c_str());
    return Fail(temp + ": " + std::strerror(saved ? saved : errno));
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    saved = errno;
    std::remove(temp.c_str());
    return Fail(path + ": " + std::strerror(saved));
  }
  return {};
}

}  // namespace tarvane::emulator

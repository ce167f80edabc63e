/*
 * Changes the emulator's state in a way that can be undone, and turns it into JSON and back. The
 * change methods call Touch, which keeps an entry's old value in undo_ and its key in touched_. A
 * set of changes ends with Commit, which forgets the old values, or Rollback, which puts them
 * back; JournalLine has to be called before either, as both clear touched_. ApplyJournalLine
 * replays such a line, while StateDocument and StateFromDocument carry the whole state. Projects,
 * resources and operations share one run of sequence numbers.
 */
#include "state.hpp"

#include <algorithm>

#include "catalog.hpp"
#include "tarvaneapi/json.hpp"
#include "tarvaneapi/render.hpp"

namespace tarvane::emulator {

using tarvaneapi::Array;
using tarvaneapi::Object;
using tarvaneapi::Value;

namespace {

// StateDocument writes this and DocumentReader requires it, so a new value makes documents saved
// with the old one unreadable.
constexpr double kStateFormat = 1;
// The area of a Key is one of these three or the path of a resource kind; Touch, Restore and
// JournalLine treat whatever is none of the three as a collection.
constexpr std::string_view kOperationsArea = "operations";
constexpr std::string_view kAnswersArea = "idempotency";
constexpr std::string_view kProjectArea = "";

using Fail = std::unexpected<std::string>;

// Doubles are exact for whole numbers up to 2^53, the bound that IsWholeNumber sets when such
// numbers are read back.
Value Number(std::uint64_t n) {
  return Value(static_cast<double>(n));
}

std::string Quoted(std::string_view text) {
  return tarvaneapi::CompactJSON(Value(text));
}

// The one form of an operation in both state documents and journal lines, read back by
// ReadOperation. The idempotency key is left out, since reading an answer sets it again on the
// operation the answer names.
Object OperationDocument(std::uint64_t seq, const OperationRecord& op) {
  Object o;
  o.Set("seq", Number(seq));
  o.Set("id", op.id);
  o.Set("kind", op.kind);
  o.Set("action", op.action);
  o.Set("resourceId", op.resourceId);
  o.Set("startMs", Value(static_cast<double>(op.startMs)));
  o.Set("end", op.end);
  o.Set("done", op.done);
  if (op.failsByName) o.Set("failsByName", true);
  if (!op.previous.IsAbsent()) o.Set("previous", op.previous);
  return o;
}

Object AnswerDocument(const AnsweredCreate& answer) {
  Object o;
  o.Set("fingerprint", answer.fingerprint);
  o.Set("operation", answer.operationId);
  return o;
}

// The count of finished operations is not written, because it follows from their "done" flags.
Object ProjectDocument(std::uint64_t seq, const Project& project) {
  Object collections;
  for (const auto& [kind, items] : project.collections) {
    // Removing the last resource leaves an empty collection in the map, which the document leaves
    // out.
    if (items.items.empty()) continue;
    std::vector<Value> list;
    list.reserve(items.items.size());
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
  for (const auto& [key, answered] : project.idempotency)
    answers.push_back({key, AnswerDocument(answered)});
  Object o;
  o.Set("seq", Number(seq));
  o.Set("project", project.body);
  o.Set("collections", std::move(collections));
  o.Set("operations", Array(operations));
  o.Set("idempotency", Object::FromEntries(answers));
  return o;
}

// Gives nothing for an absent object as well as for a value of another type, so callers need one
// test for both.
std::optional<Object> ObjectAt(const Value& v) {
  if (!v.IsObject() || v.AsObject().IsAbsent()) return std::nullopt;
  return v.AsObject();
}

// The range is tested before the cast, since casting a double outside the range of the integer
// type is undefined; NaN fails the first comparison. 2.5 is refused because the cast gives 2.
bool IsWholeNumber(const Value& v) {
  return v.IsNumber() && v.AsNumber() >= 0 && v.AsNumber() <= 9007199254740992.0 &&
         v.AsNumber() == static_cast<double>(static_cast<std::uint64_t>(v.AsNumber()));
}

bool IsNonEmptyText(const Value& v) {
  return v.IsText() && !v.AsText().empty();
}

// Checks the fields and builds the record, or returns a text on the first one that is wrong. The
// sequence number is left to the caller, and the idempotency key stays empty until an answer that
// names the operation is read.
std::expected<OperationRecord, std::string> ReadOperation(const Object& o) {
  const Value& start = o.Get("startMs");
  const Value& action = o.Get("action");
  const Kind* kind = o.Get("kind").IsText() ? FindKind(o.Get("kind").AsText()) : nullptr;
  if (!IsNonEmptyText(o.Get("id"))) return Fail("\"id\" must be a non-empty text");
  if (!kind || kind->path == kOperationsPath) return Fail("\"kind\" must be a resource kind");
  if (!action.IsText() ||
      (action.AsText() != "create" && action.AsText() != "update" && action.AsText() != "delete"))
    return Fail("\"action\" must be \"create\", \"update\" or \"delete\"");
  if (!IsNonEmptyText(o.Get("resourceId"))) return Fail("\"resourceId\" must be a non-empty text");
  if (!start.IsNumber()) return Fail("\"startMs\" must be a number");
  if (!o.Get("done").IsBool()) return Fail("\"done\" must be true or false");
  std::string end = "succeeded";
  // A text in "end" wins over "fails". With "fails" true and no "end", the end is "failed" and
  // failsByName is set below as well; with neither field the end is "succeeded".
  if (o.Get("end").IsText()) {
    end = o.Get("end").AsText();
    if (end != "succeeded" && end != "failed" && end != "cancelled")
      return Fail("\"end\" must be \"succeeded\", \"failed\" or \"cancelled\"");
  } else if (o.Get("fails").IsBool() && o.Get("fails").AsBool()) {
    end = "failed";  // the form of earlier versions
  } else if (!o.Get("end").IsNull()) {
    return Fail("\"end\" must be a text");
  }
  // ObjectAt gives nothing both for a missing field and for a wrong type, so the IsNull test tells
  // the two apart.
  std::optional<Object> previous = ObjectAt(o.Get("previous"));
  if (!o.Get("previous").IsNull() && !previous) return Fail("\"previous\" must be an object");
  return OperationRecord{
      .id = o.Get("id").AsText(),
      .kind = std::string(kind->path),
      .action = action.AsText(),
      .resourceId = o.Get("resourceId").AsText(),
      .startMs = static_cast<std::int64_t>(start.AsNumber()),
      .end = end,
      .done = o.Get("done").AsBool(),
      .failsByName = (o.Get("failsByName").IsBool() && o.Get("failsByName").AsBool()) ||
                     (o.Get("fails").IsBool() && o.Get("fails").AsBool()),
      .previous = previous ? *previous : Object::Absent(),
      .idempotencyKey = {}};
}

}  // namespace

// A phased kind gets an object with the phase in it; other kinds and unknown paths get the phase
// as a bare text.
Value StatusValue(std::string_view kindPath, std::string_view phase) {
  const Kind* kind = FindKind(kindPath);
  if (!kind || !kind->phased) return Value(phase);
  Object status;
  status.Set("phase", phase);
  return status;
}

// Changes

void State::Touch(const Key& key, const Project& project) {
  if (!lastSeqBefore_) lastSeqBefore_ = lastSeq_;
  // The first old value is the one to go back to. A resource created and then updated in one set
  // of changes has nothing saved, so Rollback removes it and does not bring back the created form.
  if (undo_.contains(key)) return;
  // Stays std::monostate when the entry does not exist yet, which Restore takes as an entry to
  // remove.
  Saved saved;
  if (key.area == kProjectArea) {
    // A project is only ever added: undoing it removes it.
  } else if (key.area == kOperationsArea) {
    if (auto seq = project.operations.SeqOf(key.id))
      saved = std::pair(*seq, project.operations.items.at(*seq));
  } else if (key.area == kAnswersArea) {
    if (auto at = project.idempotency.find(key.id); at != project.idempotency.end())
      saved = at->second;
  } else if (auto collection = project.collections.find(key.area);
             collection != project.collections.end()) {
    if (auto seq = collection->second.SeqOf(key.id))
      saved = std::pair(*seq, collection->second.items.at(*seq));
  }
  undo_.emplace(key, std::move(saved));
  touched_.push_back(key);
}

// Records the old counter as Touch does, because AddProject draws its number before it calls
// Touch.
std::uint64_t State::NextSeq() {
  if (!lastSeqBefore_) lastSeqBefore_ = lastSeq_;
  return ++lastSeq_;
}

// The ID must not be in use yet: Touch saves no old value for a project, so a Rollback would
// remove the project that was there before.
Project& State::AddProject(Object body) {
  std::string id = tarvaneapi::Str(body, "id");
  std::uint64_t seq = NextSeq();
  projects.Add(seq, id, Project{.body = std::move(body)});
  Project& project = *projects.Find(id);
  Touch({id, std::string(kProjectArea), ""}, project);
  return project;
}

// Touch comes before the change so that it sees the old resource. An update keeps its sequence
// number, so a resource numbered 7 stays 7, while a new one draws the next number.
void State::PutResource(Project& project, std::string_view kind, Object resource) {
  std::string id = tarvaneapi::Str(resource, "id");
  Touch({tarvaneapi::Str(project.body, "id"), std::string(kind), id}, project);
  auto& collection = project.collections[std::string(kind)];
  auto seq = collection.SeqOf(id);
  collection.Add(seq ? *seq : NextSeq(), std::move(id), std::move(resource));
}

void State::RemoveResource(Project& project, std::string_view kind, std::string_view id) {
  Touch({tarvaneapi::Str(project.body, "id"), std::string(kind), std::string(id)}, project);
  if (auto collection = project.collections.find(kind); collection != project.collections.end())
    collection->second.Remove(id);
}

// Adds or replaces an operation without calling Touch, so that PutOperation, Restore and
// ApplyJournalLine can share it. It keeps finishedOperations and running_ in step with the
// records; code that altered "done" or the start time of a stored record directly would put them
// out of step.
void State::SetOperation(Project& project, std::uint64_t seq, OperationRecord op) {
  if (const OperationRecord* old = project.operations.Find(op.id)) {
    // Records from ReadOperation carry no key, so the link to the answer is taken over from the
    // old record, before DropOperation removes that record.
    if (op.idempotencyKey.empty()) op.idempotencyKey = old->idempotencyKey;
    DropOperation(project, op.id);
  }
  std::string projectId = tarvaneapi::Str(project.body, "id");
  if (op.done)
    ++project.finishedOperations;
  else
    running_.emplace(op.startMs, projectId, op.id);
  std::string id = op.id;
  project.operations.Add(seq, std::move(id), std::move(op));
}

void State::DropOperation(Project& project, std::string_view id) {
  const OperationRecord* op = project.operations.Find(id);
  if (!op) return;
  // The stored record decides what to take back, not the one that will replace it. The three parts
  // given to erase must equal those SetOperation put in, or the entry would stay in running_.
  if (op->done)
    --project.finishedOperations;
  else
    running_.erase({op->startMs, tarvaneapi::Str(project.body, "id"), op->id});
  project.operations.Remove(id);
}

void State::PutOperation(Project& project, OperationRecord op) {
  Touch({tarvaneapi::Str(project.body, "id"), std::string(kOperationsArea), op.id}, project);
  // Read before SetOperation drops the old record, so that an update keeps its number.
  auto seq = project.operations.SeqOf(op.id);
  SetOperation(project, seq ? *seq : NextSeq(), std::move(op));
}

// An answer that names the operation stays in place; PruneOperations removes that one itself.
void State::RemoveOperation(Project& project, std::string_view id) {
  Touch({tarvaneapi::Str(project.body, "id"), std::string(kOperationsArea), std::string(id)},
        project);
  DropOperation(project, id);
}

void State::PutAnswer(Project& project, const std::string& key, AnsweredCreate answer) {
  Touch({tarvaneapi::Str(project.body, "id"), std::string(kAnswersArea), key}, project);
  // This link lets PruneOperations get from an operation to its answer. It is set only if the
  // operation is already there, so PutOperation has to come first.
  if (OperationRecord* op = project.operations.Find(answer.operationId)) op->idempotencyKey = key;
  project.idempotency.insert_or_assign(key, std::move(answer));
}

// Removes finished operations beyond the number to keep, together with their answers. Running ones
// are neither counted nor removed.
void State::PruneOperations(Project& project, std::size_t keep) {
  if (project.finishedOperations <= keep) return;
  std::size_t extra = project.finishedOperations - keep;
  std::vector<std::pair<std::string, std::string>> gone;  // operation ID, idempotency key
  // The IDs are gathered first, as RemoveOperation changes the list this loop walks. With finished
  // A, running B, finished C and finished D in that order and keep at 1, extra is 2, so A and C
  // go.
  for (const auto& [seq, op] : project.operations.items) {
    if (gone.size() == extra) break;
    if (op.done) gone.emplace_back(op.id, op.idempotencyKey);
  }
  std::string projectId = tarvaneapi::Str(project.body, "id");
  for (const auto& [id, key] : gone) {
    RemoveOperation(project, id);
    // The key on the operation can be out of date, since its answer may have been rolled back or
    // may name another operation by now; such an answer is not touched. A matching one has to go,
    // because StateFromDocument refuses an answer whose operation is missing.
    auto answer = project.idempotency.find(key);
    if (key.empty() || answer == project.idempotency.end() || answer->second.operationId != id)
      continue;
    Touch({projectId, std::string(kAnswersArea), key}, project);
    project.idempotency.erase(answer);
  }
}

// Puts one entry back without recording anything. Outside the project area it removes what is
// there now and then adds the saved value, if there was one, under its old sequence number where
// it has one.
void State::Restore(const Key& key, Saved saved) {
  if (key.area == kProjectArea) {
    if (std::holds_alternative<std::monostate>(saved)) {
      if (Project* project = projects.Find(key.project)) {
        // running_ lies outside the project, so its entries have to be erased while the project's
        // operations can still be read.
        for (const auto& [seq, op] : project->operations.items)
          if (!op.done) running_.erase({op.startMs, key.project, op.id});
      }
      projects.Remove(key.project);
    }
    return;
  }
  Project* project = projects.Find(key.project);
  if (!project) return;
  if (key.area == kOperationsArea) {
    // Dropping first also matters for the idempotency key: SetOperation then finds no old record
    // and keeps the saved key even when it is empty.
    DropOperation(*project, key.id);
    if (auto* op = std::get_if<std::pair<std::uint64_t, OperationRecord>>(&saved))
      SetOperation(*project, op->first, std::move(op->second));
  } else if (key.area == kAnswersArea) {
    project->idempotency.erase(key.id);
    if (auto* answer = std::get_if<AnsweredCreate>(&saved))
      project->idempotency.emplace(key.id, std::move(*answer));
  } else {
    auto& collection = project->collections[key.area];
    collection.Remove(key.id);
    if (auto* item = std::get_if<std::pair<std::uint64_t, Object>>(&saved))
      collection.Add(item->first, key.id, std::move(item->second));
  }
}

// Makes the changes final by dropping what Rollback would need; the next change starts a new set.
void State::Commit() {
  undo_.clear();
  touched_.clear();
  lastSeqBefore_.reset();
}

void State::Rollback() {
  // Goes backwards because a new project is touched before its contents. Its entries are undone
  // while the project still exists, and the project itself goes last.
  for (auto key = touched_.rbegin(); key != touched_.rend(); ++key)
    Restore(*key, std::move(undo_.at(*key)));
  // Numbers drawn since the last Commit are given out again: if the counter went from 10 to 12,
  // the next one is 11.
  if (lastSeqBefore_) lastSeq_ = *lastSeqBefore_;
  Commit();
}

// Describes the touched entries as they stand now and not each edit, so a resource changed three
// times gives one change. An entry that is gone is written as "removed", or, for an answer, by
// leaving "answer" out.
std::string State::JournalLine() const {
  std::vector<Value> changes;
  // The order of first touch puts a new project before its contents, which ApplyJournalLine needs
  // in order to find the project.
  for (const Key& key : touched_) {
    const Project* project = projects.Find(key.project);
    if (!project) continue;
    Object change;
    change.Set("project", key.project);
    if (key.area == kProjectArea) {
      change.Set("t", "project");
      change.Set("seq", Number(*projects.SeqOf(key.project)));
      change.Set("body", project->body);
    } else if (key.area == kOperationsArea) {
      change.Set("t", "operation");
      if (auto seq = project->operations.SeqOf(key.id))
        change.Set("operation", OperationDocument(*seq, project->operations.items.at(*seq)));
      else
        change.Set("removed", key.id);
    } else if (key.area == kAnswersArea) {
      change.Set("t", "answer");
      change.Set("key", key.id);
      if (auto at = project->idempotency.find(key.id); at != project->idempotency.end())
        change.Set("answer", AnswerDocument(at->second));
    } else {
      change.Set("t", "resource");
      change.Set("kind", key.area);
      auto collection = project->collections.find(key.area);
      auto seq = collection == project->collections.end() ? std::nullopt
                                                          : collection->second.SeqOf(key.id);
      if (seq) {
        change.Set("seq", Number(*seq));
        change.Set("resource", collection->second.items.at(*seq));
      } else {
        change.Set("removed", key.id);
      }
    }
    changes.push_back(std::move(change));
  }
  Object line;
  // Covers numbers whose entries are gone again, so that they are not drawn anew after a replay.
  line.Set("lastSeq", Number(lastSeq_));
  line.Set("changes", Array(changes));
  std::string text = tarvaneapi::CompactJSON(line);
  text.push_back('\n');
  return text;
}

// Replays one line made by JournalLine. Nothing is recorded for Rollback, and on an error the
// changes before the bad one stay applied.
std::expected<void, std::string> State::ApplyJournalLine(std::string_view line) {
  auto parsed = tarvaneapi::ReadValue(line);
  std::optional<Object> doc = parsed ? ObjectAt(*parsed) : std::nullopt;
  if (!doc || !IsWholeNumber(doc->Get("lastSeq")) || !doc->Get("changes").IsArray())
    return Fail("not a change record");
  for (const Value& entry : doc->Get("changes").AsArray()) {
    std::optional<Object> change = ObjectAt(entry);
    if (!change || !change->Get("project").IsText()) return Fail("not a change record");
    std::string type = tarvaneapi::Str(*change, "t");
    std::string projectId = change->Get("project").AsText();
    if (type == "project") {
      std::optional<Object> body = ObjectAt(change->Get("body"));
      if (!body || !IsWholeNumber(change->Get("seq"))) return Fail("bad project change");
      // A project that is already there keeps its body and contents, so replaying its change does
      // not empty it.
      if (!projects.Find(projectId))
        projects.Add(static_cast<std::uint64_t>(change->Get("seq").AsNumber()), projectId,
                     Project{.body = *body});
      continue;
    }
    Project* project = projects.Find(projectId);
    if (!project) return Fail("a change in the unknown project " + Quoted(projectId));
    if (type == "operation") {
      if (change->Get("removed").IsText()) {
        DropOperation(*project, change->Get("removed").AsText());
        continue;
      }
      std::optional<Object> o = ObjectAt(change->Get("operation"));
      if (!o || !IsWholeNumber(o->Get("seq"))) return Fail("bad operation change");
      auto op = ReadOperation(*o);
      if (!op) return Fail(op.error());
      SetOperation(*project, static_cast<std::uint64_t>(o->Get("seq").AsNumber()), *op);
    } else if (type == "answer") {
      std::string key = tarvaneapi::Str(*change, "key");
      std::optional<Object> answer = ObjectAt(change->Get("answer"));
      // Erasing first serves both cases: a change without "answer" is a removal, and emplace would
      // not replace an entry that is still there.
      project->idempotency.erase(key);
      if (!answer) continue;
      AnsweredCreate entry{tarvaneapi::Str(*answer, "fingerprint"),
                           tarvaneapi::Str(*answer, "operation")};
      if (OperationRecord* op = project->operations.Find(entry.operationId))
        op->idempotencyKey = key;
      project->idempotency.emplace(key, std::move(entry));
    } else if (type == "resource") {
      auto& collection = project->collections[tarvaneapi::Str(*change, "kind")];
      if (change->Get("removed").IsText()) {
        collection.Remove(change->Get("removed").AsText());
        continue;
      }
      std::optional<Object> resource = ObjectAt(change->Get("resource"));
      if (!resource || !IsWholeNumber(change->Get("seq"))) return Fail("bad resource change");
      std::string id = tarvaneapi::Str(*resource, "id");
      // The old entry goes first, so the number from the line holds even if the entry had another.
      collection.Remove(id);
      collection.Add(static_cast<std::uint64_t>(change->Get("seq").AsNumber()), std::move(id),
                     *resource);
    } else {
      return Fail("unknown change " + Quoted(type));
    }
  }
  // The counter does not go down: with 12 here and 9 in the line it stays 12.
  lastSeq_ = std::max(lastSeq_, static_cast<std::uint64_t>(doc->Get("lastSeq").AsNumber()));
  return {};
}

// The document form

Value StateDocument(const State& state) {
  std::vector<Value> projects;
  for (const auto& [seq, project] : state.projects.items)
    projects.push_back(ProjectDocument(seq, project));
  Object doc;
  doc.Set("format", kStateFormat);
  // Written on its own because the highest number may belong to an entry since removed, and a
  // reloaded state must not give it out again.
  doc.Set("lastSeq", Number(state.LastSeq()));
  doc.Set("projects", Array(projects));
  return doc;
}

namespace {

// Reads a state document in two passes: the first finds the highest sequence number given,
// the second builds the state, numbering entries without one after it.
class DocumentReader {
 public:
  DocumentReader(const std::function<std::string(std::string_view)>& newId, const std::string& now)
      : newId_(newId), now_(now) {}

  // Checks the top level, then goes through the projects twice. The reader can be used once only,
  // as the finished state is moved out of it.
  std::expected<State, std::string> Read(const Value& document) {
    std::optional<Object> doc = ObjectAt(document);
    if (!doc || doc->Get("format") != Value(kStateFormat))
      return Fail("not an emulator state: the top level must be an object with \"format\": 1");
    const Value& lastSeq = doc->Get("lastSeq");
    if (!lastSeq.IsNull() && !IsWholeNumber(lastSeq))
      return Fail("\"lastSeq\" must be a whole number");
    const Value& projects = doc->Get("projects");
    if (!projects.IsNull() && !projects.IsArray()) return Fail("\"projects\" must be a list");
    if (!lastSeq.IsNull()) limit_ = static_cast<std::uint64_t>(lastSeq.AsNumber());
    for (int pass = 0; pass < 2; ++pass) {
      collecting_ = pass == 0;
      // Starts above each given number: with 3 and 8 in the entries the first one without a number
      // gets 9, and with a "lastSeq" of 20 it gets 21.
      if (!collecting_) counter_ = std::max(limit_.value_or(0), highest_);
      std::size_t index = 0;
      if (projects.IsArray())
        for (const Value& entry : projects.AsArray()) {
          auto read = ReadProject(entry, "projects[" + std::to_string(index++) + "]");
          if (!read) return Fail(read.error());
        }
    }
    // No number in the state is above counter_, so NextSeq cannot repeat one.
    state_.LoadLastSeq(counter_);
    return std::move(state_);
  }

 private:
  // The entry's sequence number: given, or the next free one.
  std::expected<std::uint64_t, std::string> Seq(const Object& entry, const std::string& place) {
    const Value& v = entry.Get("seq");
    // The 0 is not stored anywhere, since the first pass only looks at numbers and builds nothing.
    if (v.IsNull()) return collecting_ ? 0 : ++counter_;
    if (!IsWholeNumber(v) || v.AsNumber() < 1)
      return Fail(place + ": \"seq\" must be a whole number from 1");
    auto seq = static_cast<std::uint64_t>(v.AsNumber());
    if (collecting_) {
      highest_ = std::max(highest_, seq);
      return seq;
    }
    if (limit_ && seq > *limit_)
      return Fail(place + ": \"seq\" " + std::to_string(seq) + " is above \"lastSeq\" " +
                  std::to_string(*limit_));
    // One map serves the whole document, so a project and an operation that both give 4 clash.
    // Numbers handed out above are not entered, as they lie beyond the given ones.
    auto [at, fresh] = places_.emplace(seq, place);
    if (!fresh)
      return Fail(place + ": \"seq\" " + std::to_string(seq) + " is also the one of " + at->second);
    return seq;
  }

  // Runs once in each pass. The first checks the form and gathers numbers; the second also builds
  // the project, so checks that need loaded data, such as the one for an ID used twice, are made
  // only then.
  std::expected<void, std::string> ReadProject(const Value& entry, std::string place) {
    std::optional<Object> e = ObjectAt(entry);
    if (!e) return Fail(place + ": must be an object");
    std::optional<Object> body = ObjectAt(e->Get("project"));
    if (!body || !IsNonEmptyText(body->Get("id")))
      return Fail(place + ": \"project\" must be an object with a non-empty \"id\"");
    std::string id = body->Get("id").AsText();
    place += " (" + Quoted(id) + ")";
    auto seq = Seq(*e, place);
    if (!seq) return Fail(seq.error());
    const Value& collections = e->Get("collections");
    const Value& operations = e->Get("operations");
    const Value& idempotency = e->Get("idempotency");
    if (!collections.IsNull() && !ObjectAt(collections))
      return Fail(place + ": \"collections\" must be an object");
    if (!operations.IsNull() && !operations.IsArray())
      return Fail(place + ": \"operations\" must be a list");
    if (!idempotency.IsNull() && !ObjectAt(idempotency))
      return Fail(place + ": \"idempotency\" must be an object");
    // Stays null in the first pass, which ReadResource takes as the sign to stop after its checks.
    Project* project = nullptr;
    if (!collecting_) {
      if (state_.projects.Find(id)) return Fail(place + ": the project is listed twice");
      // A document may give no more than the project's ID; fields that are present are kept as
      // they are.
      if (body->Get("name").IsNull()) body->Set("name", id);
      if (body->Get("status").IsNull()) body->Set("status", "active");
      if (body->Get("createdAt").IsNull()) body->Set("createdAt", now_);
      state_.projects.Add(*seq, id, Project{.body = *body});
      project = state_.projects.Find(id);
    }
    if (collections.IsObject())
      for (const auto& [kind, list] : collections.AsObject().Entries()) {
        std::string at = place + ".collections." + std::string(kind);
        const Kind* known = FindKind(kind);
        if (!known || known->path == kOperationsPath)
          return Fail(at + ": not a resource kind of the API");
        if (!list.IsArray()) return Fail(at + ": must be a list");
        std::size_t index = 0;
        for (const Value& item : list.AsArray()) {
          auto read = ReadResource(item, *known, at + "[" + std::to_string(index++) + "]", project);
          if (!read) return Fail(read.error());
        }
      }
    if (operations.IsArray()) {
      std::size_t index = 0;
      for (const Value& item : operations.AsArray()) {
        std::string at = place + ".operations[" + std::to_string(index++) + "]";
        std::optional<Object> o = ObjectAt(item);
        if (!o) return Fail(at + ": must be an object");
        if (o->Get("id").IsText()) at += " (" + Quoted(o->Get("id").AsText()) + ")";
        auto op = ReadOperation(*o);
        if (!op) return Fail(at + ": " + op.error());
        auto opSeq = Seq(*o, at);
        if (!opSeq) return Fail(opSeq.error());
        // The project is null in the first pass, so it must not be used before this line.
        if (collecting_) continue;
        if (project->operations.Find(op->id)) return Fail(at + ": the ID is used twice");
        state_.LoadOperation(*project, *opSeq, std::move(*op));
      }
    }
    // Answers come after the operations and only in the second pass, because each has to name an
    // operation already loaded.
    if (idempotency.IsObject() && !collecting_)
      for (const auto& [key, item] : idempotency.AsObject().Entries()) {
        std::string at = place + ".idempotency." + Quoted(key);
        std::optional<Object> o = ObjectAt(item);
        if (!o || !o->Get("fingerprint").IsText() || !o->Get("operation").IsText())
          return Fail(at + ": must be an object with \"fingerprint\" and \"operation\" texts");
        OperationRecord* op = project->operations.Find(o->Get("operation").AsText());
        if (!op) return Fail(at + ": names an operation the project does not have");
        op->idempotencyKey = std::string(key);
        project->idempotency.emplace(
            key, AnsweredCreate{o->Get("fingerprint").AsText(), o->Get("operation").AsText()});
      }
    return {};
  }

  // Checks one resource and, in the second pass, fills in what it lacks and adds it to its
  // collection.
  std::expected<void, std::string> ReadResource(const Value& item, const Kind& kind,
                                                std::string place, Project* project) {
    std::optional<Object> entry = ObjectAt(item);
    std::optional<Object> resource = entry ? ObjectAt(entry->Get("resource")) : std::nullopt;
    if (!resource) return Fail(place + ": must be an object with a \"resource\" object");
    const Value& id = resource->Get("id");
    if (!id.IsNull() && !IsNonEmptyText(id))
      return Fail(place + ": \"id\" must be a non-empty text");
    if (id.IsText()) place += " (" + Quoted(id.AsText()) + ")";
    if (!IsNonEmptyText(resource->Get("name")))
      return Fail(place + ": \"name\" must be a non-empty text");
    if (!resource->Get("resourceVersion").IsNull() && !resource->Get("resourceVersion").IsText())
      return Fail(place + ": \"resourceVersion\" must be a text");
    auto seq = Seq(*entry, place);
    if (!seq) return Fail(seq.error());
    if (!project) return {};
    auto& collection = project->collections[std::string(kind.path)];
    std::string name = id.IsText() ? id.AsText() : "";
    // Draws IDs until one is free in this collection. The resource has to carry the ID too, since
    // ApplyJournalLine and PutResource read it from there.
    if (name.empty()) {
      do name = newId_(kind.prefix);
      while (collection.Find(name));
      resource->Set("id", name);
    } else if (collection.Find(name)) {
      return Fail(place + ": the ID is used twice");
    }
    // Only missing fields are filled in, so an entry with just a name gets the version "1" and the
    // status of the kind's ready phase.
    if (resource->Get("createdAt").IsNull()) resource->Set("createdAt", now_);
    if (resource->Get("resourceVersion").IsNull()) resource->Set("resourceVersion", "1");
    if (resource->Get("status").IsNull())
      resource->Set("status", StatusValue(kind.path, kind.ready));
    collection.Add(*seq, std::move(name), std::move(*resource));
    return {};
  }

  // Both are references, so the arguments of the constructor must outlive the reader.
  const std::function<std::string(std::string_view)>& newId_;
  const std::string& now_;
  State state_;
  bool collecting_ = true;
  // Taken from "lastSeq"; without it, Seq sets no upper bound on the given numbers.
  std::optional<std::uint64_t> limit_;
  // highest_ is gathered in the first pass; counter_ is raised in the second for each entry
  // without a number.
  std::uint64_t highest_ = 0, counter_ = 0;
  std::map<std::uint64_t, std::string> places_;
};

}  // namespace

// newId is called with the kind's prefix, and only for resources without an ID.
std::expected<State, std::string> StateFromDocument(
    const Value& document, const std::function<std::string(std::string_view)>& newId,
    const std::string& now) {
  return DocumentReader(newId, now).Read(document);
}

}  // namespace tarvane::emulator

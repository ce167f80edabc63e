/*
 * Checks how the emulator's state is read, changed, journaled and undone. Read turns a snapshot,
 * optionally followed by journal lines, into a State or an error that names the faulty entry.
 * Changes then go through the State's own methods, which note them so that JournalLine can write
 * them out and Rollback can take them back. StateDocument rendered as compact JSON serves as the
 * measure of equality between two states.
 */
#include "state.hpp"

#include <gtest/gtest.h>

#include "state_file.hpp"
#include "tarvaneapi/json.hpp"
#include "tarvaneapi/render.hpp"

namespace {

using tarvane::emulator::OperationRecord;
using tarvane::emulator::ReadStateText;
using tarvane::emulator::State;
using tarvane::emulator::StateDocument;
using tarvaneapi::CompactJSON;
using tarvaneapi::Object;

// Shared by all tests and never reset, so the number in an ID depends on what ran before. Tests
// may check the prefix of a made ID, not its exact value.
int idCount = 0;
std::string NewId(std::string_view prefix) {
  return std::string(prefix) + "-" + std::to_string(++idCount);
}

// Supplies the ID maker and one fixed time, so that repeated reads of a text in a test do not
// differ by the clock.
std::expected<State, std::string> Read(std::string_view text) {
  return ReadStateText(text, NewId, "2026-01-01T00:00:00Z");
}

TEST(EmulatorState, RefusesEntriesItCannotServeAndNamesThem) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"[1]", "not an emulator state"},
      {R"({"format":1,"projects":[{"project":{}}]})", "projects[0]: \"project\" must be"},
      {R"({"format":1,"projects":[{"project":{"id":"p"}},{"project":{"id":"p"}}]})",
       "projects[1] (\"p\"): the project is listed twice"},
      {R"({"format":1,"projects":[{"project":{"id":"p"},"collections":{"teapots":[]}}]})",
       "projects[0] (\"p\").collections.teapots: not a resource kind"},
      {R"({"format":1,"projects":[{"project":{"id":"p"},"collections":{"volumes":[
          {"resource":{"id":"v","name":"a"}},{"resource":{"id":"v","name":"b"}}]}}]})",
       "collections.volumes[1] (\"v\"): the ID is used twice"},
      {R"({"format":1,"projects":[{"project":{"id":"p"},"collections":{"volumes":[
          {"resource":{"id":"v"}}]}}]})",
       "volumes[0] (\"v\"): \"name\" must be a non-empty text"},
      {R"({"format":1,"projects":[{"seq":3,"project":{"id":"p"},"collections":{"volumes":[
          {"seq":3,"resource":{"name":"a"}}]}}]})",
       "volumes[0]: \"seq\" 3 is also the one of projects[0] (\"p\")"},
      {R"({"format":1,"lastSeq":1,"projects":[{"seq":2,"project":{"id":"p"}}]})",
       "projects[0] (\"p\"): \"seq\" 2 is above \"lastSeq\" 1"},
      {R"({"format":1,"projects":[{"project":{"id":"p"},"operations":[{"id":"op-1",
          "kind":"volumes","action":"melt","resourceId":"v","startMs":0,"done":true}]}]})",
       "operations[0] (\"op-1\"): \"action\" must be"},
      {R"({"format":1,"projects":[{"project":{"id":"p"},"idempotency":{"k":
          {"fingerprint":"f","operation":"op-9"}}}]})",
       "idempotency.\"k\": names an operation the project does not have"},
      {"{\"format\":1}\n{\"lastSeq\":1,\"changes\":[{\"t\":\"resource\",\"project\":\"x\"}]}\n",
       "line 2: a change in the unknown project \"x\""},
  };
  for (const Case& c : cases) {
    auto state = Read(c.text);
    ASSERT_FALSE(state.has_value()) << c.text;
    EXPECT_NE(state.error().find(c.error), std::string::npos) << state.error();
  }
}

TEST(EmulatorState, ASeedGetsNumbersIdsAndStatusesAfterThoseGiven) {
  // Only volume "b" brings a number, 10. The project, volume "a" and the VPC have none and are
  // numbered above it, which uses 11 to 13 and explains the LastSeq of 13 below.
  auto state = Read(R"({"format":1,"projects":[{"project":{"id":"p"},"collections":{
      "volumes":[{"resource":{"name":"a"}},{"seq":10,"resource":{"id":"vol-x","name":"b"}}],
      "vpcs":[{"resource":{"name":"c","status":"pending"}}]}}]})");
  ASSERT_TRUE(state.has_value()) << state.error();
  auto& project = *state->projects.Find("p");
  const auto& volumes = project.collections.at("volumes");
  ASSERT_EQ(volumes.items.size(), 2u);
  EXPECT_EQ(volumes.items.begin()->first, 10u);  // the given number keeps its place
  // The items are ordered by number, so the last one is "a", although the seed lists it before
  // "b".
  const Object& a = volumes.items.rbegin()->second;
  EXPECT_EQ(tarvaneapi::Str(a, "name"), "a");
  EXPECT_TRUE(tarvaneapi::Str(a, "id").starts_with("vol-"));
  // A volume without a status gets one with the phase "available", while the VPC's given "pending"
  // is kept and not overwritten by a default.
  EXPECT_EQ(tarvaneapi::Str(a, "status", "phase"), "available");
  EXPECT_EQ(tarvaneapi::Str(a, "resourceVersion"), "1");
  EXPECT_EQ(tarvaneapi::Str(project.collections.at("vpcs").items.begin()->second, "status"),
            "pending");
  EXPECT_EQ(state->LastSeq(), 13u);
  // A project without a name takes its ID as the name.
  EXPECT_EQ(tarvaneapi::Str(project.body, "name"), "p");
}

// The journal line of a change, applied to the snapshot from before it, gives the state after
// it; a rollback gives the state before it.
TEST(EmulatorState, JournalLinesReplayAndRollbacksUndo) {
  auto state = Read(R"({"format":1,"projects":[{"project":{"id":"p"},"collections":{
      "volumes":[{"resource":{"id":"vol-a","name":"a"}},{"resource":{"id":"vol-b","name":"b"}}]},
      "operations":[{"id":"op-1","kind":"volumes","action":"create","resourceId":"vol-a",
                     "startMs":5,"done":true}],
      "idempotency":{"k1":{"fingerprint":"f","operation":"op-1"}}}]})");
  ASSERT_TRUE(state.has_value()) << state.error();
  std::string before = CompactJSON(StateDocument(*state));
  // Runs twice, before and after the rollback, so it looks up the project anew each time. It
  // covers a replaced, a removed and a new resource, an operation, an idempotency answer, pruning
  // and a new project, so that each kind of change passes through the journal and the rollback.
  auto change = [&] {
    auto& p = *state->projects.Find("p");
    // This is a copy: editing the stored object in place would bypass PutResource, and the change
    // could then be neither journaled nor undone.
    Object changed = *p.collections.at("volumes").Find("vol-a");
    changed.Set("size", 5);
    state->PutResource(p, "volumes", changed);
    state->RemoveResource(p, "volumes", "vol-b");
    Object c;
    c.Set("id", "vol-c");
    c.Set("name", "c");
    state->PutResource(p, "volumes", c);
    state->PutOperation(p, OperationRecord{.id = "op-2",
                                           .kind = "volumes",
                                           .action = "create",
                                           .resourceId = "vol-c",
                                           .startMs = 9,
                                           .done = true});
    state->PutAnswer(p, "k2", {"g", "op-2"});
    state->PruneOperations(p, 1);  // op-1 goes, and its idempotency entry with it
    state->AddProject(Object::FromEntries({{"id", "q"}}));
  };
  change();
  std::string after = CompactJSON(StateDocument(*state));
  EXPECT_EQ(after.find("op-1"), std::string::npos) << after;
  EXPECT_EQ(after.find("\"k1\""), std::string::npos) << after;
  // All changes since the read go into one line. The first newline must be the last character,
  // since a newline inside would split the change into two journal lines.
  std::string line = state->JournalLine();
  EXPECT_EQ(line.find('\n'), line.size() - 1);

  // CompactJSON ends without a newline, so one is added to separate the snapshot from the journal
  // line.
  auto replayed = Read(before + "\n" + line);
  ASSERT_TRUE(replayed.has_value()) << replayed.error();
  EXPECT_EQ(CompactJSON(StateDocument(*replayed)), after);
  // A last line cut short was never acknowledged: it is left out.
  auto cut = Read(before + "\n" + line.substr(0, line.size() / 2));
  // Half a line is no error for the reader, and none of its changes may be applied: the state must
  // equal the snapshot exactly.
  ASSERT_TRUE(cut.has_value()) << cut.error();
  EXPECT_EQ(CompactJSON(StateDocument(*cut)), before);

  // Taking the journal line has not settled the changes: they can still be undone afterwards.
  state->Rollback();
  EXPECT_EQ(CompactJSON(StateDocument(*state)), before);
  EXPECT_FALSE(state->Changed());
  change();  // the same changes again, on the restored indexes
  EXPECT_EQ(CompactJSON(StateDocument(*state)), after);
}

}  // namespace

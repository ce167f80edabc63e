/*
 * Runs the command-line tool through ToolRun with scripted standard input and checks exit status,
 * both output streams, and the bytes and mode bits left on disk. The fixture derives its paths
 * from the home folder of its ToolRun member, and GoogleTest builds a fresh fixture for each test.
 * A typical test plants a settings file, link or folder, calls Configure, then reads the result
 * back with Slurp, fileBytes and ModeOf and compares it with the text that record builds. Tests
 * that give files to a second user begin with TARVANE_NEED_SECOND_USER.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "second_user.hpp"
#include "testing/fake_server.hpp"
#include "tool_run.hpp"

namespace {

using tarvane::testing::AsOtherUser;
using tarvane::testing::FakeServer;
using tarvane::testing::kOtherUser;
using tarvane::testing::ProcessResult;
using tarvane::testing::RunProcess;
using tarvane::testing::ToolRun;

// Both prompts stop at the open bracket, so a test appends the value it expects to be offered and
// "]: ". With no current value the output reads "API key (tvk_…) []: ".
const std::string kKeyPrompt = "API key (tvk_…) [";
const std::string kProjectPrompt = "Default project (prj-…) [";

class ConfigureEndToEnd : public ::testing::Test {
 protected:
  std::string folder() const { return tool.Home() + "/.config/tarvane"; }
  std::string file() const { return folder() + "/config.json"; }

  // The input is the whole of standard input: a line break answers a question with Enter, and
  // running out of text means end of input. The extra arguments follow "configure", and each env
  // entry has the form NAME=value.
  ProcessResult Configure(const std::string& input, std::vector<std::string> extraArgs = {},
                          std::vector<std::string> env = {}) const {
    std::vector<std::string> args = {"configure"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    return tool.Run(args, {.env = env, .input = input});
  }

  // The temporary stream is destroyed at the end of its statement, so the bytes are on file before
  // chmod. The mode is set separately because the umask limits a new file's bits and an existing
  // file would keep its old ones.
  void WriteFile(const std::string& bytes, mode_t mode) const {
    std::filesystem::create_directories(folder());
    std::ofstream(file(), std::ios::binary) << bytes;
    ::chmod(file().c_str(), mode);
  }

  std::string fileBytes() const { return Slurp(file()); }

  // A missing file reads as "", the same as an empty one, so a comparison with expected text also
  // fails when the file is absent.
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // stat follows links, so for a link this is the mode of its target. The mask 07777 keeps the
  // setuid, setgid and sticky bits, so a leftover one shows up in a comparison with 0600.
  static mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  // The exact bytes expected on disk: fixed field order, two-space indent and no line break at the
  // end. The values are pasted in without JSON escaping, so callers must pass text that needs
  // none.
  static std::string record(const std::string& url, const std::string& key,
                            const std::string& project) {
    return "{\n  \"apiUrl\": \"" + url + "\",\n  \"apiKey\": \"" + key + "\",\n  \"project\": \"" +
           project + "\"\n}";
  }

  ToolRun tool;
};

TEST_F(ConfigureEndToEnd, SavesTheAnswersInANewPrivateFile) {
  // The blanks and the tab around the answers must be trimmed; the record checked below holds the
  // bare values.
  auto r = Configure("  tvk_0123456789abcdef \n\tprj-1\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The prompts run together on one line because the line breaks of the answers come from standard
  // input and are not part of the output.
  EXPECT_EQ(r.out, kKeyPrompt + "]: " + kProjectPrompt + "]: saved to " + file() + "\n");
  EXPECT_EQ(fileBytes(), record("https://api.tarvane.cloud", "tvk_0123456789abcdef", "prj-1"));
  // The file and both folders that the run had to create are closed to group and others.
  EXPECT_EQ(ModeOf(file()), 0600);
  EXPECT_EQ(ModeOf(folder()), 0700);
  EXPECT_EQ(ModeOf(tool.Home() + "/.config"), 0700);
  // Nothing else was written: the key lives in that one file.
  std::vector<std::string> written;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tool.Home()))
    if (!entry.is_directory()) written.push_back(entry.path().string());
  EXPECT_EQ(written, std::vector<std::string>{file()});
}

TEST_F(ConfigureEndToEnd, EnterTwiceOrNoInputKeepsTheValuesAndAddsTheAddress) {
  for (const std::string input : {"\n\n", ""}) {
    SCOPED_TRACE(input.empty() ? "empty standard input" : "enter twice");
    // The planted record spells its key name in capitals, lacks an address and is readable by
    // everyone. The run must still find the key, add the default address and write the names in
    // their usual spelling.
    WriteFile(R"({"APIKEY":"tvk_0123456789abcdef","project":"prj-7"})", 0644);
    auto r = Configure(input);
    ASSERT_EQ(r.status, 0) << r.err;
    // The offered key is cut to its first 12 characters plus an ellipsis: the 20 characters of
    // tvk_0123456789abcdef show as "tvk_01234567…".
    EXPECT_EQ(r.out, kKeyPrompt + "tvk_01234567…]: " + kProjectPrompt + "prj-7]: saved to " +
                         file() + "\n");
    EXPECT_EQ(fileBytes(), record("https://api.tarvane.cloud", "tvk_0123456789abcdef", "prj-7"));
    // Group and others lose their access to the key.
    EXPECT_EQ(ModeOf(file()), 0600);
  }
}

TEST_F(ConfigureEndToEnd, StartsFromTheEnvironmentAndIgnoresTheGlobalOptions) {
  // Three sources disagree here. Key and project come from the environment, which wins over the
  // file; the address comes from the file, as the environment entries given here set none. None of
  // the option values may reach the prompts or the record.
  WriteFile(record("http://file.example", "tvk_file", "prj-file"), 0600);
  // One line break answers the first question; the second meets the end of input, which also keeps
  // the offered value.
  auto r = Configure("\n", {"--api-url", "http://option.example", "-p", "prj-option", "-o", "json"},
                     {"TARVANE_API_KEY=tvk_from_environment", "TARVANE_PROJECT=prj-env"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kKeyPrompt + "tvk_from_env…]: " + kProjectPrompt + "prj-env]: saved to " +
                       file() + "\n");
  EXPECT_EQ(fileBytes(), record("http://file.example", "tvk_from_environment", "prj-env"));
}

TEST_F(ConfigureEndToEnd, RefusesArguments) {
  // "old" is not a JSON object, so if the settings were read first the error would be about the
  // file. The message about "now" shows that the arguments are checked before that.
  WriteFile("old", 0600);
  auto r = Configure("tvk_x\n", {"now"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: unknown command \"now\" for \"tarvane configure\"\n");
  EXPECT_EQ(fileBytes(), "old");
}

TEST_F(ConfigureEndToEnd, FailureToCreateTheFolderIsReported) {
  std::filesystem::create_directories(tool.Home() + "/.config");
  // A regular file takes the name of the settings folder, so creating the folder has to fail, and
  // the error names that path.
  std::ofstream(folder()) << "a file where the folder should be";
  auto r = Configure("\n\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: mkdir " + folder() + ": not a directory\n");
}

TEST_F(ConfigureEndToEnd, AnExistingFileKeepsOnlyItsOwnerReadAndWriteBits) {
  // The modes cover setuid with group read, setgid, and owner execute. The result is the old mode
  // cut to 0600: 04640 & 0600 gives 0600. The trace prints the mode in decimal, so 04640 appears
  // as 2464.
  for (mode_t before : {04640, 02600, 0700}) {
    SCOPED_TRACE(before);
    WriteFile(record("http://old", "tvk_old", "prj-old"), before);
    ASSERT_EQ(Configure("\n\n").status, 0);
    EXPECT_EQ(fileBytes(), record("http://old", "tvk_old", "prj-old"));
    EXPECT_EQ(ModeOf(file()), 0600);
  }
}

TEST_F(ConfigureEndToEnd, UndecodableSettingsStopItBeforeTheQuestions) {
  const std::string saved = record("http://saved", "tvk_saved", "prj-saved");
  struct Case {
    std::string bytes, why;
  };
  // Each case breaks one rule. The last drops the closing brace of a good record and adds a "pad"
  // member of 2 MiB, so it is still valid JSON and only its size can be the reason for refusal.
  const Case cases[] = {
      {"\xef\xbb\xbf" + saved, "it starts with a UTF-8 byte-order mark"},
      {R"({"apiKey": "tvk_saved", "project": "prj-saved",})", "it is not a valid JSON object"},
      {saved.substr(0, saved.size() - 1) + ", \"pad\": \"" + std::string(2 << 20, 'x') + "\"}",
       "it is larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    WriteFile(c.bytes, 0600);
    // The answers differ from the saved values, so a run that went on would change the file. The
    // empty output below shows that not even the first prompt was written.
    auto r = Configure("tvk_new\nprj-new\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: not replacing " + file() + ": " + c.why + "\n");
    // Compared as a plain bool so that a mismatch does not print 2 MiB of text.
    EXPECT_TRUE(fileBytes() == c.bytes);  // byte for byte
  }
  // A file with nothing in it holds nothing to lose.
  WriteFile(" \n", 0600);
  // White space alone counts as no settings, unlike the broken JSON above, so the run may replace
  // it.
  EXPECT_EQ(Configure("tvk_new\n\n").status, 0);
}

// Runs that ended before their rename leave ".config.json.tarvane-unsaved-" and six letters or
// digits behind, holding the start of a record. Only those are removed, in the folder where the
// file is written (the settings folder, or the one a link of the user's points into); every
// file of the user's stays, whatever its name.
TEST_F(ConfigureEndToEnd, RemovesOnlyItsOwnLeftoversThatNoRunHolds) {
  TARVANE_NEED_SECOND_USER();
  // The first 20 bytes of a record, which end inside the address, just after "http:". It stands
  // for a write that was cut short.
  const std::string partial = record("http://old", "tvk_left", "").substr(0, 20);
  struct Case {
    std::string name;
    std::string bytes;
    bool removed;
  };
  // A leftover must match in name and in content. "notes1" is six letters or digits, so that file
  // stays only because "my notes" does not begin a record. The names after it hold a genuine
  // partial record and stay because of the name: five characters, an added ending, a hyphen,
  // another base name, no leading dot. The last three match in both respects and stay because of
  // their lock, owner or second name. An empty file counts as the start of a record.
  const Case cases[] = {
      {".config.json.tarvane-unsaved-Ab12Cd", record("http://old", "tvk_left", ""), true},
      {".config.json.tarvane-unsaved-zz9xy0", partial, true},
      {".config.json.tarvane-unsaved-000000", "", true},
      // The user's own files, some with the names that earlier versions chose.
      {".config.json.backup", record("http://mine", "tvk_mine", ""), false},
      {".config.json.old123", record("http://mine", "tvk_mine", ""), false},
      {".config.json.Ab12Cd", record("http://mine", "tvk_mine", ""), false},
      {".config.json.tarvane-unsaved-notes1", "my notes\n", false},
      {".config.json.tarvane-unsaved-Ab12C", partial, false},
      {".config.json.tarvane-unsaved-Ab12Cd.bak", partial, false},
      {".config.json.tarvane-unsaved-Ab-2Cd", partial, false},
      {".other.json.tarvane-unsaved-Ab12Cd", partial, false},
      {"config.json.tarvane-unsaved-Ab12Cd", partial, false},
      // A run in progress holds its file; another user's, or one with a second name, is not
      // the tool's.
      {".config.json.tarvane-unsaved-held01", partial, false},
      {".config.json.tarvane-unsaved-Other1", partial, false},
      {".config.json.tarvane-unsaved-Linkd1", partial, false},
  };
  const std::string documents = tool.Home() + "/Documents";
  for (bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "in the folder a settings link points into" : "in the settings folder");
    // Both folders are emptied for each round, because the entry count at the end must not include
    // files from the round before.
    std::filesystem::remove_all(folder());
    std::filesystem::remove_all(documents);
    std::filesystem::create_directories(documents);
    // The folder in which the settings file really lives: the target's folder when the settings
    // path is a link. The leftovers are planted there.
    const std::string dir = linked ? documents : folder();
    if (linked) {
      std::filesystem::create_directories(folder());
      std::ofstream(documents + "/config.json") << record("http://old", "tvk_old", "prj-old");
      std::filesystem::create_symlink(documents + "/config.json", file());
    } else {
      WriteFile(record("http://old", "tvk_old", "prj-old"), 0600);
    }
    for (const auto& c : cases) std::ofstream(dir + "/" + c.name, std::ios::binary) << c.bytes;
    // A hard link raises the file's link count to 2, which marks it as having a second name.
    ASSERT_EQ(::link((dir + "/.config.json.tarvane-unsaved-Linkd1").c_str(),
                     (dir + "/second-name").c_str()),
              0);
    // The lock belongs to this open file description and lasts until the close after the run.
    // O_CLOEXEC keeps the descriptor out of the tool's process. Should open fail, flock on -1
    // fails too, so the assertion below covers both calls.
    int held = ::open((dir + "/.config.json.tarvane-unsaved-held01").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    ASSERT_EQ(
        ::lchown((dir + "/.config.json.tarvane-unsaved-Other1").c_str(), kOtherUser, kOtherUser),
        0);

    // Both answers keep the saved values, so the settings file is rewritten with the same content
    // and whatever else changes in the folder is the cleanup.
    auto r = Configure("\n\n");
    ::close(held);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string path = dir + "/" + c.name;
      EXPECT_EQ(std::filesystem::exists(path), !c.removed);
      if (!c.removed) {
        EXPECT_EQ(Slurp(path), c.bytes);
      }
    }
    // Counting catches files that the list of cases does not name. Of the 15 cases 3 are removed,
    // so 12 stay, and with config.json and second-name the folder must hold 14 entries.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++entries;
    // The settings file, the second name and every file kept; no new temporary file.
    EXPECT_EQ(entries, 2 + static_cast<std::size_t>(
                               std::count_if(std::begin(cases), std::end(cases),
                                             [](const Case& c) { return !c.removed; })));
    EXPECT_EQ(Slurp(dir + "/config.json"), record("http://old", "tvk_old", "prj-old"));
  }
}

// Runs at the same time never take each other's temporary files for leftovers: each one
// succeeds, the last rename wins, and no temporary file stays behind.
TEST_F(ConfigureEndToEnd, ConcurrentRunsAllSucceed) {
  constexpr int kAtOnce = 6;
  constexpr int kRunsEach = 20;
  // One list per thread, so the threads share no list and need no lock; the lists are read only
  // after the join.
  std::vector<std::string> failures[kAtOnce];
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kAtOnce; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run. The rest
    // is captured by reference and outlives them, as they are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRunsEach; ++i) {
        std::string key = "tvk_run";
        key.append(std::to_string(t)).append("_").append(std::to_string(i));
        // Both answers are given in full, so the record does not depend on which other run saved
        // last. Each key is unique, such as "tvk_run3_17" for thread 3 and run 17.
        auto r = Configure(key + "\nprj-" + std::to_string(t) + "\n");
        if (r.status != 0 || !r.err.empty()) failures[t].push_back(r.err);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Generous: a hang, not a speed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(240));
  for (const auto& failed : failures) EXPECT_EQ(failed, std::vector<std::string>{});

  // The 6 × 20 = 120 records that can be the last one written. Which run wins is not fixed, but
  // the file must equal one of them entirely, not a mixture.
  std::set<std::string> written;
  for (int t = 0; t < kAtOnce; ++t) {
    for (int i = 0; i < kRunsEach; ++i) {
      std::string key = "tvk_run";
      key.append(std::to_string(t)).append("_").append(std::to_string(i));
      written.insert(record("https://api.tarvane.cloud", key, "prj-" + std::to_string(t)));
    }
  }
  EXPECT_TRUE(written.contains(fileBytes())) << fileBytes();
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"config.json"});
}

TEST_F(ConfigureEndToEnd, FollowsOnlyTheUsersOwnLinks) {
  TARVANE_NEED_SECOND_USER();
  // A file of the user's that a planted link could aim at.
  const std::string victim = tool.Home() + "/notes.txt";
  std::ofstream(victim) << "precious\n";
  struct Case {
    const char* name;
    bool otherLink, otherFolder;
  };
  // Either owner is enough for refusal: the first case changes only the link's owner, the second
  // only the folder's.
  for (const Case c : {Case{"another user's link in a shared folder", true, false},
                       Case{"a link in another user's folder", false, true}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder());
    std::filesystem::create_directories(folder());
    // World-writable with the sticky bit, like /tmp: a folder in which other users can create
    // names of their own.
    ASSERT_EQ(::chmod(folder().c_str(), 01777), 0);
    std::filesystem::create_symlink(victim, file());
    if (c.otherLink) {
      // lchown changes the link itself; chown would follow it and give away the victim file
      // instead.
      ASSERT_EQ(::lchown(file().c_str(), kOtherUser, kOtherUser), 0);
    }
    if (c.otherFolder) {
      ASSERT_EQ(::chown(folder().c_str(), kOtherUser, kOtherUser), 0);
    }
    auto r = Configure("tvk_new\nprj-new\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Error: not following the link " + file() + ": another user owns it or its folder\n");
    EXPECT_EQ(Slurp(victim), "precious\n");
    // The stream created this file with 0666 less the umask, so 0644 expects the tests to run with
    // a umask of 022. The check shows that the refused run did not tighten the mode either.
    EXPECT_EQ(ModeOf(victim), 0644);
  }

  // The user's own link (dotfiles kept elsewhere) is followed and stays a link.
  std::filesystem::remove_all(folder());
  std::filesystem::create_directories(folder());
  const std::string dotfile = tool.Home() + "/dotfiles/tarvane.json";
  std::filesystem::create_directories(tool.Home() + "/dotfiles");
  std::ofstream(dotfile) << record("http://old", "tvk_old", "prj-old");
  // A relative target is resolved from the link's own folder: two steps up from .config/tarvane is
  // the home folder.
  std::filesystem::create_symlink("../../dotfiles/tarvane.json", file());
  auto r = Configure("tvk_new\n\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::is_symlink(file()));
  // The new key lands in the linked file, while the address and project kept from it show that it
  // was also read through the link.
  EXPECT_EQ(Slurp(dotfile), record("http://old", "tvk_new", "prj-old"));
}

TEST_F(ConfigureEndToEnd, SettingsThatAnotherUserCouldWriteAreNeitherUsedNorReplaced) {
  TARVANE_NEED_SECOND_USER();
  FakeServer server;
  struct Case {
    const char* name;
    bool otherOwner;
    mode_t mode;
    std::string why;  // empty: the file is the user's own and is used
  };
  // The first case has harmless mode bits, so only the owner can cause the refusal; the next two
  // have the right owner and one write bit too many. The last is readable by everyone, which is no
  // obstacle to using it.
  const Case cases[] = {
      {"another user's file", true, 0644, "another user owns it"},
      {"group can write it", false, 0660, "group or others can write it"},
      {"others can write it", false, 0602, "group or others can write it"},
      {"the user's own file", false, 0644, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string planted = record(server.URL(), "tvk_planted", "prj-planted");
    // Removing the file first makes WriteFile create a new one owned by the test's user; writing
    // into the old one would keep the other owner from an earlier round.
    std::filesystem::remove(file());
    WriteFile(planted, c.mode);
    if (c.otherOwner) {
      ASSERT_EQ(::chown(file().c_str(), kOtherUser, kOtherUser), 0);
    }
    // An address from the file would get the key of the environment; the default address goes
    // to a proxy that refuses, so that nothing leaves the machine.
    int before = server.Connections();
    auto api = tool.Run({"api", "GET", "/v1/x"},
                        {.env = {"TARVANE_API_KEY=tvk_env", "HTTPS_PROXY=http://127.0.0.1:1"}});
    if (c.why.empty()) {
      EXPECT_EQ(api.status, 0) << api.err;
      // One new connection shows that the address from the file was used.
      EXPECT_EQ(server.Connections(), before + 1);
      EXPECT_EQ(Configure("\n\n").status, 0);
      continue;
    }
    EXPECT_EQ(api.status, 1);
    // The default address in the message shows that the planted one was ignored. Only the start is
    // compared, as the rest describes the failed connection.
    EXPECT_TRUE(api.err.starts_with("Error: Get \"https://api.tarvane.cloud/v1/x\": ")) << api.err;
    EXPECT_EQ(server.Connections(), before);

    auto r = Configure("tvk_new\nprj-new\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: not replacing " + file() + ": " + c.why + "\n");
    EXPECT_EQ(fileBytes(), planted);
    EXPECT_EQ(ModeOf(file()), c.mode);
  }
}

TEST_F(ConfigureEndToEnd, SettingsNeverComeFromTheCurrentDirectory) {
  TARVANE_NEED_SECOND_USER();
  // Without HOME, and with no usable XDG_CONFIG_HOME, the other user's home folder comes from
  // the user database; settings planted where the tool runs are not read.
  const struct passwd* other = ::getpwuid(kOtherUser);
  // getpwuid returns null for an unknown user. Its result may lie in storage that a later lookup
  // overwrites, so no other user lookup should be added before pw_dir is used below.
  ASSERT_NE(other, nullptr);
  const std::string work = tool.Home() + "/here";
  const std::string planted = record("http://planted", "tvk_planted", "prj-planted");
  // The two places a relative path would lead to from the working folder: "tarvane" if the base
  // folder were empty, "rel/tarvane" if the relative XDG_CONFIG_HOME were taken as it is.
  for (const char* dir : {"/tarvane", "/rel/tarvane"}) {
    std::filesystem::create_directories(work + dir);
    std::ofstream(work + dir + "/config.json") << planted;
  }
  // The tool runs as the other user, so the planted files must belong to that user; otherwise they
  // could be passed over because of their owner and the test would prove nothing.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(work))
    ASSERT_EQ(::chown(entry.path().c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(::chown(work.c_str(), kOtherUser, kOtherUser), 0);
  // Others may pass through the home folder to reach the working folder, but not list it.
  ASSERT_EQ(::chmod(tool.Home().c_str(), 0711), 0);

  for (const std::string xdg : {"XDG_CONFIG_HOME=rel", "XDG_CONFIG_HOME=./rel", ""}) {
    SCOPED_TRACE(xdg);
    std::vector<std::string> env;
    for (const auto& entry : tool.Environment())
      if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_CONFIG_HOME="))
        env.push_back(entry);
    if (!xdg.empty()) env.push_back(xdg);
    auto r = RunProcess(AsOtherUser(ToolRun::Argv({"configure"})),
                        {.env = env, .input = "", .cwd = work});
    // Empty brackets in both prompts show that no planted value was read; "tvk_planted" has 11
    // characters and would appear uncut.
    EXPECT_TRUE(r.out.starts_with(kKeyPrompt + "]: " + kProjectPrompt + "]: ")) << r.out;
    // The path may appear in the saved message or in an error, depending on whether that home
    // folder can be written, so both streams are searched.
    EXPECT_NE((r.out + r.err).find(other->pw_dir), std::string::npos) << r.out << r.err;
    EXPECT_EQ(Slurp(work + "/tarvane/config.json"), planted);
    EXPECT_EQ(Slurp(work + "/rel/tarvane/config.json"), planted);
  }
}

}  // namespace

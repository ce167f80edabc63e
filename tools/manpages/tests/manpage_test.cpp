// The manual pages: roff escapes, the layout of descriptions, and the pages of the tool's own
// tree rendered by groff with every warning on.
#include "manpage.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commandline/builtins.hpp"
#include "root.hpp"
#include "testing/process.hpp"

namespace {

namespace cl = tarvane::commandline;
namespace fs = std::filesystem;
using tarvane::manpages::Escape;
using tarvane::manpages::ManPages;
using tarvane::manpages::Page;
using tarvane::manpages::TextLine;
using tarvane::testing::CleanEnvironment;
using tarvane::testing::RunProcess;
using tarvane::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

// The expected strings are C++ literals, so "\\-" is the two characters \- in the page. Malformed
// UTF-8 yields one U+FFFD per rejected piece: the cut-off E2 80 is a valid beginning and gives a
// single one, while in ED A0 80 the A0 may not follow ED, so each of the three bytes gives its
// own. Code points are written with at least four hex digits: C3 A9 becomes u00E9, F0 9F 98 80
// becomes u1F600.
TEST(ManPageEscape, CharactersThatTroffReads) {
  const struct {
    const char* text;
    const char* roff;
  } cases[] = {
      {"--project", "\\-\\-project"},
      {"C:\\dir", "C:\\edir"},
      {"say \"hi\"", "say \\(dqhi\\(dq"},
      {"-d '{}'", "\\-d \\(aq{}\\(aq"},
      {"`x` ^ ~", "\\(gax\\(ga \\(ha \\(ti"},
      {"prj-\xE2\x80\xA6", "prj\\-\\[u2026]"},
      {"caf\xC3\xA9", "caf\\[u00E9]"},
      {"\xF0\x9F\x98\x80", "\\[u1F600]"},
      {"bad \xFF byte", "bad \\[uFFFD] byte"},
      {"cut \xE2\x80", "cut \\[uFFFD]"},
      // Overlong forms and surrogates are no characters: no \[u0000] or \[uD800] reaches troff.
      {"\xC0\x80", "\\[uFFFD]\\[uFFFD]"},
      {"\xED\xA0\x80", "\\[uFFFD]\\[uFFFD]\\[uFFFD]"},
  };
  for (const auto& c : cases) EXPECT_EQ(Escape(c.text), c.roff) << c.text;
}

// \& has no width but keeps the dot or space from being first on the line, where troff would read
// a request or break the line. A leading apostrophe is a control character too, yet needs no guard
// because its escape \(aq already starts with a backslash. A dot further along is ordinary text.
TEST(ManPageEscape, LinesThatWouldBeRequestsAreGuarded) {
  EXPECT_EQ(TextLine(".hidden"), "\\&.hidden\n");
  EXPECT_EQ(TextLine(" indented"), "\\& indented\n");
  EXPECT_EQ(TextLine("'quoted'"), "\\(aqquoted\\(aq\n");
  EXPECT_EQ(TextLine("plain.text"), "plain.text\n");
}

// A root with one group, whose only command has a long description in paragraphs with literal
// lines, as the completion commands have.
struct SampleTree {
  // Declared before root and therefore destroyed after it, since the options below are registered
  // on these strings.
  std::string text, all = "yes";
  cl::Command root;

  SampleTree() {
    root.useLine = "tool";
    root.shortDescription = "A tool";
    root.version = "1.2";
    cl::TextOption(root, text, {"text", 't', "some text", cl::Scope::kPersistent});
    // Held by reference so that show is added to the node inside the tree and not to a copy.
    auto& group =
        cl::AddCommand(root, cl::Command{.useLine = "things", .shortDescription = "Things"});
    auto& show = cl::AddCommand(
        group, cl::Command{
                   .useLine = "show <id>",
                   .shortDescription = "Show a thing",
                   .longDescription = "First line.\n\nTo run it:\n\tsource "
                                      "<(tool x)\n\ttool y\n.dotted\n",
                   .handler = [](auto&, auto) { return std::expected<void, std::string>{}; },
               });
    cl::TextOption(show, all, {"all", 'a', "every one"}, "yes");
    // ManPages expects the built-in commands to be attached already; the completion page in the
    // tests below comes from this call.
    cl::AttachBuiltinCommands(root, std::vector<std::string>{});
  }
};

// The result refers into `pages`, so the caller must keep the vector alive. EXPECT_NE only records
// a failure and lets the test go on, hence the static empty page instead of dereferencing end().
const Page& Find(const std::vector<Page>& pages, const std::string& name) {
  auto it = std::ranges::find(pages, name, &Page::fileName);
  EXPECT_NE(it, pages.end()) << name;
  static const Page none;
  return it == pages.end() ? none : *it;
}

TEST(ManPages, GroupPageShowsEachCommandWithItsOptions) {
  SampleTree tree;
  auto pages = ManPages(tree.root, "2026-01-02");
  const std::string& text = Find(pages, "tool-things.1").text;
  EXPECT_THAT(text, HasSubstr(".TH \"TOOL\\-THINGS\" 1 \"2026\\-01\\-02\" \"tool 1.2\""));
  EXPECT_THAT(text, HasSubstr(".SH NAME\ntool\\-things \\- Things\n"));
  // A blank line becomes .PP, and the run of lines that start with a tab becomes one indented
  // no-fill block with the tabs removed. The first line without a tab closes the block and is
  // guarded again as running text.
  EXPECT_THAT(text, HasSubstr(".SS \"tool things show <id> [flags]\"\n"
                              "First line.\n.PP\nTo run it:\n"
                              ".RS 4\n.nf\nsource <(tool x)\ntool y\n.fi\n.RE\n\\&.dotted\n"));
  EXPECT_THAT(text, HasSubstr(".TP\n\\fB\\-a\\fR, \\fB\\-\\-all\\fR \\fIstring\\fR\n"
                              "every one (default \\(dqyes\\(dq)\n"));
  // The root's persistent option appears under its own heading on the group's page, apart from the
  // options of show.
  EXPECT_THAT(text, HasSubstr(".SH \"GLOBAL OPTIONS\"\n.TP\n\\fB\\-t\\fR, \\fB\\-\\-text\\fR"));
  EXPECT_THAT(text, HasSubstr(".BR tool (1)\n"));
}

// The expected order is by name, not by insertion: things was added before the built-ins, yet
// completion precedes it.
TEST(ManPages, OnePagePerCommandOfTheRootButNoneForHelp) {
  SampleTree tree;
  std::vector<std::string> names;
  for (const auto& page : ManPages(tree.root, "")) names.push_back(page.fileName);
  EXPECT_THAT(names, ::testing::ElementsAre("tool.1", "tool-completion.1", "tool-things.1"));
}

// ---------------------------------------------------------------------------------------------
// The tool's own pages, rendered as `man` renders them.

class ToolPages : public ::testing::Test {
 protected:
  // Runs once for the suite, and the tests only read the result. The tree may go at the end of
  // this function because each Page owns its strings.
  static void SetUpTestSuite() {
    auto tree = tarvane::newRoot();
    cl::AttachBuiltinCommands(*tree.root, std::vector<std::string>{});
    pages_ = new std::vector<Page>(ManPages(*tree.root, "2026-12-01"));
  }
  static void TearDownTestSuite() { delete pages_; }

  // Renders a page as plain UTF-8 text; groff's warnings come back in `err`.
  static tarvane::testing::ProcessResult render(const Page& page) {
    TempDir dir;
    fs::path path = fs::path(dir.Path()) / page.fileName;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before groff opens it.
    std::ofstream(path, std::ios::binary) << page.text;
    // -ww turns on every warning. The -P options go to the terminal driver and switch off colour
    // escapes and the overstriking for bold and underline, which would otherwise split the words
    // that the tests search for.
    return RunProcess(
        {"/usr/bin/groff", "-man", "-ww", "-Tutf8", "-P-c", "-P-b", "-P-u", path.string()},
        {.env = CleanEnvironment(dir.Path())});
  }

  static std::vector<Page>* pages_;
};

std::vector<Page>* ToolPages::pages_ = nullptr;

TEST_F(ToolPages, EveryPageRendersWithoutWarnings) {
  // Counts one page for the root and one for each documented command directly below it, 1 + 25 +
  // 4, so adding or removing such a command changes the number.
  ASSERT_EQ(pages_->size(), 30u);  // tarvane(1), 25 groups, api, configure, projects, completion
  for (const auto& page : *pages_) {
    auto r = render(page);
    EXPECT_EQ(r.status, 0) << page.fileName;
    // groff can warn and still exit with 0, so stderr is checked as well. The pattern below lists
    // specific escape characters because a lone backslash is legitimate output, as in
    // %AppData%\tarvane.
    EXPECT_EQ(r.err, "") << page.fileName;
    // An escape that troff did not take shows up as itself.
    EXPECT_THAT(r.out, Not(::testing::ContainsRegex(R"(\\[-([fe&])"))) << page.fileName;
  }
}

TEST_F(ToolPages, MainPageDescribesTheToolsSurroundings) {
  auto r = render(Find(*pages_, "tarvane.1"));
  // Matched against rendered text, so each string must land unbroken on one output line. The plain
  // hyphens and straight quotes also show that the escapes kept troff from typesetting them as
  // other characters.
  for (const char* text :
       {"tarvane - Tarvane command line", "Authentication: an API key (tvk_…)",
        "monitoring-workspaces", "-o, --output string", "output: table or json (default \"table\")",
        "-v, --version", "TARVANE_API_KEY", "TARVANE_PROJECT", "TARVANE_API_URL", "HTTPS_PROXY",
        "NO_PROXY", "SSL_CERT_FILE, SSL_CERT_DIR", "$XDG_CONFIG_HOME/tarvane/config.json",
        "%AppData%\\tarvane\\config.json", "EXIT STATUS",
        "tarvane volumes create -d '{\"name\":\"data-1\",\"size\":10}' --wait",
        "tarvane-volumes(1)", "tarvane-completion(1)"}) {
    EXPECT_THAT(r.out, HasSubstr(text));
  }
}

TEST_F(ToolPages, GroupPageListsCommandsArgumentsAndOptions) {
  auto r = render(Find(*pages_, "tarvane-kubernetes-clusters.1"));
  for (const char* text : {"tarvane-kubernetes-clusters - Managed Kubernetes clusters",
                           "tarvane kubernetes-clusters kubeconfig <id> [flags]",
                           "tarvane kubernetes-clusters update <id> [flags]", "-d, --data string",
                           "--wait", "--all", "follow every page (default true)", "GLOBAL OPTIONS",
                           "--timeout duration", "timeout of one request (default 1m0s)"}) {
    EXPECT_THAT(r.out, HasSubstr(text));
  }
}

TEST_F(ToolPages, CompletionPageKeepsTheScriptsInstructions) {
  auto r = render(Find(*pages_, "tarvane-completion.1"));
  // The newline requires a line that ends with the command itself; in the source line checked
  // next, a parenthesis follows bash.
  EXPECT_THAT(r.out, HasSubstr("tarvane completion bash\n"));
  EXPECT_THAT(r.out, HasSubstr("source <(tarvane completion bash)"));
  EXPECT_THAT(r.out, HasSubstr("--no-descriptions"));
}

}  // namespace

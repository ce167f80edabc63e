/*
 * Turns the command tree into roff manual pages: one for the root and one for each available
 * command directly below it. ManPages walks those commands, has CommandPage write each page with
 * all deeper commands as subsections, and then gives the collected names to RootPage for its list
 * of related pages. Text from the tree passes through Escape, mostly by way of TextLine, while the
 * fixed sections are already roff and are added unchanged. AddSwitches changes the commands on the
 * way, so the tree is not left as it was.
 */
#include "manpage.hpp"

#include <algorithm>
#include <cstdio>

#include "commandline/help.hpp"
#include "tarvaneapi/text.hpp"

namespace tarvane::manpages {

namespace cl = commandline;

namespace {

// "tarvane-volumes" for `tarvane volumes`.
std::string PageName(const cl::Command& command) {
  std::string name = cl::CommandPath(command);
  std::ranges::replace(name, ' ', '-');
  return name;
}

std::string TitleLine(const cl::Command& command, std::string_view date) {
  // The version is read from the root, whichever command the page is for. Escape turns a double
  // quote into \(dq, so no value can end its quoted argument early.
  const cl::Command& root = cl::RootOf(command);
  std::string source = std::string(cl::CommandName(root)) + " " + root.version;
  return ".TH \"" + Escape(tarvaneapi::text::UpperASCII(PageName(command))) + "\" 1 \"" +
         Escape(date) + "\" \"" + Escape(source) + "\" \"User Commands\"\n" +
         // Left-aligned and never hyphenated: command names and options stay whole.
         ".nh\n.ad l\n";
}

// Paragraphs separated by empty lines; lines that begin with a tab are shown as indented
// literal lines, as help shows them.
std::string Paragraphs(std::string_view text) {
  std::string out;
  std::string body(tarvaneapi::text::TrimEndASCIISpace(text));
  // Two flags carry the state from line to line: whether a literal block is open, and whether an
  // empty line is waiting to become a break. The text "a", empty line, tab "b", "c" gives: a, .PP,
  // .RS 4, .nf, b, .fi, .RE, c.
  bool literal = false;
  bool pendingBreak = false;
  std::size_t start = 0;
  while (start <= body.size() && !body.empty()) {
    std::size_t end = body.find('\n', start);
    // The last line has no newline after the trim. Its end is then the size of the body, start
    // moves one past that, and the loop ends.
    if (end == std::string::npos) end = body.size();
    std::string_view line(body.data() + start, end - start);
    bool indented = line.starts_with('\t');
    // An empty line has no tab and so closes the block too: tabbed lines on both sides of it
    // become two blocks with .PP between them.
    if (literal && !indented) {
      out += ".fi\n.RE\n";
      literal = false;
    }
    if (tarvaneapi::text::TrimEndASCIISpace(line).empty()) {
      pendingBreak = true;
    } else {
      // The break is written only once more text follows, so several empty lines give one .PP and
      // leading ones give none.
      if (pendingBreak && !out.empty()) out += ".PP\n";
      pendingBreak = false;
      if (indented && !literal) {
        out += ".RS 4\n.nf\n";
        literal = true;
      }
      // Only the first tab is dropped; further indentation stays and shows in the literal block.
      out += TextLine(indented ? line.substr(1) : line);
    }
    start = end + 1;
  }
  // A text that ends in tabbed lines leaves the block open, and without this the rest of the page
  // would stay indented and unfilled.
  if (literal) out += ".fi\n.RE\n";
  return out;
}

// The .TP request takes the next line as the tag and what follows as the indented text, so both
// names and the value's kind must stay on one line. Shorthand "p" with the name "project" starts
// it as \fB\-p\fR, \fB\-\-project\fR.
std::string OptionEntry(const cl::Option& option) {
  std::string entry = ".TP\n";
  if (option.shorthand != 0)
    entry += "\\fB" + Escape(std::string("-") + option.shorthand) + "\\fR, ";
  entry += "\\fB" + Escape("--" + option.name) + "\\fR";
  std::string_view kind = cl::KindWord(option.kind);
  if (!kind.empty()) entry += " \\fI" + Escape(kind) + "\\fR";
  entry += "\n";
  entry += TextLine(option.usage + cl::DefaultSuffix(option));
  return entry;
}

// Takes the vector by value, so sorting by name leaves the caller's order alone. Hidden options
// are dropped here.
std::string OptionEntries(std::vector<cl::Option*> options) {
  std::ranges::stable_sort(options, {}, &cl::Option::name);
  std::string out;
  for (const cl::Option* option : options) {
    if (!option->hidden) out += OptionEntry(*option);
  }
  return out;
}

// Asked before a heading is written, since a list of hidden options alone would leave the heading
// with nothing below it.
bool AnyVisible(const std::vector<cl::Option*>& options) {
  return std::ranges::any_of(options, [](const cl::Option* o) { return !o->hidden; });
}

std::string Description(const cl::Command& command) {
  return command.longDescription.empty() ? command.shortDescription : command.longDescription;
}

// A subsection per runnable command below `command`, depth first in name order: its usage
// line, its description and its own options.
std::string CommandSections(cl::Command& command) {
  std::string out;
  for (cl::Command* child : cl::SortedChildren(command)) {
    // Skips the whole subtree: commands below an unavailable one are not listed either.
    if (!cl::IsAvailable(*child)) continue;
    // Comes before the usage line and the options are read, so that what it adds to the command
    // can show in both.
    cl::AddSwitches(*child);
    if (cl::IsRunnable(*child)) {
      out += ".SS \"" + Escape(cl::UsageLine(*child)) + "\"\n";
      out += Paragraphs(Description(*child));
      auto local = cl::LocalOptions(*child);
      if (AnyVisible(local)) out += ".PP\nFlags:\n" + OptionEntries(local);
    }
    // Stands outside the test above: a command that only groups others gets no section, but its
    // children still do.
    out += CommandSections(*child);
  }
  return out;
}

std::string SeeAlso(const std::vector<std::string>& names) {
  std::string out = ".SH \"SEE ALSO\"\n";
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The .BR request sets its arguments in bold and roman by turns and joins them without a
    // space, so the name and (1) print as one word. Each name but the last has a comma.
    out += ".BR " + Escape(names[i]) + " (1)" + (i + 1 < names.size() ? "," : "") + "\n";
  }
  return out;
}

// The page of one command of the root.
std::string CommandPage(cl::Command& command, std::string_view date) {
  cl::AddSwitches(command);
  std::string out = TitleLine(command, date);
  // The name, \- and a short description on one line is the form that whatis and apropos read.
  out +=
      ".SH NAME\n" + Escape(PageName(command)) + " \\- " + Escape(command.shortDescription) + "\n";
  // Without .nf the usage lines would be filled into one paragraph.
  out += ".SH SYNOPSIS\n.nf\n";
  if (cl::IsRunnable(command)) out += TextLine(cl::UsageLine(command));
  if (cl::HasAvailableChildren(command)) {
    out += TextLine(cl::CommandPath(command) + " [command]");
    out += TextLine(cl::CommandPath(command) + " [command] --help");
  }
  out += ".fi\n";
  out += ".SH DESCRIPTION\n" + Paragraphs(Description(command));
  if (cl::HasAvailableChildren(command)) out += ".SH COMMANDS\n" + CommandSections(command);
  auto local = cl::LocalOptions(command);
  if (AnyVisible(local)) out += ".SH OPTIONS\n" + OptionEntries(local);
  auto inherited = cl::InheritedOptions(command);
  if (AnyVisible(inherited)) out += ".SH \"GLOBAL OPTIONS\"\n" + OptionEntries(inherited);
  // A command's page refers only to the root page, which in turn lists every command page.
  out += SeeAlso({PageName(cl::RootOf(command))});
  return out;
}

// What tarvane(1) says beyond the command tree, in roff.
constexpr std::string_view kEnvironmentSection = R"(.SH ENVIRONMENT
.TP
.B TARVANE_API_KEY
The API key sent with every request.
It replaces the key of the settings file when it is set and not empty.
.TP
.B TARVANE_PROJECT
The project that resource commands work in, unless \fB\-\-project\fR is given.
.TP
.B TARVANE_API_URL
The base address of the API, unless \fB\-\-api\-url\fR is given.
.TP
.BR HTTPS_PROXY ", " https_proxy ", " HTTP_PROXY ", " http_proxy
The proxy for HTTPS and for plain HTTP requests.
Requests to the local host and to loopback addresses never use a proxy.
.TP
.BR NO_PROXY ", " no_proxy
Hosts and domains, separated by commas, that are reached without the proxy.
.TP
.BR SSL_CERT_FILE ", " SSL_CERT_DIR
A file, or a folder, of certificates that are trusted besides the system\(aqs own.
.TP
.BR TARVANE_COMPLETION_DESCRIPTIONS ", " TARVANE_ACTIVE_HELP
Read by shell completion only: a false value (0, false) of the first leaves the
descriptions out of the candidates; the value 0 of the second switches active help off.
)";

// In this raw string \(rs reaches roff as written and prints a backslash, so the Windows path
// shows as %AppData%\tarvane\config.json.
constexpr std::string_view kFilesSection = R"(.SH FILES
.TP
.I $XDG_CONFIG_HOME/tarvane/config.json
The settings file on Linux and other Unix systems; \fI~/.config/tarvane/config.json\fR
when \fBXDG_CONFIG_HOME\fR is unset or empty.
.TP
.I ~/Library/Application Support/tarvane/config.json
The settings file on macOS.
.TP
.I %AppData%\(rstarvane\(rsconfig.json
The settings file on Windows.
.PP
The settings file is a JSON object with the keys \fBapiUrl\fR, \fBapiKey\fR and
\fBproject\fR, written by \fBtarvane configure\fR.
When no configuration folder can be named, \fItarvane/config.json\fR in the current
folder is used.
A missing or malformed file is no error.
Each setting is taken from the file, then from the environment, then from the
options \fB\-\-api\-url\fR and \fB\-\-project\fR; a later source wins where its value is not empty.
)";

constexpr std::string_view kExitSection = R"(.SH "EXIT STATUS"
.TP
.B 0
Success, and after a help screen, the version line or a completion answer.
.TP
.B 1
Any error. A single line \(lqError: \(rq followed by the error\(aqs text is written to
standard error.
)";

// Hyphens are written \- and single quotes \(aq so that they print as the plain ASCII characters
// and the commands can be pasted into a shell.
constexpr std::string_view kExamplesSection = R"(.SH EXAMPLES
Save an API key and a default project:
.PP
.RS 4
.nf
tarvane configure
.fi
.RE
.PP
Create a volume, wait until it is ready, and list the volumes:
.PP
.RS 4
.nf
tarvane volumes create \-d \(aq{"name":"data\-1","size":10}\(aq \-\-wait
tarvane volumes list
.fi
.RE
.PP
Show one resource as JSON, in another project:
.PP
.RS 4
.nf
tarvane instances get i\-123 \-o json \-p prj\-other
.fi
.RE
.PP
Call any path of the API:
.PP
.RS 4
.nf
tarvane api GET /v1/instance\-types
.fi
.RE
.PP
Load the completion of the current bash session:
.PP
.RS 4
.nf
source <(tarvane completion bash)
.fi
.RE
)";

std::string RootPage(cl::Command& root, std::string_view date,
                     const std::vector<std::string>& commandPages) {
  cl::AddSwitches(root);
  std::string out = TitleLine(root, date);
  out += ".SH NAME\n" + Escape(PageName(root)) + " \\- " + Escape(root.shortDescription) + "\n";
  out += ".SH SYNOPSIS\n.nf\n";
  out += TextLine(std::string(cl::CommandName(root)) + " [command] [flags]");
  out += ".fi\n";
  out += ".SH DESCRIPTION\n" + Paragraphs(Description(root));
  out += ".SH COMMANDS\n";
  for (const cl::Command* child : cl::SortedChildren(root)) {
    // A command named "help" is listed even when it does not count as available. ManPages makes no
    // such exception, so in that case it has no page and is not among the related pages.
    if (!cl::IsAvailable(*child) && cl::CommandName(*child) != "help") continue;
    out += ".TP\n\\fB" + Escape(cl::CommandName(*child)) + "\\fR\n";
    out += TextLine(child->shortDescription);
  }
  out += ".SH OPTIONS\n" + OptionEntries(cl::LocalOptions(root));
  // These four texts hold roff requests and escapes of their own; Escape would turn their
  // backslashes into printed ones.
  out += kEnvironmentSection;
  out += kFilesSection;
  out += kExitSection;
  out += kExamplesSection;
  out += SeeAlso(commandPages);
  return out;
}

}  // namespace

// Makes plain text safe to place in roff, in one pass over the input, so the backslashes it writes
// are not escaped again. Apply it once only: a second call would turn \- into \e\-, which prints a
// backslash.
std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      // Bytes that are not UTF-8 show as one U+FFFD for each cut or broken sequence.
      const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + i;
      auto [codePoint, length] = tarvaneapi::text::DecodeUTF8(p, text.size() - i);
      if (length == 0) {
        codePoint = 0xFFFD;
        // At least one byte is consumed even when no valid prefix is found; with a length of 0 the
        // loop would never end.
        length = std::max<std::size_t>(tarvaneapi::text::PrefixLengthUTF8(p, text.size() - i), 1);
      }
      char code[16];
      // Pads to at least four digits, as roff expects: "é" becomes \[u00E9]. The longest form,
      // \[u10FFFF], is ten characters and fits the buffer.
      std::snprintf(code, sizeof code, "\\[u%04X]", static_cast<unsigned>(codePoint));
      out += code;
      i += length;
      continue;
    }
    ++i;
    // Apart from the backslash and the double quote, these are characters that roff may print as
    // typographic look-alikes, which would spoil searching and copying of options and commands.
    switch (c) {
      case '\\':
        out += "\\e";
        break;
      case '-':
        out += "\\-";
        break;
      case '"':
        out += "\\(dq";
        break;
      case '\'':
        out += "\\(aq";
        break;
      case '`':
        out += "\\(ga";
        break;
      case '^':
        out += "\\(ha";
        break;
      case '~':
        out += "\\(ti";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string TextLine(std::string_view line) {
  // Escaping comes first: it has already turned a leading "'" into \(aq, so only the full stop and
  // the space are left to test, and the backslash of \& is not escaped itself. The line ".env"
  // becomes \&.env.
  std::string escaped = Escape(line);
  // A line that begins with "." or "'" would be a request; one that begins with a space would
  // break the fill.
  if (escaped.starts_with('.') || escaped.starts_with(' ')) escaped.insert(0, "\\&");
  return escaped + "\n";
}

std::vector<Page> ManPages(cl::Command& root, std::string_view date) {
  std::vector<Page> pages;
  std::vector<std::string> names;
  for (cl::Command* child : cl::SortedChildren(root)) {
    if (!cl::IsAvailable(*child)) continue;
    names.push_back(PageName(*child));
    pages.push_back({names.back() + ".1", CommandPage(*child, date)});
  }
  // The root page is made last because it needs the names collected in the loop, but it is put
  // first in the result.
  pages.insert(pages.begin(), {PageName(root) + ".1", RootPage(root, date, names)});
  return pages;
}

}  // namespace tarvane::manpages

// Runs the real tarvane-emulator process and talks raw HTTP to it over sockets.
// With the sanitizers, GCC 12 takes std::regex's internals for uninitialized (a false warning).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tarvaneapi/json.hpp"
#include "tarvaneapi/render.hpp"
#include "tarvaneapi/value.hpp"
#include "testing/process.hpp"

namespace {

using tarvane::testing::Child;
using tarvane::testing::CleanEnvironment;
using tarvane::testing::ProcessResult;
using tarvane::testing::RunProcess;
using tarvane::testing::TempDir;
using tarvaneapi::Str;

// One answer as read off the wire.
struct Answer {
  int status = 0;
  std::string head;  // the status line and the header fields
  std::string body;

  // The value of a header field (the name as the emulator writes it), or "" when absent.
  std::string Header(const std::string& name) const {
    // The leading "\r\n" keeps the name from matching inside another field's name or value. The
    // comparison is exact, upper and lower case included.
    auto at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    // Skips the "\r\n", the name and the ": ": for "Connection" that is 10 + 4 = 14 characters.
    // The value then runs to the next "\r\n", which the last field has too, because Read keeps it
    // in the head.
    at += name.size() + 4;
    return head.substr(at, head.find("\r\n", at) - at);
  }
  // The error code of a JSON answer. A body that cannot be read as an object is returned inside a
  // message, so that a failed comparison prints what came instead.
  std::string Code() const {
    auto error = tarvaneapi::ReadObject(body);
    return error ? Str(*error, "code") : "(no JSON body: " + body + ")";
  }
};

// A client connection over IPv4 loopback; every read gives up after 10 seconds.
class Connection {
 public:
  // A failed connect is not reported here but kept in connected_, which makes Send return false.
  // The timeout covers receiving only; it turns an answer that never comes into a failed Read
  // instead of a test that hangs.
  explicit Connection(int port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    timeval timeout{.tv_sec = 10, .tv_usec = 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  // The object owns its descriptor and closes it at the end, so a copy would close the same one
  // twice.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { close(fd_); }

  bool Send(std::string_view bytes) {
    while (connected_ && !bytes.empty()) {
      // send may take only a part, hence the loop. MSG_NOSIGNAL turns a write to a connection
      // closed by the emulator into an error; otherwise SIGPIPE would end the whole test process.
      ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return connected_;
  }

  // The next answer (its body left unread when `withBody` is false, as after HEAD); nothing
  // when the connection ends or stalls first.
  std::optional<Answer> Read(bool withBody = true) {
    // The head ends at the first blank line. One recv may bring less than a head or more than a
    // whole answer, so bytes are added until the line is there, and what follows this answer stays
    // in buffer_ for the next Read.
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!Fill()) return std::nullopt;
    Answer answer;
    // end + 2 keeps the "\r\n" of the last field, which Header searches for; end + 4 below removes
    // the blank line as well, so that the buffer starts with the body.
    answer.head = buffer_.substr(0, end + 2);
    buffer_.erase(0, end + 4);
    if (!answer.head.starts_with("HTTP/1.1 ")) return std::nullopt;
    // "HTTP/1.1 " has 9 characters, so the three digits of the status are at 9, 10 and 11.
    std::from_chars(answer.head.data() + 9, answer.head.data() + 12, answer.status);
    std::size_t length = 0;
    std::string declared = answer.Header("Content-Length");
    // Without a Content-Length the text is empty, from_chars changes nothing and length stays 0.
    // An interim answer such as 100 is read this way, with an empty body.
    std::from_chars(declared.data(), declared.data() + declared.size(), length);
    // An answer to HEAD declares the length of a body that is not sent; waiting for it would end
    // in the timeout.
    if (!withBody) length = 0;
    while (buffer_.size() < length)
      if (!Fill()) return std::nullopt;
    answer.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return answer;
  }

  // Whether the emulator has closed the connection (with nothing more sent on it).
  bool Closed() { return buffer_.empty() && !Fill(); }

 private:
  // Adds whatever has arrived to buffer_, blocking when there is nothing yet. False stands for the
  // end of the stream, an error and the 10-second timeout alike.
  bool Fill() {
    char chunk[65536];
    ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  int fd_;
  bool connected_ = false;
  // Bytes received but not yet returned by Read; they carry over from one answer to the next on a
  // connection.
  std::string buffer_;
};

// A request with Host and, when there is a body, Content-Length; `fields` end in "\r\n".
std::string Http(const std::string& method, const std::string& target, const std::string& fields,
                 const std::string& body = "") {
  // An empty body adds no Content-Length, so a test can put its own length or transfer coding into
  // the fields and append the body bytes after the returned text, as the malformed requests below
  // do.
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fields +
         (body.empty() ? "" : "Content-Length: " + std::to_string(body.size()) + "\r\n") + "\r\n" +
         body;
}

// A running emulator with the port and key it announced.
struct Running {
  // Null in the Running that CiErgonomics builds by hand for requests only; Stop needs a child.
  std::unique_ptr<Child> child;
  int port = 0;
  std::string key;

  std::string Auth() const { return "X-Api-Key: " + key + "\r\n"; }
  // One request on a connection of its own.
  std::optional<Answer> Exchange(const std::string& request) const {
    Connection connection(port);
    if (!connection.Send(request)) return std::nullopt;
    return connection.Read();
  }
  // Asks for an orderly end and waits for it. The result holds the exit status and the output that
  // ReadLine has not taken already.
  ProcessResult Stop() {
    child->Signal(SIGTERM);
    return child->Finish();
  }
};

// Starts the emulator on a free port; without --key it reads the generated key from the output.
// A `shell` prefix runs it through sh -c (as for a ulimit), the emulator's arguments after it.
Running Start(const TempDir& home, std::vector<std::string> args, const std::string& shell = "",
              const std::vector<std::string>& env = {}) {
  // "--key" must be followed by its value, which is read without a check. It is copied before the
  // inserts below, since these invalidate the iterator.
  auto keyOption = std::ranges::find(args, "--key");
  std::string key = keyOption == args.end() ? "" : *(keyOption + 1);
  // Port 0 lets the system choose a free port, so that tests running side by side do not collide;
  // the real number comes from the first output line.
  args.insert(args.begin(), {TARVANE_EMULATOR_BINARY, "--port", "0"});
  // sh -c gives the words after the script to $0, $1 and so on, so "$0" is the emulator and "$@"
  // its options. With "ulimit -f 16; exec" the script becomes: ulimit -f 16; exec "$0" "$@". The
  // exec keeps the process ID, so that signals reach the emulator and not a shell around it.
  if (!shell.empty()) args.insert(args.begin(), {"/bin/sh", "-c", shell + " \"$0\" \"$@\""});
  Running r{std::make_unique<Child>(
      args, tarvane::testing::ProcessOptions{.env = CleanEnvironment(home.Path(), env)})};
  // Waiting for this line also means waiting until the emulator listens, so callers can connect at
  // once.
  std::string line = r.child->ReadLine().value_or("");
  const std::string prefix = "listening on http://127.0.0.1:";
  EXPECT_TRUE(line.starts_with(prefix)) << line;
  // stoi stops at the first character that is no digit. If the line is wrong, the port stays 0 and
  // the requests that follow fail, instead of stoi throwing here.
  if (line.starts_with(prefix)) r.port = std::stoi(line.substr(prefix.size()));
  // A generated key is on the second line. With "--key" no second line is read, as waiting for one
  // could block.
  r.key = key.empty() ? r.child->ReadLine().value_or("") : key;
  return r;
}

const std::string kVolumes = "/v1/projects/prj-demo/volumes";

// The names of the volumes listed on every page, or nothing when the listing fails.
std::optional<std::set<std::string>> VolumeNames(const Running& emulator) {
  // Follows nextPageToken from page to page until it is empty. The first request has no token,
  // which is why the condition is tested at the end. Names go into a set, so callers compare them
  // without regard to the order of the listing.
  std::set<std::string> names;
  std::string token;
  do {
    auto page = emulator.Exchange(
        Http("GET", kVolumes + (token.empty() ? "" : "?pageToken=" + token), emulator.Auth()));
    if (!page || page->status != 200) return std::nullopt;
    auto body = tarvaneapi::ReadObject(page->body).value();
    for (const auto& item : body.Get("items").AsArray()) names.insert(Str(item.AsObject(), "name"));
    token = Str(body, "nextPageToken");
  } while (!token.empty());
  return names;
}

// Builds the JSON by joining text, without escaping: names and pads must be free of quotes and
// backslashes. The pad only makes the body, and what is saved of it, larger.
std::string CreateVolume(const std::string& name, const std::string& pad = "") {
  return R"({"name":")" + name + R"(","pad":")" + pad + "\"}";
}

// Lists hidden files too, so that anything left beside a state file shows up. Directory order is
// unspecified; sorting lets the tests compare with a fixed list.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

TEST(EmulatorProcess, ServesWithAGeneratedKeyUntilTerminated) {
  TempDir home;
  Running emulator = Start(home, {});
  EXPECT_TRUE(emulator.key.starts_with("tvk_")) << emulator.key;
  EXPECT_GT(emulator.key.size(), 20u);

  auto listed = emulator.Exchange(Http("GET", "/v1/projects?pageSize=200", emulator.Auth()));
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->status, 200);
  EXPECT_TRUE(listed->head.starts_with("HTTP/1.1 200 OK\r\n")) << listed->head;
  EXPECT_EQ(listed->Header("Content-Type"), "application/json");
  auto projects = tarvaneapi::ReadObject(listed->body).value();
  EXPECT_EQ(Str(projects.Get("items").AsArray().at(0).AsObject(), "id"), "prj-demo");

  auto refused = emulator.Exchange(Http("GET", "/v1/projects", ""));
  ASSERT_TRUE(refused);
  // The same path without the key header: the listing above succeeded because of the key, not
  // because the path is open.
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(refused->Code(), "unauthenticated");

  ProcessResult end = emulator.Stop();
  EXPECT_EQ(end.status, 0);
  // Start has taken the address and the key, so nothing else may have been written to standard
  // output.
  EXPECT_EQ(end.out, "");
}

TEST(EmulatorProcess, RequestsGoToTheEmulatorWhateverTheirMethodAndContentType) {
  TempDir home;
  Running emulator = Start(home, {"--key", "k", "--op-duration", "0"});

  // A body a little over the emulator's limit is read whole and refused by the emulator.
  auto huge =
      emulator.Exchange(Http("POST", kVolumes, emulator.Auth(), std::string(5 * 1024 * 1024, 'x')));
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->status, 413);
  EXPECT_EQ(huge->Code(), "payload_too_large");

  // A method that HTTP does not define still has to pass the HTTP layer and get the API's own JSON
  // error.
  auto brewed = emulator.Exchange(Http("BREW", "/v1/projects", emulator.Auth()));
  ASSERT_TRUE(brewed);
  EXPECT_EQ(brewed->status, 405);
  EXPECT_EQ(brewed->Code(), "method_not_allowed");

  // A JSON body sent as a form (as command-line clients do by default), over 8 KiB.
  const std::string pad(9000, 'x');
  auto form = emulator.Exchange(Http(
      "POST", kVolumes, emulator.Auth() + "Content-Type: application/x-www-form-urlencoded\r\n",
      R"({"name":"form","pad":")" + pad + "\"}"));
  ASSERT_TRUE(form);
  ASSERT_EQ(form->status, 200) << form->body;
  // With an operation duration of 0 the creation is finished in its answer, hence 200. The answer
  // is an operation, and the volume's ID is in its resourceRef.
  auto id = Str(tarvaneapi::ReadObject(form->body).value(), "resourceRef", "id");
  auto got = emulator.Exchange(Http("GET", kVolumes + "/" + id, emulator.Auth()));
  ASSERT_TRUE(got);
  // Getting the volume back and measuring the pad shows that the form content type neither cut nor
  // changed the 9000 characters.
  EXPECT_EQ(Str(tarvaneapi::ReadObject(got->body).value(), "pad").size(), pad.size());

  // A multipart body is no JSON.
  auto multipart = emulator.Exchange(
      Http("POST", kVolumes, emulator.Auth() + "Content-Type: multipart/form-data; boundary=b\r\n",
           "--b\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nmulti\r\n--b--\r\n"));
  ASSERT_TRUE(multipart);
  EXPECT_EQ(multipart->status, 400);
  EXPECT_EQ(multipart->Code(), "invalid_json");
  EXPECT_EQ(emulator.Stop().status, 0);
}

TEST(EmulatorProcess, KeepsTheConnectionAliveAcrossRequests) {
  TempDir home;
  Running emulator = Start(home, {"--key", "k", "--op-duration", "0"});
  Connection connection(emulator.port);

  // A chunked body (with a chunk extension and a trailer field), then a HEAD, whose answer
  // has no body: the next answer on the connection must start right after each.
  ASSERT_TRUE(connection.Send("POST " + kVolumes + " HTTP/1.1\r\nHost: h\r\n" + emulator.Auth() +
                              "Transfer-Encoding: chunked\r\n\r\n"
                              "9;note=x\r\n{\"name\":\"\r\n"
                              "7\r\nchunked\r\n2\r\n\"}\r\n0\r\nTrailer-Field: t\r\n\r\n"));
  // The sizes are hexadecimal and count only the data: 9 bytes of {"name":", 7 of chunked and 2 of
  // "}, together the 18 bytes of {"name":"chunked"}. The extension after ";" and the trailer must
  // not end up in the body.
  auto created = connection.Read();
  ASSERT_TRUE(created);
  ASSERT_EQ(created->status, 200) << created->body;
  // HTTP/1.1 keeps a connection open by default, so an answer that does not close it needs no
  // Connection field.
  EXPECT_EQ(created->Header("Connection"), "");
  auto id = Str(tarvaneapi::ReadObject(created->body).value(), "resourceRef", "id");

  ASSERT_TRUE(connection.Send(Http("HEAD", kVolumes + "/" + id, emulator.Auth())));
  // Read without a body, or the declared length would make it wait for bytes that do not come.
  auto head = connection.Read(false);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  auto whole = emulator.Exchange(Http("GET", kVolumes + "/" + id, emulator.Auth()));
  ASSERT_TRUE(whole);
  // HEAD must declare the length that GET sends for the same volume. The GET has a connection of
  // its own, which leaves this one's sequence of answers alone.
  EXPECT_EQ(head->Header("Content-Length"), std::to_string(whole->body.size()));

  // A client that waits for "100 Continue" before sending its body.
  ASSERT_TRUE(connection.Send("GET " + kVolumes + "/" + id + " HTTP/1.1\r\n" + emulator.Auth() +
                              "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n"));
  // The interim answer is read as one of its own, with no body; the final answer comes only after
  // the two bytes are sent. The emulator must consume them even for a GET, or they would be taken
  // for the start of the next request.
  auto goOn = connection.Read();
  ASSERT_TRUE(goOn);
  EXPECT_EQ(goOn->status, 100);
  ASSERT_TRUE(connection.Send("{}"));
  auto got = connection.Read();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(Str(tarvaneapi::ReadObject(got->body).value(), "name"), "chunked");

  ASSERT_TRUE(connection.Send(Http("GET", kVolumes, emulator.Auth() + "Connection: close\r\n")));
  auto last = connection.Read();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->status, 200);
  EXPECT_EQ(last->Header("Connection"), "close");
  // Nothing may follow the last answer: Closed is false if bytes are left in the buffer or more
  // arrive.
  EXPECT_TRUE(connection.Closed());

  // HTTP/1.0 closes unless asked to keep the connection.
  Connection old(emulator.port);
  // This request needs no Host field, as HTTP/1.0 does not require one. The answer still names
  // HTTP/1.1, the only version that Read accepts.
  ASSERT_TRUE(old.Send("GET /v1/projects HTTP/1.0\r\n" + emulator.Auth() + "\r\n"));
  auto answer = old.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_TRUE(old.Closed());
  EXPECT_EQ(emulator.Stop().status, 0);
}

TEST(EmulatorProcess, RequestsTheHttpLayerRejectsGetTheErrorBodyAndAClose) {
  TempDir home;
  Running emulator = Start(home, {"--key", "k"});
  const std::string auth = emulator.Auth();
  const std::string chunked = "Transfer-Encoding: chunked\r\n";
  // Several of these requests carry no key and still expect 400, 414, 431 or 501 and not 401, so
  // the form of a request is judged before its key. The chunk size 1000001 is hexadecimal: 16 *
  // 1024 * 1024 + 1 = 16777217, the same length as in the case that declares its Content-Length.
  struct Case {
    const char* name;
    std::string request;
    int status;
    const char* code;
  } cases[] = {
      {"no version", "GET /v1/projects\r\n\r\n", 400, "bad_request"},
      {"not HTTP", "GET /v1/projects SMTP/1.1\r\n\r\n", 400, "bad_request"},
      {"space in the target", "GET /v1/a b HTTP/1.1\r\n\r\n", 400, "bad_request"},
      {"header without colon", Http("GET", "/v1/projects", "Odd\r\n"), 400, "bad_request"},
      {"header folded", Http("GET", "/v1/projects", "A: b\r\n c\r\n"), 400, "bad_request"},
      {"long target", Http("GET", kVolumes + "?pageToken=" + std::string(20000, 'a'), auth), 414,
       "uri_too_long"},
      {"long header", Http("GET", "/v1/projects", "A: " + std::string(70000, 'a') + "\r\n"), 431,
       "headers_too_large"},
      {"Content-Length not a number", Http("POST", kVolumes, auth + "Content-Length: 1x\r\n"), 400,
       "bad_request"},
      {"two Content-Lengths", Http("POST", kVolumes, "Content-Length: 1\r\nContent-Length: 2\r\n"),
       400, "bad_request"},
      {"chunked and Content-Length", Http("POST", kVolumes, chunked + "Content-Length: 3\r\n"), 400,
       "bad_request"},
      {"chunk size not hex", Http("POST", kVolumes, chunked) + "zz\r\n", 400, "bad_request"},
      {"chunk longer than its size", Http("POST", kVolumes, chunked) + "1\r\nab\r\n0\r\n\r\n", 400,
       "bad_request"},
      {"unknown transfer coding", Http("POST", kVolumes, "Transfer-Encoding: gzip\r\n"), 501,
       "not_implemented"},
      // Over four times the emulator's limit of 4 MiB: refused before the body is read, and
      // what the client sends on meanwhile is taken, so that it can read the answer.
      {"declared body too large",
       Http("POST", kVolumes, auth + "Content-Length: 16777217\r\n") +
           std::string(8 * 1024 * 1024, 'x'),
       413, "payload_too_large"},
      {"chunked body too large",
       Http("POST", kVolumes, auth + chunked) + "1000001\r\n" + std::string(100000, 'x'), 413,
       "payload_too_large"},
  };
  // A fresh connection for each case, because the emulator closes it after such an error: once the
  // framing is in doubt, it cannot know where the next request would start.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connection connection(emulator.port);
    // Sending must succeed to the last byte, even for the 8 MiB that follow a refused head.
    // Closing a TCP socket with unread input can reset the connection and lose the answer on its
    // way to the client.
    ASSERT_TRUE(connection.Send(c.request));
    auto answer = connection.Read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->Code(), c.code);
    EXPECT_EQ(answer->Header("Connection"), "close");
    EXPECT_TRUE(connection.Closed());
  }
  EXPECT_EQ(emulator.Stop().status, 0);
}

TEST(EmulatorProcess, ClientsThatStallOrVanishDisturbNoOtherClient) {
  TempDir home;
  Running emulator = Start(home, {"--key", "k"});
  {
    // The inner block ends this client's life: its destructor closes the socket after 8 of the 100
    // declared bytes, while the emulator still waits for the rest.
    Connection vanished(emulator.port);
    ASSERT_TRUE(vanished.Send(Http("POST", kVolumes, emulator.Auth() + "Content-Length: 100\r\n") +
                              R"({"name":)"));
  }
  Connection stalled(emulator.port);
  ASSERT_TRUE(stalled.Send("GET /v1/proj"));
  // Three different states are open to the emulator at once: a body broken off, a request line
  // left unfinished, and a connection on which nothing was ever sent.
  Connection silent(emulator.port);

  auto answer = emulator.Exchange(Http("GET", "/v1/projects", emulator.Auth()));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // Stopping does not wait for the stalled clients.
  EXPECT_EQ(emulator.Stop().status, 0);
  // Half a request line gets no answer when the emulator stops, only the end of the connection.
  EXPECT_TRUE(stalled.Closed());
}

TEST(EmulatorProcess, StateFileCarriesResourcesToTheNextRun) {
  TempDir home;
  std::string state = home.Path() + "/state.json";
  // Both runs get the same options. The fixed key and the named project matter: the second run
  // must find the resource under the same path.
  std::vector<std::string> args = {"--key",   "k",   "--op-duration", "0",
                                   "--state", state, "--project",     "prj-x"};
  Running first = Start(home, args);
  auto created = first.Exchange(
      Http("POST", "/v1/projects/prj-x/ssh-keys", first.Auth(), R"({"name":"laptop"})"));
  ASSERT_TRUE(created);
  EXPECT_EQ(created->status, 200);
  auto op = tarvaneapi::ReadObject(created->body).value();
  // A duration of 0 makes the operation succeed within its own answer, so the key exists before
  // the first run is stopped.
  EXPECT_EQ(Str(op, "status"), "succeeded");
  EXPECT_EQ(first.Stop().status, 0);

  // A new process that shares only the file with the first. The ID from the first run's answer
  // must still lead to the same resource.
  Running second = Start(home, args);
  auto got = second.Exchange(
      Http("GET", "/v1/projects/prj-x/ssh-keys/" + Str(op, "resourceRef", "id"), second.Auth()));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(Str(tarvaneapi::ReadObject(got->body).value(), "name"), "laptop");
  EXPECT_EQ(second.Stop().status, 0);
}

TEST(EmulatorProcess, BadOptionsAndUnreadableStateStopTheStart) {
  TempDir home;
  auto env = tarvane::testing::ProcessOptions{.env = CleanEnvironment(home.Path())};
  ProcessResult r = RunProcess({TARVANE_EMULATOR_BINARY, "--host", "0.0.0.0"}, env);
  // Status 2 is for options that are refused, status 1 for a start that fails later, as with the
  // broken state file below. Scripts can tell the two apart.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("loopback"), std::string::npos) << r.err;

  std::string state = home.Path() + "/broken.json";
  // The temporary stream is destroyed at the end of the statement, which writes and closes the
  // file before the emulator reads it.
  std::ofstream(state) << "{";
  r = RunProcess({TARVANE_EMULATOR_BINARY, "--port", "0", "--state", state}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("broken.json"), std::string::npos) << r.err;

  r = RunProcess({TARVANE_EMULATOR_BINARY, "--help"}, env);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("Usage: tarvane-emulator")) << r.out;
}

TEST(EmulatorProcess, ASecondEmulatorOnTheSameStateFileRefusesToStart) {
  TempDir home;
  std::string state = home.Path() + "/state.json";
  Running first = Start(home, {"--key", "k", "--state", state});
  ProcessResult second =
      RunProcess({TARVANE_EMULATOR_BINARY, "--port", "0", "--state", state},
                 tarvane::testing::ProcessOptions{.env = CleanEnvironment(home.Path())});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.out, "");
  // The message names the process that holds the file. Start runs the emulator here without a
  // shell, so the child's process ID is the emulator's own.
  EXPECT_NE(second.err.find("in use by another tarvane-emulator (process " +
                            std::to_string(first.child->Pid()) + ")"),
            std::string::npos)
      << second.err;
  // The first one goes on serving and saving.
  auto created = first.Exchange(Http("POST", kVolumes, first.Auth(), CreateVolume("kept")));
  ASSERT_TRUE(created);
  // Without "--op-duration 0" the operation is not finished when it is answered, hence 202 and not
  // the 200 of other tests.
  EXPECT_EQ(created->status, 202);
  EXPECT_EQ(first.Stop().status, 0);
  // Once it has stopped, the file is free, and nothing else is left beside it.
  Running third = Start(home, {"--key", "k", "--state", state});
  EXPECT_EQ(VolumeNames(third), (std::set<std::string>{"kept"}));
  EXPECT_EQ(third.Stop().status, 0);
  // An exact list: neither a lock file nor a temporary file may remain in the folder.
  EXPECT_EQ(FilesIn(home.Path()), (std::vector<std::string>{"state.json"}));
}

TEST(EmulatorProcess, StatePathsItCannotUseStopTheStartWithTheReason) {
  TempDir home;
  auto env = tarvane::testing::ProcessOptions{.env = CleanEnvironment(home.Path())};
  // A regular file used as a folder in the second case, which gives another reason than a folder
  // that does not exist.
  std::ofstream(home.Path() + "/plain") << "x";
  std::filesystem::create_directory(home.Path() + "/dir");
  struct Case {
    std::string path, reason;
  } cases[] = {
      {home.Path() + "/dir", "Is a directory"},
      {home.Path() + "/plain/state.json", "Not a directory"},
      {home.Path() + "/missing/state.json", "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ProcessResult r = RunProcess({TARVANE_EMULATOR_BINARY, "--port", "0", "--state", c.path}, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The path stands right before the reason, so the user sees which file is meant and why it
    // failed.
    EXPECT_NE(r.err.find(c.path + ": " + c.reason), std::string::npos) << r.err;
  }
}

TEST(EmulatorProcess, AnEmptyStateFileIsAnEmptyStateAndLeftoversAreRemoved) {
  TempDir home;
  std::string state = home.Path() + "/state.json";
  // Opening creates the empty file. The call of flush is needed for the syntax: without it the
  // line would declare a variable named state instead of making a temporary stream.
  std::ofstream(state).flush();
  // What a run killed while rewriting the file leaves beside it.
  std::ofstream(state + ".tmp4242") << "{\"format\":1";
  std::ofstream(home.Path() + "/other.tmp4242") << "not ours";
  Running emulator = Start(home, {"--key", "k", "--state", state});
  EXPECT_EQ(VolumeNames(emulator), (std::set<std::string>{}));
  // Only the leftover named after this state file is gone. The other file has the same ending but
  // a different start, and must stay, since it may belong to someone else. The emulator is still
  // running, so the cleaning belongs to the start and not to the stop.
  EXPECT_EQ(FilesIn(home.Path()), (std::vector<std::string>{"other.tmp4242", "state.json"}));
  EXPECT_EQ(emulator.Stop().status, 0);
}

// A state file that no longer takes writes (here: over the file size limit) refuses the
// change that it cannot save, which is then not applied; what was saved stays.
TEST(EmulatorProcess, AChangeThatCannotBeSavedIsNotApplied) {
  TempDir home;
  std::string state = home.Path() + "/state.json";
  Running emulator =
      Start(home, {"--key", "k", "--op-duration", "0", "--state", state}, "ulimit -f 16; exec");
  std::set<std::string> acknowledged;
  std::optional<Answer> refused;
  // Sixteen blocks are 8 KiB at 512 bytes a block, or 16 KiB where a shell counts in 1024. Twenty
  // pads of 1000 bytes make 20000, above both, so the limit is met within the loop. It ends at the
  // first refusal, which keeps acknowledged exact.
  for (int i = 0; i < 20 && !refused; ++i) {
    std::string name = "v" + std::to_string(i);
    auto answer = emulator.Exchange(
        Http("POST", kVolumes, emulator.Auth(), CreateVolume(name, std::string(1000, 'x'))));
    ASSERT_TRUE(answer);
    if (answer->status == 200)
      acknowledged.insert(name);
    else
      refused = answer;
  }
  ASSERT_TRUE(refused) << "the file size limit was never reached";
  EXPECT_EQ(refused->status, 500);
  EXPECT_EQ(refused->Code(), "internal");
  EXPECT_NE(refused->body.find("not applied"), std::string::npos) << refused->body;
  // The emulator must still be running and show just the acknowledged volumes. By default the
  // signal for passing the file size limit, SIGXFSZ, would have ended it.
  EXPECT_EQ(VolumeNames(emulator), acknowledged);
  EXPECT_EQ(emulator.Stop().status, 0);

  // Started without the shell prefix and so without the limit. It reads what is on disk, which the
  // failed save must have left whole.
  Running next = Start(home, {"--key", "k", "--state", state});
  EXPECT_EQ(VolumeNames(next), acknowledged);
  EXPECT_EQ(next.Stop().status, 0);
}

// Hand-written state: every entry is checked, and entries without sequence numbers or IDs get
// them, so that later creations never take an entry's place.
TEST(EmulatorProcess, AHandWrittenStateIsCheckedAndNeverCollides) {
  TempDir home;
  auto env = tarvane::testing::ProcessOptions{.env = CleanEnvironment(home.Path())};
  std::string state = home.Path() + "/state.json";
  std::ofstream(state)
      << R"({"format":1,"lastSeq":2,"projects":[{"seq":1,"project":{"id":"prj-demo"},
    "collections":{"volumes":[{"seq":7,"resource":{"id":"vol-00000007","name":"seeded"}}]}}]})";
  ProcessResult r = RunProcess({TARVANE_EMULATOR_BINARY, "--port", "0", "--state", state}, env);
  EXPECT_EQ(r.status, 1);
  // The message leads to the entry by its position and its ID, so that someone who edits the file
  // by hand can find it.
  EXPECT_NE(r.err.find("state.json: projects[0] (\"prj-demo\").collections.volumes[0] "
                       "(\"vol-00000007\"): \"seq\" 7 is above \"lastSeq\" 2"),
            std::string::npos)
      << r.err;

  // Opening for output empties the file, so this state replaces the refused one. It has no
  // lastSeq, one entry numbered 7 and one with neither number nor ID.
  std::ofstream(state) << R"({"format":1,"projects":[{"project":{"id":"prj-demo"},
    "collections":{"volumes":[{"seq":7,"resource":{"id":"vol-00000007","name":"seeded"}},
                              {"resource":{"name":"unnumbered"}}]}}]})";
  Running emulator = Start(home, {"--key", "k", "--op-duration", "0", "--state", state});
  for (const char* name : {"a", "b", "c"}) {
    auto created = emulator.Exchange(Http("POST", kVolumes, emulator.Auth(), CreateVolume(name)));
    ASSERT_TRUE(created);
    EXPECT_EQ(created->status, 200);
  }
  // Five names: the two entries from the file and the three creations. A creation that took an
  // entry's place would leave fewer.
  EXPECT_EQ(VolumeNames(emulator), (std::set<std::string>{"seeded", "unnumbered", "a", "b", "c"}));
  // Deleting by the ID of the seeded volume must remove that one alone, which shows that no other
  // volume was given the same ID.
  auto gone = emulator.Exchange(Http("DELETE", kVolumes + "/vol-00000007", emulator.Auth()));
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 200);
  EXPECT_EQ(VolumeNames(emulator), (std::set<std::string>{"unnumbered", "a", "b", "c"}));
  EXPECT_EQ(emulator.Stop().status, 0);
}

// Killed at any moment while creations stream in, the emulator keeps every creation it
// acknowledged.
TEST(EmulatorProcess, KillNineLosesNoAcknowledgedChange) {
  TempDir home;
  std::string state = home.Path() + "/state.json";
  // Shared with the writer thread without a lock: the main thread uses it only before the writer
  // starts and after join.
  std::set<std::string> acknowledged;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    Running emulator = Start(home, {"--key", "k", "--op-duration", "0", "--state", state});
    // Creations answered but killed before the answer was read may be kept too.
    std::set<std::string> kept = VolumeNames(emulator).value_or(std::set<std::string>{});
    // includes needs sorted ranges, which sets are, and asks whether kept holds everything in
    // acknowledged. More may be kept, never less. A listing that fails counts as empty and is
    // caught here once something has been acknowledged.
    EXPECT_TRUE(std::ranges::includes(kept, acknowledged));
    acknowledged = kept;
    std::atomic<bool> stop = false;
    std::thread writer([&] {
      Connection connection(emulator.port);
      for (int i = 0; !stop; ++i) {
        // The round is part of the name, as in "r2-17", so that names from different runs do not
        // coincide in the set.
        std::string name = "r" + std::to_string(round) + "-" + std::to_string(i);
        if (!connection.Send(Http("POST", kVolumes, emulator.Auth(), CreateVolume(name)))) return;
        auto answer = connection.Read();
        // After the kill either the send fails or no answer comes, and the writer ends. A name is
        // recorded only once its 200 has been read, since only then was the client promised
        // anything.
        if (!answer) return;
        if (answer->status == 200) acknowledged.insert(name);
      }
    });
    // 150, 220, 290 and 360 ms over the four rounds, so that the kill meets the saving at
    // different points.
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + 70 * round));
    // Killed before stop is set: in the other order the writer could finish first, and the kill
    // would hit an idle emulator. The join then has to come before emulator and stop go out of
    // scope, as the thread refers to both.
    emulator.child->Signal(SIGKILL);
    stop = true;
    writer.join();
    // A death by signal is reported as in a shell, 128 plus the signal's number: 128 + 9 = 137.
    EXPECT_EQ(emulator.child->Finish().status, 128 + SIGKILL);
  }
  // Guards against a test that passes because hardly anything was created: with an empty set, the
  // checks below would hold for any state.
  EXPECT_GT(acknowledged.size(), 4u);
  Running last = Start(home, {"--key", "k", "--state", state});
  auto kept = VolumeNames(last);
  ASSERT_TRUE(kept);
  for (const std::string& name : acknowledged) EXPECT_TRUE(kept->contains(name)) << name;
  EXPECT_EQ(last.Stop().status, 0);
}

// Answers and the state file are compact: deep nesting costs what it is, not its square.
TEST(EmulatorProcess, DeeplyNestedBodiesComeBackAtTheirSize) {
  TempDir home;
  std::string state = home.Path() + "/state.json";
  Running emulator = Start(home, {"--key", "k", "--op-duration", "0", "--state", state});
  // 3000 levels in 6000 bytes; the whole body has 6025. Indenting by two spaces a level would add
  // about 18 million bytes, so the bounds below fail clearly if the output is not compact.
  std::string deep = std::string(3000, '[') + std::string(3000, ']');
  std::string body = R"({"name":"deep","nested":)" + deep + "}";
  auto created = emulator.Exchange(Http("POST", kVolumes, emulator.Auth(), body));
  ASSERT_TRUE(created);
  ASSERT_EQ(created->status, 200) << created->body;
  std::string id = Str(tarvaneapi::ReadObject(created->body).value(), "resourceRef", "id");
  auto got = emulator.Exchange(Http("GET", kVolumes + "/" + id, emulator.Auth()));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  // The 200 bytes leave room for the fields that the emulator adds to the volume, such as its ID.
  EXPECT_LT(got->body.size(), body.size() + 200);
  EXPECT_EQ(emulator.Stop().status, 0);
  EXPECT_LT(std::filesystem::file_size(state), 2 * body.size() + 2000);
}

// Every place taken by idle keep-alive connections, or by clients that send their request
// line a byte at a time and then stall: a new client is still served (the wait on the old
// behaviour, 5 seconds for idle ones and 60 for slow ones, is longer than the client's 10
// seconds for the slow ones).
TEST(EmulatorProcess, IdleAndSlowClientsNeverLockOutANewOne) {
  TempDir home;
  Running emulator = Start(home, {"--key", "k"});
  std::vector<std::unique_ptr<Connection>> idle;
  for (int i = 0; i < 64; ++i) {
    idle.push_back(std::make_unique<Connection>(emulator.port));
    ASSERT_TRUE(idle.back()->Send(Http("GET", "/healthz", "")));
    // Reading the answer makes sure that the connection has been served and is now idle. It also
    // fixes the order: the first in the vector has been idle the longest.
    ASSERT_TRUE(idle.back()->Read());
  }
  auto served = emulator.Exchange(Http("GET", "/v1/projects", emulator.Auth()));
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  // The connection idle the longest made room; the others are still there.
  EXPECT_TRUE(idle.front()->Closed());
  // The newest connection must still work, so making room closed the oldest and did not sweep away
  // the rest.
  ASSERT_TRUE(idle.back()->Send(Http("GET", "/healthz", "")));
  auto again = idle.back()->Read();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
  // Closes these clients, so that the slow ones below take the places and are not mixed with idle
  // ones.
  idle.clear();

  std::vector<std::unique_ptr<Connection>> slow;
  for (int i = 0; i < 64; ++i) {
    slow.push_back(std::make_unique<Connection>(emulator.port));
    ASSERT_TRUE(slow.back()->Send("G"));
  }
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // After three rounds a client has sent "GEEE", a request line that never ends. The result of
    // Send is ignored, because the emulator may close such a connection at any time.
    for (auto& c : slow) c->Send("E");
  }
  auto servedToo = emulator.Exchange(Http("GET", "/v1/projects", emulator.Auth()));
  ASSERT_TRUE(servedToo);
  EXPECT_EQ(servedToo->status, 200);
  EXPECT_EQ(emulator.Stop().status, 0);
}

TEST(EmulatorProcess, FaultsAnswerLateOrDropTheConnectionMidAnswer) {
  TempDir home;
  Running emulator = Start(
      home, {"--key", "k", "--op-duration", "0", "--fault",
             R"({"method":"POST","path":"/v1/projects/*/volumes","drop":true,"count":1})",
             "--fault", R"({"method":"GET","path":"/v1/projects","delay":"300ms","count":1})"});
  Connection dropped(emulator.port);
  ASSERT_TRUE(dropped.Send(Http("POST", kVolumes, emulator.Auth(), CreateVolume("applied"))));
  // Read returns nothing because the connection ends before the head or the declared body is
  // complete.
  EXPECT_FALSE(dropped.Read());  // half an answer, then the end
  // The change itself was made, as when a server fails after doing the work.
  EXPECT_EQ(VolumeNames(emulator), (std::set<std::string>{"applied"}));

  // Both faults have a count of 1. The listing of volumes above has a longer path than the delay
  // fault, so it does not use up the one delay that this request is to meet.
  auto start = std::chrono::steady_clock::now();
  auto late = emulator.Exchange(Http("GET", "/v1/projects", emulator.Auth()));
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 200);
  // Only a lower bound is checked, so a slow machine cannot make the test fail.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(emulator.Stop().status, 0);
}

TEST(EmulatorProcess, CiErgonomics) {
  TempDir home;
  auto env = tarvane::testing::ProcessOptions{.env = CleanEnvironment(home.Path())};
  ProcessResult version = RunProcess({TARVANE_EMULATOR_BINARY, "--version"}, env);
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("tarvane-emulator 0.")) << version.out;

  // The key from the environment; the variables to export, quoted for the shell.
  Child child({TARVANE_EMULATOR_BINARY, "--port", "0", "--print-env", "sh", "--project", "prj-ci"},
              tarvane::testing::ProcessOptions{
                  .env = CleanEnvironment(home.Path(), {"TARVANE_EMULATOR_KEY=it's"})});
  // Three lines, one for each variable. The line ends are put back, or the shell would read the
  // assignments as one command.
  std::string lines;
  for (int i = 0; i < 3; ++i) lines.append(child.ReadLine().value_or("")).append("\n");
  // "sh" becomes $0 and the lines $1. A real shell evaluates them and prints the values with "|"
  // between them, so the quoting of the apostrophe in it's is tested by its effect and not by its
  // spelling.
  ProcessResult sourced =
      RunProcess({"/bin/sh", "-c",
                  "eval \"$1\"; printf '%s|%s|%s' \"$TARVANE_API_URL\" \"$TARVANE_API_KEY\" "
                  "\"$TARVANE_PROJECT\"",
                  "sh", lines},
                 env);
  // The matches point into sourced.out, which must stay unchanged while m is used.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(sourced.out, m,
                               std::regex("http://127\\.0\\.0\\.1:([0-9]+)\\|it's\\|prj-ci")))
      << lines << sourced.out << sourced.err;
  // Has no child: the process belongs to the variable child above, and this object only lends its
  // port and key to Exchange and Auth.
  Running shell{nullptr, std::stoi(m[1]), "it's"};
  auto health = shell.Exchange(Http("GET", "/healthz", ""));
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  auto keyed = shell.Exchange(Http("GET", "/v1/projects", shell.Auth()));
  ASSERT_TRUE(keyed);
  EXPECT_EQ(keyed->status, 200);
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Finish().status, 0);

  ProcessResult powershell = RunProcess({TARVANE_EMULATOR_BINARY, "--port", "0", "--key", "a'b",
                                         "--print-env", "powershell", "--version"},
                                        env);
  EXPECT_EQ(powershell.status, 0);  // --version wins
  ProcessResult badShell = RunProcess({TARVANE_EMULATOR_BINARY, "--print-env", "fish"}, env);
  // An unknown shell name is refused as a bad option, before any serving.
  EXPECT_EQ(badShell.status, 2);

  // A request log, one line a request; and the reason when it cannot listen.
  Running logged = Start(home, {"--key", "k", "--log-requests"});
  ASSERT_TRUE(logged.Exchange(Http("GET", "/v1/projects?pageSize=1", logged.Auth())));
  ASSERT_TRUE(logged.Exchange(Http("GET", "/nowhere", "")));
  // Takes the port that the logged emulator is listening on, so this start must fail. The whole
  // error text is compared, which also rules out further output such as a key on standard error.
  ProcessResult taken =
      RunProcess({TARVANE_EMULATOR_BINARY, "--port", std::to_string(logged.port)}, env);
  EXPECT_EQ(taken.status, 1);
  EXPECT_EQ(taken.err, "tarvane-emulator: cannot listen on 127.0.0.1 port " +
                           std::to_string(logged.port) + ": Address already in use\n");
  // The log is on standard error and is complete only after the stop.
  ProcessResult end = logged.Stop();
  EXPECT_EQ(end.status, 0);
  // The whole text must match, so exactly two lines were logged. The two time patterns have the
  // same form: 8 characters of time, a dot and 3 digits are the 12 of the second. "/nowhere" gives
  // 401 because it was sent without a key, which is checked before the path.
  EXPECT_TRUE(
      std::regex_match(end.err, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}\\.[0-9]{3}Z GET "
                                           "/v1/projects\\?pageSize=1 200 [0-9.]+ms\n"
                                           "[0-9-]{10}T[0-9:.]{12}Z GET /nowhere 401 [0-9.]+ms\n")))
      << end.err;
}

}  // namespace

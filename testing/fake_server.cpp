/*
 * Runs an HTTP/1.1 server on a loopback port inside the test process and gives the answers a test
 * has scripted, over TLS if asked, with certificates from an authority made on first use. One
 * thread accepts connections and starts a worker for each; a worker loops through ReadRequest,
 * Pick and WriteAnswer until the client leaves or an answer ends the connection. Workers and test
 * threads share the routes, handler, request log and open sockets under mutex_. Shutdown is
 * signalled by one byte in the stop_ pipe, left unread so that the accept loop and pausing workers
 * can all see it.
 */
#include "testing/fake_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <optional>
#include <stdexcept>

#include "tarvaneapi/text.hpp"
#include "testing/process.hpp"

namespace tarvane::testing {
namespace {

// HTTP header names are case-insensitive, so header lookups and the Content-Type check in
// WriteAnswer compare through this.
bool SameName(std::string_view a, std::string_view b) {
  return tarvaneapi::text::EqualFoldASCII(a, b);
}

// Strips spaces and tabs from both ends and returns a view into the caller's text, so the result
// lives only as long as that text. Blank input gives an empty view.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Server threads get EPIPE from writes to a departed client instead of a process signal.
void BlockSigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  // The mask belongs to the calling thread, not the process, so the server's threads set it
  // themselves and the test's own thread keeps its handling. Plain sends also pass MSG_NOSIGNAL,
  // but SSL_write sends through OpenSSL's socket layer without that flag and relies on this mask.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// --- The test certificate authority ---------------------------------------------------------

struct Authority {
  // Holds ca.pem; its destructor deletes the directory, so caFile is valid only while this object
  // lives.
  TempDir dir;
  std::string caFile;
  X509* ca = nullptr;
  EVP_PKEY* caKey = nullptr;
  X509* leaf = nullptr;
  EVP_PKEY* leafKey = nullptr;
};

// Builds an extension from OpenSSL's configuration syntax and appends it to the certificate. The
// context names the issuer and the subject because values such as "hash" and "keyid:always" are
// computed from their keys.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("test certificate: bad extension");
  // The certificate takes a copy, so the local extension is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// With an issuer, a server certificate: for the test hosts, or, with `namesHosts` false, for
// none (then only its subject's common name says anything).
X509* MakeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                      long serial, bool namesHosts = true) {
  X509* cert = X509_new();
  // The field counts from zero: 2 means X.509 version 3, the version that permits extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Valid from one hour ago until 30 days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // Without an issuer the certificate signs itself. The subject name must be filled in before
  // this, since the self-signed case copies it as the issuer name.
  X509* signer = issuer ? issuer : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  // Hashes the certificate's public key, so X509_set_pubkey has to come first. The CA needs this
  // identifier too: "keyid:always" below copies it from the issuer and fails if there is none.
  AddExtension(cert, signer, NID_subject_key_identifier, "hash");
  if (issuer) {
    AddExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
    AddExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert, signer, NID_key_usage, "critical,digitalSignature");
    AddExtension(cert, signer, NID_ext_key_usage, "serverAuth");
    if (namesHosts) {
      std::string names = "DNS:localhost,DNS:api.localhost,IP:127.0.0.1,IP:::1";
      // The machine's own name is added only when it resolves to loopback alone, so tests can
      // reach the server over TLS by a name that goes through the resolver.
      if (auto own = LoopbackHostName()) names += ",DNS:" + *own;
      AddExtension(cert, signer, NID_subject_alt_name, names.c_str());
    }
  } else {
    AddExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  // Signing comes last because the signature covers all the fields and extensions set above; a
  // later change would invalidate it.
  if (X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256()) == 0) {
    throw std::runtime_error("test certificate: signing failed");
  }
  return cert;
}

Authority& TestAuthority() {
  // Made once, on the first call; the language makes concurrent first callers wait for the same
  // object. It is never deleted, so the references and the path handed out stay usable until the
  // process exits.
  static Authority* made = [] {
    auto* a = new Authority;
    EVP_PKEY* caKey = EVP_EC_gen("P-256");
    X509* ca = MakeCertificate(caKey, "tarvane test CA", nullptr, nullptr, 1);
    a->leafKey = EVP_EC_gen("P-256");
    // The CA has serial 1 and this shared leaf serial 2; FakeServer uses 3 for a certificate with
    // a custom name.
    a->leaf = MakeCertificate(a->leafKey, "localhost", ca, caKey, 2);
    a->caFile = a->dir.Path() + "/ca.pem";
    FILE* f = std::fopen(a->caFile.c_str(), "w");
    if (!f || PEM_write_X509(f, ca) != 1) throw std::runtime_error("test CA: cannot write");
    std::fclose(f);
    a->ca = ca;
    a->caKey = caKey;
    return a;
  }();
  return *made;
}

// --- One connection ----------------------------------------------------------------------

struct Link {
  int fd;
  SSL* ssl;
  // The read end of the server's stop pipe. It is only polled, never read, so one byte wakes each
  // Link that is pausing.
  int stop;

  // Returns the number of bytes read, or zero or less when the connection has ended or failed. On
  // the plain path a call interrupted by a signal is repeated rather than reported as a failure.
  long Read(char* buffer, std::size_t size) {
    if (ssl) return SSL_read(ssl, buffer, static_cast<int>(size));
    for (;;) {
      ssize_t n = recv(fd, buffer, size, 0);
      if (n >= 0 || errno != EINTR) return n;
    }
  }

  // Repeats until all the data is sent, since send may take only part of it. False means the
  // connection is no longer usable; some of the data may have gone out by then.
  bool Write(std::string_view data) {
    while (!data.empty()) {
      long n = ssl ? SSL_write(ssl, data.data(), static_cast<int>(data.size()))
                   : send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        if (!ssl && n < 0 && errno == EINTR) continue;
        return false;
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Waits; false when the client went away (or spoke) or the server is stopping.
  bool Pause(std::chrono::milliseconds duration) {
    // A fixed end time keeps an interrupted poll from lengthening the pause: after 300 ms of a
    // 1000 ms pause, the next round waits only for about 700 ms.
    auto end = std::chrono::steady_clock::now() + duration;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      end - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0) return true;
      pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
      int rc = poll(fds, 2, static_cast<int>(left));
      if (rc < 0 && errno == EINTR) continue;
      // Any event on either descriptor ends the pause, including the end of the client's stream,
      // which poll reports as readable. A plain timeout goes round again and returns true above.
      if (rc != 0) return false;
    }
  }
};

// Clients act on the number, so a status outside this list, such as 304 or 503, simply gets the
// word "Status".
const char* ReasonOf(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// Reads one request head and body; nullopt when the client is gone or spoke nonsense.
std::optional<Request> ReadRequest(Link& link, std::string& pending) {
  // Bounds the memory a head without a blank line can take. The size is checked before each read,
  // so pending can exceed it by at most one buffer.
  constexpr std::size_t kMaxHead = 1 << 20;
  char buffer[16384];
  std::size_t end;
  // pending is tried before the socket, because the previous call may have left the start, or the
  // whole, of the next request in it.
  while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
    if (pending.size() > kMaxHead) return std::nullopt;
    long n = link.Read(buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    pending.append(buffer, static_cast<std::size_t>(n));
  }
  std::string_view head(pending.data(), end);
  Request request;
  auto lineEnd = head.find("\r\n");
  std::string_view line = head.substr(0, lineEnd);
  auto first = line.find(' ');
  auto last = line.rfind(' ');
  // The target lies between the first and the last space. For "GET /a?b HTTP/1.1" these are at 3
  // and 8, so it is the 4 characters from position 4, "/a?b". With fewer than two spaces the line
  // is rejected.
  if (first == std::string_view::npos || last == first) return std::nullopt;
  request.method = std::string(line.substr(0, first));
  request.target = std::string(line.substr(first + 1, last - first - 1));
  std::string_view rest = lineEnd == std::string_view::npos ? "" : head.substr(lineEnd + 2);
  while (!rest.empty()) {
    auto next = rest.find("\r\n");
    std::string_view header = rest.substr(0, next);
    rest = next == std::string_view::npos ? "" : rest.substr(next + 2);
    auto colon = header.find(':');
    // A line without a colon is skipped and the rest of the head still counts.
    if (colon == std::string_view::npos) continue;
    request.headers.emplace_back(std::string(header.substr(0, colon)),
                                 std::string(Trim(header.substr(colon + 1))));
  }
  // The head's views point into pending, so erasing is possible only now that method, target and
  // headers have been copied out. The 4 is the blank line's "\r\n\r\n".
  pending.erase(0, end + 4);

  // Without a Content-Length the body is empty, and whatever follows the head is taken as the next
  // request.
  std::size_t length = 0;
  std::string declared = request.Header("Content-Length");
  if (!declared.empty()) length = std::stoull(declared);
  while (pending.size() < length) {
    long n = link.Read(buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    pending.append(buffer, static_cast<std::size_t>(n));
  }
  request.body = pending.substr(0, length);
  // Bytes beyond the body stay in pending for the next call on this connection.
  pending.erase(0, length);

  std::string_view target = request.target;
  // CONNECT names a host and port rather than a path, so the target is kept whole for matching
  // routes.
  if (request.method == "CONNECT") {
    request.path = request.target;
  } else {
    if (auto scheme = target.find("://"); scheme != std::string_view::npos && target[0] != '/') {
      auto slash = target.find('/', scheme + 3);
      target = slash == std::string_view::npos ? "/" : target.substr(slash);
    }
    auto question = target.find('?');
    request.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos)
      request.query = std::string(target.substr(question + 1));
  }
  return request;
}

// Streams the body of an answer: the given text, then generated bytes, optionally gzipped,
// framed by Content-Length or chunks.
class BodyWriter {
 public:
  BodyWriter(Link& link, bool gzip, bool chunked) : link_(link), gzip_(gzip), chunked_(chunked) {
    // 15 is the largest window; adding 16 makes zlib write a gzip header and trailer instead of
    // its own.
    if (gzip_) deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  }
  ~BodyWriter() {
    if (gzip_) deflateEnd(&z_);
  }

  // May be called repeatedly. With gzip, zlib can hold the bytes back, so nothing need reach the
  // client until a later Put or Finish.
  bool Put(std::string_view data) { return gzip_ ? Deflate(data, Z_NO_FLUSH) : Emit(data); }

  // Call once, after the last Put. It first drains the compressor, whose output still goes out as
  // chunks, and then writes the zero-length chunk that marks the end.
  bool Finish() {
    if (gzip_ && !Deflate({}, Z_FINISH)) return false;
    return !chunked_ || link_.Write("0\r\n\r\n");
  }

 private:
  bool Emit(std::string_view data) {
    // An empty chunk would read as the end of the body, and the compressor often has nothing to
    // emit yet.
    if (data.empty()) return true;
    if (!chunked_) return link_.Write(data);
    char size[32];
    // Chunk sizes are in hexadecimal: a full 65536-byte buffer is announced as "10000".
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return link_.Write(size) && link_.Write(data) && link_.Write("\r\n");
  }

  bool Deflate(std::string_view data, int flush) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z_.avail_in = static_cast<uInt>(data.size());
    char out[65536];
    do {
      z_.next_out = reinterpret_cast<Bytef*>(out);
      z_.avail_out = sizeof out;
      int rc = ::deflate(&z_, flush);
      if (rc == Z_STREAM_ERROR) return false;
      if (!Emit(std::string_view(out, sizeof out - z_.avail_out))) return false;
    } while (z_.avail_out == 0 || z_.avail_in > 0);
    // The loop ends only when the input is used up and the output buffer was not filled; a full
    // buffer may mean that more output is waiting.
    return true;
  }

  Link& link_;
  bool gzip_;
  bool chunked_;
  // Zeroed, so zlib uses its default allocator.
  z_stream z_{};
};

// Writes one scripted answer; false when the connection must end.
bool WriteAnswer(Link& link, const Request& request, const Answer& answer) {
  if (answer.delay.count() > 0 && !link.Pause(answer.delay)) return false;
  // A raw answer supplies its own bytes, status line included. Nothing here knows how they are
  // framed, so the connection always ends afterwards; a stall holds it open first.
  if (answer.raw) {
    answer.raw([&link](std::string_view data) { return link.Write(data); });
    if (answer.stall.count() > 0) link.Pause(answer.stall);
    return false;
  }
  bool gzip = answer.gzip && request.Header("Accept-Encoding").find("gzip") != std::string::npos;
  // The compressed size is not known when the head is written, and an endless body has none, so
  // both need chunks instead of a Content-Length.
  bool chunked = gzip || answer.endless;
  bool noBody = request.method == "HEAD" || answer.status == 204 || answer.status == 304;

  std::string head =
      "HTTP/1.1 " + std::to_string(answer.status) + " " + ReasonOf(answer.status) + "\r\n";
  bool typed = false;
  for (const auto& [name, value] : answer.headers) {
    head += name + ": " + value + "\r\n";
    typed = typed || SameName(name, "Content-Type");
  }
  if (!typed) head += "Content-Type: application/json\r\n";
  if (gzip) head += "Content-Encoding: gzip\r\n";
  if (chunked && !noBody) {
    head += "Transfer-Encoding: chunked\r\n";
  } else if (answer.status != 204 && answer.status != 304) {
    // Covers the text and the generated bytes together: a body of "{}" with a fill of 10 declares
    // 12. HEAD gets the header as well, though no body follows.
    head += "Content-Length: " + std::to_string(answer.body.size() + answer.fill) + "\r\n";
  }
  if (answer.close) head += "Connection: close\r\n";
  head += "\r\n";
  if (!link.Write(head)) return false;
  if (noBody) return !answer.close;
  // This stall falls between head and body: the client already has the status and headers and
  // waits for the content.
  if (answer.stall.count() > 0 && !link.Pause(answer.stall)) return false;

  BodyWriter body(link, gzip, chunked);
  if (!body.Put(answer.body)) return false;
  constexpr std::uint64_t kEndlessLimit = std::uint64_t(4)
                                          << 30;  // a bound, should a client never stop
  std::uint64_t left = answer.endless ? kEndlessLimit : answer.fill;
  // Generated bytes go out in blocks of 1 MiB, so a large fill needs no buffer of its size. A fill
  // of 2.5 MiB takes two full blocks and one half block.
  const std::string block(1 << 20, answer.fillByte);
  while (left > 0) {
    std::size_t n = left < block.size() ? static_cast<std::size_t>(left) : block.size();
    if (!body.Put(std::string_view(block).substr(0, n))) return false;
    left -= n;
  }
  return body.Finish() && !answer.close;
}

}  // namespace

// --- Answers and requests ----------------------------------------------------------------

std::string Gzip(std::string_view text) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives room for the worst case, so a single call with Z_FINISH completes the
  // stream; the string is then cut to the bytes written.
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  ::deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Answer Answer::JSON(int status, std::string body) {
  Answer answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

Answer Answer::Redirect(int status, std::string location) {
  Answer answer;
  answer.status = status;
  answer.headers.emplace_back("Location", std::move(location));
  return answer;
}

Answer Answer::Raw(std::string bytes) {
  Answer answer;
  // The function owns the bytes, so copies of the Answer can be sent long after the caller's
  // string is gone.
  answer.raw = [bytes = std::move(bytes)](const Send& send) { send(bytes); };
  return answer;
}

// The first header with the name wins. A missing header and one with an empty value both give "",
// so use HasHeader to tell them apart.
std::string Request::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (SameName(key, name)) return value;
  }
  return "";
}

bool Request::HasHeader(std::string_view name) const {
  for (const auto& header : headers) {
    if (SameName(header.first, name)) return true;
  }
  return false;
}

// --- The server ----------------------------------------------------------------------------

FakeServer::FakeServer(ServerOptions options) : options_(options) {
  if (options_.tls) {
    Authority& a = TestAuthority();
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    X509* leaf = a.leaf;
    EVP_PKEY* leafKey = a.leafKey;
    if (!options_.certificateName.empty()) {
      leafKey = EVP_EC_gen("P-256");
      // Signed by the same CA but without alternative names, so a client that trusts the CA can
      // still refuse it over the host name.
      leaf = MakeCertificate(leafKey, options_.certificateName.c_str(), a.ca, a.caKey, 3, false);
    }
    bool ready =
        ctx && SSL_CTX_use_certificate(ctx, leaf) == 1 && SSL_CTX_use_PrivateKey(ctx, leafKey) == 1;
    if (leaf != a.leaf) {
      // The context holds its own references.
      X509_free(leaf);
      EVP_PKEY_free(leafKey);
    }
    if (!ready) throw std::runtime_error("fake server: TLS setup failed");
    tls_ = ctx;
  }
  listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port is left at zero, so the kernel picks a free one; getsockname writes it back into
  // address. Servers can thus run side by side without agreeing on ports.
  if (bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listen_, 64) != 0 ||
      getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("fake server: cannot listen");
  }
  port_ = ntohs(address.sin_port);
  if (pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("fake server: pipe failed");
  // Started last, because the thread uses the listening socket, the pipe and the TLS context at
  // once. Clients can connect even before it runs, since the socket is already listening.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

FakeServer::~FakeServer() {
  // The order matters from here: stop and join the acceptor so that no new worker can appear, shut
  // the open sockets down to wake workers blocked on them, then join the workers.
  if (write(stop_[1], "x", 1) != 1) std::perror("fake server: stop");
  acceptor_.join();
  {
    // The lock is released before the joins, as a finishing worker needs it to remove its entry
    // from open_.
    std::lock_guard lock(mutex_);
    for (auto [id, fd] : open_) shutdown(fd, SHUT_RDWR);
  }
  for (auto& worker : workers_) worker.join();
  close(listen_);
  close(stop_[0]);
  close(stop_[1]);
  if (tls_) SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

std::string FakeServer::URL(std::string_view host) const {
  return std::string(options_.tls ? "https://" : "http://") + std::string(host) + ":" +
         std::to_string(port_);
}

const std::string& FakeServer::CAFile() {
  return TestAuthority().caFile;
}

std::optional<std::string> LoopbackHostName() {
  char name[256] = {};
  // One byte less than the buffer, which starts zeroed, so the name is terminated even if it was
  // cut.
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::nullopt;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0) return std::nullopt;
  bool loopback = found != nullptr;
  for (addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      auto address = ntohl(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
      loopback = loopback && (address >> 24) == 127;
    } else if (a->ai_family == AF_INET6) {
      loopback =
          loopback && IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
    } else {
      loopback = false;
    }
  }
  freeaddrinfo(found);
  // "localhost" is answered by the HTTP stack itself and would not exercise the resolver.
  if (!loopback || std::string_view(name) == "localhost") return std::nullopt;
  return std::string(name);
}

void FakeServer::On(std::string method, std::string path, Answer answer) {
  std::lock_guard lock(mutex_);
  // Answers for the same method and path queue up in the order given. The key has no query string,
  // so "/a?x=1" and "/a?x=2" share one queue.
  routes_[method + " " + path].push_back({std::move(answer)});
}

void FakeServer::Handle(std::function<Answer(const Request&)> handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<Request> FakeServer::Requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

int FakeServer::Connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

Answer FakeServer::Pick(const Request& request) {
  std::function<Answer(const Request&)> handler;
  {
    std::lock_guard lock(mutex_);
    // Logged before any answer is chosen, so a test that has received its answer will find the
    // request in Requests().
    log_.push_back(request);
    auto route = routes_.find(request.method + " " + request.path);
    if (route != routes_.end()) {
      // Each answer is used once, except the last, which repeats: with A and B queued, the
      // requests get A, B, B. If C is added later, the next request drops the used B and gets C.
      // The queue is never emptied, so front() is valid.
      auto& queue = route->second;
      while (queue.size() > 1 && queue.front().given) queue.pop_front();
      queue.front().given = true;
      return queue.front().answer;
    }
    handler = handler_;
  }
  // Runs on a copy after the lock is released, so a handler may take its time or call On and
  // Requests without a deadlock. Workers on different connections can be in it at once.
  if (handler) return handler(request);
  return Answer::JSON(200, "{}");
}

void FakeServer::AcceptLoop() {
  BlockSigpipe();
  for (;;) {
    pollfd fds[2] = {{listen_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before accepting, so a stop wins over a connection that is waiting.
    if (fds[1].revents) return;
    int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    int id = ++connections_;
    // Registered before the worker starts, so the destructor can find the socket even during the
    // TLS handshake.
    open_[id] = fd;
    workers_.emplace_back([this, fd, id] { Serve(fd, id); });
  }
}

void FakeServer::Serve(int fd, int id) {
  BlockSigpipe();
  SSL* ssl = nullptr;
  bool ok = true;
  if (tls_) {
    ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
    SSL_set_fd(ssl, fd);
    // The handshake runs in the worker, so a client that is slow or silent does not hold up other
    // connections. A failed one still counts in Connections().
    ok = SSL_accept(ssl) == 1;
  }
  Link link{fd, ssl, stop_[0]};
  std::string pending;
  while (ok) {
    auto request = ReadRequest(link, pending);
    if (!request) break;
    request->connection = id;
    Answer answer = Pick(*request);
    // A false result ends the connection; otherwise the loop reads the next request on the same
    // socket.
    if (!WriteAnswer(link, *request, answer)) break;
  }
  if (ssl) {
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  ERR_clear_error();
  // Removing the entry and closing happen under one lock, so the destructor cannot shut down a
  // descriptor number that has since been reused. SSL_set_fd leaves the socket ours to close.
  std::lock_guard lock(mutex_);
  open_.erase(id);
  close(fd);
}

// Listens but never accepts. The kernel completes the TCP connection on its own, so a client
// connects and then waits in vain for a TLS reply, which suits tests of timeouts.
SilentListener::SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd_, 4) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // The destructor does not run when a constructor throws, so the socket has to be closed here.
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("silent listener: cannot listen on a loopback port");
  }
  port_ = ntohs(address.sin_port);
}

SilentListener::~SilentListener() {
  ::close(fd_);
}

std::string SilentListener::URL() const {
  return "https://127.0.0.1:" + std::to_string(port_);
}

}  // namespace tarvane::testing

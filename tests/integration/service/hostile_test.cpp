// The service against hostile clients, over real TLS on loopback: framing tricks, body bombs,
// range abuse, long heads and path tricks each get their status with the service's memory
// bounded; slow, idle and half-handshaken clients from other addresses do not keep a player
// from signing in; a download that is not read is cut, a steady slow one is not; TLS 1.2 offers
// only forward-secret AEAD suites, and testssl.sh finds nothing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "probes.hpp"
#include "support/eventually.hpp"
#include "support/https.hpp"
#include "support/service_fixture.hpp"
#include "support/temp_folder.hpp"
#include "updates/connection.hpp"
#include "updates/feed.hpp"
#include "updates/signin.hpp"

namespace {

using quillmere::test::exchange;
using quillmere::test::ServiceFixture;
constexpr std::uint64_t MiB = 1024 * 1024;

launcher::updates::Connection connect(const std::string& origin) {
  auto connection = launcher::updates::Connection::open(origin, quillmere::test::dev_ca_pem());
  if (!connection) throw std::runtime_error("no connection");
  return std::move(*connection);
}

std::string ticket_of(ServiceFixture& service) {
  auto connection = connect(service.origin());
  const auto ticket = launcher::updates::authenticate(connection, {"Alice", "correct horse"},
                                                      launcher::Account::Existing);
  if (!ticket) throw std::runtime_error("no sign-in");
  return ticket->ticket;
}

std::string post(std::string_view path, std::string_view fields, std::string_view body = {}) {
  return "POST " + std::string(path) + " HTTP/1.1\r\nHost: localhost\r\n" + std::string(fields) +
         "\r\n" + std::string(body);
}

class Hostile : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    service.add_player("Alice", "correct horse");
    release = service.publish(std::string(4 * MiB, 'g'), "launcher");
    ticket = ticket_of(service);
    artifact = "/releases/" + release.game.sha256 + ".bin";
  }
  std::string get(std::string_view target, std::string_view fields = {}) const {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " +
           ticket + "\r\n" + std::string(fields) + "\r\n";
  }

  ServiceFixture service;
  launcher::updates::Release release;
  std::string ticket;
  std::string artifact;
};

TEST_F(Hostile, EachHostileRequestGetsItsStatusAndMemoryStaysBounded) {
  const std::uint64_t idle = quillmere::test::resident_bytes(service.pid());
  const std::string login = R"({"username":"Alice","password":"correct horse"})";
  const std::string length = "Content-Length: " + std::to_string(login.size()) + "\r\n";
  std::ofstream(service.releases().parent_path() / "secret.bin") << "secret";
  const std::string sha = release.game.sha256;
  std::string upper = sha;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string ranges = "Range: bytes=0-" + std::to_string(4 * MiB - 1);
  for (int i = 1; i < 600; ++i) ranges += ",0-" + std::to_string(4 * MiB - 1);
  ranges += "\r\n";

  struct Case {
    const char* what;
    std::string request;
    std::uint64_t filler = 0;  // body bytes sent after the head while the service takes them
    int status;
  };
  const std::vector<Case> cases = {
      {"a well-framed sign-in", post("/session", length, login), 0, 200},
      {"a 64 MiB chunked body", post("/session", "Transfer-Encoding: chunked\r\n"), 64 * MiB, 411},
      {"a gzip-coded chunked body",
       post("/session", "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n"), 1 * MiB, 411},
      {"a gzip body with a length", post("/session", "Content-Encoding: gzip\r\n" + length, login),
       0, 415},
      {"a transfer coding other than chunked", post("/session", "Transfer-Encoding: gzip\r\n"), 0,
       411},
      {"Transfer-Encoding with Content-Length",
       post("/session", "Transfer-Encoding: chunked\r\n" + length, login), 0, 400},
      {"Content-Length with Transfer-Encoding",
       post("/session", length + "Transfer-Encoding: chunked\r\n", login), 0, 400},
      {"two equal Content-Lengths", post("/session", length + length, login), 0, 400},
      {"two different Content-Lengths", post("/session", length + "Content-Length: 3\r\n", login),
       0, 400},
      {"a Content-Length list", post("/session", "Content-Length: 48, 48\r\n", login), 0, 400},
      {"a signed Content-Length", post("/session", "Content-Length: +48\r\n", login), 0, 400},
      {"a body of 16 KiB and one byte", post("/session", "Content-Length: 16385\r\n"), 16385, 413},
      {"a promised 128 MiB body", post("/register", "Content-Length: 134217728\r\n"), 8 * MiB, 413},
      {"a body of exactly 16 KiB that is no login",
       post("/session", "Content-Length: 16384\r\n", std::string(16384, ' ')), 0, 400},
      {"a space before the colon", post("/session", "Content-Length : 48\r\n", login), 0, 400},
      {"a request line that is no HTTP", "HELLO\r\n\r\n", 0, 400},
      {"a 9 KB URI", get("/releases/" + std::string(9000, 'a')), 0, 414},
      {"a 9 KB header field", get(artifact, "X-Pad: " + std::string(9000, 'p') + "\r\n"), 0, 431},
      {"8 KB of short header fields",
       get(artifact,
           [] {
             std::string fields;
             for (int i = 0; i < 1000; ++i) fields += "X-" + std::to_string(i) + ": 1\r\n";
             return fields;
           }()),
       0, 431},
      {"600 ranges of the whole file", get(artifact, ranges), 0, 200},
      {"a range past the end", get(artifact, "Range: bytes=4194304-\r\n"), 0, 416},
      {"dot segments", get("/releases/../secret.bin"), 0, 404},
      {"encoded dot segments", get("/releases/%2e%2e%2fsecret.bin"), 0, 404},
      {"a dot segment before a real name", get("/releases/./" + sha + ".bin"), 0, 404},
      {"a doubled slash", get("//releases/" + sha + ".bin"), 0, 404},
      {"an encoded slash", get("/releases%2f" + sha + ".bin"), 0, 404},
      {"upper-case digits", get("/releases/" + upper + ".bin"), 0, 404},
      {"a NUL after the name", get(artifact + "%00"), 0, 404},
      {"an absolute URI", get("https://localhost" + artifact), 0, 404},
      {"a feed name of another shape", get("/releases/Macos_arm64.json"), 0, 404},
      {"a release without a ticket", "GET " + artifact + " HTTP/1.1\r\nHost: localhost\r\n\r\n", 0,
       401},
      {"a sign-in by GET", get("/session"), 0, 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto reply = exchange(service.port(), c.request, c.filler);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    // No answer is ever larger than the file it comes from.
    EXPECT_LE(reply->body.size(), 4 * MiB);
  }

  // The bombs again, side by side: none of their bytes is kept.
  std::vector<std::thread> bombs;
  for (int i = 0; i < 4; ++i) {
    bombs.emplace_back([&] {
      exchange(service.port(), post("/session", "Transfer-Encoding: chunked\r\n"), 128 * MiB);
    });
    bombs.emplace_back([&] {
      exchange(service.port(), post("/session", "Content-Length: 134217728\r\n"), 128 * MiB);
    });
    bombs.emplace_back([&] { exchange(service.port(), get(artifact, ranges)); });
  }
  for (std::thread& bomb : bombs) bomb.join();
  const std::uint64_t peak = quillmere::test::peak_resident_bytes(service.pid());
  std::printf("resident: idle %llu MiB, peak %llu MiB\n",
              static_cast<unsigned long long>(idle / MiB),
              static_cast<unsigned long long>(peak / MiB));
#if !defined(__SANITIZE_ADDRESS__)
  // (AddressSanitizer keeps freed memory in quarantine, so its builds say nothing about this.)
  EXPECT_LE(peak, idle + 64 * MiB);
#endif

  // The service still answers as before.
  EXPECT_EQ(exchange(service.port(), post("/session", length, login))->status, 200);
}

TEST_F(Hostile, OneRangeIsAnsweredWithThatRangeOnly) {
  const std::uint64_t size = 4 * MiB;
  const std::string total = "/" + std::to_string(size);
  struct Case {
    const char* range;
    int status;
    std::string content_range;
    std::uint64_t length;
  };
  const std::vector<Case> cases = {
      {"bytes=0-9", 206, "bytes 0-9" + total, 10},
      {"bytes=100-", 206, "bytes 100-4194303" + total, size - 100},
      {"bytes=-5", 206, "bytes 4194299-4194303" + total, 5},
      {"bytes=4194303-99999999", 206, "bytes 4194303-4194303" + total, 1},
      {"bytes=-99999999", 206, "bytes 0-4194303" + total, size},
      {"bytes=4194304-4194400", 416, "bytes *" + total, 0},
      {"bytes=-0", 416, "bytes *" + total, 0},
      {"bytes=9-0", 200, "", size},
      {"bytes=0-1,5-6", 200, "", size},
      {"lines=0-9", 200, "", size},
      {"bytes=abc", 200, "", size},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    const auto reply =
        exchange(service.port(), get(artifact, "Range: " + std::string(c.range) + "\r\n"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    const auto range = reply->headers.find("content-range");
    EXPECT_EQ(range == reply->headers.end() ? "" : range->second, c.content_range);
    EXPECT_EQ(reply->headers.at("content-length"), std::to_string(c.length));
    EXPECT_EQ(reply->body.size(), c.length);
  }
  // If-Range names a version this service never gave out: the whole file.
  const auto guarded = exchange(service.port(), get(artifact,
                                                    "Range: bytes=0-9\r\nIf-Range: "
                                                    "\"x\"\r\n"));
  ASSERT_TRUE(guarded);
  EXPECT_EQ(guarded->status, 200);
}

// A file leaves in pieces of a few hundred KiB: every byte in its place across the pieces'
// seams, in a whole answer and a range, and the connection carries the next request after each.
// The file starts out of the page cache (where the disk lets it go), so its first pieces are read
// on the service's file pool and the rest where they are sent.
TEST_F(Hostile, FilesStreamIntactAndTheConnectionCarriesOn) {
  std::string content(5 * MiB + 123, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  const auto patterned = service.publish(content, "launcher");
  const std::string file = "/releases/" + patterned.game.sha256 + ".bin";
  {
    const std::filesystem::path stored = service.releases() / (patterned.game.sha256 + ".bin");
    const int fd = ::open(stored.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ::fdatasync(fd);  // only clean pages can leave the cache
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
  const std::uint64_t seam = 256 * 1024;
  const std::string range = "bytes=" + std::to_string(seam - 5) + "-" + std::to_string(seam + 4);
  const auto replies = quillmere::test::exchange_each(
      service.port(), {get(file), get(file, "Range: " + range + "\r\n"), get(file),
                       post("/session", "Content-Type: application/json\r\nContent-Length: 47\r\n",
                            R"({"username":"Alice","password":"correct horse"})")});
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[0].status, 200);
  EXPECT_TRUE(replies[0].body == content);
  EXPECT_EQ(replies[1].status, 206);
  EXPECT_EQ(replies[1].body, content.substr(seam - 5, 10));
  EXPECT_TRUE(replies[2].body == content);
  EXPECT_EQ(replies[3].status, 200);
}

// With an answer budget of 1 MiB, twelve downloads of 5 MiB at once share it: each gets smaller
// pieces or waits for room, and every one arrives whole.
TEST(Budget, DownloadsSharingATinyBudgetAllArriveWhole) {
  ServiceFixture service({.arguments = {"--answer-budget", "1"}});
  service.add_player("Alice", "correct horse");
  std::string content(5 * MiB + 123, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  const auto release = service.publish(content, "launcher");
  const std::string ticket = ticket_of(service);
  std::vector<std::thread> downloads;
  std::atomic<int> whole = 0;
  for (int i = 0; i < 12; ++i) {
    downloads.emplace_back([&] {
      auto https = quillmere::test::Https::open(service.port());
      if (!https) return;
      const auto reply = https->request("GET", "/releases/" + release.game.sha256 + ".bin", {},
                                        "Authorization: Bearer " + ticket + "\r\n");
      if (reply && reply->status == 200 && reply->body == content) ++whole;
    });
  }
  for (std::thread& download : downloads) download.join();
  EXPECT_EQ(whole, 12);
}

// A download read through a narrow window at the client's own pace: a 4 KiB receive buffer and
// segments of 1,400 bytes, as over the Internet (loopback's 64 KiB segments reopen a full
// window only in 64 KiB steps, which no reader on a real network sees).
class NarrowReader {
 public:
  NarrowReader(int port, const char* source, const std::string& request)
      : context_(SSL_CTX_new(TLS_client_method()), SSL_CTX_free), ssl_(nullptr, SSL_free) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int buffer = 4096;
    const int segment = 1400;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    ::setsockopt(fd_, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    const timeval limit{.tv_sec = 20, .tv_usec = 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in local{.sin_family = AF_INET};
    ::inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in remote{.sin_family = AF_INET, .sin_port = htons(static_cast<std::uint16_t>(port))};
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
      return;
    }
    ssl_.reset(SSL_new(context_.get()));
    SSL_set_fd(ssl_.get(), fd_);
    if (SSL_connect(ssl_.get()) != 1 ||
        SSL_write(ssl_.get(), request.data(), static_cast<int>(request.size())) !=
            static_cast<int>(request.size())) {
      ssl_.reset();
    }
  }
  NarrowReader(const NarrowReader&) = delete;
  NarrowReader& operator=(const NarrowReader&) = delete;
  ~NarrowReader() {
    ssl_.reset();
    if (fd_ >= 0) ::close(fd_);
  }

  // Reads up to `bytes` more, `chunk` bytes a read with `pause` between reads; how many arrived
  // before the connection ended.
  std::size_t read(std::size_t bytes, std::size_t chunk, std::chrono::milliseconds pause) {
    std::string buffer(chunk, '\0');
    std::size_t got = 0;
    while (ssl_ && got < bytes) {
      const int read =
          SSL_read(ssl_.get(), buffer.data(), static_cast<int>(std::min(chunk, bytes - got)));
      if (read <= 0) break;
      got += static_cast<std::size_t>(read);
      std::this_thread::sleep_for(pause);
    }
    return got;
  }

 private:
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_;
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl_;
  int fd_ = -1;
};

// With a write deadline of 2 seconds, two downloads: one client stops reading after the first
// kilobyte and is cut once the deadline passes; the other reads steadily at about 90 KB a second
// (far below what the service sends, far above the launcher's stall rate of 1,024 bytes a
// second) and keeps its download while the service waits on it for several deadlines in a row.
// The reader's pace leaves the deadline a wide margin on a busy machine: its TLS library takes a
// whole 16 KiB record from the socket and then hands it out a kilobyte a read, so the service
// sees nothing taken for sixteen of the reader's pauses, and the kernel wakes the service only
// once half of the unsent bytes it may hold (32 KiB) have left.
TEST(WriteDeadline, AClientThatReadsNothingIsCutASteadySlowOneReadsOn) {
  ServiceFixture service({.arguments = {"--write-timeout", "2"}});
  service.add_player("Alice", "correct horse");
  const auto release = service.publish(std::string(4 * MiB, 'w'), "launcher");
  const std::string request = "GET /releases/" + release.game.sha256 +
                              ".bin HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " +
                              ticket_of(service) + "\r\n\r\n";
  NarrowReader stalled(service.port(), "127.0.0.41", request);
  NarrowReader steady(service.port(), "127.0.0.42", request);
  ASSERT_EQ(stalled.read(1024, 1024, {}), 1024u);
  // Some 100 KiB wait in the socket buffers and the piece in hand; the rest leaves only as the
  // client reads it.
  constexpr std::size_t STEADY = 512 * 1024;
  EXPECT_EQ(steady.read(STEADY, 1024, std::chrono::milliseconds(10)), STEADY);
  EXPECT_TRUE(quillmere::test::eventually(
      [&] { return quillmere::test::connections_from(service.port(), "127.0.0.41") == 0; },
      std::chrono::seconds(30)));
}

// With no room to wait, what finds every worker busy is answered 503 with Retry-After at once,
// never 429, which would tell a player that they tried too often: 120 sign-ins at once with
// unknown names from eight addresses, each address well under its attempt limits.
TEST(Busy, WhatFindsNoWorkerIsAnswered503WithRetryAfter) {
  ServiceFixture service({.arguments = {"--sign-in-queue", "0"}});
  constexpr int ADDRESSES = 8;
  constexpr int EACH = 15;
  std::vector<std::optional<quillmere::test::Reply>> replies(ADDRESSES * EACH);
  std::vector<std::thread> clients;
  for (int i = 0; i < ADDRESSES * EACH; ++i) {
    clients.emplace_back([&service, &replies, i] {
      const std::string source = "127.0.0." + std::to_string(10 + i / EACH);
      replies[i] =
          exchange(service.port(), quillmere::test::wrong_sign_in("nobody" + std::to_string(i)), 0,
                   source.c_str());
    });
  }
  for (std::thread& client : clients) client.join();
  std::map<int, int> statuses;
  for (const auto& reply : replies) {
    ASSERT_TRUE(reply);
    ++statuses[reply->status];
    if (reply->status == 503) {
      const auto retry = reply->headers.find("retry-after");
      EXPECT_EQ(retry == reply->headers.end() ? "" : retry->second, "1");
    }
  }
  EXPECT_GT(statuses[503], 0);
  EXPECT_GT(statuses[401], 0);
  EXPECT_EQ(statuses[401] + statuses[503], ADDRESSES * EACH);
}

// A burst of password checks on every hashing thread at once: each one's 19 MiB of working
// memory goes back to the system when its hash ends, so the service shrinks to near idle again.
TEST(Burst, MemoryIsGivenBackAfterABurstOfSignIns) {
  ServiceFixture service;
  const std::uint64_t idle = quillmere::test::resident_bytes(service.pid());
  constexpr int ADDRESSES = 8;
  constexpr int EACH = 20;  // the failures one address may have in a minute
  std::vector<std::thread> clients;
  for (int address = 0; address < ADDRESSES; ++address) {
    for (int lane = 0; lane < 4; ++lane) {
      clients.emplace_back([&service, address, lane] {
        const std::string source = "127.0.7." + std::to_string(10 + address);
        for (int i = lane; i < EACH; i += 4) {
          exchange(service.port(), quillmere::test::wrong_sign_in("nobody" + std::to_string(i)), 0,
                   source.c_str());
        }
      });
    }
  }
  for (std::thread& client : clients) client.join();
  const std::uint64_t after = quillmere::test::resident_bytes(service.pid());
  const std::uint64_t peak = quillmere::test::peak_resident_bytes(service.pid());
  std::printf("resident: idle %llu MiB, peak %llu MiB, after %llu MiB\n",
              static_cast<unsigned long long>(idle / MiB),
              static_cast<unsigned long long>(peak / MiB),
              static_cast<unsigned long long>(after / MiB));
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LE(after, idle + 64 * MiB);
#endif
}

// One account signing in as fast as it can on kept-alive connections from a few addresses, more
// sign-ins at once than the sign-in workers and their queue hold. Once it has had its fill for
// the minute every further sign-in of it is answered 429 at once, without a worker, so players
// signing in meanwhile, each from an address of its own, are all answered 200: none 503.
TEST(Flood, AnAccountOverItsLimitLeavesTheSignInWorkersToThePlayers) {
  constexpr std::size_t QUEUE = 8;
  ServiceFixture service({.arguments = {"--sign-in-queue", std::to_string(QUEUE)}});
  constexpr int PLAYERS = 6;
  constexpr int EACH = 3;
  service.add_player("Flooder", "correct horse");
  for (int i = 0; i < PLAYERS; ++i)
    service.add_player("Player" + std::to_string(i), "good horse " + std::to_string(i));

  // Twice what the sign-in workers (two a core) and their queue hold at once.
  const std::size_t cores = std::max(2u, std::thread::hardware_concurrency());
  const std::size_t connections = 2 * (2 * cores + QUEUE);
  const std::string flood_login = R"({"username":"Flooder","password":"correct horse"})";
  std::atomic<bool> players_done = false;
  std::atomic<bool> flooder_full = false;
  std::vector<std::map<int, int>> flood_statuses(connections);
  std::vector<std::thread> flood;
  for (std::size_t c = 0; c < connections; ++c) {
    flood.emplace_back([&, c] {
      // 16 connections an address, well within what one address may hold.
      const std::string source = "127.0.11." + std::to_string(1 + c / 16);
      auto https = quillmere::test::Https::open(service.port(), source.c_str());
      for (int n = 0; https && n < 20000 && !players_done; ++n) {
        const auto reply = https->request("POST", "/session", flood_login);
        const int status = reply ? reply->status : 0;
        ++flood_statuses[c][status];
        if (status == 429) flooder_full = true;
        if (!reply || reply->headers.contains("connection")) break;  // closed: its turn is over
      }
    });
  }
  // The players start once the account is over its limit: from then on it takes no hash and
  // at most one worker a second, whatever the number of workers.
  ASSERT_TRUE(
      quillmere::test::eventually([&] { return flooder_full.load(); }, std::chrono::seconds(60)));
  std::vector<std::map<int, int>> player_statuses(PLAYERS);
  std::vector<std::thread> players;
  for (int i = 0; i < PLAYERS; ++i) {
    players.emplace_back([&, i] {
      const std::string source = "127.0.12." + std::to_string(1 + i);
      const std::string login = R"({"username":"Player)" + std::to_string(i) +
                                R"(","password":"good horse )" + std::to_string(i) + R"("})";
      for (int k = 0; k < EACH; ++k) {
        auto https = quillmere::test::Https::open(service.port(), source.c_str());
        const auto reply = https ? https->request("POST", "/session", login) : std::nullopt;
        ++player_statuses[i][reply ? reply->status : 0];
      }
    });
  }
  for (std::thread& player : players) player.join();
  players_done = true;
  for (std::thread& connection : flood) connection.join();

  for (int i = 0; i < PLAYERS; ++i) {
    EXPECT_EQ(player_statuses[i], (std::map<int, int>{{200, EACH}})) << "Player" << i;
  }
  std::map<int, int> flooded;
  for (const auto& statuses : flood_statuses) {
    for (const auto& [status, count] : statuses) flooded[status] += count;
  }
  EXPECT_GE(flooded[200], 1);
  EXPECT_GE(flooded[429], 1);
  EXPECT_EQ(flooded[200] + flooded[429],
            std::accumulate(flooded.begin(), flooded.end(), 0,
                            [](int sum, const auto& item) { return sum + item.second; }))
      << "the flood saw statuses other than 200 and 429";
}

// Slow-drip heads and bodies (slowhttptest), idle TCP connections and handshakes that stop
// half way, each from its own loopback address, while a player signs in from 127.0.0.1.
TEST_F(Hostile, SlowAndIdleClientsFromOtherAddressesDoNotStopASignIn) {
  const std::string url = "https://127.0.0.1:" + std::to_string(service.port()) + "/session";
  const auto slow = [&](const char* source, const char* mode) {
    const std::string command =
        std::string("QUILLMERE_TEST_SOURCE_ADDRESS=") + source +
        " LD_PRELOAD=" QUILLMERE_TEST_SOURCE_SHIM " timeout 40 slowhttptest " + mode +
        " -c 120 -r 120 -i 1 -l 15 -s 8192 -t POST -u " + url + " >/dev/null 2>&1";
    return std::thread([command] { std::system(command.c_str()); });
  };
  std::thread drip_heads = slow("127.0.0.2", "-H");
  std::thread drip_bodies = slow("127.0.0.3", "-B");

  std::vector<int> idle;
  std::vector<int> half_handshakes;
  for (int i = 0; i < 100; ++i) {
    idle.push_back(quillmere::test::held_connection(service.port(), "127.0.0.4"));
    // A TLS record header announcing a ClientHello that never comes.
    half_handshakes.push_back(
        quillmere::test::held_connection(service.port(), "127.0.0.5", "\x16\x03\x01\x02\x00"));
  }
  // Both drips are under way, holding connections of their own.
  for (const char* source : {"127.0.0.2", "127.0.0.3"}) {
    EXPECT_TRUE(quillmere::test::eventually([&] {
      return quillmere::test::connections_from(service.port(), source) >= 32;
    })) << source;
  }

  // The per-address cap turned the connections beyond it away at once.
  const auto turned_away = [&idle] {
    int count = 0;
    for (const int fd : idle) count += fd < 0 || quillmere::test::closed_by_peer(fd);
    return count;
  };
  EXPECT_TRUE(quillmere::test::eventually([&] { return turned_away() >= 100 - 64; }))
      << turned_away();

  for (int i = 0; i < 3; ++i) {
    auto connection = connect(service.origin());
    const auto signed_in = launcher::updates::authenticate(connection, {"Alice", "correct horse"},
                                                           launcher::Account::Existing);
    ASSERT_TRUE(signed_in) << signed_in.error();
    EXPECT_TRUE(launcher::updates::fetch(connection, signed_in->ticket, "macos-arm64.json"));
  }

  // The handshake deadline ends the rest.
  auto all_closed = [](const std::vector<int>& fds) {
    return std::all_of(fds.begin(), fds.end(),
                       [](int fd) { return fd < 0 || quillmere::test::closed_by_peer(fd); });
  };
  quillmere::test::eventually([&] { return all_closed(idle) && all_closed(half_handshakes); },
                              std::chrono::seconds(20), std::chrono::milliseconds(200));
  EXPECT_TRUE(all_closed(idle));
  EXPECT_TRUE(all_closed(half_handshakes));
  for (const int fd : idle) ::close(fd);
  for (const int fd : half_handshakes) ::close(fd);
  drip_heads.join();
  drip_bodies.join();
  EXPECT_NE(service.log().find(R"("method":"POST","path":"/session","status":200)"),
            std::string::npos);
}

// Every TLS 1.2 suite this OpenSSL knows is offered alone: only ECDHE with AES-GCM or
// ChaCha20-Poly1305 is taken; older protocols are refused; TLS 1.3 works; the server's order wins.
TEST_F(Hostile, TlsOffersOnlyForwardSecretAeadSuites) {
  const auto handshake = [&](int low, int high, const char* suites) -> std::string {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                              SSL_CTX_free);
    SSL_CTX_set_security_level(context.get(), 0);
    SSL_CTX_set_min_proto_version(context.get(), low);
    SSL_CTX_set_max_proto_version(context.get(), high);
    if (suites && SSL_CTX_set_cipher_list(context.get(), suites) != 1) return "";
    const int fd = quillmere::test::held_connection(service.port(), "127.0.0.1");
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
    SSL_set_fd(ssl.get(), fd);
    const bool done = SSL_connect(ssl.get()) == 1;
    std::string chosen = done ? SSL_get_cipher_name(ssl.get()) : "";
    ssl.reset();
    ::close(fd);
    return chosen;
  };

  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> all(SSL_CTX_new(TLS_client_method()),
                                                        SSL_CTX_free);
  SSL_CTX_set_security_level(all.get(), 0);
  SSL_CTX_set_cipher_list(all.get(), "ALL:COMPLEMENTOFALL");
  std::unique_ptr<SSL, decltype(&SSL_free)> probe(SSL_new(all.get()), SSL_free);
  std::set<std::string> taken;
  STACK_OF(SSL_CIPHER)* known = SSL_get_ciphers(probe.get());
  for (int i = 0; i < sk_SSL_CIPHER_num(known); ++i) {
    const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(known, i);
    const char* name = SSL_CIPHER_get_name(cipher);
    if (std::string_view(name).starts_with("TLS_")) continue;  // the TLS 1.3 suites
    if (!handshake(TLS1_2_VERSION, TLS1_2_VERSION, name).empty()) taken.insert(name);
  }
  EXPECT_EQ(taken,
            (std::set<std::string>{"ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-AES256-GCM-SHA384",
                                   "ECDHE-ECDSA-CHACHA20-POLY1305"}));
  EXPECT_EQ(handshake(TLS1_VERSION, TLS1_1_VERSION, nullptr), "");
  EXPECT_NE(handshake(TLS1_3_VERSION, TLS1_3_VERSION, nullptr), "");
  EXPECT_EQ(handshake(TLS1_2_VERSION, TLS1_2_VERSION,
                      "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES128-GCM-SHA256"),
            "ECDHE-ECDSA-AES128-GCM-SHA256");
}

// The field's own scanner agrees (testssl.sh from Debian): no protocol below TLS 1.2, only AEAD
// suites, the server's order, and none of the known attacks works.
TEST_F(Hostile, TestsslFindsOnlyAeadSuitesAndNothingVulnerable) {
  const quillmere::test::TempFolder folder("testssl");
  const std::filesystem::path report = folder.path() / "report.json";
  const std::string command =
      "testssl --quiet --color 0 --warnings off -p -P -E -U --jsonfile-pretty '" + report.string() +
      "' 127.0.0.1:" + std::to_string(service.port()) + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream file(report);
  const auto scan = nlohmann::json::parse(file).at("scanResult").at(0);
  const auto findings = [&](const char* section) {
    std::map<std::string, std::pair<std::string, std::string>> out;  // id -> severity, finding
    for (const auto& entry : scan.at(section)) {
      out[entry.at("id")] = {entry.at("severity"), entry.at("finding")};
    }
    return out;
  };

  const auto protocols = findings("protocols");
  for (const char* old : {"SSLv2", "SSLv3", "TLS1", "TLS1_1"}) {
    EXPECT_TRUE(protocols.at(old).second.starts_with("not offered")) << old;
  }
  EXPECT_TRUE(protocols.at("TLS1_2").second.starts_with("offered"));
  EXPECT_TRUE(protocols.at("TLS1_3").second.starts_with("offered"));

  std::vector<std::string> weak;
  for (const auto& [id, found] : findings("cipherTests")) {
    if (found.second.find("AESGCM") == std::string::npos &&
        found.second.find("ChaCha20") == std::string::npos) {
      weak.push_back(found.second);
    }
  }
  EXPECT_EQ(weak, std::vector<std::string>{});
  EXPECT_EQ(findings("serverPreferences").at("cipher_order").second, "server");

  std::vector<std::string> vulnerable;
  for (const auto& [id, found] : findings("vulnerabilities")) {
    if (found.first != "OK" && found.first != "INFO")
      vulnerable.push_back(id + ": " + found.second);
  }
  EXPECT_EQ(vulnerable, std::vector<std::string>{});
}

}  // namespace

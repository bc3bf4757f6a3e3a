// The service connection trusts the pinned CA and nothing else: not a CA the system (or the
// environment's OpenSSL settings) would trust, not a certificate for another host, not plain HTTP.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "constants.hpp"
#include "scripted_server.hpp"
#include "support/service_fixture.hpp"
#include "updates/connection.hpp"
#include "updates/feed.hpp"
#include "updates/signin.hpp"

namespace {

using launcher::updates::authenticate;
using launcher::updates::Connection;
using launcher::updates::fetch;
using network_test::ScriptedServer;
namespace message = launcher::message;

const std::string TICKET(64, 'b');
const quillmere::Login ALICE{"Alice", "open sesame"};

std::string ticket_json() {
  return quillmere::write_json(quillmere::GameTicket{"Alice", TICKET});
}

void script_good_answers(ScriptedServer& server) {
  server.script("/session", {.body = ticket_json()});
  server.script("/releases/macos-arm64.json", {.body = "{}"});
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Pinning, AServerOfAnotherCaIsUnreachable) {
  ScriptedServer server(network_test::other_tls());
  script_good_answers(server);

  // Control: the server is sound for its own CA.
  auto trusting_it = Connection::open(server.origin(), network_test::other_ca_pem());
  ASSERT_TRUE(trusting_it);
  ASSERT_TRUE(authenticate(*trusting_it, ALICE, launcher::Account::Existing));

  auto pinned = Connection::open(server.origin(), quillmere::test::dev_ca_pem());
  ASSERT_TRUE(pinned);
  EXPECT_EQ(authenticate(*pinned, ALICE, launcher::Account::Existing),
            std::unexpected(message::CANNOT_REACH_SIGN_IN_SERVICE));
  EXPECT_EQ(fetch(*pinned, TICKET, "macos-arm64.json"),
            std::unexpected(message::CANNOT_REACH_UPDATE_SERVICE));
  EXPECT_EQ(server.hits("/session"), 1);  // the control's request only
}

// OpenSSL's default trust locations, pointed at the other CA as a system store would hold it (a
// hashed folder and a bundle file), must not be consulted either.
TEST(Pinning, TheOtherCaInASystemStyleStoreIsStillRefused) {
  ScopedEnv folder("SSL_CERT_DIR", network_test::other_ca_folder());
  ScopedEnv file("SSL_CERT_FILE", network_test::other_ca_file());
  ScriptedServer server(network_test::other_tls());
  script_good_answers(server);

  auto pinned = Connection::open(server.origin(), quillmere::test::dev_ca_pem());
  ASSERT_TRUE(pinned);
  EXPECT_EQ(authenticate(*pinned, ALICE, launcher::Account::Existing),
            std::unexpected(message::CANNOT_REACH_SIGN_IN_SERVICE));
  EXPECT_EQ(server.hits("/session"), 0);
}

// Run by the test "network.pinning_in_system_store" inside a private mount namespace whose
// /etc/ssl/certs (libcurl's compiled-in CA folder and bundle) holds only the other CA.
TEST(PinningSystemStore, TheOtherCaAsTheSystemStoreIsRefused) {
  if (std::getenv("QUILLMERE_TEST_SYSTEM_STORE_REPLACED") == nullptr) {
    GTEST_SKIP() << "needs /etc/ssl/certs replaced; see network.pinning_in_system_store";
  }
  ScriptedServer server(network_test::other_tls());
  script_good_answers(server);

  // Control: a client with the library's default trust now trusts the other CA.
  CURL* plain = curl_easy_init();
  ASSERT_NE(plain, nullptr);
  const std::string url = server.origin() + "/releases/macos-arm64.json";
  curl_easy_setopt(plain, CURLOPT_URL, url.c_str());
  curl_easy_setopt(
      plain, CURLOPT_WRITEFUNCTION,
      +[](char*, std::size_t size, std::size_t count, void*) { return size * count; });
  const CURLcode code = curl_easy_perform(plain);
  curl_easy_cleanup(plain);
  ASSERT_EQ(code, CURLE_OK) << curl_easy_strerror(code);

  auto pinned = Connection::open(server.origin(), quillmere::test::dev_ca_pem());
  ASSERT_TRUE(pinned);
  EXPECT_EQ(authenticate(*pinned, ALICE, launcher::Account::Existing),
            std::unexpected(message::CANNOT_REACH_SIGN_IN_SERVICE));
  EXPECT_EQ(fetch(*pinned, TICKET, "macos-arm64.json"),
            std::unexpected(message::CANNOT_REACH_UPDATE_SERVICE));
  EXPECT_EQ(server.hits("/session"), 0);
}

TEST(Pinning, ACertificateForAnotherHostIsRefused) {
  // The development certificate names localhost and 127.0.0.1 only.
  std::unique_ptr<ScriptedServer> server;
  try {
    server = std::make_unique<ScriptedServer>(network_test::dev_tls(), "127.0.0.2");
  } catch (const std::exception&) {
    GTEST_SKIP() << "127.0.0.2 is not usable here";
  }
  script_good_answers(*server);
  auto pinned = Connection::open(server->origin(), quillmere::test::dev_ca_pem());
  ASSERT_TRUE(pinned);
  EXPECT_EQ(authenticate(*pinned, ALICE, launcher::Account::Existing),
            std::unexpected(message::CANNOT_REACH_SIGN_IN_SERVICE));
  EXPECT_EQ(server->hits("/session"), 0);
}

TEST(Pinning, PlainHttpIsRefused) {
  ScriptedServer server(std::nullopt);
  script_good_answers(server);
  auto plain = Connection::open(server.origin(), quillmere::test::dev_ca_pem());
  ASSERT_TRUE(plain);
  ASSERT_TRUE(server.origin().starts_with("http://"));
  EXPECT_EQ(authenticate(*plain, ALICE, launcher::Account::Existing),
            std::unexpected(message::CANNOT_REACH_SIGN_IN_SERVICE));
  EXPECT_EQ(fetch(*plain, TICKET, "macos-arm64.json"),
            std::unexpected(message::CANNOT_REACH_UPDATE_SERVICE));
  EXPECT_EQ(server.hits("/session"), 0);
}

TEST(Pinning, NothingListeningIsUnreachable) {
  std::string origin;
  {
    ScriptedServer gone;
    origin = gone.origin();
  }
  auto connection = Connection::open(origin, quillmere::test::dev_ca_pem());
  ASSERT_TRUE(connection);
  EXPECT_EQ(authenticate(*connection, ALICE, launcher::Account::Existing),
            std::unexpected(message::CANNOT_REACH_SIGN_IN_SERVICE));
}

// A proxy named in the environment is one of the client's defaults. Its own answer to CONNECT is
// not the service's: the service's answers must come through the tunnel unchanged, and the
// tunnel changes nothing about whom the connection trusts.
TEST(Pinning, AnEnvironmentProxyTunnelsToTheServiceAndKeepsThePin) {
  network_test::ConnectProxy proxy;
  ScopedEnv https_proxy("https_proxy", proxy.url());
  ScopedEnv no_proxy("no_proxy", "");
  ScopedEnv no_proxy_upper("NO_PROXY", "");

  ScriptedServer server;
  server.script("/session", {.body = ticket_json()});
  server.script("/releases/macos-arm64.json", {.status = 401});
  auto connection = Connection::open(server.origin(), quillmere::test::dev_ca_pem());
  ASSERT_TRUE(connection);
  EXPECT_EQ(authenticate(*connection, ALICE, launcher::Account::Existing),
            (quillmere::GameTicket{"Alice", TICKET}));
  EXPECT_EQ(fetch(*connection, TICKET, "macos-arm64.json"),
            std::unexpected(message::SESSION_EXPIRED_SIGN_IN_AGAIN));
  EXPECT_EQ(server.hits("/session"), 1);
  EXPECT_GE(proxy.tunnels(), 1) << "the request did not go through the proxy";

  ScriptedServer other(network_test::other_tls());
  script_good_answers(other);
  auto pinned = Connection::open(other.origin(), quillmere::test::dev_ca_pem());
  ASSERT_TRUE(pinned);
  EXPECT_EQ(authenticate(*pinned, ALICE, launcher::Account::Existing),
            std::unexpected(message::CANNOT_REACH_SIGN_IN_SERVICE));
  EXPECT_EQ(other.hits("/session"), 0);
}

// A launcher that trusts an old and a new CA reaches a service of either, and still no other.
TEST(Pinning, SeveralCasAreEachTrustedAndNothingElse) {
  const std::string both = quillmere::test::dev_ca_pem() + network_test::other_ca_pem();
  ScriptedServer old_ca;
  ScriptedServer new_ca(network_test::other_tls());
  ScriptedServer third(network_test::third_tls());
  for (ScriptedServer* server : {&old_ca, &new_ca, &third}) script_good_answers(*server);

  for (ScriptedServer* server : {&old_ca, &new_ca}) {
    auto connection = Connection::open(server->origin(), both);
    ASSERT_TRUE(connection);
    EXPECT_TRUE(authenticate(*connection, ALICE, launcher::Account::Existing));
  }
  auto connection = Connection::open(third.origin(), both);
  ASSERT_TRUE(connection);
  EXPECT_EQ(authenticate(*connection, ALICE, launcher::Account::Existing),
            std::unexpected(message::CANNOT_REACH_SIGN_IN_SERVICE));
  EXPECT_EQ(third.hits("/session"), 0);
}

TEST(Pinning, AnUnreadableCaGivesNoConnection) {
  const std::string ca = quillmere::test::dev_ca_pem();
  const std::string key =
      "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIA==\n-----END PRIVATE KEY-----\n";
  for (const std::string& pem : {std::string(), std::string("not a certificate"), ca.substr(0, 300),
                                 // a good certificate does not carry a broken or foreign block
                                 ca + ca.substr(0, 300), ca + key, key + ca}) {
    const auto connection = Connection::open("https://127.0.0.1:1", pem);
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error(), message::RELEASE_VERIFICATION_FAILED);
  }
  const auto built_in = Connection::open();
  ASSERT_TRUE(built_in);
  EXPECT_EQ(built_in->origin(), launcher::updates::SERVICE_ORIGIN);
}

}  // namespace

// A small scripted HTTPS server for the answers the real service never gives (odd statuses,
// oversized or cut-off bodies, malformed tickets). Runs in the test process on a free loopback
// port; each path answers what the test scripted for it, anything else 404.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace network_test {

struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Announce the whole body, send only this many bytes of it, then drop the connection.
  std::optional<std::size_t> cut_after;
  // Send the body at this many bytes a second, in tenths of a second's worth.
  std::optional<std::size_t> pace;
  // Send this many bytes of the body, then nothing more while the connection stays open (until
  // the server stops).
  std::optional<std::size_t> stall_after;
};

// What the server saw of one request.
struct Seen {
  std::string method;
  std::string authorization;
  std::string content_type;
  std::string body;
};

struct Tls {
  std::string cert;
  std::string key;
};

// The build's development server certificate, which chains to the development CA.
Tls dev_tls();
// A server certificate for localhost and 127.0.0.1 from an unrelated CA (other_ca_pem()).
Tls other_tls();
std::string other_ca_pem();
// A server certificate from a third CA, related to neither.
Tls third_tls();
// That unrelated CA in a hashed folder, as a system trust store keeps it, and as one file.
std::string other_ca_folder();
std::string other_ca_file();

class ScriptedServer {
 public:
  // HTTPS with `tls`; plain HTTP when `tls` is empty. Listens on `host` at a free port.
  explicit ScriptedServer(std::optional<Tls> tls = dev_tls(),
                          const std::string& host = "127.0.0.1");
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  void script(const std::string& path, Answer answer);
  // How many requests asked for `path`, and the last of them.
  int hits(const std::string& path) const;
  std::optional<Seen> last(const std::string& path) const;

  const std::string& origin() const { return origin_; }

 private:
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string origin_;
  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, std::vector<Seen>> seen_;
};

// A plain HTTP proxy on a free loopback port that answers CONNECT with 200 and then relays the
// bytes both ways: what a proxy named in the environment (https_proxy) does for an HTTPS client.
class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  // http://127.0.0.1:PORT
  std::string url() const;
  // How many CONNECT requests it has answered.
  int tunnels() const { return tunnels_; }

 private:
  void accept_loop();
  void relay(int client);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::atomic<int> tunnels_ = 0;
  std::mutex mutex_;
  std::vector<std::thread> relays_;
  std::thread thread_;
};

}  // namespace network_test

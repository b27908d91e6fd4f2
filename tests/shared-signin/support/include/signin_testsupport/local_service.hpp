// A stand-in for the platform's sign-in service on 127.0.0.1: TLS with a
// certificate of a CA made for this instance (or plain HTTP, to show that the
// client refuses it), replies scripted per path and per request, and a record
// of every request that arrived.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shared_signin/net.hpp"
#include "signin_testsupport/temp_dir.hpp"

namespace httplib {
class Server;
}

namespace signin_testsupport {

struct ScriptedReply {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  ScriptedReply() = default;
  ScriptedReply(int status_code, std::string body_text = {}, std::chrono::milliseconds head = {},
                std::chrono::milliseconds body_wait = {}, Headers extra = {})
      : status(status_code), body(std::move(body_text)), head_delay(head), body_delay(body_wait),
        headers(std::move(extra)) {}

  int status = 200;
  std::string body;  // sent as application/json (when not empty)
  std::chrono::milliseconds head_delay{0};  // before anything is sent
  std::chrono::milliseconds body_delay{0};  // after the head, before the body
  Headers headers;  // e.g. Location
  // Spaces streamed after `body` (announced in the length): a hostile
  // service's huge reply, made as it is sent. It stops when the client
  // hangs up.
  std::size_t trailing_bytes = 0;
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string body;
  std::multimap<std::string, std::string> headers;  // names in lower case

  [[nodiscard]] std::string header(const std::string& lower_name) const;
  [[nodiscard]] bool has_header(const std::string& lower_name) const;
};

class LocalSigninService {
 public:
  enum class Transport { Tls, Plain };

  explicit LocalSigninService(Transport transport = Transport::Tls);
  // A second service on another address (e.g. "127.0.0.2"), under the CA of
  // `trusted_with`, so that a client of that one trusts this one too.
  LocalSigninService(const LocalSigninService& trusted_with, std::string host);
  LocalSigninService(const LocalSigninService&) = delete;
  LocalSigninService& operator=(const LocalSigninService&) = delete;
  ~LocalSigninService();

  // "https://HOST:PORT" (or http:// for Plain); HOST is 127.0.0.1 unless given.
  [[nodiscard]] std::string base() const;
  [[nodiscard]] int port() const { return port_; }
  // The PEM file of the CA that signed the service's certificate.
  [[nodiscard]] const std::filesystem::path& ca_file() const { return ca_file_; }

  // Client options for this service: its base, its CA, and the given
  // time-outs (the program's own by default).
  [[nodiscard]] shared_signin::HttpClientOptions client_options(
      std::chrono::milliseconds head_timeout = std::chrono::milliseconds(8000),
      std::chrono::milliseconds body_timeout = std::chrono::milliseconds(8000)) const;

  // The standing reply of a path (POST or GET); unknown paths get 404.
  void reply(const std::string& path, ScriptedReply reply);
  // A one-time reply, used before the standing one, in the order queued.
  void queue(const std::string& path, ScriptedReply reply);

  [[nodiscard]] std::vector<RecordedRequest> requests() const;
  [[nodiscard]] std::vector<RecordedRequest> requests_to(const std::string& path) const;
  void clear_requests();

 private:
  void listen();
  ScriptedReply next_reply(const std::string& path);
  // Sleeps, but wakes when the service stops.
  void pause(std::chrono::milliseconds delay);

  TempDir files_;
  std::filesystem::path ca_file_;
  std::string ca_key_pem_;  // to sign the certificate of a second service
  std::string host_ = "127.0.0.1";
  Transport transport_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::map<std::string, ScriptedReply> standing_;
  std::map<std::string, std::deque<ScriptedReply>> queued_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace signin_testsupport

#include "signin_testsupport/local_service.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <stdexcept>

namespace signin_testsupport {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert make_cert(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key, long serial,
               bool is_ca) {
  Cert cert(X509_new());
  check(cert != nullptr, "new");
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (is_ca) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), signer, NID_subject_alt_name, ("IP:" + common_name).c_str());
  }
  check(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "sign");
  return cert;
}

void write_pem(const std::filesystem::path& path, X509* cert) {
  FILE* f = std::fopen(path.c_str(), "w");
  check(f != nullptr, "write");
  PEM_write_X509(f, cert);
  std::fclose(f);
}

std::string key_pem(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key out");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

Key read_key(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  check(bio != nullptr, "key in");
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  check(key != nullptr, "key in");
  return key;
}

Cert read_cert(const std::filesystem::path& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  check(f != nullptr, "read");
  Cert cert(PEM_read_X509(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  check(cert != nullptr, "read");
  return cert;
}

// A TLS server for `host` with a fresh certificate from the CA.
std::unique_ptr<httplib::Server> tls_server(X509* ca, EVP_PKEY* ca_key, const std::string& host) {
  static std::atomic<long> serial{2};
  Key server_key(EVP_EC_gen("P-256"));
  check(server_key != nullptr, "key");
  Cert server = make_cert(server_key.get(), host, ca, ca_key, serial++, false);
  return std::make_unique<httplib::SSLServer>(server.get(), server_key.get());
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

std::string RecordedRequest::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

bool RecordedRequest::has_header(const std::string& lower_name) const { return headers.count(lower_name) > 0; }

LocalSigninService::LocalSigninService(Transport transport) : files_("halvo-signin-service"), transport_(transport) {
  if (transport == Transport::Tls) {
    Key ca_key(EVP_EC_gen("P-256"));
    check(ca_key != nullptr, "key");
    Cert ca = make_cert(ca_key.get(), "Halvo test CA", nullptr, nullptr, 1, true);
    ca_file_ = files_.path() / "ca.pem";
    write_pem(ca_file_, ca.get());
    ca_key_pem_ = key_pem(ca_key.get());
    server_ = tls_server(ca.get(), ca_key.get(), host_);
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  listen();
}

LocalSigninService::LocalSigninService(const LocalSigninService& trusted_with, std::string host)
    : files_("halvo-signin-service"),
      ca_file_(trusted_with.ca_file_),
      ca_key_pem_(trusted_with.ca_key_pem_),
      host_(std::move(host)),
      transport_(Transport::Tls) {
  check(!ca_key_pem_.empty(), "a second service needs a TLS one");
  Key ca_key = read_key(ca_key_pem_);
  Cert ca = read_cert(ca_file_);
  server_ = tls_server(ca.get(), ca_key.get(), host_);
  listen();
}

void LocalSigninService::listen() {
  check(server_->is_valid(), "server");

  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest recorded{req.method, req.path, req.body, {}};
    for (const auto& [name, value] : req.headers) recorded.headers.emplace(lower(name), value);
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(recorded));
    }
    ScriptedReply reply = next_reply(req.path);
    pause(reply.head_delay);
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    if (reply.body.empty() && reply.trailing_bytes == 0) return;
    if (reply.trailing_bytes > 0) {
      // Streamed piece by piece: the service never holds the whole body.
      auto head = std::make_shared<std::string>(reply.body);
      const std::size_t total = head->size() + reply.trailing_bytes;
      res.set_content_provider(total, "application/json",
                               [head](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 if (offset < head->size()) {
                                   return sink.write(head->data() + offset, std::min(length, head->size() - offset));
                                 }
                                 static const std::string spaces(64 * 1024, ' ');
                                 return sink.write(spaces.data(), std::min(length, spaces.size()));
                               });
      return;
    }
    if (reply.body_delay.count() == 0) {
      res.set_content(reply.body, "application/json");
      return;
    }
    // The head goes out first; the body follows after the delay.
    auto body = std::make_shared<std::string>(reply.body);
    const auto delay = reply.body_delay;
    res.set_content_provider(body->size(), "application/json",
                             [this, body, delay](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               if (offset == 0) pause(delay);
                               sink.write(body->data() + offset, length);
                               return true;
                             });
  };
  server_->Post(R"(/.*)", handle);
  server_->Get(R"(/.*)", handle);
  port_ = server_->bind_to_any_port(host_);
  check(port_ > 0, "bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Until the loop runs, stop() would not reach it.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LocalSigninService::~LocalSigninService() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string LocalSigninService::base() const {
  return std::string(transport_ == Transport::Tls ? "https" : "http") + "://" + host_ + ":" + std::to_string(port_);
}

shared_signin::HttpClientOptions LocalSigninService::client_options(std::chrono::milliseconds head_timeout,
                                                                   std::chrono::milliseconds body_timeout) const {
  shared_signin::HttpClientOptions options;
  options.base = base();
  options.ca_file = ca_file_;
  options.head_timeout = head_timeout;
  options.body_timeout = body_timeout;
  return options;
}

void LocalSigninService::reply(const std::string& path, ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  standing_[path] = std::move(reply);
}

void LocalSigninService::queue(const std::string& path, ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  queued_[path].push_back(std::move(reply));
}

std::vector<RecordedRequest> LocalSigninService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> LocalSigninService::requests_to(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

void LocalSigninService::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

ScriptedReply LocalSigninService::next_reply(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (auto q = queued_.find(path); q != queued_.end() && !q->second.empty()) {
    ScriptedReply r = std::move(q->second.front());
    q->second.pop_front();
    return r;
  }
  if (auto s = standing_.find(path); s != standing_.end()) return s->second;
  return ScriptedReply(404);
}

void LocalSigninService::pause(std::chrono::milliseconds delay) {
  if (delay.count() <= 0) return;
  std::unique_lock lock(mutex_);
  stopping_cv_.wait_for(lock, delay, [this] { return stopping_; });
}

}  // namespace signin_testsupport

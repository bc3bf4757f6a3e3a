/*
 * Builds a server-side TLS context from a PEM certificate chain and its key, or gives back one
 * line of text that says what failed. tls_context sets the protocol floor, options and suites
 * first, then loads the chain, then the key, and last checks that the two match. When a load
 * fails, reason turns OpenSSL's error queue or errno into the end of that line.
 */
#include "http/tls.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace service {

namespace {

constexpr const char* TLS12_SUITES =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* TLS13_SUITES =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";

// OpenSSL's reason for the last failure, or the system's when the file cannot be opened.
std::string reason(const std::filesystem::path& file) {
  // Opening the file again tells a path problem, which errno explains, from a content problem,
  // which OpenSSL's queue explains.
  if (std::FILE* opened = std::fopen(file.c_str(), "rb")) {
    std::fclose(opened);
  } else {
    ERR_clear_error();
    return std::strerror(errno);
  }
  const unsigned long error = ERR_peek_error();
  ERR_clear_error();
  // A zero code, or one OpenSSL has no text for, yields null and falls through to the fixed
  // wording.
  const char* text = error != 0 ? ERR_reason_error_string(error) : nullptr;
  return text ? text : "not a PEM file of that kind";
}

}  // namespace

std::expected<boost::asio::ssl::context, std::string> tls_context(
    const std::filesystem::path& certificate, const std::filesystem::path& key) {
  boost::asio::ssl::context context(boost::asio::ssl::context::tls_server);
  SSL_CTX* native = context.native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_options(
      native, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  // Idle connections give their record buffers back: a thousand held-open connections must
  // not cost a thousand pairs of 16 KiB buffers.
  SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS);
  if (SSL_CTX_set_cipher_list(native, TLS12_SUITES) != 1 ||
      SSL_CTX_set_ciphersuites(native, TLS13_SUITES) != 1) {
    return std::unexpected("this OpenSSL offers none of the required cipher suites");
  }
  // Stale entries left on this thread's queue would otherwise be reported as the cause of a failed
  // load.
  ERR_clear_error();
  if (SSL_CTX_use_certificate_chain_file(native, certificate.c_str()) != 1) {
    return std::unexpected("cannot load the certificate " + certificate.string() + ": " +
                           reason(certificate));
  }
  if (SSL_CTX_use_PrivateKey_file(native, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    return std::unexpected("cannot load the key " + key.string() + ": " + reason(key));
  }
  if (SSL_CTX_check_private_key(native) != 1) {
    ERR_clear_error();
    return std::unexpected("the key " + key.string() + " does not belong to the certificate " +
                           certificate.string());
  }
  return context;
}

}  // namespace service

// The service's TLS settings: TLS 1.3, and TLS 1.2 with forward-secret AEAD suites only
// (ECDHE with AES-GCM or ChaCha20-Poly1305), the server's order of preference.
#pragma once

#include <boost/asio/ssl/context.hpp>

#include <expected>
#include <filesystem>
#include <string>

namespace service {

// A server context with the certificate chain and its key; on failure a line that says which
// file failed and why.
std::expected<boost::asio::ssl::context, std::string> tls_context(
    const std::filesystem::path& certificate, const std::filesystem::path& key);

}  // namespace service

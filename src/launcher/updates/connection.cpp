// The service connection over libcurl: one easy handle per Connection, so that every request of a
// job reuses the same TLS connection while the service keeps it open.
#include "updates/connection.hpp"

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <utility>

#include "constants.hpp"
#include "quillmere/owned.hpp"

namespace launcher::updates {

namespace {

using Easy = quillmere::Owned<CURL, &curl_easy_cleanup>;
using Slist = quillmere::Owned<curl_slist, &curl_slist_free_all>;

// libcurl's global set-up is not safe to race with other threads' first use: done once, on the
// first connection of the process.
bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

// OPENSSL_free is a macro; Owned needs a function.
void openssl_free(void* memory) {
  OPENSSL_free(memory);
}

// True when `pem` is one or more certificates and nothing else. PEM_read_bio_X509 would skip
// blocks of other kinds (a private key pasted in by mistake), so each block is read by name.
bool certificates_read(std::string_view pem) {
  quillmere::Owned<BIO, &BIO_free> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return false;
  int certificates = 0;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    const int read = PEM_read_bio(bio.get(), &name, &header, &data, &length);
    const quillmere::Owned<char, &openssl_free> owned_name(name);
    const quillmere::Owned<char, &openssl_free> owned_header(header);
    const quillmere::Owned<unsigned char, &openssl_free> owned_data(data);
    if (read != 1) {
      // Only "no further block" is the end; a block that breaks off or does not decode is not.
      const unsigned long reason = ERR_peek_last_error();
      if (ERR_GET_LIB(reason) != ERR_LIB_PEM || ERR_GET_REASON(reason) != PEM_R_NO_START_LINE) {
        certificates = 0;
      }
      break;
    }
    if (std::string_view(name) != "CERTIFICATE") {
      certificates = 0;
      break;
    }
    const unsigned char* cursor = data;
    const quillmere::Owned<X509, &X509_free> cert(d2i_X509(nullptr, &cursor, length));
    if (!cert || cursor != data + length) {
      certificates = 0;
      break;
    }
    ++certificates;
  }
  // The end of the text leaves its reason queued on this thread too, where later TLS work would
  // find it.
  ERR_clear_error();
  return certificates > 0;
}

// The state of the one transfer in progress, seen by the header and write callbacks.
struct Transfer {
  const Request* request = nullptr;
  CURL* easy = nullptr;
  long status = 0;
  bool head_complete = false;  // the final (non-1xx) status and its headers have arrived
  bool stopped = false;        // our own callback ended the transfer: never a failure
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    transfer.head_complete = false;
    return length;
  }
  // Only the blank line that ends a head counts; one after trailers changes nothing.
  if ((line != "\r\n" && line != "\n") || transfer.head_complete) return length;
  long status = 0;
  curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) return length;  // an interim answer; the real one follows
  transfer.status = status;
  transfer.head_complete = true;
  const Request& request = *transfer.request;
  if (!request.wants_body || !request.wants_body(status)) {
    transfer.stopped = true;
    return 0;  // ends the transfer without reading the body
  }
  return length;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (!transfer.head_complete || !transfer.request->on_body) {
    transfer.stopped = true;
    return 0;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  for (std::size_t done = 0; done < length;) {
    const std::size_t piece = std::min(MAX_READ, length - done);
    if (transfer.request->on_body(std::span(bytes + done, piece)) == BodyRead::Stop) {
      transfer.stopped = true;
      return 0;
    }
    done += piece;
  }
  return length;
}

// Every setting of a handle that does not change between requests: the pinned trust, https only,
// no redirects, the connect limit, the buffer size and our callbacks.
bool configure(CURL* e, std::string_view ca_pem, const Limits& limits) {
  // The pinned CA is the only trust anchor. The blob alone is not enough: the default bundle and
  // folder compiled into libcurl would still be searched for issuers unless both are cleared.
  std::string pem(ca_pem);  // curl copies the blob; it needs no lasting storage here
  curl_blob blob{pem.data(), pem.size(), CURL_BLOB_COPY};
  bool ok = curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_CAINFO, nullptr) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_CAPATH, nullptr) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                              static_cast<long>(limits.connect.count())) == CURLE_OK;
  // The one buffer size not left at libcurl's default (16 KiB): bench-install measured the
  // download of a 128 MiB artifact about a third faster with reads of MAX_READ bytes.
  ok = ok && curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(MAX_READ)) == CURLE_OK;
  // Job threads must not receive the signals libcurl would otherwise use for name look-up limits.
  ok = ok && curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  // A proxy named in the environment answers CONNECT before the service says anything. That
  // answer must not reach on_header, which would take it (with no status of the service's) for
  // the service's own and end the transfer; a proxy that refuses is then a transport failure.
  ok = ok && curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_write) == CURLE_OK;
  return ok;
}

// The settings of one request on a configured handle. `headers` must outlive the transfer.
bool prepare(CURL* e, const Request& request, const Limits& limits, Transfer& transfer,
             Slist& headers) {
  for (const std::string& header : request.headers) {
    curl_slist* grown = curl_slist_append(headers.get(), header.c_str());
    if (grown == nullptr) return false;
    static_cast<void>(headers.release());
    headers.reset(grown);
  }
  bool ok = curl_easy_setopt(e, CURLOPT_URL, request.url.c_str()) == CURLE_OK;
  if (request.method == Method::Post) {
    ok = ok && curl_easy_setopt(e, CURLOPT_POST, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                                static_cast<curl_off_t>(request.body.size())) == CURLE_OK;
    // Never null: libcurl would then read the body from standard input.
    const char* body = request.body.empty() ? "" : request.body.data();
    ok = ok && curl_easy_setopt(e, CURLOPT_POSTFIELDS, body) == CURLE_OK;
  } else {
    ok = ok && curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  }
  // Set on every request: the handle keeps the previous request's limits otherwise.
  const bool download = request.bound == Bound::Download;
  const auto whole = download ? limits.download : limits.exchange;
  ok = ok && curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(whole.count())) == CURLE_OK;
  ok = ok &&
       curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, download ? limits.stall_bytes : 0L) == CURLE_OK;
  ok = ok &&
       curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                        download ? static_cast<long>(limits.stall_window.count()) : 0L) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
  return ok;
}

// Nothing of a request may outlive it inside the handle.
void clear(CURL* e) {
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, nullptr);
}

std::expected<Response, Failure> outcome(CURLcode code, const Transfer& transfer) {
  if (code == CURLE_OK && transfer.head_complete) {
    return Response{.status = transfer.status, .body_complete = true};
  }
  if (transfer.stopped && transfer.head_complete) {
    return Response{.status = transfer.status, .body_complete = false};
  }
  if (transfer.head_complete) return std::unexpected(Failure::Interrupted);
  return std::unexpected(Failure::NoResponse);
}

}  // namespace

struct Connection::Impl {
  std::string origin;
  Limits limits;
  std::string ca_pem;
  Easy easy;
};

std::expected<Connection, Message> Connection::open() {
  return open(std::string(SERVICE_ORIGIN), CA_PEM);
}

std::expected<Connection, Message> Connection::open(std::string origin, std::string_view ca_pem,
                                                    const Limits& limits) {
  if (!certificates_read(ca_pem)) return std::unexpected(message::RELEASE_VERIFICATION_FAILED);
  // Without curl there is no client at all; the job reports it the way it reports an unusable
  // trust anchor, since no request could be made safely.
  if (!curl_ready()) return std::unexpected(message::RELEASE_VERIFICATION_FAILED);
  Easy easy(curl_easy_init());
  if (!easy) return std::unexpected(message::RELEASE_VERIFICATION_FAILED);

  auto impl = std::make_unique<Impl>();
  impl->origin = std::move(origin);
  impl->limits = limits;
  impl->ca_pem = std::string(ca_pem);
  if (!configure(easy.get(), impl->ca_pem, limits)) {
    return std::unexpected(message::RELEASE_VERIFICATION_FAILED);
  }
  impl->easy = std::move(easy);
  return Connection(std::move(impl));
}

const std::string& Connection::origin() const {
  return impl_->origin;
}

std::expected<Response, Failure> Connection::send(const Request& request) {
  CURL* e = impl_->easy.get();
  Transfer transfer{.request = &request, .easy = e};
  Slist headers;
  const bool ok = prepare(e, request, impl_->limits, transfer, headers);
  const CURLcode code = ok ? curl_easy_perform(e) : CURLE_FAILED_INIT;
  clear(e);
  if (!ok && !transfer.head_complete) return std::unexpected(Failure::NoResponse);
  return outcome(code, transfer);
}

std::expected<void, Failure> Connection::send_parallel(
    std::size_t width, const std::function<std::optional<Request>()>& next,
    const std::function<bool(const Request&, const std::expected<Response, Failure>&)>& done,
    const std::function<bool()>& cancelled) {
  using Multi = quillmere::Owned<CURLM, &curl_multi_cleanup>;
  struct Slot {
    Easy easy;
    std::optional<Request> request;
    Transfer transfer;
    Slist headers;
  };
  Multi multi(curl_multi_init());
  if (!multi) return std::unexpected(Failure::NoResponse);
  // One connection per transfer, kept alive from one request to the next.
  curl_multi_setopt(multi.get(), CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(width));
  curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, static_cast<long>(width));
  std::vector<std::unique_ptr<Slot>> slots;
  for (std::size_t i = 0; i < width; ++i) {
    auto slot = std::make_unique<Slot>();
    slot->easy.reset(curl_easy_init());
    if (!slot->easy || !configure(slot->easy.get(), impl_->ca_pem, impl_->limits)) {
      return std::unexpected(Failure::NoResponse);
    }
    curl_easy_setopt(slot->easy.get(), CURLOPT_PRIVATE, slot.get());
    slots.push_back(std::move(slot));
  }
  bool more = true;
  bool stopped = false;
  std::size_t running = 0;
  // Removes every transfer still in flight; the slots are freed after the multi handle lets go.
  const auto detach_all = [&] {
    for (auto& slot : slots) {
      if (slot->request) curl_multi_remove_handle(multi.get(), slot->easy.get());
      clear(slot->easy.get());
      slot->request.reset();
    }
  };
  for (;;) {
    for (auto& slot : slots) {
      if (slot->request || !more || stopped) continue;
      slot->request = next();
      if (!slot->request) {
        more = false;
        break;
      }
      slot->transfer = Transfer{.request = &*slot->request, .easy = slot->easy.get()};
      slot->headers.reset(nullptr);
      if (!prepare(slot->easy.get(), *slot->request, impl_->limits, slot->transfer,
                   slot->headers) ||
          curl_multi_add_handle(multi.get(), slot->easy.get()) != CURLM_OK) {
        detach_all();
        return std::unexpected(Failure::NoResponse);
      }
      ++running;
    }
    if (running == 0) break;
    int active = 0;
    if (curl_multi_perform(multi.get(), &active) != CURLM_OK) {
      detach_all();
      return std::unexpected(Failure::NoResponse);
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      Slot* slot = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&slot));
      const CURLcode code = message->data.result;
      curl_multi_remove_handle(multi.get(), slot->easy.get());
      clear(slot->easy.get());
      --running;
      const Request finished = std::move(*slot->request);
      const auto result = outcome(code, slot->transfer);
      slot->request.reset();
      if (!done(finished, result)) stopped = true;
    }
    if (stopped || (cancelled && cancelled())) {
      detach_all();
      return {};
    }
    if (running > 0 && active > 0) {
      curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr);
    }
  }
  return {};
}

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

std::optional<Message> update_refusal(const std::expected<Response, Failure>& response) {
  if (!response) {
    return response.error() == Failure::Interrupted ? message::DOWNLOAD_INTERRUPTED
                                                    : message::CANNOT_REACH_UPDATE_SERVICE;
  }
  if (response->status == 401 || response->status == 403) {
    return message::SESSION_EXPIRED_SIGN_IN_AGAIN;
  }
  if (response->status != 200) return message::RELEASE_UNAVAILABLE;
  return std::nullopt;
}

}  // namespace launcher::updates

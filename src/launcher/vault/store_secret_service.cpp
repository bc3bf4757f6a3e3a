// The credential store on Linux: libsecret against the Secret Service of the session bus.
// Implements read, store and remove on one item of the default collection, addressed by the
// attributes "service" and "account". Lacks: unlocking (a locked collection is a failure; this
// code never asks for a prompt) and collection creation (no default collection is a failure).
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "quillmere/owned.hpp"
#include "vault/store.hpp"

namespace launcher::vault::native {

namespace {

// Every operation as a whole gets this long; then it is cancelled and counts as a failure. A
// D-Bus call's own default is 25 s, and a prompt that someone else raised waits forever.
constexpr std::chrono::milliseconds BUDGET{5000};

const char* const LABEL = "Quillmere saved login";

// Attributes only: the item stays findable by service and account alone (as other tools look it
// up), whatever schema name an older or other writer recorded.
const SecretSchema SCHEMA = {"com.ferrow.quillmere.launcher",
                             SECRET_SCHEMA_DONT_MATCH_NAME,
                             {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                              {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                              {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                             0,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr};

template <class T>
using Object = quillmere::Owned<T, &g_object_unref>;
using Table = quillmere::Owned<GHashTable, &g_hash_table_unref>;
using Value = quillmere::Owned<SecretValue, &secret_value_unref>;

// Owns whatever a call left in it; the text of an error is never shown or logged.
class Error {
 public:
  Error() = default;
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  ~Error() {
    if (error_) g_error_free(error_);
  }
  GError** out() { return &error_; }
  bool set() const { return error_ != nullptr; }

 private:
  GError* error_ = nullptr;
};

// A list of items as searches return it, each item holding a reference.
void free_items(GList* list) {
  g_list_free_full(list, g_object_unref);
}
using Items = quillmere::Owned<GList, &free_items>;

// Cancels the operation's calls when the budget runs out. The watchdog is joined before the
// cancellable goes, so it never touches a freed object.
class Deadline {
 public:
  Deadline()
      : cancellable_(g_cancellable_new()),
        watchdog_([cancellable = cancellable_.get()](std::stop_token stop) {
          std::mutex mutex;
          std::condition_variable_any finished;
          std::unique_lock lock(mutex);
          if (!finished.wait_for(lock, stop, BUDGET, [&] { return stop.stop_requested(); })) {
            g_cancellable_cancel(cancellable);
          }
        }) {}
  GCancellable* cancellable() const { return cancellable_.get(); }

 private:
  Object<GCancellable> cancellable_;
  std::jthread watchdog_;
};

// GLib finds the session bus from DBUS_SESSION_BUS_ADDRESS, else from the "bus" socket in the
// user's runtime folder, else by autolaunching a new bus through dbus-launch. The last would
// start a stray bus (and with it a keyring daemon) behind the player's back: without either of
// the first two there is no store to talk to.
bool session_bus_configured() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const std::string socket = std::string(g_get_user_runtime_dir()) + "/bus";
  struct stat info {};
  return ::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// An open Secret Service with its unlocked default collection, for one operation.
struct Store {
  Object<GDBusConnection> bus;
  Object<SecretService> service;
  Object<SecretCollection> collection;
};

std::optional<Store> open_default(GCancellable* cancellable) {
  if (!session_bus_configured()) return std::nullopt;
  Store store;
  Error error;
  store.bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, error.out()));
  if (!store.bus) return std::nullopt;
  // The shared session connection ends the whole process by default when the bus goes away;
  // a vanished keyring must only make this operation fail.
  g_dbus_connection_set_exit_on_close(store.bus.get(), FALSE);
  // A private service object (not libsecret's process-wide one), so no state outlives the call.
  store.service.reset(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE,
                                               cancellable, error.out()));
  if (!store.service) return std::nullopt;
  g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(store.service.get()),
                                   static_cast<gint>(BUDGET.count()));
  store.collection.reset(
      secret_collection_for_alias_sync(store.service.get(), SECRET_COLLECTION_DEFAULT,
                                       SECRET_COLLECTION_NONE, cancellable, error.out()));
  if (!store.collection) return std::nullopt;
  g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(store.collection.get()),
                                   static_cast<gint>(BUDGET.count()));
  // A locked collection hides its items: a search would answer "none", which must not pass
  // for "no saved login". Unlocking needs a prompt, which this code never raises.
  if (secret_collection_get_locked(store.collection.get())) return std::nullopt;
  return store;
}

Table attributes(const std::string& service, const std::string& account) {
  Table table(g_hash_table_new(g_str_hash, g_str_equal));
  // The table borrows the texts; both strings outlive every use of it.
  g_hash_table_insert(table.get(), const_cast<char*>("service"),
                      const_cast<char*>(service.c_str()));
  g_hash_table_insert(table.get(), const_cast<char*>("account"),
                      const_cast<char*>(account.c_str()));
  return table;
}

// Every matching item of the collection, locked ones included so that they can be noticed.
std::optional<Items> find(const Store& store, std::string_view service, std::string_view account,
                          GCancellable* cancellable) {
  const std::string service_text(service);
  const std::string account_text(account);
  const Table query = attributes(service_text, account_text);
  Error error;
  Items items(secret_collection_search_sync(store.collection.get(), &SCHEMA, query.get(),
                                            SECRET_SEARCH_ALL, cancellable, error.out()));
  if (!items && error.set()) return std::nullopt;
  for (GList* node = items.get(); node; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    if (secret_item_get_locked(item)) return std::nullopt;
    g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(item), static_cast<gint>(BUDGET.count()));
  }
  return items;
}

}  // namespace

std::expected<std::optional<std::string>, Message> read(std::string_view service,
                                                        std::string_view account) {
  const Deadline deadline;
  const auto store = open_default(deadline.cancellable());
  if (!store) return std::unexpected(message::SAVED_LOGIN_UNAVAILABLE);
  const auto items = find(*store, service, account, deadline.cancellable());
  if (!items) return std::unexpected(message::SAVED_LOGIN_UNAVAILABLE);
  if (!*items) return std::nullopt;
  auto* item = static_cast<SecretItem*>(items->get()->data);
  Error error;
  if (!secret_item_load_secret_sync(item, deadline.cancellable(), error.out())) {
    return std::unexpected(message::SAVED_LOGIN_UNAVAILABLE);
  }
  const Value value(secret_item_get_secret(item));
  if (!value) return std::unexpected(message::SAVED_LOGIN_UNAVAILABLE);
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return std::optional<std::string>(bytes ? std::string(bytes, length) : std::string());
}

std::expected<void, Message> store(std::string_view service, std::string_view account,
                                   std::string_view data) {
  const Deadline deadline;
  const auto opened = open_default(deadline.cancellable());
  if (!opened) return std::unexpected(message::COULD_NOT_SAVE_LOGIN);
  const auto items = find(*opened, service, account, deadline.cancellable());
  if (!items) return std::unexpected(message::COULD_NOT_SAVE_LOGIN);
  const Value value(secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain"));
  Error error;
  if (!*items) {
    const std::string service_text(service);
    const std::string account_text(account);
    const Table fields = attributes(service_text, account_text);
    // Replace, not add: two jobs saving at once (an abandoned one and its successor) must still
    // leave one item, and the daemon settles that race where this code cannot.
    const Object<SecretItem> created(
        secret_item_create_sync(opened->collection.get(), &SCHEMA, fields.get(), LABEL, value.get(),
                                SECRET_ITEM_CREATE_REPLACE, deadline.cancellable(), error.out()));
    if (!created) return std::unexpected(message::COULD_NOT_SAVE_LOGIN);
    return {};
  }
  GList* first = items->get();
  if (!secret_item_set_secret_sync(static_cast<SecretItem*>(first->data), value.get(),
                                   deadline.cancellable(), error.out())) {
    return std::unexpected(message::COULD_NOT_SAVE_LOGIN);
  }
  // Keep the one item: duplicates (left by some other writer) could shadow the new data.
  for (GList* node = first->next; node; node = node->next) {
    Error ignored;
    (void)secret_item_delete_sync(static_cast<SecretItem*>(node->data), deadline.cancellable(),
                                  ignored.out());
  }
  return {};
}

std::expected<void, Message> remove(std::string_view service, std::string_view account) {
  const Deadline deadline;
  const auto store = open_default(deadline.cancellable());
  if (!store) return std::unexpected(message::COULD_NOT_REMOVE_LOGIN);
  const auto items = find(*store, service, account, deadline.cancellable());
  if (!items) return std::unexpected(message::COULD_NOT_REMOVE_LOGIN);
  for (GList* node = items->get(); node; node = node->next) {
    Error error;
    if (!secret_item_delete_sync(static_cast<SecretItem*>(node->data), deadline.cancellable(),
                                 error.out())) {
      return std::unexpected(message::COULD_NOT_REMOVE_LOGIN);
    }
  }
  return {};
}

}  // namespace launcher::vault::native

// The table's Secret Service backend: gnome-keyring on a private bus of each test process,
// started by tests/support/with-secret-service, seen through secret-tool and gdbus (keyring.hpp).
// The failure a process stages is named by QUILLMERE_VAULT_FAULT, set by CTest together with
// the environment that makes it real (CMakeLists.txt); without it, a private keyring is locked.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string_view>

#include "backend.hpp"
#include "keyring.hpp"

namespace vault_test::backend {
namespace {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// Drops every method call that reaches the connection: a daemon that never answers.
GDBusMessage* swallow_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    g_object_unref(message);
    return nullptr;
  }
  return message;
}

// Owns org.freedesktop.secrets on the private bus (started by with-secret-service --no-daemon)
// and never answers; each operation must give up once its time budget is spent. The connection
// stays open until the process ends.
bool own_the_service_silently() {
  static std::unique_ptr<GDBusConnection, ObjectUnref> silent;
  const char* address = ::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr) return false;
  GError* error = nullptr;
  silent.reset(g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  if (!silent) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return false;
  }
  GVariant* owned = g_dbus_connection_call_sync(
      silent.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (owned == nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return false;
  }
  guint32 reply = 0;
  g_variant_get(owned, "(u)", &reply);
  g_variant_unref(owned);
  if (reply != 1u) return false;  // not the primary owner
  g_dbus_connection_add_filter(silent.get(), swallow_calls, nullptr, nullptr);
  return true;
}

}  // namespace

bool ready() {
  return private_keyring();
}

void clear() {
  clear_items();
}

bool put(std::string_view data) {
  return store_item(data);
}

std::optional<std::string> data() {
  return lookup_item();
}

int count() {
  return count_items();
}

std::optional<bool> asked() {
  return std::nullopt;
}

bool settled() {
  return true;
}

std::vector<Fault> faults() {
  const char* staged = ::getenv("QUILLMERE_VAULT_FAULT");
  const std::string_view fault = staged ? staged : "";
  // No usable store: the environment (no bus, or a bus without a daemon) already makes it so.
  if (fault == "no_store") return {{"no_store", [] { return true; }}};
  if (fault == "silent_store") return {{"silent_store", own_the_service_silently}};
  // Locking cannot be undone without a prompt: CTest gives each locked test a keyring of its own.
  if (private_keyring()) return {{"locked", lock_default_collection}};
  return {};
}

}  // namespace vault_test::backend

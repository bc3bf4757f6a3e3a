// The vault with no usable Secret Service: no session bus, a bus with no daemon, a daemon that
// never answers. Every store operation must fail (not answer "no saved login") and return.
// CTest runs each case in its own process, with the environment set up in CMakeLists.txt and
// QUILLMERE_VAULT_EXPECT_NO_STORE=1 set, so that none of this ever runs against a real keyring.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "keyring.hpp"
#include "messages.hpp"
#include "quillmere/session.hpp"
#include "support/temp_folder.hpp"
#include "vault/vault.hpp"

namespace {

using launcher::vault::Vault;
namespace message = launcher::message;

const quillmere::Login ADA{"Ada_1", "secret words"};

bool expect_no_store() {
  return ::getenv("QUILLMERE_VAULT_EXPECT_NO_STORE") != nullptr;
}

void expect_every_operation_to_fail() {
  const quillmere::test::TempFolder root("vault");
  const Vault vault(root.path());
  vault_test::write_file(vault.remember_path(), "on");

  const auto loaded = vault.load();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), message::SAVED_LOGIN_UNAVAILABLE);

  const auto saved = vault.save(ADA);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), message::COULD_NOT_SAVE_LOGIN);
  EXPECT_EQ(vault_test::read_file(vault.remember_path()), "on");

  const auto forgotten = vault.forget(launcher::vault::Forget::ByPlayer);
  ASSERT_FALSE(forgotten.has_value());
  EXPECT_EQ(forgotten.error(), message::COULD_NOT_REMOVE_LOGIN);
  EXPECT_EQ(vault_test::read_file(vault.remember_path()), "off");
}

// No session bus at all (the environment is set by CTest), or a bus without a Secret Service.
TEST(NoStore, EveryOperationFails) {
  if (!expect_no_store()) GTEST_SKIP() << "needs the environment that CTest sets";
  expect_every_operation_to_fail();
}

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
// and never answers; each operation must give up once its time budget is spent.
TEST(SilentStore, EveryOperationFailsAndReturns) {
  if (!expect_no_store()) GTEST_SKIP() << "needs the environment that CTest sets";
  const char* address = ::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(address, nullptr);
  GError* error = nullptr;
  const std::unique_ptr<GDBusConnection, ObjectUnref> silent(g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  ASSERT_TRUE(silent) << error->message;
  GVariant* owned = g_dbus_connection_call_sync(
      silent.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  ASSERT_NE(owned, nullptr) << error->message;
  guint32 reply = 0;
  g_variant_get(owned, "(u)", &reply);
  g_variant_unref(owned);
  ASSERT_EQ(reply, 1u);  // primary owner
  g_dbus_connection_add_filter(silent.get(), swallow_calls, nullptr, nullptr);

  expect_every_operation_to_fail();
  g_dbus_connection_close_sync(silent.get(), nullptr, nullptr);
}

}  // namespace

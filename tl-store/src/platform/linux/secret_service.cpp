// The Linux credential store: the freedesktop Secret Service (GNOME Keyring, KWallet) on the
// session bus, through libsecret. Entries carry the attributes service and account.
#include <libsecret/secret.h>

#include <cstring>
#include <memory>
#include <string>

#include "tl/store/credential_store.hpp"
#include "tl/store/kv.hpp"

namespace tl::store {
namespace {

// Items are matched only by the service and account attributes. SECRET_SCHEMA_DONT_MATCH_NAME also
// matches items that were stored under a different schema name.
const SecretSchema kSchema = {"org.freedesktop.Secret.Generic",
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

// The well-known bus name probed by missing_service.
constexpr char kServiceName[] = "org.freedesktop.secrets";

// Owns the GError that libsecret or GDBus calls fill in and frees it when the scope ends. text
// gives "unknown error" when no error was set.
struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() { g_clear_error(&error); }
  std::string text() const { return error ? error->message : "unknown error"; }
};

// reply is the "(as)" tuple from ListActivatableNames. Child 0 is the name array, and "&s" borrows
// each string without copying it.
bool list_contains(GVariant* reply, const char* name) {
  GVariant* names = g_variant_get_child_value(reply, 0);
  bool found = false;
  const gsize n = g_variant_n_children(names);
  for (gsize i = 0; i < n && !found; ++i) {
    const gchar* s = nullptr;
    g_variant_get_child(names, i, "&s", &s);
    found = s != nullptr && std::strcmp(s, name) == 0;
  }
  g_variant_unref(names);
  return found;
}

// Why there is no Secret Service, or nothing when one runs or can be started on demand.
std::optional<std::string> missing_service() {
  ErrorHolder err;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err.error);
  if (bus == nullptr) return "no session bus: " + err.text();
  std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> hold(bus, g_object_unref);
  auto call = [&](const char* method, GVariant* params, const char* type) -> GVariant* {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", method, params, G_VARIANT_TYPE(type),
                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err.error);
  };
  if (GVariant* owner = call("NameHasOwner", g_variant_new("(s)", kServiceName), "(b)")) {
    gboolean has = FALSE;
    g_variant_get(owner, "(b)", &has);
    g_variant_unref(owner);
    if (has) return std::nullopt;
  } else {
    return "the session bus did not answer: " + err.text();
  }
  if (GVariant* names = call("ListActivatableNames", nullptr, "(as)")) {
    const bool activatable = list_contains(names, kServiceName);
    g_variant_unref(names);
    if (activatable) return std::nullopt;
  }
  return std::string("no Secret Service (") + kServiceName + ") on the session bus";
}

class SecretServiceStore final : public CredentialStore {
 public:
  // Probes the bus on every call, so a missing service is reported as no_service rather than as a
  // lookup error. A lookup error maps to failed, a null result to no_entry, and anything else to
  // found.
  Read read(const std::string& service, const std::string& account) override {
    Read out;
    if (auto why = missing_service()) {
      out.status = Status::no_service;
      out.message = *why;
      return out;
    }
    ErrorHolder err;
    gchar* secret =
        secret_password_lookup_sync(&kSchema, nullptr, &err.error, "service", service.c_str(),
                                    "account", account.c_str(), nullptr);
    if (err.error != nullptr) {
      out.status = Status::failed;
      out.message = err.text();
    } else if (secret == nullptr) {
      out.status = Status::no_entry;
    } else {
      out.status = Status::found;
      out.secret = crypto::SecretBytes(
          crypto::ByteView(reinterpret_cast<const uint8_t*>(secret), std::strlen(secret)));
    }
    secret_password_free(secret);  // wipes the text
    return out;
  }

  // Throws StoreError when the service is absent or storing fails. The bytes are copied into a
  // std::string to get a NUL-terminated password, and that copy is wiped afterwards.
  void write(const std::string& service, const std::string& account,
             crypto::ByteView secret) override {
    if (auto why = missing_service()) throw StoreError(*why);
    std::string text(reinterpret_cast<const char*>(secret.data()), secret.size());
    const std::string label = service + " " + account;
    ErrorHolder err;
    // Stores into the default collection with the label "<service> <account>". An item with the
    // same attributes is updated instead of being duplicated.
    const gboolean ok = secret_password_store_sync(
        &kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr, &err.error,
        "service", service.c_str(), "account", account.c_str(), nullptr);
    crypto::wipe(text.data(), text.size());
    if (!ok) throw StoreError(err.text());
  }
};

}  // namespace

// SecretServiceStore keeps no state, so each read or write checks the session bus again.
std::unique_ptr<CredentialStore> system_credential_store() {
  return std::make_unique<SecretServiceStore>();
}

}  // namespace tl::store

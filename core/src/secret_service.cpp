/*
 * Keeps secrets as items of the Secret Service, calling libsecret and GLib through pointers
 * resolved at run time. `offered` is the gate: it checks for a session bus, loads the library,
 * connects, asks the bus about the service, and hands out a `SecretService` once all of that has
 * succeeded. The store, lookup and remove methods rely on this, as do the smart pointer deleters,
 * because they reach the loaded functions through `lib()`, which does not check that loading
 * worked. The function table and the schema are statics built on first use and shared by the whole
 * process.
 */
#include "secret_service.hpp"

#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "shared_library.hpp"

namespace quenda {
namespace {

constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr int kBusCallTimeoutMs = 5000;

/// The libsecret and GLib functions used here. libsecret is loaded when a session bus is
/// configured and credentials are wanted, so that other sessions do not load it, GLib, GIO and
/// their dependencies.
struct SecretLibrary {
    // `decltype` takes the exact type from the library's header without evaluating the name, so
    // these members need no link-time reference to the functions.
    decltype(&secret_password_store_sync) password_store_sync = nullptr;
    decltype(&secret_password_lookup_sync) password_lookup_sync = nullptr;
    decltype(&secret_password_clear_sync) password_clear_sync = nullptr;
    decltype(&secret_password_free) password_free = nullptr;
    decltype(&g_bus_get_sync) bus_get_sync = nullptr;
    decltype(&g_dbus_connection_call_sync) dbus_connection_call_sync = nullptr;
    decltype(&g_variant_new) variant_new = nullptr;
    decltype(&g_variant_get) variant_get = nullptr;
    decltype(&g_variant_get_child_value) variant_get_child_value = nullptr;
    decltype(&g_variant_get_strv) variant_get_strv = nullptr;
    decltype(&g_variant_unref) variant_unref = nullptr;
    decltype(&g_object_unref) object_unref = nullptr;
    decltype(&g_error_free) error_free = nullptr;
    decltype(&g_strcmp0) strcmp0 = nullptr;
    decltype(&g_free) free = nullptr;
};

std::optional<SecretLibrary> load_secret_library() {
    auto library = SharedLibrary::open("libsecret-1.so.0");
    if (!library) {
        return std::nullopt;
    }
    SecretLibrary api;
    // The whole list is bound before the loop looks at the first result. One missing symbol
    // rejects the library, so a table that is handed out has no null pointer in it. The GLib names
    // resolve through the same handle because dlsym also searches the dependencies of the library.
    // The pointers outlive the local `library`, which stays loaded.
    for (const auto& bound : {
             library->bind(api.password_store_sync, "secret_password_store_sync"),
             library->bind(api.password_lookup_sync, "secret_password_lookup_sync"),
             library->bind(api.password_clear_sync, "secret_password_clear_sync"),
             library->bind(api.password_free, "secret_password_free"),
             library->bind(api.bus_get_sync, "g_bus_get_sync"),
             library->bind(api.dbus_connection_call_sync, "g_dbus_connection_call_sync"),
             library->bind(api.variant_new, "g_variant_new"),
             library->bind(api.variant_get, "g_variant_get"),
             library->bind(api.variant_get_child_value, "g_variant_get_child_value"),
             library->bind(api.variant_get_strv, "g_variant_get_strv"),
             library->bind(api.variant_unref, "g_variant_unref"),
             library->bind(api.object_unref, "g_object_unref"),
             library->bind(api.error_free, "g_error_free"),
             library->bind(api.strcmp0, "g_strcmp0"),
             library->bind(api.free, "g_free"),
         }) {
        if (!bound) {
            return std::nullopt;
        }
    }
    return api;
}

/// libsecret, loaded once per process; absent when it cannot be loaded.
const std::optional<SecretLibrary>& secret_library() {
    // The static also remembers a failed load, so later calls return the empty result without
    // trying again.
    static const std::optional<SecretLibrary> loaded = load_secret_library();
    return loaded;
}

/// The loaded functions; only for code that runs once `SecretService::offered` found them.
const SecretLibrary& lib() {
    // Dereferencing an empty optional is undefined behaviour, so nothing may call this before
    // `secret_library()` has been seen to hold a value.
    return *secret_library();
}

const SecretSchema& schema() {
    static const SecretSchema instance = [] {
        // Value initialisation zeroes the attribute entries that are not set below; the first one
        // with a null name ends the list for libsecret.
        SecretSchema schema{};
        schema.name = "org.freedesktop.Secret.Generic";
        // Items are found by their attributes alone, as secret-tool and other clients file them.
        schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return schema;
    }();
    return instance;
}

struct ErrorFree {
    void operator()(GError* error) const { lib().error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ObjectUnref {
    void operator()(gpointer object) const { lib().object_unref(object); }
};
using BusPtr = std::unique_ptr<GDBusConnection, ObjectUnref>;

struct VariantUnref {
    void operator()(GVariant* variant) const { lib().variant_unref(variant); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// Takes ownership of `error` and frees it on return, after the message has been copied into the
// result. A null `error` gives the fallback text, and unique_ptr does not call its deleter for
// null.
std::string error_text(GError* error) {
    const ErrorPtr owned(error);
    return owned ? owned->message : "unknown Secret Service error";
}

/// Whether the environment names a session bus: DBUS_SESSION_BUS_ADDRESS, or the socket "bus" in
/// XDG_RUNTIME_DIR that systemd's user session provides. Without either, GLib would try to launch
/// a bus, which a one-shot tool must not do.
bool session_bus_configured() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // A variable that is set but empty counts as not set, here and for the runtime directory
    // below.
    if (address != nullptr && *address != '\0') {
        return true;
    }
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    std::error_code error;
    // The overload with an error code reports a missing or unreadable path as false instead of
    // throwing.
    return runtime_dir != nullptr && *runtime_dir != '\0' &&
           std::filesystem::is_socket(std::filesystem::path(runtime_dir) / "bus", error);
}

/// Calls a method of the bus itself that answers with one value.
VariantPtr call_bus(GDBusConnection* bus, const char* method, GVariant* parameters,
                    const char* reply_type) {
    // The reply type as G_VARIANT_TYPE gives it without checks: the type strings are constants.
    return VariantPtr(lib().dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        parameters, reinterpret_cast<const GVariantType*>(reply_type), G_DBUS_CALL_FLAGS_NONE,
        kBusCallTimeoutMs, nullptr, nullptr));
}

// True when the service name has an owner now or when the bus lists it as one it can start. A
// failed first call is not final: control falls through to the second question.
bool service_present(GDBusConnection* bus) {
    // `variant_new` returns a floating reference, which the D-Bus call consumes, so the parameters
    // are not released here.
    if (const auto owned =
            call_bus(bus, "NameHasOwner", lib().variant_new("(s)", kBusName), "(b)")) {
        gboolean has_owner = FALSE;
        lib().variant_get(owned.get(), "(b)", &has_owner);
        if (has_owner) {
            return true;
        }
    }
    const auto names = call_bus(bus, "ListActivatableNames", nullptr, "(as)");
    if (!names) {
        return false;
    }
    // The reply is a tuple, and its child 0 is the array of names. The child comes with a
    // reference of its own, which `list` releases.
    const VariantPtr list(lib().variant_get_child_value(names.get(), 0));
    gsize count = 0;
    const gchar** strings = lib().variant_get_strv(list.get(), &count);
    bool found = false;
    for (gsize index = 0; index < count && !found; ++index) {
        found = lib().strcmp0(strings[index], kBusName) == 0;
    }
    // `variant_get_strv` allocates just the array; the strings still belong to `list`. Hence the
    // array alone is freed, and `list` has to live until the comparisons are done.
    lib().free(static_cast<gpointer>(strings));
    return found;
}

}  // namespace

std::optional<SecretService> SecretService::offered() {
    // The order matters: without a configured bus the short circuit avoids loading the library,
    // and from here on `lib()` may be used.
    if (!session_bus_configured() || !secret_library()) {
        return std::nullopt;
    }
    const BusPtr bus(lib().bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus || !service_present(bus.get())) {
        return std::nullopt;
    }
    return SecretService();
}

tl::expected<void, std::string> SecretService::store(EntryName name,
                                                     std::string_view secret) const {
    // The C functions need NUL-terminated strings, which a string_view does not promise, so the
    // names are copied.
    const std::string service(name.service);
    const std::string account(name.account);
    const std::string label = service + " " + account;
    std::string text(secret);
    GError* error = nullptr;
    // The attribute names and values are variadic and end with a null pointer. It is cast to
    // `char*` because a variadic parameter gives the compiler no type to convert to.
    const gboolean stored = lib().password_store_sync(
        &schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr, &error,
        "service", service.c_str(), "account", account.c_str(), static_cast<char*>(nullptr));
    // Wiped before the result is examined, so that the local copy is cleared on failure as well as
    // on success.
    explicit_bzero(text.data(), text.size());
    if (!stored) {
        return tl::unexpected(error_text(error));
    }
    return {};
}

tl::expected<std::string, StoreError> SecretService::lookup(EntryName name) const {
    const std::string service(name.service);
    const std::string account(name.account);
    GError* error = nullptr;
    gchar* secret =
        lib().password_lookup_sync(&schema(), nullptr, &error, "service", service.c_str(),
                                   "account", account.c_str(), static_cast<char*>(nullptr));
    // A null secret alone is ambiguous, so the error is checked first: with an error the store
    // failed, without one there is no matching item.
    if (error != nullptr) {
        return tl::unexpected(StoreError{false, error_text(error)});
    }
    if (secret == nullptr) {
        return tl::unexpected(StoreError{true, "No such secret item in the Secret Service"});
    }
    std::string text(secret);
    lib().password_free(secret);  // wipes the copy before freeing it
    return text;
}

tl::expected<void, std::string> SecretService::remove(EntryName name) const {
    const std::string service(name.service);
    const std::string account(name.account);
    GError* error = nullptr;
    // The returned flag is ignored on purpose: it is also false when no item matched, which is a
    // success for `remove`. Only `error` marks a failure.
    lib().password_clear_sync(&schema(), nullptr, &error, "service", service.c_str(), "account",
                              account.c_str(), static_cast<char*>(nullptr));
    if (error != nullptr) {
        return tl::unexpected(error_text(error));
    }
    return {};
}

}  // namespace quenda

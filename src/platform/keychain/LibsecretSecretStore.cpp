#include "platform/keychain/LibsecretSecretStore.h"

#include "platform/keychain/SessionBus.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>

namespace murmurix::keychain {

namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// After cancelling at the deadline we wait this much longer (at most) for libsecret to report
// the cancellation, so its objects are released in order; past it the call is abandoned.
constexpr milliseconds maxCancelGrace{1000};

SecretSchema makeSchema(SecretSchemaFlags flags)
{
    SecretSchema s{};
    s.name = "org.murmurix.GenericPassword";
    s.flags = flags;
    s.attributes[0].name = "service";
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    s.attributes[1].name = "account";
    s.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
}

// Items are stored under this schema, so they carry its name as an attribute.
const SecretSchema& itemSchema()
{
    static const SecretSchema schema = makeSchema(SECRET_SCHEMA_NONE);
    return schema;
}

// Items are searched by service and account alone. GNOME Keyring loads a keyring that is still
// locked from disk with a generic schema name in place of ours, so a search that also matched
// the name would find nothing there, and a locked item would read as a missing one.
const SecretSchema& searchSchema()
{
    static const SecretSchema schema = makeSchema(SECRET_SCHEMA_DONT_MATCH_NAME);
    return schema;
}

// Attributes are copied: an abandoned call may still hold the table after we return.
GHashTable* attributesFor(const ItemKey& key)
{
    GHashTable* attributes = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(attributes, g_strdup("service"), g_strdup(key.service.c_str()));
    g_hash_table_insert(attributes, g_strdup("account"), g_strdup(key.account.c_str()));
    return attributes;
}

// One asynchronous libsecret call. Heap-allocated: when a call is abandoned after its deadline,
// its callback (should it ever run) frees it.
struct PendingCall {
    GAsyncResult* result = nullptr;
    bool abandoned = false;
};

void onCallReady(GObject*, GAsyncResult* result, gpointer data)
{
    auto* call = static_cast<PendingCall*>(data);
    if (call->abandoned) {
        delete call;
        return;
    }
    call->result = G_ASYNC_RESULT(g_object_ref(result));
}

gboolean onTimerFired(gpointer data)
{
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
}

// Iterates `context` until `call` completes or `wait` passes; true when it completed.
bool iterateUntilDone(GMainContext* context, const PendingCall& call, milliseconds wait)
{
    bool expired = false;
    GSource* timer = g_timeout_source_new(guint(std::max<milliseconds::rep>(wait.count(), 0)));
    g_source_set_callback(timer, onTimerFired, &expired, nullptr);
    g_source_attach(timer, context);
    while (!call.result && !expired)
        g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    return call.result != nullptr;
}

struct Outcome {
    GAsyncResult* result = nullptr; // owned; null when the call was abandoned
    bool timedOut = false;
};

using StartFn = std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;

// Starts an asynchronous call on the thread-default `context` and waits for it until `deadline`;
// at the deadline it is cancelled and given a short grace to wind down.
Outcome runCall(GMainContext* context, SteadyClock::time_point deadline, const StartFn& start)
{
    auto* call = new PendingCall;
    GCancellable* cancellable = g_cancellable_new();
    start(cancellable, onCallReady, call);

    Outcome outcome;
    auto remaining = std::chrono::duration_cast<milliseconds>(deadline - SteadyClock::now());
    if (!iterateUntilDone(context, *call, remaining)) {
        outcome.timedOut = true;
        g_cancellable_cancel(cancellable);
        iterateUntilDone(context, *call, maxCancelGrace);
    }
    g_object_unref(cancellable);
    if (call->result) {
        outcome.result = call->result;
        delete call;
    } else {
        call->abandoned = true;
    }
    return outcome;
}

struct Failure {
    KeychainStatus status;
    std::string message;
};

std::string timeoutMessage(milliseconds timeout)
{
    return "the Secret Service did not answer within " + std::to_string(timeout.count())
        + " ms (unresponsive, or waiting for the keyring to be unlocked)";
}

// Maps a libsecret/GDBus error of an operation on an open service.
Failure failureFor(const GError* error, bool timedOut, milliseconds timeout)
{
    if (timedOut || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return {KeychainStatus::timedOut, timeoutMessage(timeout)};
    std::string detail = error ? error->message : "unknown error";
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED))
        return {KeychainStatus::locked, "the keyring is locked: " + detail};
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED)
        || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED))
        return {KeychainStatus::serviceUnavailable, "no Secret Service on the session bus: " + detail};
    return {KeychainStatus::failed, "the Secret Service failed: " + detail};
}

// The items a search for `attributes` found (owned by the caller), or why the search failed.
struct ItemSearch {
    GList* items = nullptr;
    std::optional<Failure> failure;
};

ItemSearch searchItems(GMainContext* context, SecretService* service, GHashTable* attributes, SecretSearchFlags flags,
                       SteadyClock::time_point deadline, milliseconds timeout)
{
    Outcome outcome = runCall(context, deadline, [&](GCancellable* cancellable, GAsyncReadyCallback ready, gpointer callData) {
        secret_service_search(service, &searchSchema(), attributes, flags, cancellable, ready, callData);
    });
    GError* error = nullptr;
    GList* items = nullptr;
    if (outcome.result) {
        items = secret_service_search_finish(service, outcome.result, &error);
        g_object_unref(outcome.result);
    }
    if (outcome.result && !outcome.timedOut && !error)
        return {items, std::nullopt};
    g_list_free_full(items, g_object_unref);
    Failure failure = failureFor(error, outcome.timedOut || !outcome.result, timeout);
    g_clear_error(&error);
    return {nullptr, std::move(failure)};
}

} // namespace

struct LibsecretSecretStore::Impl {
    explicit Impl(milliseconds timeout) : timeout(timeout), context(g_main_context_new()) {}
    ~Impl()
    {
        if (service)
            g_object_unref(service);
        g_main_context_unref(context);
    }

    // Runs `operation` with the service open, holding the call lock and the private context as
    // this thread's default context. Gives the failure when the service cannot be reached.
    template <typename Operation>
    auto withService(Operation&& operation) -> decltype(operation(SteadyClock::time_point{}))
    {
        using Result = decltype(operation(SteadyClock::time_point{}));
        const auto deadline = SteadyClock::now() + timeout;
        std::unique_lock lock(mutex, std::defer_lock);
        Result result;
        if (!lock.try_lock_until(deadline)) {
            result.status = KeychainStatus::timedOut;
            result.message = timeoutMessage(timeout) + "; another keyring call was still running";
            return result;
        }

        g_main_context_push_thread_default(context);
        if (auto failure = ensureService(deadline)) {
            result.status = failure->status;
            result.message = failure->message;
        } else
            result = operation(deadline);
        g_main_context_pop_thread_default(context);
        return result;
    }

    std::optional<Failure> ensureService(SteadyClock::time_point deadline)
    {
        if (service)
            return std::nullopt;
        // Asked for the session bus without one, GLib would start a bus daemon of its own.
        if (std::optional<std::string> missing = sessionBusMissing())
            return Failure{KeychainStatus::serviceUnavailable, "no Secret Service to ask: " + *missing};
        Outcome outcome = runCall(context, deadline, [](GCancellable* cancellable, GAsyncReadyCallback ready, gpointer data) {
            secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, cancellable, ready, data);
        });
        if (!outcome.result)
            return Failure{KeychainStatus::timedOut, timeoutMessage(timeout)};
        GError* error = nullptr;
        service = secret_service_open_finish(outcome.result, &error);
        g_object_unref(outcome.result);
        if (service)
            return std::nullopt;
        Failure failure = outcome.timedOut || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)
            ? Failure{KeychainStatus::timedOut, timeoutMessage(timeout)}
            : Failure{KeychainStatus::serviceUnavailable,
                      std::string("no Secret Service on the session bus: ") + (error ? error->message : "unknown error")};
        g_clear_error(&error);
        return failure;
    }

    // After a failure the connection to the service may be stale (the keyring daemon restarted,
    // or its session ended): open it afresh on the next call.
    void dropService()
    {
        if (service) {
            g_object_unref(service);
            service = nullptr;
        }
    }

    const milliseconds timeout;
    std::timed_mutex mutex;
    GMainContext* const context;
    SecretService* service = nullptr;
};

LibsecretSecretStore::LibsecretSecretStore(milliseconds timeout) : impl_(std::make_unique<Impl>(timeout)) {}

LibsecretSecretStore::~LibsecretSecretStore() = default;

KeychainResult LibsecretSecretStore::addOrReplace(const ItemKey& key, const std::string& data)
{
    return impl_->withService([&](SteadyClock::time_point deadline) -> KeychainResult {
        SecretService* service = impl_->service;
        GHashTable* attributes = attributesFor(key);
        SecretValue* value = secret_value_new(data.data(), gssize(data.size()), "text/plain");
        const std::string label = key.service + " " + key.account;
        Outcome outcome = runCall(impl_->context, deadline, [&](GCancellable* cancellable, GAsyncReadyCallback ready, gpointer callData) {
            secret_service_store(service, &itemSchema(), attributes, SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                 cancellable, ready, callData);
        });
        secret_value_unref(value);
        g_hash_table_unref(attributes);

        GError* error = nullptr;
        bool stored = false;
        if (outcome.result) {
            stored = secret_service_store_finish(service, outcome.result, &error);
            g_object_unref(outcome.result);
        }
        if (stored && !outcome.timedOut)
            return {};
        Failure failure = failureFor(error, outcome.timedOut || !outcome.result, impl_->timeout);
        g_clear_error(&error);
        impl_->dropService();
        return {failure.status, failure.message};
    });
}

KeychainCopyResult LibsecretSecretStore::copyMatching(const ItemKey& key)
{
    return impl_->withService([&](SteadyClock::time_point deadline) -> KeychainCopyResult {
        SecretService* service = impl_->service;
        GHashTable* attributes = attributesFor(key);
        // A search rather than a plain lookup: a lookup reports an item that stays locked (the
        // unlock prompt failed or was dismissed) as no item at all, and a caller would then
        // take the keyring for empty.
        ItemSearch search = searchItems(impl_->context, service, attributes,
                                        SecretSearchFlags(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), deadline,
                                        impl_->timeout);
        g_hash_table_unref(attributes);

        GList* items = search.items;
        KeychainCopyResult result;
        if (!search.failure) {
            if (!items) {
                result = {KeychainStatus::itemNotFound, "no item matches", {}};
            } else {
                auto* item = static_cast<SecretItem*>(items->data);
                SecretValue* value = secret_item_get_locked(item) ? nullptr : secret_item_get_secret(item);
                if (value) {
                    gsize length = 0;
                    const gchar* bytes = secret_value_get(value, &length);
                    result = {KeychainStatus::success, {}, std::string(bytes, length)};
                    secret_value_unref(value);
                } else if (secret_item_get_locked(item)) {
                    result = {KeychainStatus::locked, "the keyring is locked and was not unlocked", {}};
                } else {
                    result = {KeychainStatus::failed, "the Secret Service gave no secret for the item", {}};
                }
            }
            g_list_free_full(items, g_object_unref);
            return result;
        }
        impl_->dropService();
        return {search.failure->status, search.failure->message, {}};
    });
}

KeychainResult LibsecretSecretStore::deleteItem(const ItemKey& key)
{
    return impl_->withService([&](SteadyClock::time_point deadline) -> KeychainResult {
        SecretService* service = impl_->service;
        GHashTable* attributes = attributesFor(key);
        // Searched first, as in copyMatching(): clearing by attributes reports a locked item as
        // no item.
        ItemSearch search = searchItems(impl_->context, service, attributes,
                                        SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), deadline, impl_->timeout);
        g_hash_table_unref(attributes);

        GList* items = search.items;
        if (!search.failure) {
            GError* error = nullptr;
            KeychainResult result;
            if (!items)
                result = {KeychainStatus::itemNotFound, "no item matches"};
            for (GList* at = items; at && result.ok(); at = at->next) {
                auto* item = static_cast<SecretItem*>(at->data);
                if (secret_item_get_locked(item)) {
                    result = {KeychainStatus::locked, "the keyring is locked and was not unlocked"};
                    break;
                }
                Outcome deleted = runCall(impl_->context, deadline, [&](GCancellable* cancellable, GAsyncReadyCallback ready, gpointer callData) {
                    secret_item_delete(item, cancellable, ready, callData);
                });
                bool removed = false;
                if (deleted.result) {
                    removed = secret_item_delete_finish(item, deleted.result, &error);
                    g_object_unref(deleted.result);
                }
                if (!removed || deleted.timedOut) {
                    Failure failure = failureFor(error, deleted.timedOut || !deleted.result, impl_->timeout);
                    g_clear_error(&error);
                    impl_->dropService();
                    result = {failure.status, failure.message};
                }
            }
            g_list_free_full(items, g_object_unref);
            return result;
        }
        impl_->dropService();
        return {search.failure->status, search.failure->message};
    });
}

} // namespace murmurix::keychain

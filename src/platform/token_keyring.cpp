#include "platform/token_keyring.h"

#include <libsecret/secret.h>

namespace venquil::platform {

namespace {

const SecretSchema* token_schema()
{
    static const SecretSchema schema = {
        "com.venquil.Downloader.AccessToken",
        SECRET_SCHEMA_NONE,
        {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// Storing, looking up and clearing must pass the same attribute value, or they would address
// different items.
constexpr const char* kKeyValue = "AccessToken";

// One asynchronous keyring call run to its end on a private main context, cancelled when the
// time-out passes first. The sync calls of libsecret have no time-out of their own, and the
// private context keeps the caller's event loop (Qt's, on the same GLib) out of it.
class BoundedCall {
public:
    explicit BoundedCall(int timeout_ms)
        : timeout_ms_(timeout_ms), context_(g_main_context_new()), cancellable_(g_cancellable_new())
    {
        g_main_context_push_thread_default(context_);
    }
    // GLib's stack of default contexts belongs to the thread, so the object must be destroyed on
    // the thread that made it, and nested ones in reverse order.
    ~BoundedCall()
    {
        g_main_context_pop_thread_default(context_);
        g_object_unref(cancellable_);
        g_main_context_unref(context_);
    }
    BoundedCall(const BoundedCall&) = delete;
    BoundedCall& operator=(const BoundedCall&) = delete;

    GCancellable* cancellable() const { return cancellable_; }

    // Waits for the callback, which the cancellation also brings about.
    GAsyncResult* wait()
    {
        GSource* timeout = g_timeout_source_new(static_cast<guint>(timeout_ms_));
        g_source_set_callback(
            timeout,
            [](gpointer cancellable) -> gboolean {
                g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
                return G_SOURCE_REMOVE;
            },
            cancellable_, nullptr);
        g_source_attach(timeout, context_);
        // Each iteration blocks until something is ready. When the timer fires it only cancels;
        // the loop goes on until done has run, so the request no longer refers to this object when
        // wait returns.
        while (result_ == nullptr)
            g_main_context_iteration(context_, TRUE);
        // Detaches the timer if it has not fired yet; the unref then drops our own reference.
        g_source_destroy(timeout);
        g_source_unref(timeout);
        return result_;
    }

    static void done(GObject*, GAsyncResult* result, gpointer self)
    {
        // The caller of the callback may drop the result afterwards, so a reference is held until
        // release_result, which must come after the finish function has read it.
        static_cast<BoundedCall*>(self)->result_ = G_ASYNC_RESULT(g_object_ref(result));
    }

    void release_result()
    {
        if (result_ != nullptr)
            g_object_unref(result_);
        result_ = nullptr;
    }

private:
    int timeout_ms_;
    GMainContext* context_;
    GCancellable* cancellable_;
    GAsyncResult* result_ = nullptr;
};

}  // namespace

namespace {

// Keeps "no token" apart from "no answer": an answered look-up without an item has answered true
// and token empty, while a time-out leaves answered false.
struct Lookup {
    bool answered = false;
    std::optional<std::string> token;
};

Lookup look_up_token(int timeout_ms)
{
    BoundedCall call(timeout_ms);
    secret_password_lookup(token_schema(), call.cancellable(), &BoundedCall::done, &call, "key", kKeyValue, nullptr);
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_finish(call.wait(), &error);
    call.release_result();
    Lookup lookup;
    lookup.answered = error == nullptr;
    if (error != nullptr)
        g_error_free(error);
    if (secret == nullptr)
        return lookup;
    // The copy must be made before secret is freed.
    std::string token(secret);
    secret_password_free(secret);
    if (!token.empty())
        lookup.token = std::move(token);
    return lookup;
}

}  // namespace

std::optional<std::string> read_keyring_token(int timeout_ms)
{
    return look_up_token(timeout_ms).token;
}

bool keyring_answers(int timeout_ms)
{
    return look_up_token(timeout_ms).answered;
}

bool write_keyring_token(const std::string& token, int timeout_ms)
{
    BoundedCall call(timeout_ms);
    secret_password_store(token_schema(), SECRET_COLLECTION_DEFAULT, kKeyringItemLabel, token.c_str(),
                          call.cancellable(), &BoundedCall::done, &call, "key", kKeyValue, nullptr);
    GError* error = nullptr;
    const gboolean stored = secret_password_store_finish(call.wait(), &error);
    call.release_result();
    // A dismissed prompt, a locked collection or any error: nothing was stored.
    const bool kept = stored != FALSE && error == nullptr;
    if (error != nullptr)
        g_error_free(error);
    return kept;
}

bool remove_keyring_token(int timeout_ms)
{
    BoundedCall call(timeout_ms);
    secret_password_clear(token_schema(), call.cancellable(), &BoundedCall::done, &call, "key", kKeyValue, nullptr);
    GError* error = nullptr;
    // FALSE without an error: there was no item to remove.
    secret_password_clear_finish(call.wait(), &error);
    call.release_result();
    const bool answered = error == nullptr;
    if (error != nullptr)
        g_error_free(error);
    return answered;
}

}  // namespace venquil::platform

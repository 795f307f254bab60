// The credential store: the desktop's Secret Service through libsecret, or a process-wide in-memory
// store for tests. Every entry carries the attributes {service = the application identifier, user}.
#include <libsecret/secret.h>

#include <atomic>
#include <map>
#include <mutex>

#include "platform/credentials.hpp"
#include "platform/platform.hpp"
#include "support/error.hpp"

namespace dalvo::platform {

namespace {

// This text serves both NoCredential and a lookup or removal error that carries no message, so a
// caller has to tell a missing entry by the exception type, not by the words.
constexpr const char* kNoEntry = "No matching entry found in secure storage";

// Read once, when a credential is opened: an object already handed out keeps its store after a
// switch.
std::atomic<bool> g_memory{false};
std::mutex g_memory_mutex;
std::map<std::string, std::string> g_memory_entries;
std::optional<std::string> g_memory_fault;

// name has to come before s, because the schema keeps a pointer into that string; both are static,
// so the pointer stays valid between calls. DONT_MATCH_NAME makes searches go by the attributes
// alone, and the null name ends the attribute list.
const SecretSchema* schema() {
    static const std::string name = identifier();
    static const SecretSchema s = {
        name.c_str(),
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"user", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

[[noreturn]] void fail_with(GError* error, const char* fallback) {
    // The message is copied before g_error_free releases the memory it lives in; error may be
    // null, and then the fallback is used.
    std::string text = error && error->message ? error->message : fallback;
    if (error) g_error_free(error);
    fail(text);
}

class SecretServiceCredential final : public Credential {
public:
    explicit SecretServiceCredential(std::string user) : service_(identifier()), user_(std::move(user)) {}

    void set_password(const std::string& secret) override {
        GError* error = nullptr;
        std::string label = "Dalvo Launcher: " + user_;
        // An item with the same service and user is replaced, not added beside the old one. The
        // label is for display and takes no part in lookups; the last nullptr ends the attribute
        // arguments.
        gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
                                                 &error, "service", service_.c_str(), "user", user_.c_str(), nullptr);
        if (!ok || error) fail_with(error, "The secret could not be stored");
    }

    std::string get_password() override {
        GError* error = nullptr;
        gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "service", service_.c_str(), "user",
                                                   user_.c_str(), nullptr);
        // A null result can mean an error or no match, so the error is checked first and a null
        // that is left over becomes NoCredential.
        if (error) {
            if (found) secret_password_free(found);
            fail_with(error, kNoEntry);
        }
        if (!found) throw NoCredential(kNoEntry);
        std::string out = found;
        secret_password_free(found);
        return out;
    }

    void delete_credential() override {
        GError* error = nullptr;
        gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", service_.c_str(), "user",
                                                      user_.c_str(), nullptr);
        if (error) fail_with(error, kNoEntry);
        // False without an error means that nothing matched.
        if (!removed) throw NoCredential(kNoEntry);
    }

private:
    std::string service_;
    std::string user_;
};

class MemoryCredential final : public Credential {
public:
    explicit MemoryCredential(std::string user) : user_(std::move(user)) {}

    void set_password(const std::string& secret) override {
        std::lock_guard<std::mutex> g(g_memory_mutex);
        // Checked before the map, so a set fault is reported even when the entry is missing.
        if (g_memory_fault) fail(*g_memory_fault);
        g_memory_entries[user_] = secret;
    }

    std::string get_password() override {
        std::lock_guard<std::mutex> g(g_memory_mutex);
        if (g_memory_fault) fail(*g_memory_fault);
        auto it = g_memory_entries.find(user_);
        if (it == g_memory_entries.end()) throw NoCredential(kNoEntry);
        return it->second;
    }

    void delete_credential() override {
        std::lock_guard<std::mutex> g(g_memory_mutex);
        if (g_memory_fault) fail(*g_memory_fault);
        if (g_memory_entries.erase(user_) == 0) throw NoCredential(kNoEntry);
    }

private:
    std::string user_;
};

}  // namespace

std::unique_ptr<Credential> open_credential(const std::string& user) {
    // Opening only names the entry; the store is first asked when the secret is read or written.
    if (g_memory.load()) return std::make_unique<MemoryCredential>(user);
    return std::make_unique<SecretServiceCredential>(user);
}

void use_memory_credentials(bool on) {
    // Entries and fault are cleared whichever way the switch goes, so one test's state does not
    // reach the next.
    std::lock_guard<std::mutex> g(g_memory_mutex);
    g_memory_entries.clear();
    g_memory_fault.reset();
    g_memory.store(on);
}

void set_memory_credentials_fault(std::optional<std::string> text) {
    std::lock_guard<std::mutex> g(g_memory_mutex);
    g_memory_fault = std::move(text);
}

std::vector<std::string> memory_credential_users() {
    std::lock_guard<std::mutex> g(g_memory_mutex);
    std::vector<std::string> out;
    for (auto& [user, secret] : g_memory_entries) out.push_back(user);
    return out;
}

}  // namespace dalvo::platform

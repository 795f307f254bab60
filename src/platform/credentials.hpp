#pragma once
// The credential store of long-lived secrets (implemented in platform/credentials.cpp).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/error.hpp"

namespace dalvo::platform {

// The store answered that the entry holds no secret (as opposed to a store that cannot be used).
struct NoCredential : Error {
    using Error::Error;
};

// One entry of the credential store (service = the application identifier, user = the entry's name).
class Credential {
public:
    virtual ~Credential() = default;
    virtual void set_password(const std::string& secret) = 0;  // fails with the store's text
    virtual std::string get_password() = 0;                     // NoCredential when there is none
    virtual void delete_credential() = 0;                        // fails with the store's text
};

// Opens an entry; fails when no credential store can be used. Secrets never fall back to a file.
std::unique_ptr<Credential> open_credential(const std::string& user);

// Tests switch to an in-memory store (process-wide) instead of the Secret Service. Switching empties
// the in-memory store.
void use_memory_credentials(bool on);
// Tests: make every operation of the in-memory store fail with this text (none: work again).
void set_memory_credentials_fault(std::optional<std::string> text);
// Tests: the user names that have an entry in the in-memory store.
std::vector<std::string> memory_credential_users();

}  // namespace dalvo::platform

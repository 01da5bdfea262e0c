#pragma once
// The platform's credential store.

#include <memory>

#include "tl/store/keystore.hpp"

namespace tl::store {

// Linux: the Secret Service on the session bus (GNOME Keyring, KWallet), through libsecret.
// When the bus or the service is missing, reads answer Status::no_service.
std::unique_ptr<CredentialStore> system_credential_store();

}  // namespace tl::store

#pragma once

// The accounts' side of the framework's caller directory (http/caller_directory.hpp): sessions,
// API keys and company lists, read from this module's tables.
namespace routes::auth::caller_readers {

// Hands the accounts' readers to the framework; called at install. Idempotent.
void provide();

}  // namespace routes::auth::caller_readers

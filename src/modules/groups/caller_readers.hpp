#pragma once

// The groups' side of the framework's caller directory (http/caller_directory.hpp): who is in
// which group and which keys the groups hold, read from this module's tables.
namespace permissions::caller_readers {

// Hands the groups' readers to the framework; called at install. Idempotent.
void provide();

}  // namespace permissions::caller_readers

#pragma once

// The companies' side of the framework's caller directory (http/caller_directory.hpp): whether a
// company exists, read from this module's table.
namespace companies::caller_readers {

// Hands the companies' reader to the framework; called at install. Idempotent.
void provide();

}  // namespace companies::caller_readers

#pragma once
// The chart of accounts' store lives in the ledger's public face; this name keeps the callers
// that include it here compiling until they include modules/ledger/public/accounts.hpp.

#include "modules/ledger/public/accounts.hpp"

// Must compile: a target that links the journal module sees the ledger's public face (the journal
// builds on the ledger) and the areas below, in the spelling every source uses.

#include "core/decimal.hpp"
#include "modules/ledger/public/records.hpp"

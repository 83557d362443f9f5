// Must not compile: a header of the ledger outside its public/ folder, from a target that links
// the journal module (and through it the ledger).

#include "modules/ledger/booking_rows.hpp"

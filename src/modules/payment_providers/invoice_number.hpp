#pragma once
// Finding an invoice number in the free text a payer or shop wrote with a payment.

#include <optional>
#include <string>
#include <string_view>

namespace integrations::payments {

// Returns the first token of up to four ASCII letters, an optional "-", "/" or "_" after them,
// and a run of digits, "-" and "/" holding at least three digits, at most 24 bytes in all
// ("Factuur 2024-0042" gives "2024-0042", "ref AB/2024/7" gives "AB/2024/7"); none when there is
// no such token. Bytes outside ASCII never belong to a token. Pure.
[[nodiscard]] std::optional<std::string> extract_invoice_number(std::string_view description);

}  // namespace integrations::payments

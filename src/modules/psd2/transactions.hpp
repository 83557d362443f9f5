#pragma once
// What the two bank feeds read from their aggregators' answers, and how a read transaction
// becomes a staged bank line. Amounts are taken from the answer's own digits and never pass
// through binary floating point: 12.34 stays 12.34. Everything here is pure except
// stage_transaction, which writes one line.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "json/output.hpp"
#include "modules/integrations/public/integrations.hpp"
#include "sql/pool.hpp"

namespace integrations::psd2 {

// One transaction of an account, seen from the account holder.
struct Psd2Transaction {
    std::string id;  // the aggregator's id; may be empty
    core::Decimal amount;
    bool negative = false;  // money left the account; also for a negative zero
    std::string description;
    std::string date;  // as the aggregator wrote it (a date or a date-time); may be empty
    std::optional<std::string> counterparty_name;
};

// One answer of a transaction list.
struct TransactionPage {
    std::vector<Psd2Transaction> transactions;  // readable ones, in answer order
    std::optional<std::string> next;            // never an empty text
};

// Parses an aggregator's answer keeping every number's written form: an integer stays a JSON
// integer, any other number becomes a binary value holding its text (see number_text). Provider
// "parse JSON: ..." when the text is not JSON or nests lists and objects deeper than
// max_provider_answer_depth.
[[nodiscard]] Result<json::Value> parse_answer(std::string_view text);

// Returns the written text of a number read by parse_answer (integers as their digits); none for
// any other value.
[[nodiscard]] std::optional<std::string> number_text(const json::Value& value);

namespace tink {
// Reads "transactions" and "nextPageToken".
[[nodiscard]] TransactionPage parse_transactions_page(const json::Value& answer);
// Reads one transaction: a text "id" and an unscaled value that fits int64 with a scale of at
// most 28; none otherwise.
[[nodiscard]] std::optional<Psd2Transaction> parse_transaction(const json::Value& element);
}  // namespace tink

namespace yapily {
// Reads "data" and "/meta/pagination/next".
[[nodiscard]] TransactionPage parse_transactions_page(const json::Value& answer);
// Reads one transaction: a text "id" and an amount given as a number or a numeric text that a
// decimal holds exactly; none otherwise.
[[nodiscard]] std::optional<Psd2Transaction> parse_transaction(const json::Value& element);
}  // namespace yapily

// Returns the key that keeps a transaction staged once per company: "psd2:<kind>:<id>".
[[nodiscard]] std::string dedup_key(std::string_view provider_kind, std::string_view transaction_id);

// Stages one transaction of the account `bank_id` as an unbooked bank line: dated on its books day
// (core::books_date_of: a booking date-time of 2026-12-10T23:30:00Z is 2026-12-11), the magnitude
// without trailing zeros, "Debit" when negative, the consent's bank id as the line's account. Returns
// true when a line was stored, false when the key was staged before; Storage on a database error.
[[nodiscard]] Result<bool> stage_transaction(sqlite::Pool& pool, std::string_view company_id,
                                             std::string_view provider_kind, std::string_view bank_id,
                                             const Psd2Transaction& transaction);

}  // namespace integrations::psd2

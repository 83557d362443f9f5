#pragma once
// The proposal made from an uploaded bridging statement: at most two journal entries (the
// opening-balance correction and the prior-year items), each closed on a counter account when
// its lines do not balance. Only shown to the user; nothing is checked against the ledger.
// Pure and thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/decimal.hpp"
#include "formats/xlsx/trial_balance.hpp"
#include "json/record.hpp"

namespace journal::proposal {

// What the user chose; absent texts and overrides fall back to the defaults of build_proposal.
struct ProposalConfig {
    std::int32_t fiscal_year = 0;
    std::optional<std::string> journal_id;
    std::optional<std::string> tegen_rek_correctie;
    std::optional<std::string> tegen_rek_vjp;
    std::optional<std::string> date_correctie;
    std::optional<std::string> date_vjp;
    // Column numbers of any size: a column the sheet does not have proposes no entry.
    std::optional<std::uint64_t> correctie_col_override;
    std::optional<std::uint64_t> vjp_col_override;
    bool include_correctie = true;
    bool include_vjp = true;
};

// Exactly one of debit and credit is set.
struct ProposedLine {
    std::string account_id;
    std::optional<core::Decimal> debit;
    std::optional<core::Decimal> credit;
    std::string description;
};

struct ProposedEntry {
    std::string journal_id;
    std::string date;
    std::string description;
    std::vector<ProposedLine> lines;
};

struct Proposal {
    std::vector<ProposedEntry> entries;
    std::vector<std::string> warnings;
};

constexpr auto describe(json::Tag<ProposalConfig>) {
    using R = ProposalConfig;
    return json::record<R>(
        "ProposalConfig", json::required("fiscal_year", &R::fiscal_year), json::optional("journal_id", &R::journal_id),
        json::optional("tegen_rek_correctie", &R::tegen_rek_correctie),
        json::optional("tegen_rek_vjp", &R::tegen_rek_vjp), json::optional("date_correctie", &R::date_correctie),
        json::optional("date_vjp", &R::date_vjp), json::optional("correctie_col_override", &R::correctie_col_override),
        json::optional("vjp_col_override", &R::vjp_col_override),
        json::defaulted("include_correctie", &R::include_correctie, true),
        json::defaulted("include_vjp", &R::include_vjp, true));
}
constexpr auto describe(json::Tag<ProposedLine>) {
    using R = ProposedLine;
    return json::record<R>("ProposedLine", json::required("account_id", &R::account_id),
                           json::optional("debit", &R::debit), json::optional("credit", &R::credit),
                           json::required("description", &R::description));
}
constexpr auto describe(json::Tag<ProposedEntry>) {
    using R = ProposedEntry;
    return json::record<R>("ProposedEntry", json::required("journal_id", &R::journal_id),
                           json::required("date", &R::date), json::required("description", &R::description),
                           json::required("lines", &R::lines));
}
constexpr auto describe(json::Tag<Proposal>) {
    using R = Proposal;
    return json::record<R>("Proposal", json::required("entries", &R::entries),
                           json::required("warnings", &R::warnings));
}

// The text of an uploaded config part: a byte-order mark selects UTF-8, UTF-16LE or UTF-16BE and
// is removed; without one the bytes are UTF-8. Sequences that are not valid become U+FFFD.
[[nodiscard]] std::string config_text(std::string_view bytes);

// The entries of the parsed statement under `config` (correction first, then prior-year items),
// with the reading's warnings followed by one per entry that needed or lacked a closing line.
// A column whose total leaves the decimal range gives no entry and a warning saying so.
[[nodiscard]] Proposal build_proposal(const formats::xlsx::ParsedBrugstaat& parsed, const ProposalConfig& config);

}  // namespace journal::proposal

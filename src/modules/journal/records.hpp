#pragma once
// The answers of the journal and transaction routes, each written through its member table so
// that key order and the null-or-left-out choice of every key are stated once, here.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/xlsx/trial_balance.hpp"
#include "json/record.hpp"
#include "modules/journal/proposal.hpp"
#include "modules/journal/routes.hpp"
#include "modules/journal/rules.hpp"
#include "modules/ledger/wire/records_json.hpp"
#include "shared/records.hpp"

namespace formats::xlsx {

// The columns found in an uploaded trial balance, each null when not found; this answer is
// their only JSON form.
constexpr auto describe(json::Tag<ColumnMapping>) {
    using R = ColumnMapping;
    return json::record<R>(
        "ColumnMapping", json::optional("account_col", &R::account_col), json::optional("interne_col", &R::interne_col),
        json::optional("correctie_begin_col", &R::correctie_begin_col), json::optional("vjp_col", &R::vjp_col),
        json::optional("jaarrekening_col", &R::jaarrekening_col), json::optional("header_row", &R::header_row));
}

// One account row of an uploaded trial balance; amounts not found are null.
constexpr auto describe(json::Tag<AccountRow>) {
    using R = AccountRow;
    return json::record<R>("AccountRow", json::required("source_row", &R::source_row),
                           json::required("account_id", &R::account_id), json::required("description", &R::description),
                           json::optional("interne", &R::interne),
                           json::optional("correctie_begin", &R::correctie_begin), json::optional("vjp", &R::vjp),
                           json::optional("jaarrekening", &R::jaarrekening));
}

}  // namespace formats::xlsx

namespace journal {

// A booking held back because it looks like up to three earlier ones.
struct DuplicateWarningAnswer {
    std::string status = "duplicate_warning";
    std::vector<rules::DuplicateCandidate> candidates;
    std::string message;
};
constexpr auto describe(json::Tag<DuplicateWarningAnswer>) {
    using R = DuplicateWarningAnswer;
    return json::record<R>("DuplicateWarningAnswer", json::required("status", &R::status),
                           json::required("candidates", &R::candidates), json::required("message", &R::message));
}

// A booking stored: its number, what the enabled checks found, and the outcome of the approval
// rules (always set: rules that cannot be judged refuse the booking instead).
struct BookedAnswer {
    std::string status = "created";
    std::int64_t id = 0;
    std::vector<ledger::wire::Warning> warnings;
    std::optional<CreateResult> approval;
};
constexpr auto describe(json::Tag<BookedAnswer>) {
    using R = BookedAnswer;
    return json::record<R>("BookedAnswer", json::required("status", &R::status), json::required("id", &R::id),
                           json::required("warnings", &R::warnings), json::optional("approval", &R::approval));
}

// A booking changed, with the outcome of the approval rules run again (always set, as above).
struct ReapprovedAnswer {
    std::string status = "updated";
    std::optional<CreateResult> approval;
};
constexpr auto describe(json::Tag<ReapprovedAnswer>) {
    using R = ReapprovedAnswer;
    return json::record<R>("ReapprovedAnswer", json::required("status", &R::status),
                           json::optional("approval", &R::approval));
}

// One item of a batch: "failed" with its error, or "ok" with the number and date booked. A row
// the ledger refused also carries the translation key and parameters a single booking answers
// with; a row that did not build has its text only.
struct BatchItemAnswer {
    std::int64_t index = 0;
    std::string status;
    std::optional<std::string> error;
    std::optional<std::string> error_key;
    std::optional<nlohmann::ordered_json> error_params;
    std::optional<std::int64_t> id;
    std::optional<std::string> date;
};
constexpr auto describe(json::Tag<BatchItemAnswer>) {
    using R = BatchItemAnswer;
    return json::record<R>("BatchItemAnswer", json::required("index", &R::index), json::required("status", &R::status),
                           json::optional("error", &R::error).left_out_of_results_when_absent(),
                           json::optional("error_key", &R::error_key).left_out_of_results_when_absent(),
                           json::optional("error_params", &R::error_params).left_out_of_results_when_absent(),
                           json::optional("id", &R::id).left_out_of_results_when_absent(),
                           json::optional("date", &R::date).left_out_of_results_when_absent());
}

// The outcome of a batch, item by item in the order sent.
struct BatchAnswer {
    std::string status = "done";
    std::int64_t total = 0;
    std::int64_t success = 0;
    std::int64_t failed = 0;
    std::vector<BatchItemAnswer> items;
};
constexpr auto describe(json::Tag<BatchAnswer>) {
    using R = BatchAnswer;
    return json::record<R>("BatchAnswer", json::required("status", &R::status), json::required("total", &R::total),
                           json::required("success", &R::success), json::required("failed", &R::failed),
                           json::required("items", &R::items));
}

// An import of entries: "validation_error" with the errors and nothing booked, "created" with
// the count and numbers, or "partial_success" with the numbers booked and the entries that
// failed. Keys a status does not use are left out.
struct ImportAnswer {
    std::string status;
    std::optional<std::int64_t> count;
    std::optional<std::vector<std::int64_t>> ids;
    std::optional<std::vector<rules::ImportError>> errors;
};
constexpr auto describe(json::Tag<ImportAnswer>) {
    using R = ImportAnswer;
    return json::record<R>("ImportAnswer", json::required("status", &R::status),
                           json::optional("count", &R::count).left_out_of_results_when_absent(),
                           json::optional("ids", &R::ids).left_out_of_results_when_absent(),
                           json::optional("errors", &R::errors).left_out_of_results_when_absent());
}

// A trial balance or its settings that could not be read.
struct ParseErrorAnswer {
    std::string status = "parse_error";
    std::string error;
};
constexpr auto describe(json::Tag<ParseErrorAnswer>) {
    using R = ParseErrorAnswer;
    return json::record<R>("ParseErrorAnswer", json::required("status", &R::status),
                           json::required("error", &R::error));
}

// The settings a proposal was built with, the dates filled in with their defaults.
struct ProposalSettingsAnswer {
    std::int32_t fiscal_year = 0;
    std::optional<std::string> tegen_rek_correctie;
    std::optional<std::string> tegen_rek_vjp;
    std::string date_correctie;
    std::string date_vjp;
    bool include_correctie = true;
    bool include_vjp = true;
};
constexpr auto describe(json::Tag<ProposalSettingsAnswer>) {
    using R = ProposalSettingsAnswer;
    return json::record<R>(
        "ProposalSettingsAnswer", json::required("fiscal_year", &R::fiscal_year),
        json::optional("tegen_rek_correctie", &R::tegen_rek_correctie),
        json::optional("tegen_rek_vjp", &R::tegen_rek_vjp), json::required("date_correctie", &R::date_correctie),
        json::required("date_vjp", &R::date_vjp), json::required("include_correctie", &R::include_correctie),
        json::required("include_vjp", &R::include_vjp));
}

// A trial balance read: what was found in it, the proposal built from it and the settings used.
struct TrialBalanceAnswer {
    std::string status = "ok";
    std::optional<std::int32_t> fiscal_year;
    formats::xlsx::ColumnMapping columns;
    std::vector<formats::xlsx::AccountRow> rows;
    proposal::Proposal proposal;
    std::vector<std::string> warnings;
    ProposalSettingsAnswer config;
};
constexpr auto describe(json::Tag<TrialBalanceAnswer>) {
    using R = TrialBalanceAnswer;
    return json::record<R>("TrialBalanceAnswer", json::required("status", &R::status),
                           json::optional("fiscal_year", &R::fiscal_year), json::required("columns", &R::columns),
                           json::required("rows", &R::rows), json::required("proposal", &R::proposal),
                           json::required("warnings", &R::warnings), json::required("config", &R::config));
}

// The fiscal years that hold bookings, ascending, with the first and last (null for none).
struct YearsAnswer {
    std::vector<std::int64_t> years;
    std::optional<std::int64_t> min;
    std::optional<std::int64_t> max;
};
constexpr auto describe(json::Tag<YearsAnswer>) {
    using R = YearsAnswer;
    return json::record<R>("YearsAnswer", json::required("years", &R::years), json::optional("min", &R::min),
                           json::optional("max", &R::max));
}

// The review of a booking, sent after the booking's own keys; texts not set are null.
struct TransactionReview {
    std::string review_status;
    std::optional<std::string> review_note;
    std::optional<std::string> reviewed_at;
    std::optional<std::string> reviewed_by;
    std::optional<std::string> reviewed_by_name;
};
constexpr auto describe(json::Tag<TransactionReview>) {
    using R = TransactionReview;
    return json::record<R>(
        "TransactionReview", json::required("review_status", &R::review_status),
        json::optional("review_note", &R::review_note), json::optional("reviewed_at", &R::reviewed_at),
        json::optional("reviewed_by", &R::reviewed_by), json::optional("reviewed_by_name", &R::reviewed_by_name));
}

// A reversal booked for an earlier booking.
struct ReversedAnswer {
    std::string status = "reversed";
    std::int64_t original_id = 0;
    std::int64_t reversal_id = 0;
    std::string date;
    std::string reason;
};
constexpr auto describe(json::Tag<ReversedAnswer>) {
    using R = ReversedAnswer;
    return json::record<R>("ReversedAnswer", json::required("status", &R::status),
                           json::required("original_id", &R::original_id),
                           json::required("reversal_id", &R::reversal_id), json::required("date", &R::date),
                           json::required("reason", &R::reason));
}

// A review status written.
struct ReviewAnswer {
    std::string status = "ok";
    std::string review_status;
};
constexpr auto describe(json::Tag<ReviewAnswer>) {
    using R = ReviewAnswer;
    return json::record<R>("ReviewAnswer", json::required("status", &R::status),
                           json::required("review_status", &R::review_status));
}

// One booking a bulk action could not change, and why.
struct BulkFailure {
    std::int64_t id = 0;
    std::string error;
};
constexpr auto describe(json::Tag<BulkFailure>) {
    using R = BulkFailure;
    return json::record<R>("BulkFailure", json::required("id", &R::id), json::required("error", &R::error));
}

// The outcome of a bulk action, booking by booking in the order sent.
struct BulkAnswer {
    std::string status = "ok";
    std::string action;
    std::vector<std::int64_t> succeeded;
    std::vector<BulkFailure> failed;
    std::int64_t succeeded_count = 0;
    std::int64_t failed_count = 0;
};
constexpr auto describe(json::Tag<BulkAnswer>) {
    using R = BulkAnswer;
    return json::record<R>("BulkAnswer", json::required("status", &R::status), json::required("action", &R::action),
                           json::required("succeeded", &R::succeeded), json::required("failed", &R::failed),
                           json::required("succeeded_count", &R::succeeded_count),
                           json::required("failed_count", &R::failed_count));
}

// A quick booking stored, with its VAT split, the VAT account used (null without VAT) and the
// outcome of the approval rules (always set).
struct QuickBookAnswer {
    std::string status = "created";
    std::int64_t id = 0;
    core::Decimal vat_amount;
    core::Decimal net_amount;
    std::optional<std::string> vat_account_used;
    std::optional<CreateResult> approval;
};
constexpr auto describe(json::Tag<QuickBookAnswer>) {
    using R = QuickBookAnswer;
    return json::record<R>("QuickBookAnswer", json::required("status", &R::status), json::required("id", &R::id),
                           json::required("vat_amount", &R::vat_amount), json::required("net_amount", &R::net_amount),
                           json::optional("vat_account_used", &R::vat_account_used),
                           json::optional("approval", &R::approval));
}

}  // namespace journal

#pragma once
// The year-end checklist: the stored human confirmation of nine fixed preparation steps per
// company and year, beside an automatic status computed afresh at every read.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/domain_error.hpp"
#include "json/record.hpp"
#include "sql/pool.hpp"

namespace yearend {

// The nine step keys in their fixed order.
inline constexpr std::array<std::string_view, 9> checklist_steps = {
    "bank_imported",     "invoices_booked",        "inventory",     "private_drawings", "depreciation", "prepayments",
    "vat_returns_filed", "annual_report_approved", "periods_closed"};

// True for one of the nine keys, compared exactly.
[[nodiscard]] bool is_checklist_step(std::string_view key);

// The stored part of a step.
struct StepState {
    std::optional<std::string> completed_at;
    std::optional<std::string> completed_by;
    bool marked_na = false;
    std::optional<std::string> notes;
};

// The body of a step update; every field optional.
struct ChecklistStepBody {
    std::optional<bool> completed;
    std::optional<bool> marked_na;
    std::optional<std::string> notes;
};
constexpr auto describe(json::Tag<ChecklistStepBody>) {
    using R = ChecklistStepBody;
    return json::record<R>("ChecklistStepBody", json::optional("completed", &R::completed),
                           json::optional("marked_na", &R::marked_na), json::optional("notes", &R::notes));
}

// Applies a body to a state: the mark first (true clears the tick), then `completed` (true
// ticks with `now` and `user` and clears the mark, false clears the tick), then the note. Pure.
[[nodiscard]] StepState apply_step_body(StepState state, const ChecklistStepBody& body, const std::string& now,
                                        const std::optional<std::string>& user);

// One step of the GET answer.
struct ChecklistStep {
    std::string key;
    std::optional<std::string> completed_at;
    std::optional<std::string> completed_by;
    std::optional<std::string> completed_by_name;
    bool marked_na = false;
    std::optional<std::string> notes;
    std::optional<bool> auto_status;
    nlohmann::ordered_json auto_detail;  // null for a step without one
};
constexpr auto describe(json::Tag<ChecklistStep>) {
    using R = ChecklistStep;
    return json::record<R>(
        "ChecklistStep", json::required("key", &R::key), json::optional("completed_at", &R::completed_at),
        json::optional("completed_by", &R::completed_by), json::optional("completed_by_name", &R::completed_by_name),
        json::required("marked_na", &R::marked_na), json::optional("notes", &R::notes),
        json::optional("auto_status", &R::auto_status), json::required("auto_detail", &R::auto_detail));
}

// {"year", "steps"}.
struct Checklist {
    std::int32_t year = 0;
    std::vector<ChecklistStep> steps;
};
constexpr auto describe(json::Tag<Checklist>) {
    return json::record<Checklist>("Checklist", json::required("year", &Checklist::year),
                                   json::required("steps", &Checklist::steps));
}

// The answer of a step update.
struct ChecklistStepAnswer {
    std::string step_key;
    std::optional<std::string> completed_at;
    std::optional<std::string> completed_by;
    std::optional<std::string> completed_by_name;
    bool marked_na = false;
    std::optional<std::string> notes;
};
constexpr auto describe(json::Tag<ChecklistStepAnswer>) {
    using R = ChecklistStepAnswer;
    return json::record<R>("ChecklistStepAnswer", json::required("step_key", &R::step_key),
                           json::optional("completed_at", &R::completed_at),
                           json::optional("completed_by", &R::completed_by),
                           json::optional("completed_by_name", &R::completed_by_name),
                           json::required("marked_na", &R::marked_na), json::optional("notes", &R::notes));
}

// Reads the checklist of a company's year; Storage when the stored rows cannot be read (the
// automatic figures count 0 on failure). Thread-safe.
[[nodiscard]] core::DomainResult<Checklist> read_checklist(sqlite::Pool& pool, std::string_view company_id,
                                                           std::int32_t year);

// Applies the body to the stored step and stores it (created when missing); Storage on failure,
// the company trigger's refusal included. The key must be a checklist step. Thread-safe.
[[nodiscard]] core::DomainResult<ChecklistStepAnswer> update_step(sqlite::Pool& pool, std::string_view company_id,
                                                                  std::int32_t year, std::string_view step_key,
                                                                  const ChecklistStepBody& body,
                                                                  const std::optional<std::string>& user);

}  // namespace yearend

#pragma once
// The queries, bodies, stored rows and answers of the analysis and time-entry routes, each with
// its member table (JSON) and, for rows read from the database, its column table. Answer keys
// keep the order the browser application reads them in.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/date.hpp"
#include "core/decimal.hpp"
#include "json/record.hpp"
#include "sql/row_reader.hpp"

namespace analysis {

// ---- dimensions ----

// One dimension as stored and answered.
struct Dimension {
    std::string id;
    std::string code;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> icon;
    std::int64_t sort_order = 0;
    bool active = true;
    std::string created_at;
    std::string updated_at;
};
constexpr auto describe(json::Tag<Dimension>) {
    using R = Dimension;
    return json::record<R>("AnalysisDimension", json::required("id", &R::id), json::required("code", &R::code),
                           json::required("name", &R::name), json::optional("description", &R::description),
                           json::optional("icon", &R::icon), json::required("sort_order", &R::sort_order),
                           json::required("active", &R::active), json::required("created_at", &R::created_at),
                           json::required("updated_at", &R::updated_at));
}
constexpr auto describe_columns(sql::ColumnsTag<Dimension>) {
    using R = Dimension;
    return sql::columns<R>(sql::column("id", &R::id), sql::column("code", &R::code), sql::column("name", &R::name),
                           sql::column("description", &R::description), sql::column("icon", &R::icon),
                           sql::column("sort_order", &R::sort_order), sql::column("active", &R::active),
                           sql::column("created_at", &R::created_at), sql::column("updated_at", &R::updated_at));
}

// Body of a new dimension; absent sort order 0, absent active true.
struct DimensionPayload {
    std::string code;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> icon;
    std::int64_t sort_order = 0;
    bool active = true;
};
constexpr auto describe(json::Tag<DimensionPayload>) {
    using R = DimensionPayload;
    return json::record<R>("DimensionPayload", json::required("code", &R::code), json::required("name", &R::name),
                           json::optional("description", &R::description), json::optional("icon", &R::icon),
                           json::defaulted("sort_order", &R::sort_order), json::defaulted("active", &R::active, true));
}

// Body of a dimension change: a null code, name, sort order or active keeps the stored value;
// description and icon are cleared by null.
struct UpdateDimensionPayload {
    std::string id;
    std::optional<std::string> code;
    std::optional<std::string> name;
    json::Tristate<std::string> description;
    json::Tristate<std::string> icon;
    std::optional<std::int64_t> sort_order;
    std::optional<bool> active;
};
constexpr auto describe(json::Tag<UpdateDimensionPayload>) {
    using R = UpdateDimensionPayload;
    return json::record<R>("UpdateDimensionPayload", json::required("id", &R::id), json::optional("code", &R::code),
                           json::optional("name", &R::name), json::tristate("description", &R::description),
                           json::tristate("icon", &R::icon), json::optional("sort_order", &R::sort_order),
                           json::optional("active", &R::active));
}

// Body of a delete: the target's id (the body's `company_id` is the route's company).
struct IdPayload {
    std::string id;
};
constexpr auto describe(json::Tag<IdPayload>) {
    using R = IdPayload;
    return json::record<R>("IdPayload", json::required("id", &R::id));
}

// ---- values ----

// One value as stored and answered.
struct Value {
    std::string id;
    std::string dimension_id;
    std::string code;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> parent_id;
    std::string status;
    std::optional<std::string> start_date;
    std::optional<std::string> end_date;
    std::optional<std::string> lead_user_id;
    std::optional<core::Decimal> budget_amount;
    std::string created_at;
    std::string updated_at;
};
constexpr auto describe(json::Tag<Value>) {
    using R = Value;
    return json::record<R>("AnalysisValue", json::required("id", &R::id),
                           json::required("dimension_id", &R::dimension_id), json::required("code", &R::code),
                           json::required("name", &R::name), json::optional("description", &R::description),
                           json::optional("parent_id", &R::parent_id), json::required("status", &R::status),
                           json::optional("start_date", &R::start_date), json::optional("end_date", &R::end_date),
                           json::optional("lead_user_id", &R::lead_user_id),
                           json::optional("budget_amount", &R::budget_amount),
                           json::required("created_at", &R::created_at), json::required("updated_at", &R::updated_at));
}
constexpr auto describe_columns(sql::ColumnsTag<Value>) {
    using R = Value;
    return sql::columns<R>(sql::column("id", &R::id), sql::column("dimension_id", &R::dimension_id),
                           sql::column("code", &R::code), sql::column("name", &R::name),
                           sql::column("description", &R::description), sql::column("parent_id", &R::parent_id),
                           sql::column("status", &R::status), sql::column("start_date", &R::start_date),
                           sql::column("end_date", &R::end_date), sql::column("lead_user_id", &R::lead_user_id),
                           sql::column("budget_amount", &R::budget_amount), sql::column("created_at", &R::created_at),
                           sql::column("updated_at", &R::updated_at));
}

// Query of the value list: every dimension when `dimension_id` is absent or empty; archived
// values only with include_archived=true.
struct DimensionValuesQuery {
    std::optional<std::string> dimension_id;
    std::optional<bool> include_archived;
};
constexpr auto describe(json::Tag<DimensionValuesQuery>) {
    using R = DimensionValuesQuery;
    return json::record<R>("DimensionValuesQuery", json::optional("dimension_id", &R::dimension_id),
                           json::optional("include_archived", &R::include_archived));
}

// Query of the usage counts of one value.
struct ValueUsageQuery {
    std::string value_id;
};
constexpr auto describe(json::Tag<ValueUsageQuery>) {
    using R = ValueUsageQuery;
    return json::record<R>("ValueUsageQuery", json::required("value_id", &R::value_id));
}

// Body of a new value; the optional texts are stored as sent, a budget that is no decimal text is
// refused by the body decoding.
struct ValuePayload {
    std::string dimension_id;
    std::string code;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> parent_id;
    std::optional<std::string> start_date;
    std::optional<std::string> end_date;
    std::optional<std::string> lead_user_id;
    std::optional<core::Decimal> budget_amount;
};
constexpr auto describe(json::Tag<ValuePayload>) {
    using R = ValuePayload;
    return json::record<R>("ValuePayload", json::required("dimension_id", &R::dimension_id),
                           json::required("code", &R::code), json::required("name", &R::name),
                           json::optional("description", &R::description), json::optional("parent_id", &R::parent_id),
                           json::optional("start_date", &R::start_date), json::optional("end_date", &R::end_date),
                           json::optional("lead_user_id", &R::lead_user_id),
                           json::optional("budget_amount", &R::budget_amount));
}

// Body of a value change: null code, name or status keep the stored value; the five nullable
// texts and the budget are kept when absent, cleared by null and set by a value.
struct UpdateValuePayload {
    std::string id;
    std::optional<std::string> code;
    std::optional<std::string> name;
    std::optional<std::string> status;
    json::Tristate<std::string> description;
    json::Tristate<std::string> parent_id;
    json::Tristate<std::string> start_date;
    json::Tristate<std::string> end_date;
    json::Tristate<std::string> lead_user_id;
    json::Tristate<core::Decimal> budget_amount;
};
constexpr auto describe(json::Tag<UpdateValuePayload>) {
    using R = UpdateValuePayload;
    return json::record<R>("UpdateValuePayload", json::required("id", &R::id), json::optional("code", &R::code),
                           json::optional("name", &R::name), json::optional("status", &R::status),
                           json::tristate("description", &R::description), json::tristate("parent_id", &R::parent_id),
                           json::tristate("start_date", &R::start_date), json::tristate("end_date", &R::end_date),
                           json::tristate("lead_user_id", &R::lead_user_id),
                           json::tristate("budget_amount", &R::budget_amount));
}

// Usage counts of one value: distinct transactions and tagged lines.
struct ValueUsage {
    std::int64_t transactions = 0;
    std::int64_t lines = 0;
};
constexpr auto describe(json::Tag<ValueUsage>) {
    using R = ValueUsage;
    return json::record<R>("ValueUsage", json::required("transactions", &R::transactions),
                           json::required("lines", &R::lines));
}

// ---- line tags ----

// One tag of a line, with its dimension's and value's code and name.
struct LineTag {
    std::string dimension_id;
    std::string dimension_code;
    std::string dimension_name;
    std::string value_id;
    std::string value_code;
    std::string value_name;
};
constexpr auto describe(json::Tag<LineTag>) {
    using R = LineTag;
    return json::record<R>("LineTag", json::required("dimension_id", &R::dimension_id),
                           json::required("dimension_code", &R::dimension_code),
                           json::required("dimension_name", &R::dimension_name),
                           json::required("value_id", &R::value_id), json::required("value_code", &R::value_code),
                           json::required("value_name", &R::value_name));
}
constexpr auto describe_columns(sql::ColumnsTag<LineTag>) {
    using R = LineTag;
    return sql::columns<R>(sql::column("dimension_id", &R::dimension_id), sql::column("dim_code", &R::dimension_code),
                           sql::column("dim_name", &R::dimension_name), sql::column("value_id", &R::value_id),
                           sql::column("val_code", &R::value_code), sql::column("val_name", &R::value_name));
}

// One tag of a transaction: the line tag with its line number and the dimension's icon.
struct TransactionTag {
    std::int64_t line_nr = 0;
    std::string dimension_id;
    std::string dimension_code;
    std::string dimension_name;
    std::optional<std::string> dimension_icon;
    std::string value_id;
    std::string value_code;
    std::string value_name;
};
constexpr auto describe(json::Tag<TransactionTag>) {
    using R = TransactionTag;
    return json::record<R>(
        "TransactionTag", json::required("line_nr", &R::line_nr), json::required("dimension_id", &R::dimension_id),
        json::required("dimension_code", &R::dimension_code), json::required("dimension_name", &R::dimension_name),
        json::optional("dimension_icon", &R::dimension_icon), json::required("value_id", &R::value_id),
        json::required("value_code", &R::value_code), json::required("value_name", &R::value_name));
}
constexpr auto describe_columns(sql::ColumnsTag<TransactionTag>) {
    using R = TransactionTag;
    return sql::columns<R>(sql::column("line_nr", &R::line_nr), sql::column("dimension_id", &R::dimension_id),
                           sql::column("dim_code", &R::dimension_code), sql::column("dim_name", &R::dimension_name),
                           sql::column("dim_icon", &R::dimension_icon), sql::column("value_id", &R::value_id),
                           sql::column("val_code", &R::value_code), sql::column("val_name", &R::value_name));
}

// Query of the tags of one line.
struct LineTagsQuery {
    std::int64_t transaction_id = 0;
    std::int64_t line_nr = 0;
};
constexpr auto describe(json::Tag<LineTagsQuery>) {
    using R = LineTagsQuery;
    return json::record<R>("LineTagsQuery", json::required("transaction_id", &R::transaction_id),
                           json::required("line_nr", &R::line_nr));
}

// Query of the tags of all lines of one transaction.
struct TransactionTagsQuery {
    std::int64_t transaction_id = 0;
};
constexpr auto describe(json::Tag<TransactionTagsQuery>) {
    using R = TransactionTagsQuery;
    return json::record<R>("TransactionQuery", json::required("transaction_id", &R::transaction_id));
}

// One tag to set: the line's key and the value it gets in that dimension.
struct TagItem {
    std::int64_t transaction_id = 0;
    std::int64_t line_nr = 0;
    std::string dimension_id;
    std::string value_id;
};
constexpr auto describe(json::Tag<TagItem>) {
    using R = TagItem;
    return json::record<R>("TagBatchItem", json::required("transaction_id", &R::transaction_id),
                           json::required("line_nr", &R::line_nr), json::required("dimension_id", &R::dimension_id),
                           json::required("value_id", &R::value_id));
}

// Body of a single tag.
struct TagPayload {
    std::int64_t transaction_id = 0;
    std::int64_t line_nr = 0;
    std::string dimension_id;
    std::string value_id;
};
constexpr auto describe(json::Tag<TagPayload>) {
    using R = TagPayload;
    return json::record<R>("TagPayload", json::required("transaction_id", &R::transaction_id),
                           json::required("line_nr", &R::line_nr), json::required("dimension_id", &R::dimension_id),
                           json::required("value_id", &R::value_id));
}

// Body of a batch: every item is written for the request company, all or none.
struct TagBatchPayload {
    std::vector<TagItem> tags;
};
constexpr auto describe(json::Tag<TagBatchPayload>) {
    using R = TagBatchPayload;
    return json::record<R>("TagBatchPayload", json::required("tags", &R::tags));
}

// Body of an untag: the key of the tag to remove.
struct UntagPayload {
    std::int64_t transaction_id = 0;
    std::int64_t line_nr = 0;
    std::string dimension_id;
};
constexpr auto describe(json::Tag<UntagPayload>) {
    using R = UntagPayload;
    return json::record<R>("UntagPayload", json::required("transaction_id", &R::transaction_id),
                           json::required("line_nr", &R::line_nr), json::required("dimension_id", &R::dimension_id));
}

// Answer of a batch: how many statements ran.
struct TaggedCount {
    std::string status;
    std::int64_t count = 0;
};
constexpr auto describe(json::Tag<TaggedCount>) {
    using R = TaggedCount;
    return json::record<R>("TaggedCount", json::required("status", &R::status), json::required("count", &R::count));
}

// ---- time entries ----

// Query of the list and the summary; the summary ignores `action` and `limit`.
struct TimeEntriesQuery {
    std::optional<core::Date> from;
    std::optional<core::Date> to;
    std::optional<std::string> action;
    std::optional<std::int64_t> limit;
};
constexpr auto describe(json::Tag<TimeEntriesQuery>) {
    using R = TimeEntriesQuery;
    return json::record<R>("TimeEntriesQuery", json::optional("from", &R::from), json::optional("to", &R::to),
                           json::optional("action", &R::action), json::optional("limit", &R::limit));
}

// Body of a new entry; an absent date is today on the server's clock.
struct CreateEntryBody {
    std::string action;
    std::int64_t minutes = 0;
    std::optional<std::string> note;
    std::optional<std::string> entry_date;
};
constexpr auto describe(json::Tag<CreateEntryBody>) {
    using R = CreateEntryBody;
    return json::record<R>("CreateEntryBody", json::required("action", &R::action),
                           json::required("minutes", &R::minutes), json::optional("note", &R::note),
                           json::optional("entry_date", &R::entry_date));
}

// One entry as the list reads it; unreadable columns read as absent and answer 0 or "".
struct TimeEntryRow {
    std::optional<std::int64_t> id;
    std::optional<std::string> company_id;
    std::optional<std::string> user_id;
    std::optional<std::string> action;
    std::optional<std::int64_t> minutes;
    std::optional<std::string> note;
    std::optional<std::string> entry_date;
    std::optional<std::string> created_at;
    std::optional<std::string> user_display_name;
    std::optional<std::string> user_username;
};
constexpr auto describe_columns(sql::ColumnsTag<TimeEntryRow>) {
    using R = TimeEntryRow;
    return sql::columns<R>(sql::column("id", &R::id).tolerant(), sql::column("company_id", &R::company_id).tolerant(),
                           sql::column("user_id", &R::user_id).tolerant(), sql::column("action", &R::action).tolerant(),
                           sql::column("minutes", &R::minutes).tolerant(), sql::column("note", &R::note).tolerant(),
                           sql::column("entry_date", &R::entry_date).tolerant(),
                           sql::column("created_at", &R::created_at).tolerant(),
                           sql::column("user_display_name", &R::user_display_name).tolerant(),
                           sql::column("user_username", &R::user_username).tolerant());
}

// One entry as answered.
struct TimeEntry {
    std::int64_t id = 0;
    std::string company_id;
    std::optional<std::string> user_id;
    std::optional<std::string> user_name;
    std::string action;
    std::int64_t minutes = 0;
    std::optional<std::string> note;
    std::string entry_date;
    std::string created_at;
};
constexpr auto describe(json::Tag<TimeEntry>) {
    using R = TimeEntry;
    return json::record<R>("TimeEntry", json::required("id", &R::id), json::required("company_id", &R::company_id),
                           json::optional("user_id", &R::user_id), json::optional("user_name", &R::user_name),
                           json::required("action", &R::action), json::required("minutes", &R::minutes),
                           json::optional("note", &R::note), json::required("entry_date", &R::entry_date),
                           json::required("created_at", &R::created_at));
}

// The list's answer; the total counts the returned entries only.
struct TimeEntryList {
    std::vector<TimeEntry> items;
    std::int64_t total_minutes = 0;
    std::string company_id;
    std::vector<std::string> recommended_actions;
};
constexpr auto describe(json::Tag<TimeEntryList>) {
    using R = TimeEntryList;
    return json::record<R>(
        "TimeEntryList", json::required("items", &R::items), json::required("total_minutes", &R::total_minutes),
        json::required("company_id", &R::company_id), json::required("recommended_actions", &R::recommended_actions));
}

// The answer of a new entry (note and user are not echoed).
struct CreatedEntry {
    std::string status;
    std::int64_t id = 0;
    std::string company_id;
    std::string action;
    std::int64_t minutes = 0;
    std::string entry_date;
};
constexpr auto describe(json::Tag<CreatedEntry>) {
    using R = CreatedEntry;
    return json::record<R>("CreatedEntry", json::required("status", &R::status), json::required("id", &R::id),
                           json::required("company_id", &R::company_id), json::required("action", &R::action),
                           json::required("minutes", &R::minutes), json::required("entry_date", &R::entry_date));
}

// One group of the summary: an action with its summed minutes and number of entries.
struct ActionTotal {
    std::string action;
    std::int64_t minutes = 0;
    std::int64_t entries = 0;
};
constexpr auto describe(json::Tag<ActionTotal>) {
    using R = ActionTotal;
    return json::record<R>("ActionTotal", json::required("action", &R::action), json::required("minutes", &R::minutes),
                           json::required("entries", &R::entries));
}

// One summary row as read; unreadable columns read as absent.
struct ActionTotalRow {
    std::optional<std::string> action;
    std::optional<std::int64_t> total_minutes;
    std::optional<std::int64_t> entry_count;
};
constexpr auto describe_columns(sql::ColumnsTag<ActionTotalRow>) {
    using R = ActionTotalRow;
    return sql::columns<R>(sql::column("action", &R::action).tolerant(),
                           sql::column("total_minutes", &R::total_minutes).tolerant(),
                           sql::column("entry_count", &R::entry_count).tolerant());
}

// The summary's answer: the bounds as sent (null when absent) and the groups, largest first.
struct TimeSummary {
    std::string company_id;
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::int64_t total_minutes = 0;
    std::vector<ActionTotal> by_action;
};
constexpr auto describe(json::Tag<TimeSummary>) {
    using R = TimeSummary;
    return json::record<R>("TimeSummary", json::required("company_id", &R::company_id),
                           json::optional("from", &R::from), json::optional("to", &R::to),
                           json::required("total_minutes", &R::total_minutes),
                           json::required("by_action", &R::by_action));
}

// The answer of a deleted entry.
struct DeletedEntry {
    std::string status;
    std::int64_t id = 0;
};
constexpr auto describe(json::Tag<DeletedEntry>) {
    using R = DeletedEntry;
    return json::record<R>("DeletedEntry", json::required("status", &R::status), json::required("id", &R::id));
}

// Generic list answer {"items": [...]}.
template <class T>
struct Items {
    std::vector<T> items;
};
template <class T>
constexpr auto describe(json::Tag<Items<T>>) {
    return json::record<Items<T>>("Items", json::required("items", &Items<T>::items));
}

}  // namespace analysis

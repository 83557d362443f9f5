#pragma once
// The records of the booking templates: the stored template line, the save body, the bodies of
// the booking routes and the answers. Plain values; member tables give their JSON forms.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/record.hpp"

namespace templates {

// One line of a template as saved: nothing is checked until the template is booked.
struct TemplateLine {
    std::string account_id;
    std::string description;
    std::optional<std::string> amount;  // decimal written as text; absent books 0
    std::string debit_credit;           // "Debit" or "Credit" to be bookable
    std::optional<std::string> relation_id;
};
constexpr auto describe(json::Tag<TemplateLine>) {
    using R = TemplateLine;
    return json::record<R>("TemplateLine", json::required("account_id", &R::account_id),
                           json::required("description", &R::description), json::optional("amount", &R::amount),
                           json::required("debit_credit", &R::debit_credit),
                           json::optional("relation_id", &R::relation_id));
}

// The body of the save route; an absent id makes a new one, last_run_date is accepted and ignored.
struct BookingTemplate {
    std::optional<std::string> id;
    std::string company_id;
    std::string name;
    std::optional<std::string> description;
    std::string journal_id;
    std::vector<TemplateLine> lines;
    std::optional<std::string> relation_id;
    std::optional<std::string> match_iban;
    std::optional<std::string> match_name_contains;
    std::optional<bool> is_recurring;
    std::optional<std::string> recurrence_interval;
    std::optional<std::int32_t> recurring_day;
    std::optional<std::string> next_run_date;
    std::optional<std::string> last_run_date;
};
constexpr auto describe(json::Tag<BookingTemplate>) {
    using R = BookingTemplate;
    return json::record<R>(
        "BookingTemplate", json::optional("id", &R::id).omissible(), json::required("company_id", &R::company_id),
        json::required("name", &R::name), json::optional("description", &R::description).omissible(),
        json::required("journal_id", &R::journal_id), json::required("lines", &R::lines),
        json::optional("relation_id", &R::relation_id).omissible(),
        json::optional("match_iban", &R::match_iban).omissible(),
        json::optional("match_name_contains", &R::match_name_contains).omissible(),
        json::optional("is_recurring", &R::is_recurring).omissible(),
        json::optional("recurrence_interval", &R::recurrence_interval)
            .omissible()
            .noted("\"weekly\", \"monthly\", \"quarterly\" or \"yearly\"; any other text or left out: monthly"),
        json::optional("recurring_day", &R::recurring_day).omissible(),
        json::optional("next_run_date", &R::next_run_date).omissible(),
        json::optional("last_run_date", &R::last_run_date).omissible());
}

// A template as the list answers it; `lines` is the stored text parsed (null when it is no JSON).
struct TemplateListItem {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::string journal_id;
    nlohmann::ordered_json lines;
    std::optional<std::string> last_used;
    std::optional<std::string> relation_id;
    std::optional<std::string> match_iban;
    std::optional<std::string> match_name_contains;
    bool is_recurring = false;
    std::optional<std::string> recurrence_interval;
    std::optional<std::int32_t> recurring_day;
    std::optional<std::string> next_run_date;
    std::optional<std::string> last_run_date;
};
constexpr auto describe(json::Tag<TemplateListItem>) {
    using R = TemplateListItem;
    return json::record<R>("TemplateListItem", json::required("id", &R::id), json::required("name", &R::name),
                           json::optional("description", &R::description), json::required("journal_id", &R::journal_id),
                           json::required("lines", &R::lines), json::optional("last_used", &R::last_used),
                           json::optional("relation_id", &R::relation_id), json::optional("match_iban", &R::match_iban),
                           json::optional("match_name_contains", &R::match_name_contains),
                           json::required("is_recurring", &R::is_recurring),
                           json::optional("recurrence_interval", &R::recurrence_interval),
                           json::optional("recurring_day", &R::recurring_day),
                           json::optional("next_run_date", &R::next_run_date),
                           json::optional("last_run_date", &R::last_run_date));
}

// A template as the get route answers it (five keys).
struct TemplateDetail {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::string journal_id;
    nlohmann::ordered_json lines;
};
constexpr auto describe(json::Tag<TemplateDetail>) {
    using R = TemplateDetail;
    return json::record<R>("TemplateDetail", json::required("id", &R::id), json::required("name", &R::name),
                           json::optional("description", &R::description), json::required("journal_id", &R::journal_id),
                           json::required("lines", &R::lines));
}

// A template proposed for a relation.
struct TemplateSuggestion {
    std::string id;
    std::string name;
    std::string journal_id;
    nlohmann::ordered_json lines;
};
constexpr auto describe(json::Tag<TemplateSuggestion>) {
    using R = TemplateSuggestion;
    return json::record<R>("TemplateSuggestion", json::required("id", &R::id), json::required("name", &R::name),
                           json::required("journal_id", &R::journal_id), json::required("lines", &R::lines));
}

// A template that fits a bank line.
struct TemplateMatch {
    std::string id;
    std::string name;
    std::string journal_id;
    nlohmann::ordered_json lines;
    std::optional<std::string> relation_id;
};
constexpr auto describe(json::Tag<TemplateMatch>) {
    using R = TemplateMatch;
    return json::record<R>("TemplateMatch", json::required("id", &R::id), json::required("name", &R::name),
                           json::required("journal_id", &R::journal_id), json::required("lines", &R::lines),
                           json::optional("relation_id", &R::relation_id));
}

// A template's match pattern beside the template, as the name step reads it.
struct NamePattern {
    TemplateMatch match;
    std::string pattern;
};

// What a booking needs of a stored template.
struct BookableTemplate {
    std::string journal_id;
    std::string lines;
};

// A recurring template that has come due, as a run reads it.
struct DueTemplate {
    std::string id;
    std::string journal_id;
    std::string lines;
    std::string recurrence_interval;  // "monthly" when the column is NULL
    std::optional<std::int32_t> recurring_day;
    std::string next_run_date;
    std::optional<std::string> last_run_date;
};

// Query of the template that fits a bank line: its counter-party's IBAN and name, each optional.
struct ForMatchQuery {
    std::optional<std::string> iban;
    std::optional<std::string> name;
};
constexpr auto describe(json::Tag<ForMatchQuery>) {
    using R = ForMatchQuery;
    return json::record<R>("ForMatchQuery", json::optional("iban", &R::iban), json::optional("name", &R::name));
}

// Body of the recurring run: a JSON object, whose `company_id` the route reads ("default" when left out).
struct RunBody {};
constexpr auto describe(json::Tag<RunBody>) { return json::record<RunBody>("RunBody"); }

// Body of booking one template now.
struct RunOneBody {
    std::string id;
};
constexpr auto describe(json::Tag<RunOneBody>) {
    using R = RunOneBody;
    return json::record<R>("RunOneBody", json::required("id", &R::id));
}

// What one run did for one template.
struct RunEntry {
    std::string template_id;
    std::vector<std::int64_t> created_transaction_ids;
    std::string next_run_date;
};
constexpr auto describe(json::Tag<RunEntry>) {
    using R = RunEntry;
    return json::record<R>("RunEntry", json::required("template_id", &R::template_id),
                           json::required("created_transaction_ids", &R::created_transaction_ids),
                           json::required("next_run_date", &R::next_run_date));
}

}  // namespace templates

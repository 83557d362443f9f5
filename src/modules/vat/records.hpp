#pragma once
// The records of the VAT module: the bodies and queries of the VAT-code, rate-period,
// return-status, return-box, ICP and worksheet routes, the stored rows they read and the
// answers they give. Plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/date.hpp"
#include "core/decimal.hpp"
#include "json/record.hpp"
#include "sql/row_reader.hpp"

namespace vat {

// Body of a new rate period; an `id` sent along is read but never written. The route reads the
// company, judged; `company_id` stays required so a body that leaves it out is refused as before.
struct RatePeriodBody {
    std::optional<std::int64_t> id;
    std::string company_id;
    std::string vat_code_id;
    core::Decimal rate;
    core::Date valid_from;
    std::optional<core::Date> valid_to;
    std::optional<std::string> description;
};
constexpr auto describe(json::Tag<RatePeriodBody>) {
    using R = RatePeriodBody;
    return json::record<R>("VatRatePeriod", json::optional("id", &R::id), json::required("company_id", &R::company_id),
                           json::required("vat_code_id", &R::vat_code_id), json::required("rate", &R::rate),
                           json::required("valid_from", &R::valid_from), json::optional("valid_to", &R::valid_to),
                           json::optional("description", &R::description));
}

// One stored rate period, answered as stored (rate and dates as their texts).
struct RatePeriod {
    std::int64_t id = 0;
    std::string company_id;
    std::string vat_code_id;
    core::Decimal rate;
    std::string valid_from;
    std::optional<std::string> valid_to;
    std::optional<std::string> description;
};
constexpr auto describe_columns(sql::ColumnsTag<RatePeriod>) {
    using R = RatePeriod;
    return sql::columns<R>(sql::column("id", &R::id), sql::column("company_id", &R::company_id),
                           sql::column("vat_code_id", &R::vat_code_id), sql::column("rate", &R::rate),
                           sql::column("valid_from", &R::valid_from), sql::column("valid_to", &R::valid_to),
                           sql::column("description", &R::description));
}
constexpr auto describe(json::Tag<RatePeriod>) {
    using R = RatePeriod;
    return json::record<R>("RatePeriod", json::required("id", &R::id), json::required("company_id", &R::company_id),
                           json::required("vat_code_id", &R::vat_code_id), json::required("rate", &R::rate),
                           json::required("valid_from", &R::valid_from), json::optional("valid_to", &R::valid_to),
                           json::optional("description", &R::description));
}

// {"items": [rate period, ...]}.
struct RatePeriodList {
    std::vector<RatePeriod> items;
};
constexpr auto describe(json::Tag<RatePeriodList>) {
    return json::record<RatePeriodList>("RatePeriodList", json::required("items", &RatePeriodList::items));
}

// Query of the rate-period list; without `vat_code_id` every code of the company.
struct RatesQuery {
    std::optional<std::string> vat_code_id;
};
constexpr auto describe(json::Tag<RatesQuery>) {
    using R = RatesQuery;
    return json::record<R>("VatRatesQuery", json::optional("vat_code_id", &R::vat_code_id));
}

// Query of the rate-period delete; an absent id is 0, which names no period.
struct RateDeleteQuery {
    std::optional<std::int64_t> id;
};
constexpr auto describe(json::Tag<RateDeleteQuery>) {
    using R = RateDeleteQuery;
    return json::record<R>("RateDeleteQuery", json::optional("id", &R::id));
}

// Query of the effective-rate lookup; the date is compared as text, not validated.
struct EffectiveRateQuery {
    std::string vat_code_id;
    std::string date;
};
constexpr auto describe(json::Tag<EffectiveRateQuery>) {
    using R = EffectiveRateQuery;
    return json::record<R>("EffectiveRateQuery", json::required("vat_code_id", &R::vat_code_id),
                           json::required("date", &R::date));
}

// The validity of the period that matched a date.
struct PeriodMatch {
    core::Decimal rate;
    std::string valid_from;
    std::optional<std::string> valid_to;
};
constexpr auto describe_columns(sql::ColumnsTag<PeriodMatch>) {
    using R = PeriodMatch;
    return sql::columns<R>(sql::column("rate", &R::rate), sql::column("valid_from", &R::valid_from),
                           sql::column("valid_to", &R::valid_to));
}

// The rate of a code on a date. `valid_to` is left out when the code's own rate answers
// ("valid_from" is then "fallback").
struct EffectiveRate {
    std::string vat_code_id;
    std::string date;
    core::Decimal rate;
    std::string valid_from;
    json::Tristate<std::string> valid_to;
};
constexpr auto describe(json::Tag<EffectiveRate>) {
    using R = EffectiveRate;
    return json::record<R>("EffectiveRate", json::required("vat_code_id", &R::vat_code_id),
                           json::required("date", &R::date), json::required("rate", &R::rate),
                           json::required("valid_from", &R::valid_from), json::tristate("valid_to", &R::valid_to));
}

// Body of a filing mark; `rubrieken` is kept as the JSON value received.
struct MarkFiledBody {
    std::optional<std::string> company_id;
    std::int32_t fiscal_year = 0;
    std::string period_type;
    std::int64_t period_number = 0;
    std::optional<std::string> reference;
    std::optional<nlohmann::ordered_json> rubrieken;
};
constexpr auto describe(json::Tag<MarkFiledBody>) {
    using R = MarkFiledBody;
    return json::record<R>("MarkFiledBody", json::optional("company_id", &R::company_id),
                           json::required("fiscal_year", &R::fiscal_year),
                           json::required("period_type", &R::period_type)
                               .noted("\"month\" (`period_number` 1 to 12), \"quarter\" (1 to 4) or \"year\" (1)"),
                           json::required("period_number", &R::period_number),
                           json::optional("reference", &R::reference), json::optional("rubrieken", &R::rubrieken));
}

// Query of the withdrawal of a filing mark; the period type is not checked.
struct ReturnStatusQuery {
    std::int32_t fiscal_year = 0;
    std::string period_type;
    std::int64_t period_number = 0;
};
constexpr auto describe(json::Tag<ReturnStatusQuery>) {
    using R = ReturnStatusQuery;
    return json::record<R>("ReturnStatusQuery", json::required("fiscal_year", &R::fiscal_year),
                           json::required("period_type", &R::period_type)
                               .noted("as marked filed: \"month\", \"quarter\" or \"year\" (not checked)"),
                           json::required("period_number", &R::period_number));
}

// One stored filing mark of the listing.
struct FiledReturnRow {
    std::string period_type;
    std::int64_t period_number = 0;
    std::string filed_at;
    std::optional<std::string> filed_by;
    std::optional<std::string> reference;
    std::optional<std::string> rubrieken_json;
};
constexpr auto describe_columns(sql::ColumnsTag<FiledReturnRow>) {
    using R = FiledReturnRow;
    return sql::columns<R>(sql::column("period_type", &R::period_type), sql::column("period_number", &R::period_number),
                           sql::column("filed_at", &R::filed_at), sql::column("filed_by", &R::filed_by),
                           sql::column("reference", &R::reference), sql::column("rubrieken_json", &R::rubrieken_json));
}

// One filed return as answered; `rubrieken` is the parsed snapshot or null.
struct FiledReturn {
    std::string period_type;
    std::int64_t period_number = 0;
    std::string filed_at;
    std::optional<std::string> filed_by;
    std::optional<std::string> reference;
    std::optional<nlohmann::ordered_json> rubrieken;
};
constexpr auto describe(json::Tag<FiledReturn>) {
    using R = FiledReturn;
    return json::record<R>("FiledReturn", json::required("period_type", &R::period_type),
                           json::required("period_number", &R::period_number), json::required("filed_at", &R::filed_at),
                           json::optional("filed_by", &R::filed_by), json::optional("reference", &R::reference),
                           json::optional("rubrieken", &R::rubrieken));
}

// {"fiscal_year": ..., "filed": [...]}.
struct FiledReturns {
    std::int32_t fiscal_year = 0;
    std::vector<FiledReturn> filed;
};
constexpr auto describe(json::Tag<FiledReturns>) {
    using R = FiledReturns;
    return json::record<R>("FiledReturns", json::required("fiscal_year", &R::fiscal_year),
                           json::required("filed", &R::filed));
}

// One stored account of a return box.
struct BoxAccountRow {
    std::string rubriek;
    std::string account_id;
    std::string description;
};
constexpr auto describe_columns(sql::ColumnsTag<BoxAccountRow>) {
    using R = BoxAccountRow;
    return sql::columns<R>(sql::column("rubriek", &R::rubriek), sql::column("account_id", &R::account_id),
                           sql::column("description", &R::description));
}

// One return box with its accounts.
struct ReturnBox {
    std::string rubriek;
    std::vector<std::string> account_ids;
    std::string description;
};
constexpr auto describe(json::Tag<ReturnBox>) {
    using R = ReturnBox;
    return json::record<R>("ReturnBox", json::required("rubriek", &R::rubriek),
                           json::required("account_ids", &R::account_ids),
                           json::required("description", &R::description));
}

// {"items": [box, ...]}.
struct ReturnBoxList {
    std::vector<ReturnBox> items;
};
constexpr auto describe(json::Tag<ReturnBoxList>) {
    return json::record<ReturnBoxList>("ReturnBoxList", json::required("items", &ReturnBoxList::items));
}

// Body of the replacement of one box's accounts.
struct SaveObMappingBody {
    std::string rubriek;
    std::vector<std::string> account_ids;
    std::optional<std::string> description;
};
constexpr auto describe(json::Tag<SaveObMappingBody>) {
    using R = SaveObMappingBody;
    return json::record<R>("SaveObMappingBody", json::required("rubriek", &R::rubriek),
                           json::required("account_ids", &R::account_ids),
                           json::optional("description", &R::description));
}

// {"status": "saved", "rubriek": ..., "accounts": n}.
struct ObMappingSaved {
    std::string status = "saved";
    std::string rubriek;
    std::int64_t accounts = 0;
};
constexpr auto describe(json::Tag<ObMappingSaved>) {
    using R = ObMappingSaved;
    return json::record<R>("ObMappingSaved", json::required("status", &R::status),
                           json::required("rubriek", &R::rubriek), json::required("accounts", &R::accounts));
}

// One booked line of the ICP listing's quarter, with its relation's fields (NULL when the line has
// no relation or the relation row is missing).
struct IcpLine {
    std::string account_id;
    std::optional<std::string> relation_id;
    std::string debit_credit;
    std::optional<core::Decimal> amount;
    std::optional<std::string> relation_name;
    std::optional<std::string> tax_registration_country;
    std::optional<std::string> tax_ident;
};
constexpr auto describe_columns(sql::ColumnsTag<IcpLine>) {
    using R = IcpLine;
    return sql::columns<R>(sql::column("account_id", &R::account_id), sql::column("relation_id", &R::relation_id),
                           sql::column("debit_credit", &R::debit_credit), sql::column("amount", &R::amount),
                           sql::column("relation_name", &R::relation_name),
                           sql::column("tax_registration_country", &R::tax_registration_country),
                           sql::column("tax_ident", &R::tax_ident));
}

// Query of the ICP listing: the calendar year and quarter (1..4, checked by the computation).
struct IcpQuery {
    std::int32_t year = 0;
    std::uint8_t quarter = 0;
};
constexpr auto describe(json::Tag<IcpQuery>) {
    using R = IcpQuery;
    return json::record<R>("IcpQuery", json::required("year", &R::year), json::required("quarter", &R::quarter));
}

// One box of the supplementary-return worksheet; amounts as sent (text).
struct SuppletieRow {
    std::string rubriek;
    std::string label;
    std::string aangegeven;
    std::string correct;
    std::string verschil;
};
constexpr auto describe(json::Tag<SuppletieRow>) {
    using R = SuppletieRow;
    return json::record<R>("SuppletieRow", json::required("rubriek", &R::rubriek), json::required("label", &R::label),
                           json::defaulted("aangegeven", &R::aangegeven), json::defaulted("correct", &R::correct),
                           json::defaulted("verschil", &R::verschil));
}

// Body of the supplementary-return worksheet: the figures as the client worked them out.
struct SuppletiePdfBody {
    std::string company_name;
    std::optional<std::string> kvk;
    std::optional<std::string> btw_nr;
    std::int32_t fiscal_year = 0;
    std::vector<SuppletieRow> rows;
    std::string total_aangegeven;
    std::string total_correct;
    std::string total_verschil;
    std::string generated_on;
};
constexpr auto describe(json::Tag<SuppletiePdfBody>) {
    using R = SuppletiePdfBody;
    return json::record<R>(
        "SuppletiePdfBody", json::defaulted("company_name", &R::company_name), json::optional("kvk", &R::kvk),
        json::optional("btw_nr", &R::btw_nr), json::required("fiscal_year", &R::fiscal_year),
        json::required("rows", &R::rows), json::defaulted("total_aangegeven", &R::total_aangegeven),
        json::defaulted("total_correct", &R::total_correct), json::defaulted("total_verschil", &R::total_verschil),
        json::defaulted("generated_on", &R::generated_on));
}

}  // namespace vat

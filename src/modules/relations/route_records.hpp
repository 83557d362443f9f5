#pragma once
// The queries and answers of the relations, search and number-control routes, with their member
// tables. Answers keep their keys in the order the browser application reads them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/output.hpp"
#include "json/record.hpp"
#include "modules/relations/public/records.hpp"
#include "modules/relations/records_json.hpp"

namespace relations {

// Query of the paged list; absent page 1, per_page 50.
struct RelationListQuery {
    std::optional<std::string> search;
    std::optional<std::uint32_t> page;
    std::optional<std::uint32_t> per_page;
    std::optional<std::string> sort_by;
    std::optional<std::string> sort_dir;
};
constexpr auto describe(json::Tag<RelationListQuery>) {
    using R = RelationListQuery;
    return json::record<R>("RelationListQuery", json::optional("search", &R::search), json::optional("page", &R::page),
                           json::optional("per_page", &R::per_page), json::optional("sort_by", &R::sort_by),
                           json::optional("sort_dir", &R::sort_dir));
}

// Query of the register lookup; an absent number is the empty text.
struct KvkLookupQuery {
    std::optional<std::string> nr;
};
constexpr auto describe(json::Tag<KvkLookupQuery>) {
    using R = KvkLookupQuery;
    return json::record<R>("KvkLookupQuery", json::optional("nr", &R::nr));
}

// Query of the search; `q` is required and used exactly as sent.
struct SearchQuery {
    std::string q;
};
constexpr auto describe(json::Tag<SearchQuery>) {
    using R = SearchQuery;
    return json::record<R>("SearchQuery", json::required("q", &R::q));
}

// The change held for approval when a relation is to be deleted: the relation's id alone.
struct DeletedId {
    std::string id;
};
constexpr auto describe(json::Tag<DeletedId>) {
    return json::record<DeletedId>("DeletedId", json::required("id", &DeletedId::id));
}

// The register's firm in the relation form's vocabulary; every key but the number only when
// the register gave it.
struct KvkAnswer {
    std::string kvk_nummer;
    std::optional<std::string> naam;
    std::optional<std::string> rechtsvorm;
    std::optional<std::string> straat;
    std::optional<std::string> postcode;
    std::optional<std::string> plaats;
    std::optional<std::string> land;

    bool operator==(const KvkAnswer&) const = default;
};
constexpr auto describe(json::Tag<KvkAnswer>) {
    using R = KvkAnswer;
    return json::record<R>("KvkAnswer", json::required("kvk_nummer", &R::kvk_nummer),
                           json::optional("naam", &R::naam).left_out_of_results_when_absent(),
                           json::optional("rechtsvorm", &R::rechtsvorm).left_out_of_results_when_absent(),
                           json::optional("straat", &R::straat).left_out_of_results_when_absent(),
                           json::optional("postcode", &R::postcode).left_out_of_results_when_absent(),
                           json::optional("plaats", &R::plaats).left_out_of_results_when_absent(),
                           json::optional("land", &R::land).left_out_of_results_when_absent());
}

// One transaction of the privacy export (once per distinct invoice reference of its lines).
struct ExportTransaction {
    std::int64_t id = 0;
    std::string date;
    std::string description;
    std::string journal_id;
    std::optional<std::string> invoice_ref;
};
constexpr auto describe(json::Tag<ExportTransaction>) {
    using R = ExportTransaction;
    return json::record<R>("ExportTransaction", json::required("id", &R::id), json::required("date", &R::date),
                           json::required("description", &R::description), json::required("journal_id", &R::journal_id),
                           json::optional("invoice_ref", &R::invoice_ref));
}

// The privacy export: the relation, its transactions and the moment of export.
struct PrivacyExport {
    storage_sqlite::Relation relation;
    std::vector<ExportTransaction> transactions;
    std::string exported_at;
};
constexpr auto describe(json::Tag<PrivacyExport>) {
    using R = PrivacyExport;
    return json::record<R>("PrivacyExport", json::required("relation", &R::relation),
                           json::required("transactions", &R::transactions),
                           json::required("exported_at", &R::exported_at));
}

// One search hit; "id" is text for relations and accounts, an integer for transactions.
struct SearchHit {
    std::string type;
    json::Value id;
    std::string label;
    std::string url;
};
constexpr auto describe(json::Tag<SearchHit>) {
    using R = SearchHit;
    return json::record<R>("SearchHit", json::required("type", &R::type), json::required("id", &R::id),
                           json::required("label", &R::label), json::required("url", &R::url));
}

struct SearchAnswer {
    std::vector<SearchHit> results;
    std::int64_t total = 0;
};
constexpr auto describe(json::Tag<SearchAnswer>) {
    using R = SearchAnswer;
    return json::record<R>("SearchAnswer", json::required("results", &R::results), json::required("total", &R::total));
}

// One run of missing transaction numbers.
struct NumberGap {
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::int64_t count = 0;

    bool operator==(const NumberGap&) const = default;
};
constexpr auto describe(json::Tag<NumberGap>) {
    using R = NumberGap;
    return json::record<R>("NumberGap", json::required("from", &R::from), json::required("to", &R::to),
                           json::required("count", &R::count));
}

// The transaction-number report; min and max null for a company without transactions.
struct GapsAnswer {
    std::optional<std::int64_t> min;
    std::optional<std::int64_t> max;
    std::int64_t present = 0;
    std::int64_t expected = 0;
    std::int64_t missing = 0;
    std::vector<NumberGap> gaps;
};
constexpr auto describe(json::Tag<GapsAnswer>) {
    using R = GapsAnswer;
    return json::record<R>("GapsAnswer", json::optional("min", &R::min), json::optional("max", &R::max),
                           json::required("present", &R::present), json::required("expected", &R::expected),
                           json::required("missing", &R::missing), json::required("gaps", &R::gaps));
}

// An invoice reference carried by more than one transaction of a journal.
struct DuplicateRef {
    std::string ref;
    std::int64_t count = 0;

    bool operator==(const DuplicateRef&) const = default;
};
constexpr auto describe(json::Tag<DuplicateRef>) {
    using R = DuplicateRef;
    return json::record<R>("DuplicateRef", json::required("ref", &R::ref), json::required("count", &R::count));
}

// The missing references of one numbered series (prefix and width) between its first and last.
struct SeriesGap {
    std::string prefix;
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::vector<std::string> missing;

    bool operator==(const SeriesGap&) const = default;
};
constexpr auto describe(json::Tag<SeriesGap>) {
    using R = SeriesGap;
    return json::record<R>("SeriesGap", json::required("prefix", &R::prefix), json::required("from", &R::from),
                           json::required("to", &R::to), json::required("missing", &R::missing));
}

// The invoice-reference report of one sales or purchase journal.
struct JournalRefs {
    std::string journal_id;
    std::string journal_type;
    std::int64_t ref_count = 0;
    std::vector<DuplicateRef> duplicates;
    std::vector<SeriesGap> numeric_gaps;
    std::int64_t non_numeric_refs = 0;

    bool operator==(const JournalRefs&) const = default;
};
constexpr auto describe(json::Tag<JournalRefs>) {
    using R = JournalRefs;
    return json::record<R>(
        "JournalRefs", json::required("journal_id", &R::journal_id), json::required("journal_type", &R::journal_type),
        json::required("ref_count", &R::ref_count), json::required("duplicates", &R::duplicates),
        json::required("numeric_gaps", &R::numeric_gaps), json::required("non_numeric_refs", &R::non_numeric_refs));
}

struct InvoiceRefsAnswer {
    std::int32_t fiscal_year = 0;
    std::vector<JournalRefs> journals;
};
constexpr auto describe(json::Tag<InvoiceRefsAnswer>) {
    using R = InvoiceRefsAnswer;
    return json::record<R>("InvoiceRefsAnswer", json::required("fiscal_year", &R::fiscal_year),
                           json::required("journals", &R::journals));
}

}  // namespace relations

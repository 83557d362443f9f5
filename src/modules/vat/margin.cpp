/*
 * Keeps the register of margin-scheme goods: buying, selling and writing off a good, and the
 * margin and VAT totals per month and per report. A change to a good runs inside one MarginWriter,
 * where book_checked tests the booking before it is written and the commit comes last, so an early
 * return commits nothing. The totals take a second path: months_totals computes rows from the
 * stored prices and store_month saves them. Selling recomputes them only after its commit, and
 * period_totals works out the whole year before it writes.
 */
#include "modules/vat/margin.hpp"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/crypto.hpp"
#include "core/domain_error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "http/error.hpp"
#include "http/guards.hpp"
#include "http/helpers.hpp"
#include "json/encode.hpp"
#include "modules/relations/public/lookup.hpp"
#include "modules/vat/margin_store.hpp"
#include "modules/vat/rules.hpp"
#include "shared/records.hpp"
#include "shared/settings.hpp"

namespace {

using core::Decimal;
using core::DomainError;

// The checks every booking passes before it is stored: its journal and accounts exist in the
// company, no amount is negative and debit equals credit; the writer then refuses a closed period.
core::DomainResult<std::int64_t> book_checked(::vat::margin_store::MarginWriter& writer, std::string_view company_id,
                                              const ::vat::Booking& booking,
                                              const std::vector<std::pair<std::string, std::string>>& named_accounts) {
    // The missing accounts are joined with commas into one error, so a single answer names the
    // lot. The check goes by named_accounts and not by the lines: an account listed there must
    // exist even when no line uses it.
    auto missing = writer.missing_accounts(company_id, named_accounts);
    if (!missing) return std::unexpected(missing.error());
    if (!missing->empty()) {
        std::string joined;
        for (const auto& entry : *missing) joined += (joined.empty() ? "" : ",") + entry;
        return std::unexpected(
            DomainError::validation(core::key_text("error.margin.accounts_missing", {{"accounts", joined}})));
    }
    auto journal = writer.journal_exists(company_id, booking.journal_id);
    if (!journal) return std::unexpected(journal.error());
    if (!*journal) return std::unexpected(DomainError::not_found("Journal", booking.journal_id));
    Decimal debit;
    Decimal credit;
    // A line adds to one side only, picked by its debit flag. A negative amount is refused since
    // it would act as a booking on the other side; the message counts lines from 1.
    for (std::size_t i = 0; i < booking.lines.size(); ++i) {
        const auto& line = booking.lines[i];
        const Decimal& amount = line.amount;
        if (amount.is_negative()) {
            return std::unexpected(DomainError::validation("Line " + std::to_string(i + 1) + " has negative amount " +
                                                           amount.to_string()));
        }
        auto& total = line.debit ? debit : credit;
        // Testing the sum before keeping it turns a total beyond Decimal's range into a validation
        // error.
        const auto sum = total.checked_add(amount);
        if (!sum)
            return std::unexpected(DomainError::validation("Transaction totals exceed the supported amount range"));
        total = *sum;
    }
    // A booking without lines would pass here with zero on both sides, so callers have to add them
    // first.
    if (debit != credit) return std::unexpected(DomainError::not_balanced(debit, credit));
    // The number returned is the transaction id that buying and selling link to the good and put
    // in their answers.
    return writer.book(company_id, booking);
}

// Callers raise it in two places: with the status just read, and with a fixed word when the
// marking itself reports false.
DomainError not_in_stock(std::string_view status) {
    return DomainError::validation("Good is not in stock (status: " + std::string(status) + ")");
}

}  // namespace

namespace routes::margin {

// Returns the margin first and the VAT on it second; the code that unpacks the pair relies on that
// order.
core::DomainResult<std::pair<Decimal, Decimal>> compute_margin_vat(const Decimal& purchase, const Decimal& sale) {
    return ::vat::rules::margin_vat(purchase, sale);
}

// A good without a sale price passes through with its margin and VAT as the store left them; with
// one, both are computed from the two prices and overwrite what the row held.
core::DomainResult<::vat::MarginGood> row_to_good(::vat::MarginGood row) {
    if (row.sale_price) {
        auto figures = compute_margin_vat(row.purchase_price, *row.sale_price);
        if (!figures) return std::unexpected(std::move(figures.error()));
        row.margin = figures->first;
        row.vat_on_margin = figures->second;
    }
    return row;
}

// Turns a text that is no date into the one validation error shared by purchase, sale and
// write-off.
core::DomainResult<core::Date> parse_margin_date(std::string_view text) {
    auto date = core::Date::parse(text);
    if (!date) return std::unexpected(DomainError::validation("error.margin.invalid_date"));
    return *date;
}

namespace {

// A stored price, trimmed; an empty text (the store's answer for a NULL column) is no price, zero.
core::DomainResult<Decimal> stored_price(std::string_view text) {
    const auto trimmed = core::trim(text);
    if (trimmed.empty()) return Decimal();
    // A text that is there but does not read comes back as an error from stored_amount, so it is
    // not summed as if it were nothing.
    return ::vat::rules::stored_amount(trimmed);
}

}  // namespace

// The texts "10.00", "" and "5.50" give 15.50, and an empty list gives zero. One text that does
// not read fails the whole sum, as does a total beyond the range.
core::DomainResult<Decimal> sum_price_texts(const std::vector<std::string>& texts) {
    Decimal total;
    for (const auto& text : texts) {
        auto value = stored_price(text);
        if (!value) return std::unexpected(std::move(value.error()));
        const auto sum = total.checked_add(*value);
        if (!sum) return std::unexpected(DomainError::validation("Margin totals exceed the supported amount range"));
        total = *sum;
    }
    return total;
}

namespace {

constexpr std::string_view log_target = "corvanta::margin";

// The error of a month whose figures cannot be had, of the kind the cause has, naming the month.
DomainError month_error(std::int32_t year, unsigned month, const DomainError& cause) {
    // The month is padded to two digits, as in 2024-03; a cause of another kind than Validation
    // comes out as a storage error.
    const std::string text = fmt::format("Margin totals of {}-{:02} not computed: {}", year, month, cause.text());
    return cause.kind() == DomainError::Kind::Validation ? DomainError::validation(text) : DomainError::storage(text);
}

// How the company works out its margin VAT (setting `margin_scheme_method`): per article, each
// sold good's own margin, a loss on one good set against nothing; or by globalisation, a month's
// sales against its purchases, a negative margin carried into the following months of the year.
enum class MarginMethod { PerArticle, Globalisation };

// Only the exact text "globalization", spaces around it aside, chooses globalisation; another
// spelling or an unknown value falls back to per article without an error.
MarginMethod method_of(std::string_view setting) {
    return core::trim(setting) == "globalization" ? MarginMethod::Globalisation : MarginMethod::PerArticle;
}

// Exact precision goes to its own rule; otherwise the figures come from compute_margin_vat, as
// they do for the goods register and a sale.
core::DomainResult<std::pair<Decimal, Decimal>> margin_at(const Decimal& purchase, const Decimal& sale,
                                                          MarginVatPrecision precision) {
    return precision == MarginVatPrecision::Exact ? ::vat::rules::margin_vat_exact(purchase, sale)
                                                  : compute_margin_vat(purchase, sale);
}

// The totals of goods sold one by one, each with its own margin and VAT.
struct SoldSums {
    Decimal purchases;
    Decimal sales;
    Decimal margins;
    Decimal vats;
};

// Adds one sold good to the sums and returns its (margin, VAT); Validation beyond the range.
core::DomainResult<std::pair<Decimal, Decimal>> add_sold(SoldSums& sums, const Decimal& purchase, const Decimal& sale,
                                                         MarginVatPrecision precision) {
    auto figures = margin_at(purchase, sale, precision);
    if (!figures) return std::unexpected(std::move(figures.error()));
    const auto purchases = sums.purchases.checked_add(purchase);
    const auto sales = sums.sales.checked_add(sale);
    const auto margins = sums.margins.checked_add(figures->first);
    const auto vats = sums.vats.checked_add(figures->second);
    // All four sums are tested before one is stored, so a failure leaves the earlier totals whole
    // and never a purchase counted without its sale.
    if (!purchases || !sales || !margins || !vats) {
        return std::unexpected(DomainError::validation("Margin totals exceed the supported amount range"));
    }
    sums = SoldSums{*purchases, *sales, *margins, *vats};
    return figures;
}

// The first and last day of a calendar month as texts; nullopt for a month that does not exist.
std::optional<std::pair<std::string, std::string>> month_range(std::int32_t year, unsigned month) {
    const auto start = core::Date::from_ymd(year, month, 1);
    if (!start) return std::nullopt;
    // December has to step into January of the next year. The end is the day before the next month
    // starts, which settles month lengths and leap years: for February 2024, 1 March less a day is
    // 29 February.
    const auto next = month == 12 ? core::Date::from_ymd(year + 1, 1, 1) : core::Date::from_ymd(year, month + 1, 1);
    if (!next) return std::nullopt;
    const core::Date end = next->add_days(-1).value_or(*start);
    return std::pair{start->to_string(), end.to_string()};
}

using MonthRows = core::DomainResult<std::vector<::vat::PeriodTotalRow>>;

// The totals of the months `first` to `last` of a year by the method, read on the caller's
// connection; a month that does not exist has no row. Per article a month holds the goods sold in
// it (their purchase and sale prices, margins and VAT); by globalisation it holds what was bought
// and sold in it, its margin after the loss carried from the earlier months (read from January
// on), and the VAT on that margin. A query failure as the database gave it; figures that cannot be
// had (a price that does not read, sums beyond the range) as the error naming the month.
sqlite::Result<MonthRows> months_totals(sqlite::Connection& connection, std::string_view company_id, std::int32_t year,
                                        unsigned first, unsigned last, MarginMethod method,
                                        MarginVatPrecision precision) {
    // Errors come in two layers: a failed query is the outer error, while figures that cannot be
    // had are an error inside a successful outer result, so callers have to test both.
    std::vector<::vat::PeriodTotalRow> rows;
    Decimal carried_loss;
    // Globalisation starts in January even when only later months are asked for, as the loss
    // reaching `first` depends on the months before it; a price that does not read in one of those
    // therefore fails the call too.
    for (unsigned month = method == MarginMethod::Globalisation ? 1 : first; month <= last; ++month) {
        const auto range = month_range(year, month);
        if (!range) continue;
        const auto& [from, to] = *range;
        // Wraps the cause as the inner result and ends the whole call: no partial list of months
        // is returned.
        const auto failed = [&](const DomainError& cause) {
            return MonthRows(std::unexpected(month_error(year, month, cause)));
        };
        ::vat::PeriodTotalRow row{year, static_cast<std::int32_t>(month), {}, {}, {}, {}};
        if (method == MarginMethod::PerArticle) {
            // VAT is worked out good by good and then added, not taken over the month's summed
            // margin.
            auto sold = ::vat::margin_store::sold_prices(connection, company_id, from, to);
            if (!sold) return std::unexpected(std::move(sold.error()));
            SoldSums sums;
            for (const auto& good : *sold) {
                const auto purchase = stored_price(good.purchase_price_text);
                if (!purchase) return failed(purchase.error());
                const auto sale = stored_price(good.sale_price_text);
                if (!sale) return failed(sale.error());
                if (auto added = add_sold(sums, *purchase, *sale, precision); !added) return failed(added.error());
            }
            row.total_purchases = sums.purchases;
            row.total_sales = sums.sales;
            row.margin = sums.margins;
            row.vat_on_margin = sums.vats;
        } else {
            auto purchases = ::vat::margin_store::purchase_prices(connection, company_id, from, to);
            if (!purchases) return std::unexpected(std::move(purchases.error()));
            auto sales = ::vat::margin_store::sale_prices(connection, company_id, from, to);
            if (!sales) return std::unexpected(std::move(sales.error()));
            const auto total_purchases = sum_price_texts(*purchases);
            if (!total_purchases) return failed(total_purchases.error());
            const auto total_sales = sum_price_texts(*sales);
            if (!total_sales) return failed(total_sales.error());
            // The carried loss counts as extra cost. After a January margin of -200.00, February
            // purchases of 100.00 are weighed as 300.00, while February's row below still shows
            // the 100.00 really bought.
            const auto cost = total_purchases->checked_add(carried_loss);
            if (!cost) return failed(DomainError::validation("Margin totals exceed the supported amount range"));
            const auto figures = margin_at(*cost, *total_sales, precision);
            if (!figures) return failed(figures.error());
            row.total_purchases = *total_purchases;
            row.total_sales = *total_sales;
            row.margin = figures->first;
            row.vat_on_margin = figures->second;
            // Replaced and not added to: the margin already includes the loss brought in, so
            // adding would count it twice. A margin of zero or more clears the carry.
            carried_loss = figures->first.is_negative() ? figures->first.abs() : Decimal();
        }
        // Months before `first` were needed for the carry alone and get no row.
        if (month >= first) rows.push_back(std::move(row));
    }
    return MonthRows(std::move(rows));
}

// The totals are a cache the next recompute mends: a write that fails is logged and passed over.
void store_month(sqlite::Connection& connection, std::string_view company_id, const ::vat::PeriodTotalRow& row) {
    if (auto stored = ::vat::margin_store::upsert_period_total(connection, company_id, row); !stored) {
        core::log::warn(log_target, "Margin totals of {}-{:02} for company {} not written: {}", row.fiscal_year,
                        row.period_number, company_id, stored.error().to_string());
    }
}

}  // namespace

core::DomainResult<void> recompute_period_totals(sqlite::Connection& connection, std::string_view company_id,
                                                 std::int32_t year, unsigned month, MarginVatPrecision precision) {
    // A month outside 1 to 12 counts as nothing to do, not as an error.
    if (month < 1 || month > 12) return {};
    // The setting and the prices are read on the caller's connection, so changes it has made but
    // not yet committed are already counted.
    const MarginMethod method =
        method_of(storage_sqlite::get_setting(connection, company_id, "margin_scheme_method", "per_article"));
    // By globalisation the month's margin carries into every later month of the year.
    const unsigned last = method == MarginMethod::Globalisation ? 12 : month;
    auto figures = months_totals(connection, company_id, year, month, last, method, precision);
    // The two layers part here: a failed query goes back to the caller as a storage error, whereas
    // figures that cannot be had are logged and answered as success.
    if (!figures) return std::unexpected(storage_error_from_db(figures.error()));
    if (!*figures) {
        // The months keep their last written rows; the caller's own change stands.
        core::log::warn(log_target, "{} (company {})", figures->error().text(), company_id);
        return {};
    }
    for (const auto& row : **figures) store_month(connection, company_id, row);
    return {};
}

// Suits a caller whose change is already committed: it takes its own connection, and a failure,
// that of getting the connection included, ends in the log and does not reach the caller.
void recompute_period_totals(sqlite::Pool& pool, std::string_view company_id, std::int32_t year, unsigned month) {
    auto connection = pool.acquire();
    auto done = connection ? recompute_period_totals(**connection, company_id, year, month)
                           : core::DomainResult<void>(std::unexpected(storage_error_from_db(connection.error())));
    if (!done) {
        core::log::warn(log_target, "Margin totals of {}-{:02} for company {} not recomputed: {}", year, month,
                        company_id, done.error().text());
    }
}

api::HandlerResult list_goods(api::Context& ctx, api::Query<::vat::GoodsListQuery> query) {
    auto rows = ::vat::margin_store::list_goods(ctx.pool(), ctx.company_id(), *query);
    if (!rows) return std::unexpected(storage_error_from_db(rows.error()));
    std::vector<::vat::MarginGood> goods;
    goods.reserve(rows->size());
    // One good whose figures cannot be computed fails the whole list, so a register that is
    // answered is complete.
    for (auto& row : *rows) {
        auto good = row_to_good(std::move(row));
        if (!good) return std::unexpected(std::move(good.error()));
        goods.push_back(std::move(*good));
    }
    return api::record_response(goods);
}

api::HandlerResult get_good(api::Context& ctx, api::Query<json::RequiredItemQuery> query) {
    auto row = ::vat::margin_store::get_good(ctx.pool(), ctx.company_id(), query->id);
    if (!row) return std::unexpected(storage_error_from_db(row.error()));
    if (!*row) return std::unexpected(DomainError::not_found("MarginGood", query->id));
    auto good = row_to_good(std::move(**row));
    if (!good) return std::unexpected(std::move(good.error()));
    return api::record_response(*good);
}

api::HandlerResult create_good(api::Context& ctx, api::Json<::vat::CreateGoodBody> body) {
    const std::string& company = ctx.company_id();  // "booking.create" judged there by the route
    auto date = parse_margin_date(body->purchase_date);
    if (!date) return std::unexpected(std::move(date.error()));
    const Decimal& price = body->purchase_price;
    // The relation is kept with the good and put on its bookings: it must be the company's.
    if (body->purchase_relation_id && !body->purchase_relation_id->empty()) {
        if (auto known =
                ::relations::lookup::require(ctx.pool(), company, "purchase_relation_id", *body->purchase_relation_id);
            !known) {
            return std::unexpected(std::move(known.error()));
        }
    }
    // The id is made before the insert because the link to the booking and the answer need it too.
    const std::string id = core::uuid_v4();
    const std::string category = body->category.value_or("general");
    const bool auto_book = body->auto_book.value_or(false);
    auto& pool = ctx.pool();
    // Settings are read before the write transaction holds its connection.
    const std::string stock_account =
        auto_book ? storage_sqlite::get_setting(pool, company, "margin_stock_account", "30000") : std::string();

    // From here to the commit the good, its booking and the link belong together: a return in
    // between skips the commit, so a refused booking registers no good.
    auto writer = ::vat::margin_store::MarginWriter::begin(pool);
    if (!writer) return std::unexpected(std::move(writer.error()));
    if (auto inserted = writer->insert_good(id, company, body->description, date->to_string(), price,
                                            body->purchase_relation_id, category);
        !inserted) {
        return std::unexpected(std::move(inserted.error()));
    }
    // Stays empty without auto_book, and the answer then shows that nothing was booked.
    std::optional<std::int64_t> transaction_id;
    if (auto_book) {
        // Both lines below carry the same price, stock on the debit side and payment on the credit
        // side, so the booking balances by itself.
        const std::string payment_account = body->payment_account.value_or("11000");
        const std::string text = "Inkoop margegoed: " + body->description;
        ::vat::Booking booking{body->journal_id.value_or("INKOOP"),
                               text,
                               date->to_string(),
                               {{stock_account, true, price, text, body->purchase_relation_id},
                                {payment_account, false, price, text, body->purchase_relation_id}}};
        auto booked = book_checked(*writer, company, booking,
                                   {{"margin_stock_account", stock_account}, {"payment_account", payment_account}});
        if (!booked) return std::unexpected(std::move(booked.error()));
        if (auto linked = writer->link_purchase(id, *booked); !linked)
            return std::unexpected(std::move(linked.error()));
        transaction_id = *booked;
    }
    if (auto committed = writer->commit(); !committed) return std::unexpected(std::move(committed.error()));
    return api::record_response(::vat::GoodCreated{"created", id, transaction_id});
}

api::HandlerResult sell_good(api::Context& ctx, api::Json<::vat::SellGoodBody> body) {
    const std::string& company = ctx.company_id();  // "booking.create" judged there by the route
    auto date = parse_margin_date(body->sale_date);
    if (!date) return std::unexpected(std::move(date.error()));
    const Decimal& sale_price = body->sale_price;
    if (body->sale_relation_id && !body->sale_relation_id->empty()) {
        if (auto known = ::relations::lookup::require(ctx.pool(), company, "sale_relation_id", *body->sale_relation_id);
            !known) {
            return std::unexpected(std::move(known.error()));
        }
    }
    auto& pool = ctx.pool();
    const std::string payment_account = body->payment_account.value_or("13000");
    // The sales journal every shipped chart holds.
    const std::string journal = body->journal_id.value_or("VERKOOP");
    // These settings are read before the writer begins, so that no second connection is asked for
    // while it holds one.
    const std::string sales_account = storage_sqlite::get_setting(pool, company, "margin_sales_account", "80000");
    const std::string vat_account = storage_sqlite::get_setting(pool, company, "margin_vat_account", "15030");
    const std::string stock_account = storage_sqlite::get_setting(pool, company, "margin_stock_account", "30000");
    const std::string purchase_account = storage_sqlite::get_setting(pool, company, "margin_purchase_account", "30100");

    // Declared outside the block because the answer is built after the writer is gone.
    std::int64_t transaction_id = 0;
    Decimal margin_on_sale;
    Decimal vat_on_sale;
    {
        // The status read, the status change, the booking and its link share one transaction,
        // so a good is sold once and never marked sold without its booking.
        auto writer = ::vat::margin_store::MarginWriter::begin(pool);
        if (!writer) return std::unexpected(std::move(writer.error()));
        auto good = writer->read_good(company, body->good_id);
        if (!good) return std::unexpected(std::move(good.error()));
        if (!*good) return std::unexpected(DomainError::not_found("MarginGood", body->good_id));
        if ((*good)->status != "in_stock") return std::unexpected(not_in_stock((*good)->status));
        const Decimal purchase = (*good)->purchase_price;
        // Worked out before the good is marked, from the stored purchase price and the requested
        // sale price; the same figures then serve the booking and the answer.
        auto figures = compute_margin_vat(purchase, sale_price);
        if (!figures) return std::unexpected(std::move(figures.error()));
        const auto [margin, vat] = *figures;
        margin_on_sale = margin;
        vat_on_sale = vat;

        // mark_sold reports whether it marked the good; false is refused as already sold, a second
        // guard behind the status read above.
        auto marked = writer->mark_sold(body->good_id, date->to_string(), sale_price, body->sale_relation_id);
        if (!marked) return std::unexpected(std::move(marked.error()));
        if (!*marked) return std::unexpected(not_in_stock("sold"));

        const std::string& description = (*good)->description;
        const std::string text = "Verkoop margegoed: " + description;
        // The sale price includes the VAT, so the sales account gets the remainder. With a
        // purchase of 100.00, a sale of 221.00 and a VAT of 21.00, debit is 221.00 + 100.00 and
        // credit 200.00 + 21.00 + 100.00, both 321.00.
        const auto net = sale_price.checked_sub(vat);
        if (!net) return std::unexpected(DomainError::validation("Margin exceeds the supported amount range"));
        ::vat::Booking booking{journal, text, date->to_string(), {}};
        booking.lines.push_back({payment_account, true, sale_price, text, body->sale_relation_id});
        booking.lines.push_back({sales_account, false, *net, text, body->sale_relation_id});
        // With no VAT the line is left out and the net amount equals the full sale price, so the
        // booking still balances.
        if (vat > Decimal()) {
            booking.lines.push_back({vat_account, false, vat, "BTW marge: " + description, std::nullopt});
        }
        // These two lines move the cost from the stock account to the purchase account in equal
        // amounts, apart from the sale itself, and carry no relation.
        booking.lines.push_back({stock_account, false, purchase, "Uitboeken voorraad: " + description, std::nullopt});
        booking.lines.push_back(
            {purchase_account, true, purchase, "Kostprijs margegoed: " + description, std::nullopt});
        // The VAT account is checked here also when no VAT line was added, so a sale needs all
        // five accounts to exist.
        auto booked = book_checked(*writer, company, booking,
                                   {{"payment_account", payment_account},
                                    {"margin_sales_account", sales_account},
                                    {"margin_vat_account", vat_account},
                                    {"margin_stock_account", stock_account},
                                    {"margin_purchase_account", purchase_account}});
        if (!booked) return std::unexpected(std::move(booked.error()));
        if (auto linked = writer->link_sale(body->good_id, *booked); !linked) {
            return std::unexpected(std::move(linked.error()));
        }
        if (auto committed = writer->commit(); !committed) return std::unexpected(std::move(committed.error()));
        transaction_id = *booked;
    }
    // Runs after the block has ended the writer, as it takes a connection of its own from the pool
    // and must read the sale as committed. A failure is only logged, so the answer reports the
    // sale either way.
    recompute_period_totals(pool, company, date->year(), date->month());
    return api::record_response(::vat::GoodSold{"sold", body->good_id, transaction_id, margin_on_sale, vat_on_sale});
}

api::HandlerResult write_off_good(api::Context& ctx, api::Json<::vat::WriteOffBody> body) {
    const std::string& company = ctx.company_id();  // "booking.create" judged there by the route
    // Without a date in the request the write-off falls on the local day; a date that is given
    // must parse.
    core::Date date = core::clock::today_local();
    if (body->write_off_date) {
        auto given = parse_margin_date(*body->write_off_date);
        if (!given) return std::unexpected(std::move(given.error()));
        date = *given;
    }
    auto& pool = ctx.pool();
    // Settings are read before the write transaction holds its connection.
    const std::string journal =
        body->journal_id.value_or(storage_sqlite::get_setting(pool, company, "memo_journal", "MEMO"));
    const std::string stock_account = storage_sqlite::get_setting(pool, company, "margin_stock_account", "30000");
    const std::string purchase_account = storage_sqlite::get_setting(pool, company, "margin_purchase_account", "30100");

    // The status read, the status change and the booking share one transaction, so a good leaves
    // the register's stock only together with its cost leaving the books' stock.
    auto writer = ::vat::margin_store::MarginWriter::begin(pool);
    if (!writer) return std::unexpected(std::move(writer.error()));
    auto good = writer->read_good(company, body->good_id);
    if (!good) return std::unexpected(std::move(good.error()));
    if (!*good) return std::unexpected(DomainError::not_found("MarginGood", body->good_id));
    if ((*good)->status != "in_stock") return std::unexpected(not_in_stock((*good)->status));
    // Marking comes before the booking, yet both take effect only with the commit below; a false
    // answer is refused in the same words as a wrong status.
    auto marked = writer->mark_written_off(body->good_id);
    if (!marked) return std::unexpected(std::move(marked.error()));
    if (!*marked) return std::unexpected(not_in_stock("written_off"));
    // The cost goes out of stock as the sale takes it, to the cost of the margin goods; a good
    // without a cost leaves nothing to book.
    const Decimal& cost = (*good)->purchase_price;
    // A zero cost skips the account and journal checks as well, so such a good can be written off
    // in a company that lacks the two accounts.
    if (!cost.is_zero()) {
        const std::string& description = (*good)->description;
        ::vat::Booking booking{journal, "Afboeking margegoed: " + description, date.to_string(), {}};
        // A cost of 75.00 is credited to the stock account here and debited to the purchase
        // account next, 75.00 on both sides.
        booking.lines.push_back({stock_account, false, cost, "Uitboeken voorraad: " + description, std::nullopt});
        booking.lines.push_back({purchase_account, true, cost, "Kostprijs margegoed: " + description, std::nullopt});
        auto booked =
            book_checked(*writer, company, booking,
                         {{"margin_stock_account", stock_account}, {"margin_purchase_account", purchase_account}});
        if (!booked) return std::unexpected(std::move(booked.error()));
    }
    if (auto committed = writer->commit(); !committed) return std::unexpected(std::move(committed.error()));
    return api::record_response(storage_sqlite::StatusIdAnswer{"written_off", body->good_id});
}

api::HandlerResult period_totals(api::Context& ctx, api::Query<json::FiscalYearQuery> query) {
    const std::string& company = ctx.company_id();
    // Read through the pool before the block below takes a connection, so the request holds one at
    // a time.
    const MarginMethod method =
        method_of(storage_sqlite::get_setting(ctx.pool(), company, "margin_scheme_method", "per_article"));
    {
        // All twelve months are had before any is written: a month whose figures cannot be had
        // refuses the request, as the goods register does, and leaves every stored row as it was.
        auto connection = ctx.pool().acquire();
        if (!connection) return std::unexpected(storage_error_from_db(connection.error()));
        // Months 1 to 12 go in one call, so under globalisation a loss in January reaches the
        // later months in a single pass.
        auto figures =
            months_totals(**connection, company, query->fiscal_year, 1, 12, method, MarginVatPrecision::Cents);
        if (!figures) return std::unexpected(storage_error_from_db(figures.error()));
        if (!*figures) return std::unexpected(std::move(figures->error()));
        for (const auto& row : **figures) store_month(**connection, company, row);
    }
    // The answer is read back from the store once the block has let go of its connection, so it
    // shows the rows as saved; a month whose write failed, which is only logged, does not show the
    // new figures.
    auto rows = ::vat::margin_store::period_totals(ctx.pool(), company, query->fiscal_year);
    if (!rows) return std::unexpected(storage_error_from_db(rows.error()));
    return api::record_response(*rows);
}

api::HandlerResult margin_report(api::Context& ctx, api::Query<::vat::MarginReportQuery> query) {
    const std::string& company = ctx.company_id();
    auto& pool = ctx.pool();
    const std::string method = storage_sqlite::get_setting(pool, company, "margin_scheme_method", "per_article");
    const std::int32_t year = query->fiscal_year;
    unsigned first_month = 1;
    unsigned last_month = 12;
    std::string period = std::to_string(year);
    if (query->quarter) {
        const unsigned quarter = *query->quarter;
        const unsigned effective = quarter >= 1 && quarter <= 3 ? quarter : 4;
        // Quarter 2 gives months 3 * 2 - 2 = 4 to 3 * 2 = 6; without a quarter the whole year
        // stands.
        first_month = 3 * effective - 2;
        last_month = 3 * effective;
        period = "Q" + std::to_string(quarter) + " " + std::to_string(year);
    }
    // Indexed by month number, with a 0 in front to fill the place of month 0. last_month is 3, 6,
    // 9 or 12 here, so leap years do not matter.
    static constexpr std::array<unsigned, 13> last_days = {0, 31, 30, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Names the day that could not be formed. The months and days tried here exist in every year,
    // so it is the year that lies outside the range.
    const auto invalid = [&](unsigned month, unsigned day) {
        return DomainError::validation(core::key_text(
            "error.invalid_date",
            {{"year", std::to_string(year)}, {"month", std::to_string(month)}, {"day", std::to_string(day)}}));
    };
    const auto first = core::Date::from_ymd(year, first_month, 1);
    if (!first) return std::unexpected(invalid(first_month, 1));
    const auto last = core::Date::from_ymd(year, last_month, last_days[last_month]);
    if (!last) return std::unexpected(invalid(last_month, last_days[last_month]));

    auto rows = ::vat::margin_store::sold_between(pool, company, first->to_string(), last->to_string());
    if (!rows) return std::unexpected(storage_error_from_db(rows.error()));
    SoldSums sums;
    ::vat::MarginReportResponse report;
    // A row is completed with its own margin and VAT and moved into the report while the sums
    // grow, so the totals match the items listed.
    for (auto& row : *rows) {
        // The price column is empty by design for goods not sold; should a sold row lack one it adds no sales.
        auto figures =
            add_sold(sums, row.purchase_price, row.sale_price.value_or(Decimal()), MarginVatPrecision::Cents);
        if (!figures) return std::unexpected(std::move(figures.error()));
        row.margin = figures->first;
        row.vat_on_margin = figures->second;
        report.items.push_back(std::move(row));
    }
    // Takes no dates: the stock count does not depend on the period the report covers.
    auto in_stock = ::vat::margin_store::count_in_stock(pool, company);
    if (!in_stock) return std::unexpected(storage_error_from_db(in_stock.error()));
    report.period = std::move(period);
    report.method = method;
    report.total_purchases = sums.purchases;
    report.total_sales = sums.sales;
    report.total_margin = sums.margins;
    report.total_vat = sums.vats;
    report.goods_in_stock = *in_stock;
    // Taken from items, which the loop has filled by now, so it counts the goods sold within the
    // period.
    report.goods_sold = static_cast<std::int64_t>(report.items.size());
    return api::record_response(report);
}

}  // namespace routes::margin

// The three POST routes need "booking.create" and take the company from the request body, where
// the handlers then find it through ctx.company_id(). The period-totals route is a GET that also
// writes, storing the year's rows before it answers.
api::Router routes::margin::router() {
    api::Router r;
    r.get("/goods", &list_goods)
        .describe(
            "The company's margin-scheme goods with their prices and status, optionally only one `status` or "
            "`category`.")
        .answers<std::vector<::vat::MarginGood>>();
    r.post("/goods", &create_good)
        .needs("booking.create")
        .company_from(api::in_body())
        .describe("Registers a good bought under the margin scheme; with `auto_book` it books the purchase too.")
        .answers<::vat::GoodCreated>();
    r.get("/goods/get", &get_good).describe("One margin-scheme good by its id.").answers<::vat::MarginGood>();
    r.post("/goods/sell", &sell_good)
        .needs("booking.create")
        .company_from(api::in_body())
        .describe(
            "Sells a good in stock: books the sale with the VAT on its margin and answers the margin and the VAT.")
        .answers<::vat::GoodSold>();
    r.post("/goods/write-off", &write_off_good)
        .needs("booking.create")
        .company_from(api::in_body())
        .describe("Writes off a good in stock and books its cost out of stock.")
        .answers<storage_sqlite::StatusIdAnswer>();
    r.get("/report", &margin_report)
        .describe("The goods sold in the year or a quarter with their margins, the VAT on them, and the totals.")
        .answers<::vat::MarginReportResponse>();
    r.get("/period-totals", &period_totals)
        .describe(
            "Works out and stores the year's margin totals per month by the company's margin method and answers them.")
        .answers<std::vector<::vat::PeriodTotalRow>>();
    return r;
}

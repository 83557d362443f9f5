#include "modules/journal/public/anomaly.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <unordered_map>
#include <utility>

#include "core/text.hpp"

namespace journal::anomaly {

namespace {

// Calls `take` with each run of neighbouring items that `same` puts with the run's first one.
template <class T, class Same, class Take>
void for_each_run(std::span<T> items, Same same, Take take) {
    for (std::size_t first = 0; first < items.size();) {
        std::size_t end = first + 1;
        while (end < items.size() && same(items[first], items[end])) ++end;
        take(items.subspan(first, end - first));
        first = end;
    }
}

using Signature = std::vector<std::string>;

// Groups smaller than this get no outlier bounds: too few amounts to say what is usual.
constexpr std::size_t min_outlier_history = 12;
// An account needs this many history transactions before a new VAT combination stands out.
constexpr int min_combo_history = 8;
constexpr std::int64_t max_duplicate_days = 10;

bool is_candidate(const std::unordered_set<std::int64_t>& candidates, std::int64_t id) {
    return candidates.contains(id);
}

// Median of an ascending list; nullopt when the arithmetic leaves the decimal range.
std::optional<core::Decimal> median(const std::vector<core::Decimal>& sorted) {
    const std::size_t n = sorted.size();
    if (n % 2 == 1) return sorted[n / 2];
    auto sum = sorted[n / 2 - 1].checked_add(sorted[n / 2]);
    if (!sum) return std::nullopt;
    return sum->checked_div(core::Decimal::from_integer(2));
}

struct Bounds {
    core::Decimal low;
    core::Decimal high;
};

// Robust bounds: median +/- 4 scaled MADs; nullopt for a spread of zero or on overflow.
std::optional<Bounds> robust_bounds(std::vector<core::Decimal> amounts) {
    std::sort(amounts.begin(), amounts.end());
    auto m = median(amounts);
    if (!m) return std::nullopt;
    std::vector<core::Decimal> deviations;
    deviations.reserve(amounts.size());
    for (const auto& a : amounts) {
        auto diff = a.checked_sub(*m);
        if (!diff) return std::nullopt;
        deviations.push_back(diff->abs());
    }
    std::sort(deviations.begin(), deviations.end());
    auto mad = median(deviations);
    if (!mad || mad->is_zero()) return std::nullopt;
    static const core::Decimal scale = *core::Decimal::parse("1.4826");
    auto scaled = mad->checked_mul(scale);
    if (!scaled) return std::nullopt;
    auto width = scaled->checked_mul(core::Decimal::from_integer(4));
    if (!width) return std::nullopt;
    auto low = m->checked_sub(*width);
    auto high = m->checked_add(*width);
    if (!low || !high) return std::nullopt;
    return Bounds{*low, *high};
}

std::optional<std::string> normalised_ref(const std::optional<std::string>& ref) {
    if (!ref) return std::nullopt;
    const std::string_view trimmed = core::trim(*ref);
    if (trimmed.empty()) return std::nullopt;
    return core::to_lower(trimmed);
}

void find_outliers(const std::vector<AnomalyLine>& lines, const std::unordered_set<std::int64_t>& candidates,
                   std::vector<Anomaly>& out) {
    std::unordered_map<std::string, std::vector<core::Decimal>> history;
    for (const auto& line : lines) {
        if (line.category == LineCategory::ProfitLoss && !is_candidate(candidates, line.transaction_id))
            history[line.account_id].push_back(line.amount);
    }
    std::unordered_map<std::string, Bounds> bounds;
    for (auto& [account, amounts] : history) {
        if (amounts.size() < min_outlier_history) continue;
        if (auto b = robust_bounds(std::move(amounts))) bounds.emplace(account, *b);
    }
    std::set<std::pair<std::int64_t, std::string>> reported;
    for (const auto& line : lines) {
        if (line.category != LineCategory::ProfitLoss || !is_candidate(candidates, line.transaction_id)) continue;
        const auto found = bounds.find(line.account_id);
        if (found == bounds.end()) continue;
        const Bounds& b = found->second;
        if (!(line.amount < b.low || line.amount > b.high)) continue;
        if (!reported.emplace(line.transaction_id, line.account_id).second) continue;
        out.emplace_back(AmountOutlier{line.transaction_id, line.amount, b.low, b.high, line.account_id});
    }
}

struct TransactionAccounts {
    std::vector<std::string> profit_loss;  // distinct, in order first seen
    Signature vat;                         // distinct, sorted by bytes
};

void find_vat_combos(const std::vector<AnomalyLine>& lines, const std::unordered_set<std::int64_t>& candidates,
                     std::vector<Anomaly>& out) {
    std::vector<std::int64_t> order;
    std::unordered_map<std::int64_t, TransactionAccounts> transactions;
    for (const auto& line : lines) {
        if (line.category == LineCategory::Other) continue;
        auto [it, inserted] = transactions.try_emplace(line.transaction_id);
        if (inserted) order.push_back(line.transaction_id);
        auto& accounts = line.category == LineCategory::ProfitLoss ? it->second.profit_loss : it->second.vat;
        if (std::find(accounts.begin(), accounts.end(), line.account_id) == accounts.end())
            accounts.push_back(line.account_id);
    }
    for (auto& [id, accounts] : transactions) std::sort(accounts.vat.begin(), accounts.vat.end());

    std::unordered_map<std::string, int> use_count;
    std::unordered_map<std::string, std::map<Signature, int>> signature_count;
    for (const auto id : order) {
        if (is_candidate(candidates, id)) continue;
        const auto& accounts = transactions.at(id);
        for (const auto& account : accounts.profit_loss) {
            ++use_count[account];
            ++signature_count[account][accounts.vat];
        }
    }
    for (const auto id : order) {
        if (!is_candidate(candidates, id)) continue;
        const auto& accounts = transactions.at(id);
        for (const auto& account : accounts.profit_loss) {
            const auto uses = use_count.find(account);
            if (uses == use_count.end() || uses->second < min_combo_history) continue;
            const auto& seen = signature_count.at(account);
            if (seen.contains(accounts.vat)) continue;
            const auto usual = std::max_element(seen.begin(), seen.end(),
                                                [](const auto& a, const auto& b) { return a.second < b.second; });
            out.emplace_back(AccountVatCombo{id, account, accounts.vat, usual->first});
        }
    }
}

std::set<std::int64_t> find_duplicate_invoices(const std::vector<AnomalyLine>& lines,
                                               const std::unordered_set<std::int64_t>& candidates,
                                               std::vector<Anomaly>& out) {
    // Each referenced line's relation, reference and booking, sorted so that the groups follow
    // each other in the order of their key and each group's bookings ascend: a flat list sorted
    // once, where a tree of a node per group and per booking grew faster than the lines.
    // The relation is held by value: pointing into the lines, each comparison of the sort went
    // to memory anywhere in them.
    struct Referenced {
        std::string relation_id;
        std::string ref;
        std::int64_t transaction_id;
    };
    std::vector<Referenced> referenced;
    for (const auto& line : lines) {
        if (!line.relation_id) continue;
        auto ref = normalised_ref(line.invoice_ref);
        if (!ref) continue;
        referenced.push_back(Referenced{*line.relation_id, std::move(*ref), line.transaction_id});
    }
    const auto same_group = [](const Referenced& a, const Referenced& b) {
        return a.relation_id == b.relation_id && a.ref == b.ref;
    };
    std::sort(referenced.begin(), referenced.end(), [](const Referenced& a, const Referenced& b) {
        if (const int relation = a.relation_id.compare(b.relation_id); relation != 0) return relation < 0;
        if (const int ref = a.ref.compare(b.ref); ref != 0) return ref < 0;
        return a.transaction_id < b.transaction_id;
    });
    std::set<std::int64_t> reported;
    std::vector<std::int64_t> ids;
    for_each_run(std::span<const Referenced>(referenced), same_group, [&](std::span<const Referenced> group) {
        ids.clear();
        for (const Referenced& entry : group) {
            if (ids.empty() || ids.back() != entry.transaction_id) ids.push_back(entry.transaction_id);
        }
        if (ids.size() < 2) return;
        for (const auto id : ids) {
            if (!is_candidate(candidates, id) || reported.contains(id)) continue;
            // The group holds at least two ids, so the smallest other one exists.
            const std::int64_t other = ids.front() != id ? ids.front() : ids[1];
            reported.insert(id);
            out.emplace_back(DuplicateInvoice{id, other, group.front().relation_id, group.front().ref});
        }
    });
    return reported;
}

struct Aggregate {
    std::int64_t transaction_id = 0;
    core::Decimal total;
    core::Date date;
    std::optional<std::string> reference;
    bool overflowed = false;
};

void find_possible_duplicates(const std::vector<AnomalyLine>& lines, const std::unordered_set<std::int64_t>& candidates,
                              const std::set<std::int64_t>& invoice_duplicates, std::vector<Anomaly>& out) {
    // The profit-and-loss lines with a relation, by booking and relation and otherwise as read,
    // so that each booking's total per relation is summed in the order of its lines. Flat lists
    // sorted once stand where trees of a node per booking grew faster than the lines.
    std::vector<const AnomalyLine*> relation_lines;
    for (const auto& line : lines) {
        if (line.category == LineCategory::ProfitLoss && line.relation_id) relation_lines.push_back(&line);
    }
    const auto by_booking = [](const AnomalyLine* a, const AnomalyLine* b) {
        return a->transaction_id < b->transaction_id;
    };
    const auto by_relation = [](const AnomalyLine* a, const AnomalyLine* b) {
        return *a->relation_id < *b->relation_id;
    };
    if (std::is_sorted(relation_lines.begin(), relation_lines.end(), by_booking)) {
        // The ledger hands the lines over by booking: only each booking's own lines need their
        // order, which a sort of the whole list spends its time confirming.
        const auto same_booking = [](const AnomalyLine* a, const AnomalyLine* b) {
            return a->transaction_id == b->transaction_id;
        };
        for_each_run(std::span<const AnomalyLine*>(relation_lines), same_booking,
                     [&](std::span<const AnomalyLine*> booking) {
                         std::stable_sort(booking.begin(), booking.end(), by_relation);
                     });
    } else {
        std::stable_sort(relation_lines.begin(), relation_lines.end(), [&](const AnomalyLine* a, const AnomalyLine* b) {
            if (a->transaction_id != b->transaction_id) return by_booking(a, b);
            return by_relation(a, b);
        });
    }
    struct Keyed {
        const std::string* relation_id;
        Aggregate aggregate;
    };
    std::vector<Keyed> aggregates;
    for (const AnomalyLine* line : relation_lines) {
        const bool inserted = aggregates.empty() ||
                              aggregates.back().aggregate.transaction_id != line->transaction_id ||
                              *aggregates.back().relation_id != *line->relation_id;
        if (inserted) {
            aggregates.push_back(Keyed{&*line->relation_id, Aggregate{}});
            Aggregate& agg = aggregates.back().aggregate;
            agg.transaction_id = line->transaction_id;
            agg.total = line->amount;
            agg.date = line->date;
        } else if (Aggregate& agg = aggregates.back().aggregate; !agg.overflowed) {
            auto sum = agg.total.checked_add(line->amount);
            if (sum)
                agg.total = *sum;
            else
                agg.overflowed = true;
        }
        Aggregate& agg = aggregates.back().aggregate;
        if (!agg.reference) agg.reference = normalised_ref(line->invoice_ref);
    }
    relation_lines = {};

    // Totals compare by value, so 121.0 and 121.00 land in one group; the groups follow each
    // other in the order of relation and total.
    // Each entry holds its relation and total by value, so that the sort reads one flat list.
    struct Grouped {
        std::string relation_id;
        core::Decimal total;
        const Aggregate* aggregate;
    };
    std::vector<Grouped> grouped;
    for (const Keyed& keyed : aggregates) {
        if (keyed.aggregate.overflowed || keyed.aggregate.total.is_zero()) continue;
        grouped.push_back(Grouped{*keyed.relation_id, keyed.aggregate.total, &keyed.aggregate});
    }
    const auto group_before = [](const Grouped& a, const Grouped& b) {
        if (const int relation = a.relation_id.compare(b.relation_id); relation != 0) return relation < 0;
        return a.total < b.total;
    };
    std::stable_sort(grouped.begin(), grouped.end(), group_before);
    std::vector<std::pair<std::string_view, std::vector<const Aggregate*>>> groups;
    // Sorted, an entry the run's first does not come before is in its group.
    const auto same_group = [&](const Grouped& a, const Grouped& b) { return !group_before(a, b); };
    for_each_run(std::span<const Grouped>(grouped), same_group, [&](std::span<const Grouped> group) {
        if (group.size() < 2) return;
        std::vector<const Aggregate*> members;
        members.reserve(group.size());
        for (const Grouped& entry : group) members.push_back(entry.aggregate);
        groups.emplace_back(group.front().relation_id, std::move(members));
    });

    std::set<std::int64_t> reported;
    for (auto& [relation_id, members] : groups) {
        std::sort(members.begin(), members.end(), [](const Aggregate* a, const Aggregate* b) {
            if (a->date != b->date) return a->date < b->date;
            return a->transaction_id < b->transaction_id;
        });
        for (std::size_t i = 0; i < members.size(); ++i) {
            for (std::size_t j = i + 1; j < members.size(); ++j) {
                const Aggregate& earlier = *members[i];
                const Aggregate& later = *members[j];
                // The members are in date order, so the first one beyond the window ends the
                // comparisons: a booking is held against its own ten days, not the whole group.
                const std::int64_t days = later.date.days_since_epoch() - earlier.date.days_since_epoch();
                if (days > max_duplicate_days) break;
                // Two references are the invoice-reference analysis' business.
                if (earlier.reference && later.reference) continue;
                for (const auto& [self, other] : {std::pair{&earlier, &later}, std::pair{&later, &earlier}}) {
                    const std::int64_t id = self->transaction_id;
                    if (!is_candidate(candidates, id) || invoice_duplicates.contains(id) || reported.contains(id))
                        continue;
                    reported.insert(id);
                    out.emplace_back(PossibleDuplicate{id, other->transaction_id, members.front()->total, days,
                                                       std::string(relation_id)});
                }
            }
        }
    }
}

}  // namespace

std::string_view kind_name(const Anomaly& anomaly) {
    static constexpr std::string_view names[] = {"amount_outlier", "account_vat_combo", "duplicate_invoice",
                                                 "possible_duplicate"};
    return names[anomaly.index()];
}

std::vector<Anomaly> detect_anomalies(const std::vector<AnomalyLine>& lines,
                                      const std::unordered_set<std::int64_t>& candidate_ids) {
    std::vector<Anomaly> out;
    if (candidate_ids.empty()) return out;
    find_outliers(lines, candidate_ids, out);
    find_vat_combos(lines, candidate_ids, out);
    const auto invoice_duplicates = find_duplicate_invoices(lines, candidate_ids, out);
    find_possible_duplicates(lines, candidate_ids, invoice_duplicates, out);
    return out;
}

}  // namespace journal::anomaly

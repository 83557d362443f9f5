#include "modules/journal/public/anomaly.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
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

// Groups smaller than this get no outlier bounds: too few amounts to say what is usual.
constexpr std::size_t min_outlier_history = 12;
// An account needs this many history transactions before a new VAT combination stands out.
constexpr int min_combo_history = 8;
constexpr std::int64_t max_duplicate_days = 10;

// Whether each line's transaction is under review, by line: the set is asked once per run of
// lines of one transaction (the ledger hands them over by booking), not once per line and pass.
std::vector<char> candidate_lines(std::span<const AnomalyLine> lines,
                                  const std::unordered_set<std::int64_t>& candidates) {
    std::vector<char> flags(lines.size());
    for (std::size_t at = 0; at < lines.size(); ++at) {
        flags[at] = at > 0 && lines[at].transaction_id == lines[at - 1].transaction_id
                        ? flags[at - 1]
                        : static_cast<char>(candidates.contains(lines[at].transaction_id));
    }
    return flags;
}

// The median of `values`, which it reorders: the middle value, or the exact mean of the two
// middle ones; nullopt when the arithmetic leaves the decimal range. Selected, not sorted: the
// median of a sorted list needs only its one or two middle places.
std::optional<core::Decimal> median_of(std::vector<core::Decimal>& values) {
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    if (values.size() % 2 == 1) return *middle;
    auto sum = std::max_element(values.begin(), middle)->checked_add(*middle);
    if (!sum) return std::nullopt;
    return sum->checked_div(core::Decimal::from_integer(2));
}

struct Bounds {
    core::Decimal low;
    core::Decimal high;
};

// Robust bounds: median +/- 4 scaled MADs; nullopt for a spread of zero or on overflow.
std::optional<Bounds> robust_bounds(std::vector<core::Decimal> amounts) {
    auto m = median_of(amounts);
    if (!m) return std::nullopt;
    std::vector<core::Decimal> deviations;
    deviations.reserve(amounts.size());
    for (const auto& a : amounts) {
        auto diff = a.checked_sub(*m);
        if (!diff) return std::nullopt;
        deviations.push_back(diff->abs());
    }
    auto mad = median_of(deviations);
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

// Account and relation texts are keyed by view into the lines, which outlive every pass.
void find_outliers(std::span<const AnomalyLine> lines, const std::vector<char>& candidate, std::vector<Anomaly>& out) {
    std::unordered_map<std::string_view, std::vector<core::Decimal>> history;
    for (std::size_t at = 0; at < lines.size(); ++at) {
        if (lines[at].category == LineCategory::ProfitLoss && candidate[at] == 0)
            history[lines[at].account_id].push_back(lines[at].amount);
    }
    std::unordered_map<std::string_view, Bounds> bounds;
    for (auto& [account, amounts] : history) {
        if (amounts.size() < min_outlier_history) continue;
        if (auto b = robust_bounds(std::move(amounts))) bounds.emplace(account, *b);
    }
    std::set<std::pair<std::int64_t, std::string_view>> reported;
    for (std::size_t at = 0; at < lines.size(); ++at) {
        const AnomalyLine& line = lines[at];
        if (line.category != LineCategory::ProfitLoss || candidate[at] == 0) continue;
        const auto found = bounds.find(line.account_id);
        if (found == bounds.end()) continue;
        const Bounds& b = found->second;
        if (!(line.amount < b.low || line.amount > b.high)) continue;
        if (!reported.emplace(line.transaction_id, line.account_id).second) continue;
        out.emplace_back(AmountOutlier{line.transaction_id, line.amount, b.low, b.high, line.account_id});
    }
}

// The places of the lines by transaction, each transaction's in input order: as given when the
// lines already come by transaction, which a map of a node per transaction spent its time on.
std::vector<std::uint32_t> by_transaction(std::span<const AnomalyLine> lines) {
    std::vector<std::uint32_t> order(lines.size());
    for (std::uint32_t at = 0; at < order.size(); ++at) order[at] = at;
    const auto before = [&](std::uint32_t a, std::uint32_t b) {
        return lines[a].transaction_id < lines[b].transaction_id;
    };
    if (!std::is_sorted(order.begin(), order.end(), before)) std::stable_sort(order.begin(), order.end(), before);
    return order;
}

// Calls `take` with the places of each transaction's lines, from `order` (by_transaction).
template <class Take>
void for_each_transaction(std::span<const AnomalyLine> lines, const std::vector<std::uint32_t>& order, Take take) {
    const auto same_transaction = [&](std::uint32_t a, std::uint32_t b) {
        return lines[a].transaction_id == lines[b].transaction_id;
    };
    for_each_run(std::span<const std::uint32_t>(order), same_transaction, take);
}

using Signature = std::vector<std::string_view>;

void find_vat_combos(std::span<const AnomalyLine> lines, const std::vector<char>& candidate,
                     const std::vector<std::uint32_t>& order, std::vector<Anomaly>& out) {
    // One transaction's distinct profit-and-loss accounts in the order first seen, and its
    // signature; refilled per transaction.
    std::vector<std::string_view> profit_loss;
    Signature signature;
    const auto read_transaction = [&](std::span<const std::uint32_t> places) {
        profit_loss.clear();
        signature.clear();
        for (const std::uint32_t at : places) {
            const AnomalyLine& line = lines[at];
            if (line.category == LineCategory::Other) continue;
            auto& accounts = line.category == LineCategory::ProfitLoss ? profit_loss : signature;
            if (std::find(accounts.begin(), accounts.end(), line.account_id) == accounts.end())
                accounts.push_back(line.account_id);
        }
        std::sort(signature.begin(), signature.end());
    };

    std::unordered_map<std::string_view, int> use_count;
    std::unordered_map<std::string_view, std::map<Signature, int>> signature_count;
    for_each_transaction(lines, order, [&](std::span<const std::uint32_t> transaction) {
        if (candidate[transaction.front()] != 0) return;
        read_transaction(transaction);
        for (const auto account : profit_loss) {
            ++use_count[account];
            ++signature_count[account][signature];
        }
    });
    const auto texts = [](const Signature& views) { return std::vector<std::string>(views.begin(), views.end()); };
    for_each_transaction(lines, order, [&](std::span<const std::uint32_t> transaction) {
        if (candidate[transaction.front()] == 0) return;
        read_transaction(transaction);
        for (const auto account : profit_loss) {
            const auto uses = use_count.find(account);
            if (uses == use_count.end() || uses->second < min_combo_history) continue;
            const auto& seen = signature_count.at(account);
            if (seen.contains(signature)) continue;
            const auto usual = std::max_element(seen.begin(), seen.end(),
                                                [](const auto& a, const auto& b) { return a.second < b.second; });
            out.emplace_back(AccountVatCombo{lines[transaction.front()].transaction_id, std::string(account),
                                             texts(signature), texts(usual->first)});
        }
    });
}

// Returns `seed` with the hash `part` mixed in, for keys hashed part by part.
std::size_t mixed_hash(std::size_t seed, std::size_t part) noexcept {
    return seed ^ (part + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// Groups equal keys by hash: linear in the keys, where a sort of them all grew faster than the
// lines, for the few groups that hold more than one. Statements grouping the lines by the same
// keys cost over ten times these groups (the anomalies bench).
template <class Key, class Hash>
class Grouper {
public:
    explicit Grouper(std::size_t expected) { places_.reserve(expected); }

    // Returns the place of `key`'s group, creating it as the next place when it is new.
    std::uint32_t place_of(const Key& key) {
        const auto [found, added] = places_.try_emplace(key, static_cast<std::uint32_t>(keys_.size()));
        if (added) keys_.push_back(key);
        return found->second;
    }

    // Returns the key of group `place`.
    [[nodiscard]] const Key& key(std::uint32_t place) const { return keys_[place]; }

private:
    std::unordered_map<Key, std::uint32_t, Hash> places_;
    std::vector<Key> keys_;
};

using TextPair = std::pair<std::string_view, std::string_view>;

struct TextPairHash {
    std::size_t operator()(const TextPair& key) const noexcept {
        return mixed_hash(std::hash<std::string_view>{}(key.first), std::hash<std::string_view>{}(key.second));
    }
};

// A booking's stake in one invoice of one relation: debit minus credit of its lines naming both,
// on the accounts that are neither results nor VAT, and of all those lines.
struct Stake {
    std::uint32_t ref;  // place in the normalised references
    std::int64_t transaction_id = 0;
    core::Decimal on_balance;
    core::Decimal all;
    bool balance_lines = false;
    bool overflowed = false;
    bool candidate = false;
};

struct StakeKey {
    std::string_view relation;
    std::string_view ref;
    std::int64_t transaction_id;
    bool operator==(const StakeKey&) const = default;
};

struct StakeKeyHash {
    std::size_t operator()(const StakeKey& key) const noexcept {
        return mixed_hash(
            mixed_hash(std::hash<std::string_view>{}(key.relation), std::hash<std::string_view>{}(key.ref)),
            std::hash<std::int64_t>{}(key.transaction_id));
    }
};

// Two bookings are duplicates when they stand on the invoice's side of one invoice of one
// relation: two invoices of the same number. A payment or a credit note stands on the other side
// and is none, nor are two payments of one invoice (reversals the caller leaves out).
std::unordered_set<std::int64_t> find_duplicate_invoices(std::span<const AnomalyLine> lines,
                                                         const std::vector<char>& candidate,
                                                         std::vector<Anomaly>& out) {
    // Each referenced line's normalised reference, kept so that the groups can key by view.
    std::vector<std::string> refs;
    std::vector<std::uint32_t> referenced;  // the lines' places, beside refs
    for (std::uint32_t at = 0; at < lines.size(); ++at) {
        if (!lines[at].relation_id) continue;
        auto ref = normalised_ref(lines[at].invoice_ref);
        if (!ref) continue;
        refs.push_back(std::move(*ref));
        referenced.push_back(at);
    }
    std::unordered_map<StakeKey, std::uint32_t, StakeKeyHash> stake_at;
    stake_at.reserve(refs.size());
    std::vector<Stake> stakes;
    for (std::size_t at = 0; at < refs.size(); ++at) {
        const AnomalyLine& line = lines[referenced[at]];
        const auto [found, added] = stake_at.try_emplace(StakeKey{*line.relation_id, refs[at], line.transaction_id},
                                                         static_cast<std::uint32_t>(stakes.size()));
        if (added) {
            stakes.push_back(Stake{static_cast<std::uint32_t>(at), line.transaction_id, {}, {}, false, false, false});
        }
        Stake& stake = stakes[found->second];
        if (candidate[referenced[at]] != 0) stake.candidate = true;
        const core::Decimal amount = line.side == formats::DebitCredit::Credit ? line.amount.negated() : line.amount;
        const auto add = [&](core::Decimal& total) {
            auto sum = total.checked_add(amount);
            if (!sum) {
                stake.overflowed = true;
                return;
            }
            total = *sum;
        };
        add(stake.all);
        if (line.category == LineCategory::Other) {
            stake.balance_lines = true;
            add(stake.on_balance);
        }
    }
    // The bookings of each invoice of a relation; the earliest (by date, then number) stands on
    // the invoice's own side, and only the bookings on that side can be second invoices.
    struct Member {
        core::Date date;
        std::int64_t id;
        bool credit;
        bool under_review;
    };
    struct Group {
        TextPair key;
        std::vector<std::pair<std::int64_t, bool>> ids;
        std::vector<Member> members;
    };
    Grouper<TextPair, TextPairHash> pairs(stakes.size());
    std::vector<Group> groups;
    for (const Stake& stake : stakes) {
        const core::Decimal& total = stake.balance_lines ? stake.on_balance : stake.all;
        if (stake.overflowed || total.is_zero()) continue;
        const AnomalyLine& line = lines[referenced[stake.ref]];
        const std::uint32_t pair = pairs.place_of({*line.relation_id, refs[stake.ref]});
        if (pair == groups.size()) groups.push_back(Group{pairs.key(pair), {}, {}});
        groups[pair].members.push_back(Member{line.date, stake.transaction_id, total.is_negative(), stake.candidate});
    }
    for (Group& group : groups) {
        const auto first =
            std::min_element(group.members.begin(), group.members.end(), [](const Member& a, const Member& b) {
                return std::pair{a.date, a.id} < std::pair{b.date, b.id};
            });
        if (first == group.members.end()) continue;
        const bool invoice_side = first->credit;
        for (const Member& member : group.members) {
            if (member.credit == invoice_side) group.ids.emplace_back(member.id, member.under_review);
        }
    }
    std::erase_if(groups, [](const Group& group) { return group.ids.size() < 2; });
    std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.key < b.key; });
    std::unordered_set<std::int64_t> reported;
    for (Group& group : groups) {
        auto& ids = group.ids;
        std::sort(ids.begin(), ids.end());
        for (const auto& [id, under_review] : ids) {
            if (!under_review || reported.contains(id)) continue;
            // The group holds at least two ids, one stake per booking, so the smallest other one exists.
            const std::int64_t other = ids.front().first != id ? ids.front().first : ids[1].first;
            reported.insert(id);
            out.emplace_back(DuplicateInvoice{id, other, std::string(group.key.first), std::string(group.key.second)});
        }
    }
    return reported;
}

struct Aggregate {
    std::int64_t transaction_id = 0;
    core::Decimal total;
    core::Date date;
    std::optional<std::string> reference;
    bool overflowed = false;
    bool candidate = false;
};

void find_possible_duplicates(std::span<const AnomalyLine> lines, const std::vector<char>& candidate,
                              const std::vector<std::uint32_t>& order,
                              const std::unordered_set<std::int64_t>& invoice_duplicates, std::vector<Anomaly>& out) {
    // One aggregate per transaction and relation, summed in the order of the transaction's lines:
    // the relations of one transaction in the order of their text, so that the aggregates follow
    // each other as a sort by transaction and relation would put them.
    struct Keyed {
        std::string_view relation_id;
        Aggregate aggregate;
    };
    std::vector<Keyed> aggregates;
    std::vector<std::uint32_t> relation_lines;
    for_each_transaction(lines, order, [&](std::span<const std::uint32_t> places) {
        relation_lines.clear();
        for (const std::uint32_t at : places) {
            if (lines[at].category == LineCategory::ProfitLoss && lines[at].relation_id) relation_lines.push_back(at);
        }
        std::stable_sort(relation_lines.begin(), relation_lines.end(), [&](std::uint32_t a, std::uint32_t b) {
            return *lines[a].relation_id < *lines[b].relation_id;
        });
        for (const std::uint32_t at : relation_lines) {
            const AnomalyLine& line = lines[at];
            if (aggregates.empty() || aggregates.back().aggregate.transaction_id != line.transaction_id ||
                aggregates.back().relation_id != *line.relation_id) {
                aggregates.push_back(Keyed{*line.relation_id, Aggregate{}});
                Aggregate& agg = aggregates.back().aggregate;
                agg.transaction_id = line.transaction_id;
                agg.total = line.amount;
                agg.date = line.date;
                agg.candidate = candidate[at] != 0;
            } else if (Aggregate& agg = aggregates.back().aggregate; !agg.overflowed) {
                auto sum = agg.total.checked_add(line.amount);
                if (sum)
                    agg.total = *sum;
                else
                    agg.overflowed = true;
            }
            Aggregate& agg = aggregates.back().aggregate;
            if (!agg.reference) agg.reference = normalised_ref(line.invoice_ref);
        }
    });

    // Totals compare by value, so 121.0 and 121.00 land in one group. The groups are found by
    // hash; only those of two aggregates or more are ordered, by relation and total.
    struct GroupKey {
        std::string_view relation_id;
        core::Decimal total;
        bool operator==(const GroupKey&) const = default;
    };
    struct GroupKeyHash {
        std::size_t operator()(const GroupKey& key) const noexcept {
            return mixed_hash(std::hash<std::string_view>{}(key.relation_id), key.total.hash());
        }
    };
    Grouper<GroupKey, GroupKeyHash> grouper(aggregates.size());
    std::vector<std::vector<const Aggregate*>> members_of;
    for (const Keyed& keyed : aggregates) {
        if (keyed.aggregate.overflowed || keyed.aggregate.total.is_zero()) continue;
        const std::uint32_t place = grouper.place_of(GroupKey{keyed.relation_id, keyed.aggregate.total});
        if (place == members_of.size()) members_of.emplace_back();
        members_of[place].push_back(&keyed.aggregate);
    }
    std::vector<std::uint32_t> groups;
    for (std::uint32_t place = 0; place < members_of.size(); ++place) {
        if (members_of[place].size() >= 2) groups.push_back(place);
    }
    std::sort(groups.begin(), groups.end(), [&](std::uint32_t a, std::uint32_t b) {
        const GroupKey& x = grouper.key(a);
        const GroupKey& y = grouper.key(b);
        if (x.relation_id != y.relation_id) return x.relation_id < y.relation_id;
        return x.total < y.total;
    });

    // A member is reported with the first pair that holds it, in the order the pairs are examined
    // ((earlier, later) by position, the earlier member first). That pair is found directly: its
    // earliest unreferenced partner before it within ten days, else its first after it. Walking
    // every pair of a window grew with the square of the bookings on one relation and total.
    struct Found {
        std::size_t earlier;
        std::size_t later;
        bool later_reports;
        const Aggregate* self;
        const Aggregate* other;
        std::int64_t days;
    };
    std::unordered_set<std::int64_t> reported;
    std::vector<std::size_t> next_unreferenced;
    std::vector<Found> found;
    for (const std::uint32_t place : groups) {
        auto& members = members_of[place];
        std::sort(members.begin(), members.end(), [](const Aggregate* a, const Aggregate* b) {
            if (a->date != b->date) return a->date < b->date;
            return a->transaction_id < b->transaction_id;
        });
        const std::size_t count = members.size();
        next_unreferenced.assign(count + 1, count);
        for (std::size_t at = count; at-- > 0;) {
            next_unreferenced[at] = members[at]->reference ? next_unreferenced[at + 1] : at;
        }
        found.clear();
        std::size_t window = 0;  // the first member at most ten days before the current one
        for (std::size_t at = 0; at < count; ++at) {
            const Aggregate& self = *members[at];
            const std::int64_t day = self.date.days_since_epoch();
            while (day - members[window]->date.days_since_epoch() > max_duplicate_days) ++window;
            if (!self.candidate || invoice_duplicates.contains(self.transaction_id)) continue;
            // Two references are the invoice-reference analysis' business.
            const std::size_t before = self.reference ? next_unreferenced[window] : window;
            if (before < at) {
                const Aggregate& other = *members[before];
                found.push_back(Found{before, at, true, &self, &other, day - other.date.days_since_epoch()});
                continue;
            }
            const std::size_t after = self.reference ? next_unreferenced[at + 1] : at + 1;
            if (after < count && members[after]->date.days_since_epoch() - day <= max_duplicate_days) {
                const Aggregate& other = *members[after];
                found.push_back(Found{at, after, false, &self, &other, other.date.days_since_epoch() - day});
            }
        }
        std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
            return std::tie(a.earlier, a.later, a.later_reports) < std::tie(b.earlier, b.later, b.later_reports);
        });
        const GroupKey& key = grouper.key(place);
        for (const Found& finding : found) {
            if (!reported.insert(finding.self->transaction_id).second) continue;
            out.emplace_back(PossibleDuplicate{finding.self->transaction_id, finding.other->transaction_id,
                                               members.front()->total, finding.days, std::string(key.relation_id)});
        }
    }
}

}  // namespace

std::string_view kind_name(const Anomaly& anomaly) {
    static constexpr std::string_view names[] = {"amount_outlier", "account_vat_combo", "duplicate_invoice",
                                                 "possible_duplicate"};
    return names[anomaly.index()];
}

std::vector<Anomaly> detect_anomalies(std::span<const AnomalyLine> lines,
                                      const std::unordered_set<std::int64_t>& candidate_ids) {
    std::vector<Anomaly> out;
    if (candidate_ids.empty()) return out;
    const auto candidate = candidate_lines(lines, candidate_ids);
    find_outliers(lines, candidate, out);
    const auto order = by_transaction(lines);
    find_vat_combos(lines, candidate, order, out);
    const auto invoice_duplicates = find_duplicate_invoices(lines, candidate, out);
    find_possible_duplicates(lines, candidate, order, invoice_duplicates, out);
    return out;
}

}  // namespace journal::anomaly

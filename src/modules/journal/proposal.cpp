/*
 * Decodes the bytes of a config text to valid UTF-8, and turns columns of a parsed statement into
 * proposed journal entries. The two public functions do not call each other: config_text gives
 * text, build_proposal takes a config already in fields. build_proposal settles column, date and
 * counter account for each entry, then make_entry walks the rows, fetches each cell through
 * value_of and appends to the shared Proposal. Problems with amounts end up as warnings there, not
 * as errors.
 */
#include "modules/journal/proposal.hpp"

#include "core/decimal.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace journal::proposal {

namespace {

using formats::xlsx::AccountRow;
using formats::xlsx::ColumnMapping;

// Finds the cell by comparing k with the mapped column numbers, so an override may name another
// mapped column: a correction override equal to vjp_col builds the correction from the vjp texts.
// The comparison is done in 64 bits, so a huge override cannot wrap onto a real column. nullptr
// means no mapped column has this number, an empty optional that the row has no value there.
const std::optional<std::string>* value_of(const AccountRow& row, const ColumnMapping& columns, std::uint64_t k) {
    if (columns.correctie_begin_col == k) return &row.correctie_begin;
    if (columns.vjp_col == k) return &row.vjp;
    if (columns.interne_col == k) return &row.interne;
    if (columns.jaarrekening_col == k) return &row.jaarrekening;
    return nullptr;
}

// Blank text counts as absent, but text that is kept is returned untrimmed.
std::string given_or(const std::optional<std::string>& text, std::string fallback) {
    return text && !core::trim(*text).empty() ? *text : fallback;
}

struct EntryKind {
    std::uint64_t column;
    std::string date;
    std::string description;
    std::string counter_account;
    std::string column_name;
};

// The signed amounts are summed while lines are built: 100 and -30 give debit 100, credit 30 and
// total 70, which a closing credit of 70 balances. The entry stays local until the end, so an
// early return proposes nothing.
void make_entry(const formats::xlsx::ParsedBrugstaat& parsed, const EntryKind& kind, const std::string& journal,
                Proposal& proposal) {
    ProposedEntry entry{journal, kind.date, kind.description, {}};
    core::Decimal total;
    bool counter_used = false;
    for (const AccountRow& row : parsed.rows) {
        const auto* text = value_of(row, parsed.columns, kind.column);
        if (text == nullptr || !*text) continue;
        auto value = core::Decimal::parse(**text);
        // Text that does not parse is passed over like a zero, without a warning.
        if (!value || value->is_zero()) continue;
        // The sum is checked before total changes; on overflow the whole entry is dropped, since
        // no closing amount could be computed.
        auto sum = total.checked_add(*value);
        if (!sum) {
            proposal.warnings.push_back("Kolom '" + kind.column_name +
                                        "' telt op tot buiten het bereik; geen boeking voorgesteld.");
            return;
        }
        total = *sum;
        ProposedLine line{row.account_id, std::nullopt, std::nullopt, kind.description + " (" + row.description + ")"};
        if (value->is_negative()) {
            line.credit = value->abs();
        } else {
            line.debit = *value;
        }
        if (row.account_id == kind.counter_account) counter_used = true;
        entry.lines.push_back(std::move(line));
    }
    if (entry.lines.empty()) return;
    if (!total.is_zero()) {
        const std::string delta = total.to_string();
        // When the counter account already has a line, no closing line is added: the entry is
        // still proposed, unbalanced, with a warning.
        if (counter_used) {
            proposal.warnings.push_back("Kolom '" + kind.column_name + "' is niet in balans (delta: " + delta +
                                        ") ondanks dat sluitrekening " + kind.counter_account +
                                        " al voorkomt \xE2\x80\x94 controleer de bron.");
        } else {
            ProposedLine closing{kind.counter_account, std::nullopt, std::nullopt, kind.description + " (sluitpost)"};
            if (total.is_negative()) {
                closing.debit = total.abs();
            } else {
                closing.credit = total;
            }
            entry.lines.push_back(std::move(closing));
            proposal.warnings.push_back("Kolom '" + kind.column_name + "' had een delta van " + delta +
                                        "; automatisch sluitpost toegevoegd op " + kind.counter_account + ".");
        }
    }
    proposal.entries.push_back(std::move(entry));
}

constexpr char32_t replacement = 0xFFFD;

std::string from_utf16(std::string_view bytes, bool little_endian) {
    std::string out;
    const auto unit = [&](std::size_t at) -> char32_t {
        const auto a = static_cast<unsigned char>(bytes[at]);
        const auto b = static_cast<unsigned char>(bytes[at + 1]);
        return little_endian ? static_cast<char32_t>(a | (b << 8)) : static_cast<char32_t>((a << 8) | b);
    };
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        const char32_t first = unit(i);
        // A high surrogate needs a complete second unit after it: D83D DE00 gives 0x10000 + 0xF400
        // + 0x200 = U+1F600. Without a low surrogate it is replaced alone, and the next unit is
        // read afresh.
        if (first >= 0xD800 && first <= 0xDBFF && i + 3 < bytes.size()) {
            const char32_t second = unit(i + 2);
            if (second >= 0xDC00 && second <= 0xDFFF) {
                core::append_utf8(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
                // Together with the loop's own step this passes all four bytes of the pair.
                i += 2;
                continue;
            }
        }
        core::append_utf8(out, first >= 0xD800 && first <= 0xDFFF ? replacement : first);
    }
    // An odd byte left at the end is half a unit.
    if (i < bytes.size()) core::append_utf8(out, replacement);
    return out;
}

// Valid UTF-8 is kept; every byte that does not start or continue a valid sequence is replaced.
std::string clean_utf8(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
        const core::Utf8Sequence sequence = core::read_utf8(bytes, i);
        if (sequence.valid) {
            out.append(bytes.substr(i, sequence.length));
            i += sequence.length;
        } else {
            core::append_utf8(out, replacement);
            // Moving on by a single byte keeps valid text that follows a broken sequence.
            ++i;
        }
    }
    return out;
}

}  // namespace

std::string config_text(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) return clean_utf8(bytes.substr(3));
    if (bytes.starts_with("\xFF\xFE")) return from_utf16(bytes.substr(2), true);
    if (bytes.starts_with("\xFE\xFF")) return from_utf16(bytes.substr(2), false);
    return clean_utf8(bytes);
}

Proposal build_proposal(const formats::xlsx::ParsedBrugstaat& parsed, const ProposalConfig& config) {
    Proposal proposal;
    proposal.warnings = parsed.warnings;
    const std::string journal = given_or(config.journal_id, "MEMO");
    const std::string year = std::to_string(config.fiscal_year);
    // Unlike given_or, only an empty text falls back here; blanks are kept as given.
    const auto date = [](const std::optional<std::string>& given, std::string fallback) {
        return given && !given->empty() ? *given : fallback;
    };
    // The column chosen, else the one found.
    const auto column_of = [](std::optional<std::uint64_t> chosen,
                              std::optional<std::uint32_t> found) -> std::optional<std::uint64_t> {
        if (chosen) return chosen;
        return found;
    };
    const auto correction_column = column_of(config.correctie_col_override, parsed.columns.correctie_begin_col);
    if (config.include_correctie && correction_column) {
        make_entry(parsed,
                   {*correction_column, date(config.date_correctie, year + "-01-01"), "Correctie beginbalans " + year,
                    given_or(config.tegen_rek_correctie, "99997"), "correctie beginbalans"},
                   journal, proposal);
    }
    const auto prior_column = column_of(config.vjp_col_override, parsed.columns.vjp_col);
    if (config.include_vjp && prior_column) {
        make_entry(parsed,
                   {*prior_column, date(config.date_vjp, year + "-12-31"), "VJP's " + year,
                    given_or(config.tegen_rek_vjp, "99998"), "vjp's"},
                   journal, proposal);
    }
    return proposal;
}

}  // namespace journal::proposal

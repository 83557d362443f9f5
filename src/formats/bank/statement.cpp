/*
 * Keeps the texts of a bank line in one heap block, a table of seven lengths followed by the
 * bytes, and hands them back as views. Setting the texts chooses the width of the table and
 * records which texts were given; every later read or copy depends on that block, its width flag
 * and its presence bits agreeing. Offsets and the block's size are not stored but summed from the
 * table each time.
 */
#include "formats/bank/statement.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace import_export::bank {

namespace {

// The longest text a one-byte length can hold: at 255 bytes the table stays narrow, at 256 all
// seven lengths become wide.
constexpr std::size_t narrow_limit = std::numeric_limits<std::uint8_t>::max();

}  // namespace

BankEntry::BankEntry(const BankEntry& other)
    : amount_(other.amount_),
      date_(other.date_),
      value_date_(other.value_date_),
      credit_debit_(other.credit_debit_),
      present_(other.present_),
      has_value_date_(other.has_value_date_),
      wide_lengths_(other.wide_lengths_) {
    // A null block stays null in the copy; the presence bits copied above still tell empty texts
    // from absent ones.
    if (other.block_) {
        const std::size_t size = other.block_size();
        block_ = std::make_unique_for_overwrite<char[]>(size);
        std::memcpy(block_.get(), other.block_.get(), size);
    }
}

BankEntry& BankEntry::operator=(const BankEntry& other) {
    // The copy is complete before it is moved in, so a failed allocation leaves this line as it
    // was.
    if (this != &other) *this = BankEntry(other);
    return *this;
}

std::optional<core::Date> BankEntry::value_date() const noexcept {
    if (!has_value_date_) return std::nullopt;
    return unpack(value_date_);
}

void BankEntry::set_value_date(std::optional<core::Date> date) noexcept {
    has_value_date_ = date.has_value();
    // An absent date still stores the default day; only the flag tells it from a real 1970-01-01.
    value_date_ = pack(date.value_or(core::Date()));
}

// Reverses `pack`: 2024-03-15 is stored as 1036399, which gives 2024 after the shift by 9, month 3
// from the next four bits and day 15 from the lowest five.
core::Date BankEntry::unpack(std::int32_t packed) noexcept {
    // Only dates packed by `pack` are ever unpacked, so the date exists.
    const auto date = core::Date::from_ymd(packed >> 9, static_cast<unsigned>(packed >> 5) & 15U,
                                           static_cast<unsigned>(packed) & 31U);
    return date.value_or(core::Date());
}

std::size_t BankEntry::block_size() const noexcept {
    if (!block_) return 0;
    const std::size_t width = wide_lengths_ ? sizeof(std::size_t) : 1;
    std::size_t size = place_count * width;
    for (std::size_t place = 0; place < place_count; ++place) {
        if (wide_lengths_) {
            std::size_t length = 0;
            std::memcpy(&length, block_.get() + place * width, width);
            size += length;
        } else {
            // Through unsigned char, since a length such as 200 would turn negative where char is
            // signed.
            size += static_cast<unsigned char>(block_[place]);
        }
    }
    return size;
}

std::optional<std::string_view> BankEntry::text(Place place) const noexcept {
    // The table holds length 0 for an absent text as well as an empty one, so only this bit
    // separates them.
    if ((present_ & (1U << place)) == 0) return std::nullopt;
    // A given text never views null: a null view reads as no text (SQL NULL) to some callers.
    if (!block_) return std::string_view("");
    const std::size_t width = wide_lengths_ ? sizeof(std::size_t) : 1;
    std::size_t offset = place_count * width;
    std::size_t length = 0;
    // Adds the previous length before reading the next, so the loop ends with the start and length
    // of `place`. With narrow lengths 3, 10 and 18, place 2 starts at 7 + 3 + 10 = 20 and is 18
    // long.
    for (std::size_t at = 0; at <= place; ++at) {
        offset += length;
        if (wide_lengths_) {
            std::size_t wide = 0;
            std::memcpy(&wide, block_.get() + at * width, width);
            length = wide;
        } else {
            length = static_cast<unsigned char>(block_[at]);
        }
    }
    return std::string_view(block_.get() + offset, length);
}

EntryTexts BankEntry::texts() const noexcept {
    return EntryTexts{text(entry_id_place),
                      text(name_place),
                      text(iban_place),
                      text(bic_place),
                      *text(description_place),
                      text(reference_place),
                      text(transaction_type_place)};
}

void BankEntry::set_texts(const EntryTexts& texts) {
    // The order must match `Place`, because the index here becomes both the presence bit and the
    // slot in the table.
    const std::array<std::optional<std::string_view>, place_count> given{
        texts.entry_id,    texts.counterparty_name, texts.counterparty_iban, texts.counterparty_bic,
        texts.description, texts.reference,         texts.transaction_type};
    std::uint8_t present = 0;
    std::size_t total = 0;
    std::size_t longest = 0;
    for (std::size_t place = 0; place < place_count; ++place) {
        if (!given[place]) continue;
        present = static_cast<std::uint8_t>(present | (1U << place));
        total += given[place]->size();
        longest = std::max(longest, given[place]->size());
    }
    const bool wide = longest > narrow_limit;
    std::unique_ptr<char[]> block;
    if (total > 0) {
        const std::size_t width = wide ? sizeof(std::size_t) : 1;
        // The only step that can throw, taken before any member changes.
        block = std::make_unique_for_overwrite<char[]>(place_count * width + total);
        char* at = block.get() + place_count * width;
        for (std::size_t place = 0; place < place_count; ++place) {
            const std::string_view piece = given[place].value_or(std::string_view());
            if (wide) {
                const std::size_t length = piece.size();
                std::memcpy(block.get() + place * width, &length, width);
            } else {
                block[place] = static_cast<char>(static_cast<unsigned char>(piece.size()));
            }
            // An empty piece may view null, which memcpy does not allow even for zero bytes.
            if (!piece.empty()) std::memcpy(at, piece.data(), piece.size());
            at += piece.size();
        }
    }
    // The new block is whole before the old goes: `texts` may view the old one.
    block_ = std::move(block);
    present_ = present;
    wide_lengths_ = wide;
}

bool operator==(const BankEntry& a, const BankEntry& b) noexcept {
    // Value dates are compared through the accessor, so the flag counts too; an absent text
    // differs from an empty one.
    return a.amount_ == b.amount_ && a.date_ == b.date_ && a.value_date() == b.value_date() &&
           a.credit_debit_ == b.credit_debit_ && a.texts() == b.texts();
}

std::string_view to_string(SourceFormat format) noexcept {
    switch (format) {
        case SourceFormat::Camt053: return "Camt053";
        case SourceFormat::Mt940: return "Mt940";
        case SourceFormat::Csv: return "Csv";
    }
    // Reached only by a value outside the enumerators.
    return "Camt053";
}

std::string_view to_string(CreditDebit direction) noexcept {
    return direction == CreditDebit::Debit ? "Debit" : "Credit";
}

}  // namespace import_export::bank

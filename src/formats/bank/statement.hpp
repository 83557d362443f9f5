#pragma once
// The common result of every bank statement reader (CAMT.053, MT940, CSV): a file of
// statements, each with its lines, only what the file says (the matcher's proposals are its
// own result). Plain values: copyable, safe to move between threads.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.hpp"
#include "core/decimal.hpp"

namespace import_export::bank {

// The most entries a reader takes from one file (over all its statements) and the most
// statements: a real statement file holds far fewer, and each entry and statement costs some
// tens of bytes whatever its line, so the bounds keep a reading's memory bounded too.
inline constexpr std::size_t max_statement_entries = 100'000;
inline constexpr std::size_t max_file_statements = 20'000;

// The format a file was read as.
enum class SourceFormat : std::uint8_t { Camt053, Mt940, Csv };

// The direction of a bank line: Credit = money received on the account, Debit = paid from it.
enum class CreditDebit : std::uint8_t { Credit, Debit };

// The texts of a bank line, as views. Every text but the description may be absent, which is
// not the same as empty.
struct EntryTexts {
    std::optional<std::string_view> entry_id{};
    std::optional<std::string_view> counterparty_name{};
    std::optional<std::string_view> counterparty_iban{};
    std::optional<std::string_view> counterparty_bic{};
    std::string_view description{};
    std::optional<std::string_view> reference{};
    std::optional<std::string_view> transaction_type{};

    friend bool operator==(const EntryTexts&, const EntryTexts&) = default;
};

// One bank line. Its amount is never negative: the direction is `credit_debit`.
// A statement file may hold a hundred thousand of them from lines of a dozen bytes, so a line
// keeps its texts in one block of its own (none while they are all empty or absent) and its
// dates packed: some forty bytes beside its texts. A plain value: copies own their texts.
class BankEntry {
public:
    // Returns a Credit line of 0 on 1970-01-01 without texts.
    BankEntry() = default;
    BankEntry(const BankEntry& other);
    BankEntry& operator=(const BankEntry& other);
    BankEntry(BankEntry&&) noexcept = default;
    BankEntry& operator=(BankEntry&&) noexcept = default;
    ~BankEntry() = default;

    // The booking date.
    [[nodiscard]] core::Date date() const noexcept { return unpack(date_); }
    // The value date, when the bank gave one.
    [[nodiscard]] std::optional<core::Date> value_date() const noexcept;
    // The amount, never negative.
    [[nodiscard]] const core::Decimal& amount() const noexcept { return amount_; }
    // The direction of the line.
    [[nodiscard]] CreditDebit credit_debit() const noexcept { return credit_debit_; }

    // Sets the booking date.
    void set_date(core::Date date) noexcept { date_ = pack(date); }
    // Sets or clears the value date.
    void set_value_date(std::optional<core::Date> date) noexcept;
    // Sets the amount; readers pass it without sign.
    void set_amount(const core::Decimal& amount) noexcept { amount_ = amount; }
    // Sets the direction.
    void set_credit_debit(CreditDebit direction) noexcept { credit_debit_ = direction; }

    // The texts below: a given one (even empty) never views null, an absent one is nullopt.
    // The bank's own id of the line.
    [[nodiscard]] std::optional<std::string_view> entry_id() const noexcept { return text(entry_id_place); }
    // The name of the other party.
    [[nodiscard]] std::optional<std::string_view> counterparty_name() const noexcept { return text(name_place); }
    // The account number of the other party.
    [[nodiscard]] std::optional<std::string_view> counterparty_iban() const noexcept { return text(iban_place); }
    // The bank code of the other party's bank.
    [[nodiscard]] std::optional<std::string_view> counterparty_bic() const noexcept { return text(bic_place); }
    // The description; empty when the bank gave none.
    [[nodiscard]] std::string_view description() const noexcept { return *text(description_place); }
    // The payment reference.
    [[nodiscard]] std::optional<std::string_view> reference() const noexcept { return text(reference_place); }
    // The bank's transaction code (CAMT.053 domain code).
    [[nodiscard]] std::optional<std::string_view> transaction_type() const noexcept {
        return text(transaction_type_place);
    }
    // All texts at once, as views into this line (valid until it changes or goes).
    [[nodiscard]] EntryTexts texts() const noexcept;

    // Replaces all texts at once with copies of `texts`, which may view this line's own texts.
    // Readers gather a line's texts first and set them once: each call copies them all.
    void set_texts(const EntryTexts& texts);

    // Texts and dates compare by content, amounts by value.
    friend bool operator==(const BankEntry& a, const BankEntry& b) noexcept;

private:
    enum Place : std::uint8_t {
        entry_id_place,
        name_place,
        iban_place,
        bic_place,
        description_place,
        reference_place,
        transaction_type_place,
        place_count
    };
    // A date as (year << 9) | (month << 5) | day: every year of core::Date fits.
    [[nodiscard]] static constexpr std::int32_t pack(core::Date date) noexcept {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(date.year()) << 9U) |
               static_cast<std::int32_t>(date.month() << 5U) | static_cast<std::int32_t>(date.day());
    }
    [[nodiscard]] static core::Date unpack(std::int32_t packed) noexcept;
    [[nodiscard]] std::optional<std::string_view> text(Place place) const noexcept;
    // The block's size in bytes: its lengths, then its texts.
    [[nodiscard]] std::size_t block_size() const noexcept;

    core::Decimal amount_;
    // The texts' lengths (one byte each while no text is longer than 255 bytes, else a std::size_t)
    // followed by the texts in place order; null while every text is empty.
    std::unique_ptr<char[]> block_;
    std::int32_t date_ = pack(core::Date());
    std::int32_t value_date_ = pack(core::Date());
    CreditDebit credit_debit_ = CreditDebit::Credit;
    std::uint8_t present_ = 1U << description_place;  // one bit per place whose text is given
    bool has_value_date_ = false;
    bool wide_lengths_ = false;
};

// One account statement. Balances keep their sign: an overdrawn (debit) balance is negative.
struct BankStatement {
    std::string account_iban;
    std::optional<std::string> account_name;
    std::string currency;
    core::Decimal opening_balance;
    core::Decimal closing_balance;
    std::optional<core::Date> from_date;
    std::optional<core::Date> to_date;
    std::vector<BankEntry> entries;

    friend bool operator==(const BankStatement&, const BankStatement&) = default;
};

// The result of reading one file: its statements in file order and the format it was read as.
struct BankStatementFile {
    std::vector<BankStatement> statements;
    SourceFormat source_format = SourceFormat::Camt053;

    friend bool operator==(const BankStatementFile&, const BankStatementFile&) = default;
};

// "Camt053", "Mt940", "Csv".
[[nodiscard]] std::string_view to_string(SourceFormat format) noexcept;
// "Credit", "Debit".
[[nodiscard]] std::string_view to_string(CreditDebit direction) noexcept;

}  // namespace import_export::bank

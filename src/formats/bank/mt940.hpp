#pragma once
// The MT940 (customer statement message) reader: text to a BankStatementFile. Line based and
// forgiving: unknown tags and the banks' header lines are ignored, and the information field
// is read with the codes of its structured form; only a malformed statement line (:61:) or
// balance line refuses the file. Pure.

#include <string_view>

#include "core/decimal.hpp"
#include "core/domain_error.hpp"
#include "formats/bank/statement.hpp"

namespace import_export::bank::mt940 {

// Reads an MT940 file: the text is cut at every "{4:" block, and a ":20:" line begins a new
// statement once the one being read has an account, balances or entries; each statement keeps
// its own account and balances, its period from its earliest to its latest entry date. A leading
// byte-order mark is skipped; CR, LF and CRLF each end a line, and so does a control byte (DOS's
// end-of-file 0x1A, a NUL). A mark after an entry date needs that date's four digits. An amount is read whole
// (digits, one decimal comma, no underscores, up to the transaction type: its S, N or F, or a
// bank's own code of four capital letters) or refused. The marks C and RD (the reversal of a
// debit) give a credit, D and RC a debit, in either case; balances keep their sign (a D mark
// gives a negative balance). The lines of the information field (:86:) are joined (a line cut
// at 65 characters straight on, the first line's 65 counted with its tag or after it; else after
// a space; a second :86: field of the entry after a space) and read for /NAME/, /IBAN/, /BIC/,
// /REMI/, /EREF/ and /CNTP/account/bank/name/place/; a field of none of these codes is read in
// Triodos's subfields (">10" the counterparty's account, zeros for none, else ">31"; ">20" to
// ">29" the text, pieces of 27 characters joined straight on, a shorter piece followed by a space
// where neither side has one; ">32" and ">33" the name; where ">20" is a bank code and ">21" an
// IBAN, those are the counterparty's and the text starts at ">22"; a line that opens a subfield
// goes on straight, also after the code alone on the tag line) or for Knab's "REK:
// account/NAAM: name". An account number on the line after a statement line is the
// counterparty's, and so is an IBAN after a statement line's type code (ASN Bank, SNS,
// RegioBank), and under Rabobank's ":940:" line any account and the name there. An account line
// that writes the account's currency behind it ("NL32INGB0007007015USD", "... EUR": three
// capitals after a digit or a blank that name a currency of ISO 4217 or follow a whole IBAN,
// unless an IBAN's check digits hold with them and not without) gives the account without it;
// the statement's currency is the one its balances name (:60F:, :60M:, :62F:, :62M:), else the
// account line's, else "EUR". The statement's own account is never an entry's counterparty: a
// domestic own number is the Dutch IBAN that holds it only at the statement's own bank (its
// IBAN's, the BIC or Triodos's name before the account, else that of the message's header: a
// block header, a BIC line, a numbered header, Rabobank's ":940:"); where no bank is named, no
// IBAN is. An account line's bank name before a slash ("TRIODOSBANK/0390123456") is no part of
// the account. A message's header and trailer lines ("-",
// "ABNANL2A", "940", "0000 01INGBNL2AXXXX00001") and the closing balance end the entry before.
// Refusals (Import): "MT940 :61: line too short: {}", "Invalid date in :61:: {}",
// "No C/D indicator in :61:: {}", "Invalid amount '{}': {}", "MT940 balance too short: {}",
// "Invalid balance '{}': {}", "MT940: the balances of one statement name two currencies, {} and
// {}", "MT940: the account {} is written in {}, its balances in {}", "MT940: more than {} entries
// in one file", "MT940: more than {} statements in one file". A text without an account, balance
// or statement line gives no statement and no refusal. Pure.
[[nodiscard]] core::DomainResult<BankStatementFile> parse(std::string_view text);

// Whether a text reads as an MT940 file by its content: one of its first lines (a leading
// byte-order mark and blank lines left out) begins with ":20:" and a later one among them with
// ":25:", ":60F:", ":60M:" or ":61:", whatever bank header lines stand before. Pure.
[[nodiscard]] bool looks_like_statement(std::string_view text);

// Whether any line of a text begins with ":20:" and a later one with ":25:", ":60F:", ":60M:" or
// ":61:", however many lines of other text stand before them. Pure.
[[nodiscard]] bool holds_statement(std::string_view text);

// Whether one of the first lines of a text begins with an MT940 field tag (":" two digits,
// perhaps a letter, ":") or a block header ("{1:"). Pure.
[[nodiscard]] bool holds_field_tag(std::string_view text);

// A balance from the text after its five-character tag (mark, six-digit date, currency,
// amount with a decimal comma): negative for the mark D. Refusals as above.
[[nodiscard]] core::DomainResult<core::Decimal> parse_balance(std::string_view text);

}  // namespace import_export::bank::mt940

#pragma once
// A customer or supplier with its addresses and bank accounts, as it travels through the system.

#include <optional>
#include <string>
#include <vector>

namespace storage_sqlite {

// A postal address held inside a Relation; plain value.
struct Address {
    std::string street;
    std::string city;
    std::string postal_code;
    std::string country;

    bool operator==(const Address&) const = default;
};

// One bank account of a relation; its company and relation are those of the owning Relation.
struct BankAccount {
    std::string account_nr;
    std::optional<std::string> bank_id;

    bool operator==(const BankAccount&) const = default;
};

// One customer or supplier of a company (key company_id + id); owns its addresses and accounts.
struct Relation {
    std::string company_id;
    std::string id;
    std::string name;
    std::optional<std::string> contact;
    std::optional<std::string> telephone;
    std::optional<std::string> fax;
    std::optional<std::string> email;
    std::optional<std::string> website;
    std::optional<std::string> commerce_nr;
    std::string tax_registration_country;
    std::optional<std::string> tax_ident;
    Address street_address;
    std::optional<Address> postal_address;
    std::vector<BankAccount> bank_accounts;

    bool operator==(const Relation&) const = default;
};

}  // namespace storage_sqlite

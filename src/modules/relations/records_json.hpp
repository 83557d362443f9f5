#pragma once
// The JSON member tables of a relation with its addresses and bank accounts: one description
// each for reading request bodies (object or array form) and writing results. They live in the
// records' namespace so that argument-dependent lookup finds them.
//
// Every absent optional member is written as null (none is left out), and the array form needs
// every element, optional ones included (as null).

#include "json/decode.hpp"
#include "json/encode.hpp"
#include "json/record.hpp"
#include "modules/relations/public/records.hpp"

namespace storage_sqlite {

// Four keys, all required texts, also inside "postal_address".
constexpr auto describe(json::Tag<Address>) {
    using R = Address;
    return json::record<R>("Address", json::required("street", &R::street), json::required("city", &R::city),
                           json::required("postal_code", &R::postal_code), json::required("country", &R::country));
}

// Two keys; `bank_id` null when absent.
constexpr auto describe(json::Tag<BankAccount>) {
    using R = BankAccount;
    return json::record<R>("BankAccount", json::required("account_nr", &R::account_nr),
                           json::optional("bank_id", &R::bank_id));
}

// Fourteen keys, always; "bank_accounts" is required (an empty array is a value).
constexpr auto describe(json::Tag<Relation>) {
    using R = Relation;
    return json::record<R>(
        "Relation", json::required("company_id", &R::company_id), json::required("id", &R::id),
        json::required("name", &R::name), json::optional("contact", &R::contact),
        json::optional("telephone", &R::telephone), json::optional("fax", &R::fax), json::optional("email", &R::email),
        json::optional("website", &R::website), json::optional("commerce_nr", &R::commerce_nr),
        json::required("tax_registration_country", &R::tax_registration_country),
        json::optional("tax_ident", &R::tax_ident), json::required("street_address", &R::street_address),
        json::optional("postal_address", &R::postal_address), json::required("bank_accounts", &R::bank_accounts));
}

}  // namespace storage_sqlite

/*
 * Holds the fixed catalogue of outside services a company can connect, and describes for each the
 * credentials and settings its form asks for. Small helpers build a field and adjust it, group
 * helpers add the fields that providers share, and the catalogue builder puts them together entry
 * by entry. Payroll entries also get a table that ties their account fields to bookkeeping roles.
 * An entry can be turned into JSON or looked up by its kind. Nothing is cached: each build or
 * lookup makes the whole list afresh, so callers own what they get.
 */
#include "modules/integrations/public/integrations.hpp"

namespace integrations {

namespace {

// Takes the field by value and hands it back, as do the next two helpers, so calls can be nested
// around a FieldSpec factory. Each sets a different member, so the nesting order makes no
// difference.
FieldSpec with_help(FieldSpec field, std::string help) {
    field.help_key = std::move(help);
    return field;
}

// The placeholder is literal text to show in the form, whereas labels and help are given as text
// keys.
FieldSpec with_placeholder(FieldSpec field, std::string placeholder) {
    field.placeholder = std::move(placeholder);
    return field;
}

// Fields not passed through here keep whatever `required` the factory gave them.
FieldSpec optional_field(FieldSpec field) {
    field.required = false;
    return field;
}

// An account field that takes accounts of one kind only: money held on a balance account,
// revenue and costs on a profit-and-loss account.
FieldSpec account(std::string id, std::string label, std::string help, formats::AccountType type) {
    // The type passed here is what limits the choice of accounts; the payroll fields call the
    // factory without one.
    return with_help(FieldSpec::account(std::move(id), std::move(label), type), std::move(help));
}

// In each option the first string is the value and the second the key of its label. Changing a
// value would no longer match settings already stored under it, while a label key can change
// freely.
FieldSpec fee_pattern_field() {
    return with_help(FieldSpec::make("fee_pattern", "integrations.field.fee_pattern", FieldKind::Select,
                                     {{"in_booking", "integrations.option.fee_pattern.in_booking"},
                                      {"separate", "integrations.option.fee_pattern.separate"}}),
                     "integrations.help.fee_pattern");
}

// Shared by the payment providers through add_payment_accounts, so a new option appears for both
// of them at once.
FieldSpec auto_confirm_field() {
    return with_help(FieldSpec::make("auto_confirm_mode", "integrations.field.auto_confirm_mode", FieldKind::Select,
                                     {{"never", "integrations.option.auto_confirm.never"},
                                      {"green_only", "integrations.option.auto_confirm.green_only"},
                                      {"always", "integrations.option.auto_confirm.always"}}),
                     "integrations.help.auto_confirm_mode");
}

// The three optional accounts the two payment providers share, in form order.
void add_payment_accounts(std::vector<FieldSpec>& fields) {
    // Every id in this group must differ from the account the provider adds for itself, such as
    // "bank_mollie_account_id", because they end up in one list.
    fields.push_back(optional_field(account("bank_account_id", "integrations.field.bank_account",
                                            "integrations.help.bank_account", formats::AccountType::Balance)));
    fields.push_back(optional_field(account("fee_account_id", "integrations.field.fee_account",
                                            "integrations.help.fee_account", formats::AccountType::ProfitLoss)));
    fields.push_back(
        optional_field(account("default_revenue_account_id", "integrations.field.default_revenue_account",
                               "integrations.help.default_revenue_account", formats::AccountType::ProfitLoss)));
    // The two selects are not made optional here, unlike the accounts before them.
    fields.push_back(fee_pattern_field());
    fields.push_back(auto_confirm_field());
}

// Appends to the list it is given, so a shop's own address field, pushed first, stays on top. The
// accounts for bank, default revenue and VAT are left as the factory makes them; those for
// low-rate and zero-rate revenue are optional.
void add_webshop_accounts(std::vector<FieldSpec>& fields) {
    fields.push_back(account("bank_webshop_account_id", "integrations.field.bank_webshop_account",
                             "integrations.help.bank_webshop_account", formats::AccountType::Balance));
    // The same id and texts as in the payment group, but there the field is optional and here it
    // is not.
    fields.push_back(account("default_revenue_account_id", "integrations.field.default_revenue_account",
                             "integrations.help.default_revenue_account", formats::AccountType::ProfitLoss));
    fields.push_back(account("vat_account_id", "integrations.field.vat_account", "integrations.help.vat_account",
                             formats::AccountType::Balance));
    fields.push_back(
        optional_field(account("low_rate_revenue_account_id", "integrations.field.low_rate_revenue_account",
                               "integrations.help.low_rate_revenue_account", formats::AccountType::ProfitLoss)));
    fields.push_back(
        optional_field(account("zero_rate_revenue_account_id", "integrations.field.zero_rate_revenue_account",
                               "integrations.help.zero_rate_revenue_account", formats::AccountType::ProfitLoss)));
}

// Fills what every entry has and leaves the field lists and account roles empty for the caller to
// add.
CatalogEntry entry(std::string kind, CatalogCategory category, CatalogStatus status, bool sandbox, std::string docs) {
    CatalogEntry out;
    // Both keys are built before `kind` is moved away below; after the move its text could no
    // longer be relied on. For "tink" they become "integrations.provider.tink" and
    // "integrations.description.tink".
    out.label_key = "integrations.provider." + kind;
    out.description_key = "integrations.description." + kind;
    out.kind = std::move(kind);
    out.category = category;
    out.status = status;
    out.supports_sandbox = sandbox;
    out.docs_url = std::move(docs);
    return out;
}

}  // namespace

// Gives one field that identifies the administration at the provider, followed by nine optional
// account fields. For "nmbrs" the list starts with "company_id" and goes on with
// "bruto_loon_account_id", which shows 48200 as its placeholder.
std::vector<FieldSpec> payroll_config_fields(std::string_view kind) {
    struct Account {
        // The stem of the field id, of the label key and, where there is one, of the help key. The
        // id made from it has to match a row of payroll_account_roles.
        std::string_view name;
        // Shown as a placeholder only; it is not filled in as the field's value.
        std::string_view default_id;
        bool explained;  // by Loket
    };
    static constexpr Account accounts[] = {
        {"bruto_loon", "48200", true},
        {"sociale_lasten_kosten", "48300", true},
        {"pensioen_kosten", "48300", true},
        {"vakantiegeld_kosten", "48200", false},
        {"loonheffing", "17000", true},
        {"pensioen_te_betalen", "16100", false},
        {"netto_te_betalen", "16100", true},
        {"vakantiegeld_reservering", "16100", false},
        {"sociale_lasten_te_betalen", "17000", false},
    };
    std::vector<FieldSpec> fields;
    if (kind == "loket") {
        fields.push_back(
            with_help(FieldSpec::text("salary_administration_id", "integrations.field.salary_administration_id"),
                      "integrations.help.salary_administration_id"));
    } else if (kind == "nmbrs" || kind == "employes") {
        // These two providers have label and help texts of their own, so the kind becomes part of
        // the key, as in "integrations.employes.field.company_id".
        const std::string prefix = "integrations." + std::string(kind);
        fields.push_back(
            with_help(FieldSpec::text("company_id", prefix + ".field.company_id"), prefix + ".help.company_id"));
    } else {
        // An unknown kind gets an empty list, without the account fields. A new payroll provider
        // therefore needs a branch above before its form shows anything.
        return fields;
    }
    for (const Account& account : accounts) {
        const std::string name(account.name);
        FieldSpec field = optional_field(
            with_placeholder(FieldSpec::account(name + "_account_id", "integrations.payroll.field." + name),
                             std::string(account.default_id)));
        // Help is added for Loket alone, and only on marked rows: "bruto_loon" gets
        // "integrations.payroll.help.bruto_loon", while "vakantiegeld_kosten" stays without, as do
        // all account fields of the other kinds.
        if (kind == "loket" && account.explained) field.help_key = "integrations.payroll.help." + name;
        fields.push_back(std::move(field));
    }
    return fields;
}

// Ties each account field made by payroll_config_fields to a role name and a list of account
// codes. The ids are written out in full here but put together from stems there, so a renamed or
// added account must be changed in both places. The lists are ordered: the employer's pension
// costs name 48300 before 48200.
std::vector<AccountRole> payroll_account_roles() {
    return {
        {"bruto_loon_account_id", "wages", {"48200"}},
        {"sociale_lasten_kosten_account_id", "employer_social_charges", {"48300", "48200"}},
        {"pensioen_kosten_account_id", "employer_pension", {"48300", "48200"}},
        {"vakantiegeld_kosten_account_id", "holiday_allowance", {"48200"}},
        {"loonheffing_account_id", "wage_tax", {"17000", "16100"}},
        {"pensioen_te_betalen_account_id", "pension_payable", {"16100"}},
        {"netto_te_betalen_account_id", "net_wages_payable", {"17100", "16100"}},
        {"vakantiegeld_reservering_account_id", "holiday_allowance_payable", {"16100"}},
        {"sociale_lasten_te_betalen_account_id", "social_charges_payable", {"17000", "16100"}},
    };
}

// The words go into the JSON of an entry, so they are part of what clients read. Leaving out a
// `default` lets a compiler warn when a new category has no case.
std::string_view to_string(CatalogCategory category) noexcept {
    switch (category) {
        case CatalogCategory::Payment: return "payment";
        case CatalogCategory::Psd2Bank: return "psd2_bank";
        case CatalogCategory::Webshop: return "webshop";
        case CatalogCategory::Payroll: return "payroll";
        case CatalogCategory::Crm: return "crm";
    }
    // An enum variable can hold a number that matches no case; without this line such a value
    // would run off the end of the function, which is undefined.
    return "payment";
}

std::string_view to_string(CatalogStatus status) noexcept {
    switch (status) {
        case CatalogStatus::Available: return "available";
        case CatalogStatus::Beta: return "beta";
        case CatalogStatus::ComingSoon: return "coming_soon";
    }
    // Needed for the same reason as the last line of the category version.
    return "available";
}

// Describes the form only: it lists which credentials are asked for and holds no credential
// values. `account_roles` is not written, so code that needs the roles must work on the entry
// itself.
json::Value CatalogEntry::to_json() const {
    json::Value out = json::Value::object();
    out["kind"] = kind;
    out["label_key"] = label_key;
    out["description_key"] = description_key;
    out["category"] = std::string(to_string(category));
    out["status"] = std::string(to_string(status));
    out["supports_sandbox"] = supports_sandbox;
    // Starts as an array rather than a bare value, so an entry without fields still gives a list.
    // Yapily, which has no settings, shows this for "config_fields" below.
    json::Value credentials = json::Value::array();
    for (const auto& field : credential_fields) credentials.push_back(field.to_json());
    out["credential_fields"] = std::move(credentials);
    json::Value config = json::Value::array();
    for (const auto& field : config_fields) config.push_back(field.to_json());
    out["config_fields"] = std::move(config);
    // The key is always present, with null when there is no address, so a reader need not test for
    // a missing key.
    out["docs_url"] = docs_url ? json::Value(*docs_url) : json::Value(nullptr);
    return out;
}

// The order of the pushes is the order of the list. Each entry is moved in once complete, so its
// variable must not be used afterwards. Kinds have to stay unique, because a lookup stops at the
// first match.
std::vector<CatalogEntry> build_catalog() {
    using C = CatalogCategory;
    using S = CatalogStatus;
    std::vector<CatalogEntry> list;

    CatalogEntry mollie =
        entry("mollie", C::Payment, S::Available, true, "https://my.mollie.com/dashboard/developers/api-keys");
    mollie.credential_fields.push_back(with_placeholder(
        with_help(FieldSpec::password("api_key", "integrations.field.api_key"), "integrations.help.mollie_api_key"),
        "test_... of live_..."));
    // The provider's own account comes first and the shared group after it, which gives Mollie six
    // settings in all.
    mollie.config_fields.push_back(account("bank_mollie_account_id", "integrations.field.bank_mollie_account",
                                           "integrations.help.bank_mollie_account", formats::AccountType::Balance));
    add_payment_accounts(mollie.config_fields);
    list.push_back(std::move(mollie));

    CatalogEntry stripe = entry("stripe", C::Payment, S::Available, true, "https://dashboard.stripe.com/apikeys");
    stripe.credential_fields.push_back(
        with_placeholder(with_help(FieldSpec::password("secret_key", "integrations.field.secret_key"),
                                   "integrations.help.stripe_secret_key"),
                         "sk_test_... of sk_live_..."));
    // Optional, so Stripe can be connected with the secret key alone.
    stripe.credential_fields.push_back(optional_field(
        with_placeholder(with_help(FieldSpec::password("webhook_secret", "integrations.field.webhook_secret"),
                                   "integrations.help.stripe_webhook_secret"),
                         "whsec_...")));
    // The texts for this account sit under "integrations.stripe", while Mollie's counterpart uses
    // the common "integrations.field" and "integrations.help" keys.
    stripe.config_fields.push_back(account("bank_stripe_account_id", "integrations.stripe.field.bank_stripe_account",
                                           "integrations.stripe.help.bank_stripe_account",
                                           formats::AccountType::Balance));
    add_payment_accounts(stripe.config_fields);
    list.push_back(std::move(stripe));

    CatalogEntry tink = entry("tink", C::Psd2Bank, S::Beta, true, "https://console.tink.com/");
    // Identifiers that are not secret are plain text fields; the secret beside them is a password
    // field. Yapily and Twinfield follow the same split.
    tink.credential_fields.push_back(FieldSpec::text("client_id", "integrations.field.client_id"));
    tink.credential_fields.push_back(FieldSpec::password("client_secret", "integrations.field.client_secret"));
    tink.config_fields.push_back(
        with_placeholder(with_help(FieldSpec::make("redirect_uri", "integrations.field.redirect_uri", FieldKind::Url),
                                   "integrations.help.psd2_redirect_uri"),
                         "https://boekhouding.example.nl/oauth/callback"));
    list.push_back(std::move(tink));

    // Has credentials only; its settings list stays empty.
    CatalogEntry yapily = entry("yapily", C::Psd2Bank, S::Beta, true, "https://console.yapily.com/");
    yapily.credential_fields.push_back(FieldSpec::text("application_id", "integrations.field.application_id"));
    yapily.credential_fields.push_back(
        FieldSpec::password("application_secret", "integrations.field.application_secret"));
    list.push_back(std::move(yapily));

    CatalogEntry woo = entry("woocommerce", C::Webshop, S::Available, false,
                             "https://woocommerce.github.io/woocommerce-rest-api-docs/");
    woo.credential_fields.push_back(
        with_placeholder(FieldSpec::password("consumer_key", "integrations.field.consumer_key"), "ck_..."));
    woo.credential_fields.push_back(
        with_placeholder(FieldSpec::password("consumer_secret", "integrations.field.consumer_secret"), "cs_..."));
    // A full web address, hence the Url kind. Shopify below asks for a bare host name and so uses
    // a text field.
    woo.config_fields.push_back(with_placeholder(
        FieldSpec::make("shop_url", "integrations.field.shop_url", FieldKind::Url), "https://www.mijnwinkel.nl"));
    add_webshop_accounts(woo.config_fields);
    list.push_back(std::move(woo));

    CatalogEntry shopify = entry("shopify", C::Webshop, S::Available, false,
                                 "https://help.shopify.com/en/manual/apps/app-types/custom-apps");
    shopify.credential_fields.push_back(
        with_placeholder(FieldSpec::password("access_token", "integrations.field.access_token"), "shpat_..."));
    shopify.config_fields.push_back(
        with_placeholder(with_help(FieldSpec::text("shop_domain", "integrations.field.shop_domain"),
                                   "integrations.help.shopify_shop_domain"),
                         "mijnwinkel.myshopify.com"));
    // Both shops get the same accounts through this call, so a change in the helper reaches the
    // two forms together.
    add_webshop_accounts(shopify.config_fields);
    list.push_back(std::move(shopify));

    CatalogEntry loket = entry("loket", C::Payroll, S::Beta, false, "https://developer.loket.nl/");
    loket.credential_fields.push_back(FieldSpec::password("api_key", "integrations.field.api_key"));
    // The kind is repeated here and must be the one given to entry(): a misspelt name would
    // quietly yield an empty form. The other two payroll providers below depend on this in the
    // same way.
    loket.config_fields = payroll_config_fields("loket");
    // Fields and roles are set as a pair, since the roles refer to the fields by id.
    loket.account_roles = payroll_account_roles();
    list.push_back(std::move(loket));

    CatalogEntry nmbrs =
        entry("nmbrs", C::Payroll, S::Beta, false, "https://support.nmbrs.com/hc/en-us/articles/360013384371");
    // The user name is an e-mail address here, so the field has that kind rather than plain text.
    nmbrs.credential_fields.push_back(FieldSpec::make("username", "integrations.field.username", FieldKind::Email));
    nmbrs.credential_fields.push_back(FieldSpec::password("token", "integrations.field.token"));
    nmbrs.config_fields = payroll_config_fields("nmbrs");
    nmbrs.account_roles = payroll_account_roles();
    list.push_back(std::move(nmbrs));

    CatalogEntry employes = entry("employes", C::Payroll, S::Beta, false, "https://developer.employes.nl/");
    employes.credential_fields.push_back(FieldSpec::password("api_key", "integrations.field.api_key"));
    employes.config_fields = payroll_config_fields("employes");
    employes.account_roles = payroll_account_roles();
    list.push_back(std::move(employes));

    CatalogEntry pipedrive =
        entry("pipedrive", C::Crm, S::Available, false, "https://pipedrive.readme.io/docs/how-to-find-the-api-token");
    pipedrive.credential_fields.push_back(FieldSpec::password("api_token", "integrations.field.api_token"));
    // The placeholder is a single name without dots, unlike Shopify's, which shows the complete
    // host.
    pipedrive.config_fields.push_back(
        with_placeholder(with_help(FieldSpec::text("company_domain", "integrations.field.company_domain"),
                                   "integrations.help.pipedrive_company_domain"),
                         "uwbedrijf"));
    list.push_back(std::move(pipedrive));

    CatalogEntry hubspot =
        entry("hubspot", C::Crm, S::Available, false, "https://developers.hubspot.com/docs/api/private-apps");
    hubspot.credential_fields.push_back(
        with_placeholder(with_help(FieldSpec::password("access_token", "integrations.field.access_token"),
                                   "integrations.help.hubspot_access_token"),
                         "pat-..."));
    list.push_back(std::move(hubspot));

    // Listed as coming soon, with credentials but neither settings nor account roles. Code that
    // walks the payroll entries must therefore cope with empty lists.
    CatalogEntry twinfield = entry("twinfield", C::Payroll, S::ComingSoon, true,
                                   "https://accounting.twinfield.com/webservices/documentation/");
    twinfield.credential_fields.push_back(FieldSpec::text("client_id", "integrations.field.client_id"));
    twinfield.credential_fields.push_back(FieldSpec::password("client_secret", "integrations.field.client_secret"));
    list.push_back(std::move(twinfield));

    return list;
}

// Compares the kind exactly, so "stripe" is found and "Stripe" is not. The status plays no part:
// an entry that is still coming soon is returned too, and the caller has to look at it.
std::optional<CatalogEntry> find_catalog_entry(std::string_view kind) {
    // The loop keeps the temporary list alive until it ends, so `found` is valid throughout the
    // body.
    for (auto& found : build_catalog()) {
        // Moving is fine because the list is thrown away on return; the entry handed out owns its
        // data. Without the move, the whole entry with its fields would be copied.
        if (found.kind == kind) return std::move(found);
    }
    return std::nullopt;
}

}  // namespace integrations

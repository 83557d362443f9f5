/*
 * Runs a bank consent as two requests linked by a state value. The start loads the integration and
 * its credentials, inserts a pending consent and answers the address the user must visit. The
 * callback finds that consent again by its state, turns the returned code into a sealed token and
 * activates the row. The handlers share nothing in memory, so the consent row carries what the
 * second request needs. The start reports failures as API errors, whereas the callback answers
 * with a redirect even on failure, because a browser is waiting there.
 */
#include "modules/psd2/routes.hpp"

#include "core/log.hpp"
#include "http/guards.hpp"
#include "http/helpers.hpp"
#include "modules/integrations/public/integrations.hpp"
#include "modules/psd2/clients.hpp"
#include "modules/psd2/consents.hpp"

namespace integrations::psd2 {

namespace {

constexpr std::string_view log_target = "integrations";

std::unexpected<api::ApiError> fail(const IntegrationError& error) { return std::unexpected(into_api_error(error)); }

// None when the config is not an object, lacks the key or holds something other than text, so
// callers need no type check of their own.
std::optional<std::string> redirect_uri_of(const json::Value& config) {
    if (!config.is_object()) return std::nullopt;
    const auto found = config.find("redirect_uri");
    if (found == config.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

api::HandlerResult consent_answer(std::string_view consent_id, std::string_view authorize_url) {
    json::Value out = json::Value::object();
    out["consent_id"] = std::string(consent_id);
    out["authorize_url"] = std::string(authorize_url);
    return api::json_response(out);
}

// The failure of one callback step: the row failed with its reason, the browser sent on.
api::HandlerResult failed(sqlite::Pool& pool, const PendingConsent& consent, std::string_view reason,
                          std::string_view key) {
    // The browser is sent on all the same: the page it lands on names the failure.
    if (auto marked = mark_consent_failed(pool, consent.id, reason); !marked) {
        // A failed write is only logged, since the redirect below has to be answered anyway.
        core::log::error(log_target, "PSD2 callback: consent {} not marked failed: {}", printable(consent.id),
                         marked.error().to_string());
    }
    return redirect_to_integrations_page(key);
}

}  // namespace

std::string printable(std::string_view text, std::size_t limit) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, a byte from 0x80 up would be negative and pass the test below
        // 0x20, so UTF-8 text would be escaped. As unsigned it is copied unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            escaped += "\\x";
            // High half first: the escape byte 0x1B gives hex[1] and hex[11], written as "\x1b".
            escaped += hex[byte >> 4];
            escaped += hex[byte & 0x0F];
        } else {
            escaped += c;
        }
    }
    // Cutting comes after escaping, so the limit counts the four characters of an escape, not the
    // one byte it stands for.
    return truncate_for_error(escaped, limit);
}

api::Response redirect_to_integrations_page(std::string_view key) {
    // A 303 makes the browser fetch the new address with GET.
    api::Response response = api::Response::empty(303);
    response.headers.set("location", "/integraties.html?psd2=" + url_encode(key));
    return response;
}

api::HandlerResult start_consent(api::Context& ctx, api::Json<StartConsentBody> body) {
    const std::string& company = ctx.company_id();  // the body's, where the route judged "integration.manage"
    const IntegrationsContext* context = ctx.state().integrations_context.get();
    if (context == nullptr) return fail(IntegrationError::crypto("integrations master key unavailable"));
    // Loading by id and company together keeps a caller from starting a consent on another
    // company's integration.
    auto loaded = load_integration(ctx.pool(), body->id, company);
    if (!loaded) return fail(loaded.error());
    // The outer result says whether the lookup worked, the inner optional whether a row was found.
    if (!*loaded) return fail(IntegrationError::not_found(body->id));
    const Integration& integration = **loaded;
    // Past this check, a provider that is not "tink" must be "yapily"; the branches below rely on
    // that.
    if (integration.provider != "tink" && integration.provider != "yapily") {
        return fail(IntegrationError::config("provider " + integration.provider + " is geen PSD2-aggregator"));
    }
    auto credentials = load_credentials(ctx.pool(), context->master_key, integration.id);
    if (!credentials) return fail(credentials.error());
    const auto redirect_uri = redirect_uri_of(integration.config);
    if (!redirect_uri) return fail(IntegrationError::config("redirect_uri ontbreekt in config"));
    // The aggregator adds the state to this address; a second one would make every return fail.
    if (carries_state(*redirect_uri)) return fail(IntegrationError::config("redirect_uri already carries a state"));
    const std::string market = body->market.value_or("NL");

    // The row must exist before the address is made, because the state placed in that address
    // comes from the inserted consent.
    auto consent = insert_consent(ctx.pool(), company, integration.id, integration.provider, body->bank_id);
    if (!consent) return fail(consent.error());
    if (integration.provider == "tink") {
        auto client = TinkClient::from_settings(*credentials, integration.config);
        if (!client) return fail(client.error());
        return consent_answer(consent->id, client->authorize_url(consent->state, *redirect_uri, market));
    }
    auto client = YapilyClient::from_settings(*credentials, integration.config);
    if (!client) return fail(client.error());
    // Yapily returns the browser to the registered address as it is: the state rides along in
    // its query, so the callback can find the consent.
    auto authorisation = client->create_auth_request(body->bank_id, with_state(*redirect_uri, consent->state));
    // An aggregator that echoes the application's secret in its refusal must not hand it to the
    // caller, nor to the log the failure is written to.
    if (!authorisation) {
        return fail(
            without_credentials(std::move(authorisation.error()), *credentials, ctx.pool(), context->master_key));
    }
    // The authorisation's id exists only after the request above, so it is added to the consent in
    // a second write.
    if (auto stored = set_authorisation_id(ctx.pool(), consent->id, authorisation->id); !stored) {
        return fail(stored.error());
    }
    return consent_answer(consent->id, authorisation->authorisation_url);
}

api::HandlerResult consent_callback(api::Context& ctx, api::Query<Psd2CallbackQuery> query) {
    sqlite::Pool& pool = ctx.pool();
    // The route is open, so the state is what ties this request to a consent; the company and
    // integration used below come from the found row, not from the query.
    auto found = find_pending_consent(pool, query->state);
    if (!found) {
        core::log::error(log_target, "PSD2 callback: state-lookup failed: {}", found.error().to_string());
        return redirect_to_integrations_page("error.psd2.callback_failed");
    }
    if (!*found) {
        core::log::warn(log_target, "PSD2 callback: unknown state {}", printable(query->state));
        return redirect_to_integrations_page("error.psd2.unknown_state");
    }
    const PendingConsent& consent = **found;
    // A reported error is handled before the code is looked at. Its text comes from the query, so
    // it is escaped and shortened before it is stored as the reason.
    if (query->error) return failed(pool, consent, printable(*query->error), "error.psd2.consent_failed");
    if (!query->code || query->code->empty()) {
        return failed(pool, consent, "no_code_in_callback", "error.psd2.no_code");
    }
    auto integration = load_integration(pool, consent.integration_id, consent.company_id);
    // A failed lookup and a missing row end the same way here.
    if (!integration || !*integration) {
        return failed(pool, consent, "integration_not_found", "error.psd2.integration_missing");
    }
    const IntegrationsContext* context = ctx.state().integrations_context.get();
    if (context == nullptr) return failed(pool, consent, "credentials_decrypt_failed", "error.psd2.credentials_failed");
    auto credentials = load_credentials(pool, context->master_key, consent.integration_id);
    if (!credentials) return failed(pool, consent, "credentials_decrypt_failed", "error.psd2.credentials_failed");
    const json::Value& config = (*integration)->config;
    // A missing address is no failure at this point, because only the Tink exchange below reads
    // it.
    const std::string redirect_uri = redirect_uri_of(config).value_or("");

    const bool tink = consent.provider == "tink";
    // Must come before the completion step, which treats whatever is not Tink as Yapily.
    if (!tink && consent.provider != "yapily") {
        core::log::warn(log_target, "PSD2 callback voor onbekende provider {}", printable(consent.provider));
        return failed(pool, consent, "unknown_psd2_provider", "error.psd2.unknown_provider");
    }
    // Gathers the steps that can fail into one result, so that a single place below logs the
    // failure and marks the consent. True means this request activated the consent, false that it
    // was no longer there to activate.
    auto complete = [&]() -> Result<bool> {
        // For Yapily the returned code is itself what gets sealed and stored; for Tink it is
        // replaced by the result of the exchange.
        std::string token = *query->code;
        if (tink) {
            auto client = TinkClient::from_settings(*credentials, config);
            if (!client) return std::unexpected(std::move(client.error()));
            // OAuth expects the redirect address of the exchange to equal the one the
            // authorisation was started with, so both handlers read it from the integration's
            // config.
            auto exchanged = client->exchange_code(*query->code, redirect_uri);
            if (!exchanged) return std::unexpected(std::move(exchanged.error()));
            token = std::move(*exchanged);
        }
        // The token is sealed with the master key first, so activate_consent receives only the
        // sealed form.
        auto sealed = seal_consent_token(context->master_key, token);
        if (!sealed) return std::unexpected(std::move(sealed.error()));
        return activate_consent(pool, consent.id, *sealed);
    };
    auto completed = complete();
    if (!completed) {
        core::log::warn(
            log_target, "PSD2 {} complete_consent failed: {}", tink ? "Tink" : "Yapily",
            without_credentials(std::move(completed.error()), *credentials, pool, context->master_key).to_string());
        // The stored reason follows the provider, not the step that failed: a Tink token that was
        // exchanged but could not be sealed is also recorded as "token_exchange_failed".
        return failed(pool, consent, tink ? "token_exchange_failed" : "token_save_failed",
                      "error.psd2.token_exchange_failed");
    }
    // Another request with the same state completed or failed the consent first.
    if (!*completed) return redirect_to_integrations_page("error.psd2.unknown_state");
    return redirect_to_integrations_page("integrations.psd2.consent_active");
}

api::Router router() {
    api::Router r;
    // The company is read from the request body, and the permission is judged in that company
    // before the handler runs.
    r.post("/start-consent", &start_consent)
        .needs("integration.manage")
        .company_from(api::in_body())
        .describe(
            "Starts a bank consent for one PSD2 integration and answers the `consent_id` and the bank's "
            "`authorize_url` to send the user to.");
    // The browser arrives here from the bank's side without API credentials, so the route cannot
    // ask for them.
    r.get("/callback", &consent_callback)
        .open_without_credentials()
        .describe(
            "Takes the bank's return after a consent, stores the bank's access, and redirects to the integrations page "
            "with the outcome.");
    return r;
}

}  // namespace integrations::psd2

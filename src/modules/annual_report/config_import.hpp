#pragma once
// Reading a configuration document, as the export writes it, into one company: sections matched
// by group and caption, stakeholders by name, the rest written over what is there ("merge") or
// after emptying the company's configuration ("replace"). One transaction: all or nothing.

#include <optional>
#include <string>
#include <string_view>

#include "http/lib.hpp"
#include "json/output.hpp"
#include "json/record.hpp"

namespace annual_report {

// Body of the configuration import; `data` is the document, read leniently member by member.
// `company_id` is the route's company, judged there; the record keeps it only to tell whether the
// body named one, since a body that names none imports into the document's source company.
struct ConfigImportBody {
    std::optional<std::string> company_id;
    std::string mode;
    json::Value data;
};
constexpr auto describe(json::Tag<ConfigImportBody>) {
    using R = ConfigImportBody;
    return json::record<R>("ConfigImportBody", json::optional("company_id", &R::company_id),
                           json::defaulted("mode", &R::mode, "merge"), json::required("data", &R::data));
}

// Returns the id a fixed asset gets in `company` when its own id is held by another company: the
// same for the same company and id, so importing one document twice finds the asset it wrote the
// first time. UUID form (36 lower-case characters). Pure.
[[nodiscard]] std::string asset_id_for_company(std::string_view company, std::string_view asset_id);

}  // namespace annual_report

namespace routes::annual_report {

// POST "/config/import": writes the document into the body's company (else the document's
// source company, else "default"); needs "report.custom" there. Global rules are written only for
// an installation administrator; everything passed over is named in the answer.
[[nodiscard]] api::HandlerResult import_config(api::Context& ctx, api::Json<::annual_report::ConfigImportBody> body);

}  // namespace routes::annual_report

#pragma once
// The query and body records of the export routes, with their member tables.

#include <cstdint>
#include <optional>
#include <string>

#include "json/record.hpp"

namespace exports {

// GET /api/v1/exports/accountant, beside the request's company: `year` required; documents
// included unless "false".
struct AccountantExportQuery {
    std::int32_t year = 0;
    bool include_attachments = true;
};
constexpr auto describe(json::Tag<AccountantExportQuery>) {
    using R = AccountantExportQuery;
    return json::record<R>("AccountantExportQuery", json::required("year", &R::year),
                           json::defaulted("include_attachments", &R::include_attachments, true));
}

// POST /api/v1/exports/accountant/email; its `company_id` is the route's company.
struct EmailBundleBody {
    std::int32_t year = 0;
    std::optional<std::string> to;
    std::optional<std::string> message;
    bool include_attachments = true;
};
constexpr auto describe(json::Tag<EmailBundleBody>) {
    using R = EmailBundleBody;
    return json::record<R>("EmailBundleBody", json::required("year", &R::year), json::optional("to", &R::to),
                           json::optional("message", &R::message),
                           json::defaulted("include_attachments", &R::include_attachments, true));
}

// The answer of a package sent by mail.
struct EmailBundleAnswer {
    std::string status;
    std::string to;
    std::string filename;
    std::uint64_t size_bytes = 0;
};
constexpr auto describe(json::Tag<EmailBundleAnswer>) {
    using R = EmailBundleAnswer;
    return json::record<R>("EmailBundleAnswer", json::required("status", &R::status), json::required("to", &R::to),
                           json::required("filename", &R::filename), json::required("size_bytes", &R::size_bytes));
}

}  // namespace exports

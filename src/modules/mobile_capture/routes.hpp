#pragma once
// The route POST "/api/v1/mobile-capture" (the router is nested by module.cpp): a
// receipt photo or PDF from a phone, stored as a pending mailbox message of folder "MOBILE".

#include "http/lib.hpp"

namespace routes::mobile_capture {

// POST /: reads the form (file parts "file", "image", "photo"; hints "amount", "currency",
// "category", "receipt_date", "notes"), stores it for the request's company, where the route
// judged "client.upload", and answers {"status":
// "saved", "mailbox_message_id", "amount", "currency", "category", "filename", "bytes"}.
// RateLimited "error.mobile_capture.rate_limited" (20 per caller in 5 minutes, declared on the
// route and counted before the handler runs); Import "upload error: ..."; Validation
// "error.mobile_capture.bad_content_type", "...too_large", "...no_file"; Storage. Audit row
// "mobile_capture" with the acting user.
[[nodiscard]] api::HandlerResult upload(api::Context& ctx, api::Multipart body);

// Returns the router the module nests at "/api/v1/mobile-capture".
[[nodiscard]] api::Router router();

}  // namespace routes::mobile_capture

#pragma once
// What every call the server makes to an outside HTTP service has in common, so that no caller
// forgets a part of it (redirects, time-out, TLS checks).

#include <curl/curl.h>

#include <chrono>
#include <string>

namespace outbound_http {

// Sets on `handle`: the URL, only `protocols` ("http,https" unless given), no redirect followed,
// no signals, the total time-out, a verified TLS peer and host name, and `error_text` (at least
// CURL_ERROR_SIZE bytes, owned by the caller) for the failure text. The caller adds its own
// headers, body and callbacks. `url` must outlive the transfer.
void prepare(CURL* handle, const std::string& url, std::chrono::milliseconds timeout, char* error_text,
             const char* protocols = "http,https");

}  // namespace outbound_http

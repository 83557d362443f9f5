#include "modules/payment_providers/records.hpp"

namespace integrations::payments {

std::string_view service_kind(Service service) noexcept { return service == Service::mollie ? "mollie" : "stripe"; }

std::string_view service_name(Service service) noexcept { return service == Service::mollie ? "Mollie" : "Stripe"; }

}  // namespace integrations::payments

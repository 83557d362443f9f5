#pragma once
// The operator's switch that lets loopback fakes stand in for outside services
// (CORVANTA_ALLOW_FAKE_SERVICES=1 for the server), set for the life of a test object and put back
// as it was afterwards.

#include "shared/integrations_registry.hpp"

namespace test_support {

class FakeServices {
public:
    explicit FakeServices(bool allowed = true) : before_(integrations::fake_services_allowed()) {
        integrations::allow_fake_services(allowed);
    }
    ~FakeServices() { integrations::allow_fake_services(before_); }
    FakeServices(const FakeServices&) = delete;
    FakeServices& operator=(const FakeServices&) = delete;

private:
    bool before_;
};

}  // namespace test_support

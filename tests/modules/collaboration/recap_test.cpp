// The recap's first look stores the user's marker; an insert the company rule refuses is ignored
// (the recap is a hint), but a marker that cannot be written for any other reason is an error,
// not a first look that forgets it was made.

#include <gtest/gtest.h>

#include "support/api_fixture.hpp"

namespace {

api::Response first_look(apitest::ApiFixture& fixture) {
    api::Request request = apitest::make_request("GET", "/api/v1/recap", {{"x-session-id", "sess-auditor"}});
    return fixture.handler()(request);
}

TEST(Recap, AMarkerThatCannotBeWrittenFailsTheFirstLook) {
    apitest::ApiFixture fixture;
    // A statement that cannot even be prepared: no constraint refused it.
    apitest::exec(fixture.pool(),
                  "CREATE TRIGGER refuse_markers BEFORE INSERT ON user_recap_state BEGIN SELECT no_such_function(); "
                  "END");
    const api::Response failed = first_look(fixture);
    EXPECT_EQ(failed.status, 500) << failed.body;
    EXPECT_NE(failed.body.find("error.storage"), std::string::npos) << failed.body;

    apitest::exec(fixture.pool(), "DROP TRIGGER refuse_markers");
    const api::Response stored = first_look(fixture);
    EXPECT_EQ(stored.status, 200) << stored.body;
    EXPECT_EQ(stored.body, R"({"first_visit":true,"items":[]})");
}

}  // namespace

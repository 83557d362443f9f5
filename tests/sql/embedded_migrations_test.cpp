/*
 * Checks that the names of the embedded migration scripts rise strictly, without duplicates.
 */
#include <gtest/gtest.h>

#include "sql/migrations.hpp"

TEST(Skeleton, MigrationsAreEmbeddedInOrder) {
    const auto scripts = storage_sqlite::embedded_migrations();
    for (std::size_t i = 1; i < scripts.size(); ++i) EXPECT_LT(scripts[i - 1].name, scripts[i].name);
}

/*
 * Instantiates every DBEngines test once for SQLite and once for PostgreSQL.
 */
#include "DBTestFixture.h"

INSTANTIATE_TEST_SUITE_P(SQLite, DBEngines, ::testing::Values(TestEngine::SQLite), TestEngineName);
INSTANTIATE_TEST_SUITE_P(PostgreSQL, DBEngines, ::testing::Values(TestEngine::PostgreSQL), TestEngineName);

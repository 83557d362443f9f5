-- Migration 075 (the accounts' own): one number that moves whenever anything a caller is judged by changes
-- The server keeps the callers it has resolved (a session with its user and memberships, and the
-- keys they were found to hold) between requests, and uses them only while this number stays as
-- it was when they were read. The triggers below move it with every insert, update and delete on
-- the sessions, users, API keys, company lists, groups, memberships and grants, in the writer's
-- own transaction, whoever writes (a route, a copy, raw SQL), so a revoked session or a removed
-- grant counts from the very next request. It starts at a random value, so two databases do not
-- share a history of numbers.
CREATE TABLE IF NOT EXISTS access_generation (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    generation INTEGER NOT NULL
);

-- Far below the largest integer, so that counting up never turns it into a real.
INSERT OR IGNORE INTO access_generation (id, generation) VALUES (1, random() & 281474976710655);

CREATE TRIGGER IF NOT EXISTS trg_users_access_insert
AFTER INSERT ON users
BEGIN
    UPDATE access_generation SET generation = generation + 1 WHERE id = 1;
END;

CREATE TRIGGER IF NOT EXISTS trg_users_access_update
AFTER UPDATE ON users
BEGIN
    UPDATE access_generation SET generation = generation + 1 WHERE id = 1;
END;

CREATE TRIGGER IF NOT EXISTS trg_users_access_delete
AFTER DELETE ON users
BEGIN
    UPDATE access_generation SET generation = generation + 1 WHERE id = 1;
END;

CREATE TRIGGER IF NOT EXISTS trg_sessions_access_insert
AFTER INSERT ON sessions
BEGIN
    UPDATE access_generation SET generation = generation + 1 WHERE id = 1;
END;

CREATE TRIGGER IF NOT EXISTS trg_sessions_access_update
AFTER UPDATE ON sessions
BEGIN
    UPDATE access_generation SET generation = generation + 1 WHERE id = 1;
END;

CREATE TRIGGER IF NOT EXISTS trg_sessions_access_delete
AFTER DELETE ON sessions
BEGIN
    UPDATE access_generation SET generation = generation + 1 WHERE id = 1;
END;

CREATE TRIGGER IF NOT EXISTS trg_api_keys_access_insert
AFTER INSERT ON api_keys
BEGIN
    UPDATE access_generation SET generation = generation + 1 WHERE id = 1;
END;

CREATE TRIGGER IF NOT EXISTS trg_api_keys_access_update
AFTER UPDATE ON api_keys
BEGIN
    UPDATE access_generation SET generation = generation + 1 WHERE id = 1;
END;

CREATE TRIGGER IF NOT EXISTS trg_api_keys_access_delete
AFTER DELETE ON api_keys
BEGIN
    UPDATE access_generation SET generation = generation + 1 WHERE id = 1;
END;

CREATE TRIGGER IF NOT EXISTS trg_user_companies_access_insert
AFTER INSERT ON user_companies
BEGIN
    UPDATE access_generation SET generation = generation + 1 WHERE id = 1;
END;

CREATE TRIGGER IF NOT EXISTS trg_user_companies_access_update
AFTER UPDATE ON user_companies
BEGIN
    UPDATE access_generation SET generation = generation + 1 WHERE id = 1;
END;

CREATE TRIGGER IF NOT EXISTS trg_user_companies_access_delete
AFTER DELETE ON user_companies
BEGIN
    UPDATE access_generation SET generation = generation + 1 WHERE id = 1;
END;

CREATE TRIGGER IF NOT EXISTS trg_permissions_access_insert
AFTER INSERT ON permissions
BEGIN
    UPDATE access_generation SET generation = generation + 1 WHERE id = 1;
END;

CREATE TRIGGER IF NOT EXISTS trg_permissions_access_update
AFTER UPDATE ON permissions
BEGIN
    UPDATE access_generation SET generation = generation + 1 WHERE id = 1;
END;

CREATE TRIGGER IF NOT EXISTS trg_permissions_access_delete
AFTER DELETE ON permissions
BEGIN
    UPDATE access_generation SET generation = generation + 1 WHERE id = 1;
END;

CREATE TRIGGER IF NOT EXISTS trg_groups_access_insert
AFTER INSERT ON groups
BEGIN
    UPDATE access_generation SET generation = generation + 1 WHERE id = 1;
END;

CREATE TRIGGER IF NOT EXISTS trg_groups_access_update
AFTER UPDATE ON groups
BEGIN
    UPDATE access_generation SET generation = generation + 1 WHERE id = 1;
END;

CREATE TRIGGER IF NOT EXISTS trg_groups_access_delete
AFTER DELETE ON groups
BEGIN
    UPDATE access_generation SET generation = generation + 1 WHERE id = 1;
END;

CREATE TRIGGER IF NOT EXISTS trg_group_permissions_access_insert
AFTER INSERT ON group_permissions
BEGIN
    UPDATE access_generation SET generation = generation + 1 WHERE id = 1;
END;

CREATE TRIGGER IF NOT EXISTS trg_group_permissions_access_update
AFTER UPDATE ON group_permissions
BEGIN
    UPDATE access_generation SET generation = generation + 1 WHERE id = 1;
END;

CREATE TRIGGER IF NOT EXISTS trg_group_permissions_access_delete
AFTER DELETE ON group_permissions
BEGIN
    UPDATE access_generation SET generation = generation + 1 WHERE id = 1;
END;

CREATE TRIGGER IF NOT EXISTS trg_user_groups_access_insert
AFTER INSERT ON user_groups
BEGIN
    UPDATE access_generation SET generation = generation + 1 WHERE id = 1;
END;

CREATE TRIGGER IF NOT EXISTS trg_user_groups_access_update
AFTER UPDATE ON user_groups
BEGIN
    UPDATE access_generation SET generation = generation + 1 WHERE id = 1;
END;

CREATE TRIGGER IF NOT EXISTS trg_user_groups_access_delete
AFTER DELETE ON user_groups
BEGIN
    UPDATE access_generation SET generation = generation + 1 WHERE id = 1;
END;

-- Migration 086 (the accounts' own): the companies move the access generation too
-- A write is refused when the company its audit row would be filed under does not exist, and the
-- server keeps that answer under the access generation like the callers it resolved. These
-- triggers move the number with every insert, update and delete on the companies, in the
-- writer's own transaction, so a removed company counts from the very next request.
CREATE TRIGGER IF NOT EXISTS trg_companies_access_insert
AFTER INSERT ON companies
BEGIN
    UPDATE access_generation SET generation = generation + 1 WHERE id = 1;
END;

CREATE TRIGGER IF NOT EXISTS trg_companies_access_update
AFTER UPDATE ON companies
BEGIN
    UPDATE access_generation SET generation = generation + 1 WHERE id = 1;
END;

CREATE TRIGGER IF NOT EXISTS trg_companies_access_delete
AFTER DELETE ON companies
BEGIN
    UPDATE access_generation SET generation = generation + 1 WHERE id = 1;
END;

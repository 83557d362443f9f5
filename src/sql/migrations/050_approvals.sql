-- Migration 050: approval_rules, approval_requests, transactions.is_posted (v0.68.0)
-- Approvers are named by role here; 051 adds the group columns and 053 moves the
-- roles into groups and drops the role columns.
CREATE TABLE IF NOT EXISTS approval_rules (
    id TEXT NOT NULL,
    company_id TEXT NOT NULL,
    name TEXT NOT NULL,
    trigger_json TEXT NOT NULL DEFAULT '{}',
    approver_role TEXT NOT NULL,
    mode TEXT NOT NULL DEFAULT 'soft' CHECK (mode IN ('soft', 'hard')),
    enabled INTEGER NOT NULL DEFAULT 1 CHECK (enabled IN (0, 1)),
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (company_id, id)
);

CREATE INDEX IF NOT EXISTS idx_approval_rules_enabled
    ON approval_rules (company_id, enabled, sort_order) WHERE enabled = 1;

-- Mode and approver are copied from the rule, so a later change of the rule leaves
-- pending requests alone.
CREATE TABLE IF NOT EXISTS approval_requests (
    id TEXT NOT NULL,
    company_id TEXT NOT NULL,
    transaction_id INTEGER NOT NULL,
    rule_id TEXT NOT NULL,
    mode TEXT NOT NULL DEFAULT 'soft' CHECK (mode IN ('soft', 'hard')),
    required_role TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'approved', 'rejected', 'cancelled')),
    decided_by TEXT,
    decided_at TEXT,
    decision_reason TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (company_id, id)
);

-- First form of this index. 053 drops it before dropping required_role and builds it
-- again on required_group_id; on every later start this statement finds that index by
-- name and does nothing, so it never touches the dropped column.
CREATE INDEX IF NOT EXISTS idx_approval_requests_pending
    ON approval_requests (company_id, status, required_role) WHERE status = 'pending';
CREATE INDEX IF NOT EXISTS idx_approval_requests_tx
    ON approval_requests (company_id, transaction_id);

CREATE TRIGGER IF NOT EXISTS trg_approval_rules_company_fk
BEFORE INSERT ON approval_rules
FOR EACH ROW
WHEN (SELECT 1 FROM companies WHERE id = NEW.company_id) IS NULL
BEGIN
    SELECT RAISE(ABORT, 'company_id does not reference an existing company');
END;

CREATE TRIGGER IF NOT EXISTS trg_approval_requests_company_fk
BEFORE INSERT ON approval_requests
FOR EACH ROW
WHEN (SELECT 1 FROM companies WHERE id = NEW.company_id) IS NULL
BEGIN
    SELECT RAISE(ABORT, 'company_id does not reference an existing company');
END;

-- 0 while a hard approval rule holds the booking back; balances and reports count only 1.
ALTER TABLE transactions ADD COLUMN is_posted INTEGER NOT NULL DEFAULT 1 CHECK (is_posted IN (0, 1));

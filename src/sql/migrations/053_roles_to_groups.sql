-- Migration 053: roles move to groups (v0.72.0 + v0.72.1-hotfix)
-- Approvers and users named by role are put into the system group of the same name,
-- then the role columns of the approval tables are dropped.
-- On every later start the two updates and the two column drops name a column that no
-- longer exists and are skipped; the user repair and the index rebuild run again.

-- 1. Approval rules: approver group from the approver role.
UPDATE approval_rules
SET approver_group_id = (
    SELECT g.id FROM groups g
    WHERE g.company_id = approval_rules.company_id
      AND g.is_system = 1
      AND g.name = approval_rules.approver_role
    ORDER BY g.rowid
    LIMIT 1
)
WHERE (approver_group_id IS NULL OR approver_group_id = '')
  AND approver_role IS NOT NULL AND approver_role <> '';

-- 2. Approval requests: required group from the required role.
UPDATE approval_requests
SET required_group_id = (
    SELECT g.id FROM groups g
    WHERE g.company_id = approval_requests.company_id
      AND g.is_system = 1
      AND g.name = approval_requests.required_role
    ORDER BY g.rowid
    LIMIT 1
)
WHERE (required_group_id IS NULL OR required_group_id = '')
  AND required_role IS NOT NULL AND required_role <> '';

-- 3. Every active user with access to a company but no group there joins the system
-- group of that company named like the user's role. Companies that no longer exist are
-- passed over: their row would be refused by the company trigger of user_groups, and
-- that abort would undo the repair of every other user as well.
INSERT OR IGNORE INTO user_groups (company_id, user_id, group_id)
SELECT uc.company_id, u.id, g.id
FROM users u
JOIN user_companies uc ON uc.user_id = u.id
JOIN groups g ON g.company_id = uc.company_id AND g.is_system = 1 AND g.name = u.role
WHERE u.active = 1
  AND EXISTS (SELECT 1 FROM companies c WHERE c.id = uc.company_id)
  AND NOT EXISTS (
      SELECT 1 FROM user_groups ug
      WHERE ug.user_id = u.id AND ug.company_id = uc.company_id
  );

-- 4. Active users without any company access and without any group join the system
-- group of company "default" named like their role.
INSERT OR IGNORE INTO user_groups (company_id, user_id, group_id)
SELECT 'default', u.id, g.id
FROM users u
JOIN groups g ON g.company_id = 'default' AND g.is_system = 1 AND g.name = u.role
WHERE u.active = 1
  AND EXISTS (SELECT 1 FROM companies c WHERE c.id = 'default')
  AND NOT EXISTS (SELECT 1 FROM user_companies uc WHERE uc.user_id = u.id)
  AND NOT EXISTS (SELECT 1 FROM user_groups ug WHERE ug.user_id = u.id);

-- 5. The pending index names required_role in its first form; SQLite refuses to drop a
-- column an index uses, so the index goes first.
DROP INDEX IF EXISTS idx_approval_requests_pending;

-- 6. The role columns.
ALTER TABLE approval_rules DROP COLUMN approver_role;
ALTER TABLE approval_requests DROP COLUMN required_role;

-- 7. The pending index in its final form.
CREATE INDEX IF NOT EXISTS idx_approval_requests_pending
    ON approval_requests (company_id, status, required_group_id) WHERE status = 'pending';

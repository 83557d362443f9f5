-- Migration 016: account suggestion and exclusion rules
-- Global rules have no company; a company's own rules override them. Each default row is
-- inserted only while no global rule with the same key exists, so a replay adds nothing and
-- a deleted default comes back at the next start.
CREATE TABLE IF NOT EXISTS account_suggestion_rules (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    scope TEXT NOT NULL DEFAULT 'global' CHECK (scope IN ('global', 'company')),
    company_id TEXT,
    prefix TEXT NOT NULL,
    account_type TEXT NOT NULL DEFAULT 'any' CHECK (account_type IN ('Balance', 'ProfitLoss', 'any')),
    section_label TEXT NOT NULL,
    priority INTEGER NOT NULL DEFAULT 0,
    notes TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX IF NOT EXISTS idx_suggestion_rules_scope ON account_suggestion_rules (scope, company_id, prefix);
CREATE INDEX IF NOT EXISTS idx_suggestion_rules_lookup ON account_suggestion_rules (account_type, prefix, priority);

CREATE TABLE IF NOT EXISTS account_exclusion_rules (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    scope TEXT NOT NULL DEFAULT 'global' CHECK (scope IN ('global', 'company')),
    company_id TEXT,
    match_type TEXT NOT NULL CHECK (match_type IN ('prefix', 'keyword')),
    pattern TEXT NOT NULL,
    target_scope TEXT NOT NULL DEFAULT 'pl_all' CHECK (target_scope IN ('pl_all', 'balance_all', 'all')),
    notes TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX IF NOT EXISTS idx_exclusion_rules_scope ON account_exclusion_rules (scope, company_id);

-- Default suggestion rules: key is (prefix, account_type, section_label).
INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label, priority, notes)
SELECT 'global', NULL, '00', 'Balance', 'Materiele vaste activa', 100, 'Vaste activa (inventaris, apparatuur, etc.)'
WHERE NOT EXISTS (SELECT 1 FROM account_suggestion_rules WHERE scope = 'global' AND prefix = '00' AND account_type = 'Balance' AND section_label = 'Materiele vaste activa');
INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label, priority, notes)
SELECT 'global', NULL, '06', 'Balance', 'Eigen vermogen', 100, 'Kapitaalrekeningen'
WHERE NOT EXISTS (SELECT 1 FROM account_suggestion_rules WHERE scope = 'global' AND prefix = '06' AND account_type = 'Balance' AND section_label = 'Eigen vermogen');
INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label, priority, notes)
SELECT 'global', NULL, '07', 'Balance', 'Voorzieningen', 100, 'Voorzieningen'
WHERE NOT EXISTS (SELECT 1 FROM account_suggestion_rules WHERE scope = 'global' AND prefix = '07' AND account_type = 'Balance' AND section_label = 'Voorzieningen');
INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label, priority, notes)
SELECT 'global', NULL, '08', 'Balance', 'Langlopende schulden', 100, 'Langlopende schulden'
WHERE NOT EXISTS (SELECT 1 FROM account_suggestion_rules WHERE scope = 'global' AND prefix = '08' AND account_type = 'Balance' AND section_label = 'Langlopende schulden');
INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label, priority, notes)
SELECT 'global', NULL, '10', 'Balance', 'Liquide middelen', 100, 'Kas'
WHERE NOT EXISTS (SELECT 1 FROM account_suggestion_rules WHERE scope = 'global' AND prefix = '10' AND account_type = 'Balance' AND section_label = 'Liquide middelen');
INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label, priority, notes)
SELECT 'global', NULL, '11', 'Balance', 'Liquide middelen', 100, 'Bank'
WHERE NOT EXISTS (SELECT 1 FROM account_suggestion_rules WHERE scope = 'global' AND prefix = '11' AND account_type = 'Balance' AND section_label = 'Liquide middelen');
INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label, priority, notes)
SELECT 'global', NULL, '12', 'Balance', 'Overlopende activa', 100, 'Overlopende activa / transitorisch'
WHERE NOT EXISTS (SELECT 1 FROM account_suggestion_rules WHERE scope = 'global' AND prefix = '12' AND account_type = 'Balance' AND section_label = 'Overlopende activa');
INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label, priority, notes)
SELECT 'global', NULL, '13', 'Balance', 'Handelsdebiteuren', 100, 'Debiteuren'
WHERE NOT EXISTS (SELECT 1 FROM account_suggestion_rules WHERE scope = 'global' AND prefix = '13' AND account_type = 'Balance' AND section_label = 'Handelsdebiteuren');
INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label, priority, notes)
SELECT 'global', NULL, '14', 'Balance', 'Voorraden', 100, 'Voorraden'
WHERE NOT EXISTS (SELECT 1 FROM account_suggestion_rules WHERE scope = 'global' AND prefix = '14' AND account_type = 'Balance' AND section_label = 'Voorraden');
INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label, priority, notes)
SELECT 'global', NULL, '15', 'Balance', 'Te vorderen Omzetbelasting', 100, 'OB-rekeningen'
WHERE NOT EXISTS (SELECT 1 FROM account_suggestion_rules WHERE scope = 'global' AND prefix = '15' AND account_type = 'Balance' AND section_label = 'Te vorderen Omzetbelasting');
INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label, priority, notes)
SELECT 'global', NULL, '16', 'Balance', 'Handelscrediteuren', 100, 'Crediteuren'
WHERE NOT EXISTS (SELECT 1 FROM account_suggestion_rules WHERE scope = 'global' AND prefix = '16' AND account_type = 'Balance' AND section_label = 'Handelscrediteuren');
INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label, priority, notes)
SELECT 'global', NULL, '17', 'Balance', 'Overige schulden en overlopende passiva', 100, 'Kortlopende schulden'
WHERE NOT EXISTS (SELECT 1 FROM account_suggestion_rules WHERE scope = 'global' AND prefix = '17' AND account_type = 'Balance' AND section_label = 'Overige schulden en overlopende passiva');
INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label, priority, notes)
SELECT 'global', NULL, '18', 'Balance', 'Overige schulden en overlopende passiva', 100, 'Overige kortlopend'
WHERE NOT EXISTS (SELECT 1 FROM account_suggestion_rules WHERE scope = 'global' AND prefix = '18' AND account_type = 'Balance' AND section_label = 'Overige schulden en overlopende passiva');
INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label, priority, notes)
SELECT 'global', NULL, '19', 'Balance', 'Overige schulden en overlopende passiva', 100, 'Overige kortlopend'
WHERE NOT EXISTS (SELECT 1 FROM account_suggestion_rules WHERE scope = 'global' AND prefix = '19' AND account_type = 'Balance' AND section_label = 'Overige schulden en overlopende passiva');
INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label, priority, notes)
SELECT 'global', NULL, '30', 'Balance', 'Voorraden', 100, 'Voorraad goederen'
WHERE NOT EXISTS (SELECT 1 FROM account_suggestion_rules WHERE scope = 'global' AND prefix = '30' AND account_type = 'Balance' AND section_label = 'Voorraden');
INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label, priority, notes)
SELECT 'global', NULL, '40', 'ProfitLoss', 'Kostprijs van de omzet', 100, 'Inkoop handelsgoederen'
WHERE NOT EXISTS (SELECT 1 FROM account_suggestion_rules WHERE scope = 'global' AND prefix = '40' AND account_type = 'ProfitLoss' AND section_label = 'Kostprijs van de omzet');
INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label, priority, notes)
SELECT 'global', NULL, '41', 'ProfitLoss', 'Kostprijs van de omzet', 100, 'Inkoop diensten'
WHERE NOT EXISTS (SELECT 1 FROM account_suggestion_rules WHERE scope = 'global' AND prefix = '41' AND account_type = 'ProfitLoss' AND section_label = 'Kostprijs van de omzet');
INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label, priority, notes)
SELECT 'global', NULL, '42', 'ProfitLoss', 'Kostprijs van de omzet', 100, 'Inkoop materialen'
WHERE NOT EXISTS (SELECT 1 FROM account_suggestion_rules WHERE scope = 'global' AND prefix = '42' AND account_type = 'ProfitLoss' AND section_label = 'Kostprijs van de omzet');
INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label, priority, notes)
SELECT 'global', NULL, '50', 'ProfitLoss', 'Kostprijs van de omzet', 100, 'Inkoop (decimaal stelsel)'
WHERE NOT EXISTS (SELECT 1 FROM account_suggestion_rules WHERE scope = 'global' AND prefix = '50' AND account_type = 'ProfitLoss' AND section_label = 'Kostprijs van de omzet');
INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label, priority, notes)
SELECT 'global', NULL, '51', 'ProfitLoss', 'Kostprijs van de omzet', 100, 'Inkoop'
WHERE NOT EXISTS (SELECT 1 FROM account_suggestion_rules WHERE scope = 'global' AND prefix = '51' AND account_type = 'ProfitLoss' AND section_label = 'Kostprijs van de omzet');
INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label, priority, notes)
SELECT 'global', NULL, '52', 'ProfitLoss', 'Kostprijs van de omzet', 100, 'Inkoop'
WHERE NOT EXISTS (SELECT 1 FROM account_suggestion_rules WHERE scope = 'global' AND prefix = '52' AND account_type = 'ProfitLoss' AND section_label = 'Kostprijs van de omzet');
INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label, priority, notes)
SELECT 'global', NULL, '70', 'ProfitLoss', 'Kostprijs van de omzet', 100, 'Inkoopwaarde verkochte goederen'
WHERE NOT EXISTS (SELECT 1 FROM account_suggestion_rules WHERE scope = 'global' AND prefix = '70' AND account_type = 'ProfitLoss' AND section_label = 'Kostprijs van de omzet');
INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label, priority, notes)
SELECT 'global', NULL, '43', 'ProfitLoss', 'Huisvestingskosten', 100, 'Huur, energie'
WHERE NOT EXISTS (SELECT 1 FROM account_suggestion_rules WHERE scope = 'global' AND prefix = '43' AND account_type = 'ProfitLoss' AND section_label = 'Huisvestingskosten');
INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label, priority, notes)
SELECT 'global', NULL, '44', 'ProfitLoss', 'Administratie- en advieskosten', 100, 'Accountant, advies'
WHERE NOT EXISTS (SELECT 1 FROM account_suggestion_rules WHERE scope = 'global' AND prefix = '44' AND account_type = 'ProfitLoss' AND section_label = 'Administratie- en advieskosten');
INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label, priority, notes)
SELECT 'global', NULL, '45', 'ProfitLoss', 'Kantoorkosten', 100, 'Kantoor'
WHERE NOT EXISTS (SELECT 1 FROM account_suggestion_rules WHERE scope = 'global' AND prefix = '45' AND account_type = 'ProfitLoss' AND section_label = 'Kantoorkosten');
INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label, priority, notes)
SELECT 'global', NULL, '46', 'ProfitLoss', 'Vervoerskosten', 100, 'Auto, brandstof'
WHERE NOT EXISTS (SELECT 1 FROM account_suggestion_rules WHERE scope = 'global' AND prefix = '46' AND account_type = 'ProfitLoss' AND section_label = 'Vervoerskosten');
INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label, priority, notes)
SELECT 'global', NULL, '47', 'ProfitLoss', 'Verkoopkosten', 100, 'Reclame, marketing'
WHERE NOT EXISTS (SELECT 1 FROM account_suggestion_rules WHERE scope = 'global' AND prefix = '47' AND account_type = 'ProfitLoss' AND section_label = 'Verkoopkosten');
INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label, priority, notes)
SELECT 'global', NULL, '48', 'ProfitLoss', 'Algemene kosten', 100, 'Algemene kosten'
WHERE NOT EXISTS (SELECT 1 FROM account_suggestion_rules WHERE scope = 'global' AND prefix = '48' AND account_type = 'ProfitLoss' AND section_label = 'Algemene kosten');
INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label, priority, notes)
SELECT 'global', NULL, '49', 'ProfitLoss', 'Afschrijvingen', 100, 'Afschrijvingen'
WHERE NOT EXISTS (SELECT 1 FROM account_suggestion_rules WHERE scope = 'global' AND prefix = '49' AND account_type = 'ProfitLoss' AND section_label = 'Afschrijvingen');
INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label, priority, notes)
SELECT 'global', NULL, '80', 'ProfitLoss', 'Netto-omzet', 100, 'Omzet'
WHERE NOT EXISTS (SELECT 1 FROM account_suggestion_rules WHERE scope = 'global' AND prefix = '80' AND account_type = 'ProfitLoss' AND section_label = 'Netto-omzet');
INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label, priority, notes)
SELECT 'global', NULL, '90', 'ProfitLoss', 'Financiele baten', 100, 'Rentebaten'
WHERE NOT EXISTS (SELECT 1 FROM account_suggestion_rules WHERE scope = 'global' AND prefix = '90' AND account_type = 'ProfitLoss' AND section_label = 'Financiele baten');
INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label, priority, notes)
SELECT 'global', NULL, '92', 'ProfitLoss', 'Financiele baten', 100, 'Overige baten'
WHERE NOT EXISTS (SELECT 1 FROM account_suggestion_rules WHERE scope = 'global' AND prefix = '92' AND account_type = 'ProfitLoss' AND section_label = 'Financiele baten');
INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label, priority, notes)
SELECT 'global', NULL, '94', 'ProfitLoss', 'Financiele lasten', 100, 'Rentelasten'
WHERE NOT EXISTS (SELECT 1 FROM account_suggestion_rules WHERE scope = 'global' AND prefix = '94' AND account_type = 'ProfitLoss' AND section_label = 'Financiele lasten');
INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label, priority, notes)
SELECT 'global', NULL, '95', 'ProfitLoss', 'Financiele lasten', 100, 'Overige lasten'
WHERE NOT EXISTS (SELECT 1 FROM account_suggestion_rules WHERE scope = 'global' AND prefix = '95' AND account_type = 'ProfitLoss' AND section_label = 'Financiele lasten');
INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label, priority, notes)
SELECT 'global', NULL, '99', 'ProfitLoss', 'Algemene kosten', 50, 'Fallback voor 99x reeks (lage prioriteit: 999 wordt vaak uitgesloten)'
WHERE NOT EXISTS (SELECT 1 FROM account_suggestion_rules WHERE scope = 'global' AND prefix = '99' AND account_type = 'ProfitLoss' AND section_label = 'Algemene kosten');

-- Default exclusion rules: key is (match_type, pattern).
INSERT INTO account_exclusion_rules (scope, company_id, match_type, pattern, target_scope, notes)
SELECT 'global', NULL, 'prefix', '999', 'all', '99xxx: technische/afsluit-/tussenrekeningen (decimaal stelsel NL)'
WHERE NOT EXISTS (SELECT 1 FROM account_exclusion_rules WHERE scope = 'global' AND match_type = 'prefix' AND pattern = '999');
INSERT INTO account_exclusion_rules (scope, company_id, match_type, pattern, target_scope, notes)
SELECT 'global', NULL, 'keyword', 'resultaat huidig', 'pl_all', 'Resultaat huidig boekjaar'
WHERE NOT EXISTS (SELECT 1 FROM account_exclusion_rules WHERE scope = 'global' AND match_type = 'keyword' AND pattern = 'resultaat huidig');
INSERT INTO account_exclusion_rules (scope, company_id, match_type, pattern, target_scope, notes)
SELECT 'global', NULL, 'keyword', 'resultaat vorige', 'pl_all', 'Resultaat vorige boekjaren'
WHERE NOT EXISTS (SELECT 1 FROM account_exclusion_rules WHERE scope = 'global' AND match_type = 'keyword' AND pattern = 'resultaat vorige');
INSERT INTO account_exclusion_rules (scope, company_id, match_type, pattern, target_scope, notes)
SELECT 'global', NULL, 'keyword', 'winst huidig', 'pl_all', 'Winst huidig boekjaar'
WHERE NOT EXISTS (SELECT 1 FROM account_exclusion_rules WHERE scope = 'global' AND match_type = 'keyword' AND pattern = 'winst huidig');
INSERT INTO account_exclusion_rules (scope, company_id, match_type, pattern, target_scope, notes)
SELECT 'global', NULL, 'keyword', 'winst vorige', 'pl_all', 'Winst vorige boekjaren'
WHERE NOT EXISTS (SELECT 1 FROM account_exclusion_rules WHERE scope = 'global' AND match_type = 'keyword' AND pattern = 'winst vorige');
INSERT INTO account_exclusion_rules (scope, company_id, match_type, pattern, target_scope, notes)
SELECT 'global', NULL, 'keyword', 'verlies huidig', 'pl_all', 'Verlies huidig boekjaar'
WHERE NOT EXISTS (SELECT 1 FROM account_exclusion_rules WHERE scope = 'global' AND match_type = 'keyword' AND pattern = 'verlies huidig');
INSERT INTO account_exclusion_rules (scope, company_id, match_type, pattern, target_scope, notes)
SELECT 'global', NULL, 'keyword', 'verlies vorige', 'pl_all', 'Verlies vorige boekjaren'
WHERE NOT EXISTS (SELECT 1 FROM account_exclusion_rules WHERE scope = 'global' AND match_type = 'keyword' AND pattern = 'verlies vorige');
INSERT INTO account_exclusion_rules (scope, company_id, match_type, pattern, target_scope, notes)
SELECT 'global', NULL, 'keyword', 'uitzoeken', 'pl_all', 'Uitzoeken (suspense account)'
WHERE NOT EXISTS (SELECT 1 FROM account_exclusion_rules WHERE scope = 'global' AND match_type = 'keyword' AND pattern = 'uitzoeken');

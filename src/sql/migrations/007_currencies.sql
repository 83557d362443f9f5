-- Migration 007: currencies
-- The currencies the installation knows, with the default set. INSERT OR IGNORE keeps an
-- existing row unchanged and brings back a deleted default at the next start.
CREATE TABLE IF NOT EXISTS currencies (
    code TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    symbol TEXT NOT NULL DEFAULT '',
    decimals INTEGER NOT NULL DEFAULT 2,
    active INTEGER NOT NULL DEFAULT 1
);

INSERT OR IGNORE INTO currencies (code, name, symbol, decimals) VALUES ('EUR', 'Euro', '€', 2);
INSERT OR IGNORE INTO currencies (code, name, symbol, decimals) VALUES ('USD', 'US Dollar', '$', 2);
INSERT OR IGNORE INTO currencies (code, name, symbol, decimals) VALUES ('GBP', 'British Pound', '£', 2);
INSERT OR IGNORE INTO currencies (code, name, symbol, decimals) VALUES ('CHF', 'Swiss Franc', 'CHF', 2);
INSERT OR IGNORE INTO currencies (code, name, symbol, decimals) VALUES ('SEK', 'Swedish Krona', 'kr', 2);
INSERT OR IGNORE INTO currencies (code, name, symbol, decimals) VALUES ('DKK', 'Danish Krone', 'kr', 2);
INSERT OR IGNORE INTO currencies (code, name, symbol, decimals) VALUES ('NOK', 'Norwegian Krone', 'kr', 2);
INSERT OR IGNORE INTO currencies (code, name, symbol, decimals) VALUES ('PLN', 'Polish Zloty', 'zł', 2);
INSERT OR IGNORE INTO currencies (code, name, symbol, decimals) VALUES ('CZK', 'Czech Koruna', 'Kč', 2);
INSERT OR IGNORE INTO currencies (code, name, symbol, decimals) VALUES ('JPY', 'Japanese Yen', '¥', 0);
INSERT OR IGNORE INTO currencies (code, name, symbol, decimals) VALUES ('CNY', 'Chinese Yuan', '¥', 2);
INSERT OR IGNORE INTO currencies (code, name, symbol, decimals) VALUES ('CAD', 'Canadian Dollar', 'C$', 2);
INSERT OR IGNORE INTO currencies (code, name, symbol, decimals) VALUES ('AUD', 'Australian Dollar', 'A$', 2);
INSERT OR IGNORE INTO currencies (code, name, symbol, decimals) VALUES ('HUF', 'Hungarian Forint', 'Ft', 0);
INSERT OR IGNORE INTO currencies (code, name, symbol, decimals) VALUES ('RON', 'Romanian Leu', 'lei', 2);
INSERT OR IGNORE INTO currencies (code, name, symbol, decimals) VALUES ('BGN', 'Bulgarian Lev', 'лв', 2);
INSERT OR IGNORE INTO currencies (code, name, symbol, decimals) VALUES ('HRK', 'Croatian Kuna', 'kn', 2);
INSERT OR IGNORE INTO currencies (code, name, symbol, decimals) VALUES ('TRY', 'Turkish Lira', '₺', 2);
INSERT OR IGNORE INTO currencies (code, name, symbol, decimals) VALUES ('BRL', 'Brazilian Real', 'R$', 2);
INSERT OR IGNORE INTO currencies (code, name, symbol, decimals) VALUES ('INR', 'Indian Rupee', '₹', 2);

-- Migration 027: receipt mailbox messages and their attachments
-- A polled message is stored once per company and folder; the poller inserts with
-- INSERT OR IGNORE on that key.
CREATE TABLE IF NOT EXISTS mailbox_messages (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id TEXT NOT NULL,
    imap_uid INTEGER NOT NULL,
    folder TEXT NOT NULL DEFAULT 'INBOX',
    sender TEXT NOT NULL DEFAULT '',
    subject TEXT NOT NULL DEFAULT '',
    received_at TEXT NOT NULL,
    attachment_count INTEGER NOT NULL DEFAULT 0,
    status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'processed', 'dismissed', 'error')),
    error_message TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    UNIQUE (company_id, folder, imap_uid)
);

CREATE INDEX IF NOT EXISTS idx_mailbox_messages_company_status ON mailbox_messages (company_id, status);

CREATE TABLE IF NOT EXISTS mailbox_attachments (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    message_id INTEGER NOT NULL REFERENCES mailbox_messages (id) ON DELETE CASCADE,
    filename TEXT NOT NULL,
    content_type TEXT NOT NULL DEFAULT 'application/octet-stream',
    bytes BLOB NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_mailbox_attachments_msg ON mailbox_attachments (message_id);

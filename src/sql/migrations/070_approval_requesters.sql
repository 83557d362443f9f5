-- Migration 070: the requester of an approval request
-- The verified user whose booking or change opened the request; nobody decides a request they
-- asked for themselves. NULL for requests the server opened on its own.
ALTER TABLE approval_requests ADD COLUMN requested_by TEXT;

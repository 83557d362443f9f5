-- Migration 080: bank feed lines staged with their whole booking time
-- A feed that gave a line only its booking date-time had that text staged as the line's date,
-- which booking refuses, so the line could only be dismissed. Each such line still waiting takes
-- the day its time fell on in Amsterdam, as the feed now stages it: summer time (two hours ahead
-- of UTC, else one) from 01:00 UTC on the last Sunday of March to 01:00 UTC on the last Sunday
-- of October. A text SQLite does not read as a time is left as it is.
UPDATE bank_staging_lines
SET statement_date = date(datetime(statement_date),
    CASE WHEN datetime(statement_date) >= datetime(date(datetime(statement_date), 'start of year', '+3 months',
                                                          'weekday 0', '-7 days'), '+1 hour')
          AND datetime(statement_date) < datetime(date(datetime(statement_date), 'start of year', '+10 months',
                                                        'weekday 0', '-7 days'), '+1 hour')
         THEN '+2 hours' ELSE '+1 hour' END)
WHERE dedup_hash LIKE 'psd2:%' AND status = 'unbooked' AND length(statement_date) > 10
  AND datetime(statement_date) IS NOT NULL;

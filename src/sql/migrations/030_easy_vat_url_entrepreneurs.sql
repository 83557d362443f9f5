-- Migration 030: VAT button address for entrepreneurs (v0.40.14)
-- Both earlier defaults move to the entrepreneurs' login page, where the VAT return is filed.
UPDATE settings SET value = 'https://www.belastingdienst.nl/wps/wcm/connect/nl/ondernemers/content/inloggen-voor-ondernemers'
WHERE key = 'easy_vat_url' AND value IN ('https://www.belastingdienst.nl/wps/wcm/connect/nl/btw/btw', 'https://www.belastingdienst.nl/wps/wcm/connect/nl/home/content/inloggen-mijn-belastingdienst');

-- Migration 029: VAT button address (v0.40.13)
-- The old default (the VAT information page) becomes the login page; a value a user chose is left alone.
UPDATE settings SET value = 'https://www.belastingdienst.nl/wps/wcm/connect/nl/home/content/inloggen-mijn-belastingdienst'
WHERE key = 'easy_vat_url' AND value = 'https://www.belastingdienst.nl/wps/wcm/connect/nl/btw/btw';

-- The fixed rows of the "point" sample database, added after the generated ones (the sync
-- journal copies some goods). Raise SimSampleData::Version with any change.
INSERT INTO settings VALUES
    ('shop.name', 'Магазин «Ромашка»', '2026-10-01T09:00:00Z'),
    ('shop.inn', '7701234567', '2026-10-01T09:00:00Z'),
    ('kkt.serial', '0128000000012345', '2026-10-01T09:00:00Z'),
    ('receipt.footer', 'Спасибо за покупку!', '2026-10-12T10:30:00Z'),
    ('sync.enabled', '1', '2026-10-01T09:00:00Z'),
    ('sync.interval_s', '60', '2026-10-01T09:00:00Z'),
    ('scale.port', 'COM3', NULL),
    ('ui.theme', '{"dark":false,"font":14}', '2026-11-02T18:00:00Z');
INSERT INTO sync_journal (table_name, row_uuid, operation, payload, created_at, sent)
    SELECT 'goods', uuid, 'update', json_object('price', price), updated_at, 1 FROM goods WHERE id % 40 = 0;
INSERT INTO "cashier ""notes""" VALUES
    (1, 'Смена открыта, размен 5000', '2026-11-01T08:01:00Z'),
    (2, 'Сканер "Honey" иногда не читает код', '2026-11-01T12:40:00Z');

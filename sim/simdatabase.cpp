#include "simdatabase.h"

#include "sqltext.h"

#include <QBuffer>
#include <QColor>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QPainter>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>

#include <sqlite3.h>

#include <cmath>
#include <iterator>

namespace {

// Raised whenever the sample data changes, so that cached files of an older layout are not reused.
constexpr int SampleVersion = 1;
constexpr int MaxQueryRows = 100000;
constexpr int DefaultQueryRows = 1000;

const QString PointName = QStringLiteral("point");
const QString LogsName = QStringLiteral("logs");

QString errorText(sqlite3 *db)
{
    return QString::fromUtf8(sqlite3_errmsg(db));
}

/// Takes SQLite's error text into error, for a generator step that went wrong.
bool failed(sqlite3 *db, QString *error)
{
    *error = errorText(db);
    return false;
}

QJsonObject failure(const QString &text)
{
    return QJsonObject { { QStringLiteral("ok"), false }, { QStringLiteral("error"), text } };
}

QJsonObject failure(sqlite3 *db)
{
    return failure(errorText(db));
}

/// One prepared statement, finalized on every way out.
class Statement
{
public:
    Statement() = default;
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    /// Prepares the first statement of sql; tail receives the rest. False on an SQL error.
    bool prepare(sqlite3 *db, const QByteArray &sql, int offset = 0, int *tail = nullptr)
    {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        const char *begin = sql.constData() + offset;
        const char *rest = nullptr;
        const int rc = sqlite3_prepare_v2(db, begin, int(sql.size() - offset), &m_stmt, &rest);
        if (tail)
            *tail = rest ? int(rest - sql.constData()) : int(sql.size());
        return rc == SQLITE_OK;
    }
    bool prepare(sqlite3 *db, const QString &sql) { return prepare(db, sql.toUtf8()); }

    sqlite3_stmt *get() const { return m_stmt; }
    explicit operator bool() const { return m_stmt != nullptr; }

    void bind(int index, const QString &text)
    {
        const QByteArray utf8 = text.toUtf8();
        sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    void bind(int index, qint64 value) { sqlite3_bind_int64(m_stmt, index, value); }
    void bind(int index, double value) { sqlite3_bind_double(m_stmt, index, value); }
    void bindBlob(int index, const QByteArray &bytes)
    {
        sqlite3_bind_blob(m_stmt, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
    }
    void bindNull(int index) { sqlite3_bind_null(m_stmt, index); }

    int step() { return sqlite3_step(m_stmt); }
    void reset()
    {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    QString text(int column) const
    {
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
        return QString::fromUtf8(data, sqlite3_column_bytes(m_stmt, column));
    }
    qint64 integer(int column) const { return sqlite3_column_int64(m_stmt, column); }

private:
    sqlite3_stmt *m_stmt = nullptr;
};

bool execSql(sqlite3 *db, const char *sql, QString *error = nullptr)
{
    char *message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    if (error)
        *error = QString::fromUtf8(message ? message : sqlite3_errmsg(db));
    sqlite3_free(message);
    return false;
}

/// Binds a cell value as the receiver sends it. False (with a reason) for values that
/// have no SQL form.
bool bindJson(Statement &statement, int index, const QJsonValue &value, QString *error)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        statement.bindNull(index);
        return true;
    case QJsonValue::Bool:
        statement.bind(index, qint64(value.toBool() ? 1 : 0));
        return true;
    case QJsonValue::Double: {
        const double d = value.toDouble();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9007199254740992.0)
            statement.bind(index, qint64(d));
        else
            statement.bind(index, d);
        return true;
    }
    case QJsonValue::String:
        statement.bind(index, value.toString());
        return true;
    case QJsonValue::Object: {
        const QJsonValue blob = value.toObject().value(QStringLiteral("$blob"));
        if (blob.isString()) {
            statement.bindBlob(index, QByteArray::fromBase64(blob.toString().toLatin1()));
            return true;
        }
        break;
    }
    case QJsonValue::Array:
        break;
    }
    *error = QStringLiteral("parameter %1 has no SQL value").arg(index);
    return false;
}

bool bindAll(Statement &statement, const QJsonArray &params, QString *error)
{
    const int wanted = sqlite3_bind_parameter_count(statement.get());
    if (params.size() > wanted) {
        *error = QStringLiteral("%1 values for %2 parameters").arg(params.size()).arg(wanted);
        return false;
    }
    for (int i = 0; i < params.size(); ++i) {
        if (!bindJson(statement, i + 1, params.at(i), error))
            return false;
    }
    return true;
}

/// Prepares "SELECT * FROM (statement) LIMIT limit + 1 OFFSET offset" around statement, the
/// text of one statement that gives columnCount columns. False when that does not prepare
/// as one statement with the same columns.
bool prepareWindow(sqlite3 *db, QByteArray statement, int columnCount, int limit, int offset, Statement *window)
{
    statement = statement.trimmed();
    if (statement.endsWith(';'))
        statement.chop(1);
    // Line breaks end a trailing "--" comment before the closing parenthesis.
    const QByteArray sql = "SELECT * FROM (\n" + statement + "\n) LIMIT " + QByteArray::number(qint64(limit) + 1)
        + " OFFSET " + QByteArray::number(offset);
    int tail = 0;
    return window->prepare(db, sql, 0, &tail) && *window && tail == sql.size()
        && sqlite3_column_count(window->get()) == columnCount;
}

QJsonValue cellValue(sqlite3_stmt *stmt, int column)
{
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
        return QJsonValue(qint64(sqlite3_column_int64(stmt, column)));
    case SQLITE_FLOAT:
        return QJsonValue(sqlite3_column_double(stmt, column));
    case SQLITE_TEXT: {
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
        return QJsonValue(QString::fromUtf8(data, sqlite3_column_bytes(stmt, column)));
    }
    case SQLITE_BLOB: {
        const int size = sqlite3_column_bytes(stmt, column);
        if (size <= SimDatabase::InlineBlobLimit) {
            const QByteArray bytes(static_cast<const char *>(sqlite3_column_blob(stmt, column)), size);
            return QJsonObject { { QStringLiteral("$blob"), QString::fromLatin1(bytes.toBase64()) } };
        }
        return QJsonObject { { QStringLiteral("$blob"), true }, { QStringLiteral("size"), size } };
    }
    default:
        return QJsonValue(QJsonValue::Null);
    }
}

struct TableInfo
{
    bool exists = false;
    bool withoutRowid = false;
    QStringList columns;
    QStringList types;
    QList<int> pk;
    QList<bool> notNull;
};

TableInfo tableInfo(sqlite3 *db, const QString &table)
{
    TableInfo info;
    Statement master;
    if (!master.prepare(db, QStringLiteral("SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = ?1")))
        return info;
    master.bind(1, table);
    if (master.step() != SQLITE_ROW)
        return info;
    info.exists = true;
    static const QRegularExpression withoutRowid(
        QStringLiteral("\\)\\s*WITHOUT\\s+ROWID\\s*;?\\s*$"), QRegularExpression::CaseInsensitiveOption);
    info.withoutRowid = withoutRowid.match(master.text(0)).hasMatch();

    Statement columns;
    if (!columns.prepare(db, QStringLiteral("SELECT name, type, \"notnull\", pk FROM pragma_table_info(?1)")))
        return info;
    columns.bind(1, table);
    while (columns.step() == SQLITE_ROW) {
        info.columns << columns.text(0);
        info.types << columns.text(1);
        info.notNull << (columns.integer(2) != 0);
        info.pk << int(columns.integer(3));
    }
    return info;
}

/// " WHERE "a" IS ?n AND …" for the key object, binding from firstIndex on. The key
/// columns must belong to the table (or be its rowid).
bool keyCondition(const TableInfo &info, const QJsonObject &pk, QString *sql, QStringList *names, QString *error)
{
    if (pk.isEmpty()) {
        *error = QStringLiteral("the row key is empty");
        return false;
    }
    QStringList parts;
    for (auto it = pk.begin(); it != pk.end(); ++it) {
        const bool isRowid = it.key().compare(QLatin1String("rowid"), Qt::CaseInsensitive) == 0 && !info.withoutRowid;
        if (!isRowid && !info.columns.contains(it.key())) {
            *error = QStringLiteral("no such column: %1").arg(it.key());
            return false;
        }
        parts << SqlText::quoteIdentifier(it.key()) + QStringLiteral(" IS ?");
        *names << it.key();
    }
    *sql = QStringLiteral(" WHERE ") + parts.join(QStringLiteral(" AND "));
    return true;
}

// ---------------------------------------------------------------------------------------
// Sample data

struct Sample
{
    QRandomGenerator random { 20261220 };

    QString uuid()
    {
        const auto hex = [this](int digits) {
            QString text;
            for (int i = 0; i < digits; ++i)
                text += QLatin1Char("0123456789abcdef"[random.bounded(16)]);
            return text;
        };
        return hex(8) + '-' + hex(4) + QStringLiteral("-4") + hex(3) + '-' + QLatin1Char("89ab"[random.bounded(4)])
            + hex(3) + '-' + hex(12);
    }

    QString ean13()
    {
        QString digits = QStringLiteral("460");
        while (digits.size() < 12)
            digits += QChar('0' + random.bounded(10));
        int sum = 0;
        for (int i = 0; i < 12; ++i)
            sum += (digits.at(i).unicode() - '0') * (i % 2 ? 3 : 1);
        return digits + QChar('0' + (10 - sum % 10) % 10);
    }

    double money(int lowKopecks, int highKopecks) { return random.bounded(lowKopecks, highKopecks) / 100.0; }
};

QByteArray picture(const QColor &colour, const QString &letter, int edge, bool noisy, QRandomGenerator &random)
{
    QImage image(edge, edge, QImage::Format_RGB32);
    image.fill(colour);
    if (noisy) {
        for (int y = 0; y < edge; ++y) {
            for (int x = 0; x < edge; ++x)
                image.setPixel(x, y, colour.darker(100 + random.bounded(60)).rgb());
        }
    }
    QPainter painter(&image);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(edge * 2 / 3);
    painter.setFont(font);
    painter.drawText(image.rect(), Qt::AlignCenter, letter);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

bool generatePoint(sqlite3 *db, QString *error)
{
    static const char *const schema = R"SQL(
CREATE TABLE goods (
    id INTEGER PRIMARY KEY,
    uuid TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    price REAL NOT NULL,
    barcode TEXT,
    unit TEXT NOT NULL DEFAULT 'шт',
    vat_rate INTEGER,
    picture BLOB,
    attributes TEXT,
    updated_at TEXT
);
CREATE INDEX goods_barcode ON goods(barcode);
CREATE TABLE receipts (
    id INTEGER PRIMARY KEY,
    uuid TEXT NOT NULL UNIQUE,
    number INTEGER NOT NULL,
    shift INTEGER NOT NULL,
    opened_at TEXT NOT NULL,
    closed_at TEXT,
    cashier TEXT,
    total REAL NOT NULL DEFAULT 0,
    payment TEXT,
    status TEXT NOT NULL
);
CREATE TABLE receipt_lines (
    receipt_id INTEGER NOT NULL REFERENCES receipts(id),
    line_no INTEGER NOT NULL,
    goods_id INTEGER REFERENCES goods(id),
    quantity REAL NOT NULL,
    price REAL NOT NULL,
    discount REAL NOT NULL DEFAULT 0,
    amount REAL NOT NULL,
    PRIMARY KEY (receipt_id, line_no)
);
CREATE TABLE price_list (
    valid_from TEXT NOT NULL,
    goods_id INTEGER NOT NULL,
    price_type TEXT NOT NULL,
    price REAL NOT NULL,
    PRIMARY KEY (goods_id, price_type, valid_from)
);
CREATE TABLE cash_moves (
    moved_at TEXT NOT NULL,
    kind TEXT NOT NULL,
    amount REAL NOT NULL,
    comment TEXT
);
CREATE TABLE discount_cards (
    card_no TEXT PRIMARY KEY,
    holder TEXT,
    percent INTEGER NOT NULL,
    issued_at TEXT
) WITHOUT ROWID;
CREATE TABLE settings (
    key TEXT PRIMARY KEY,
    value TEXT,
    updated_at TEXT
);
CREATE TABLE sync_journal (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    table_name TEXT NOT NULL,
    row_uuid TEXT,
    operation TEXT NOT NULL,
    payload TEXT,
    created_at TEXT NOT NULL,
    sent INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE "cashier ""notes""" (
    id INTEGER PRIMARY KEY,
    "text ""body""" TEXT,
    written_at TEXT
);
)SQL";
    if (!execSql(db, schema, error))
        return false;

    Sample sample;
    static const char *const goodsNames[] = {
        "Молоко 3,2% 1 л",
        "Кефир 2,5% 0,9 л",
        "Хлеб «Бородинский»",
        "Батон нарезной",
        "Сыр «Российский» 200 г",
        "Масло сливочное 82,5%",
        "Яйца С1 10 шт",
        "Сахар 1 кг",
        "Чай чёрный 100 пак.",
        "Кофе молотый 250 г",
        "Гречка 900 г",
        "Рис круглый 900 г",
        "Макароны «Рожки»",
        "Подсолнечное масло 1 л",
        "Соль поваренная 1 кг",
        "Яблоки «Гала»",
        "Бананы",
        "Картофель",
        "Морковь",
        "Лук репчатый",
        "Шоколад молочный 90 г",
        "Печенье овсяное",
        "Вода минеральная 1,5 л",
        "Сок яблочный 1 л",
        "Пельмени «Сибирские»",
        "Колбаса докторская",
        "Сосиски молочные",
        "Творог 5% 200 г",
        "Сметана 20% 300 г",
        "Йогурт клубничный",
    };
    constexpr int goodsCount = 240;
    const QStringList units { QStringLiteral("шт"), QStringLiteral("кг"), QStringLiteral("л") };
    const QDateTime base(QDate(2026, 11, 1), QTime(8, 0), Qt::UTC);

    Statement goods;
    if (!goods.prepare(db,
            QStringLiteral("INSERT INTO goods (id, uuid, name, price, barcode, unit, vat_rate, "
                           "picture, attributes, updated_at) VALUES (?,?,?,?,?,?,?,?,?,?)")))
        return failed(db, error);
    QList<double> prices;
    for (int i = 1; i <= goodsCount; ++i) {
        const int kind = (i - 1) % int(std::size(goodsNames));
        QString name = QString::fromUtf8(goodsNames[kind]);
        if (i > int(std::size(goodsNames)))
            name += QStringLiteral(" (партия %1)").arg((i - 1) / int(std::size(goodsNames)) + 1);
        const double price = sample.money(1990, 129900);
        prices << price;
        goods.bind(1, qint64(i));
        goods.bind(2, sample.uuid());
        goods.bind(3, name);
        goods.bind(4, price);
        if (i % 17 == 0)
            goods.bindNull(5); // loose goods without a barcode
        else
            goods.bind(5, sample.ean13());
        goods.bind(6, units.at(kind >= 15 && kind <= 19 ? 1 : (kind == 0 || kind == 13 || kind == 22 ? 2 : 0)));
        goods.bind(7, qint64(i % 5 == 0 ? 20 : 10));
        if (i % 4 == 1) {
            const QColor colour = QColor::fromHsv((i * 37) % 360, 160, 200);
            // Most pictures are tiny icons; every twentieth is a photo-sized one.
            goods.bindBlob(8, picture(colour, name.left(1), i % 20 == 1 ? 48 : 16, i % 20 == 1, sample.random));
        } else {
            goods.bindNull(8);
        }
        const QJsonObject attributes {
            { QStringLiteral("country"), i % 3 ? QStringLiteral("Россия") : QStringLiteral("Беларусь") },
            { QStringLiteral("weight_g"), 100 + (i * 53) % 900 },
            { QStringLiteral("tags"),
                QJsonArray {
                    QStringLiteral("продукты"), i % 2 ? QStringLiteral("акция") : QStringLiteral("новинка") } },
            { QStringLiteral("age_limit"), kind == 9 ? QJsonValue(18) : QJsonValue(QJsonValue::Null) },
        };
        goods.bind(9, QString::fromUtf8(QJsonDocument(attributes).toJson(QJsonDocument::Compact)));
        goods.bind(10, base.addSecs(i * 3600).toString(Qt::ISODate));
        if (goods.step() != SQLITE_DONE)
            return failed(db, error);
        goods.reset();
    }

    Statement receipt;
    Statement line;
    if (!receipt.prepare(db, QStringLiteral("INSERT INTO receipts VALUES (?,?,?,?,?,?,?,?,?,?)"))
        || !line.prepare(db, QStringLiteral("INSERT INTO receipt_lines VALUES (?,?,?,?,?,?,?)")))
        return failed(db, error);
    const QStringList cashiers { QStringLiteral("Иванова А."), QStringLiteral("Петров С."),
        QStringLiteral("Сидорова Е.") };
    const QStringList payments { QStringLiteral("cash"), QStringLiteral("card"), QStringLiteral("sbp") };
    QDateTime at = base;
    for (int r = 1; r <= 600; ++r) {
        at = at.addSecs(120 + sample.random.bounded(900));
        const int lines = 1 + sample.random.bounded(6);
        double total = 0;
        for (int l = 1; l <= lines; ++l) {
            const int goodsId = 1 + sample.random.bounded(goodsCount);
            const double quantity = 1 + sample.random.bounded(3);
            const double price = prices.at(goodsId - 1);
            const double discount = l == 1 && r % 7 == 0 ? std::round(price * quantity * 5) / 100.0 : 0.0;
            const double amount = std::round((price * quantity - discount) * 100) / 100.0;
            total += amount;
            line.bind(1, qint64(r));
            line.bind(2, qint64(l));
            line.bind(3, qint64(goodsId));
            line.bind(4, quantity);
            line.bind(5, price);
            line.bind(6, discount);
            line.bind(7, amount);
            if (line.step() != SQLITE_DONE)
                return failed(db, error);
            line.reset();
        }
        const bool open = r == 600;
        receipt.bind(1, qint64(r));
        receipt.bind(2, sample.uuid());
        receipt.bind(3, qint64(r));
        receipt.bind(4, qint64(1 + (r - 1) / 150));
        receipt.bind(5, at.toString(Qt::ISODate));
        if (open)
            receipt.bindNull(6);
        else
            receipt.bind(6, at.addSecs(30 + sample.random.bounded(240)).toString(Qt::ISODate));
        receipt.bind(7, cashiers.at((r - 1) / 150 % cashiers.size()));
        receipt.bind(8, std::round(total * 100) / 100.0);
        receipt.bind(9, payments.at(sample.random.bounded(int(payments.size()))));
        receipt.bind(
            10, open ? QStringLiteral("open") : (r % 97 == 0 ? QStringLiteral("returned") : QStringLiteral("closed")));
        if (receipt.step() != SQLITE_DONE)
            return failed(db, error);
        receipt.reset();
    }

    Statement priceRow;
    if (!priceRow.prepare(db, QStringLiteral("INSERT INTO price_list VALUES (?,?,?,?)")))
        return failed(db, error);
    const QStringList priceTypes { QStringLiteral("retail"), QStringLiteral("card"), QStringLiteral("wholesale") };
    for (int g = 1; g <= goodsCount; ++g) {
        for (int t = 0; t < priceTypes.size(); ++t) {
            for (const QString &from : { QStringLiteral("2026-10-01"), QStringLiteral("2026-11-15") }) {
                priceRow.bind(1, from);
                priceRow.bind(2, qint64(g));
                priceRow.bind(3, priceTypes.at(t));
                priceRow.bind(4, std::round(prices.at(g - 1) * (100 - t * 5)) / 100.0);
                if (priceRow.step() != SQLITE_DONE)
                    return failed(db, error);
                priceRow.reset();
            }
        }
    }

    Statement move;
    if (!move.prepare(db, QStringLiteral("INSERT INTO cash_moves VALUES (?,?,?,?)")))
        return failed(db, error);
    for (int m = 0; m < 40; ++m) {
        move.bind(1, base.addSecs(m * 6 * 3600).toString(Qt::ISODate));
        move.bind(2, m % 2 ? QStringLiteral("withdrawal") : QStringLiteral("deposit"));
        move.bind(3, sample.money(50000, 500000));
        if (m % 3 == 0)
            move.bindNull(4);
        else
            move.bind(4, m % 2 ? QStringLiteral("Инкассация") : QStringLiteral("Размен на начало смены"));
        if (move.step() != SQLITE_DONE)
            return failed(db, error);
        move.reset();
    }
    // Two identical moves: a table without a key can hold them, and only the rowid tells them apart.
    if (!execSql(db, "INSERT INTO cash_moves SELECT * FROM cash_moves WHERE rowid = 1", error))
        return false;

    Statement card;
    if (!card.prepare(db, QStringLiteral("INSERT INTO discount_cards VALUES (?,?,?,?)")))
        return failed(db, error);
    const QStringList holders { QStringLiteral("Смирнов И. П."), QStringLiteral("Кузнецова О. В."),
        QStringLiteral("Попов Д. А."), QString() };
    for (int c = 0; c < 60; ++c) {
        card.bind(1, QStringLiteral("7700%1").arg(100000 + c * 7919, 8, 10, QLatin1Char('0')));
        if (holders.at(c % holders.size()).isEmpty())
            card.bindNull(2);
        else
            card.bind(2, holders.at(c % holders.size()));
        card.bind(3, qint64(3 + c % 4 * 2));
        card.bind(4, base.addDays(-c * 5).date().toString(Qt::ISODate));
        if (card.step() != SQLITE_DONE)
            return failed(db, error);
        card.reset();
    }

    static const char *const rest = R"SQL(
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
)SQL";
    return execSql(db, rest, error);
}

bool generateLogs(sqlite3 *db, int rows, QString *error)
{
    static const char *const schema = R"SQL(
CREATE TABLE events (
    id INTEGER PRIMARY KEY,
    ts TEXT NOT NULL,
    level TEXT NOT NULL,
    source TEXT NOT NULL,
    message TEXT,
    receipt_uuid TEXT,
    duration_ms INTEGER
);
CREATE INDEX events_ts ON events(ts);
CREATE INDEX events_level ON events(level);
CREATE TABLE fiscal_log (
    id INTEGER PRIMARY KEY,
    ts TEXT NOT NULL,
    operation TEXT NOT NULL,
    document_no INTEGER,
    amount REAL,
    result TEXT
);
CREATE TABLE exchange_log (
    ts TEXT NOT NULL,
    direction TEXT NOT NULL,
    bytes INTEGER NOT NULL,
    status INTEGER
);
)SQL";
    if (!execSql(db, schema, error))
        return false;
    Sample sample;
    Statement event;
    if (!event.prepare(db, QStringLiteral("INSERT INTO events VALUES (?,?,?,?,?,?,?)")))
        return failed(db, error);
    static const char *const levels[] = { "debug", "info", "info", "info", "warning", "error" };
    static const char *const sources[] = { "ui", "kkt", "scanner", "scale", "sync", "payment" };
    static const char *const messages[] = {
        "Открыт чек",
        "Добавлена позиция",
        "Чек закрыт",
        "Сканер: считан штрихкод",
        "Весы: получен вес",
        "Синхронизация: отправлено изменений",
        "Оплата картой одобрена",
        "ККТ: нет связи, повтор",
        "Синхронизация: сервер недоступен",
        "Печать: конец бумаги",
    };
    qint64 ts = QDateTime(QDate(2026, 9, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
    for (int i = 1; i <= rows; ++i) {
        ts += sample.random.bounded(1, 90);
        const int kind = sample.random.bounded(int(std::size(messages)));
        event.bind(1, qint64(i));
        event.bind(2, QDateTime::fromSecsSinceEpoch(ts, Qt::UTC).toString(Qt::ISODate));
        event.bind(3, QString::fromLatin1(levels[kind >= 7 ? 4 + kind % 2 : sample.random.bounded(4)]));
        event.bind(4, QString::fromLatin1(sources[kind % std::size(sources)]));
        event.bind(5, QString::fromUtf8(messages[kind]) + QStringLiteral(" #%1").arg(i));
        if (kind < 3)
            event.bind(6, sample.uuid());
        else
            event.bindNull(6);
        if (kind % 3 == 0)
            event.bindNull(7);
        else
            event.bind(7, qint64(sample.random.bounded(2000)));
        if (event.step() != SQLITE_DONE)
            return failed(db, error);
        event.reset();
    }
    Statement fiscal;
    if (!fiscal.prepare(db, QStringLiteral("INSERT INTO fiscal_log VALUES (?,?,?,?,?,?)")))
        return failed(db, error);
    for (int i = 1; i <= rows / 10; ++i) {
        fiscal.bind(1, qint64(i));
        fiscal.bind(2, QDateTime::fromSecsSinceEpoch(ts - qint64(rows / 10 - i) * 60, Qt::UTC).toString(Qt::ISODate));
        fiscal.bind(3, i % 50 == 0 ? QStringLiteral("z-report") : QStringLiteral("receipt"));
        fiscal.bind(4, qint64(i));
        fiscal.bind(5, sample.money(1000, 900000));
        fiscal.bind(6, i % 211 == 0 ? QStringLiteral("retry") : QStringLiteral("ok"));
        if (fiscal.step() != SQLITE_DONE)
            return failed(db, error);
        fiscal.reset();
    }
    Statement exchange;
    if (!exchange.prepare(db, QStringLiteral("INSERT INTO exchange_log VALUES (?,?,?,?)")))
        return failed(db, error);
    for (int i = 0; i < 500; ++i) {
        exchange.bind(1, QDateTime::fromSecsSinceEpoch(ts - qint64(500 - i) * 600, Qt::UTC).toString(Qt::ISODate));
        exchange.bind(2, i % 2 ? QStringLiteral("in") : QStringLiteral("out"));
        exchange.bind(3, qint64(200 + sample.random.bounded(40000)));
        if (i % 25 == 0)
            exchange.bindNull(4);
        else
            exchange.bind(4, qint64(i % 31 == 0 ? 503 : 200));
        if (exchange.step() != SQLITE_DONE)
            return failed(db, error);
        exchange.reset();
    }
    return true;
}

bool generateFile(const QString &path, bool point, int logsRows, QString *error)
{
    QFile::remove(path);
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
        != SQLITE_OK) {
        *error = db ? errorText(db) : QStringLiteral("out of memory");
        sqlite3_close(db);
        return false;
    }
    bool ok = execSql(db, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; BEGIN", error);
    ok = ok && (point ? generatePoint(db, error) : generateLogs(db, logsRows, error));
    ok = ok && execSql(db, "COMMIT", error);
    sqlite3_close(db);
    return ok;
}

} // namespace

SimDatabase::SimDatabase() = default;

SimDatabase::~SimDatabase()
{
    sqlite3_close(m_point);
    sqlite3_close(m_logs);
}

QStringList SimDatabase::names()
{
    return { PointName, LogsName };
}

bool SimDatabase::generate(const QString &folder, int logsRows, QString *error)
{
    return generateFile(QDir(folder).filePath(QStringLiteral("point.db")), true, logsRows, error)
        && generateFile(QDir(folder).filePath(QStringLiteral("logs.db")), false, logsRows, error);
}

bool SimDatabase::open(const QString &folder, int logsRows, QString *error)
{
    if (isOpen())
        return true;
    // The sample files are made once per layout and size and shared by every simulator
    // on the machine; each room works on its own copy.
    const QString cache
        = QDir::temp().filePath(QStringLiteral("kordex-sim-db-v%1-%2").arg(SampleVersion).arg(logsRows));
    QDir().mkpath(cache);
    for (const QString &name : names()) {
        const QString cached = QDir(cache).filePath(name + QStringLiteral(".db"));
        if (QFile::exists(cached))
            continue;
        const QString partial = cached + QStringLiteral(".%1.tmp").arg(QCoreApplication::applicationPid());
        if (!generateFile(partial, name == PointName, logsRows, error)) {
            QFile::remove(partial);
            return false;
        }
        // Another simulator may have finished first; either file is the same.
        if (!QFile::rename(partial, cached))
            QFile::remove(partial);
    }

    if (folder.isEmpty()) {
        m_temp = std::make_unique<QTemporaryDir>();
        if (!m_temp->isValid()) {
            *error = m_temp->errorString();
            return false;
        }
        m_folder = m_temp->path();
    } else {
        m_folder = folder;
        if (!QDir().mkpath(m_folder)) {
            *error = QStringLiteral("cannot create %1").arg(folder);
            return false;
        }
    }
    for (const QString &name : names()) {
        const QString path = filePath(name);
        if (!QFile::exists(path) && !QFile::copy(QDir(cache).filePath(name + QStringLiteral(".db")), path)) {
            *error = QStringLiteral("cannot copy the sample database to %1").arg(path);
            return false;
        }
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        sqlite3 **handle = name == PointName ? &m_point : &m_logs;
        if (sqlite3_open_v2(path.toUtf8().constData(), handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            *error = *handle ? errorText(*handle) : QStringLiteral("out of memory");
            sqlite3_close(*handle);
            *handle = nullptr;
            return false;
        }
        sqlite3_busy_timeout(*handle, 2000);
    }
    return true;
}

QString SimDatabase::filePath(const QString &db) const
{
    if (!names().contains(db) || m_folder.isEmpty())
        return {};
    return QDir(m_folder).filePath(db + QStringLiteral(".db"));
}

sqlite3 *SimDatabase::handle(const QString &db) const
{
    if (db == PointName)
        return m_point;
    if (db == LogsName)
        return m_logs;
    return nullptr;
}

QJsonObject SimDatabase::tables(const QString &db)
{
    sqlite3 *h = handle(db);
    if (!h)
        return failure(QStringLiteral("unknown database: %1").arg(db));
    Statement names;
    if (!names.prepare(h,
            QStringLiteral("SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
                           "ESCAPE '\\' ORDER BY name")))
        return failure(h);
    QJsonArray list;
    while (names.step() == SQLITE_ROW) {
        const QString name = names.text(0);
        Statement count;
        qint64 rows = 0;
        if (count.prepare(h, QStringLiteral("SELECT COUNT(*) FROM ") + SqlText::quoteIdentifier(name))
            && count.step() == SQLITE_ROW)
            rows = count.integer(0);
        list.append(QJsonObject { { QStringLiteral("name"), name }, { QStringLiteral("rows"), rows } });
    }
    return QJsonObject { { QStringLiteral("ok"), true }, { QStringLiteral("tables"), list } };
}

QJsonObject SimDatabase::schema(const QString &db, const QString &table)
{
    sqlite3 *h = handle(db);
    if (!h)
        return failure(QStringLiteral("unknown database: %1").arg(db));
    const TableInfo info = tableInfo(h, table);
    if (!info.exists)
        return failure(QStringLiteral("no such table: %1").arg(table));
    QJsonArray columns;
    bool hasUuid = false;
    for (int i = 0; i < info.columns.size(); ++i) {
        columns.append(
            QJsonObject { { QStringLiteral("name"), info.columns.at(i) }, { QStringLiteral("type"), info.types.at(i) },
                { QStringLiteral("pk"), info.pk.at(i) }, { QStringLiteral("notnull"), info.notNull.at(i) } });
        hasUuid = hasUuid || info.columns.at(i).compare(QLatin1String("uuid"), Qt::CaseInsensitive) == 0;
    }
    return QJsonObject { { QStringLiteral("ok"), true }, { QStringLiteral("columns"), columns },
        { QStringLiteral("hasUuid"), hasUuid }, { QStringLiteral("withoutRowid"), info.withoutRowid } };
}

QJsonObject SimDatabase::query(const QString &db, const QString &sql, const QJsonArray &params, int limit, int offset)
{
    sqlite3 *h = handle(db);
    if (!h)
        return failure(QStringLiteral("unknown database: %1").arg(db));
    const QByteArray text = sql.toUtf8();
    Statement statement;
    int tail = 0;
    if (!statement.prepare(h, text, 0, &tail))
        return failure(h);
    if (!statement)
        return failure(QStringLiteral("the query is empty"));
    {
        Statement next;
        if (next.prepare(h, text, tail) && next)
            return failure(QStringLiteral("only one statement can be run at a time"));
    }
    // Reading requests never change the terminal's data, whatever they say.
    if (!sqlite3_stmt_readonly(statement.get()))
        return failure(QStringLiteral("Запрос изменяет данные: выполните его в режиме записи"));
    QString error;
    if (!bindAll(statement, params, &error))
        return failure(error);

    limit = limit <= 0 ? DefaultQueryRows : qMin(limit, MaxQueryRows);
    offset = qMax(0, offset);
    sqlite3_stmt *stmt = statement.get();
    const int columnCount = sqlite3_column_count(stmt);
    QJsonArray columns;
    for (int c = 0; c < columnCount; ++c)
        columns.append(QString::fromUtf8(sqlite3_column_name(stmt, c)));

    // SQLite skips an offset far faster than stepping over it row by row: run the statement
    // as a subquery with a LIMIT and OFFSET of its own, one row more than asked for to learn
    // whether more follow. The columns keep the statement's own names (a subquery renames
    // duplicates). A statement that cannot be a subquery (PRAGMA, EXPLAIN) is stepped.
    Statement window;
    const bool windowed
        = prepareWindow(h, text.left(tail), columnCount, limit, offset, &window) && bindAll(window, params, &error);
    Statement &source = windowed ? window : statement;
    sqlite3_stmt *rowStmt = source.get();

    QJsonArray rows;
    bool hasMore = false;
    int rc = SQLITE_ROW;
    for (int skipped = 0; !windowed && skipped < offset && (rc = source.step()) == SQLITE_ROW; ++skipped) { }
    while (rc == SQLITE_ROW && (rc = source.step()) == SQLITE_ROW) {
        if (rows.size() == limit) {
            hasMore = true;
            break;
        }
        QJsonArray row;
        for (int c = 0; c < columnCount; ++c)
            row.append(cellValue(rowStmt, c));
        rows.append(row);
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return failure(h);
    return QJsonObject { { QStringLiteral("ok"), true }, { QStringLiteral("columns"), columns },
        { QStringLiteral("rows"), rows }, { QStringLiteral("hasMore"), hasMore } };
}

QJsonObject SimDatabase::exec(const QString &db, const QString &sql, const QJsonArray &params)
{
    sqlite3 *h = handle(db);
    if (!h)
        return failure(QStringLiteral("unknown database: %1").arg(db));
    const QByteArray text = sql.toUtf8();
    const qint64 before = sqlite3_total_changes64(h);
    int offset = 0;
    bool first = true;
    while (offset < text.size()) {
        Statement statement;
        int tail = 0;
        if (!statement.prepare(h, text, offset, &tail))
            return failure(h);
        offset = tail;
        if (!statement)
            continue; // blanks or a comment
        QString error;
        if (first && !bindAll(statement, params, &error))
            return failure(error);
        first = false;
        int rc;
        while ((rc = statement.step()) == SQLITE_ROW) { }
        if (rc != SQLITE_DONE)
            return failure(h);
    }
    if (first)
        return failure(QStringLiteral("the statement is empty"));
    return QJsonObject { { QStringLiteral("ok"), true },
        { QStringLiteral("rowsAffected"), sqlite3_total_changes64(h) - before } };
}

QJsonObject SimDatabase::updateRow(
    const QString &db, const QString &table, const QJsonObject &pk, const QJsonObject &values, bool sync)
{
    sqlite3 *h = handle(db);
    if (!h)
        return failure(QStringLiteral("unknown database: %1").arg(db));
    const TableInfo info = tableInfo(h, table);
    if (!info.exists)
        return failure(QStringLiteral("no such table: %1").arg(table));
    if (values.isEmpty())
        return failure(QStringLiteral("nothing to update"));
    QString where;
    QStringList keyNames;
    QString error;
    if (!keyCondition(info, pk, &where, &keyNames, &error))
        return failure(error);
    QStringList assignments;
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (!info.columns.contains(it.key()))
            return failure(QStringLiteral("no such column: %1").arg(it.key()));
        assignments << SqlText::quoteIdentifier(it.key()) + QStringLiteral(" = ?");
    }
    Statement update;
    if (!update.prepare(h,
            QStringLiteral("UPDATE ") + SqlText::quoteIdentifier(table) + QStringLiteral(" SET ")
                + assignments.join(QStringLiteral(", ")) + where))
        return failure(h);
    int index = 1;
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (!bindJson(update, index++, it.value(), &error))
            return failure(error);
    }
    for (const QString &name : std::as_const(keyNames)) {
        if (!bindJson(update, index++, pk.value(name), &error))
            return failure(error);
    }

    const bool journal = sync && db == PointName && info.columns.contains(QStringLiteral("uuid"));
    if (!execSql(h, "SAVEPOINT update_row", &error))
        return failure(error);
    const auto rollback = [h] { execSql(h, "ROLLBACK TO update_row; RELEASE update_row"); };
    if (update.step() != SQLITE_DONE) {
        const QJsonObject reply = failure(h);
        rollback();
        return reply;
    }
    const qint64 affected = sqlite3_changes64(h);
    if (journal && affected > 0) {
        // The row is found again by its key as it is now (the edit may have changed it).
        QJsonObject key = pk;
        for (const QString &name : std::as_const(keyNames)) {
            if (values.contains(name))
                key.insert(name, values.value(name));
        }
        Statement uuid;
        QString keySql;
        QStringList keyOrder;
        if (!keyCondition(info, key, &keySql, &keyOrder, &error)
            || !uuid.prepare(h, QStringLiteral("SELECT uuid FROM ") + SqlText::quoteIdentifier(table) + keySql)) {
            rollback();
            return failure(error.isEmpty() ? errorText(h) : error);
        }
        for (int i = 0; i < keyOrder.size(); ++i)
            bindJson(uuid, i + 1, key.value(keyOrder.at(i)), &error);
        const QString rowUuid = uuid.step() == SQLITE_ROW ? uuid.text(0) : QString();
        Statement insert;
        if (!insert.prepare(h,
                QStringLiteral("INSERT INTO sync_journal (table_name, row_uuid, operation, payload, "
                               "created_at) VALUES (?, ?, 'update', ?, ?)"))) {
            const QJsonObject reply = failure(h);
            rollback();
            return reply;
        }
        insert.bind(1, table);
        insert.bind(2, rowUuid);
        insert.bind(3, QString::fromUtf8(QJsonDocument(values).toJson(QJsonDocument::Compact)));
        insert.bind(4, QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
        if (insert.step() != SQLITE_DONE) {
            const QJsonObject reply = failure(h);
            rollback();
            return reply;
        }
    }
    execSql(h, "RELEASE update_row");
    return QJsonObject { { QStringLiteral("ok"), true }, { QStringLiteral("rowsAffected"), affected } };
}

QJsonObject SimDatabase::deleteRow(const QString &db, const QString &table, const QJsonObject &pk)
{
    sqlite3 *h = handle(db);
    if (!h)
        return failure(QStringLiteral("unknown database: %1").arg(db));
    const TableInfo info = tableInfo(h, table);
    if (!info.exists)
        return failure(QStringLiteral("no such table: %1").arg(table));
    QString where;
    QStringList keyNames;
    QString error;
    if (!keyCondition(info, pk, &where, &keyNames, &error))
        return failure(error);
    Statement remove;
    if (!remove.prepare(h, QStringLiteral("DELETE FROM ") + SqlText::quoteIdentifier(table) + where))
        return failure(h);
    for (int i = 0; i < keyNames.size(); ++i) {
        if (!bindJson(remove, i + 1, pk.value(keyNames.at(i)), &error))
            return failure(error);
    }
    if (remove.step() != SQLITE_DONE)
        return failure(h);
    return QJsonObject { { QStringLiteral("ok"), true }, { QStringLiteral("rowsAffected"), sqlite3_changes64(h) } };
}

int SimDatabase::moveRowKey(const QString &db, const QString &table, const QJsonObject &pk, QString *error)
{
    QString ignored;
    QString &why = error ? *error : ignored;
    sqlite3 *h = handle(db);
    const TableInfo info = h ? tableInfo(h, table) : TableInfo();
    QString where;
    QStringList keyNames;
    if (!info.exists || !keyCondition(info, pk, &where, &keyNames, &why))
        return 0;
    // The first key column gets a value no row has: numbers move past the largest one,
    // anything else gets a suffix.
    const QString column = SqlText::quoteIdentifier(keyNames.first());
    const QString quotedTable = SqlText::quoteIdentifier(table);
    const QString newValue = pk.value(keyNames.first()).isDouble()
        ? QStringLiteral("(SELECT COALESCE(MAX(%1), 0) + 1000 FROM %2)").arg(column, quotedTable)
        : QStringLiteral("%1 || '~'").arg(column);
    Statement move;
    if (!move.prepare(h, QStringLiteral("UPDATE %1 SET %2 = %3").arg(quotedTable, column, newValue) + where)) {
        why = errorText(h);
        return 0;
    }
    for (int i = 0; i < keyNames.size(); ++i)
        bindJson(move, i + 1, pk.value(keyNames.at(i)), &why);
    if (move.step() != SQLITE_DONE) {
        why = errorText(h);
        return 0;
    }
    return int(sqlite3_changes(h));
}

bool SimDatabase::backup(const QString &db, const QString &target, QString *error)
{
    sqlite3 *source = handle(db);
    if (!source) {
        *error = QStringLiteral("unknown database: %1").arg(db);
        return false;
    }
    QFile::remove(target);
    sqlite3 *copy = nullptr;
    if (sqlite3_open_v2(target.toUtf8().constData(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
        != SQLITE_OK) {
        *error = copy ? errorText(copy) : QStringLiteral("out of memory");
        sqlite3_close(copy);
        return false;
    }
    sqlite3_backup *backup = sqlite3_backup_init(copy, "main", source, "main");
    if (!backup) {
        *error = errorText(copy);
        sqlite3_close(copy);
        return false;
    }
    const int rc = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    const bool ok = rc == SQLITE_DONE;
    if (!ok)
        *error = QString::fromUtf8(sqlite3_errstr(rc));
    sqlite3_close(copy);
    return ok;
}

/*
 * Builds two SQLite databases of made-up shop data, one with goods, receipts, prices, cash moves
 * and cards, the other with event, fiscal and exchange logs. Both entry points go through one
 * helper that replaces the file, opens a transaction, calls a generator and commits. A generator
 * first creates its tables from a resource script, then fills them row by row with prepared
 * statements in a bind, step, reset cycle. Random values come from a fixed seed through one stream
 * per generator, so adding, removing or reordering a draw changes the values drawn after it. The
 * first failing step puts a message in the caller's error string, and false travels back up.
 */
#include "simsampledata.h"

#include "sqlitestatement.h"

#include <QBuffer>
#include <QColor>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QRandomGenerator>

#include <sqlite3.h>

#include <cmath>
#include <iterator>

namespace {

/// Takes SQLite's error text into error, for a generator step that went wrong.
bool failed(sqlite3 *db, QString *error)
{
    *error = SqliteStatement::errorText(db);
    // The constant false lets a caller report and leave in one statement, return failed(db,
    // error). Call it straight after the failing step, because the next SQLite call on db can
    // replace the text.
    return false;
}

/// Runs one of the SQL scripts of the sample data from the program's resources.
bool runScript(sqlite3 *db, const char *name, QString *error)
{
    QFile file(QStringLiteral(":/sim/sampledata/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("the sample script %1 is missing").arg(QLatin1String(name));
        return false;
    }
    // The temporary byte array lives until the end of this statement, so the pointer stays valid
    // throughout the call.
    return SqliteStatement::execAll(db, file.readAll().constData(), error);
}

// Source of made-up values for one generator. Each generator creates its own, so both start from
// the same point of the sequence and changes to one don't disturb the other.
struct Sample
{
    QRandomGenerator random { 20261220 };

    // Lays random hex digits out as a version 4 UUID, 8-4-4-4-12: the third group starts with 4
    // and the fourth with 8, 9, a or b, as the format requires.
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

    // Draws nine digits after the prefix 460 and appends the EAN-13 check digit, so that the code
    // passes a scanner's checksum test.
    QString ean13()
    {
        QString digits = QStringLiteral("460");
        while (digits.size() < 12)
            digits += QChar('0' + random.bounded(10));
        // Digits at odd indexes weigh 3, the others 1. For 460000000000 the sum is 4 + 18 = 22 and
        // the check digit 10 - 2 = 8; the outer % 10 turns a 10 into 0 when the sum already ends
        // in 0.
        int sum = 0;
        for (int i = 0; i < 12; ++i)
            sum += (digits.at(i).unicode() - '0') * (i % 2 ? 3 : 1);
        return digits + QChar('0' + (10 - sum % 10) % 10);
    }

    // The lower bound is included and the upper is not: money(1990, 129900) gives 19.90 to
    // 1298.99. Drawing whole kopecks keeps the amount to two decimals.
    double money(int lowKopecks, int highKopecks) { return random.bounded(lowKopecks, highKopecks) / 100.0; }
};

// Draws a letter on a coloured square and returns it as PNG bytes. Only a noisy picture consumes
// random numbers, one per pixel, so switching noise on or changing such a picture's edge shifts
// the later draws. Text drawing needs a running QGuiApplication.
QByteArray picture(const QColor &colour, const QString &letter, int edge, bool noisy, QRandomGenerator &random)
{
    QImage image(edge, edge, QImage::Format_RGB32);
    image.fill(colour);
    // Noise compresses badly in PNG, which makes these blobs much larger than plain ones. The
    // factor runs from 100, the unchanged colour, to 159.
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
    // Painting has to be finished before the image is saved below.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Fills the sales database inside the caller's transaction. Goods come first because receipts and
// price list both reuse their prices.
bool generatePoint(sqlite3 *db, QString *error)
{
    if (!runScript(db, "point-schema.sql", error))
        return false;

    Sample sample;
    // Position matters here: unit and age limit below are chosen by index, so a name inserted in
    // the middle moves them to other goods. Append new names at the end.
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

    SqliteStatement goods;
    if (!goods.prepare(db,
            QStringLiteral("INSERT INTO goods (id, uuid, name, price, barcode, unit, vat_rate, "
                           "picture, attributes, updated_at) VALUES (?,?,?,?,?,?,?,?,?,?)")))
        return failed(db, error);
    // Holds the price of goods id at index id - 1; the receipt lines and the price list look it up
    // there.
    QList<double> prices;
    for (int i = 1; i <= goodsCount; ++i) {
        const int kind = (i - 1) % int(std::size(goodsNames));
        QString name = QString::fromUtf8(goodsNames[kind]);
        // The 30 names repeat with a batch number to keep the goods distinct: item 30 has the last
        // plain name, item 31 is the first name again with batch (31 - 1) / 30 + 1 = 2.
        if (i > int(std::size(goodsNames)))
            name += QStringLiteral(" (партия %1)").arg((i - 1) / int(std::size(goodsNames)) + 1);
        const double price = sample.money(1990, 129900);
        prices << price;
        goods.bind(1, qint64(i));
        goods.bind(2, sample.uuid());
        goods.bind(3, name);
        goods.bind(4, price);
        // Both branches bind the column, so a row can't inherit the barcode of the one before. The
        // other optional columns follow the same pattern.
        if (i % 17 == 0)
            goods.bindNull(5); // loose goods without a barcode
        else
            goods.bind(5, sample.ean13());
        // Kinds 15 to 19 are sold by the kilogram, kinds 0, 13 and 22 by the litre, the rest by
        // the piece.
        goods.bind(6, units.at(kind >= 15 && kind <= 19 ? 1 : (kind == 0 || kind == 13 || kind == 22 ? 2 : 0)));
        goods.bind(7, qint64(i % 5 == 0 ? 20 : 10));
        // Every fourth item gets a picture, 60 of 240. The condition i % 20 == 1 implies this one,
        // so 12 of them are the large noisy kind.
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
        // SQLite refuses new bindings on a stepped statement until it is reset.
        goods.reset();
    }

    SqliteStatement receipt;
    SqliteStatement line;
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
        // Lines are inserted before their receipt, because its total is known only after the loop.
        // A foreign key from lines to receipts, if enforced immediately, would reject them.
        for (int l = 1; l <= lines; ++l) {
            const int goodsId = 1 + sample.random.bounded(goodsCount);
            const double quantity = 1 + sample.random.bounded(3);
            const double price = prices.at(goodsId - 1);
            // The first line of every seventh receipt gets 5% off, rounded to the kopeck: two
            // pieces at 19.90 cost 39.80, the discount is round(199) / 100 = 1.99 and the amount
            // 37.81.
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
        // Only the last receipt is still open; it has no closing time.
        const bool open = r == 600;
        receipt.bind(1, qint64(r));
        receipt.bind(2, sample.uuid());
        receipt.bind(3, qint64(r));
        // Receipts go in blocks of 150, numbered 1 to 4. The cashier below follows the same
        // blocks, so the fourth block returns to the first of the three names.
        receipt.bind(4, qint64(1 + (r - 1) / 150));
        receipt.bind(5, at.toString(Qt::ISODate));
        if (open)
            receipt.bindNull(6);
        else
            receipt.bind(6, at.addSecs(30 + sample.random.bounded(240)).toString(Qt::ISODate));
        receipt.bind(7, cashiers.at((r - 1) / 150 % cashiers.size()));
        // Summing doubles can leave a tiny binary remainder, so the total is rounded to kopecks
        // again.
        receipt.bind(8, std::round(total * 100) / 100.0);
        receipt.bind(9, payments.at(sample.random.bounded(int(payments.size()))));
        receipt.bind(
            10, open ? QStringLiteral("open") : (r % 97 == 0 ? QStringLiteral("returned") : QStringLiteral("closed")));
        if (receipt.step() != SQLITE_DONE)
            return failed(db, error);
        receipt.reset();
    }

    SqliteStatement priceRow;
    if (!priceRow.prepare(db, QStringLiteral("INSERT INTO price_list VALUES (?,?,?,?)")))
        return failed(db, error);
    const QStringList priceTypes { QStringLiteral("retail"), QStringLiteral("card"), QStringLiteral("wholesale") };
    for (int g = 1; g <= goodsCount; ++g) {
        for (int t = 0; t < priceTypes.size(); ++t) {
            for (const QString &from : { QStringLiteral("2026-10-01"), QStringLiteral("2026-11-15") }) {
                priceRow.bind(1, from);
                priceRow.bind(2, qint64(g));
                priceRow.bind(3, priceTypes.at(t));
                // Each price type is 5% of the base price below the previous one: 20.00 becomes
                // 20.00, 19.00 and 18.00. Both start dates get the same price.
                priceRow.bind(4, std::round(prices.at(g - 1) * (100 - t * 5)) / 100.0);
                if (priceRow.step() != SQLITE_DONE)
                    return failed(db, error);
                priceRow.reset();
            }
        }
    }

    SqliteStatement move;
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
    if (!SqliteStatement::execAll(db, "INSERT INTO cash_moves SELECT * FROM cash_moves WHERE rowid = 1", error))
        return false;

    SqliteStatement card;
    if (!card.prepare(db, QStringLiteral("INSERT INTO discount_cards VALUES (?,?,?,?)")))
        return failed(db, error);
    const QStringList holders { QStringLiteral("Смирнов И. П."), QStringLiteral("Кузнецова О. В."),
        QStringLiteral("Попов Д. А."), QString() };
    for (int c = 0; c < 60; ++c) {
        // Pads the number to eight digits after the prefix: c = 0 gives 770000100000, c = 1 gives
        // 770000107919. The constant step keeps the numbers distinct.
        card.bind(1, QStringLiteral("7700%1").arg(100000 + c * 7919, 8, 10, QLatin1Char('0')));
        if (holders.at(c % holders.size()).isEmpty())
            card.bindNull(2);
        else
            card.bind(2, holders.at(c % holders.size()));
        // Cycles through 3, 5, 7 and 9.
        card.bind(3, qint64(3 + c % 4 * 2));
        card.bind(4, base.addDays(-c * 5).date().toString(Qt::ISODate));
        if (card.step() != SQLITE_DONE)
            return failed(db, error);
        card.reset();
    }

    // Runs last, when the tables above are already filled, and still within the same transaction.
    return runScript(db, "point-rows.sql", error);
}

// Writes rows events, a tenth as many fiscal entries and always 500 exchange entries. Below 10
// rows the fiscal log stays empty. Events must come first, since the other two logs are dated back
// from the last event.
bool generateLogs(sqlite3 *db, int rows, QString *error)
{
    if (!runScript(db, "logs-schema.sql", error))
        return false;
    Sample sample;
    SqliteStatement event;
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
    // Advances by 1 to 89 seconds per event, so event times strictly increase with the id.
    qint64 ts = QDateTime(QDate(2026, 9, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
    for (int i = 1; i <= rows; ++i) {
        ts += sample.random.bounded(1, 90);
        const int kind = sample.random.bounded(int(std::size(messages)));
        event.bind(1, qint64(i));
        event.bind(2, QDateTime::fromSecsSinceEpoch(ts, Qt::UTC).toString(Qt::ISODate));
        // Kinds 7 to 9 are the trouble messages: 7 and 9 give index 5, error, and 8 gives index 4,
        // warning. Other kinds draw from the first four entries, where the repeated info makes it
        // three times as likely as debug.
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
    SqliteStatement fiscal;
    if (!fiscal.prepare(db, QStringLiteral("INSERT INTO fiscal_log VALUES (?,?,?,?,?,?)")))
        return failed(db, error);
    for (int i = 1; i <= rows / 10; ++i) {
        fiscal.bind(1, qint64(i));
        // Entries are a minute apart and end at the last event: with 1000 rows, entry 1 is 99
        // minutes before it and entry 100 coincides with it. The cast makes the multiplication
        // 64-bit.
        fiscal.bind(2, QDateTime::fromSecsSinceEpoch(ts - qint64(rows / 10 - i) * 60, Qt::UTC).toString(Qt::ISODate));
        fiscal.bind(3, i % 50 == 0 ? QStringLiteral("z-report") : QStringLiteral("receipt"));
        fiscal.bind(4, qint64(i));
        fiscal.bind(5, sample.money(1000, 900000));
        fiscal.bind(6, i % 211 == 0 ? QStringLiteral("retry") : QStringLiteral("ok"));
        if (fiscal.step() != SQLITE_DONE)
            return failed(db, error);
        fiscal.reset();
    }
    SqliteStatement exchange;
    if (!exchange.prepare(db, QStringLiteral("INSERT INTO exchange_log VALUES (?,?,?,?)")))
        return failed(db, error);
    for (int i = 0; i < 500; ++i) {
        // Ten-minute steps, from 5000 minutes before the last event up to 10 minutes before it.
        exchange.bind(1, QDateTime::fromSecsSinceEpoch(ts - qint64(500 - i) * 600, Qt::UTC).toString(Qt::ISODate));
        exchange.bind(2, i % 2 ? QStringLiteral("in") : QStringLiteral("out"));
        exchange.bind(3, qint64(200 + sample.random.bounded(40000)));
        // The null test comes first, so entry 0, divisible by both 25 and 31, gets no status;
        // entry 31 is the first with 503.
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

/// Makes a new database at path and fills it in one transaction, without a journal for speed.
template <typename Fill> bool generateFile(const QString &path, QString *error, Fill fill)
{
    // The flags below would open an existing file and add to its contents, so the old one goes
    // first.
    QFile::remove(path);
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
        != SQLITE_OK) {
        *error = db ? SqliteStatement::errorText(db) : QStringLiteral("out of memory");
        sqlite3_close(db);
        return false;
    }
    bool ok = SqliteStatement::execAll(db, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; BEGIN", error);
    ok = ok && fill(db);
    ok = ok && SqliteStatement::execAll(db, "COMMIT", error);
    // The statements are locals of the generators and out of scope by now; sqlite3_close refuses a
    // connection that still has unfinalised ones.
    sqlite3_close(db);
    return ok;
}

} // namespace

// The error pointer must not be null, as failures write through it unchecked. Any file already at
// path is replaced.
bool SimSampleData::createPoint(const QString &path, QString *error)
{
    return generateFile(path, error, [error](sqlite3 *db) { return generatePoint(db, error); });
}

bool SimSampleData::createLogs(const QString &path, int logsRows, QString *error)
{
    return generateFile(path, error, [logsRows, error](sqlite3 *db) { return generateLogs(db, logsRows, error); });
}

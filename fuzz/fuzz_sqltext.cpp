// What a terminal's schema and an operator's filter bar can put into the filter builder,
// and any statement text through the read-only test. Real SQLite is the judge: with the
// schema's columns as a table, the built clause must compile and take exactly as many
// bound values as it comes with.
//
// Input, split at 0x1F: match-all flag, search text, raw condition, the columns (entries
// split at 0x1E, name and type split at 0x1D), then one field per condition (column, op,
// value and active split at 0x1D). The whole input is also one statement for isReadSql.
#include "sqltext.h"

#include <QCoreApplication>
#include <QStringList>

#include <sqlite3.h>

#include <cstdint>

namespace {

sqlite3 *db = nullptr;

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// -1 when the statement does not compile, else its number of parameters.
int parameterCount(const QString &sql)
{
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt *statement = nullptr;
    const char *tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &statement, &tail);
    int count = -1;
    // Only one statement counts: a clause that ends early and lets more follow is wrong.
    if (rc == SQLITE_OK && statement && tail == utf8.constData() + utf8.size())
        count = sqlite3_bind_parameter_count(statement);
    sqlite3_finalize(statement);
    return count;
}

bool exec(const QString &sql)
{
    return sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    if (sqlite3_open(":memory:", &db) != SQLITE_OK)
        __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString input = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const bool read = SqlText::isReadSql(input);
    // Blank space in front changes nothing.
    check(SqlText::isReadSql(QStringLiteral(" \n\t") + input) == read);

    const QStringList fields = input.split(QChar(0x1F));
    if (fields.size() < 4)
        return 0;
    const bool matchAll = fields[0] == QLatin1String("1");
    const QString &search = fields[1];
    const QString &raw = fields[2];

    QVariantList columns;
    QMap<QString, QString> columnTypes;
    QStringList definitions;
    for (const QString &entry : fields[3].split(QChar(0x1E), Qt::SkipEmptyParts)) {
        const QStringList parts = entry.split(QChar(0x1D));
        const QString name = parts.value(0);
        const QString type = parts.value(1);
        // A schema cannot hold a name with a zero character, and SQLite's own names
        // compare without ASCII case.
        if (name.isEmpty() || name.contains(QChar(0)) || columnTypes.contains(name))
            return 0;
        columns.append(QVariantMap { { QStringLiteral("name"), name }, { QStringLiteral("type"), type } });
        columnTypes.insert(name, type);
        definitions.append(SqlText::quoteIdentifier(name));
    }
    if (columns.isEmpty() || columns.size() > 16)
        return 0;

    QVariantList conditions;
    for (qsizetype i = 4; i < fields.size(); ++i) {
        const QStringList parts = fields[i].split(QChar(0x1D));
        QVariantMap condition {
            { QStringLiteral("column"), parts.value(0) },
            { QStringLiteral("op"), parts.value(1) },
            { QStringLiteral("value"), parts.value(2) },
        };
        if (parts.size() > 3)
            condition.insert(QStringLiteral("active"), parts[3] == QLatin1String("1"));
        conditions.append(condition);
    }

    exec(QStringLiteral("DROP TABLE IF EXISTS t"));
    if (!exec(QStringLiteral("CREATE TABLE t (%1)").arg(definitions.join(QStringLiteral(", ")))))
        return 0; // names SQLite itself takes as the same

    // The operator's own condition is theirs to get right; when it compiles alone and
    // takes no values, the whole clause must compile too.
    const QString rawAlone = raw.trimmed();
    const bool rawUsable = rawAlone.isEmpty()
        || parameterCount(QStringLiteral("SELECT * FROM t WHERE (") + rawAlone + QStringLiteral("\n)")) == 0;
    const SqlText::Filter filter
        = SqlText::buildFilter(conditions, matchAll, search, rawUsable ? raw : QString(), columns, columnTypes);
    const QString sql = SqlText::selectSql(QStringLiteral("t"), true, filter.whereSql,
        columns.size() > 1 ? columns[1].toMap().value(QStringLiteral("name")).toString() : QString(), matchAll);
    check(parameterCount(sql) == filter.params.size());
    return 0;
}

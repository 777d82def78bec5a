#pragma once

#include <QJsonArray>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

/// Turns text typed for a column of the given declared SQL type into the JSON value sent
/// to the terminal: text and BLOB types keep the text, others become numbers when they parse.
QJsonValue typedValue(const QString &type, const QString &text);

/// Whether a column of the given declared SQL type holds numbers, for the choices offered
/// to the operator (a new filter condition on such a column compares with "=" rather than
/// searching text). Deliberately narrower than typedValue, which turns typed text into a
/// number for every type that is not a text or BLOB type, an empty one included.
bool isNumericType(const QString &type);

/// SQL text the receiver builds for the terminal. Identifiers are always quoted here and
/// every operator value leaves as a bound parameter; only the raw condition and the console
/// carry the operator's own SQL.
namespace SqlText {

/// Doubles every double quote and wraps the name in double quotes.
QString quoteIdentifier(const QString &name);

/// Escapes "\", "%" and "_" for LIKE ... ESCAPE '\' and adds the requested wildcards.
QString likePattern(const QString &value, bool leading, bool trailing);

/// "FROM <table>" plus " WHERE <whereSql>" when there is a filter.
QString fromClause(const QString &table, const QString &whereSql);

/// The page query of a table: the rowid first when it is the key, then every column.
QString selectSql(const QString &table, bool useRowid, const QString &whereSql, const QString &orderBy, bool orderDesc);

/// One filter condition ("column", "op", "value", "active") as an SQL fragment. Its values
/// are appended to params only when a fragment comes out, so placeholders and values stay
/// aligned. Columns missing from columnTypes give nothing.
QString conditionSql(const QVariantMap &condition, const QMap<QString, QString> &columnTypes, QJsonArray &params);

struct Filter
{
    QString whereSql;
    QJsonArray params;
};

/// The whole WHERE clause: conditions, then the search over non-BLOB columns, then the raw
/// condition. columns are the schema maps ("name", "type") in schema order. A search with
/// non-ASCII letters is also tried in lower case, upper case and with a capital first letter,
/// since the terminal's LIKE folds ASCII letters only.
Filter buildFilter(const QVariantList &conditions, bool matchAll, const QString &search, const QString &rawWhere,
    const QVariantList &columns, const QMap<QString, QString> &columnTypes);

/// True when the text is one statement that only reads: SELECT, EXPLAIN, VALUES, a WITH
/// without a writing keyword outside literals and comments, or a PRAGMA without "=" that
/// takes a value in parentheses only to read about a table or index (table_info and the like).
/// A second statement after a ";" outside literals and comments makes it writing.
bool isReadSql(const QString &sql);

} // namespace SqlText

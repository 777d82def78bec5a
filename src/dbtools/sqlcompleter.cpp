/*
 * Works out what an SQL console can offer at the cursor. complete() splits the text into tokens,
 * finds the word being typed and the statement around it, then picks columns after a dot, tables
 * after words such as FROM, or both elsewhere, and filters them by prefix. Tables are read from
 * the workspace on each call, while columns come from a cache that rememberOpenTable() fills as
 * the workspace reports tables. A table that was neither open there nor passed to setColumns()
 * offers no columns.
 */
#include "sqlcompleter.h"

#include "sqltext.h"
#include "sqltokens.h"

#include <QRegularExpression>

using SqlTokens::Token;

namespace {

// Only the table part is lowered, so ORDERS and orders share one entry while the database name
// keeps its case.
QString cacheKey(const QString &db, const QString &table)
{
    return db + QLatin1Char('\n') + table.toLower();
}

bool isNameToken(const Token &token)
{
    return token.kind == SqlTokens::Word || token.kind == SqlTokens::QuotedName;
}

bool isWord(const QString &text, const Token &token, const char *keyword)
{
    return token.kind == SqlTokens::Keyword
        && text.mid(token.start, token.length).compare(QLatin1String(keyword), Qt::CaseInsensitive) == 0;
}

/// A name as it must be typed: bare when SQLite reads it so, else in double quotes.
QString typedName(const QString &name)
{
    // A name such as 2nd or one with a space fails the pattern; a keyword passes it but still gets
    // quotes.
    static const QRegularExpression bare(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    if (bare.match(name).hasMatch() && !SqlTokens::isKeyword(name))
        return name;
    return SqlText::quoteIdentifier(name);
}

} // namespace

SqlCompleter::SqlCompleter(QObject *parent)
    : QObject(parent)
{
}

void SqlCompleter::setRemoteDb(RemoteDb *db)
{
    if (db == m_remoteDb)
        return;
    // Without this the former workspace would go on filling the cache.
    disconnect(m_tableConnection);
    m_remoteDb = db;
    if (db) {
        // Every table the operator opens leaves its columns here for the console.
        m_tableConnection = connect(db, &RemoteDb::tableChanged, this, &SqlCompleter::rememberOpenTable);
        // A table opened before the connection was made sends no signal for it, so it is read
        // here.
        rememberOpenTable();
    }
    emit remoteDbChanged();
}

QObject *SqlCompleter::remoteDbObject() const
{
    return m_remoteDb;
}

void SqlCompleter::setRemoteDbObject(QObject *db)
{
    setRemoteDb(qobject_cast<RemoteDb *>(db));
}

void SqlCompleter::rememberOpenTable()
{
    // An empty column list is skipped so that it cannot replace columns already remembered.
    if (!m_remoteDb || m_remoteDb->table().isEmpty() || m_remoteDb->columns().isEmpty())
        return;
    QStringList names;
    for (const QVariant &column : m_remoteDb->columns())
        names << column.toMap().value(QStringLiteral("name")).toString();
    setColumns(m_remoteDb->db(), m_remoteDb->table(), names);
}

void SqlCompleter::setColumns(const QString &db, const QString &table, const QStringList &columns)
{
    m_columns.insert(cacheKey(db, table), columns);
}

QString SqlCompleter::currentDb() const
{
    return m_remoteDb ? m_remoteDb->db() : m_db;
}

QStringList SqlCompleter::tables() const
{
    if (!m_remoteDb)
        return m_tables;
    QStringList names;
    for (const QVariant &table : m_remoteDb->tables())
        names << table.toMap().value(QStringLiteral("name")).toString();
    return names;
}

QStringList SqlCompleter::columnsOf(const QString &table) const
{
    return m_columns.value(cacheKey(currentDb(), table));
}

QVariantMap SqlCompleter::complete(const QString &text, int cursor) const
{
    cursor = qBound(0, cursor, int(text.size()));
    const QList<Token> tokens = SqlTokens::scan(text);
    QVariantMap result { { QStringLiteral("start"), cursor }, { QStringLiteral("prefix"), QString() },
        { QStringLiteral("items"), QStringList() } };

    // The token the cursor is in or just after, and the statement (between ";") around it.
    int at = -1;
    int statementBegin = 0;
    int statementEnd = int(tokens.size());
    for (int i = 0; i < tokens.size(); ++i) {
        const Token &token = tokens.at(i);
        // Tokens from the cursor on matter only for the next semicolon, which ends the statement.
        // A cursor right before a semicolon still belongs to the statement it closes.
        if (token.start >= cursor) {
            if (token.kind == SqlTokens::Symbol && text.at(token.start) == QLatin1Char(';')) {
                statementEnd = i;
                break;
            }
            continue;
        }
        if (token.kind == SqlTokens::Symbol && text.at(token.start) == QLatin1Char(';'))
            statementBegin = i + 1;
        const int end = token.start + token.length;
        // At its very end a word or number is still being typed, as is an unclosed string or name.
        // Just after a closed quoted name or a symbol a new word begins instead.
        if (cursor < end
            || (cursor == end
                && (!token.closed || token.kind == SqlTokens::Comment || token.kind == SqlTokens::Word
                    || token.kind == SqlTokens::Keyword || token.kind == SqlTokens::Number)))
            at = i;
    }
    if (at >= 0 && statementEnd < at)
        statementEnd = int(tokens.size());

    QString prefix;
    int start = cursor;
    bool quoted = false;
    if (at >= 0) {
        const Token &token = tokens.at(at);
        switch (token.kind) {
        case SqlTokens::String:
        case SqlTokens::Comment:
        case SqlTokens::Number:
            return result;
        case SqlTokens::QuotedName:
            if (token.closed)
                return result; // a finished name is left as it is
            quoted = true;
            start = token.start;
            // The token is cut at the cursor and marked unclosed, so only what stands before the
            // cursor is read. start stays on the opening quote, which the chosen item replaces.
            prefix = SqlTokens::nameOf(text.left(cursor), { token.kind, token.start, cursor - token.start, false });
            break;
        case SqlTokens::Word:
        case SqlTokens::Keyword:
            start = token.start;
            prefix = text.mid(token.start, cursor - token.start);
            break;
        case SqlTokens::Symbol:
            at = -1; // the word begins at the cursor
            break;
        }
    }
    result.insert(QStringLiteral("start"), start);
    result.insert(QStringLiteral("prefix"), prefix);

    // The index of the first token that is not part of the word being typed.
    int before = -1;
    // For SELECT * FROM po with the cursor at the end, start is 14 and this stops at FROM, the
    // token that decides what is offered.
    for (int i = 0; i < tokens.size() && tokens.at(i).start < start; ++i)
        before = i;
    if (at >= 0 && before == at)
        --before;

    const QStringList tableNames = tables();
    const auto findTable = [&](const QString &name) -> QString {
        for (const QString &table : tableNames) {
            if (table.compare(name, Qt::CaseInsensitive) == 0)
                return table;
        }
        return {};
    };

    QStringList candidates;
    // The dot must touch the word: a space after it makes this false.
    const bool afterDot = before >= 0 && tokens.at(before).kind == SqlTokens::Symbol
        && text.at(tokens.at(before).start) == QLatin1Char('.') && tokens.at(before).start + 1 == start;
    if (afterDot) {
        if (before < 1 || !isNameToken(tokens.at(before - 1)))
            return result;
        const QString qualifier = SqlTokens::nameOf(text, tokens.at(before - 1));
        QString table = findTable(qualifier);
        if (table.isEmpty()) {
            // An alias: "<table> [AS] <qualifier>" somewhere in the statement.
            for (int i = statementBegin; i < statementEnd; ++i) {
                if (!isNameToken(tokens.at(i)) || i == before - 1)
                    continue;
                if (SqlTokens::nameOf(text, tokens.at(i)).compare(qualifier, Qt::CaseInsensitive) != 0)
                    continue;
                // In SELECT o. FROM orders o the o before the dot is skipped, the last o matches,
                // and the step back lands on orders. An AS in between is stepped over.
                int j = i - 1;
                if (j >= statementBegin && isWord(text, tokens.at(j), "AS"))
                    --j;
                if (j >= statementBegin && isNameToken(tokens.at(j))) {
                    table = findTable(SqlTokens::nameOf(text, tokens.at(j)));
                    if (!table.isEmpty())
                        break;
                }
            }
        }
        if (!table.isEmpty())
            candidates = columnsOf(table);
    } else {
        const bool tableWanted = before >= 0
            && (isWord(text, tokens.at(before), "FROM") || isWord(text, tokens.at(before), "JOIN")
                || isWord(text, tokens.at(before), "INTO") || isWord(text, tokens.at(before), "UPDATE")
                || isWord(text, tokens.at(before), "TABLE"));
        if (!tableWanted) {
            QStringList named;
            for (int i = statementBegin; i < statementEnd; ++i) {
                // The word being typed is left out, since it may happen to equal a table name.
                // Repeated mentions count once, so a self-join still offers columns.
                if (!isNameToken(tokens.at(i)) || i == at)
                    continue;
                const QString table = findTable(SqlTokens::nameOf(text, tokens.at(i)));
                if (!table.isEmpty() && !named.contains(table))
                    named << table;
            }
            // With two or more tables named, a bare column could belong to either, so just the
            // tables are offered.
            if (named.size() == 1)
                candidates = columnsOf(named.first());
        }
        candidates += tableNames;
    }

    QStringList items;
    for (const QString &name : std::as_const(candidates)) {
        if (!name.startsWith(prefix, Qt::CaseInsensitive))
            continue;
        // Once a quote is open the item is quoted even if it need not be, because it replaces the
        // text from that quote on.
        const QString item = quoted ? SqlText::quoteIdentifier(name) : typedName(name);
        if (!items.contains(item))
            items << item;
    }
    result.insert(QStringLiteral("items"), items);
    return result;
}

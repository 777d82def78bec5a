/*
 * Turns typed-in values, filter conditions and statements into SQLite text with separately bound
 * parameters, and judges whether a statement only reads. buildFilter gathers fragments from
 * conditionSql, the search text and a raw condition into one WHERE text, and collects the
 * parameters in the order of their "?" marks. That text then goes through selectSql or fromClause
 * into a statement. isReadSql stands apart from this path and works on patterns over the
 * statement's text, without running or fully parsing it. The order of parameters is the rule that
 * holds the filter code together.
 */
#include "sqltext.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

// Fails on text that does not fit 64 bits as well as on text that is no integer; typedValue then
// tries it as a real number.
bool isJsonIntegerText(const QString &text, qint64 *result)
{
    bool ok = false;
    *result = text.toLongLong(&ok, 10);
    return ok;
}

} // namespace

// The declared type is tested before the content, so "00123" stays text for a VARCHAR column but
// becomes the integer 123 for an INTEGER one. Any type without one of the text fragments, an empty
// type included, gets the number attempts.
QJsonValue typedValue(const QString &type, const QString &text)
{
    const QString upper = type.toUpper();
    if (upper.contains(QLatin1String("CHAR")) || upper.contains(QLatin1String("CLOB"))
        || upper.contains(QLatin1String("TEXT")) || upper.contains(QLatin1String("BLOB")))
        return QJsonValue(text);

    const QString trimmed = text.trimmed();
    qint64 integer = 0;
    if (isJsonIntegerText(trimmed, &integer))
        return QJsonValue(integer);

    bool ok = false;
    // A decimal comma is accepted: "89,90" gives 89.9. Text with two separators, such as
    // "1,234,5", becomes "1.234.5", fails to convert and stays text.
    const double real = QString(trimmed).replace(u',', u'.').toDouble(&ok);
    // JSON has no infinity or NaN: such a number would reach the terminal as null.
    if (ok && std::isfinite(real))
        return QJsonValue(real);
    // Falls back to the text as given, with its outer spaces.
    return QJsonValue(text);
}

bool isNumericType(const QString &type)
{
    // Fragments rather than whole names, so that BIGINT and DECIMAL(10,2) are found too.
    static const QLatin1String numeric[] = { QLatin1String("INT"), QLatin1String("REAL"), QLatin1String("NUM"),
        QLatin1String("DEC"), QLatin1String("FLOA"), QLatin1String("DOUB"), QLatin1String("BOOL") };
    const QString upper = type.toUpper();
    for (const QLatin1String &part : numeric) {
        if (upper.contains(part))
            return true;
    }
    return false;
}

namespace SqlText {

namespace {

// The escape character here must be the one likePattern puts in front of wildcards.
const QString LikeFragment = QStringLiteral(" LIKE ? ESCAPE '\\'");

// Gives an empty string for any other operator, which conditionSql takes as the sign to try its
// remaining cases.
QString comparisonOperator(const QString &op)
{
    static const QMap<QString, QString> operators {
        { QStringLiteral("eq"), QStringLiteral("=") },
        { QStringLiteral("gt"), QStringLiteral(">") },
        { QStringLiteral("ge"), QStringLiteral(">=") },
        { QStringLiteral("lt"), QStringLiteral("<") },
        { QStringLiteral("le"), QStringLiteral("<=") },
    };
    return operators.value(op);
}

const QRegularExpression &leadingWordPattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"(^(?:\s+|--[^\n]*(?:\n|$)|/\*.*?\*/)*([A-Za-z]+))"),
        QRegularExpression::DotMatchesEverythingOption);
    return pattern;
}

// Literals, quoted names and comments share one pattern because the leftmost match wins: a "--"
// inside a string is consumed with the string, and a quote inside a comment with the comment.
// Doubled quotes stay within their literal, as in 'it''s'.
const QRegularExpression &literalsAndCommentsPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"('(?:[^']|'')*'|"(?:[^"]|"")*"|`[^`]*`|\[[^\]]*\]|--[^\n]*|/\*.*?\*/)"),
        QRegularExpression::DotMatchesEverythingOption);
    return pattern;
}

// The word boundaries keep names such as updated_at and last_update from counting as keywords,
// since letters and underscores are word characters.
const QRegularExpression &writeKeywordPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(\b(INSERT|UPDATE|DELETE|REPLACE)\b)"), QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// The pragmas that take a table or index name to read about; any other pragma given a value
// in parentheses sets that value.
bool isReadingPragmaCall(const QString &stripped)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\s*PRAGMA\s+(?:[A-Za-z_][A-Za-z0-9_]*\s*\.\s*)?([A-Za-z_][A-Za-z0-9_]*)\s*\()"),
        QRegularExpression::CaseInsensitiveOption);
    static const QStringList reading { QStringLiteral("table_info"), QStringLiteral("table_xinfo"),
        QStringLiteral("index_list"), QStringLiteral("index_info"), QStringLiteral("foreign_key_list"),
        QStringLiteral("integrity_check"), QStringLiteral("quick_check") };
    const QRegularExpressionMatch match = pattern.match(stripped);
    return match.hasMatch() && reading.contains(match.captured(1).toLower());
}

// Whether a statement follows the first ";". stripped has its literals and closed comments
// blanked, so a ";" inside them does not count; a "/*" left in it opens a comment that SQLite
// reads to the end of the text.
bool holdsSeveralStatements(const QString &stripped)
{
    const qsizetype comment = stripped.indexOf(QLatin1String("/*"));
    const QStringView text = comment < 0 ? QStringView(stripped) : QStringView(stripped).first(comment);
    const qsizetype semicolon = text.indexOf(u';');
    if (semicolon < 0)
        return false;
    // White space and further semicolons are no statement, so "SELECT 1; ;" still counts as one.
    for (const QChar c : text.mid(semicolon + 1)) {
        if (!c.isSpace() && c != u';')
            return true;
    }
    return false;
}

// SQLite's LIKE ignores the case of ASCII letters only. For a search holding other letters
// with case (Cyrillic), the text also goes as lower case, upper case and with a capital first
// letter, which covers how names are written; a search without them stays one pattern.
QStringList searchVariants(const QString &text)
{
    // Letters up to 0x7f are left out because LIKE already matches them in either case.
    const bool otherCasedLetters = std::any_of(text.cbegin(), text.cend(),
        [](QChar c) { return c.unicode() > 0x7f && (c.isLower() || c.isUpper() || c.isTitleCase()); });
    QStringList variants { text };
    if (!otherCasedLetters)
        return variants;
    const QString lower = text.toLower();
    // The first letter, not the first character: a search may begin with a digit or a quote.
    QString capital = lower;
    const auto first = std::find_if(capital.begin(), capital.end(), [](QChar c) { return c.isLetter(); });
    if (first != capital.end())
        *first = first->toUpper();
    // Equal forms are dropped to avoid binding the same pattern twice. "москва" gives three
    // patterns: itself, "МОСКВА" and "Москва".
    for (const QString &variant : { lower, text.toUpper(), capital }) {
        if (!variants.contains(variant))
            variants.append(variant);
    }
    return variants;
}

} // namespace

QString quoteIdentifier(const QString &name)
{
    QString quoted = name;
    // A quote inside the name is doubled so that it cannot end the identifier: a"b becomes "a""b".
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString likePattern(const QString &value, bool leading, bool trailing)
{
    QString escaped = value;
    // The backslash goes first; otherwise the backslashes added for "%" and "_" would be doubled
    // in turn. The value 50%_a with both wildcards gives %50\%\_a%.
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('%'), QLatin1String("\\%"));
    escaped.replace(QLatin1Char('_'), QLatin1String("\\_"));
    if (leading)
        escaped.prepend(QLatin1Char('%'));
    if (trailing)
        escaped.append(QLatin1Char('%'));
    return escaped;
}

QString fromClause(const QString &table, const QString &whereSql)
{
    QString sql = QStringLiteral("FROM ") + quoteIdentifier(table);
    // The condition is inserted as it stands, so its "?" marks still wait for the parameters
    // collected with it.
    if (!whereSql.isEmpty())
        sql += QStringLiteral(" WHERE ") + whereSql;
    return sql;
}

QString selectSql(const QString &table, bool useRowid, const QString &whereSql, const QString &orderBy, bool orderDesc)
{
    // With useRowid the rowid is the first column of the result, ahead of the table's own.
    QString sql = QStringLiteral("SELECT %1 ").arg(useRowid ? QStringLiteral("rowid, *") : QStringLiteral("*"));
    sql += fromClause(table, whereSql);
    if (!orderBy.isEmpty()) {
        sql += QStringLiteral(" ORDER BY ") + quoteIdentifier(orderBy);
        if (orderDesc)
            sql += QStringLiteral(" DESC");
    }
    return sql;
}

// Appends one parameter for each "?" in the fragment it returns, and none when it returns an empty
// string. buildFilter depends on this to keep marks and parameters in step. A column absent from
// columnTypes gives no fragment.
QString conditionSql(const QVariantMap &condition, const QMap<QString, QString> &columnTypes, QJsonArray &params)
{
    const QString column = condition.value(QStringLiteral("column")).toString();
    // A condition without an "active" member counts as switched on.
    const bool active
        = !condition.contains(QStringLiteral("active")) || condition.value(QStringLiteral("active")).toBool();
    if (!active || !columnTypes.contains(column))
        return {};

    const QString col = quoteIdentifier(column);
    const QString type = columnTypes.value(column);
    const QString op = condition.value(QStringLiteral("op")).toString();
    const QString value = condition.value(QStringLiteral("value")).toString();

    // These two operators take no value, so they must come before the test that drops conditions
    // with an empty one.
    if (op == QLatin1String("empty"))
        return QStringLiteral("(%1 IS NULL OR %1 = '')").arg(col);
    if (op == QLatin1String("notEmpty"))
        return QStringLiteral("(%1 IS NOT NULL AND %1 <> '')").arg(col);
    // For the other operators an empty value means no condition, not a comparison with an empty
    // string.
    if (value.isEmpty())
        return {};

    const QString comparison = comparisonOperator(op);
    if (!comparison.isEmpty()) {
        params.append(typedValue(type, value));
        return col + QLatin1Char(' ') + comparison + QStringLiteral(" ?");
    }
    if (op == QLatin1String("ne")) {
        params.append(typedValue(type, value));
        // In SQL, NULL <> ? is NULL rather than true, so without the first half rows with no value
        // would vanish from a "not equal" filter. notContains below needs the same for NOT LIKE.
        return QStringLiteral("(%1 IS NULL OR %1 <> ?)").arg(col);
    }
    if (op == QLatin1String("contains") || op == QLatin1String("startsWith") || op == QLatin1String("endsWith")) {
        // startsWith gives "value%", endsWith "%value" and contains "%value%".
        const bool leading = op != QLatin1String("startsWith");
        const bool trailing = op != QLatin1String("endsWith");
        params.append(likePattern(value, leading, trailing));
        return col + LikeFragment;
    }
    if (op == QLatin1String("notContains")) {
        params.append(likePattern(value, true, true));
        return QStringLiteral("(%1 IS NULL OR %1 NOT LIKE ? ESCAPE '\\')").arg(col);
    }
    if (op == QLatin1String("in")) {
        // A list holding a ";" is split there only, so decimal commas (89,90; 64,90) and
        // commas inside text stay in their value; a list without one splits at commas.
        static const QRegularExpression semicolons(QStringLiteral("[;\n]"));
        static const QRegularExpression commas(QStringLiteral("[,\n]"));
        QStringList placeholders;
        QJsonArray values;
        // For a REAL column "89,90; 64,90" gives the two values 89.9 and 64.9, while "1,2,3" gives
        // three. A line feed separates items in both forms.
        for (const QString &part : value.split(value.contains(u';') ? semicolons : commas)) {
            const QString item = part.trimmed();
            // Separators alone are no value, whichever of them splits the list.
            if (item.isEmpty() || QString(item).remove(u',').trimmed().isEmpty())
                continue;
            placeholders.append(QStringLiteral("?"));
            values.append(typedValue(type, item));
        }
        if (placeholders.isEmpty())
            return {};
        for (const QJsonValue &item : values)
            params.append(item);
        // Both arguments go into one arg call, so a "%2" within a column name is not taken for the
        // second marker.
        return QStringLiteral("%1 IN (%2)").arg(col, placeholders.join(QStringLiteral(", ")));
    }
    // An unknown operator adds no condition.
    return {};
}

// Joins up to three parts with AND: the conditions, the search and the raw text. Parameters are
// appended in that same order; the raw text brings none of its own.
Filter buildFilter(const QVariantList &conditions, bool matchAll, const QString &search, const QString &rawWhere,
    const QVariantList &columns, const QMap<QString, QString> &columnTypes)
{
    Filter filter;
    QStringList parts;

    QStringList fragments;
    for (const QVariant &condition : conditions) {
        const QString fragment = conditionSql(condition.toMap(), columnTypes, filter.params);
        if (!fragment.isEmpty())
            fragments.append(fragment);
    }
    // Several fragments need parentheses because AND binds tighter than OR: without them, "a = ?
    // OR b = ?" followed by a search would tie the search to b alone.
    if (fragments.size() == 1)
        parts.append(fragments.first());
    else if (fragments.size() > 1)
        parts.append(QLatin1Char('(') + fragments.join(matchAll ? QStringLiteral(" AND ") : QStringLiteral(" OR "))
            + QLatin1Char(')'));

    const QString text = search.trimmed();
    if (!text.isEmpty()) {
        QStringList patterns;
        for (const QString &variant : searchVariants(text))
            patterns.append(likePattern(variant, true, true));
        QStringList searched;
        for (const QVariant &column : columns) {
            const QVariantMap map = column.toMap();
            if (map.value(QStringLiteral("type")).toString().contains(QLatin1String("BLOB"), Qt::CaseInsensitive))
                continue;
            const QString fragment = quoteIdentifier(map.value(QStringLiteral("name")).toString()) + LikeFragment;
            // Mark and pattern are added together, one pair for each column and variant: two
            // columns and three variants make six marks and six parameters.
            for (const QString &pattern : std::as_const(patterns)) {
                searched.append(fragment);
                filter.params.append(pattern);
            }
        }
        if (!searched.isEmpty())
            parts.append(QLatin1Char('(') + searched.join(QStringLiteral(" OR ")) + QLatin1Char(')'));
    }

    // The line feed keeps the closing parenthesis out of a trailing "--" comment.
    const QString raw = rawWhere.trimmed();
    if (!raw.isEmpty())
        parts.append(QLatin1Char('(') + raw + QStringLiteral("\n)"));

    // Without any part the text is empty, and fromClause then leaves out WHERE.
    filter.whereSql = parts.join(QStringLiteral(" AND "));
    return filter;
}

bool isReadSql(const QString &sql)
{
    // Matched against the original text, as the pattern skips leading comments by itself.
    const QRegularExpressionMatch leading = leadingWordPattern().match(sql);
    if (!leading.hasMatch())
        return false;
    const QString keyword = leading.captured(1).toUpper();

    QString stripped = sql;
    // Blanked to a space rather than to nothing, so that words on either side of a comment do not
    // run together.
    stripped.replace(literalsAndCommentsPattern(), QStringLiteral(" "));
    // A reading first statement says nothing about the ones after it.
    if (holdsSeveralStatements(stripped))
        return false;

    // WITH can also introduce a write, so the whole text is searched. A 'delete' inside a literal
    // no longer counts, as it has been blanked.
    if (keyword == QLatin1String("WITH"))
        return !writeKeywordPattern().match(stripped).hasMatch();
    if (keyword == QLatin1String("PRAGMA"))
        return !sql.contains(QLatin1Char('=')) && (!stripped.contains(u'(') || isReadingPragmaCall(stripped));
    // Any other leading word, such as CREATE or ATTACH, is not a read.
    return keyword == QLatin1String("SELECT") || keyword == QLatin1String("EXPLAIN")
        || keyword == QLatin1String("VALUES");
}

} // namespace SqlText

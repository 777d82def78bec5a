// SQL text built by the receiver: identifier quoting, LIKE escaping, the page query, the
// filter builder and the read-only test of console statements. The filter builder is also
// run against a real SQLite table and compared with a plain row-by-row evaluation.

#include "remotedbmodel.h"
#include "sqltext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <optional>

using namespace SqlText;

namespace {

// The C++ escapes resolve to LIKE ? ESCAPE '\', with one backslash in the SQL. The leading blank
// lets a quoted column name be put straight in front.
const QString Esc = QStringLiteral(" LIKE ? ESCAPE '\\'");

// Declared column types, as the builder receives them. The spread matters to the expected rows: a
// lower-case blob, a column with no type at all, a type with a length, and a name that contains a
// double quote. Changing an entry changes which parameters are expected as numbers and which as
// strings.
QMap<QString, QString> shopTypes()
{
    return {
        { QStringLiteral("qty"), QStringLiteral("INTEGER") },
        { QStringLiteral("name"), QStringLiteral("TEXT") },
        { QStringLiteral("price"), QStringLiteral("REAL") },
        { QStringLiteral("photo"), QStringLiteral("blob") },
        { QStringLiteral("note"), QString() },
        { QStringLiteral("code"), QStringLiteral("VARCHAR(10)") },
        { QStringLiteral("la\"bel"), QStringLiteral("TEXT") },
    };
}

// Builds the column list in the shape buildFilter takes, one map with name and type per column, in
// the order given. A name absent from shopTypes gets an empty type.
QVariantList shopColumns(const QStringList &names)
{
    const QMap<QString, QString> types = shopTypes();
    QVariantList columns;
    for (const QString &name : names)
        columns.append(QVariantMap { { QStringLiteral("name"), name }, { QStringLiteral("type"), types.value(name) } });
    return columns;
}

// Leaves out the "active" key on purpose of the rows below: a condition without the key has to
// count as active, and the two rows that test the flag insert it themselves.
QVariantMap cond(const QString &column, const QString &op, const QString &value = QString())
{
    return { { QStringLiteral("column"), column }, { QStringLiteral("op"), op }, { QStringLiteral("value"), value } };
}

// Text that does not parse, or is not an array, silently yields an empty array, so an expected
// value must be written as a valid JSON array. In the raw string literals a backslash of the
// pattern is therefore doubled once, for JSON alone.
QJsonArray json(const char *text)
{
    return QJsonDocument::fromJson(text).array();
}

} // namespace

// Checks the SqlText helpers at two levels. The table-driven slots pin exact SQL text and
// parameters: Qt Test runs each slot ending in _data first to fill a table, then runs its namesake
// once per row. The reading test also asks SQLite for a second opinion on each text it accepts.
// The last slot has no table and runs once: it builds random filters, runs them on an in-memory
// table and compares the ids with those found by C++ predicates over the same rows.
class TestSqlText : public QObject
{
    Q_OBJECT

private slots:
    void quoting_data();
    void quoting();
    void likeEscaping_data();
    void likeEscaping();
    void pageQuery_data();
    void pageQuery();
    void condition_data();
    void condition();
    void filter_data();
    void filter();
    void readSql_data();
    void readSql();
    void filterMatchesPlainEvaluation();
};

void TestSqlText::quoting_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("quoted");
    QTest::addRow("plain") << "goods"
                           << "\"goods\"";
    // An empty name still gets its pair of quotes, so the result is a token and not a gap in the
    // statement.
    QTest::addRow("empty") << ""
                           << "\"\"";
    QTest::addRow("inner quote doubled") << "a\"b"
                                         << "\"a\"\"b\"";
    // Two quotes double to four, and the enclosing pair makes six.
    QTest::addRow("only quotes") << "\"\""
                                 << "\"\"\"\"\"\"";
    // The quote after x is doubled, so it cannot end the identifier, and the rest of the text
    // stays inside the name.
    QTest::addRow("injection stays a name") << "x\"; DROP TABLE t; --"
                                            << "\"x\"\"; DROP TABLE t; --\"";
    QTest::addRow("cyrillic and spaces") << "товар цена"
                                         << "\"товар цена\"";
}

void TestSqlText::quoting()
{
    QFETCH(QString, name);
    QFETCH(QString, quoted);
    QCOMPARE(quoteIdentifier(name), quoted);
}

// The two flags add a bare % at the start or the end, while wildcards inside the value get a
// backslash. So a_b with only the trailing flag becomes a\_b%, where the underscore is literal and
// the last % is the only wildcard.
void TestSqlText::likeEscaping_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("leading");
    QTest::addColumn<bool>("trailing");
    QTest::addColumn<QString>("pattern");
    QTest::addRow("starts with a_b") << "a_b" << false << true << "a\\_b%";
    QTest::addRow("ends with") << "ab" << true << false << "%ab";
    QTest::addRow("contains 50 percent") << "50%" << true << true << "%50\\%%";
    // The value a\%b has to give a\\\%b between the outer wildcards: two backslashes for its own
    // one, then \%. Escaping the percent first and the backslashes afterwards would double the
    // added backslash too and leave the percent as a live wildcard.
    QTest::addRow("backslash before percent not doubled twice") << "a\\%b" << true << true << "%a\\\\\\%b%";
    QTest::addRow("lone backslash") << "\\" << false << false << "\\\\";
    QTest::addRow("no wildcards") << "x" << false << false << "x";
    // With nothing to escape only the two added wildcards remain, a pattern that matches any text.
    QTest::addRow("empty with both") << "" << true << true << "%%";
}

void TestSqlText::likeEscaping()
{
    QFETCH(QString, value);
    QFETCH(bool, leading);
    QFETCH(bool, trailing);
    QFETCH(QString, pattern);
    QCOMPARE(likePattern(value, leading, trailing), pattern);
}

// The WHERE text goes in as it is, already built, whereas the table and the sort column are plain
// names that get quoted. An empty WHERE or sort column drops its whole clause, keyword included.
void TestSqlText::pageQuery_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<bool>("useRowid");
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("orderBy");
    QTest::addColumn<bool>("desc");
    QTest::addColumn<QString>("sql");
    // SQLite's * does not return the implicit rowid, so it is selected by name, ahead of the other
    // columns.
    QTest::addRow("rowid, filter, descending")
        << "journal" << true << "\"qty\" = ?"
        << "at" << true << "SELECT rowid, * FROM \"journal\" WHERE \"qty\" = ? ORDER BY \"at\" DESC";
    QTest::addRow("plain") << "goods" << false << ""
                           << "" << false << "SELECT * FROM \"goods\"";
    QTest::addRow("ascending") << "goods" << false << ""
                               << "price" << false << "SELECT * FROM \"goods\" ORDER BY \"price\"";
    QTest::addRow("quotes in names") << "a\"t" << false << ""
                                     << "c\"o" << false << "SELECT * FROM \"a\"\"t\" ORDER BY \"c\"\"o\"";
}

void TestSqlText::pageQuery()
{
    QFETCH(QString, table);
    QFETCH(bool, useRowid);
    QFETCH(QString, where);
    QFETCH(QString, orderBy);
    QFETCH(bool, desc);
    QFETCH(QString, sql);
    QCOMPARE(selectSql(table, useRowid, where, orderBy, desc), sql);
    // A count query must cover the same rows as the page, so the shared FROM and WHERE part is
    // checked on its own with COUNT(*) in front, with and without a condition.
    QCOMPARE(QStringLiteral("SELECT COUNT(*) ") + fromClause(table, where),
        QStringLiteral("SELECT COUNT(*) FROM ") + quoteIdentifier(table)
            + (where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where));
}

// Each row gives one condition, the SQL fragment it must produce and the parameters it must add.
// An empty fragment with no parameters means that the condition is skipped.
void TestSqlText::condition_data()
{
    QTest::addColumn<QVariantMap>("condition");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QJsonArray>("params");

    QTest::addRow("eq integer binds a number") << cond("qty", "eq", "5") << "\"qty\" = ?" << json("[5]");
    // Blanks around a number are dropped when it is bound as one, so " 42 " arrives as 42.
    QTest::addRow("eq integer trimmed") << cond("qty", "eq", " 42 ") << "\"qty\" = ?" << json("[42]");
    // The declared type decides the binding: the same 5 that is a number for qty stays a string
    // for a TEXT column. VARCHAR(10) counts as text too, while a column without a type takes a
    // number if the value looks like one.
    QTest::addRow("eq text binds a string") << cond("name", "eq", "5") << "\"name\" = ?" << json("[\"5\"]");
    QTest::addRow("eq varchar binds a string") << cond("code", "eq", "42") << "\"code\" = ?" << json("[\"42\"]");
    QTest::addRow("eq untyped binds a number") << cond("note", "eq", "42") << "\"note\" = ?" << json("[42]");
    // A decimal comma is accepted as typed, so "1,5" is bound as 1.5.
    QTest::addRow("gt real with comma") << cond("price", "gt", "1,5") << "\"price\" > ?" << json("[1.5]");
    QTest::addRow("ge") << cond("qty", "ge", "1") << "\"qty\" >= ?" << json("[1]");
    QTest::addRow("lt") << cond("qty", "lt", "1") << "\"qty\" < ?" << json("[1]");
    QTest::addRow("le") << cond("qty", "le", "1") << "\"qty\" <= ?" << json("[1]");
    QTest::addRow("letters in integer column stay text")
        << cond("qty", "eq", "abc") << "\"qty\" = ?" << json("[\"abc\"]");
    // In SQL NULL <> 3 is NULL, not true, so a bare <> would drop the rows that have no value. The
    // IS NULL branch keeps them, and the parentheses hold the OR together when other conditions
    // are joined on.
    QTest::addRow("ne keeps nulls") << cond("qty", "ne", "3") << "(\"qty\" IS NULL OR \"qty\" <> ?)" << json("[3]");
    // After JSON decoding the pattern is %a\%%: an added wildcard, the letter, the typed percent
    // escaped, then the other added wildcard.
    QTest::addRow("contains") << cond("name", "contains", "a%") << "\"name\"" + Esc << json(R"(["%a\\%%"])");
    QTest::addRow("startsWith") << cond("name", "startsWith", "a_b") << "\"name\"" + Esc << json(R"(["a\\_b%"])");
    QTest::addRow("endsWith") << cond("name", "endsWith", "b") << "\"name\"" + Esc << json(R"(["%b"])");
    // LIKE works on text, so the parameter is a string here even though the column is INTEGER.
    QTest::addRow("like on integer column keeps the text")
        << cond("qty", "contains", "4") << "\"qty\"" + Esc << json(R"(["%4%"])");
    QTest::addRow("notContains keeps nulls")
        << cond("name", "notContains", "x") << "(\"name\" IS NULL OR \"name\" NOT LIKE ? ESCAPE '\\')"
        << json(R"(["%x%"])");
    QTest::addRow("in with an empty item")
        << cond("qty", "in", "1; 2;;3") << "\"qty\" IN (?, ?, ?)" << json("[1, 2, 3]");
    QTest::addRow("in with commas only") << cond("qty", "in", "1, 2,,3") << "\"qty\" IN (?, ?, ?)" << json("[1, 2, 3]");
    // Once a semicolon is present commas no longer separate, so "89,90; 64,90" is two items, each
    // read with its decimal comma: 89.9 and 64.9. Splitting at commas would have given four.
    QTest::addRow("in keeps decimal commas beside a semicolon")
        << cond("price", "in", "89,90; 64,90") << "\"price\" IN (?, ?)" << json("[89.9, 64.9]");
    QTest::addRow("in keeps commas inside text beside a semicolon") << cond("name", "in",
        "Молоко 3,2% 1 л; Кефир 1%") << "\"name\" IN (?, ?)" << json(R"(["Молоко 3,2% 1 л", "Кефир 1%"])");
    // The closing semicolon is what marks this as a semicolon list. It keeps the comma inside the
    // item, and the empty piece after it is dropped.
    QTest::addRow("in, one text with a comma and a closing semicolon")
        << cond("name", "in", "Молоко 3,2% 1 л;") << "\"name\" IN (?)" << json(R"(["Молоко 3,2% 1 л"])");
    // The first item is "1, 2", which is no number and so stays text, while the second is bound as
    // the number 3. One list may mix both kinds.
    QTest::addRow("in, semicolons win over commas")
        << cond("qty", "in", "1, 2;3") << "\"qty\" IN (?, ?)" << json(R"(["1, 2", 3])");
    QTest::addRow("in on lines") << cond("name", "in", "a\nb c\n") << "\"name\" IN (?, ?)" << json(R"(["a", "b c"])");
    // Line breaks and semicolons both separate here, giving three items, and the comma in "a,b" is
    // kept.
    QTest::addRow("in on lines and semicolons")
        << cond("name", "in", "a,b\nc;d") << "\"name\" IN (?, ?, ?)" << json(R"(["a,b", "c", "d"])");
    // Without a single usable item the condition disappears instead of becoming an empty IN list
    // that would match no row.
    QTest::addRow("in with only separators") << cond("qty", "in", " ; , \n") << "" << QJsonArray();
    QTest::addRow("empty ignores its value")
        << cond("name", "empty", "zzz") << "(\"name\" IS NULL OR \"name\" = '')" << QJsonArray();
    QTest::addRow("notEmpty") << cond("name", "notEmpty") << "(\"name\" IS NOT NULL AND \"name\" <> '')"
                              << QJsonArray();
    QTest::addRow("no value") << cond("qty", "eq", "") << "" << QJsonArray();
    // Only an empty value means "not filled in". A blank is something a text column can hold, so
    // it is compared untrimmed.
    QTest::addRow("blank value is a value") << cond("name", "eq", " ") << "\"name\" = ?" << json(R"([" "])");
    QTest::addRow("unknown operation") << cond("qty", "like", "1") << "" << QJsonArray();
    QTest::addRow("column of another table") << cond("ghost", "eq", "1") << "" << QJsonArray();
    QTest::addRow("quoted column name") << cond("la\"bel", "eq", "x") << "\"la\"\"bel\" = ?" << json(R"(["x"])");
    // An explicit false switches off a condition that is otherwise complete and valid. The copy
    // with true shows that the key itself changes nothing.
    QVariantMap inactive = cond("qty", "eq", "1");
    inactive.insert(QStringLiteral("active"), false);
    QTest::addRow("inactive") << inactive << "" << QJsonArray();
    QVariantMap active = cond("qty", "eq", "1");
    active.insert(QStringLiteral("active"), true);
    QTest::addRow("active given") << active << "\"qty\" = ?" << json("[1]");
}

void TestSqlText::condition()
{
    QFETCH(QVariantMap, condition);
    QFETCH(QString, sql);
    QFETCH(QJsonArray, params);
    // The array starts with a foreign entry, so the comparison shows that parameters are appended
    // after what earlier conditions left there, and that a skipped condition leaves the array
    // untouched.
    QJsonArray actual { QStringLiteral("earlier") };
    QCOMPARE(conditionSql(condition, shopTypes(), actual), sql);
    QJsonArray expected { QStringLiteral("earlier") };
    for (const QJsonValue &value : params)
        expected.append(value);
    QCOMPARE(actual, expected);
    // Integer and real parameters must leave as JSON numbers of the right kind.
    for (int i = 0; i < params.size(); ++i)
        QCOMPARE(actual.at(i + 1).type(), params.at(i).type());
}

// Covers how the three sources of a filter are joined: the structured conditions, the search text
// and the raw SQL. Each source that yields something becomes one part, and the parts are joined by
// AND.
void TestSqlText::filter_data()
{
    QTest::addColumn<QVariantList>("conditions");
    QTest::addColumn<bool>("matchAll");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("where");
    QTest::addColumn<QJsonArray>("params");

    const QVariantList none;
    // Search and raw text made up of blanks count as absent, so no WHERE text is produced at all.
    QTest::addRow("nothing") << none << true << "  "
                             << " \n "
                             << "" << QJsonArray();
    QTest::addRow("one condition unparenthesised") << QVariantList { cond("qty", "eq", "5") } << true << ""
                                                   << ""
                                                   << "\"qty\" = ?" << json("[5]");
    // AND binds tighter than OR, so a group of two or more conditions is wrapped before other
    // parts can follow it. A single condition needs no such wrapping.
    QTest::addRow("two with any") << QVariantList { cond("qty", "gt", "1"), cond("name", "startsWith", "a") } << false
                                  << ""
                                  << ""
                                  << "(\"qty\" > ? OR \"name\"" + Esc + ")" << json(R"([1, "a%"])");
    // The skipped condition must leave neither a stray AND nor a parameter behind, so the result
    // looks as if only two conditions had been given.
    QTest::addRow("two with all, skipped one between")
        << QVariantList { cond("qty", "gt", "1"), cond("ghost", "eq", "1"), cond("qty", "lt", "9") } << true << ""
        << ""
        << "(\"qty\" > ? AND \"qty\" < ?)" << json("[1, 9]");
    QTest::addRow("a non-map element is skipped") << QVariantList { QVariant(42), cond("qty", "eq", "5") } << true << ""
                                                  << ""
                                                  << "\"qty\" = ?" << json("[5]");
    // The photo column is declared "blob" in lower case and must still be left out, so two columns
    // remain, with one parameter each. The search text is trimmed before it is escaped: " 50% "
    // becomes %50\%%.
    QTest::addRow("search skips blob in any case")
        << none << true << " 50% "
        << ""
        << "(\"name\"" + Esc + " OR \"price\"" + Esc + ")" << json(R"(["%50\\%%", "%50\\%%"])");
    // Builds the expected search part: for each searched column all patterns in turn, joined by
    // OR. The parameters are collected in the same loop because placeholders are matched by
    // position. Three patterns over two columns give six fragments and six parameters.
    const auto variants = [](const QStringList &patterns) {
        QStringList fragments;
        QJsonArray params;
        for (const QString &column : { QStringLiteral("\"name\""), QStringLiteral("\"price\"") }) {
            for (const QString &pattern : patterns) {
                fragments.append(column + Esc);
                params.append(pattern);
            }
        }
        return std::pair { "(" + fragments.join(" OR ") + ")", params };
    };
    // SQLite's built-in LIKE ignores case for ASCII letters only, so a Cyrillic search needs
    // separate patterns for lower case, upper case and a leading capital. The typed text equals
    // the lower-case one here, which leaves three patterns, not four.
    const auto lower = variants({ "%молоко%", "%МОЛОКО%", "%Молоко%" });
    QTest::addRow("cyrillic search in lower case") << none << true << "молоко"
                                                   << "" << lower.first << lower.second;
    // Mixed case equals none of the derived spellings, so the text as typed comes first and makes
    // a fourth pattern. The percent is escaped in each of them.
    const auto mixed = variants({ "%мОлОкО 3,2\\%%", "%молоко 3,2\\%%", "%МОЛОКО 3,2\\%%", "%Молоко 3,2\\%%" });
    QTest::addRow("cyrillic search in mixed case, escaped") << none << true << " мОлОкО 3,2% "
                                                            << "" << mixed.first << mixed.second;
    // The capital goes to the first letter, wherever it stands. Raising the first character would
    // only touch the quote mark and repeat the lower-case pattern.
    const auto quoted = variants({ "%«бородинский»%", "%«БОРОДИНСКИЙ»%", "%«Бородинский»%" });
    QTest::addRow("capital on the first letter, not the quote") << none << true << "«бородинский»"
                                                                << "" << quoted.first << quoted.second;
    QTest::addRow("latin search stays one pattern")
        << none << true << "Milk"
        << ""
        << "(\"name\"" + Esc + " OR \"price\"" + Esc + ")" << json(R"(["%Milk%", "%Milk%"])");
    // The raw text is trimmed and followed by a line break before the closing parenthesis. Without
    // the break the trailing -- comment would swallow the parenthesis and the statement would not
    // compile.
    QTest::addRow("raw condition on its own line") << none << true << ""
                                                   << "  qty > 1 -- big  "
                                                   << "(qty > 1 -- big\n)" << QJsonArray();
    // The order of the parts fixes the order of the parameters: 1 and 2 for the IN list, then the
    // search pattern once per column. The raw text adds none.
    QTest::addRow("order: conditions, search, raw")
        << QVariantList { cond("qty", "in", "1;2") } << true << "x"
        << "price < 3"
        << "\"qty\" IN (?, ?) AND (\"name\"" + Esc + " OR \"price\"" + Esc + ") AND (price < 3\n)"
        << json(R"([1, 2, "%x%", "%x%"])");
}

void TestSqlText::filter()
{
    QFETCH(QVariantList, conditions);
    QFETCH(bool, matchAll);
    QFETCH(QString, search);
    QFETCH(QString, raw);
    QFETCH(QString, where);
    QFETCH(QJsonArray, params);
    // Search walks this list, while conditions look their column up in the type map. That is why
    // conditions on qty work although qty is not listed here, and why the search part never
    // mentions it.
    const QVariantList columns
        = shopColumns({ QStringLiteral("name"), QStringLiteral("photo"), QStringLiteral("price") });
    const Filter result = buildFilter(conditions, matchAll, search, raw, columns, shopTypes());
    QCOMPARE(result.whereSql, where);
    QCOMPARE(result.params, params);
    // Values are bound by position, so one placeholder too many or too few would shift all values
    // after it. The count is exact because no row has a question mark in a name or in its raw
    // text.
    QCOMPARE(result.whereSql.count(QLatin1Char('?')), result.params.size());
}

void TestSqlText::readSql_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("read");
    QTest::addRow("select") << "SELECT 1" << true;
    QTest::addRow("lower case") << "select * from goods" << true;
    QTest::addRow("leading comments and blank lines") << "\n\n  -- look\n/* a\nb */ \t SELECT 1" << true;
    // A text with no statement in it is not a reading one, just like an empty text.
    QTest::addRow("comment at the very end only") << "-- nothing" << false;
    QTest::addRow("explain") << "EXPLAIN QUERY PLAN SELECT 1" << true;
    QTest::addRow("values") << "values (1)" << true;
    QTest::addRow("with select, delete in a literal") << "WITH a AS (SELECT 'delete me' AS x) SELECT * FROM a" << true;
    QTest::addRow("with select, update in a comment") << "WITH a AS (SELECT 1) /* update */ SELECT 1 -- insert" << true;
    QTest::addRow("with select, keyword as quoted names")
        << "WITH a AS (SELECT \"delete\", `insert`, [replace] FROM t) SELECT * FROM a" << true;
    QTest::addRow("with doubled quotes in a literal") << "WITH a AS (SELECT 'it''s update') SELECT 1" << true;
    // WITH can introduce a write as well as a SELECT, so its first word settles nothing and the
    // rest is searched for writing keywords. The rows above show that such words do not count
    // inside literals, comments or quoted names.
    QTest::addRow("with ending in update") << "WITH a AS (SELECT 1) UPDATE t SET x = 1" << false;
    QTest::addRow("with feeding insert, any case") << "with a as (select 1) insert into t select * from a" << false;
    QTest::addRow("with replace") << "WITH a AS (SELECT 1) REPLACE INTO t VALUES (1)" << false;
    // Keywords are matched as whole words, so "deleted" is no DELETE.
    QTest::addRow("with word containing delete") << "WITH a AS (SELECT 1 AS deleted) SELECT * FROM a" << true;
    QTest::addRow("pragma read") << "PRAGMA table_info(goods)" << true;
    QTest::addRow("pragma assign") << "PRAGMA user_version = 3" << false;
    QTest::addRow("pragma with = in a comment") << "PRAGMA table_info(goods) -- a=b" << false;
    QTest::addRow("insert") << "INSERT INTO t VALUES (1)" << false;
    QTest::addRow("parenthesis first") << "(SELECT 1)" << false;
    QTest::addRow("digit first") << "1" << false;
    QTest::addRow("empty") << "" << false;
    QTest::addRow("blank") << "  \n " << false;
    QTest::addRow("unclosed block comment") << "/* SELECT 1" << false;
    QTest::addRow("other keyword") << "CREATE TABLE t (x)" << false;
    QTest::addRow("selection is not select") << "SELECTION" << false;

    // A second statement after a reading one writes as far as the console knows.
    QTest::addRow("select then delete") << "SELECT 1; DELETE FROM receipts" << false;
    QTest::addRow("select then drop, no blank") << "select 1;drop table goods" << false;
    QTest::addRow("with then drop") << "WITH a AS (SELECT 1) SELECT * FROM a; DROP TABLE goods" << false;
    QTest::addRow("values then insert") << "VALUES (1);\nINSERT INTO t VALUES (2)" << false;
    QTest::addRow("explain then delete") << "EXPLAIN SELECT 1; DELETE FROM receipts" << false;
    QTest::addRow("pragma read then pragma set") << "PRAGMA table_info(goods); PRAGMA user_version(5)" << false;
    QTest::addRow("select then a comment then delete") << "SELECT 1; /* x */ DELETE FROM receipts" << false;
    // The semicolon in the comment is skipped and the one after it ends the statement, so the
    // DELETE is seen as a second statement.
    QTest::addRow("semicolon after a closed comment") << "SELECT 1 /* ; */ ; DELETE FROM receipts" << false;
    QTest::addRow("trailing semicolon") << "SELECT 1;" << true;
    QTest::addRow("semicolon, blanks and comments") << "SELECT 1 ;  -- done\n /* end */ \n" << true;
    // Semicolons with nothing between them start no new statement and leave the answer as it was.
    QTest::addRow("empty statements after") << "SELECT 1;; ;" << true;
    // The open comment runs to the end of the text, so no second statement follows.
    QTest::addRow("unterminated comment after") << "SELECT 1; /* DELETE FROM receipts;" << true;
    QTest::addRow("semicolon in a literal") << "SELECT 'a; DELETE FROM receipts'" << true;
    QTest::addRow("semicolon in doubled quotes") << "SELECT 'it''s; ok' FROM goods" << true;
    // All three ways of quoting a name hide a semicolon: double quotes, square brackets and
    // backticks.
    QTest::addRow("semicolon in quoted names") << "SELECT 1 AS \"a;b\", 2 AS [c;d], 3 AS `e;f`" << true;
    QTest::addRow("semicolon in a line comment") << "SELECT 1 -- ; DELETE FROM receipts" << true;
    QTest::addRow("semicolon in a block comment") << "SELECT 1 /* ; DELETE FROM receipts */ FROM goods" << true;

    // A pragma given a value in parentheses sets it, unless it reads about a table or index.
    QTest::addRow("pragma assign 5") << "PRAGMA user_version = 5" << false;
    QTest::addRow("pragma set in parentheses") << "PRAGMA user_version(5)" << false;
    QTest::addRow("pragma set with schema") << "PRAGMA main.user_version (5)" << false;
    QTest::addRow("pragma set by a literal") << "pragma journal_mode('delete')" << false;
    QTest::addRow("pragma set after a comment") << "PRAGMA /* x */ cache_size /* y */ (100)" << false;
    QTest::addRow("pragma name only") << "PRAGMA user_version" << true;
    QTest::addRow("pragma with schema only") << "PRAGMA main.user_version;" << true;
    QTest::addRow("pragma table_xinfo by literal") << "pragma TABLE_XINFO('goods')" << true;
    QTest::addRow("pragma table_info with schema") << "PRAGMA main.table_info(goods)" << true;
    QTest::addRow("pragma index_list") << "PRAGMA index_list(goods)" << true;
    QTest::addRow("pragma index_info") << "PRAGMA index_info(goods_barcode)" << true;
    QTest::addRow("pragma foreign_key_list") << "PRAGMA foreign_key_list(receipt_lines)" << true;
    QTest::addRow("pragma integrity_check") << "PRAGMA integrity_check(10)" << true;
    QTest::addRow("pragma quick_check") << "PRAGMA quick_check (goods)" << true;
    QTest::addRow("pragma reads, comments around") << "-- x\nPRAGMA /* a */ table_info /* b */ (goods)" << true;
}

// Compares the answer with the table, then has SQLite compile the accepted texts. Nothing is
// executed apart from the schema, since preparing a statement is enough to learn whether it would
// write.
void TestSqlText::readSql()
{
    QFETCH(QString, sql);
    QFETCH(bool, read);
    QCOMPARE(isReadSql(sql), read);
    if (!read)
        return;

    // SQLite itself agrees: every statement of a text taken as reading compiles as read-only.
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(":memory:", &db), SQLITE_OK);
    // The check macros return from the function on failure, so closing is tied to scope. The
    // connection can only close once its statements are finalized, which the loop below takes care
    // of.
    const std::unique_ptr<sqlite3, int (*)(sqlite3 *)> closer(db, sqlite3_close);
    // Gives the tables and the index that many of the texts name, because a text that does not
    // compile ends the loop without being checked.
    QCOMPARE(sqlite3_exec(db,
                 "CREATE TABLE goods (id INTEGER PRIMARY KEY, name TEXT, barcode TEXT);"
                 "CREATE INDEX goods_barcode ON goods(barcode);"
                 "CREATE TABLE receipts (id INTEGER PRIMARY KEY);"
                 "CREATE TABLE receipt_lines (id INTEGER PRIMARY KEY, goods_id INTEGER REFERENCES goods(id));"
                 "CREATE TABLE t (x)",
                 nullptr, nullptr, nullptr),
        SQLITE_OK);
    // The byte array must outlive the loop, as both the current position and the tail that SQLite
    // returns point into it.
    const QByteArray utf8 = sql.toUtf8();
    const char *at = utf8.constData();
    const char *const end = at + utf8.size();
    while (at < end) {
        sqlite3_stmt *statement = nullptr;
        const char *tail = nullptr;
        if (sqlite3_prepare_v2(db, at, int(end - at), &statement, &tail) != SQLITE_OK)
            break; // texts SQLite refuses run nothing at all
        // For a stretch with only blanks, comments or a lone semicolon SQLite reports success but
        // returns no statement, so there is nothing to check or release.
        if (statement) {
            // The flag is read first and the statement finalized before the check, because a
            // failing check leaves the function at once.
            const bool readOnly = sqlite3_stmt_readonly(statement) != 0;
            sqlite3_finalize(statement);
            QVERIFY2(readOnly, at);
        }
        // The tail points just past the statement compiled last, so the next pass takes up the
        // following one until the text is used up.
        at = tail;
    }
}

// Random filters over a real SQLite table: the rows the built WHERE clause selects with its
// bound parameters must be exactly the rows a plain evaluation of the same filter accepts.
namespace {

using Value = QVariant; // invalid = NULL; qint64 or double = number; QString = text

// In-memory twin of a table row. The photo column is missing because no generated condition or
// search is expected to look at it.
struct Row
{
    qint64 id = 0;
    Value qty, name, price, label;
};

// Ranks numbers as 0 and text as 1. An invalid value, which stands for NULL, would also come out
// as 0, so callers have to rule out NULL before comparing.
int storageClass(const Value &v)
{
    return v.typeId() == QMetaType::QString ? 1 : 0;
}

// SQLite's order between a column value and a parameter: numbers before text.
int compareValues(const Value &a, const Value &b)
{
    const int ca = storageClass(a);
    const int cb = storageClass(b);
    // Different kinds are ordered without looking at the content. A qty of 7 against the text
    // "abc" gives -1, so "lt" and "ne" accept the row while "eq" and "gt" do not.
    if (ca != cb)
        return ca < cb ? -1 : 1;
    if (ca == 0) {
        const double x = a.toDouble();
        const double y = b.toDouble();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    // QString compares code units, which agrees with SQLite's default byte order for the ASCII
    // texts generated here.
    const QString x = a.toString();
    const QString y = b.toString();
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Gives the text that LIKE sees for a value, so 12.5 becomes "12.5". A whole number held as a
// double would differ, "5" here against SQLite's "5.0", which is why the generated prices always
// carry a fraction.
QString asText(const Value &v)
{
    if (v.typeId() == QMetaType::Double)
        return QString::number(v.toDouble(), 'g', 15);
    return v.toString();
}

// One condition in two forms: the map handed to the builder and a predicate with the same meaning.
// An empty predicate is not the same as one that returns true, since under "any" the latter would
// let all rows through.
struct Generated
{
    QVariantMap condition;
    std::function<bool(const Row &)> accepts; // empty: the condition filters nothing
};

} // namespace

// Fills a table and a parallel list of rows, then repeatedly draws a filter, runs the built SQL
// and evaluates the same filter in C++. Both sides must arrive at the same ids in the same order.
void TestSqlText::filterMatchesPlainEvaluation()
{
    // The fixed seed makes each run draw the same data, so a failure can be repeated. Adding,
    // removing or reordering a draw changes everything drawn after it.
    QRandomGenerator rng(20261220);
    // Mixes both LIKE wildcards, the backslash, the list separators, a blank and letters in both
    // cases. It stays within ASCII because there SQLite's LIKE and Qt's case-insensitive search
    // agree.
    const QString alphabet = QStringLiteral("aAbB%_\\,; x1");
    auto randomText = [&](int minLength, int maxLength) {
        QString text;
        text.reserve(maxLength); // never a null string: the driver would bind NULL
        // The upper bound of bounded() is exclusive, hence the + 1: for lengths 1 to 6 it draws 0
        // to 5 and adds 1.
        const int length = minLength + int(rng.bounded(maxLength - minLength + 1));
        for (int i = 0; i < length; ++i)
            text.append(alphabet.at(int(rng.bounded(alphabet.size()))));
        return text;
    };

    // A named connection of its own keeps this test off the default one. The in-memory database
    // lives only as long as the connection is open.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("filters"));
    db.setDatabaseName(QStringLiteral(":memory:"));
    QVERIFY(db.open());
    QSqlQuery query(db);
    QVERIFY(query.exec(QStringLiteral("CREATE TABLE goods (id INTEGER PRIMARY KEY, qty INTEGER, name TEXT, price REAL, "
                                      "photo BLOB, \"la\"\"bel\" TEXT)")));

    QList<Row> rows;
    QVERIFY(query.prepare(QStringLiteral("INSERT INTO goods VALUES (?, ?, ?, ?, ?, ?)")));
    for (qint64 id = 1; id <= 300; ++id) {
        Row row;
        row.id = id;
        // One row in seven on average keeps an invalid qty, which is stored as NULL. The others
        // get -5 to 59.
        if (rng.bounded(7) != 0)
            row.qty = qint64(rng.bounded(-5, 60));
        const int nameKind = int(rng.bounded(10)); // 0: NULL, 1: empty text
        if (nameKind == 1)
            row.name = QStringLiteral("");
        else if (nameKind > 1)
            row.name = randomText(1, 6);
        // Fractions of a half or a quarter are exact in binary, so equality tests on prices are
        // reliable, and no price is a whole number, as asText requires.
        if (rng.bounded(10) != 0)
            row.price = double(rng.bounded(100)) + (rng.bounded(2) ? 0.5 : 0.25);
        if (rng.bounded(5) != 0)
            row.label = randomText(0, 3);
        // The photo bytes come from the same alphabet as the search texts but are not kept in the
        // row. If the search looked into the BLOB, it would find rows that the plain evaluation
        // rejects.
        const QByteArray photo = randomText(3, 8).toUtf8();
        // The values are bound in the column order of CREATE TABLE, as the INSERT names no
        // columns. A missing value is passed as a typed null so that it is stored as NULL.
        query.addBindValue(row.id);
        query.addBindValue(row.qty.isValid() ? row.qty : QVariant(QMetaType(QMetaType::LongLong)));
        query.addBindValue(row.name.isValid() ? row.name : QVariant(QMetaType(QMetaType::QString)));
        query.addBindValue(row.price.isValid() ? row.price : QVariant(QMetaType(QMetaType::Double)));
        query.addBindValue(photo);
        query.addBindValue(row.label.isValid() ? row.label : QVariant(QMetaType(QMetaType::QString)));
        QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
        rows.append(row);
    }

    // Names and types are parallel lists, paired by index. The loop below turns them into the
    // column list for the search and the type map for the conditions.
    const QStringList names { QStringLiteral("id"), QStringLiteral("qty"), QStringLiteral("name"),
        QStringLiteral("price"), QStringLiteral("photo"), QStringLiteral("la\"bel") };
    const QStringList types { QStringLiteral("INTEGER"), QStringLiteral("INTEGER"), QStringLiteral("TEXT"),
        QStringLiteral("REAL"), QStringLiteral("BLOB"), QStringLiteral("TEXT") };
    QVariantList columns;
    QMap<QString, QString> columnTypes;
    for (int i = 0; i < names.size(); ++i) {
        columns.append(QVariantMap { { QStringLiteral("name"), names[i] }, { QStringLiteral("type"), types[i] } });
        columnTypes.insert(names[i], types[i]);
    }
    // Whatever is not named falls through to the label, including "ghost". That does no harm to
    // the result because the predicate for "ghost" is discarded before use.
    auto field = [](const Row &row, const QString &column) -> Value {
        if (column == QLatin1String("id"))
            return row.id;
        if (column == QLatin1String("qty"))
            return row.qty;
        if (column == QLatin1String("name"))
            return row.name;
        if (column == QLatin1String("price"))
            return row.price;
        return row.label;
    };

    // A value as typed plus the value the operator meant, for numeric or text columns.
    auto randomValue = [&](bool numeric) -> std::pair<QString, Value> {
        // For text columns the typed value and the meant one are the same, with blanks kept. It
        // has at least one character, so it is never taken as a missing value.
        if (!numeric) {
            const QString text = randomText(1, 3);
            return { text, text };
        }
        // A quarter of the draws give letters, which stay text even against a number column, and a
        // quarter a decimal comma, such as "12,5" meaning 12.5. The rest are whole numbers padded
        // with blanks, such as " 7 " meaning 7.
        switch (rng.bounded(4)) {
        case 0:
            return { QStringLiteral("abc"), QStringLiteral("abc") };
        case 1: {
            const int whole = int(rng.bounded(60));
            return { QStringLiteral("%1,5").arg(whole), whole + 0.5 };
        }
        default: {
            const qint64 n = rng.bounded(-5, 60);
            return { QStringLiteral(" %1 ").arg(n), n };
        }
        }
    };

    const QStringList ops { QStringLiteral("eq"), QStringLiteral("gt"), QStringLiteral("ge"), QStringLiteral("lt"),
        QStringLiteral("le"), QStringLiteral("ne"), QStringLiteral("contains"), QStringLiteral("startsWith"),
        QStringLiteral("endsWith"), QStringLiteral("notContains"), QStringLiteral("in"), QStringLiteral("empty"),
        QStringLiteral("notEmpty"), QStringLiteral("bogus") };
    const QStringList condColumns { QStringLiteral("qty"), QStringLiteral("name"), QStringLiteral("price"),
        QStringLiteral("la\"bel"), QStringLiteral("ghost") };

    // Draws a column and an operation, then builds the typed text and the predicate side by side.
    // The lambdas capture by copy because they are called long after this function has returned.
    auto generate = [&]() -> Generated {
        Generated g;
        const QString column = condColumns.at(int(rng.bounded(condColumns.size())));
        const QString op = ops.at(int(rng.bounded(ops.size())));
        const bool numeric = column == QLatin1String("qty") || column == QLatin1String("price");
        QString text;
        std::function<bool(const Row &)> test;
        const auto has = [=](const Row &r) { return field(r, column).isValid(); };
        // In a number column only NULL is empty, as a number never equals ''. In a text column the
        // empty string counts as well.
        if (op == QLatin1String("empty")) {
            test = [=](const Row &r) { return !has(r) || (!numeric && asText(field(r, column)).isEmpty()); };
        } else if (op == QLatin1String("notEmpty")) {
            test = [=](const Row &r) { return has(r) && (numeric || !asText(field(r, column)).isEmpty()); };
        } else if (op == QLatin1String("in")) {
            QList<Value> items;
            QStringList typed;
            // Chooses between the two kinds of list: semicolons, where items may contain commas,
            // or line breaks, where commas are removed because they would split an item.
            const bool bySemicolon = rng.bounded(2) != 0;
            const int count = int(rng.bounded(4));
            for (int i = 0; i < count; ++i) {
                if (numeric) {
                    const qint64 n = rng.bounded(-5, 60);
                    typed.append(QStringLiteral(" %1").arg(n));
                    items.append(n);
                } else {
                    QString item = randomText(1, 3);
                    item.remove(QLatin1Char(';'));
                    // Commas stay inside the items of a list that a semicolon separates.
                    if (!bySemicolon)
                        item.remove(QLatin1Char(','));
                    typed.append(item);
                    // An item made up only of commas and blanks is typed but not expected, since
                    // it names no value. Other items are expected without the blanks around them.
                    if (!QString(item).remove(QLatin1Char(',')).trimmed().isEmpty())
                        items.append(item.trimmed());
                }
            }
            // The doubled semicolon puts an empty item between each pair, which has to be ignored.
            text = typed.join(bySemicolon ? QStringLiteral(";; ") : QStringLiteral("\n"));
            // A single item has no separator in it, so a comma inside would split it. The closing
            // semicolon keeps "a,b;" as one item.
            if (bySemicolon && typed.size() == 1)
                text += u';';
            // With no usable item the predicate stays empty, matching a builder that skips the
            // condition.
            if (!items.isEmpty())
                test = [=](const Row &r) {
                    if (!has(r))
                        return false;
                    for (const Value &item : items)
                        if (compareValues(field(r, column), item) == 0)
                            return true;
                    return false;
                };
        } else if (op != QLatin1String("bogus")) {
            // Not a structured binding: clang before 16 cannot capture one in a lambda.
            const std::pair<QString, Value> drawn = randomValue(numeric);
            text = drawn.first;
            const Value meant = drawn.second;
            // The shortened "ontains" matches both "contains" and "notContains", whose letter case
            // differs, and "With" covers the two one-sided operations.
            if (op.contains(QLatin1String("ontains")) || op.endsWith(QLatin1String("With"))) {
                const QString needle = text; // LIKE operations take the text as typed
                auto match = [=](const Row &r) {
                    const QString hay = asText(field(r, column));
                    if (op == QLatin1String("startsWith"))
                        return hay.startsWith(needle, Qt::CaseInsensitive);
                    if (op == QLatin1String("endsWith"))
                        return hay.endsWith(needle, Qt::CaseInsensitive);
                    return hay.contains(needle, Qt::CaseInsensitive);
                };
                // A row without a value does not contain the text, so it passes the negated
                // operation, while the positive ones below need a value.
                if (op == QLatin1String("notContains"))
                    test = [=](const Row &r) { return !has(r) || !match(r); };
                else
                    test = [=](const Row &r) { return has(r) && match(r); };
            } else {
                const QString o = op;
                test = [=](const Row &r) {
                    // NULL satisfies none of the comparisons except "ne", in line with the IS NULL
                    // branch of the built SQL.
                    if (!has(r))
                        return o == QLatin1String("ne");
                    const int c = compareValues(field(r, column), meant);
                    if (o == QLatin1String("eq"))
                        return c == 0;
                    if (o == QLatin1String("ne"))
                        return c != 0;
                    if (o == QLatin1String("gt"))
                        return c > 0;
                    if (o == QLatin1String("ge"))
                        return c >= 0;
                    if (o == QLatin1String("lt"))
                        return c < 0;
                    return c <= 0;
                };
            }
        }
        g.condition = cond(column, op, text);
        // About one condition in eight is switched off. Its map keeps the column, operation and
        // value, so the builder has to skip it because of the flag alone.
        if (rng.bounded(8) == 0) {
            g.condition.insert(QStringLiteral("active"), false);
            test = nullptr;
        }
        if (column == QLatin1String("ghost"))
            test = nullptr;
        g.accepts = test;
        return g;
    };

    struct Raw
    {
        QString sql;
        std::function<bool(const Row &)> accepts;
    };
    // Each raw SQL text is paired with a predicate of the same meaning, and the first entry stands
    // for no raw text. The line comment also checks in real SQL that the closing parenthesis stays
    // outside it. NULL fails both comparisons, hence the isValid() tests.
    const QList<Raw> raws {
        { QString(), nullptr },
        { QStringLiteral("qty > 10 -- only the big ones"),
            [](const Row &r) { return r.qty.isValid() && r.qty.toLongLong() > 10; } },
        { QStringLiteral("price < 50 /* cheap */"),
            [](const Row &r) { return r.price.isValid() && r.price.toDouble() < 50; } },
    };

    for (int round = 0; round < 400; ++round) {
        QVariantList conditions;
        QList<std::function<bool(const Row &)>> tests;
        const int count = int(rng.bounded(5));
        for (int i = 0; i < count; ++i) {
            Generated g = generate();
            conditions.append(g.condition);
            // Only conditions that filter something are counted, so skipped ones influence neither
            // the "all" nor the "any" result.
            if (g.accepts)
                tests.append(g.accepts);
        }
        const bool matchAll = rng.bounded(2) == 0;
        QString search;
        // The added blanks must be trimmed away by the builder. The drawn text may itself be
        // blank, in which case no search is expected at all.
        if (rng.bounded(3) == 0)
            search = QStringLiteral(" ") + randomText(1, 2) + QStringLiteral(" ");
        const Raw &raw = raws.at(int(rng.bounded(raws.size())));

        const Filter filter = buildFilter(conditions, matchAll, search, raw.sql, columns, columnTypes);
        QVERIFY(query.prepare(QStringLiteral("SELECT id FROM goods")
            + (filter.whereSql.isEmpty() ? QString() : QStringLiteral(" WHERE ") + filter.whereSql)
            + QStringLiteral(" ORDER BY id")));
        // Parameters are bound in the order of the placeholders. A JSON number becomes a numeric
        // variant and a string a text one, so the kind chosen by the builder reaches SQLite.
        for (const QJsonValue &param : filter.params)
            query.addBindValue(param.toVariant());
        // Collects the conditions, the search and the built SQL for the failure message, as a
        // random round has no row name to identify it.
        const QByteArray context = QJsonDocument(QJsonArray::fromVariantList(conditions)).toJson(QJsonDocument::Compact)
            + " search=" + search.toUtf8() + " where=" + filter.whereSql.toUtf8();
        QVERIFY2(query.exec(), qPrintable(query.lastError().text() + QLatin1Char(' ') + QString::fromUtf8(context)));
        QList<qint64> actual;
        while (query.next())
            actual.append(query.value(0).toLongLong());

        const QString needle = search.trimmed();
        QList<qint64> expected;
        for (const Row &row : std::as_const(rows)) {
            bool ok = true;
            // Without effective conditions the row passes. Going through the loop with an empty
            // list would leave "any" false and reject all rows under that mode.
            if (!tests.isEmpty()) {
                bool any = false;
                bool all = true;
                for (const auto &test : tests) {
                    const bool t = test(row);
                    any = any || t;
                    all = all && t;
                }
                ok = matchAll ? all : any;
            }
            if (ok && !needle.isEmpty()) {
                // The id takes part in the search because it is among the columns passed to the
                // builder, so a search for "1" also finds row 21. NULL values are skipped, as LIKE
                // never matches them.
                bool found = QString::number(row.id).contains(needle, Qt::CaseInsensitive);
                for (const Value &v : { row.qty, row.name, row.price, row.label })
                    found = found || (v.isValid() && asText(v).contains(needle, Qt::CaseInsensitive));
                ok = found;
            }
            if (ok && raw.accepts)
                ok = raw.accepts(row);
            if (ok)
                expected.append(row.id);
        }
        // The rows were added with ascending ids and the query sorts by id, so the two lists can
        // be compared directly.
        QVERIFY2(actual == expected, context.constData());
    }
    // The query still refers to the connection, so it is replaced by an empty one before the
    // database is closed.
    query = QSqlQuery();
    db.close();
}

// Supplies main() with an application object. The generated moc file has to be included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestSqlText)
#include "tst_sqltext.moc"

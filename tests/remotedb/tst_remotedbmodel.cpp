/*
 * Checks a table model that keeps typed edits apart from the loaded JSON rows, covering conversion
 * of typed text, display text, change signals, row errors, column widths and clipboard copies.
 * Most tests fill a fresh model through resetData, switch editing on, change cells with setCell
 * and read the result back through cell, data or rowEdits. Table-driven cases pair a slot with a
 * second one of the same name plus _data. The last test replays random operations on both the
 * model and PlainTable, a deliberately simple second implementation of the same rules, and
 * compares the two after each step.
 */
#include "remotedbmodel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QMap>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

// Columns of type QJsonValue travel through Qt's meta-type system: addColumn registers the type of
// a column and QFETCH reads it back by that type.
Q_DECLARE_METATYPE(QJsonValue)

class TestRemoteDbModel : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds these slots through the meta-object and runs a slot once per row its _data
    // partner adds. The pairing is by name alone, so renaming one of the two means renaming both.
    void typedValueByDeclaredType_data();
    void typedValueByDeclaredType();
    void numericTypes_data();
    void numericTypes();
    void displayTexts_data();
    void displayTexts();
    void shownRealsReadBackExactly_data();
    void shownRealsReadBackExactly();
    void shortRowShowsNullButIsNotNull();
    void rolesAndOutsideIndexes();
    void editability_data();
    void editability();
    void setCellStoresTypedValue_data();
    void setCellStoresTypedValue();
    void setCellBackToLoadedDropsEdit();
    void signalsOfEachOperation_data();
    void signalsOfEachOperation();
    void rowStates();
    void applySavedRowKeepsNewerEdit();
    void removeRowShiftsEditsAndErrors_data();
    void removeRowShiftsEditsAndErrors();
    void keyAndLoadedValues();
    void columnWidths_data();
    void columnWidths();
    void columnWidthLooksAtFiftyRowsOnly();
    void copyLayout_data();
    void copyLayout();
    void copyPutsTextOnClipboard();
    void overlayMatchesPlainReference_data();
    void overlayMatchesPlainReference();
};

namespace {

// Text that does not parse gives a null document, whose array is empty. A typo in a literal
// therefore shows up as a model without rows, not as a parse error.
QJsonArray rowsFromJson(const char *json)
{
    return QJsonDocument::fromJson(json).array();
}

// Text that does not parse yields an Undefined value, because at(0) of an empty array is
// Undefined; that is different from a JSON null.
QJsonValue jsonValue(const char *json)
{
    // Wrapped, so that scalars parse too.
    return QJsonDocument::fromJson(QByteArray("[") + json + "]").array().at(0);
}

/// A table with a text, an integer, a real, an untyped and a BLOB column, three rows.
void fillSample(RemoteDbModel &model)
{
    // Many tests count on these exact cells. The last column holds three different cases: a blob
    // with its data in row 0, a blob known only by its size in row 1, and a plain NULL in row 2.
    // Row 2 also has the whole number 2 in the REAL column.
    model.resetData({ "name", "qty", "price", "note", "pic" },
        rowsFromJson(R"([["tea", 2, 1.5, null, {"$blob": "AQID"}],
                         ["milk", 1, 0.1, "x", {"$blob": null, "size": 10}],
                         ["bread", 3, 2, "y", null]])"),
        { "TEXT", "INTEGER", "REAL", "", "BLOB" });
    // Without this setCell refuses each cell, so tests that check the read-only state switch it
    // off again after filling.
    model.setEditable(true);
}

} // namespace

namespace {

/// Signal names in order of emission, with the range and roles of dataChanged.
class SignalLog : public QObject
{
public:
    // Create the log after the model has been prepared, or the signals of the preparation are
    // recorded too. The log is the context object of its connections, so they end when it is
    // destroyed, and with both objects in one thread the lambdas run during the emission, which
    // makes the order of entries the order of the signals.
    explicit SignalLog(RemoteDbModel *model)
    {
        // The range is written as row,column of both corners, then one " r" part for each role.
        // For example, cells 0,0 to 2,4 with role 259 give "data 0,0-2,4 r259". An empty role
        // list, which in Qt means that all roles may have changed, leaves no suffix.
        connect(model, &RemoteDbModel::dataChanged, this,
            [this](const QModelIndex &from, const QModelIndex &to, const QList<int> &roles) {
                QString text = QStringLiteral("data %1,%2-%3,%4")
                                   .arg(from.row())
                                   .arg(from.column())
                                   .arg(to.row())
                                   .arg(to.column());
                for (int role : roles)
                    text += QStringLiteral(" r%1").arg(role);
                entries.append(text);
            });
        // The remaining signals are logged by a fixed word, as only their order and number matter
        // to the comparison.
        connect(model, &RemoteDbModel::editsChanged, this, [this] { entries.append("edits"); });
        connect(model, &RemoteDbModel::sizeChanged, this, [this] { entries.append("size"); });
        connect(model, &RemoteDbModel::revisionChanged, this, [this] { entries.append("revision"); });
        connect(model, &RemoteDbModel::modelReset, this, [this] { entries.append("reset"); });
        // The parent index is dropped, since a table has only top-level rows. Both ends of the
        // range are inclusive: removing row 0 gives "removed 0-0".
        connect(model, &RemoteDbModel::rowsRemoved, this, [this](const QModelIndex &, int first, int last) {
            entries.append(QStringLiteral("removed %1-%2").arg(first).arg(last));
        });
        connect(model, &RemoteDbModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
            entries.append(QStringLiteral("inserted %1-%2").arg(first).arg(last));
        });
    }

    // Public, so that a test can empty it just before the step it wants to observe.
    QStringList entries;
};

} // namespace

// Rows give the declared column type, the text as typed and the JSON value that should come out.
// Text that cannot be read as a number is kept as text instead of being refused.
void TestRemoteDbModel::typedValueByDeclaredType_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QJsonValue>("expected");

    QTest::newRow("integer with spaces") << "INTEGER"
                                         << " 42 " << QJsonValue(42);
    QTest::newRow("negative integer") << "int"
                                      << "-7" << QJsonValue(-7);
    // 9007199254740993 is 2^53 + 1, the first positive integer a double cannot hold; parsed as a
    // double it would come out as 9007199254740992.
    QTest::newRow("64-bit integer keeps every digit") << "INTEGER"
                                                      << "9007199254740993" << QJsonValue(qint64(9007199254740993LL));
    // A comma is accepted as the decimal separator, so 1,5 becomes the number 1.5.
    QTest::newRow("comma decimal in REAL") << "REAL"
                                           << "1,5" << QJsonValue(1.5);
    QTest::newRow("point decimal in NUMERIC") << "NUMERIC"
                                              << "2.25" << QJsonValue(2.25);
    QTest::newRow("exponent") << "DOUBLE"
                              << "1e3" << QJsonValue(1000.0);
    // Spaces are ignored only while a number is looked for. When none is found, the original text
    // is kept with its spaces, as a text value may need them.
    QTest::newRow("letters in INTEGER stay text, untrimmed") << "INTEGER"
                                                             << " abc " << QJsonValue(" abc ");
    QTest::newRow("no type: integer") << ""
                                      << "42" << QJsonValue(42);
    // Empty text becomes neither 0 nor NULL; NULL has its own spelling in setCell.
    QTest::newRow("no type: empty text stays text") << ""
                                                    << "" << QJsonValue("");
    // A text type switches number parsing off, so digits such as leading zeros would survive. The
    // same 42 under an empty type becomes a number.
    QTest::newRow("VARCHAR keeps text") << "VARCHAR(10)"
                                        << "42" << QJsonValue("42");
    QTest::newRow("lower-case text type") << "text"
                                          << " 42" << QJsonValue(" 42");
    QTest::newRow("CLOB keeps text") << "CLOB"
                                     << "1,5" << QJsonValue("1,5");
    QTest::newRow("BLOB keeps text") << "BLOB"
                                     << "7" << QJsonValue("7");
    // Only the look of the text decides here: eight digits are a valid integer, while the dashes
    // in the next case prevent a number.
    QTest::newRow("date type parses numbers") << "DATETIME"
                                              << "20240101" << QJsonValue(20240101);
    QTest::newRow("date type keeps dates as text") << "DATE"
                                                   << "2024-01-01" << QJsonValue("2024-01-01");
    QTest::newRow("two commas are no number") << "REAL"
                                              << "1,2,3" << QJsonValue("1,2,3");
    // JSON cannot carry them: they would arrive at the terminal as null.
    QTest::newRow("infinity stays text") << "REAL"
                                         << "inf" << QJsonValue("inf");
    QTest::newRow("NaN stays text") << "REAL"
                                    << "nan" << QJsonValue("nan");
    // 1e999 lies far above the largest double, about 1.8e308, so parsing it would give infinity.
    QTest::newRow("overflowing real stays text") << "REAL"
                                                 << "1e999" << QJsonValue("1e999");
}

void TestRemoteDbModel::typedValueByDeclaredType()
{
    QFETCH(QString, type);
    QFETCH(QString, text);
    QFETCH(QJsonValue, expected);
    const QJsonValue value = typedValue(type, text);
    // Equality is not enough on its own: QJsonValue compares an integer with a real as doubles, so
    // 9007199254740993 would still equal its rounded real. The serialised bytes compared below do
    // tell the two apart.
    QCOMPARE(value, expected);
    // Integers must stay integers on the wire ("42", not "42.0").
    QCOMPARE(QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact),
        QJsonDocument(QJsonArray { expected }).toJson(QJsonDocument::Compact));
}

// Sets two rules side by side that are easy to confuse: isNumericType judges the declared type,
// while typedValue decides what becomes of a typed text. They differ for an empty type and for
// DATETIME, so one cannot be replaced by the other.
void TestRemoteDbModel::numericTypes_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("numeric");
    QTest::addColumn<bool>("typedAsNumber"); // what typedValue makes of the text "42"

    QTest::newRow("INTEGER") << "INTEGER" << true << true;
    QTest::newRow("bigint, lower case") << "bigint" << true << true;
    QTest::newRow("REAL") << "REAL" << true << true;
    QTest::newRow("DOUBLE PRECISION") << "DOUBLE PRECISION" << true << true;
    QTest::newRow("FLOAT") << "FLOAT" << true << true;
    // The length or precision in brackets does not disturb the recognition of the name.
    QTest::newRow("NUMERIC(10,2)") << "NUMERIC(10,2)" << true << true;
    QTest::newRow("DECIMAL") << "DECIMAL" << true << true;
    QTest::newRow("BOOLEAN") << "BOOLEAN" << true << true;
    // Numbers typed into these are still sent as numbers, but a filter on them searches text.
    QTest::newRow("no type") << "" << false << true;
    QTest::newRow("DATETIME") << "DATETIME" << false << true;
    QTest::newRow("TEXT") << "TEXT" << false << false;
    QTest::newRow("VARCHAR(10)") << "VARCHAR(10)" << false << false;
    QTest::newRow("BLOB") << "BLOB" << false << false;
    // Both rules read the name, not the meaning: "POINT" holds "INT".
    QTest::newRow("POINT") << "POINT" << true << true;
}

void TestRemoteDbModel::numericTypes()
{
    QFETCH(QString, type);
    QTEST(isNumericType(type), "numeric");
    // QJsonValue has a single number type, so isDouble is true for integers as well. A false here
    // means that the text stayed a string.
    QTEST(typedValue(type, QStringLiteral("42")).isDouble(), "typedAsNumber");
}

// The input is JSON source, not a ready value, because integers and reals of the same size are
// told apart while parsing. The expected text serves for showing, editing and the cell map alike.
void TestRemoteDbModel::displayTexts_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("text");

    QTest::newRow("null") << QByteArray("null") << "NULL";
    QTest::newRow("true") << QByteArray("true") << "1";
    QTest::newRow("false") << QByteArray("false") << "0";
    QTest::newRow("integer") << QByteArray("42") << "42";
    QTest::newRow("negative") << QByteArray("-5") << "-5";
    // A real without a fraction is shown like an integer, with no trailing ".0".
    QTest::newRow("whole double") << QByteArray("3.0") << "3";
    QTest::newRow("zero") << QByteArray("0") << "0";
    // The sign of a negative zero is dropped, so it looks the same as an ordinary zero.
    QTest::newRow("negative zero") << QByteArray("-0.0") << "0";
    QTest::newRow("big integer keeps its digits") << QByteArray("9007199254740993") << "9007199254740993";
    QTest::newRow("int64 max") << QByteArray("9223372036854775807") << "9223372036854775807";
    // 1e19 is above the int64 maximum of about 9.22e18, so it cannot take the integer path and is
    // shown in exponent form.
    QTest::newRow("beyond int64 is a real") << QByteArray("1e19") << "1e+19";
    QTest::newRow("0.1 in its shortest form") << QByteArray("0.1") << "0.1";
    QTest::newRow("1.5") << QByteArray("1.5") << "1.5";
    // Exponents have at least two digits, hence 1e-07 and not 1e-7.
    QTest::newRow("small real") << QByteArray("1e-7") << "1e-07";
    QTest::newRow("money") << QByteArray("4454.61") << "4454.61";
    QTest::newRow("negative money") << QByteArray("-89.9") << "-89.9";
    // Reals use the shortest text that reads back as the same double. Rounding this one to 0.3
    // would name a different double, so all 17 digits are shown.
    QTest::newRow("sum that is not 0.3 keeps its digits") << QByteArray("0.30000000000000004") << "0.30000000000000004";
    QTest::newRow("seventeen digits needed") << QByteArray("1234567.8901234567") << "1234567.8901234567";
    QTest::newRow("large real") << QByteArray("1.5e300") << "1.5e+300";
    QTest::newRow("smallest subnormal") << QByteArray("5e-324") << "5e-324";
    QTest::newRow("string unchanged") << QByteArray(R"("a\nb\tc")") << "a\nb\tc";
    // A string that happens to read null is ordinary text: it stays in lower case and does not
    // count as NULL.
    QTest::newRow("text NULL stays text") << QByteArray(R"("null")") << "null";
    // The byte count follows from the base64 length: four characters carry three bytes.
    QTest::newRow("blob of three bytes") << QByteArray(R"({"$blob": "AQID"})") << "<BLOB 3 байт>";
    // One padding character takes one byte off: 4 characters give 3 bytes, less 1 leaves 2.
    QTest::newRow("blob padded") << QByteArray(R"({"$blob": "AQI="})") << "<BLOB 2 байт>";
    // Line breaks inside the base64 text are not counted: 8 real characters give 6 bytes.
    QTest::newRow("blob with line breaks") << QByteArray(R"({"$blob": "AQID\nBAUG"})") << "<BLOB 6 байт>";
    QTest::newRow("empty blob") << QByteArray(R"({"$blob": ""})") << "<BLOB 0 байт>";
    // When $blob is not a string there is no data to measure, so the number in size is shown; if
    // that is absent as well, the count is 0.
    QTest::newRow("blob by size") << QByteArray(R"({"$blob": null, "size": 1048576})") << "<BLOB 1048576 байт>";
    QTest::newRow("blob true by size") << QByteArray(R"({"$blob": true, "size": 5})") << "<BLOB 5 байт>";
    QTest::newRow("blob without size") << QByteArray(R"({"$blob": 1})") << "<BLOB 0 байт>";
    // An array is no cell value the model knows, so its text is empty.
    QTest::newRow("array") << QByteArray("[1, 2]") << "";
}

void TestRemoteDbModel::displayTexts()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, text);
    RemoteDbModel model;
    // One row with one column, and no declared types: the display text depends on the value alone.
    model.resetData({ "v" }, QJsonArray { QJsonArray { jsonValue(json.constData()) } }, {});
    QCOMPARE(model.data(model.index(0, 0), Qt::DisplayRole).toString(), text);
    QCOMPARE(model.data(model.index(0, 0), Qt::EditRole).toString(), text);
    QCOMPARE(model.cell(0, 0).value("text").toString(), text);
    // Only a JSON null counts as NULL. The quoted string "null" must give false although it is
    // spelled the same, which is why the raw source is compared.
    QCOMPARE(model.data(model.index(0, 0), RemoteDbModel::IsNullRole).toBool(), json == "null");
}

// These doubles need between 3 and 17 digits. A fixed number of digits would either lose part of
// 0.1 + 0.2 or show 89.9 with a tail of noise.
void TestRemoteDbModel::shownRealsReadBackExactly_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::addRow("money") << 4454.61 << "4454.61";
    QTest::addRow("price") << 89.9 << "89.9";
    QTest::addRow("sum of tenths") << 0.1 + 0.2 << "0.30000000000000004";
    QTest::addRow("third") << 1.0 / 3.0 << "0.3333333333333333";
    QTest::addRow("tiny") << 1.25e-9 << "1.25e-09";
}

void TestRemoteDbModel::shownRealsReadBackExactly()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    RemoteDbModel model;
    // The value goes in as a double without passing through JSON text, so the comparison below is
    // with the very same bits.
    model.resetData({ "id", "price" }, QJsonArray { QJsonArray { 1, value } }, { "INTEGER", "REAL" });
    model.setEditable(true);
    QCOMPARE(model.cell(0, 1).value("text").toString(), text);
    int copied = 0;
    QCOMPARE(model.copyText({ model.index(0, 1) }, &copied), text);
    // The copied real must carry the same text inside a block as it does alone; the tab separates
    // it from the id.
    QCOMPARE(model.copyText({ model.index(0, 0), model.index(0, 1) }, &copied), "1\t" + text);
    // Confirming the shown text unchanged is no edit: it reads back as the very same double.
    QVERIFY(model.setCell(0, 1, text));
    // setCell answered true although nothing was stored: the result tells whether the cell takes
    // edits, not whether anything changed.
    QVERIFY(!model.hasEdits());
    QCOMPARE(model.loadedValue(0, "price").toDouble(), value);
    // A changed digit is an edit and leaves with the exact double typed.
    QVERIFY(model.setCell(0, 1, "1" + text));
    // Prefixing a digit changes the number in each row, for example 4454.61 to 14454.61 and
    // 1.25e-09 to 11.25e-09.
    QCOMPARE(model.rowEdits(0).value("price").toDouble(), ("1" + text).toDouble());
}

// The first row has one value for two columns, the second is the bare number 7. A value absent
// from the row is Undefined, not null: it is displayed as NULL, yet isNull stays false.
void TestRemoteDbModel::shortRowShowsNullButIsNotNull()
{
    RemoteDbModel model;
    model.resetData({ "a", "b" }, rowsFromJson(R"([[1], 7])"), {});
    QCOMPARE(model.rows(), 2);
    QCOMPARE(model.cell(0, 1).value("text").toString(), "NULL");
    QCOMPARE(model.cell(0, 1).value("isNull").toBool(), false);
    // An element that is no array is an empty row.
    QCOMPARE(model.cell(1, 0).value("text").toString(), "NULL");
    QVERIFY(model.loadedValue(0, "b").isUndefined());
}

void TestRemoteDbModel::rolesAndOutsideIndexes()
{
    RemoteDbModel model;
    fillSample(model);
    // The names are how QML delegates reach the roles, and the numbers 257 to 260 follow
    // Qt::UserRole, which is 256. Changing either breaks the users of the model. A size of 6 also
    // shows that unused default roles such as toolTip are not offered.
    const QHash<int, QByteArray> names = model.roleNames();
    QCOMPARE(names.size(), 6);
    QCOMPARE(names.value(0), "display");
    QCOMPARE(names.value(2), "edit");
    QCOMPARE(names.value(257), "isNull");
    QCOMPARE(names.value(258), "isEdited");
    QCOMPARE(names.value(259), "isEditable");
    QCOMPARE(names.value(260), "rowError");

    QVERIFY(!model.data(model.index(0, 0), Qt::ToolTipRole).isValid());
    QVERIFY(!model.data(QModelIndex(), Qt::DisplayRole).isValid());
    QVERIFY(!model.data(model.index(3, 0), Qt::DisplayRole).isValid());
    // A position outside the table gives an empty map, so a caller can tell it from a real cell,
    // which has all five keys even when it is NULL.
    QVERIFY(model.cell(-1, 0).isEmpty());
    QVERIFY(model.cell(0, 5).isEmpty());
    QCOMPARE(model.cell(0, 0).keys(), (QStringList { "error", "isEditable", "isEdited", "isNull", "text" }));
    // A row that does not exist reports 0, the same as a row without edits or errors.
    QCOMPARE(model.rowState(99), 0);
    QCOMPARE(model.flags(model.index(0, 9)), Qt::NoItemFlags);
    QCOMPARE(model.flags(QModelIndex()), Qt::NoItemFlags);

    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), "qty");
    QCOMPARE(model.headerData(9, Qt::Horizontal).toString(), "");
    // Row headers count from 1 while model rows count from 0.
    QCOMPARE(model.headerData(0, Qt::Vertical).toInt(), 1);
    QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
    QCOMPARE(model.columnType(2), "REAL");
    QCOMPARE(model.columnType(7), "");
    // A cell has no children. A table model has to answer 0 for a valid parent, or tree-aware
    // views would take each cell for a nested table.
    QCOMPARE(model.rowCount(model.index(0, 0)), 0);
    QCOMPARE(model.columnCount(model.index(0, 0)), 0);

    // Writing goes through for the edit role and also for the display role; other roles and
    // invalid indexes are refused and leave the earlier edit in place. The text "5" arrives as the
    // number 5 because qty is an INTEGER column.
    QVERIFY(model.setData(model.index(0, 1), "5", Qt::EditRole));
    QCOMPARE(model.rowEdits(0), (QJsonObject { { "qty", 5 } }));
    QVERIFY(model.setData(model.index(0, 1), "6", Qt::DisplayRole));
    QVERIFY(!model.setData(model.index(0, 1), "7", Qt::ToolTipRole));
    QVERIFY(!model.setData(QModelIndex(), "7", Qt::EditRole));
    QCOMPARE(model.rowEdits(0), (QJsonObject { { "qty", 6 } }));
    QCOMPARE(model.data(model.index(0, 1), RemoteDbModel::IsEditedRole).toBool(), true);
    QCOMPARE(model.data(model.index(0, 0), RemoteDbModel::IsEditedRole).toBool(), false);
    model.setRowError(0, "нет строки");
    // An error belongs to the whole row, so it can be read from any of its cells; two different
    // columns are tried here.
    QCOMPARE(model.data(model.index(0, 4), RemoteDbModel::RowErrorRole).toString(), "нет строки");
    QCOMPARE(model.cell(0, 2).value("error").toString(), "нет строки");
}

// A cell takes edits when the model is editable, its column is not hidden and its loaded value is
// no blob. The declared type does not matter: a NULL in the BLOB column can be edited, a blob in
// the same column cannot.
void TestRemoteDbModel::editability_data()
{
    QTest::addColumn<bool>("editable");
    QTest::addColumn<QStringList>("hidden");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("expected");

    QTest::newRow("text cell") << true << QStringList() << 0 << 0 << true;
    QTest::newRow("model not editable") << false << QStringList() << 0 << 0 << false;
    QTest::newRow("NULL cell") << true << QStringList() << 0 << 3 << true;
    QTest::newRow("blob by data") << true << QStringList() << 0 << 4 << false;
    QTest::newRow("blob by size") << true << QStringList() << 1 << 4 << false;
    QTest::newRow("NULL in blob column") << true << QStringList() << 2 << 4 << true;
    QTest::newRow("hidden column") << true << QStringList { "qty" } << 0 << 1 << false;
    // Hidden names are compared exactly, so QTY does not hide qty.
    QTest::newRow("hidden is case-sensitive") << true << QStringList { "QTY" } << 0 << 1 << true;
}

void TestRemoteDbModel::editability()
{
    QFETCH(bool, editable);
    QFETCH(QStringList, hidden);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(bool, expected);
    RemoteDbModel model;
    fillSample(model);
    model.setEditable(editable);
    model.setHiddenColumns(hidden);
    // Being part of the key does not lock a column: the first case edits name and expects success.
    model.setKeyColumns({ "name" });
    const QModelIndex index = model.index(row, column);
    QCOMPARE(model.data(index, RemoteDbModel::IsEditableRole).toBool(), expected);
    QCOMPARE(model.cell(row, column).value("isEditable").toBool(), expected);
    QCOMPARE(model.flags(index).testFlag(Qt::ItemIsEditable), expected);
    QVERIFY(model.flags(index).testFlag(Qt::ItemIsSelectable));
    QVERIFY(model.flags(index).testFlag(Qt::ItemIsEnabled));
    // "zz" differs from all the sample values, so an accepted write must leave an edit behind.
    // That lets one expected flag check both the answer and the stored state.
    QCOMPARE(model.setCell(row, column, "zz"), expected);
    QCOMPARE(model.hasEdits(), expected);
}

// Only the exact upper-case word NULL stands for SQL NULL, whatever the column type. Another case
// or an added space makes it ordinary text, which is then converted by the column type.
void TestRemoteDbModel::setCellStoresTypedValue_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QJsonValue>("stored");

    QTest::newRow("NULL in TEXT is SQL NULL") << 0 << "NULL" << QJsonValue(QJsonValue::Null);
    QTest::newRow("null in TEXT is a word") << 0 << "null" << QJsonValue("null");
    QTest::newRow(" NULL with a space is text") << 0 << " NULL" << QJsonValue(" NULL");
    QTest::newRow("integer with spaces") << 1 << " 42 " << QJsonValue(42);
    QTest::newRow("NULL in INTEGER") << 1 << "NULL" << QJsonValue(QJsonValue::Null);
    QTest::newRow("letters in INTEGER") << 1 << "abc" << QJsonValue("abc");
    QTest::newRow("comma real") << 2 << "1,5" << QJsonValue(1.5);
    QTest::newRow("untyped integer") << 3 << "42" << QJsonValue(42);
}

void TestRemoteDbModel::setCellStoresTypedValue()
{
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(QJsonValue, stored);
    RemoteDbModel model;
    fillSample(model);
    // Row 2 is used because none of these results equals its loaded value; a match would be
    // dropped as no edit and rowEdits would have nothing to return.
    QVERIFY(model.setCell(2, column, text));
    QCOMPARE(model.rowEdits(2).value(model.columns().at(column)), stored);
    QCOMPARE(model.cell(2, column).value("isNull").toBool(), stored.isNull());
    QCOMPARE(model.cell(2, column).value("isEdited").toBool(), true);
    // The loaded value is untouched.
    QCOMPARE(model.loadedValue(2, "name"), QJsonValue("bread"));
}

// An edit exists only while it differs from the loaded value. Typing the loaded value again
// removes it, so a save never sends a column that did not change.
void TestRemoteDbModel::setCellBackToLoadedDropsEdit()
{
    RemoteDbModel model;
    fillSample(model);
    QVERIFY(model.setCell(0, 1, "5"));
    QVERIFY(model.setCell(1, 1, "5"));
    QVERIFY(model.setCell(1, 0, "cream"));
    // Three edits on two rows count as 2: rows are counted, not cells.
    QCOMPARE(model.editedRowCount(), 2);
    QCOMPARE(model.editedRows(), (QList<int> { 0, 1 }));

    // The loaded value 2 typed back: the row's only edit goes, and with it the row.
    QVERIFY(model.setCell(0, 1, "2"));
    QCOMPARE(model.editedRowCount(), 1);
    QCOMPARE(model.cell(0, 1).value("isEdited").toBool(), false);
    QCOMPARE(model.rowState(0), int(RemoteDbModel::RowClean));

    // 1.0 equals the loaded integer 1 as a JSON value.
    QVERIFY(model.setCell(1, 1, "1.0"));
    // Dropping the edit of qty leaves the edit of name in the same row alone.
    QCOMPARE(model.rowEdits(1), (QJsonObject { { "name", "cream" } }));
    QVERIFY(model.setCell(1, 0, "milk"));
    QVERIFY(!model.hasEdits());
    QCOMPARE(model.editedRowCount(), 0);
}

// Listeners depend on the order of signals as well as on their number, so full lists are compared.
// An operation that changes nothing must stay silent and leave revision alone; otherwise bindings
// would be evaluated again for nothing.
void TestRemoteDbModel::signalsOfEachOperation_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("revisionStep");

    // Before each operation: row 0 has an edit of qty, row 1 one of name, row 1 an error.
    QTest::newRow("setCell changes") << "set 2 0 rye" << QStringList { "data 2,0-2,0", "edits", "revision" } << 1;
    // 9 is already the current value through the prepared edit, so it is accepted without a
    // signal.
    QTest::newRow("setCell to current value") << "set 0 1 9" << QStringList {} << 0;
    QTest::newRow("setCell refused") << "set 0 4 x" << QStringList {} << 0;
    // Name is the only edit of row 1, so reverting it removes the row's error too. That alters all
    // cells of the row, hence the range from column 0 to 4.
    QTest::newRow("revertCell, edits left") << "revert 1 0" << QStringList { "data 1,0-1,4", "revision", "edits" } << 1;
    // The first step gives row 0 a second edit. After the revert its qty edit is still there, the
    // row keeps its state and a single cell is reported.
    QTest::newRow("revertCell of a row with two edits")
        << "set 0 0 x; revert 0 0" << QStringList { "data 0,0-0,0", "revision", "edits" } << 1;
    QTest::newRow("revertCell of an unedited cell") << "revert 2 0" << QStringList {} << 0;
    QTest::newRow("revertCell outside the columns") << "revert 0 9" << QStringList {} << 0;
    QTest::newRow("discardEdits") << "discard" << QStringList { "data 0,0-2,4", "edits", "revision" } << 1;
    // The second discard finds neither edits nor errors and does nothing.
    QTest::newRow("discardEdits twice") << "discard; discard" << QStringList {} << 0;
    QTest::newRow("applySavedRow") << "saved 0" << QStringList { "data 0,0-0,4", "revision", "edits" } << 1;
    QTest::newRow("applySavedRow outside") << "saved 7" << QStringList {} << 0;
    QTest::newRow("setRowError") << "error 2" << QStringList { "data 2,0-2,4", "revision" } << 1;
    QTest::newRow("setRowError outside") << "error -1" << QStringList {} << 0;
    QTest::newRow("removeRow") << "remove 0" << QStringList { "removed 0-0", "size", "edits", "revision" } << 1;
    QTest::newRow("removeRow outside") << "remove 3" << QStringList {} << 0;
    // Three rows are loaded, so the two new ones become 3 and 4. Appending leaves existing cells
    // as they were, and revision does not move.
    QTest::newRow("appendRows") << "append 2" << QStringList { "inserted 3-4", "size" } << 0;
    QTest::newRow("appendRows empty") << "append 0" << QStringList {} << 0;
    // Only the editable role (259) is named, so views need not fetch the texts again.
    QTest::newRow("setEditable off") << "editable 0" << QStringList { "data 0,0-2,4 r259", "revision" } << 1;
    QTest::newRow("setEditable unchanged") << "editable 1" << QStringList {} << 0;
    // A reset announces everything at once, so no separate dataChanged or row signals follow.
    QTest::newRow("resetData") << "reset" << QStringList { "reset", "size", "edits", "revision" } << 1;
    QTest::newRow("clear") << "clear" << QStringList { "reset", "size", "edits", "revision" } << 1;
}

void TestRemoteDbModel::signalsOfEachOperation()
{
    QFETCH(QString, operation);
    QFETCH(QStringList, expected);
    QFETCH(int, revisionStep);
    RemoteDbModel model;
    fillSample(model);
    QVERIFY(model.setCell(0, 1, "9"));
    QVERIFY(model.setCell(1, 0, "cream"));
    model.setRowError(1, "failed");
    // Connected only after the preparation, so its three changes stay out of the log.
    SignalLog log(&model);
    const QStringList steps = operation.split("; ");
    // Only the last step is recorded.
    for (int i = 0; i < steps.size(); ++i) {
        const QStringList words = steps.at(i).split(' ');
        if (i == steps.size() - 1)
            log.entries.clear();
        // Taken before each step, though compared only after the last, so the difference covers
        // that one operation.
        const int revision = model.revision();
        const QString &op = words.at(0);
        if (op == "set")
            model.setCell(words.at(1).toInt(), words.at(2).toInt(), words.at(3));
        else if (op == "revert")
            model.revertCell(words.at(1).toInt(), words.at(2).toInt());
        else if (op == "discard")
            model.discardEdits();
        else if (op == "saved")
            model.applySavedRow(words.at(1).toInt(), { { "qty", 9 } });
        else if (op == "error")
            model.setRowError(words.at(1).toInt(), "x");
        else if (op == "remove")
            model.removeRow(words.at(1).toInt());
        else if (op == "append") {
            // Rows shorter than the five columns are enough here, as only the signals are looked
            // at.
            QJsonArray rows;
            for (int r = 0; r < words.at(1).toInt(); ++r)
                rows.append(QJsonArray { "more", r });
            model.appendRows(rows);
        } else if (op == "editable")
            model.setEditable(words.at(1) == "1");
        else if (op == "reset")
            model.resetData({ "a" }, rowsFromJson("[[1]]"), {});
        else if (op == "clear")
            model.clear();
        if (i == steps.size() - 1)
            QCOMPARE(model.revision() - revision, revisionStep);
    }
    // Comparing the complete list also proves that no further signal was sent.
    QCOMPARE(log.entries, expected);
}

// A row is clean, edited or failed, and failed wins over edited. Here an error is followed through
// further edits, reverts, a save and a discard.
void TestRemoteDbModel::rowStates()
{
    RemoteDbModel model;
    fillSample(model);
    QVERIFY(model.setCell(0, 0, "a"));
    QCOMPARE(model.rowState(0), int(RemoteDbModel::RowEdited));
    // The state depends on whether an error was set, not on its text.
    model.setRowError(0, "");
    QCOMPARE(model.rowState(0), int(RemoteDbModel::RowFailed)); // even an empty text

    // A row can fail without having any edits.
    model.setRowError(2, "no edits");
    QCOMPARE(model.rowState(2), int(RemoteDbModel::RowFailed));
    QCOMPARE(model.rowError(2), "no edits");

    // A further edit keeps the error; reverting the last edit removes it.
    QVERIFY(model.setCell(0, 1, "8"));
    QCOMPARE(model.rowState(0), int(RemoteDbModel::RowFailed));
    // One edit is still left, so the error stays; only the next revert, which takes the last edit,
    // clears it.
    model.revertCell(0, 1);
    QCOMPARE(model.rowState(0), int(RemoteDbModel::RowFailed));
    model.revertCell(0, 0);
    QCOMPARE(model.rowState(0), int(RemoteDbModel::RowClean));
    QCOMPARE(model.rowError(0), "");

    // A saved row loses its error, discard loses them all.
    model.applySavedRow(2, {});
    QCOMPARE(model.rowState(2), int(RemoteDbModel::RowClean));
    model.setRowError(1, "x");
    model.discardEdits();
    QCOMPARE(model.rowState(1), int(RemoteDbModel::RowClean));
}

// A save runs while the user goes on typing. The saved values become the loaded ones, and an edit
// is dropped only if it equals what was saved; anything typed later survives as an edit against
// the new loaded value.
void TestRemoteDbModel::applySavedRowKeepsNewerEdit()
{
    RemoteDbModel model;
    fillSample(model);
    QVERIFY(model.setCell(0, 0, "green tea"));
    QVERIFY(model.setCell(0, 1, "4"));
    const QJsonObject sent = model.rowEdits(0);
    // Typed while the save was under way.
    QVERIFY(model.setCell(0, 1, "5"));
    model.setRowError(0, "old error");
    // The edit of name equals its saved value and goes. For qty 4 was saved but 5 is the current
    // edit, so 4 becomes the loaded value and 5 stays. The unknown column is ignored and adds no
    // column.
    model.applySavedRow(0, QJsonObject { { "name", "green tea" }, { "qty", 4 }, { "nosuch", 1 } });
    Q_UNUSED(sent);
    QCOMPARE(model.loadedValue(0, "name"), QJsonValue("green tea"));
    QCOMPARE(model.loadedValue(0, "qty"), QJsonValue(4));
    QCOMPARE(model.rowEdits(0), (QJsonObject { { "qty", 5 } }));
    // The old error is gone while an edit remains, so the row counts as edited and no longer as
    // failed.
    QCOMPARE(model.rowState(0), int(RemoteDbModel::RowEdited));
    QCOMPARE(model.columns().size(), 5);

    // A short row grows to take a saved value.
    RemoteDbModel shortRows;
    // The row has only index 0, yet the saved value belongs at index 2. It has to be extended up
    // to there before the value can be stored.
    shortRows.resetData({ "a", "b", "c" }, rowsFromJson("[[1]]"), {});
    shortRows.setEditable(true);
    QVERIFY(shortRows.setCell(0, 2, "3"));
    shortRows.applySavedRow(0, { { "c", 3 } });
    QCOMPARE(shortRows.loadedValue(0, "c"), QJsonValue(3));
    QVERIFY(!shortRows.hasEdits());
}

// Edits and errors are tied to row numbers. After a removal the entries of that row must go and
// those further down move up by one; otherwise an edit would be saved to the wrong row.
void TestRemoteDbModel::removeRowShiftsEditsAndErrors_data()
{
    QTest::addColumn<QList<int>>("edited");
    QTest::addColumn<QList<int>>("failed");
    QTest::addColumn<int>("removed");
    QTest::addColumn<QList<int>>("editedAfter");
    QTest::addColumn<QList<int>>("failedAfter");

    // Removing row 3 drops its edit, leaves row 2 alone and moves row 5 to 4, together with its
    // error.
    QTest::newRow("middle row with edits")
        << QList<int> { 2, 3, 5 } << QList<int> { 5 } << 3 << QList<int> { 2, 4 } << QList<int> { 4 };
    QTest::newRow("first row") << QList<int> { 0, 1 } << QList<int> { 0, 6 } << 0 << QList<int> { 0 }
                               << QList<int> { 5 };
    QTest::newRow("last row") << QList<int> { 6 } << QList<int> { 1 } << 6 << QList<int> {} << QList<int> { 1 };
    // The removed row has no entries itself, but row 4 still has to become 3.
    QTest::newRow("unedited row between")
        << QList<int> { 1, 4 } << QList<int> { 4 } << 2 << QList<int> { 1, 3 } << QList<int> { 3 };
    // There are seven rows, 0 to 6, so 7 is outside and nothing may move.
    QTest::newRow("outside") << QList<int> { 1 } << QList<int> { 2 } << 7 << QList<int> { 1 } << QList<int> { 2 };
}

void TestRemoteDbModel::removeRowShiftsEditsAndErrors()
{
    QFETCH(QList<int>, edited);
    QFETCH(QList<int>, failed);
    QFETCH(int, removed);
    QFETCH(QList<int>, editedAfter);
    QFETCH(QList<int>, failedAfter);
    RemoteDbModel model;
    QJsonArray rows;
    // The id column holds the original row number. It travels with the loaded row and later tells
    // where the row came from.
    for (int r = 0; r < 7; ++r)
        rows.append(QJsonArray { r, QStringLiteral("row %1").arg(r) });
    model.resetData({ "id", "name" }, rows, { "INTEGER", "TEXT" });
    model.setEditable(true);
    for (int row : edited)
        QVERIFY(model.setCell(row, 1, QStringLiteral("edit of %1").arg(row)));
    for (int row : failed)
        model.setRowError(row, QStringLiteral("error of %1").arg(row));

    model.removeRow(removed);
    QCOMPARE(model.editedRows(), editedAfter);
    QList<int> failedNow;
    // The model offers no list of failed rows here, so it is gathered row by row and comes out in
    // ascending order, like editedRows.
    for (int row = 0; row < model.rows(); ++row) {
        if (model.rowState(row) == RemoteDbModel::RowFailed)
            failedNow.append(row);
    }
    QCOMPARE(failedNow, failedAfter);
    // Each entry moved with its row: the texts still name the row they were made on.
    for (int row = 0; row < model.rows(); ++row) {
        const int original = model.loadedValue(row, "id").toInt();
        if (model.rowState(row) == RemoteDbModel::RowFailed)
            QCOMPARE(model.rowError(row), QStringLiteral("error of %1").arg(original));
        if (!model.rowEdits(row).isEmpty())
            QCOMPARE(model.rowEdits(row).value("name").toString(), QStringLiteral("edit of %1").arg(original));
    }
}

void TestRemoteDbModel::keyAndLoadedValues()
{
    RemoteDbModel model;
    fillSample(model);
    model.setKeyColumns({ "qty", "name" });
    QVERIFY(model.setCell(1, 0, "renamed"));
    // The key is built from loaded values: name is still milk although it has been edited to
    // renamed. The database knows the row by its old key, so a key with the edited value would not
    // find it.
    QCOMPARE(model.rowKey(1), (QJsonObject { { "qty", 1 }, { "name", "milk" } }));
    QVERIFY(model.isKeyColumn(1));
    QVERIFY(!model.isKeyColumn(2));
    QVERIFY(!model.isKeyColumn(-1));
    QCOMPARE(model.loadedValue(1, "name"), QJsonValue("milk"));
    // Column names are matched with their case, and an unknown name gives Undefined instead of
    // null.
    QVERIFY(model.loadedValue(1, "Name").isUndefined());
    QVERIFY(model.loadedValue(3, "name").isUndefined());
    QVERIFY(model.rowEdits(2).isEmpty());

    // clear() forgets keys and hidden columns but keeps the edit permission.
    model.setHiddenColumns({ "name" });
    model.clear();
    QCOMPARE(model.rows(), 0);
    QVERIFY(model.columns().isEmpty());
    model.resetData({ "name" }, rowsFromJson(R"([["a"]])"), {});
    QVERIFY(!model.isColumnHidden(0));
    QVERIFY(!model.isKeyColumn(0));
    // Succeeds without another call of setEditable, which shows that the permission outlived
    // clear().
    QVERIFY(model.setCell(0, 0, "b"));
}

// The width is 8 pixels per character plus 24, kept between 60 and 320. The column name counts as
// two characters longer than it is. For id with the value 12345 the value wins: 5 * 8 + 24 = 64.
void TestRemoteDbModel::columnWidths_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<int>("width");

    QTest::newRow("short id") << "id" << QStringList { "1", "12345" } << false << 64;
    // 100 characters would need 824 pixels and are cut to 320.
    QTest::newRow("long text capped") << "note" << QStringList { QString(100, u'x') } << false << 320;
    QTest::newRow("empty table") << "a" << QStringList {} << false << 60;
    QTest::newRow("hidden") << "rowid" << QStringList { "1" } << true << 0;
    // The name has 11 characters and counts as 13, so 13 * 8 + 24 = 128; the two-letter value
    // plays no part.
    QTest::newRow("name decides") << "description" << QStringList { "ab" } << false << 128;
    // 11 characters give 11 * 8 + 24 = 112. Counting UTF-8 bytes would make Cyrillic columns much
    // too wide.
    QTest::newRow("cyrillic counts characters") << "a" << QStringList { "Привет, мир" } << false << 112;
    // The shown word NULL has four characters: 4 * 8 + 24 = 56, raised to the minimum of 60.
    QTest::newRow("NULL counts four") << "a" << QStringList { "<null>" } << false << 60;
    // 37 * 8 + 24 is exactly 320, so this is the longest text that fits without being cut.
    QTest::newRow("just below the cap") << "a" << QStringList { QString(37, u'x') } << false << 320;
    QTest::newRow("36 characters") << "a" << QStringList { QString(36, u'x') } << false << 312;
}

void TestRemoteDbModel::columnWidths()
{
    QFETCH(QString, name);
    QFETCH(QStringList, values);
    QFETCH(bool, hidden);
    QFETCH(int, width);
    RemoteDbModel model;
    QJsonArray rows;
    // The text <null> in the table marks a JSON null, because a list of strings cannot hold one.
    for (const QString &value : values)
        rows.append(QJsonArray { value == "<null>" ? QJsonValue(QJsonValue::Null) : QJsonValue(value) });
    model.resetData({ name }, rows, {});
    if (hidden)
        model.setHiddenColumns({ name });
    QCOMPARE(model.columnWidth(0), width);
    // Indexes on either side of the only column give 0, the same as a hidden column.
    QCOMPARE(model.columnWidth(1), 0);
    QCOMPARE(model.columnWidth(-1), 0);
}

void TestRemoteDbModel::columnWidthLooksAtFiftyRowsOnly()
{
    RemoteDbModel model;
    QJsonArray rows;
    // The long text sits in row 50, the first one that is not measured, since rows 0 to 49 make up
    // the fifty. Had it counted, the width would be 264.
    for (int r = 0; r < 200; ++r)
        rows.append(QJsonArray { r == 50 ? QString(30, u'x') : QStringLiteral("a") });
    model.resetData({ "c" }, rows, {});
    QCOMPARE(model.columnWidth(0), 60);
    // Edits do not count either.
    model.setEditable(true);
    QVERIFY(model.setCell(0, 0, QString(30, u'y')));
    QCOMPARE(model.columnWidth(0), 60);
    // Row 49 is the last one measured. Saving changes the loaded value, unlike the edit above, so
    // now the 30 characters do count.
    model.applySavedRow(49, { { "c", QString(30, u'z') } });
    QCOMPARE(model.columnWidth(0), 8 * 30 + 24);
}

// Several cells are copied as the smallest rectangle around them: tabs between visible columns,
// line breaks between rows, and empty fields for cells that were not selected. The count covers
// selected visible cells only, not the fillers.
void TestRemoteDbModel::copyLayout_data()
{
    QTest::addColumn<QList<QPoint>>("cells"); // x = column, y = row
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");

    // Rows of the copy table (columns: rowid hidden, a, b, c):
    //   0: 1 | "one"      | 10  | NULL
    //   1: 2 | "two\nrows" | 20  | "t\tab"
    //   2: 3 | "three"    | 1.5 | blob of 3 bytes
    //   3: 4 | "four"     | 40  | "cr\r"
    QTest::newRow("one cell keeps its line break") << QList<QPoint> { { 1, 1 } } << "two\nrows" << 1;
    QTest::newRow("one cell keeps its tab") << QList<QPoint> { { 3, 1 } } << "t\tab" << 1;
    QTest::newRow("two cells flatten line breaks") << QList<QPoint> { { 1, 1 }, { 2, 1 } } << "two rows\t20" << 2;
    // Cells (row 1, column 1) and (row 3, column 2) span three rows and two columns. Row 1 gives
    // "two rows" and an empty field, row 2 two empty fields, row 3 an empty field and 42. The
    // count stays at 2.
    QTest::newRow("(1,1) and (3,2) with a gap row")
        << QList<QPoint> { { 1, 1 }, { 2, 3 } } << "two rows\t\n\t\n\t42" << 2;
    QTest::newRow("order of indexes does not matter")
        << QList<QPoint> { { 2, 3 }, { 1, 1 } } << "two rows\t\n\t\n\t42" << 2;
    // The hidden column gives neither a field nor a count. The NULL in the last column is an empty
    // field, so the line ends in a tab and three cells are counted.
    QTest::newRow("whole row without hidden rowid")
        << QList<QPoint> { { 0, 0 }, { 1, 0 }, { 2, 0 }, { 3, 0 } } << "one\t10\t" << 3;
    // The selected hidden cell is ignored before the rectangle is built, which therefore starts at
    // column 1 and not at 0.
    QTest::newRow("hidden column inside the rectangle gives no field")
        << QList<QPoint> { { 0, 2 }, { 1, 2 }, { 3, 3 } } << "three\t\t\n\t\tcr\r" << 2;
    // A NULL is copied as nothing although the table shows the word NULL, but it still counts as
    // one copied cell.
    QTest::newRow("NULL copies as empty") << QList<QPoint> { { 3, 0 } } << "" << 1;
    QTest::newRow("blob placeholder") << QList<QPoint> { { 3, 2 }, { 2, 2 } } << "1.5\t<BLOB 3 байт>" << 2;
    // Even a single column is a block once two rows are involved: the first line is the empty
    // NULL, and the tab inside the second value turns into a space so that it cannot split the
    // field.
    QTest::newRow("tab flattened in a block") << QList<QPoint> { { 3, 1 }, { 3, 0 } } << "\nt ab" << 2;
    // Duplicates are merged first, so this follows the rule for a single cell and counts once.
    QTest::newRow("same index three times") << QList<QPoint> { { 2, 0 }, { 2, 0 }, { 2, 0 } } << "10" << 1;
    QTest::newRow("edited value, not the loaded one") << QList<QPoint> { { 2, 3 } } << "42" << 1;
    QTest::newRow("nothing") << QList<QPoint> {} << "" << 0;
    QTest::newRow("only hidden and outside") << QList<QPoint> { { 0, 1 }, { 4, 0 }, { 1, 4 }, { -1, 0 } } << "" << 0;
}

void TestRemoteDbModel::copyLayout()
{
    QFETCH(QList<QPoint>, cells);
    QFETCH(QString, text);
    QFETCH(int, count);
    RemoteDbModel model;
    model.resetData({ "rowid", "a", "b", "c" }, rowsFromJson(R"([[1, "one", 10, null], [2, "two\nrows", 20, "t\tab"],
                         [3, "three", 1.5, {"$blob": "AQID"}], [4, "four", 40, "cr\r"]])"),
        { "INTEGER", "TEXT", "INTEGER", "" });
    model.setHiddenColumns({ "rowid" });
    model.setEditable(true);
    // Puts an edit over the loaded 40, so the cases that expect 42 prove that the current value is
    // copied.
    QVERIFY(model.setCell(3, 2, "42"));
    QModelIndexList indexes;
    // A point holds the column in x and the row in y, while index takes the row first.
    for (const QPoint &cell : cells)
        indexes.append(model.index(cell.y(), cell.x()));
    if (cells.contains(QPoint(-1, 0)))
        indexes.append(QModelIndex());
    // Starts at a value no copy can return, so a result of 0 proves that copyText wrote the count
    // even when there was nothing to copy.
    int copied = -1;
    QCOMPARE(model.copyText(indexes, &copied), text);
    QCOMPARE(copied, count);
}

void TestRemoteDbModel::copyPutsTextOnClipboard()
{
    RemoteDbModel model;
    model.resetData({ "a", "b" }, rowsFromJson(R"([["x", "y"], ["line\nbreak", null]])"), {});
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText("before");
    // With nothing to copy the clipboard must keep what the user had there; an empty text would
    // destroy it. This holds for an empty list as well as for indexes that are all invalid.
    QCOMPARE(model.copyCells({}), 0);
    QCOMPARE(model.copyCells({ QModelIndex(), model.index(5, 0) }), 0);
    QCOMPARE(clipboard->text(), "before");

    QCOMPARE(model.copyCells({ model.index(1, 0) }), 1);
    QCOMPARE(clipboard->text(), "line\nbreak");
    QCOMPARE(model.copyCells({ model.index(0, 0), model.index(0, 1), model.index(1, 0), model.index(1, 1) }), 4);
    // The block rules apply here too: the line break within a value becomes a space, and the final
    // NULL leaves an empty field after the tab.
    QCOMPARE(clipboard->text(), "x\ty\nline break\t");
    QCOMPARE(clipboard->text(QClipboard::Clipboard), "x\ty\nline break\t");
}

namespace {

/// The overlay rules the plain way: every cell's loaded value and its edit side by side.
class PlainTable
{
public:
    QStringList columns;
    QStringList types;
    QList<QList<QJsonValue>> loaded;
    // Holds only values that differ from the loaded one. The map sorts by row first and then by
    // column, which editedRows relies on.
    QMap<std::pair<int, int>, QJsonValue> edits; // (row, column) -> value
    // An entry marks the row as failed, even if its text were empty.
    QMap<int, QString> errors;
    bool editable = false;

    // An object is how a blob arrives, so it is never editable. The loaded value is asked, not the
    // edit. Both indexes must lie inside the table, as nothing is checked here.
    bool editableCell(int row, int column) const { return editable && !loaded[row][column].isObject(); }

    // The edit wins if there is one, otherwise the loaded value shows through.
    QJsonValue current(int row, int column) const { return edits.value({ row, column }, loaded[row][column]); }

    bool rowHasEdits(int row) const
    {
        for (auto it = edits.cbegin(); it != edits.cend(); ++it) {
            if (it.key().first == row)
                return true;
        }
        return false;
    }

    // Edits of one row lie next to each other in the sorted map, so comparing with the last row
    // added is enough to avoid duplicates. The result is ascending.
    QList<int> editedRows() const
    {
        QList<int> rows;
        for (auto it = edits.cbegin(); it != edits.cend(); ++it) {
            if (rows.isEmpty() || rows.last() != it.key().first)
                rows.append(it.key().first);
        }
        return rows;
    }

    // Each returns whether the revision goes up.
    bool set(int row, int column, const QString &text)
    {
        if (!editableCell(row, column))
            return false;
        // Uses the same typedValue as the tests above, so this comparison checks the handling of
        // edits and not the conversion of text.
        const QJsonValue value = text == "NULL" ? QJsonValue(QJsonValue::Null) : typedValue(types[column], text);
        // Must come before the comparison with the loaded value: typing the current value again
        // changes nothing and may not raise the revision.
        if (value == current(row, column))
            return false;
        // Reaching this with the loaded value means that an edit was there, and it is removed
        // instead of being stored as a copy of the loaded value.
        if (value == loaded[row][column])
            edits.remove({ row, column });
        else
            edits.insert({ row, column }, value);
        return true;
    }

    bool revert(int row, int column)
    {
        if (!edits.remove({ row, column }))
            return false;
        // The error goes only with the last edit of the row; while others remain, the failed save
        // still concerns them.
        if (!rowHasEdits(row))
            errors.remove(row);
        return true;
    }

    bool discard()
    {
        // Errors alone are enough to make a discard count, since a row may have failed without
        // edits.
        if (edits.isEmpty() && errors.isEmpty())
            return false;
        edits.clear();
        errors.clear();
        return true;
    }

    bool saved(int row, const QMap<int, QJsonValue> &values)
    {
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            // The saved value becomes the loaded one in any case. An edit equal to it is then
            // removed and a different one stays, so edits still differ from loaded values
            // afterwards.
            loaded[row][it.key()] = it.value();
            if (edits.contains({ row, it.key() }) && edits.value({ row, it.key() }) == it.value())
                edits.remove({ row, it.key() });
        }
        // Clearing the error and returning true happen even for an empty set of values, so a save
        // raises the revision each time.
        errors.remove(row);
        return true;
    }

    void remove(int row)
    {
        loaded.removeAt(row);
        // Built as a new map because keys cannot be changed in place, and shifting them inside the
        // old one could overwrite entries not visited yet.
        QMap<std::pair<int, int>, QJsonValue> movedEdits;
        for (auto it = edits.cbegin(); it != edits.cend(); ++it) {
            const int r = it.key().first;
            if (r != row)
                movedEdits.insert({ r > row ? r - 1 : r, it.key().second }, it.value());
        }
        edits = movedEdits;
        QMap<int, QString> movedErrors;
        for (auto it = errors.cbegin(); it != errors.cend(); ++it) {
            if (it.key() != row)
                movedErrors.insert(it.key() > row ? it.key() - 1 : it.key(), it.value());
        }
        errors = movedErrors;
    }
};

} // namespace

void TestRemoteDbModel::overlayMatchesPlainReference_data()
{
    QTest::addColumn<quint32>("seed");
    // Fixed seeds make each run the same, so a failing step can be repeated exactly; the row name
    // tells which seed it was.
    for (quint32 seed : { 1u, 2u, 3u, 4u, 5u })
        QTest::addRow("seed %u", seed) << seed;
}

void TestRemoteDbModel::overlayMatchesPlainReference()
{
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);

    // Few distinct values, so that typed texts often meet the loaded or the edited value.
    const QList<QJsonValue> values { QJsonValue(QJsonValue::Null), QJsonValue(0), QJsonValue(1), QJsonValue(2.5),
        QJsonValue("a"), QJsonValue("1"), QJsonValue(""), QJsonValue(QJsonObject { { "$blob", "AQID" } }) };
    const QStringList texts { "NULL", "null", "0", "1", " 1 ", "2,5", "2.5", "a", "", "b" };
    // Takes from the small pool above, which contains both the number 1 and the text "1", so a
    // mix-up of types is noticed.
    auto randomValue = [&] { return values[random.bounded(int(values.size()))]; };

    PlainTable plain;
    plain.columns = QStringList { "id", "name", "qty", "price", "any" };
    plain.types = QStringList { "INTEGER", "TEXT", "INTEGER", "REAL", "" };
    RemoteDbModel model;
    // Has a side effect: the new rows are appended to the plain table as well as returned. The
    // result must be handed to the model exactly once, or the two tables drift apart.
    auto makeRows = [&](int count) {
        QJsonArray rows;
        for (int r = 0; r < count; ++r) {
            QList<QJsonValue> row;
            QJsonArray array;
            for (int c = 0; c < plain.columns.size(); ++c) {
                row.append(randomValue());
                array.append(row.last());
            }
            plain.loaded.append(row);
            rows.append(array);
        }
        return rows;
    };
    model.resetData(plain.columns, makeRows(8), plain.types);
    plain.editable = true;
    model.setEditable(true);
    int editsSignals = 0;
    connect(&model, &RemoteDbModel::editsChanged, this, [&] { ++editsSignals; });

    for (int step = 0; step < 2000; ++step) {
        const int rows = int(plain.loaded.size());
        // bounded needs a range above zero, so an empty table gets row 0. That row is not used,
        // because the branch below then always appends.
        const int row = rows ? random.bounded(rows) : 0;
        const int column = random.bounded(int(plain.columns.size()));
        const int revision = model.revision();
        bool bumped = false;
        QString what;
        // Out of 100 draws about 8 append, 47 set, 15 revert, 3 discard, 9 save, 8 set an error, 7
        // remove and 3 switch editing. An append adds one to three rows, so the table tends to
        // grow.
        const int op = random.bounded(100);
        if (rows == 0 || op < 8) {
            what = "append";
            QJsonArray added = makeRows(1 + random.bounded(3));
            model.appendRows(added);
        } else if (op < 55) {
            const QString text = texts[random.bounded(int(texts.size()))];
            what = QStringLiteral("set %1,%2 to '%3'").arg(row).arg(column).arg(text);
            bumped = plain.set(row, column, text);
            // May be asked after the set, because a set changes neither the loaded value nor the
            // permission. It is kept apart from bumped: typing the current value is accepted
            // without raising the revision.
            const bool accepted = plain.editableCell(row, column);
            QCOMPARE(model.setCell(row, column, text), accepted);
        } else if (op < 70) {
            what = QStringLiteral("revert %1,%2").arg(row).arg(column);
            // Reverting does not ask whether the cell is editable, so edits can be taken back even
            // while editing is switched off.
            bumped = plain.revert(row, column);
            model.revertCell(row, column);
        } else if (op < 73) {
            what = "discard";
            bumped = plain.discard();
            model.discardEdits();
        } else if (op < 82) {
            what = QStringLiteral("saved %1").arg(row);
            // Usually the row's own edits, as a save sends them; sometimes other values.
            QMap<int, QJsonValue> saved;
            // The same values are collected twice: by column number for the plain table and by
            // column name for the model. An edited column is saved with its own edit in three of
            // four cases; otherwise a random value may come in and leave the edit standing.
            QJsonObject object;
            for (int c = 0; c < plain.columns.size(); ++c) {
                if (plain.edits.contains({ row, c }) && random.bounded(4) != 0)
                    saved.insert(c, plain.edits.value({ row, c }));
                else if (random.bounded(6) == 0)
                    saved.insert(c, randomValue());
            }
            for (auto it = saved.cbegin(); it != saved.cend(); ++it)
                object.insert(plain.columns[it.key()], it.value());
            bumped = plain.saved(row, saved);
            model.applySavedRow(row, object);
        } else if (op < 90) {
            what = QStringLiteral("error %1").arg(row);
            // The step number makes each error text unique, so a text that ended up on the wrong
            // row after a removal is recognised.
            plain.errors.insert(row, QStringLiteral("e%1").arg(step));
            bumped = true;
            model.setRowError(row, QStringLiteral("e%1").arg(step));
        } else if (op < 97) {
            what = QStringLiteral("remove %1").arg(row);
            plain.remove(row);
            bumped = true;
            model.removeRow(row);
        } else {
            what = "toggle editable";
            // Existing edits stay when editing is switched off; only new ones are refused.
            plain.editable = !plain.editable;
            bumped = true;
            model.setEditable(plain.editable);
        }
        // Names the step and the operation, as the checks below run thousands of times and a bare
        // failure would not tell which change caused it.
        const QByteArray where = QStringLiteral("step %1: %2").arg(step).arg(what).toUtf8();

        // The revision goes up by exactly one for a change and not at all otherwise; two steps for
        // one operation would fail as well.
        QVERIFY2(model.revision() - revision == (bumped ? 1 : 0), where.constData());
        QVERIFY2(model.rows() == plain.loaded.size(), where.constData());
        QVERIFY2(model.editedRows() == plain.editedRows(), where.constData());
        QVERIFY2(model.editedRowCount() == plain.editedRows().size(), where.constData());
        QVERIFY2(model.hasEdits() == !plain.edits.isEmpty(), where.constData());
        for (int r = 0; r < model.rows(); ++r) {
            // The numbers stand for clean, edited and failed, with an error taking precedence over
            // edits.
            const int state = plain.errors.contains(r) ? 2 : (plain.rowHasEdits(r) ? 1 : 0);
            QVERIFY2(model.rowState(r) == state, where.constData());
            QVERIFY2(model.rowError(r) == plain.errors.value(r), where.constData());
            QJsonObject expectedEdits;
            for (int c = 0; c < plain.columns.size(); ++c) {
                const QModelIndex index = model.index(r, c);
                const QJsonValue current = plain.current(r, c);
                const bool edited = plain.edits.contains({ r, c });
                if (edited) {
                    expectedEdits.insert(plain.columns[c], current);
                    // The invariant: an edit always differs from the loaded value.
                    QVERIFY2(current != plain.loaded[r][c], where.constData());
                }
                // data is called without a role and so returns the display text, which must match
                // the current value, edit or not.
                QVERIFY2(model.data(index).toString() == RemoteDbModel::displayText(current), where.constData());
                QVERIFY2(model.data(index, RemoteDbModel::IsNullRole).toBool() == current.isNull(), where.constData());
                QVERIFY2(model.data(index, RemoteDbModel::IsEditedRole).toBool() == edited, where.constData());
                QVERIFY2(model.data(index, RemoteDbModel::IsEditableRole).toBool() == plain.editableCell(r, c),
                    where.constData());
                QVERIFY2(model.loadedValue(r, plain.columns[c]) == plain.loaded[r][c], where.constData());
            }
            // Compares the whole object, so an edit left over in the model is found as well as one
            // that is missing.
            QVERIFY2(model.rowEdits(r) == expectedEdits, where.constData());
        }
    }
    // Only a rough lower bound: it shows that editsChanged does arrive during the run, while the
    // exact signals are checked by signalsOfEachOperation.
    QVERIFY(editsSignals > 100);
}

// Creates the application object before the tests run; the clipboard test needs a GUI application.
QTEST_MAIN(TestRemoteDbModel)
#include "tst_remotedbmodel.moc"

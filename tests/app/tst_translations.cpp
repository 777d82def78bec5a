// The English catalogue covers every text of the program: no entry left unfinished, none
// left over from a text that is gone, and lupdate run on today's sources finds nothing
// it does not already hold. A translation also keeps the %N arguments of its source.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

class TestTranslations : public QObject
{
    Q_OBJECT

private slots:
    void catalogueIsComplete_data();
    void catalogueIsComplete();
};

namespace {
const QString Catalogue = QStringLiteral(KORDEX_TS_FILE);

QStringList placeholders(const QString &text)
{
    static const QRegularExpression argument(QStringLiteral("%(\\d+)"));
    QStringList found;
    for (auto it = argument.globalMatch(text); it.hasNext();)
        found << it.next().captured(0);
    found.sort();
    found.removeDuplicates();
    return found;
}

/// The catalogue's faults, one line each; empty when every entry is finished and sound.
QStringList faults(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return { QStringLiteral("cannot read %1").arg(path) };
    QStringList found;
    QXmlStreamReader xml(&file);
    QString context;
    QString source;
    int messages = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("source")) {
            source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            ++messages;
            const QString type = xml.attributes().value(QLatin1String("type")).toString();
            const QString text = xml.readElementText();
            const QString where = QStringLiteral("%1: \"%2\"").arg(context, source);
            if (!type.isEmpty())
                found << QStringLiteral("%1 is %2").arg(where, type);
            else if (text.isEmpty())
                found << QStringLiteral("%1 has no translation").arg(where);
            else if (placeholders(text) != placeholders(source))
                found << QStringLiteral("%1 is translated with other arguments: \"%2\"").arg(where, text);
        }
    }
    if (xml.hasError())
        found << QStringLiteral("%1: %2").arg(path, xml.errorString());
    if (messages == 0)
        found << QStringLiteral("%1 holds no messages").arg(path);
    return found;
}
} // namespace

void TestTranslations::catalogueIsComplete_data()
{
    QTest::addColumn<bool>("updateFirst");
    QTest::addRow("as committed") << false;
    // New texts come back as unfinished entries, removed ones as vanished.
    QTest::addRow("after lupdate on the sources") << true;
}

void TestTranslations::catalogueIsComplete()
{
    QFETCH(bool, updateFirst);
    QString path = Catalogue;
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    if (updateFirst) {
        path = scratch.filePath(QStringLiteral("kordex_en.ts"));
        QVERIFY(QFile::copy(Catalogue, path));
        QProcess lupdate;
        lupdate.setProcessChannelMode(QProcess::MergedChannels);
        // The options the build's own update target uses.
        lupdate.start(QStringLiteral(KORDEX_LUPDATE),
            { QStringLiteral("-locations"), QStringLiteral("none"), QStringLiteral(KORDEX_SOURCE_DIR),
                QStringLiteral("-ts"), path });
        QVERIFY2(lupdate.waitForFinished(120000), "lupdate did not finish");
        QVERIFY2(
            lupdate.exitStatus() == QProcess::NormalExit && lupdate.exitCode() == 0, lupdate.readAll().constData());
    }
    const QStringList found = faults(path);
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TestTranslations)
#include "tst_translations.moc"

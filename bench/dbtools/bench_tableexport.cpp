// Export of the 100 000-row journal from the simulator's terminal (another process, as a
// terminal is another machine) against Python's sqlite3 + csv writing the same query from
// the same file: rows per second and peak resident memory, and the receiver's memory growth
// for a tenth of the rows against all of them (which must not grow with the row count).
#include "eventloopwait.h"
#include "processmemory.h"
#include "receiversettings.h"
#include "remotedb.h"
#include "secretstore.h"
#include "tableexporter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>

#include <sys/resource.h>

namespace {

// Given both to the simulator and to the receiver's settings; the two have to agree.
const QString Token = QStringLiteral("bench-token");
constexpr int Rows = 100000;

// The first run makes the simulator's journal, and a whole export is one wait.
constexpr int WaitMs = 600000;

// Starts as a failure with zeros, which is what exportView() returns when an export is refused or
// times out.
struct Run
{
    bool ok = false;
    qint64 rows = 0;
    double seconds = 0;
    qint64 peakGrowthKiB = 0;
};

// Turns the exporter's signal into a blocking call: starts the export, runs the event loop until
// finished arrives and then takes the figures. The view's current filter decides what is exported.
Run exportView(RemoteDb &db, const QString &path)
{
    Run run;
    TableExporter exporter;
    exporter.setRemoteDb(&db);
    bool done = false;
    QObject::connect(&exporter, &TableExporter::finished, [&](bool ok, const QString &message) {
        run.ok = ok;
        done = true;
        if (!ok)
            std::fprintf(stderr, "export failed: %s\n", qPrintable(message));
    });
    // The growth is a difference of two peaks, so memory below an earlier peak does not show:
    // 90000 KiB before and 94000 after give 4000, and an unchanged peak gives 0.
    const qint64 before = ProcessMemory::peakRssKiB();
    QElapsedTimer timer;
    timer.start();
    // A refused export returns at once, without waiting for a signal.
    if (!exporter.exportView(QUrl::fromLocalFile(path), true) || !waitUntil([&] { return done; }, WaitMs))
        return run;
    run.seconds = timer.nsecsElapsed() / 1e9;
    run.rows = exporter.rowsWritten();
    run.peakGrowthKiB = ProcessMemory::peakRssKiB() - before;
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Declared before the simulator's process object, so that the directory with its database is
    // removed last.
    QTemporaryDir work;
    if (!work.isValid())
        return 1;

    QProcess sim;
    sim.setProgram(QStringLiteral(KORDEX_SIM_PATH));
    // Port 0 lets the system choose a free port, which is then read from the simulator's output.
    sim.setArguments({ "--port", "0", "--no-udp", "--token", Token, "--room", "1234", "--logs-rows",
        QString::number(Rows), "--sender-attach-delay", "0", "--db-dir", work.filePath(QStringLiteral("terminal")) });
    // Errors go straight to this program's stderr, while stdout stays readable for the port line.
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start();
    quint16 port = 0;
    QByteArray output;
    const QRegularExpression listening(QStringLiteral("http listening 127\\.0\\.0\\.1:(\\d+)"));
    // The output is collected over the reads, since a line can come in pieces. When the process
    // ends or stays silent for ten minutes the wait fails and the port remains 0.
    while (port == 0 && sim.waitForReadyRead(600000)) {
        output += sim.readAllStandardOutput();
        const auto match = listening.match(QString::fromUtf8(output));
        if (match.hasMatch())
            port = match.captured(1).toUShort();
    }
    if (port == 0) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 1;
    }
    // QProcess buffers unread output in this process, where it would add to the memory being
    // measured.
    QObject::connect(&sim, &QProcess::readyReadStandardOutput, &sim, [&] { sim.readAllStandardOutput(); });

    ReceiverSettings settings(work.filePath(QStringLiteral("r.ini")), nullptr);
    settings.setToken(Token);
    RemoteDb db(&settings);
    db.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws/1234/data/receiver").arg(port)), QStringLiteral("1234"));
    db.setDb(QStringLiteral("logs"));
    if (!waitUntil([&] { return db.ready() && !db.tables().isEmpty() && !db.busy(); }, WaitMs))
        return 1;
    db.openTable(QStringLiteral("events"));
    // A negative total is taken as not yet counted, here and after each change of the filter.
    if (!waitUntil([&] { return !db.busy() && db.totalRows() >= 0; }, WaitMs))
        return 1;
    std::printf("resident memory before exporting: %lld KiB (peak %lld KiB)\n", ProcessMemory::residentKiB(),
        ProcessMemory::peakRssKiB());

    // A tenth first: the peak it leaves is what the whole journal must not exceed by much.
    db.setFilters({}, true, QString(), QStringLiteral("id <= %1").arg(Rows / 10));
    if (!waitUntil([&] { return !db.busy() && db.totalRows() >= 0; }, WaitMs))
        return 1;
    const Run tenth = exportView(db, work.filePath(QStringLiteral("tenth.csv")));
    // Back to the whole journal, both for this export and for the query handed to Python below.
    db.setFilters({}, true, QString(), QString());
    if (!waitUntil([&] { return !db.busy() && db.totalRows() >= 0; }, WaitMs))
        return 1;
    const Run whole = exportView(db, work.filePath(QStringLiteral("whole.csv")));
    if (!tenth.ok || !whole.ok)
        return 1;
    // Taken before the comparison below, which reads both files whole into this process and would
    // raise the peak.
    const qint64 receiverPeak = ProcessMemory::peakRssKiB();

    // Python on the terminal's own file, the same query, as fast as a local script gets.
    QFile query(work.filePath(QStringLiteral("query.json")));
    if (!query.open(QIODevice::WriteOnly))
        return 1;
    query.write(QJsonDocument(db.viewQuery()).toJson());
    query.close();
    QElapsedTimer timer;
    timer.start();
    // Blocks until Python exits, so its time includes starting the interpreter. A failure to start
    // or a crash gives a negative code, which ends in the return of 1 below.
    const int rc = QProcess::execute(QStringLiteral(KORDEX_PYTHON),
        { QStringLiteral(KORDEX_EXPORT_REFERENCE), work.filePath(QStringLiteral("terminal/1234/logs.db")),
            query.fileName(), work.filePath(QStringLiteral("python.csv")), "csv", ";", "1", "0" });
    const double pythonSeconds = timer.nsecsElapsed() / 1e9;
    rusage children {};
    // Covers only children that have ended and been waited for, and ru_maxrss is that of the
    // largest. It has to be read while the simulator still runs, or the simulator's memory could
    // stand in for Python's.
    getrusage(RUSAGE_CHILDREN, &children);
    sim.terminate();
    sim.waitForFinished(5000);
    if (rc != 0)
        return 1;
    // Compares byte for byte; a file that cannot be opened counts as different.
    const bool same = [&] {
        QFile a(work.filePath(QStringLiteral("whole.csv")));
        QFile b(work.filePath(QStringLiteral("python.csv")));
        return a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) && a.readAll() == b.readAll();
    }();

    // Rows per second: 100000 rows in 0.5 s are 200000, and against Python's 1 s the ratio is
    // 2.00.
    const double ours = whole.rows / whole.seconds;
    const double theirs = Rows / pythonSeconds;
    std::printf("export of %lld rows over loopback: %.2f s, %.0f rows/s\n", whole.rows, whole.seconds, ours);
    std::printf("python sqlite3 + csv on the file:  %.2f s, %.0f rows/s\n", pythonSeconds, theirs);
    std::printf("rows/s ratio receiver / python: %.2f\n", ours / theirs);
    std::printf("receiver peak resident memory: %lld KiB; python's: %ld KiB; ratio %.2f\n", receiverPeak,
        children.ru_maxrss, double(receiverPeak) / double(children.ru_maxrss));
    std::printf("peak growth exporting %lld rows: %lld KiB; %lld rows: %lld KiB\n", tenth.rows, tenth.peakGrowthKiB,
        whole.rows, whole.peakGrowthKiB);
    std::printf("files identical to python's: %s\n", same ? "yes" : "NO");
    // Only differing files fail the run here; speed and memory are just printed.
    return same ? 0 : 1;
}

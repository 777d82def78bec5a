// The table model's cost per visible screen and of its column widths, printed next to
// the goals they are measured against.
#include "remotedbmodel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int Columns = 20;
constexpr int VisibleRows = 40;

/// A journal-like page: integers, reals, texts of several lengths, NULLs and BLOBs.
QJsonArray makeRows(int count)
{
    QJsonArray rows;
    for (int r = 0; r < count; ++r) {
        QJsonArray row;
        for (int c = 0; c < Columns; ++c) {
            switch (c % 6) {
            case 0:
                row.append(qint64(r) * 7919 + c);
                break;
            case 1:
                row.append(r * 0.37 + c);
                break;
            case 2:
                row.append(QStringLiteral("Товар %1, партия %2").arg(r).arg(c));
                break;
            case 3:
                row.append(r % 5 ? QJsonValue(QStringLiteral("{\"k\": %1}").arg(r)) : QJsonValue(QJsonValue::Null));
                break;
            case 4:
                row.append(QJsonObject { { "$blob",
                    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGD4DwABBAEAwS2OUAAAAABJRU5ErkJggg="
                    "=" } });
                break;
            default:
                row.append(QJsonObject { { "$blob", true }, { "size", 1048576 } });
                break;
            }
        }
        rows.append(row);
    }
    return rows;
}

QStringList columnNames()
{
    QStringList names;
    for (int c = 0; c < Columns; ++c)
        names.append(QStringLiteral("column_%1").arg(c));
    return names;
}

template <typename F> double medianMs(int runs, F &&work)
{
    QList<double> samples;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        samples.append(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(samples.begin(), samples.end());
    return samples.at(samples.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    RemoteDbModel model;
    model.resetData(columnNames(), makeRows(200), QStringList(Columns, QStringLiteral("TEXT")));
    model.setEditable(true);
    // Some unsaved edits and a failed row, as while the operator works.
    for (int r = 100; r < 140; r += 3)
        model.setCell(r, 2, QStringLiteral("правка %1").arg(r));
    model.setRowError(120, QStringLiteral("нет строки"));

    // One screen from the middle of the page, as the grid asks for it: every role per cell.
    const QList<int> roles = model.roleNames().keys();
    qint64 sink = 0;
    const auto screen = [&](const QList<int> &asked) {
        for (int r = 100; r < 100 + VisibleRows; ++r) {
            for (int c = 0; c < Columns; ++c) {
                const QModelIndex index = model.index(r, c);
                for (int role : asked)
                    sink += model.data(index, role).isValid() ? 1 : 0;
            }
        }
    };
    const double displayMs = medianMs(200, [&] { screen({ Qt::DisplayRole }); });
    const double allRolesMs = medianMs(200, [&] { screen(roles); });
    std::printf("model data(), %d x %d cells, display role: %.3f ms (goal < 1 ms, %.2f of the goal)\n", VisibleRows,
        Columns, displayMs, displayMs / 1.0);
    std::printf("model data(), %d x %d cells, all %d roles: %.3f ms (goal < 1 ms, %.2f of the goal)\n", VisibleRows,
        Columns, int(roles.size()), allRolesMs, allRolesMs / 1.0);

    // Widths of every column, at a page and at a whole journal loaded page by page.
    RemoteDbModel small;
    small.resetData(columnNames(), makeRows(200), {});
    RemoteDbModel large;
    large.resetData(columnNames(), makeRows(200), {});
    const QJsonArray page = makeRows(200);
    while (large.rows() < 100000)
        large.appendRows(page);
    const auto widths = [&](RemoteDbModel &m) {
        for (int c = 0; c < Columns; ++c)
            sink += m.columnWidth(c);
    };
    const double smallMs = medianMs(200, [&] { widths(small); });
    const double largeMs = medianMs(200, [&] { widths(large); });
    std::printf("columnWidth of %d columns: %.3f ms at 200 rows, %.3f ms at %d rows (ratio %.2f, goal 1.00)\n", Columns,
        smallMs, largeMs, large.rows(), largeMs / smallMs);
    return sink > 0 ? 0 : 1;
}

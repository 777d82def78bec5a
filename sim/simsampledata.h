#pragma once

#include <QString>

/// The sample contents of the terminal's two databases: "point", a small shop (goods with
/// pictures and JSON attributes, receipts, prices, cash moves, discount cards, settings,
/// a sync journal), and "logs", its journals. A fixed seed gives the same rows on every
/// run, so that files made by different simulators on one machine are interchangeable.
/// The tables themselves are the SQL scripts under sampledata/, compiled into the program.
class SimSampleData
{
public:
    /// Raised whenever the sample data changes, so that cached files of an older layout are not reused.
    static constexpr int Version = 1;

    /// Writes the "point" database to path, replacing any file there.
    static bool createPoint(const QString &path, QString *error);
    /// Writes the "logs" database to path, with logsRows rows in its main journal.
    static bool createLogs(const QString &path, int logsRows, QString *error);
};

#pragma once

#include <QByteArray>
#include <QByteArrayList>

/// The values of every header line named `name` in a raw HTTP request head, in order.
/// Header names are case-insensitive and a value has no surrounding whitespace (a Qt
/// client may write "authorization:" and trim a value's trailing space), so peers that
/// read the bytes as written compare this, not the raw lines.
inline QByteArrayList headerValues(const QByteArray &head, const QByteArray &name)
{
    QByteArrayList values;
    const QByteArrayList lines = head.split('\n');
    // The first line is the request line, and an empty line ends the head.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines.at(i);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            break;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || line.left(colon).compare(name, Qt::CaseInsensitive) != 0)
            continue;
        values.append(line.mid(colon + 1).trimmed());
    }
    return values;
}

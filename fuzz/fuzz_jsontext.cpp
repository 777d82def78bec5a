// Cell text as the check and the re-layout of JSON see it: any UTF-8. Re-laying out a
// valid document keeps it valid with the same values, and both layouts come back to the
// same compact text.
#include "jsontext.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <cstdint>

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const JsonText json;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    json.looksLikeJson(text);
    const QVariantMap result = json.check(text);
    const QString indented = json.reformat(text, true);
    const QString compact = json.reformat(text, false);
    check(json.reformat(indented, false) == compact);
    check(json.reformat(compact, true) == indented);

    if (result.value(QStringLiteral("valid")).toBool()) {
        check(json.check(indented).value(QStringLiteral("valid")).toBool());
        check(json.check(compact).value(QStringLiteral("valid")).toBool());
        // Only the layout changes, never a value.
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
        check(QJsonDocument::fromJson(indented.toUtf8()) == document);
        check(QJsonDocument::fromJson(compact.toUtf8()) == document);
    } else {
        // The place of the error lies inside the text, counted from 1.
        const int line = result.value(QStringLiteral("line")).toInt();
        const int column = result.value(QStringLiteral("column")).toInt();
        const int position = result.value(QStringLiteral("position")).toInt();
        check(!result.value(QStringLiteral("error")).toString().isEmpty());
        check(line >= 1 && line <= text.count(u'\n') + 1);
        check(column >= 1 && position >= 0 && position <= text.size());
    }
    return 0;
}

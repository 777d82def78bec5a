#pragma once

#include <QSignalSpy>
#include <QTest>

#include <utility>

/// A QSignalSpy that fails the running test when it cannot spy: a null object or a
/// signal that does not exist (a string-based signal misspelt, a signature changed).
/// Left unchecked, such a spy stays empty, and a test that expects no emission passes
/// for the wrong reason.
class CheckedSpy : public QSignalSpy
{
public:
    template <typename... Args>
    explicit CheckedSpy(Args &&...args)
        : QSignalSpy(std::forward<Args>(args)...)
    {
        if (!isValid())
            QTest::qFail("the signal spy cannot spy: no object or no such signal", __FILE__, __LINE__);
    }
};

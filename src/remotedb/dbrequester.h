#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>

/// Where the database workspace sends its requests: the terminal's data channel, or a
/// downloaded snapshot answering the same operations from a local file. Every request
/// gets exactly one callback, possibly before request returns.
class DbRequester
{
public:
    using ReplyCallback = std::function<void(const QJsonObject &reply)>;

    virtual ~DbRequester() = default;
    virtual void request(const QString &op, QJsonObject payload, ReplyCallback callback, int timeoutMs) = 0;
    virtual bool isReady() const = 0;
};

#pragma once

#include "dbrequester.h"

#include <QStringList>

/// Passes requests on to another requester and keeps what was asked, to bound the traffic.
class CountingRequester : public DbRequester
{
public:
    explicit CountingRequester(DbRequester *next)
        : m_next(next)
    {
    }
    void request(const QString &op, QJsonObject payload, ReplyCallback callback, int timeoutMs) override
    {
        ops << op;
        payloads << payload;
        m_next->request(op, payload, std::move(callback), timeoutMs);
    }
    bool isReady() const override { return m_next->isReady(); }

    QStringList ops;
    QList<QJsonObject> payloads;

private:
    DbRequester *m_next;
};

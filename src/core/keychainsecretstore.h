#pragma once

#include "secretstore.h"

#include <QObject>

namespace QKeychain {
class Job;
}

/// The operating system's credential storage, reached through QtKeychain. Every
/// entry is filed under one service name, so tests can use a service of their own
/// and never meet the operator's entries.
class KeychainSecretStore : public QObject, public SecretStore
{
    Q_OBJECT

public:
    explicit KeychainSecretStore(const QString &service, QObject *parent = nullptr);
    ~KeychainSecretStore() override;

    QString service() const;

    /// Blocks in a local event loop until every key is answered or the wait bound
    /// passes; meant for start-up only.
    bool readAll(const QStringList &keys, QHash<QString, QString> &values, QSet<QString> *answered = nullptr,
        LateRead lateRead = {}) override;
    void write(const QString &key, const QString &value, WriteDone done = {}) override;
    void finishWrites() override;

    int pendingWrites() const;

signals:
    /// A write or removal has been answered; ok is false when the store refused it
    /// or could not be reached.
    void writeFinished(const QString &key, bool ok);

private:
    void onWriteFinished(QKeychain::Job *job);

    QString m_service;
    int m_pendingWrites = 0;
};

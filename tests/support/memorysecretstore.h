#pragma once

#include "secretstore.h"

/// A secret store over a hash the test owns, so that two settings objects can share
/// one "keyring" without touching the real one. An unreachable store answers nothing
/// and drops every write, like QtKeychain without a Secret Service.
class MemorySecretStore : public SecretStore
{
public:
    explicit MemorySecretStore(QHash<QString, QString> *entries, bool reachable = true);

    bool readAll(const QStringList &keys, QHash<QString, QString> &values) override;
    void write(const QString &key, const QString &value) override;

private:
    QHash<QString, QString> *m_entries;
    bool m_reachable;
};

#include "memorysecretstore.h"

MemorySecretStore::MemorySecretStore(QHash<QString, QString> *entries, bool reachable)
    : m_entries(entries)
    , m_reachable(reachable)
{
}

bool MemorySecretStore::readAll(const QStringList &keys, QHash<QString, QString> &values)
{
    if (!m_reachable)
        return false;
    for (const QString &key : keys) {
        const auto it = m_entries->constFind(key);
        if (it != m_entries->constEnd())
            values.insert(key, *it);
    }
    return true;
}

void MemorySecretStore::write(const QString &key, const QString &value)
{
    if (!m_reachable)
        return;
    if (value.isEmpty())
        m_entries->remove(key);
    else
        m_entries->insert(key, value);
}

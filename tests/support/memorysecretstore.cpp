/*
 * Keeps secrets in a hash owned by the caller, with the mode deciding how requests end. A slow
 * store's readAll() fails but holds on to the keys and the callback, which answerLate() later
 * serves from the hash.
 */
#include "memorysecretstore.h"

MemorySecretStore::MemorySecretStore(QHash<QString, QString> *entries, Mode mode)
    : m_entries(entries)
    , m_mode(mode)
{
}

MemorySecretStore::MemorySecretStore(QHash<QString, QString> *entries, bool reachable)
    : MemorySecretStore(entries, reachable ? Mode::Reachable : Mode::Unreachable)
{
}

bool MemorySecretStore::readAll(
    const QStringList &keys, QHash<QString, QString> &values, QSet<QString> *answered, LateRead lateRead)
{
    switch (m_mode) {
    case Mode::Unreachable:
        return false;
    case Mode::Slow:
        // Another slow read before answerLate() replaces these keys and their callback.
        m_unanswered = keys;
        m_lateRead = std::move(lateRead);
        return false;
    case Mode::Reachable:
        break;
    }
    for (const QString &key : keys) {
        const auto it = m_entries->constFind(key);
        if (it != m_entries->constEnd())
            values.insert(key, *it);
        // A key with no entry still counts as answered, which tells absent from unreachable.
        if (answered)
            answered->insert(key);
    }
    return true;
}

void MemorySecretStore::write(const QString &key, const QString &value, WriteDone done)
{
    const bool ok = m_mode != Mode::Unreachable;
    if (ok) {
        // An empty value deletes the entry, so later reads find nothing.
        if (value.isEmpty())
            m_entries->remove(key);
        else
            m_entries->insert(key, value);
    }
    if (done)
        done(ok);
}

void MemorySecretStore::answerLate()
{
    // The list is emptied first, so a repeated call answers no key twice.
    const QStringList keys = std::exchange(m_unanswered, {});
    for (const QString &key : keys) {
        const auto it = m_entries->constFind(key);
        if (m_lateRead)
            m_lateRead(key, it != m_entries->constEnd() ? std::optional<QString>(*it) : std::nullopt);
    }
}

#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

/// Where the two credentials live instead of the INI file. Reads happen once, at
/// start-up, with a bounded wait; writes are asynchronous and report whether the store
/// took them, so that the caller drops a plain copy only once the protected one exists.
class SecretStore
{
public:
    /// A read answered after readAll stopped waiting: the value, or nullopt when the store holds none.
    using LateRead = std::function<void(const QString &key, const std::optional<QString> &value)>;
    /// Whether the store confirmed a write or removal.
    using WriteDone = std::function<void(bool ok)>;

    virtual ~SecretStore();

    /// Reads the entries under keys into values, leaving out keys the store does not
    /// hold; answered (if given) receives every key the store answered, found or not.
    /// Returns false when the store could not be reached or did not answer in time.
    /// A key still unanswered then may be answered later through lateRead.
    virtual bool readAll(const QStringList &keys, QHash<QString, QString> &values, QSet<QString> *answered = nullptr,
        LateRead lateRead = {})
        = 0;

    /// Starts storing value under key; an empty value removes the entry. done, if
    /// given, runs once the store has answered, which may be before write returns.
    virtual void write(const QString &key, const QString &value, WriteDone done = {}) = 0;

    /// Gives writes still in flight a bounded chance to land, for shutdown.
    virtual void finishWrites() { }
};

#pragma once

#include <QHash>
#include <QString>
#include <QStringList>


/// Where the two credentials live instead of the INI file. Reads happen once, at
/// start-up; writes are fire-and-forget, the caller keeps its own copy.
class SecretStore
{
public:
    virtual ~SecretStore();

    /// Reads the entries under keys into values, leaving out keys the store does not
    /// hold. Returns false when the store could not be reached (or did not answer in
    /// time); values then holds whatever did arrive.
    virtual bool readAll(const QStringList &keys, QHash<QString, QString> &values) = 0;

    /// Starts storing value under key; an empty value removes the entry.
    virtual void write(const QString &key, const QString &value) = 0;

    /// Gives writes still in flight a bounded chance to land, for shutdown.
    virtual void finishWrites() { }
};

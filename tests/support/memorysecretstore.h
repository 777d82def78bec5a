#pragma once

#include "secretstore.h"

/// A secret store over a hash the test owns, so that two settings objects can share
/// one "keyring" without touching the real one. An unreachable store answers nothing
/// and refuses every write, like QtKeychain without a Secret Service; a slow one lets
/// the start-up read time out and answers it later, when the test says so.
class MemorySecretStore : public SecretStore
{
public:
    enum class Mode
    {
        Reachable,
        Unreachable,
        Slow
    };

    explicit MemorySecretStore(QHash<QString, QString> *entries, Mode mode = Mode::Reachable);
    MemorySecretStore(QHash<QString, QString> *entries, bool reachable);

    bool readAll(const QStringList &keys, QHash<QString, QString> &values, QSet<QString> *answered = nullptr,
        LateRead lateRead = {}) override;
    void write(const QString &key, const QString &value, WriteDone done = {}) override;

    /// For a slow store: answers the reads that timed out, with the entries as they are now.
    void answerLate();

private:
    QHash<QString, QString> *m_entries;
    Mode m_mode;
    QStringList m_unanswered;
    LateRead m_lateRead;
};

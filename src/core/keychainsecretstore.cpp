#include "keychainsecretstore.h"

#include "applog.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <memory>

#include <qt6keychain/keychain.h>

namespace {
// A locked keyring may put up an unlock prompt; past this the program starts without
// the stored values rather than hang.
constexpr int ReadWaitMs = 5000;
constexpr int WriteWaitMs = 3000;
}

KeychainSecretStore::KeychainSecretStore(const QString &service, QObject *parent)
    : QObject(parent)
    , m_service(service)
{
}

KeychainSecretStore::~KeychainSecretStore()
{
    finishWrites();
}

QString KeychainSecretStore::service() const
{
    return m_service;
}

int KeychainSecretStore::pendingWrites() const
{
    return m_pendingWrites;
}

namespace {
// What one readAll call shares with its jobs. The jobs may answer after the call has
// stopped waiting; the pointers into the caller's frame are cleared by then.
struct ReadRound
{
    QEventLoop *loop = nullptr;
    QHash<QString, QString> *values = nullptr;
    QSet<QString> *answered = nullptr;
    bool reachable = true;
    qsizetype outstanding = 0;
    SecretStore::LateRead lateRead;
};
} // namespace

bool KeychainSecretStore::readAll(
    const QStringList &keys, QHash<QString, QString> &values, QSet<QString> *answered, LateRead lateRead)
{
    if (keys.isEmpty())
        return true;

    QEventLoop loop;
    auto round = std::make_shared<ReadRound>();
    round->loop = &loop;
    round->values = &values;
    round->answered = answered;
    round->outstanding = keys.size();
    round->lateRead = std::move(lateRead);
    for (const QString &key : keys) {
        // Jobs delete themselves once answered. They are deliberately not owned by
        // anything here: the backend calls back into a job it was given, so a job
        // still running after a timed-out wait must stay alive until it answers.
        auto *job = new QKeychain::ReadPasswordJob(m_service);
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        job->setKey(key);
        // The store is the context: an answer after the wait still reaches lateRead.
        connect(job, &QKeychain::Job::finished, this, [round, key](QKeychain::Job *finished) {
            const auto *read = static_cast<QKeychain::ReadPasswordJob *>(finished);
            const bool found = read->error() == QKeychain::NoError;
            const bool absent = read->error() == QKeychain::EntryNotFound;
            if (!found && !absent)
                qCDebug(lcApp) << "secret store read failed:" << key << read->error() << read->errorString();
            if (!round->loop) {
                if (round->lateRead && (found || absent))
                    round->lateRead(key, found ? std::optional<QString>(read->textData()) : std::nullopt);
                return;
            }
            if (found)
                round->values->insert(key, read->textData());
            if (found || absent) {
                if (round->answered)
                    round->answered->insert(key);
            } else {
                round->reachable = false;
            }
            if (--round->outstanding == 0)
                round->loop->quit();
        });
        job->start();
    }

    QTimer bound;
    bound.setSingleShot(true);
    connect(&bound, &QTimer::timeout, &loop, [&] {
        qCDebug(lcApp) << "secret store did not answer in" << ReadWaitMs << "ms";
        round->reachable = false;
        loop.quit();
    });
    bound.start(ReadWaitMs);
    if (round->outstanding > 0)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    round->loop = nullptr;
    round->values = nullptr;
    round->answered = nullptr;
    return round->reachable;
}

void KeychainSecretStore::write(const QString &key, const QString &value, WriteDone done)
{
    // Self-deleting once answered, for the same reason as in readAll.
    QKeychain::Job *job = nullptr;
    if (value.isEmpty()) {
        job = new QKeychain::DeletePasswordJob(m_service);
    } else {
        auto *writeJob = new QKeychain::WritePasswordJob(m_service);
        writeJob->setTextData(value);
        job = writeJob;
    }
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    ++m_pendingWrites;
    connect(job, &QKeychain::Job::finished, this, [this, done = std::move(done)](QKeychain::Job *finished) {
        const bool removal = qobject_cast<QKeychain::DeletePasswordJob *>(finished) != nullptr;
        const bool ok
            = finished->error() == QKeychain::NoError || (removal && finished->error() == QKeychain::EntryNotFound);
        onWriteFinished(finished);
        if (done)
            done(ok);
    });
    job->start();
}

void KeychainSecretStore::onWriteFinished(QKeychain::Job *job)
{
    --m_pendingWrites;
    const bool removal = qobject_cast<QKeychain::DeletePasswordJob *>(job) != nullptr;
    const bool ok = job->error() == QKeychain::NoError || (removal && job->error() == QKeychain::EntryNotFound);
    if (!ok)
        qCDebug(lcApp) << "secret store write failed:" << job->key() << job->error() << job->errorString();
    emit writeFinished(job->key(), ok);
}

void KeychainSecretStore::finishWrites()
{
    // Without an application object there is no event loop left to run the jobs.
    if (m_pendingWrites == 0 || !QCoreApplication::instance())
        return;

    QEventLoop loop;
    connect(this, &KeychainSecretStore::writeFinished, &loop, [&] {
        if (m_pendingWrites == 0)
            loop.quit();
    });
    QTimer::singleShot(WriteWaitMs, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

#include "keychainsecretstore.h"

#include "applog.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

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

bool KeychainSecretStore::readAll(const QStringList &keys, QHash<QString, QString> &values)
{
    if (keys.isEmpty())
        return true;

    QEventLoop loop;
    qsizetype outstanding = keys.size();
    bool reachable = true;
    for (const QString &key : keys) {
        // Jobs delete themselves once answered. They are deliberately not owned by
        // anything here: the backend calls back into a job it was given, so a job
        // still running after a timed-out wait must stay alive until it answers.
        auto *job = new QKeychain::ReadPasswordJob(m_service);
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        job->setKey(key);
        // The loop is the context: once this function returns, late answers are dropped.
        connect(job, &QKeychain::Job::finished, &loop, [&, key](QKeychain::Job *finished) {
            const auto *read = static_cast<QKeychain::ReadPasswordJob *>(finished);
            if (read->error() == QKeychain::NoError) {
                values.insert(key, read->textData());
            } else if (read->error() != QKeychain::EntryNotFound) {
                reachable = false;
                qCDebug(lcApp) << "secret store read failed:" << key << read->error() << read->errorString();
            }
            if (--outstanding == 0)
                loop.quit();
        });
        job->start();
    }

    QTimer bound;
    bound.setSingleShot(true);
    connect(&bound, &QTimer::timeout, &loop, [&] {
        qCDebug(lcApp) << "secret store did not answer in" << ReadWaitMs << "ms";
        reachable = false;
        loop.quit();
    });
    bound.start(ReadWaitMs);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return reachable;
}

void KeychainSecretStore::write(const QString &key, const QString &value)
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
    connect(job, &QKeychain::Job::finished, this, &KeychainSecretStore::onWriteFinished);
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

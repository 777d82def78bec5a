// One piece on purpose: the library's callbacks run inside its own read and write calls,
// so the handle, the notifiers that drive it, the connect thread and the queue those
// callbacks fill are kept together, where the rule that nothing answers into the library
// from inside one of its calls can be seen whole.
#include "mqttclient.h"

#include "pointlog.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QVector>
#include <QtNetwork/qtnetworkglobal.h>
#if QT_CONFIG(ssl)
#include <QSslCertificate>
#include <QSslConfiguration>
#endif

#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <fcntl.h>
#endif

namespace {

// How long a goodbye may wait for a full socket to take it before the socket is closed anyway.
constexpr int GoodbyeMs = 1000;
// How long a client that goes away waits for a connect call still under way.
constexpr int ExitWaitMs = 3000;
// Longest stretch spent handing events on before timers and painting run again.
constexpr int DrainSliceMs = 5;
// Longest stretch spent reading from the socket in one go, so that a broker that never
// stops sending still lets timers and painting run.
constexpr int ReadSliceMs = 5;
// What is read is handed on after each read, so that the owner takes it in step with the
// network, except after the event loop stood still: what piled up meanwhile is read whole
// first (up to this long), as a reader of its own would have read it all along, so that it
// meets the queue's bound and its updates of one topic replace each other.
constexpr int MaxHoldMs = 1000;
// The library's keep-alive checks; their timer's lateness also tells how long the event
// loop stood still.
constexpr int MiscIntervalMs = 100;

std::atomic<int> s_activeConnections { 0 };

MqttClient::ClientError connackError(int code)
{
    switch (code) {
    case 1:
        return MqttClient::InvalidProtocolVersion;
    case 2:
        return MqttClient::IdRejected;
    case 3:
        return MqttClient::ServerUnavailable;
    case 4:
        return MqttClient::BadUsernameOrPassword;
    case 5:
        return MqttClient::NotAuthorized;
    default:
        return MqttClient::UnknownError;
    }
}

MqttClient::ClientError loopError(int rc)
{
    switch (rc) {
    case MOSQ_ERR_PROTOCOL:
    case MOSQ_ERR_MALFORMED_PACKET:
    case MOSQ_ERR_MALFORMED_UTF8:
        return MqttClient::ProtocolViolation;
    case MOSQ_ERR_NOMEM:
    case MOSQ_ERR_UNKNOWN:
        return MqttClient::UnknownError;
    default:
        // Refused, lost, unresolvable, TLS and certificate failures, keep-alive time-out:
        // the transport did not carry the session.
        return MqttClient::TransportInvalid;
    }
}

// What the connect calls share for the whole process.
struct ProcessState
{
    std::mutex caMutex;
    bool caDone = false;
    QTemporaryDir caDir;
    QByteArray caPath;
};

ProcessState &processState()
{
    static ProcessState state;
    return state;
}

void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

/// The platform's trusted certificates, as Qt's TLS backend knows them (the system
/// store on Windows as on Linux), written once per process to a PEM file the library can
/// load. Empty when Qt has none to offer; the library's own default paths apply then.
QByteArray systemCaFile()
{
    ProcessState &state = processState();
    std::lock_guard<std::mutex> lock(state.caMutex);
    if (state.caDone)
        return state.caPath;
    state.caDone = true;
#if QT_CONFIG(ssl)
    const QList<QSslCertificate> certificates = QSslConfiguration::systemCaCertificates();
    if (certificates.isEmpty() || !state.caDir.isValid())
        return state.caPath;
    QFile file(state.caDir.filePath(QStringLiteral("system-ca.pem")));
    if (!file.open(QIODevice::WriteOnly))
        return state.caPath;
    for (const QSslCertificate &certificate : certificates)
        file.write(certificate.toPem());
    if (file.flush())
        state.caPath = QFile::encodeName(file.fileName());
    qCDebug(lcPoint) << "trusting" << certificates.size() << "system certificates";
#endif
    return state.caPath;
}

QByteArray orNull(const QString &text)
{
    return text.isEmpty() ? QByteArray() : text.toUtf8();
}

const char *cstr(const QByteArray &bytes)
{
    return bytes.isNull() ? nullptr : bytes.constData();
}

// Whether the library's last read found the socket empty; it leaves errno as the socket
// call set it (on Windows, as WSAGetLastError() gave it).
bool socketDrained()
{
#ifdef Q_OS_WIN
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == WSAEWOULDBLOCK;
#else
    return errno == EAGAIN || errno == EWOULDBLOCK;
#endif
}

} // namespace

/// One connection: the library's handle, the notifiers on its socket, and while it is
/// made, the thread that runs the connect call. What the library reports during a call is
/// only queued, so nothing the owner does in answer reaches into the library while it is
/// inside that call.
class MqttClient::Link
{
public:
    Link() { ++s_activeConnections; }
    ~Link()
    {
        if (connectStep)
            connectStep->wait(); // a name lookup cannot be cancelled, only waited for
        readNotifier.reset();
        writeNotifier.reset();
        errorNotifier.reset();
        shutdown();
    }
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    /// Closes the socket and lets go of the library's handle; the link counts as finished.
    void shutdown()
    {
        // The notifiers go first: the library closes the socket they watch. This may run
        // inside one of their own signals, so they are deleted from the event loop.
        for (std::unique_ptr<QSocketNotifier> *notifier : { &readNotifier, &writeNotifier, &errorNotifier }) {
            if (*notifier) {
                (*notifier)->setEnabled(false);
                notifier->release()->deleteLater();
            }
        }
        timer.stop();
        if (handle) {
            mosquitto_destroy(handle);
            handle = nullptr;
        }
        if (!finished) {
            finished = true;
            --s_activeConnections;
        }
    }

    bool socketOpen() const { return handle && mosquitto_socket(handle) >= 0; }
    bool stepRunning() const { return connectStep != nullptr; }

    /// Asks for writability only while the library has bytes to send.
    void updateWriteNotifier()
    {
        if (writeNotifier)
            writeNotifier->setEnabled(handle && mosquitto_want_write(handle));
    }

    MqttClient *owner = nullptr; // null once retired: what the library reports then is dropped
    mosquitto *handle = nullptr;
    std::unique_ptr<QThread> connectStep;
    int connectRc = MOSQ_ERR_SUCCESS; // written by the connect step's thread, read once it is joined
    enum StepState
    {
        StepRunning,
        StepDone,
        StepAbandoned, // by a client that went away: the thread closes the connection
    };
    std::atomic<int> stepState { StepRunning };
    int connackCode = 0;
    bool abort = false; // retired without a goodbye
    bool finished = false;
    std::unique_ptr<QSocketNotifier> readNotifier;
    std::unique_ptr<QSocketNotifier> writeNotifier;
    std::unique_ptr<QSocketNotifier> errorNotifier; // Windows reports a failed connect only here
    QTimer timer; // the library's keep-alive checks; for a goodbye, its deadline
};

MqttClient::MqttClient(QObject *parent)
    : QObject(parent)
{
}

MqttClient::~MqttClient()
{
    if (m_link && !m_link->stepRunning() && m_link->socketOpen())
        mosquitto_disconnect(m_link->handle); // goes out at once unless the socket is full
    if (m_link)
        m_retired.push_back(std::move(m_link));
    for (std::unique_ptr<Link> &link : m_retired) {
        // A name lookup or a connect to a host that drops what it is sent cannot be cancelled.
        // One still stuck after a short wait is left to its thread, which closes it when the
        // call returns; the little that is left of it is not reclaimed.
        int running = Link::StepRunning;
        if (link->connectStep && !link->connectStep->wait(QDeadlineTimer(ExitWaitMs))
            && link->stepState.compare_exchange_strong(running, Link::StepAbandoned)) {
            qCDebug(lcPoint) << "leaving a connection attempt that is still under way";
            link->owner = nullptr;
            link.release();
        }
    }
    m_retired.clear();
}

void MqttClient::setHostname(const QString &hostname)
{
    m_hostname = hostname;
}

void MqttClient::setPort(quint16 port)
{
    m_port = port;
}

void MqttClient::setClientId(const QString &clientId)
{
    m_clientId = clientId;
}

void MqttClient::setUsername(const QString &username)
{
    m_username = username;
}

void MqttClient::setPassword(const QString &password)
{
    m_password = password;
}

void MqttClient::setKeepAlive(quint16 seconds)
{
    m_keepAlive = seconds;
}

void MqttClient::setCleanSession(bool cleanSession)
{
    m_cleanSession = cleanSession;
}

void MqttClient::setWillTopic(const QString &topic)
{
    m_willTopic = topic;
}

void MqttClient::setWillMessage(const QByteArray &message)
{
    m_willMessage = message;
}

void MqttClient::setWillQoS(quint8 qos)
{
    m_willQoS = qos;
}

void MqttClient::setWillRetain(bool retain)
{
    m_willRetain = retain;
}

void MqttClient::setCoalescedTopicPrefix(const QString &prefix)
{
    m_coalescedPrefix = prefix;
}

void MqttClient::setCaCertificatesFile(const QString &path)
{
    m_caFile = path;
}

void MqttClient::connectToHost()
{
    open(false);
}

void MqttClient::connectToHostEncrypted()
{
    open(true);
}

void MqttClient::open(bool encrypted)
{
    if (m_state != Disconnected)
        return;
    initLibrary();
    const QByteArray clientId = orNull(m_clientId);
    const QByteArray username = orNull(m_username);
    // A password without a user name is not allowed by the protocol.
    const QByteArray password = username.isNull() ? QByteArray() : orNull(m_password);
    const QByteArray willTopic = m_willTopic.toUtf8();

    auto link = std::make_unique<Link>();
    Link *l = link.get();
    l->owner = this;
    mosquitto *mosq = mosquitto_new(cstr(clientId), m_cleanSession, l);
    l->handle = mosq;
    int rc = mosq ? MOSQ_ERR_SUCCESS : MOSQ_ERR_NOMEM;
    if (mosq) {
        mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
#if LIBMOSQUITTO_VERSION_NUMBER >= 2000000
        // Commands and subscriptions are small packets: waiting for more to fill a segment
        // only delays them.
        mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1);
#endif
        mosquitto_connect_callback_set(mosq, [](mosquitto *, void *obj, int code) {
            auto *link = static_cast<Link *>(obj);
            if (code == 0) {
                if (link->owner) {
                    Event event;
                    event.kind = Event::Connected;
                    link->owner->post(std::move(event));
                }
            } else {
                link->connackCode = code;
            }
        });
        mosquitto_message_callback_set(mosq, [](mosquitto *, void *obj, const mosquitto_message *message) {
            auto *link = static_cast<Link *>(obj);
            if (!link->owner)
                return;
            if (message->payloadlen > MaxPayloadSize) {
                qCDebug(lcPoint) << "dropping a message of" << message->payloadlen << "bytes";
                return;
            }
            // Looked at before it is copied: a long topic would cost twice its size again.
            if (!message->topic || qstrnlen(message->topic, MaxTopicSize + 1) > size_t(MaxTopicSize)) {
                qCDebug(lcPoint) << "dropping a message on a topic over" << MaxTopicSize << "bytes";
                return;
            }
            Event event;
            event.kind = Event::Message;
            event.topic = QString::fromUtf8(message->topic);
            event.payload = QByteArray(static_cast<const char *>(message->payload), message->payloadlen);
            link->owner->post(std::move(event));
        });
        mosquitto_subscribe_callback_set(mosq, [](mosquitto *, void *obj, int mid, int count, const int *granted) {
            auto *link = static_cast<Link *>(obj);
            if (!link->owner)
                return;
            Event event;
            event.kind = Event::SubAck;
            event.value = mid;
            for (int i = 0; i < count; ++i)
                event.refused = event.refused || granted[i] >= 0x80;
            link->owner->post(std::move(event));
        });
        mosquitto_publish_callback_set(mosq, [](mosquitto *, void *obj, int mid) {
            auto *link = static_cast<Link *>(obj);
            if (!link->owner)
                return;
            Event event;
            event.kind = Event::PubAck;
            event.value = mid;
            link->owner->post(std::move(event));
        });
        if (!username.isNull())
            rc = mosquitto_username_pw_set(mosq, cstr(username), cstr(password));
        if (rc == MOSQ_ERR_SUCCESS && !willTopic.isEmpty())
            rc = mosquitto_will_set(mosq, willTopic.constData(), int(m_willMessage.size()), m_willMessage.constData(),
                m_willQoS, m_willRetain);
    }

    clearQueue();
    m_queueCoalescedPrefix = m_coalescedPrefix;
    m_subscriptions.clear();
    m_link = std::move(link);
    setError(NoError);
    setState(Connecting);
    if (m_link.get() != l)
        return; // a handler of the state change went on elsewhere
    if (rc != MOSQ_ERR_SUCCESS) {
        finish(l, rc);
        return;
    }

    // Resolving the broker's name blocks for as long as the name server takes (seconds when
    // it does not answer), the system's certificates are many files, and reaching the
    // broker may take tries of several of its addresses: the connect call runs on a thread
    // of its own. The library's asynchronous connect would take the first address only
    // (the IPv6 one of "localhost", with the broker on IPv4 alone), so this one is the
    // blocking connect, which tries them in turn. Once it has returned, with the socket
    // connected and the TLS handshake under way, everything goes on here.
    const QByteArray host = m_hostname.toUtf8();
    const int port = m_port;
    // The login, never the password.
    qCInfo(lcPoint) << "connecting to" << host << port << "login" << username << "tls" << encrypted;
    const int keepAlive = m_keepAlive;
    const QByteArray caFile = m_caFile.toLocal8Bit();
    l->connectStep.reset(QThread::create([l, mosq, host, port, keepAlive, encrypted, caFile] {
        int result = MOSQ_ERR_SUCCESS;
        if (encrypted) {
            const QByteArray trusted = caFile.isEmpty() ? systemCaFile() : caFile;
            if (!trusted.isEmpty())
                result = mosquitto_tls_set(mosq, trusted.constData(), nullptr, nullptr, nullptr, nullptr);
            else
                result = mosquitto_int_option(mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        }
        // The library checks the certificate against the host name given.
        if (result == MOSQ_ERR_SUCCESS)
            result = mosquitto_connect(mosq, host.constData(), port, keepAlive);
        l->connectRc = result;
        int running = Link::StepRunning;
        if (!l->stepState.compare_exchange_strong(running, Link::StepDone)) {
            // The client has gone: the connection is this thread's to close.
            if (result == MOSQ_ERR_SUCCESS)
                mosquitto_disconnect(mosq);
            mosquitto_destroy(mosq);
        }
    }));
    connect(l->connectStep.get(), &QThread::finished, this, [this, l] { onConnectStepDone(l); });
    l->connectStep->start();
}

void MqttClient::onConnectStepDone(Link *link)
{
    if (!link->connectStep)
        return;
    link->connectStep->wait();
    link->connectStep.reset();
    const int rc = link->connectRc;
    if (link != m_link.get()) {
        // Closed while connecting: a goodbye if it asked for one, then the socket is closed.
        if (rc == MOSQ_ERR_SUCCESS && !link->abort && link->socketOpen())
            mosquitto_disconnect(link->handle);
        link->shutdown();
        collect();
        return;
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        finish(link, rc);
        return;
    }
    const int fd = mosquitto_socket(link->handle);
    if (fd < 0) {
        finish(link, MOSQ_ERR_NO_CONN);
        return;
    }
    // The library leaves the socket of a blocking connect non-blocking; a read that waited
    // for the rest of a packet would hold the event loop, so this is made sure of.
#ifdef Q_OS_WIN
    u_long nonBlocking = 1;
    ioctlsocket(SOCKET(fd), FIONBIO, &nonBlocking);
#else
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0 && !(flags & O_NONBLOCK))
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
#endif
    link->readNotifier = std::make_unique<QSocketNotifier>(qintptr(fd), QSocketNotifier::Read);
    connect(link->readNotifier.get(), &QSocketNotifier::activated, this, [this, link] { onReadable(link); });
    link->writeNotifier = std::make_unique<QSocketNotifier>(qintptr(fd), QSocketNotifier::Write);
    connect(link->writeNotifier.get(), &QSocketNotifier::activated, this, [this, link] { onWritable(link); });
#ifdef Q_OS_WIN
    link->errorNotifier = std::make_unique<QSocketNotifier>(qintptr(fd), QSocketNotifier::Exception);
    connect(link->errorNotifier.get(), &QSocketNotifier::activated, this, [this, link] {
        int error = 0;
        int size = sizeof(error);
        if (getsockopt(
                SOCKET(mosquitto_socket(link->handle)), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &size)
                == 0
            && error != 0) {
            errno = error;
            if (link->owner) {
                finish(link, MOSQ_ERR_ERRNO);
            } else {
                link->shutdown();
                collect();
            }
        }
    });
#endif
    link->updateWriteNotifier();
    link->timer.setInterval(MiscIntervalMs);
    connect(&link->timer, &QTimer::timeout, this, [this, link] { onMisc(link); });
    link->timer.start();
    m_sinceTick.start();
    m_lastStallMs = 0;
}

void MqttClient::onReadable(Link *link)
{
    QElapsedTimer slice;
    slice.start();
    int rc = MOSQ_ERR_SUCCESS;
    bool dry = false;
    do {
        errno = 0;
        rc = mosquitto_loop_read(link->handle, 1);
        dry = socketDrained();
    } while (rc == MOSQ_ERR_SUCCESS && link->socketOpen() && !dry && slice.elapsed() < ReadSliceMs);
    // A slice that ended with more waiting comes back through the notifier, which reports
    // the socket readable for as long as anything is left.
    afterCall(link, rc, dry);
}

void MqttClient::onWritable(Link *link)
{
    int rc = mosquitto_loop_write(link->handle, 1);
    // A TLS handshake that waits to write goes on only through the read side.
    if (rc == MOSQ_ERR_SUCCESS && link->socketOpen() && mosquitto_want_write(link->handle))
        rc = mosquitto_loop_read(link->handle, 1);
    afterCall(link, rc);
}

void MqttClient::onMisc(Link *link)
{
    if (link->owner) {
        m_lastStallMs = m_sinceTick.restart() - MiscIntervalMs;
        // Says nothing about the socket: a backlog being read stays held for its time.
        afterCall(link, mosquitto_loop_misc(link->handle), false);
        return;
    }
    // The deadline of a goodbye.
    link->shutdown();
    collect();
}

void MqttClient::afterCall(Link *link, int rc, bool socketDry)
{
    if (rc == MOSQ_ERR_SUCCESS && link->socketOpen()) {
        link->updateWriteNotifier();
        if (link->owner)
            handOn(socketDry);
        return;
    }
    if (!link->owner) {
        link->shutdown(); // a goodbye has gone out, or the socket is gone
        collect();
        return;
    }
    finish(link, rc);
}

void MqttClient::finish(Link *link, int rc)
{
    Event finished;
    finished.kind = Event::Finished;
    if (link->connackCode != 0)
        finished.value = connackError(link->connackCode);
    else
        finished.value = loopError(rc);
    qCInfo(lcPoint) << "connection to" << m_hostname << m_port << "ended:" << mosquitto_strerror(rc) << "connack"
                    << link->connackCode;
    link->shutdown();
    if (link->owner) {
        post(std::move(finished));
        handOn(true);
    }
}

void MqttClient::disconnectFromHost()
{
    close(false);
}

void MqttClient::abortConnection()
{
    close(true);
}

void MqttClient::close(bool abort)
{
    if (!m_link)
        return;
    std::unique_ptr<Link> link = std::move(m_link);
    link->owner = nullptr;
    link->abort = abort;
    if (!abort && !link->stepRunning() && link->socketOpen()) {
        mosquitto_disconnect(link->handle);
        if (link->socketOpen()) {
            // The socket did not take the goodbye at once: it waits for room, briefly.
            link->readNotifier.reset();
            link->updateWriteNotifier();
            link->timer.setInterval(GoodbyeMs);
            link->timer.setSingleShot(true);
            link->timer.start();
        }
    }
    if (!link->stepRunning() && (abort || !link->socketOpen()))
        link->shutdown();
    retire(std::move(link));
    clearQueue();
    m_subscriptions.clear();
    setError(NoError);
    setState(Disconnected);
}

void MqttClient::retire(std::unique_ptr<Link> link)
{
    m_retired.push_back(std::move(link));
    collect();
}

void MqttClient::collect()
{
    // Links are let go from the event loop, never from inside one of their own notifiers.
    if (m_collectPosted)
        return;
    m_collectPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_collectPosted = false;
            std::vector<std::unique_ptr<Link>> kept;
            for (auto &link : m_retired) {
                if (!link->finished || link->stepRunning())
                    kept.push_back(std::move(link));
            }
            m_retired.swap(kept);
        },
        Qt::QueuedConnection);
}

int MqttClient::subscribe(const QString &topicFilter, quint8 qos)
{
    if (m_state != Connected || !m_link || !m_link->socketOpen())
        return -1;
    int mid = 0;
    const int rc = mosquitto_subscribe(m_link->handle, &mid, topicFilter.toUtf8().constData(), qos);
    m_link->updateWriteNotifier();
    handOn(true);
    if (rc != MOSQ_ERR_SUCCESS)
        return -1;
    m_subscriptions.insert(mid, SubscriptionPending);
    return mid;
}

MqttClient::SubscriptionState MqttClient::subscriptionState(int id) const
{
    return m_subscriptions.value(id, Unsubscribed);
}

int MqttClient::publish(const QString &topic, const QByteArray &payload, quint8 qos, bool retain)
{
    if (m_state != Connected || !m_link || !m_link->socketOpen() || payload.size() > MaxPayloadSize)
        return -1;
    int mid = 0;
    const int rc = mosquitto_publish(
        m_link->handle, &mid, topic.toUtf8().constData(), int(payload.size()), payload.constData(), qos, retain);
    m_link->updateWriteNotifier();
    handOn(true); // the library reports a QoS 0 message sent as soon as it is written
    if (rc != MOSQ_ERR_SUCCESS)
        return -1;
    return qos > 0 ? mid : 0;
}

int MqttClient::activeConnections()
{
    return s_activeConnections;
}

// What a queued message holds in memory: an empty payload on a long topic is not free.
static qint64 queuedCost(const QString &topic, const QByteArray &payload)
{
    return payload.size() + qint64(topic.size()) * qint64(sizeof(QChar)) + MqttClient::QueuedMessageOverhead;
}

void MqttClient::post(Event event)
{
    if (event.kind == Event::Message) {
        const qint64 cost = queuedCost(event.topic, event.payload);
        const bool coalesced = !m_queueCoalescedPrefix.isEmpty() && event.topic.startsWith(m_queueCoalescedPrefix);
        if (coalesced) {
            const auto queued = m_queuedTopics.constFind(event.topic);
            if (queued != m_queuedTopics.constEnd()) {
                Event &earlier = m_events[size_t(*queued - m_frontSequence)];
                const qint64 growth = cost - queuedCost(earlier.topic, earlier.payload);
                if (m_queuedBytes + growth > MaxQueuedBytes) {
                    qCDebug(lcPoint) << "dropping a message: the queue is full";
                    return;
                }
                m_queuedBytes += growth;
                earlier.payload = std::move(event.payload);
                return;
            }
        }
        if (m_queuedBytes + cost > MaxQueuedBytes) {
            qCDebug(lcPoint) << "dropping a message: the queue is full";
            return;
        }
        m_queuedBytes += cost;
        if (coalesced)
            m_queuedTopics.insert(event.topic, m_frontSequence + qint64(m_events.size()));
    }
    if (m_events.empty()) {
        m_heldSince.start();
        m_holdMs = stalledMs();
    }
    m_events.push_back(std::move(event));
}

qint64 MqttClient::stalledMs() const
{
    if (!m_sinceTick.isValid())
        return 0;
    const qint64 sinceTick = m_sinceTick.elapsed();
    qint64 stalled = sinceTick - MiscIntervalMs; // the timer is overdue now
    if (sinceTick < 2 * MiscIntervalMs)
        stalled = std::max(stalled, m_lastStallMs); // or has just come late
    return std::clamp<qint64>(stalled, 0, MaxHoldMs);
}

void MqttClient::handOn(bool socketDry)
{
    if (m_events.empty() || m_drainPosted)
        return;
    if (!socketDry && m_heldSince.elapsed() < m_holdMs)
        return;
    m_drainPosted = true;
    QMetaObject::invokeMethod(this, &MqttClient::drain, Qt::QueuedConnection);
}

bool MqttClient::take(Event *event)
{
    if (m_events.empty())
        return false;
    *event = std::move(m_events.front());
    m_events.pop_front();
    if (event->kind == Event::Message) {
        m_queuedBytes -= queuedCost(event->topic, event->payload);
        const auto queued = m_queuedTopics.find(event->topic);
        if (queued != m_queuedTopics.end() && *queued == m_frontSequence)
            m_queuedTopics.erase(queued);
    }
    ++m_frontSequence;
    return true;
}

void MqttClient::clearQueue()
{
    m_events.clear();
    m_queuedTopics.clear();
    m_queuedBytes = 0;
}

void MqttClient::drain()
{
    QElapsedTimer slice;
    slice.start();
    Event event;
    while (take(&event)) {
        handle(event);
        if (slice.elapsed() >= DrainSliceMs && !m_events.empty()) {
            QMetaObject::invokeMethod(this, &MqttClient::drain, Qt::QueuedConnection);
            return;
        }
    }
    m_drainPosted = false;
}

void MqttClient::handle(Event &event)
{
    switch (event.kind) {
    case Event::Connected:
        setState(Connected);
        break;
    case Event::Message:
        emit messageReceived(event.payload, event.topic);
        break;
    case Event::SubAck: {
        const auto it = m_subscriptions.find(event.value);
        if (it == m_subscriptions.end())
            break;
        *it = event.refused ? Error : Subscribed;
        emit subscriptionStateChanged(event.value, *it);
        break;
    }
    case Event::PubAck:
        emit messageSent(event.value);
        break;
    case Event::Finished:
        if (m_link) {
            m_link->owner = nullptr;
            retire(std::move(m_link));
        }
        m_subscriptions.clear();
        setError(ClientError(event.value));
        setState(Disconnected);
        break;
    }
}

void MqttClient::setState(ClientState state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
}

void MqttClient::setError(ClientError error)
{
    if (m_error == error)
        return;
    m_error = error;
    emit errorChanged(error);
}

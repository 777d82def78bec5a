#include "mqttclient.h"

#include "pointlog.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMetaObject>
#include <QTemporaryDir>
#include <QVector>
#include <QtNetwork/qtnetworkglobal.h>
#if QT_CONFIG(ssl)
#include <QSslCertificate>
#include <QSslConfiguration>
#endif

#include <mosquitto.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// Wait of one pass of the network loop; bounds how long a finished connection lingers.
constexpr int LoopTimeoutMs = 100;
// Passes allowed for the goodbye to leave before the socket is closed anyway.
constexpr int GoodbyePasses = 10;
// Longest stretch the owner's thread spends handing events on before it lets timers
// and painting run again.
constexpr int DrainSliceMs = 5;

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

// What the network threads share for the whole process. Made before the exit handler
// below is registered, so it is destroyed only after that handler has run.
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

// Longest wait at exit for network threads to finish, which a goodbye to the broker
// needs only a pass or two of the loop for; one stuck in a connection attempt is left.
constexpr int ExitWaitMs = 3000;

void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        mosquitto_lib_init();
        // Threads still saying goodbye when the program ends log and read shared state:
        // both must outlive them, so the process waits for them first.
        lcPoint();
        processState();
        std::atexit([] {
            for (int waited = 0; s_activeConnections > 0 && waited < ExitWaitMs; waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
    });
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

} // namespace

struct MqttClient::Event
{
    enum Kind
    {
        Connected,
        Message,
        SubAck,
        PubAck,
        Finished
    };
    Kind kind = Finished;
    int value = 0; // message id, or the client error of Finished
    bool refused = false; // SubAck: the broker granted no QoS
    QString topic;
    QByteArray payload;
};

/// One connection attempt and its network thread. The owner and the thread share it;
/// the thread keeps it alive until it has finished, also after the owner let go.
class MqttClient::Connection
{
public:
    // What the attempt was configured with, copied when it started.
    QByteArray host;
    int port = 1883;
    QByteArray clientId;
    QByteArray username;
    QByteArray password;
    int keepAlive = 60;
    bool cleanSession = true;
    bool encrypted = false;
    QByteArray caFile;
    QByteArray willTopic;
    QByteArray willMessage;
    int willQoS = 0;
    bool willRetain = false;
    QString coalescedPrefix;

    std::atomic<bool> stop { false };
    std::atomic<bool> abort { false };

    // The library handle, valid while the thread runs; the owner calls into it under
    // this mutex, and the thread destroys it under the same mutex.
    std::mutex handleMutex;
    mosquitto *handle = nullptr;

    /// Thread side: queues an event and asks the owner to drain the queue once.
    void post(Event event, const std::shared_ptr<Connection> &self)
    {
        std::lock_guard<std::mutex> lock(m_eventMutex);
        if (!m_owner)
            return;
        if (event.kind == Event::Message) {
            const qint64 cost = queuedCost(event);
            const bool coalesced = !coalescedPrefix.isEmpty() && event.topic.startsWith(coalescedPrefix);
            if (coalesced) {
                const auto queued = m_queuedTopics.constFind(event.topic);
                if (queued != m_queuedTopics.constEnd()) {
                    Event &earlier = m_events[size_t(*queued - m_frontSequence)];
                    const qint64 growth = cost - queuedCost(earlier);
                    if (m_queuedBytes + growth > MaxQueuedBytes) {
                        qCDebug(lcPoint) << "dropping a message: the queue is full";
                        return;
                    }
                    m_queuedBytes += growth;
                    earlier.payload = std::move(event.payload);
                    return; // the drain that takes the earlier one is already asked for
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
        m_events.push_back(std::move(event));
        if (!m_drainPosted) {
            m_drainPosted = true;
            MqttClient *owner = m_owner;
            QMetaObject::invokeMethod(
                owner, [owner, self] { owner->drain(self); }, Qt::QueuedConnection);
        }
    }

    /// Owner side: the next event, or false when the queue is empty (a later post then
    /// asks for a new drain).
    bool take(Event *event)
    {
        std::lock_guard<std::mutex> lock(m_eventMutex);
        if (m_events.empty()) {
            m_drainPosted = false;
            return false;
        }
        *event = std::move(m_events.front());
        m_events.pop_front();
        if (event->kind == Event::Message) {
            m_queuedBytes -= queuedCost(*event);
            const auto queued = m_queuedTopics.find(event->topic);
            if (queued != m_queuedTopics.end() && *queued == m_frontSequence)
                m_queuedTopics.erase(queued);
        }
        ++m_frontSequence;
        return true;
    }

    /// Owner side: asks for another drain pass if events are still waiting.
    void continueDrain(const std::shared_ptr<Connection> &self)
    {
        std::lock_guard<std::mutex> lock(m_eventMutex);
        if (m_events.empty() || !m_owner) {
            m_drainPosted = false;
            return;
        }
        MqttClient *owner = m_owner;
        QMetaObject::invokeMethod(
            owner, [owner, self] { owner->drain(self); }, Qt::QueuedConnection);
    }

    void setOwner(MqttClient *owner)
    {
        std::lock_guard<std::mutex> lock(m_eventMutex);
        m_owner = owner;
        if (!owner) {
            m_events.clear();
            m_queuedTopics.clear();
            m_queuedBytes = 0;
        }
    }

    static void run(std::shared_ptr<Connection> self);

    // What the library's callbacks get as their user data, on the network thread.
    struct CallbackContext
    {
        std::shared_ptr<Connection> connection;
        int connackCode = 0;
    };

private:
    std::mutex m_eventMutex;
    MqttClient *m_owner = nullptr;
    // What a queued message holds in memory: an empty payload on a long topic is not free.
    static qint64 queuedCost(const Event &event)
    {
        return event.payload.size() + qint64(event.topic.size()) * qint64(sizeof(QChar)) + QueuedMessageOverhead;
    }

    std::deque<Event> m_events;
    qint64 m_frontSequence = 0; // the sequence number of m_events.front()
    QHash<QString, qint64> m_queuedTopics; // coalesced topic -> sequence number of its queued message
    qint64 m_queuedBytes = 0;
    bool m_drainPosted = false;
};

void MqttClient::Connection::run(std::shared_ptr<Connection> self)
{
    ++s_activeConnections;
    CallbackContext context { self, 0 };
    Connection &c = *self;

    mosquitto *mosq = mosquitto_new(cstr(c.clientId), c.cleanSession, &context);
    int rc = mosq ? MOSQ_ERR_SUCCESS : MOSQ_ERR_NOMEM;
    if (mosq) {
        mosquitto_threaded_set(mosq, true);
        mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
#if LIBMOSQUITTO_VERSION_NUMBER >= 2000000
        // Commands and subscriptions are small packets: waiting for more to fill a segment
        // only delays them.
        mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1);
#endif
        mosquitto_connect_callback_set(mosq, [](mosquitto *, void *obj, int code) {
            auto *ctx = static_cast<CallbackContext *>(obj);
            if (code == 0) {
                Event event;
                event.kind = Event::Connected;
                ctx->connection->post(std::move(event), ctx->connection);
            } else {
                ctx->connackCode = code;
            }
        });
        mosquitto_message_callback_set(mosq, [](mosquitto *, void *obj, const mosquitto_message *message) {
            auto *ctx = static_cast<CallbackContext *>(obj);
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
            ctx->connection->post(std::move(event), ctx->connection);
        });
        mosquitto_subscribe_callback_set(mosq, [](mosquitto *, void *obj, int mid, int count, const int *granted) {
            auto *ctx = static_cast<CallbackContext *>(obj);
            Event event;
            event.kind = Event::SubAck;
            event.value = mid;
            for (int i = 0; i < count; ++i)
                event.refused = event.refused || granted[i] >= 0x80;
            ctx->connection->post(std::move(event), ctx->connection);
        });
        mosquitto_publish_callback_set(mosq, [](mosquitto *, void *obj, int mid) {
            auto *ctx = static_cast<CallbackContext *>(obj);
            Event event;
            event.kind = Event::PubAck;
            event.value = mid;
            ctx->connection->post(std::move(event), ctx->connection);
        });
        if (!c.username.isNull())
            rc = mosquitto_username_pw_set(mosq, cstr(c.username), cstr(c.password));
        if (rc == MOSQ_ERR_SUCCESS && !c.willTopic.isEmpty())
            rc = mosquitto_will_set(mosq, c.willTopic.constData(), int(c.willMessage.size()), c.willMessage.constData(),
                c.willQoS, c.willRetain);
        if (rc == MOSQ_ERR_SUCCESS && c.encrypted) {
            // Loading the system's certificates reads many files: here, not on the owner's thread.
            const QByteArray caFile = c.caFile.isEmpty() ? systemCaFile() : c.caFile;
            if (!caFile.isEmpty())
                rc = mosquitto_tls_set(mosq, caFile.constData(), nullptr, nullptr, nullptr, nullptr);
            else
                rc = mosquitto_int_option(mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        }
        {
            std::lock_guard<std::mutex> lock(c.handleMutex);
            c.handle = mosq;
        }
    }

    // Blocking here is the point of this thread: resolving and connecting stay off the
    // owner's thread. The library checks the certificate against the host name given.
    if (rc == MOSQ_ERR_SUCCESS && !c.stop) {
        // The login, never the password.
        qCInfo(lcPoint) << "connecting to" << c.host << c.port << "login" << c.username << "tls" << c.encrypted;
        rc = mosquitto_connect(mosq, c.host.constData(), c.port, c.keepAlive);
    }
    while (rc == MOSQ_ERR_SUCCESS && !c.stop)
        rc = mosquitto_loop(mosq, LoopTimeoutMs, 1);
    if (rc == MOSQ_ERR_SUCCESS && c.stop && !c.abort) {
        mosquitto_disconnect(mosq);
        for (int pass = 0; pass < GoodbyePasses && rc == MOSQ_ERR_SUCCESS; ++pass)
            rc = mosquitto_loop(mosq, LoopTimeoutMs, 1);
    }
    qCInfo(lcPoint) << "connection to" << c.host << c.port << "ended:" << mosquitto_strerror(rc) << "connack"
                    << context.connackCode;

    if (mosq) {
        {
            std::lock_guard<std::mutex> lock(c.handleMutex);
            c.handle = nullptr;
        }
        mosquitto_destroy(mosq);
    }

    Event finished;
    finished.kind = Event::Finished;
    if (context.connackCode != 0)
        finished.value = connackError(context.connackCode);
    else
        finished.value = loopError(rc);
    c.post(std::move(finished), self);
    --s_activeConnections;
}

MqttClient::MqttClient(QObject *parent)
    : QObject(parent)
{
}

MqttClient::~MqttClient()
{
    if (m_connection) {
        m_connection->setOwner(nullptr);
        m_connection->stop = true;
    }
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
    auto c = std::make_shared<Connection>();
    c->host = m_hostname.toUtf8();
    c->port = m_port;
    c->clientId = orNull(m_clientId);
    c->username = orNull(m_username);
    // A password without a user name is not allowed by the protocol.
    c->password = c->username.isNull() ? QByteArray() : orNull(m_password);
    c->keepAlive = m_keepAlive;
    c->cleanSession = m_cleanSession;
    c->encrypted = encrypted;
    c->caFile = m_caFile.toLocal8Bit();
    c->willTopic = m_willTopic.toUtf8();
    c->willMessage = m_willMessage;
    c->willQoS = m_willQoS;
    c->willRetain = m_willRetain;
    c->coalescedPrefix = m_coalescedPrefix;
    c->setOwner(this);
    m_connection = c;
    m_subscriptions.clear();
    setError(NoError);
    setState(Connecting);
    std::thread(&Connection::run, c).detach();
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
    if (!m_connection)
        return;
    const std::shared_ptr<Connection> c = std::move(m_connection);
    c->setOwner(nullptr);
    c->abort = abort;
    c->stop = true;
    m_subscriptions.clear();
    setError(NoError);
    setState(Disconnected);
}

int MqttClient::subscribe(const QString &topicFilter, quint8 qos)
{
    if (m_state != Connected || !m_connection)
        return -1;
    std::lock_guard<std::mutex> lock(m_connection->handleMutex);
    if (!m_connection->handle)
        return -1;
    int mid = 0;
    if (mosquitto_subscribe(m_connection->handle, &mid, topicFilter.toUtf8().constData(), qos) != MOSQ_ERR_SUCCESS)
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
    if (m_state != Connected || !m_connection || payload.size() > MaxPayloadSize)
        return -1;
    std::lock_guard<std::mutex> lock(m_connection->handleMutex);
    if (!m_connection->handle)
        return -1;
    int mid = 0;
    if (mosquitto_publish(m_connection->handle, &mid, topic.toUtf8().constData(), int(payload.size()),
            payload.constData(), qos, retain)
        != MOSQ_ERR_SUCCESS)
        return -1;
    return qos > 0 ? mid : 0;
}

int MqttClient::activeConnections()
{
    return s_activeConnections;
}

void MqttClient::drain(const std::shared_ptr<Connection> &connection)
{
    QElapsedTimer slice;
    slice.start();
    Event event;
    while (connection == m_connection && connection->take(&event)) {
        handle(event);
        if (connection != m_connection)
            return; // a handler closed it; what is left belongs to nobody
        if (slice.elapsed() >= DrainSliceMs) {
            connection->continueDrain(connection);
            return;
        }
    }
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
        m_connection.reset();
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

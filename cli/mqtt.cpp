#include "cli/mqtt.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <mosquitto.h>

#include "cli/texts.h"

namespace veresk::cli {

namespace {
constexpr int kKeepAliveSeconds = 30;
constexpr int kQos = 1;
constexpr int kRetrySeconds = 2;  // between first connection attempts
constexpr int kTlsAnswerSeconds = 10;
const QString kVerifyFailed = QStringLiteral("certificate verify failed");

struct LibraryInit {
    LibraryInit() { mosquitto_lib_init(); }
    ~LibraryInit() { mosquitto_lib_cleanup(); }
};

QByteArray Utf8OrNull(const QString& s) { return s.isEmpty() ? QByteArray() : s.toUtf8(); }
const char* OrNull(const QByteArray& b) { return b.isEmpty() ? nullptr : b.constData(); }

// Why the broker said no, from its CONNACK code (MQTT 3.1.1).
QString ConnackReason(int rc) {
    switch (rc) {
        case 4: return T(txt::BadLogin);
        case 5: return T(txt::NotAuthorised);
        default: return QString::fromUtf8(mosquitto_connack_string(rc));
    }
}
int SetUpTls(struct mosquitto* client, const BrokerLogin& login) {
    const QByteArray cafile = Utf8OrNull(login.cafile), cert = Utf8OrNull(login.cert), key = Utf8OrNull(login.key);
    // Without a CA file: the system's store (Debian's ca-certificates).
    const char* capath = login.cafile.isEmpty() ? "/etc/ssl/certs" : nullptr;
    int rc = MOSQ_ERR_SUCCESS;
    if (login.cafile.isEmpty()) rc = mosquitto_int_option(client, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_set(client, OrNull(cafile), capath, OrNull(cert), OrNull(key), nullptr);
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_opts_set(client, 1, nullptr, nullptr);  // verify the broker
    return rc;
}

}  // namespace

bool ReadBrokerPassword(const BrokerLogin& login, QString* password, QString* error) {
    // The TLS files too: libmosquitto would only say "invalid arguments" for them.
    for (const QString& file : {login.cafile, login.cert, login.key}) {
        if (file.isEmpty()) continue;
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) {
            *error = T(txt::TlsFileUnreadable).arg(file);
            return false;
        }
    }
    password->clear();
    if (login.user.isEmpty()) return true;
    if (login.passwordFile.isEmpty()) {
        *password = qEnvironmentVariable("VERESK_MQTT_PASSWORD");
        return true;
    }
    QFile f(login.passwordFile);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = T(txt::PasswordUnreadable).arg(login.passwordFile);
        return false;
    }
    QByteArray line = f.readLine();
    while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
    *password = QString::fromUtf8(line);
    return true;
}

MqttPublisher::MqttPublisher(MqttSettings settings, Reporter report)
    : settings_(std::move(settings)), topics_(TopicsOf(settings_.prefix)), report_(std::move(report)) {}

MqttPublisher::~MqttPublisher() {
    if (client_ != nullptr) {
        if (looping_) mosquitto_loop_stop(client_, true);
        mosquitto_destroy(client_);
    }
}

bool MqttPublisher::Start(QString* error) {
    static LibraryInit init;
    client_ = mosquitto_new(nullptr, true, this);
    if (client_ == nullptr) {
        *error = QStringLiteral("cannot create a client");
        return false;
    }
    const QByteArray will = topics_.state.toUtf8();
    int rc = mosquitto_will_set(client_, will.constData(), static_cast<int>(kOffline.size()), kOffline.constData(), kQos, true);
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_reconnect_delay_set(client_, 1, 10, true);
    const BrokerLogin& login = settings_.login;
    if (rc == MOSQ_ERR_SUCCESS && !login.user.isEmpty()) {
        const QByteArray user = login.user.toUtf8();
        const QByteArray password = settings_.password.toUtf8();
        rc = mosquitto_username_pw_set(client_, user.constData(), settings_.password.isEmpty() ? nullptr : password.constData());
    }
    if (rc == MOSQ_ERR_SUCCESS && login.tls) rc = SetUpTls(client_, login);
    if (rc != MOSQ_ERR_SUCCESS) {
        QString why = QString::fromUtf8(mosquitto_strerror(rc));
        if (!tlsError_.isEmpty()) why += QStringLiteral(" (%1)").arg(tlsError_);
        *error = why;
        return false;
    }
    mosquitto_connect_callback_set(client_, &MqttPublisher::OnConnect);
    mosquitto_disconnect_callback_set(client_, &MqttPublisher::OnDisconnect);
    mosquitto_message_callback_set(client_, &MqttPublisher::OnMessage);
    mosquitto_log_callback_set(client_, &MqttPublisher::OnLog);
    TryConnect();
    return true;
}

void MqttPublisher::TryConnect() {
    const int rc = mosquitto_connect_async(client_, settings_.broker.host.toUtf8().constData(), settings_.broker.port,
                                           kKeepAliveSeconds);
    const int error = errno;
    if (rc == MOSQ_ERR_SUCCESS) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            waitingSince_ = std::chrono::steady_clock::now();
        }
        looping_ = mosquitto_loop_start(client_) == MOSQ_ERR_SUCCESS;
        if (looping_) return;
    }
    nextAttempt_ = std::chrono::steady_clock::now() + std::chrono::seconds(kRetrySeconds);
    std::lock_guard<std::mutex> lock(mu_);
    if (!tlsError_.isEmpty()) return;  // said by OnLog
    // Over TLS a broker that ends the handshake (it wants a client certificate) can look
    // like a protocol error (EPROTO) to the first attempt; OpenSSL names the cause on the
    // next.
    const bool unreachable = (rc == MOSQ_ERR_ERRNO && error != EPROTO) || rc == MOSQ_ERR_EAI || rc == MOSQ_ERR_NO_CONN;
    if (settings_.login.tls && !unreachable && ++unclearTlsFailures_ < 3) return;
    // MOSQ_ERR_ERRNO: the reason is errno's, as it was right after the call.
    const QString why = rc == MOSQ_ERR_ERRNO ? QString::fromLocal8Bit(std::strerror(error))
                                             : QString::fromUtf8(mosquitto_strerror(rc));
    const bool tls = settings_.login.tls && !unreachable;
    NoteProblem(tls ? T(txt::TlsFailed).arg(why) : why, tls);
}

void MqttPublisher::NoteProblem(const QString& reason, bool refusal) {
    if (refusal && !everAccepted_ && refusedAtStart_.isEmpty())
        refusedAtStart_ = T(txt::BrokerRefused).arg(settings_.broker.host, reason);
    if (reason == problem_) return;  // said already
    problem_ = reason;
    news_.push_back(refusal ? T(txt::BrokerRefused).arg(settings_.broker.host, reason)
                            : T(txt::MqttProblem).arg(settings_.broker.host, reason));
}

void MqttPublisher::Service() {
    const auto now = std::chrono::steady_clock::now();
    if (client_ != nullptr && !looping_ && now >= nextAttempt_) TryConnect();
    std::vector<QString> news;
    {
        std::unique_lock<std::mutex> lock(mu_);
        if (verifyFailed_) {
            verifyFailed_ = false;
            if (problem_.isEmpty()) {  // looked at once per problem, not on every retry
                const QString error = tlsError_;
                lock.unlock();  // the look is a connection of its own
                const bool nameOnly = TrustedButNamesAnotherHost();
                lock.lock();
                NoteProblem(nameOnly ? T(txt::NameMismatch).arg(settings_.broker.host) : TlsReason(error), true);
            }
        }
        // A TLS broker that wants a client certificate may end the session after the
        // handshake in a way libmosquitto does not notice: no CONNACK ever comes.
        if (looping_ && settings_.login.tls && !connected_ && problem_.isEmpty() &&
            now - waitingSince_ > std::chrono::seconds(kTlsAnswerSeconds))
            NoteProblem(T(txt::TlsNoAnswer).arg(kTlsAnswerSeconds), true);
        news.swap(news_);
    }
    for (const QString& n : news) report_(n);
}

QString MqttPublisher::RefusedAtStart() {
    std::lock_guard<std::mutex> lock(mu_);
    return refusedAtStart_;
}

bool MqttPublisher::Connected() {
    std::lock_guard<std::mutex> lock(mu_);
    return connected_;
}

void MqttPublisher::Publish(const QString& topic, const QByteArray& payload) {
    const QByteArray t = topic.toUtf8();
    mosquitto_publish(client_, nullptr, t.constData(), static_cast<int>(payload.size()), payload.constData(), kQos, true);
}

void MqttPublisher::PublishDiscovery() {
    if (!settings_.ha) return;
    for (const MqttMessage& m : DiscoveryConfigs({settings_.prefix, settings_.haPrefix, device_})) Publish(m.topic, m.payload);
}

void MqttPublisher::OnConnect(struct mosquitto* mosq, void* self, int rc) {
    auto* p = static_cast<MqttPublisher*>(self);
    std::lock_guard<std::mutex> lock(p->mu_);
    if (rc != 0) {
        // 3 (server unavailable) passes; every other refusal is about who we are.
        p->NoteProblem(ConnackReason(rc), rc != 3);
        return;
    }
    p->connected_ = true;
    p->everAccepted_ = true;
    p->unclearTlsFailures_ = 0;
    p->tlsError_.clear();
    if (!p->problem_.isEmpty()) p->news_.push_back(T(txt::BrokerAccepts).arg(p->settings_.broker.host));
    p->problem_.clear();
    if (p->settings_.ha) {
        const QByteArray status = HaStatusTopic(p->settings_.haPrefix).toUtf8();
        mosquitto_subscribe(mosq, nullptr, status.constData(), kQos);
    }
    p->PublishDiscovery();
    p->Publish(p->topics_.state, p->linkUp_ ? kOnline : kOffline);
    if (!p->lastReading_.isEmpty()) p->Publish(p->topics_.reading, p->lastReading_);
}

QString MqttPublisher::TlsReason(const QString& error) const {
    return error.contains(kVerifyFailed) ? T(txt::CertNotTrusted).arg(error) : T(txt::TlsFailed).arg(error);
}

bool MqttPublisher::TrustedButNamesAnotherHost() const {
    // A second, short connection with libmosquitto's host name check off: when the
    // broker's CONNACK comes back (whatever it says), the handshake passed, so the CA
    // trusts the certificate and only the name is wrong.
    bool answered = false;
    struct mosquitto* probe = mosquitto_new(nullptr, true, &answered);
    if (probe == nullptr) return false;
    mosquitto_connect_callback_set(probe, [](struct mosquitto*, void* flag, int) { *static_cast<bool*>(flag) = true; });
    if (SetUpTls(probe, settings_.login) == MOSQ_ERR_SUCCESS && mosquitto_tls_insecure_set(probe, true) == MOSQ_ERR_SUCCESS &&
        mosquitto_connect(probe, settings_.broker.host.toUtf8().constData(), settings_.broker.port, kKeepAliveSeconds) ==
            MOSQ_ERR_SUCCESS) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!answered && std::chrono::steady_clock::now() < until)
            if (mosquitto_loop(probe, 100, 1) != MOSQ_ERR_SUCCESS) break;
        mosquitto_disconnect(probe);
    }
    mosquitto_destroy(probe);
    return answered;
}

void MqttPublisher::OnDisconnect(struct mosquitto*, void* self, int rc) {
    auto* p = static_cast<MqttPublisher*>(self);
    std::lock_guard<std::mutex> lock(p->mu_);
    const bool wasConnected = p->connected_;
    p->connected_ = false;
    p->waitingSince_ = std::chrono::steady_clock::now();
    if (rc == 0) return;  // we asked for it
    // A connection the broker never accepted: its refusal or the TLS error that ended it
    // is said by the CONNACK or the library's log; the loss itself says nothing more.
    if (!wasConnected) {
        // Over TLS, a broker that drops us before its CONNACK ended the handshake; said
        // after a second such loss if OpenSSL has named no cause by then.
        if (p->settings_.login.tls && ++p->unclearTlsFailures_ >= 3)
            p->NoteProblem(T(txt::TlsFailed).arg(QString::fromUtf8(mosquitto_strerror(rc))), true);
        return;
    }
    p->NoteProblem(QString::fromUtf8(mosquitto_strerror(rc)), false);
}

void MqttPublisher::OnMessage(struct mosquitto*, void* self, const struct mosquitto_message* m) {
    // A retained "online" is an old announcement the broker hands to every subscription:
    // the (re)connection that subscribed has sent the configs already.
    if (m->retain) return;
    auto* p = static_cast<MqttPublisher*>(self);
    const QByteArray payload(static_cast<const char*>(m->payload), m->payloadlen);
    std::lock_guard<std::mutex> lock(p->mu_);
    if (p->settings_.ha && QString::fromUtf8(m->topic) == HaStatusTopic(p->settings_.haPrefix) && payload == kOnline)
        p->PublishDiscovery();  // Home Assistant (re)started: it may have lost the configs
}

void MqttPublisher::OnLog(struct mosquitto*, void* self, int level, const char* text) {
    if (level != MOSQ_LOG_ERR || text == nullptr) return;
    QString t = QString::fromUtf8(text);
    if (!t.startsWith(QStringLiteral("OpenSSL Error"))) return;
    // "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed"
    const int colon = t.lastIndexOf(QStringLiteral("::"));
    if (colon >= 0) t = t.mid(colon + 2);
    auto* p = static_cast<MqttPublisher*>(self);
    std::lock_guard<std::mutex> lock(p->mu_);
    p->tlsError_ = t;
    if (p->connected_) return;
    // A failed handshake ends the connection attempt without a disconnect callback.  A
    // certificate that fails verification is looked at from the main loop first: not
    // trusted, or trusted but naming another host.
    if (t.contains(kVerifyFailed)) p->verifyFailed_ = true;
    else p->NoteProblem(p->TlsReason(t), true);
}

void MqttPublisher::PublishReading(const QByteArray& json) {
    std::lock_guard<std::mutex> lock(mu_);
    lastReading_ = json;
    if (connected_) Publish(topics_.reading, json);
}

void MqttPublisher::PublishState(bool linkUp) {
    std::lock_guard<std::mutex> lock(mu_);
    if (linkUp == linkUp_) return;  // retained: a change is enough (a reconnection sends it again)
    linkUp_ = linkUp;
    if (connected_) Publish(topics_.state, linkUp ? kOnline : kOffline);
}

void MqttPublisher::SetDevice(const DeviceInfo& device) {
    std::lock_guard<std::mutex> lock(mu_);
    if (device_ && device_->firmware == device.firmware && device_->edition == device.edition) return;
    device_ = device;
    if (connected_) PublishDiscovery();
}

void MqttPublisher::Stop() {
    if (client_ == nullptr) return;
    if (!looping_) {
        mosquitto_destroy(client_);
        client_ = nullptr;
        Service();  // what was noted and not yet said
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mu_);
        linkUp_ = false;
        if (connected_) Publish(topics_.state, kOffline);
    }
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
    client_ = nullptr;
    Service();  // whatever the network thread said last
}

}  // namespace veresk::cli

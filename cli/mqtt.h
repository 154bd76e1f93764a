#pragma once
// The log's MQTT side over libmosquitto: one connection with a last will of "offline"
// on <prefix>/state, kept up by libmosquitto's own network thread (it reconnects by
// itself after a broker restart).  Every (re)connection publishes the Home Assistant
// discovery configs, the link state and the last reading again, all retained, so a
// broker without persistence is filled in as soon as it is back; so does every "online"
// Home Assistant announces on <discovery prefix>/status.
//
// Login and TLS are libmosquitto's own (user name and password, a CA file or the
// system's store, a client certificate).  A broker that refuses the login (its CONNACK
// code) or the TLS handshake before it ever accepted this station is a configuration
// error: RefusedAtStart() names the broker and the reason and the log ends with exit
// code 5.  A refusal later in a run is reported once; the network thread keeps trying
// and publishing resumes when the broker accepts again.
//
// Callbacks run on libmosquitto's thread: they only note their news, and the main loop
// reports it from Service(), so every message reaches stderr from one thread, in order.
#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "cli/formats.h"
#include "cli/options.h"

struct mosquitto;
struct mosquitto_message;

namespace veresk::cli {

struct MqttSettings {
    Broker broker;
    QString prefix;
    BrokerLogin login;
    QString password;  // already read from its file or the environment
    bool ha = true;
    QString haPrefix = QStringLiteral("homeassistant");
};

// The password for `login`: the first line of its file, or VERESK_MQTT_PASSWORD, or
// none.  False (with the reason) when the password file or one of the TLS files
// (CA, client certificate, key) cannot be read.
bool ReadBrokerPassword(const BrokerLogin& login, QString* password, QString* error);

class MqttPublisher {
public:
    using Reporter = std::function<void(const QString&)>;  // called from Service() only
    MqttPublisher(MqttSettings settings, Reporter report);
    ~MqttPublisher();
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Starts connecting in the background; false (with a message) only when the client
    // cannot be set up at all (for example a certificate file that cannot be read).
    bool Start(QString* error);
    // Called once a tick from the main loop: reports what the network thread noted and,
    // until a first connection is under way (the broker may come up after the station),
    // tries again every few seconds.  After that the network thread reconnects by itself.
    void Service();
    // The message for a refusal before the broker ever accepted us; empty otherwise.
    QString RefusedAtStart();
    bool Connected();
    void PublishReading(const QByteArray& json);
    void PublishState(bool linkUp);  // only a change is sent
    // The parameter block was read: the discovery goes out again with the firmware.
    void SetDevice(const DeviceInfo& device);
    // Publishes "offline" and disconnects cleanly (the will is not sent then).
    void Stop();

private:
    static void OnConnect(struct mosquitto*, void* self, int rc);
    static void OnDisconnect(struct mosquitto*, void* self, int rc);
    static void OnMessage(struct mosquitto*, void* self, const struct mosquitto_message* m);
    static void OnLog(struct mosquitto*, void* self, int level, const char* text);
    void Publish(const QString& topic, const QByteArray& payload);
    void PublishDiscovery();  // with mu_ held
    void TryConnect();
    QString TlsReason(const QString& error) const;  // for people, from OpenSSL's words
    bool TrustedButNamesAnotherHost() const;
    // With mu_ held: notes a problem, once until the broker accepts again; a refusal
    // before any acceptance is also the start-up verdict.
    void NoteProblem(const QString& reason, bool refusal);

    MqttSettings settings_;
    MqttTopics topics_;
    Reporter report_;
    struct mosquitto* client_ = nullptr;
    std::mutex mu_;
    std::vector<QString> news_;  // for Service() to report
    QString problem_;            // the last problem reported; empty while connected
    QString refusedAtStart_;
    QString tlsError_;           // the last TLS error libmosquitto logged
    QByteArray lastReading_;
    std::optional<DeviceInfo> device_;
    bool linkUp_ = false;
    bool connected_ = false;
    bool everAccepted_ = false;
    bool looping_ = false;  // the network thread runs
    int unclearTlsFailures_ = 0;
    bool verifyFailed_ = false;  // the broker's certificate failed verification
    std::chrono::steady_clock::time_point nextAttempt_{};
    std::chrono::steady_clock::time_point waitingSince_{};  // for a CONNACK, with mu_
};

}  // namespace veresk::cli

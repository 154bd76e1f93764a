#pragma once
// Helpers for the tests of veresk-cli as a whole process: running it, a real Mosquitto
// broker and a real node_exporter on free loopback ports in scratch folders (stopped by
// their PIDs), and an MQTT subscriber over libmosquitto.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "sim/simulator.h"

struct mosquitto;
struct mosquitto_message;

namespace veresk::testing {

// Readings the command tests look for: 0.25 uSv/h, 12.5 uSv, 21.5 degrees, 3900 mV.
void SetKnownReadings(sim::Simulator& device);

// A TCP port on 127.0.0.1 that nothing listens on right now.
int FreeLoopbackPort();
// True once something accepts connections on 127.0.0.1:port (within timeoutMs).
bool WaitForListener(int port, int timeoutMs);

struct CliResult {
    int exitCode = -1;
    QString out, err;
};
// The process environment veresk-cli runs in: this process's (with the port-map
// sandbox's XDG_CONFIG_HOME), English messages.
QProcessEnvironment CliEnvironment();
// Runs veresk-cli to its end.
CliResult RunCli(const QStringList& args, int timeoutMs = 60000);

// veresk-cli running in the background (the log command).
class CliProcess {
public:
    explicit CliProcess(const QStringList& args);
    // With this environment and, when hostName is not empty, in a UTS namespace of its
    // own whose host name is hostName (unshare --uts; the PID stays veresk-cli's).
    CliProcess(const QStringList& args, const QProcessEnvironment& env, const QString& hostName = {});
    ~CliProcess();
    qint64 Pid() const { return process_.processId(); }
    // Waits until the accumulated stderr contains `text`.
    bool WaitForErr(const QString& text, int timeoutMs);
    QString Err();
    // SIGTERM and wait; returns the exit code (-1 when it did not end in time).
    int Terminate(int timeoutMs = 10000);
    void Kill();  // SIGKILL
    bool Running() const { return process_.state() != QProcess::NotRunning; }

private:
    QProcess process_;
    QString err_;
};

// Certificates made with openssl in a scratch folder: a CA ("ca.crt"), a server
// certificate it signed for 127.0.0.1 and localhost ("server.crt", "server.key"), a
// client certificate it signed ("client.crt", "client.key"), a server certificate it
// signed for another host ("elsewhere.crt", "elsewhere.key"), and a second CA nobody
// trusts ("other-ca.crt").
class TestCertificates {
public:
    bool Make();
    QString Path(const QString& name) const { return dir_.path() + '/' + name; }

private:
    QTemporaryDir dir_;
};

// A Mosquitto broker of our own: listener on a free loopback port (chosen at
// construction, kept across restarts), anonymous, no persistence, in a scratch folder.
// Secure() before Start() asks for a login (a password file made with mosquitto_passwd)
// and adds three TLS listeners: TlsPort() with the server certificate, CertPort() that
// also wants a client certificate signed by the CA, NamePort() with the certificate
// for another host.
class Broker {
public:
    Broker();
    ~Broker();
    bool Secure(const TestCertificates& certs, const std::vector<std::pair<QString, QString>>& users);
    bool Start();
    void Stop();
    // Changes a user's password in the password file and has the broker read it again
    // (SIGHUP).
    bool SetPassword(const QString& user, const QString& password);
    // A port once asked for is kept: a broker that could not take it is not started
    // elsewhere (until then a port another program took meanwhile is exchanged).
    int Port() const { return handedOut_ = true, port_; }
    int TlsPort() const { return handedOut_ = true, tlsPort_; }
    int CertPort() const { return handedOut_ = true, certPort_; }
    int NamePort() const { return handedOut_ = true, namePort_; }
    QString Log();  // what the broker said

private:
    void PickSecurePorts();
    QString Configuration() const;
    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0, tlsPort_ = 0, certPort_ = 0, namePort_ = 0;
    mutable bool handedOut_ = false;
    bool secure_ = false;
    QString ca_, serverCert_, serverKey_, otherCert_, otherKey_;
};

// node_exporter with only the textfile collector, reading `folder`.
class NodeExporter {
public:
    explicit NodeExporter(const QString& folder);
    ~NodeExporter();
    bool Start();
    // The /metrics page (empty on failure), fetched with curl over loopback.
    QString Scrape();
    int Port() const { return port_; }

private:
    QString folder_;
    QProcess process_;
    int port_ = 0;
};

// A Prometheus server scraping one target every second and evaluating `rulesFile`
// every second, its data in a scratch folder.
class PrometheusServer {
public:
    PrometheusServer(int targetPort, const QString& rulesFile);
    ~PrometheusServer();
    bool Start();
    // GET on the HTTP API (for example "/api/v1/query" with {"query", "up"}); the JSON
    // text, empty on failure.
    QByteArray Api(const QString& path, const QStringList& parameters = {});

private:
    QTemporaryDir dir_;
    QProcess process_;
    int targetPort_ = 0, port_ = 0;
    QString rules_;
};

// An MQTT subscriber that keeps every message it gets.
class Subscriber {
public:
    struct Message {
        QString topic;
        QByteArray payload;
        bool retained = false;
    };
    explicit Subscriber(int brokerPort);
    ~Subscriber();
    // Logs in with a user name and password (before Subscribe).
    void Login(const QString& user, const QString& password);
    // Publishes one message (retained only when asked) once subscribed.
    bool Publish(const QString& topic, const QByteArray& payload, bool retain = false);
    // Connects and subscribes to `filter`; false when that fails within a few seconds.
    bool Subscribe(const QString& filter);
    std::vector<Message> Messages();
    // Waits until some message satisfies `match`; returns it (topic empty on timeout).
    Message WaitFor(const std::function<bool(const Message&)>& match, int timeoutMs);
    Message WaitFor(const QString& topic, const QByteArray& payload, int timeoutMs);

private:
    static void OnMessage(struct mosquitto*, void* self, const struct mosquitto_message* m);
    int port_;
    struct mosquitto* client_ = nullptr;
    std::mutex mu_;
    std::vector<Message> messages_;
};

}  // namespace veresk::testing

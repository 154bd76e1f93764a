/*
 * Starts and stops the outside programs that whole-process tests of veresk-cli need (the CLI
 * itself, a Mosquitto broker, node_exporter, Prometheus, openssl, curl) through QProcess, and
 * speaks MQTT through libmosquitto. Free ports come from binding port 0 on loopback and reading
 * back the kernel's choice, and readiness is then checked by connecting until something accepts.
 * Background processes end with SIGTERM to their PID, followed by SIGKILL if they are still alive
 * after five seconds. Broker writes its configuration from its ports and security settings before
 * each start attempt, so Secure must come before Start. Subscriber collects messages on
 * libmosquitto's own thread under a mutex and hands out copies.
 */
#include "support/cli_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <QFile>
#include <QThread>
#include <arpa/inet.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace veresk::testing {

namespace {

void Pause(int ms) { QThread::msleep(static_cast<unsigned long>(ms)); }

// Both fields are in network byte order; port 0 makes bind pick any free port.
sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Does nothing for a process already stopped; SIGTERM lets the program shut down by itself, and
// SIGKILL follows only if it has not ended within 5 s.
void StopByPid(QProcess& p) {
    if (p.state() == QProcess::NotRunning) return;
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    if (!p.waitForFinished(5000)) {
        ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
        p.waitForFinished(5000);
    }
}

}  // namespace

void SetKnownReadings(sim::Simulator& device) {
    device.WithDevice([](sim::Device& d) {
        auto& s = d.State();
        s.doseRate = 0.25;
        s.dose = 12.5;
        s.temperature = 21.5;
        s.batteryMv = 3900;
    });
}

// The kernel picks an unused port for port 0, and getsockname reads it back before the socket
// closes, so the port is only free at that moment; if bind or getsockname fails, the result is 0.
int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(0);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// Each attempt uses a fresh socket that is closed right away, with 50 ms between tries; a timeout
// of 100 ms gives about two tries.
bool WaitForListener(int port, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in a = Loopback(port);
        const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (ok) return true;
        Pause(50);
    }
    return false;
}

QProcessEnvironment CliEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", "C.UTF-8");
    return env;
}

// A failure to start, or a run past timeoutMs (the process is then killed), returns the default
// result: exitCode -1 and empty out and err.
CliResult RunCli(const QStringList& args, int timeoutMs) {
    QProcess p;
    p.setProcessEnvironment(CliEnvironment());
    p.start(QStringLiteral(VERESK_CLI), args);
    CliResult r;
    if (!p.waitForStarted(10000)) return r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    // A crash has no meaningful exit code, so it is reported as -1 like a timeout.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// ---------------------------------------------------------------- background CLI

CliProcess::CliProcess(const QStringList& args) : CliProcess(args, CliEnvironment()) {}

// With a host name, sh -c gets hostName as "$0" and the CLI path plus args as "$@", so it sets the
// host name and then replaces itself with the CLI.
CliProcess::CliProcess(const QStringList& args, const QProcessEnvironment& env, const QString& hostName) {
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    if (hostName.isEmpty()) {
        process_.start(QStringLiteral(VERESK_CLI), args);
    } else {
        // unshare and sh both exec: the process we watch ends up as veresk-cli itself.
        process_.start("unshare", QStringList{"--uts", "sh", "-c", "hostname \"$0\" && exec \"$@\"", hostName,
                                              QStringLiteral(VERESK_CLI)} + args);
    }
    // The result is not checked; Running() and Pid() show whether the start worked.
    process_.waitForStarted(10000);
}

CliProcess::~CliProcess() { StopByPid(process_); }

// readAllStandardError drains Qt's buffer, so the text is kept in err_ and each call returns
// everything received so far.
QString CliProcess::Err() {
    err_ += QString::fromUtf8(process_.readAllStandardError());
    return err_;
}

// Waits in 100 ms slices; once the process has ended, one last read catches text written just
// before exit.
bool CliProcess::WaitForErr(const QString& text, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        process_.waitForReadyRead(100);
        if (Err().contains(text)) return true;
        if (!Running()) return Err().contains(text);
    }
    return false;
}

// On timeout it returns -1 and leaves the process running for the destructor to kill; otherwise
// Err() drains the remaining stderr so later Err() calls include it.
int CliProcess::Terminate(int timeoutMs) {
    ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
    if (!process_.waitForFinished(timeoutMs)) return -1;
    Err();
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

void CliProcess::Kill() {
    ::kill(static_cast<pid_t>(process_.processId()), SIGKILL);
    process_.waitForFinished(5000);
}

// ---------------------------------------------------------------- broker

namespace {
// Success needs a normal exit with code 0 within 60 s; output is merged into one channel that
// nobody reads.
bool RunTool(const QString& program, const QStringList& args, const QString& folder = {}) {
    QProcess p;
    if (!folder.isEmpty()) p.setWorkingDirectory(folder);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}
}  // namespace

// Order matters: the CA and a second self-signed CA come first, then each of server, client and
// elsewhere gets a key and CSR signed by the CA; && stops at the first failing openssl call.
// Everything is valid for two days.
bool TestCertificates::Make() {
    const QString d = dir_.path();
    const QStringList days{"-days", "2"};
    const auto req = [&](const QString& name, const QString& subject) {
        return RunTool("openssl", {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
                                   "-subj", subject}, d);
    };
    // The extension file adds the subjectAltName; the client certificate is signed without one.
    const auto sign = [&](const QString& name, const QString& ext) {
        QStringList args{"x509", "-req", "-in", name + ".csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
                         "-out", name + ".crt"};
        if (!ext.isEmpty()) args << "-extfile" << ext;
        return RunTool("openssl", args + days, d);
    };
    QFile san(d + "/server.ext");
    if (!san.open(QIODevice::WriteOnly)) return false;
    san.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    san.close();
    QFile elsewhere(d + "/elsewhere.ext");
    if (!elsewhere.open(QIODevice::WriteOnly)) return false;
    elsewhere.write("subjectAltName=DNS:elsewhere.example\n");
    elsewhere.close();
    return RunTool("openssl", QStringList{"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out",
                                          "ca.crt", "-subj", "/CN=Veresk test CA"} + days, d) &&
           RunTool("openssl", QStringList{"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "other-ca.key",
                                          "-out", "other-ca.crt", "-subj", "/CN=Someone else"} + days, d) &&
           req("server", "/CN=localhost") && sign("server", "server.ext") && req("client", "/CN=station") &&
           sign("client", {}) && req("elsewhere", "/CN=elsewhere.example") && sign("elsewhere", "elsewhere.ext");
}

Broker::Broker() : port_(FreeLoopbackPort()) {}
Broker::~Broker() { Stop(); }

// FreeLoopbackPort may return a port already drawn, since its socket is closed again, so each draw
// repeats until it differs from every port chosen before.
void Broker::PickSecurePorts() {
    do tlsPort_ = FreeLoopbackPort(); while (tlsPort_ == port_);
    do certPort_ = FreeLoopbackPort(); while (certPort_ == tlsPort_ || certPort_ == port_);
    do namePort_ = FreeLoopbackPort(); while (namePort_ == tlsPort_ || namePort_ == certPort_ || namePort_ == port_);
}

// The password file is made anew: the first mosquitto_passwd call gets -c to create it and later
// calls add to it.
bool Broker::Secure(const TestCertificates& certs, const std::vector<std::pair<QString, QString>>& users) {
    PickSecurePorts();
    const QString passwords = dir_.path() + "/passwords";
    QFile(passwords).remove();
    for (const auto& [user, password] : users) {
        QStringList args{"-b", passwords, user, password};
        if (!QFile::exists(passwords)) args.prepend("-c");
        if (!RunTool("mosquitto_passwd", args)) return false;
    }
    secure_ = true;
    ca_ = certs.Path("ca.crt");
    serverCert_ = certs.Path("server.crt");
    serverKey_ = certs.Path("server.key");
    otherCert_ = certs.Path("elsewhere.crt");
    otherKey_ = certs.Path("elsewhere.key");
    return true;
}

// With per_listener_settings false, allow_anonymous and password_file apply to every listener, so
// once secure even the plain port wants a login.
QString Broker::Configuration() const {
    // Kept as root (tests run as root) so it reads the scratch folder's files.
    QString text = QStringLiteral("per_listener_settings false\nuser root\npersistence false\n");
    text += secure_ ? QStringLiteral("allow_anonymous false\n") : QStringLiteral("allow_anonymous true\n");
    text += QStringLiteral("listener %1 127.0.0.1\n").arg(port_);
    if (secure_) {
        const QString tls = QStringLiteral("cafile %1\ncertfile %2\nkeyfile %3\n").arg(ca_, serverCert_, serverKey_);
        text += QStringLiteral("password_file %1\n").arg(dir_.path() + "/passwords") +
                QStringLiteral("listener %1 127.0.0.1\n").arg(tlsPort_) + tls +
                QStringLiteral("listener %1 127.0.0.1\n").arg(certPort_) + tls + "require_certificate true\n" +
                QStringLiteral("listener %1 127.0.0.1\ncafile %2\ncertfile %3\nkeyfile %4\n")
                    .arg(namePort_)
                    .arg(ca_, otherCert_, otherKey_);
    }
    return text;
}

bool Broker::Start() {
    const QString conf = dir_.path() + "/mosquitto.conf";
    // A free port found before may have been taken by the time the broker binds it (a
    // busy machine opens connections from the same range): then, while no test has asked
    // for the ports yet, the broker tries fresh ones.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The configuration is rewritten on each attempt because the ports may have changed.
        QFile f(conf);
        if (!f.open(QIODevice::WriteOnly)) return false;
        f.write(Configuration().toUtf8());
        f.close();
        process_.setWorkingDirectory(dir_.path());
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start("/usr/sbin/mosquitto", {"-c", conf});
        // Checks the port in 100 ms slices for up to 15 s and gives up early once mosquitto has
        // exited.
        const auto ready = [this](int port) {
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < 15000) {
                if (WaitForListener(port, 100)) return true;
                if (process_.waitForFinished(0) || process_.state() != QProcess::Running) return false;  // it gave up
            }
            return false;
        };
        if (process_.waitForStarted(5000) && ready(port_) &&
            (!secure_ || (ready(tlsPort_) && ready(certPort_) && ready(namePort_))))
            return true;
        std::fprintf(stderr, "mosquitto did not start: %s\n", qPrintable(Log()));
        Stop();
        // A test already holds these port numbers, so moving the broker would leave it connecting
        // to the wrong place.
        if (handedOut_) return false;
        port_ = FreeLoopbackPort();
        if (secure_) PickSecurePorts();
    }
    return false;
}

// Needs a running broker; without -c, mosquitto_passwd updates the existing file, and SIGHUP makes
// mosquitto read it again.
bool Broker::SetPassword(const QString& user, const QString& password) {
    if (process_.state() != QProcess::Running) return false;
    if (!RunTool("mosquitto_passwd", {"-b", dir_.path() + "/passwords", user, password})) return false;
    return ::kill(static_cast<pid_t>(process_.processId()), SIGHUP) == 0;
}

// Reads the merged output and drains it, so each call returns only text that is new since the last
// call.
QString Broker::Log() { return QString::fromUtf8(process_.readAll()); }

void Broker::Stop() { StopByPid(process_); }

// ---------------------------------------------------------------- node_exporter

NodeExporter::NodeExporter(const QString& folder) : folder_(folder) {}
NodeExporter::~NodeExporter() { StopByPid(process_); }

// A fresh port is drawn on each Start; only the textfile collector runs, reading folder_.
bool NodeExporter::Start() {
    port_ = FreeLoopbackPort();
    process_.start("/usr/bin/prometheus-node-exporter",
                   {QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(port_), "--collector.disable-defaults",
                    "--collector.textfile", "--collector.textfile.directory=" + folder_});
    return process_.waitForStarted(5000) && WaitForListener(port_, 10000);
}

// Returns empty when curl fails, reports an HTTP or transport error, or takes longer than 10 s.
QString NodeExporter::Scrape() {
    QProcess curl;
    curl.start("curl", {"-sS", "--max-time", "5", QStringLiteral("http://127.0.0.1:%1/metrics").arg(port_)});
    if (!curl.waitForFinished(10000) || curl.exitCode() != 0) return {};
    return QString::fromUtf8(curl.readAllStandardOutput());
}

// ---------------------------------------------------------------- Prometheus

PrometheusServer::PrometheusServer(int targetPort, const QString& rulesFile) : targetPort_(targetPort), rules_(rulesFile) {}
PrometheusServer::~PrometheusServer() { StopByPid(process_); }

// The configuration scrapes the one target and evaluates the rules file every second; startup may
// take up to 30 s before the port accepts connections.
bool PrometheusServer::Start() {
    port_ = FreeLoopbackPort();
    const QString conf = dir_.path() + "/prometheus.yml";
    QFile f(conf);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(QStringLiteral("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                           "rule_files:\n  - %1\n"
                           "scrape_configs:\n  - job_name: station\n    static_configs:\n      - targets: ['127.0.0.1:%2']\n")
                .arg(rules_)
                .arg(targetPort_)
                .toUtf8());
    f.close();
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start("/usr/bin/prometheus",
                   {"--config.file=" + conf, "--storage.tsdb.path=" + dir_.path() + "/data",
                    QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(port_)});
    return process_.waitForStarted(5000) && WaitForListener(port_, 30000);
}

// -G turns each --data-urlencode element into part of the query string, URL-encoded as given.
QByteArray PrometheusServer::Api(const QString& path, const QStringList& parameters) {
    QStringList args{"-sS", "--max-time", "5", "-G", QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path)};
    for (const QString& p : parameters) args << "--data-urlencode" << p;
    QProcess curl;
    curl.start("curl", args);
    if (!curl.waitForFinished(10000) || curl.exitCode() != 0) return {};
    return curl.readAllStandardOutput();
}

// ---------------------------------------------------------------- subscriber

Subscriber::Subscriber(int brokerPort) : port_(brokerPort) {
    // A clean session with this object as user data, so OnMessage can find its Subscriber; a null
    // id lets the library make one up.
    mosquitto_lib_init();
    client_ = mosquitto_new(nullptr, true, this);
    mosquitto_message_callback_set(client_, &Subscriber::OnMessage);
}

// Disconnects first, then stops the network thread (forced) before the client is freed.
Subscriber::~Subscriber() {
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, true);
    mosquitto_destroy(client_);
}

void Subscriber::Login(const QString& user, const QString& password) {
    mosquitto_username_pw_set(client_, user.toUtf8().constData(), password.toUtf8().constData());
}

// Sends at QoS 1 and fails unless the client is connected.
bool Subscriber::Publish(const QString& topic, const QByteArray& payload, bool retain) {
    return mosquitto_publish(client_, nullptr, topic.toUtf8().constData(), static_cast<int>(payload.size()),
                             payload.constData(), 1, retain) == MOSQ_ERR_SUCCESS;
}

// Connects with a 30 s keepalive; the subscription is queued before loop_start starts the network
// thread that sends it and delivers messages.
bool Subscriber::Subscribe(const QString& filter) {
    if (mosquitto_connect(client_, "127.0.0.1", port_, 30) != MOSQ_ERR_SUCCESS) return false;
    if (mosquitto_subscribe(client_, nullptr, filter.toUtf8().constData(), 1) != MOSQ_ERR_SUCCESS) return false;
    return mosquitto_loop_start(client_) == MOSQ_ERR_SUCCESS;
}

// Runs on libmosquitto's thread; topic and payload are copied because the message belongs to the
// library.
void Subscriber::OnMessage(struct mosquitto*, void* self, const struct mosquitto_message* m) {
    auto* s = static_cast<Subscriber*>(self);
    std::lock_guard<std::mutex> lock(s->mu_);
    s->messages_.push_back({QString::fromUtf8(m->topic),
                            QByteArray(static_cast<const char*>(m->payload), m->payloadlen), m->retain});
}

// Returns a copy taken under the lock, so callers can iterate while messages keep arriving.
std::vector<Subscriber::Message> Subscriber::Messages() {
    std::lock_guard<std::mutex> lock(mu_);
    return messages_;
}

// The do-while checks at least once even with a timeout of 0, then polls every 50 ms; it returns
// the earliest matching message, or a default Message with an empty topic.
Subscriber::Message Subscriber::WaitFor(const std::function<bool(const Message&)>& match, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    do {
        for (const Message& m : Messages())
            if (match(m)) return m;
        Pause(50);
    } while (t.elapsed() < timeoutMs);
    return {};
}

Subscriber::Message Subscriber::WaitFor(const QString& topic, const QByteArray& payload, int timeoutMs) {
    return WaitFor([&](const Message& m) { return m.topic == topic && m.payload == payload; }, timeoutMs);
}

}  // namespace veresk::testing

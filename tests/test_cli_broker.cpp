// veresk-cli log against brokers as stations meet them: a real Mosquitto started here
// with a password file and two TLS listeners (certificates made with openssl), two
// stations on one broker told apart by their host names, Home Assistant's discovery,
// and the reports of the MQTT library's thread and the main loop on one stream.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <algorithm>
#include <map>
#include <signal.h>
#include <thread>

#include "cli/mqtt.h"
#include "cli/report.h"
#include "support/cli_support.h"
#include "support/test_support.h"

using namespace veresk;
using namespace veresk::testing;

namespace {

const QString kPassword = QStringLiteral("s3cret-Veresk-17");

QJsonObject JsonOf(const QByteArray& payload) { return QJsonDocument::fromJson(payload).object(); }

// exitCode stays -1 when the process never started, had to be killed after the timeout, or ended
// abnormally, so only a normal exit can match an expected code; err holds everything the process
// wrote to stderr.
struct Outcome {
    int exitCode = -1;
    QString err;
};

// Runs veresk-cli to its end (the log ends by itself only when the broker refuses it).
Outcome RunToEnd(const QStringList& args, const QProcessEnvironment& env, int timeoutMs) {
    // The log only ends by itself on a refusal, so a run that keeps retrying outlives timeoutMs
    // and ends in SIGKILL, which yields exitCode -1 and fails the exit-code check.
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VERESK_CLI), args);
    Outcome o;
    // If the process cannot be started within 10 s, the default Outcome is returned: exit code -1
    // and empty stderr.
    if (!p.waitForStarted(10000)) return o;
    // On timeout the process is killed through its pid, and its stderr is still collected so the
    // failure message shows what it had printed.
    if (!p.waitForFinished(timeoutMs)) {
        ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
        p.waitForFinished(5000);
        o.err = QString::fromUtf8(p.readAllStandardError());
        return o;
    }
    // A crash or signal counts as -1, so only a normal exit with code 5 satisfies the refusal
    // cases.
    o.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    o.err = QString::fromUtf8(p.readAllStandardError());
    return o;
}

// Each test gets a simulator linked as port 4 in the sandbox with the known readings, and a broker
// that wants a login; the station and watcher users share kPassword.
class CliBroker : public ::testing::Test {
protected:
    // Order matters: the certificates must exist before Secure hands them to the broker's TLS
    // listeners, and Secure must come before Start.
    void SetUp() override {
        ASSERT_TRUE(device.Start(false));
        ASSERT_TRUE(sandbox.Link(device, 4));
        SetKnownReadings(device);
        ASSERT_TRUE(certs.Make());
        ASSERT_TRUE(broker.Secure(certs, {{"station", kPassword}, {"watcher", kPassword}}));
        ASSERT_TRUE(broker.Start());
    }
    // The environment with VERESK_MQTT_PASSWORD set to `password` (none when empty).
    static QProcessEnvironment Env(const QString& password) {
        // The variable is removed first so that one inherited through CliEnvironment cannot reach
        // a case that wants no password in the environment.
        QProcessEnvironment env = CliEnvironment();
        env.remove("VERESK_MQTT_PASSWORD");
        if (!password.isEmpty()) env.insert("VERESK_MQTT_PASSWORD", password);
        return env;
    }
    QStringList Args(int port, const QStringList& extra) const {
        return QStringList{"log", "--port", "4", "--topic", "lab/st", "--mqtt", QStringLiteral("127.0.0.1:%1").arg(port)} +
               extra;
    }
    // A subscriber of everything, logged in as the watcher.
    std::unique_ptr<Subscriber> Watch() {
        // Returns nullptr when the subscription fails, so callers can ASSERT on the result before
        // using it.
        auto s = std::make_unique<Subscriber>(broker.Port());
        s->Login("watcher", kPassword);
        return s->Subscribe("#") ? std::move(s) : nullptr;
    }
    QString Cert(const char* name) const { return certs.Path(QString::fromUtf8(name)); }

    PortMapSandbox sandbox;
    sim::Simulator device;
    TestCertificates certs;
    Broker broker;
    // Holds the files the tests write: password files and paths that are meant not to exist.
    QTemporaryDir scratch;
};

}  // namespace

TEST_F(CliBroker, ARefusalAtStartUpIsExitCodeFiveWithOneMessage) {
    // The file holds a wrong password while the environment holds the right one, so the case can
    // only be refused if the file is preferred over the environment.
    QFile wrong(scratch.path() + "/wrong-password");
    ASSERT_TRUE(wrong.open(QIODevice::WriteOnly));
    wrong.write("not-the-password\n");
    wrong.close();
    struct Case {
        const char* name;
        int port;
        QStringList extra;
        QString password;  // in the environment
        QString reason;
    };
    // The port selects the listener: Port is plain, TlsPort uses the test CA, NamePort has a
    // certificate naming another host, and CertPort demands a client certificate. An empty
    // password leaves VERESK_MQTT_PASSWORD unset.
    const Case cases[] = {
        {"wrong password", broker.Port(), {"--mqtt-user", "station"}, "wrong", "refused: not authorised"},
        {"wrong password from a file", broker.Port(), {"--mqtt-user", "station", "--mqtt-password-file", wrong.fileName()}, kPassword,
         "refused: not authorised"},
        {"no login to a broker that wants one", broker.Port(), {}, {}, "refused: not authorised"},
        {"a certificate from a CA we do not trust", broker.TlsPort(),
         {"--mqtt-user", "station", "--mqtt-cafile", Cert("other-ca.crt")}, kPassword, "certificate is not trusted"},
        {"a trusted certificate for another host", broker.NamePort(),
         {"--mqtt-user", "station", "--mqtt-cafile", Cert("ca.crt")}, kPassword, "certificate does not name 127.0.0.1"},
        {"the system's CA store does not know the test CA", broker.TlsPort(), {"--mqtt-user", "station", "--mqtt-tls"},
         kPassword, "certificate is not trusted"},
        {"a listener that wants a client certificate", broker.CertPort(),
         {"--mqtt-user", "station", "--mqtt-cafile", Cert("ca.crt")}, kPassword, "TLS handshake"},
        {"a password file that cannot be read", broker.Port(),
         {"--mqtt-user", "station", "--mqtt-password-file", scratch.path() + "/none"}, kPassword, "cannot read the password file"},
        {"a CA file that cannot be read", broker.TlsPort(), {"--mqtt-cafile", scratch.path() + "/no-ca.crt"}, {},
         "cannot read " + scratch.path() + "/no-ca.crt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 30 s limit is longer than a refusal should take; a process that retries instead of
        // exiting is killed and fails the exit-code check with -1.
        const Outcome o = RunToEnd(Args(c.port, c.extra), Env(c.password), 30000);
        EXPECT_EQ(o.exitCode, 5) << o.err.toStdString();
        // Exactly one occurrence is required, so the reason is neither missing nor repeated for
        // each retry.
        EXPECT_EQ(o.err.count(c.reason), 1) << o.err.toStdString();
        // One clear message: no retries reported, no "stopping on a signal" (the link's
        // and the PC clock's own news aside).
        static const QRegularExpression notLink("^veresk-cli: (?!link |the PC clock )");
        // Lines without the "veresk-cli: " prefix do not match the pattern either, so only the
        // program's own reports are counted, and exactly one must be left.
        EXPECT_EQ(o.err.split('\n', Qt::SkipEmptyParts).filter(notLink).size(), 1) << o.err.toStdString();
        EXPECT_FALSE(o.err.contains("stopping")) << o.err.toStdString();
    }
}

TEST_F(CliBroker, RightLoginPlainOrTlsOrWithAClientCertificate) {
    auto watcher = Watch();
    ASSERT_TRUE(watcher);
    QFile passwordFile(scratch.path() + "/password");
    ASSERT_TRUE(passwordFile.open(QIODevice::WriteOnly));
    // The file ends in a newline, and the TLS case can only log in if that newline is not taken as
    // part of the password.
    passwordFile.write(kPassword.toUtf8() + "\n");
    passwordFile.close();
    struct Case {
        const char* name;
        int port;
        QStringList extra;
        QString password;
    };
    // The TLS case passes an empty password, so the file is its only source of one.
    const Case cases[] = {
        {"password from the environment", broker.Port(), {"--mqtt-user", "station"}, kPassword},
        {"TLS with the test CA, password from a file", broker.TlsPort(),
         {"--mqtt-user", "station", "--mqtt-password-file", passwordFile.fileName(), "--mqtt-cafile", Cert("ca.crt")}, {}},
        {"a client certificate", broker.CertPort(),
         {"--mqtt-user", "station", "--mqtt-cafile", Cert("ca.crt"), "--mqtt-cert", Cert("client.crt"), "--mqtt-key",
          Cert("client.key")},
         kPassword},
    };
    // Each round uses its own topic (lab/st1, lab/st2, lab/st3), so messages the watcher kept from
    // an earlier round cannot satisfy this round's waits.
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString topic = QStringLiteral("lab/st%1").arg(++round);
        QStringList args = Args(c.port, c.extra);
        // indexOf finds the value that follows --topic, because Args puts "lab/st" in the list as
        // its own element.
        args[args.indexOf("lab/st")] = topic;
        CliProcess cli(args, Env(c.password));
        const auto reading = watcher->WaitFor([&](const Subscriber::Message& m) { return m.topic == topic + "/reading"; }, 20000);
        ASSERT_FALSE(reading.topic.isEmpty()) << cli.Err().toStdString();
        // 0.25 is the dose rate in μSv/h that SetKnownReadings put on the simulator.
        EXPECT_DOUBLE_EQ(JsonOf(reading.payload).value("dose_rate_usv_h").toDouble(), 0.25);
        EXPECT_FALSE(watcher->WaitFor(topic + "/state", "online", 5000).topic.isEmpty());
        // The password is nowhere on the command line that every user can read.
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(cli.Pid()));
        ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
        const QByteArray line = cmdline.readAll();
        EXPECT_TRUE(line.contains("--mqtt-user"));
        EXPECT_FALSE(line.contains(kPassword.toUtf8()));
        EXPECT_EQ(cli.Terminate(), 0);
        // After a clean stop, nothing mentioning MQTT may appear on stderr, so a connection
        // problem cannot pass unnoticed.
        EXPECT_FALSE(cli.Err().contains("MQTT")) << cli.Err().toStdString();
    }
}

TEST_F(CliBroker, APasswordChangedWhileRunningIsReportedOnceAndPublishingResumes) {
    auto watcher = Watch();
    ASSERT_TRUE(watcher);
    CliProcess cli(Args(broker.Port(), {"--mqtt-user", "station"}), Env(kPassword));
    ASSERT_FALSE(watcher->WaitFor("lab/st/state", "online", 20000).topic.isEmpty()) << cli.Err().toStdString();

    // The broker drops the station when it reads the new password file, and refuses it
    // on every retry after that.
    ASSERT_TRUE(broker.SetPassword("station", "changed-on-the-broker"));
    // The first refusal after the password change is reported.
    ASSERT_TRUE(cli.WaitForErr("refused: not authorised", 20000)) << cli.Err().toStdString();
    // Eight seconds allow several reconnect attempts; the process must still be running, and
    // "refused" must still appear only once.
    QThread::sleep(8);  // several retries
    EXPECT_TRUE(cli.Running());
    EXPECT_EQ(cli.Err().count("refused"), 1) << cli.Err().toStdString();

    // Changed back: it logs in again by itself and publishes fresh readings.
    const size_t before = watcher->Messages().size();
    ASSERT_TRUE(broker.SetPassword("station", kPassword));
    ASSERT_TRUE(cli.WaitForErr("MQTT 127.0.0.1: connected", 30000)) << cli.Err().toStdString();
    // Scans only the messages that arrived after the password was restored, looking for a reading.
    const auto fresh = [&] {
        const auto all = watcher->Messages();
        for (size_t i = before; i < all.size(); ++i)
            if (all[i].topic == "lab/st/reading") return true;
        return false;
    };
    // Polls every 100 ms for up to 10 s for a new reading.
    QElapsedTimer t;
    t.start();
    while (!fresh() && t.elapsed() < 10000) QThread::msleep(100);
    EXPECT_TRUE(fresh());
    // A successful reconnect must not add another refusal report.
    EXPECT_EQ(cli.Err().count("refused"), 1) << cli.Err().toStdString();
    EXPECT_EQ(cli.Terminate(), 0);
}

TEST(CliStations, TwoHostsOnOneBrokerStaySeparate) {
    // Two machines, each with its dosimeter on a port of the same name, both with the
    // default options: the host name (its own UTS namespace here) keeps them apart.
    PortMapSandbox sandbox;
    sim::Simulator one, two;
    ASSERT_TRUE(one.Start(false));
    ASSERT_TRUE(two.Start(false));
    SetKnownReadings(one);
    SetKnownReadings(two);
    // The second simulator's dose rate is 0.5 against the first one's 0.25, so each reading shows
    // which station it came from.
    two.WithDevice([](sim::Device& d) { d.State().doseRate = 0.5; });
    QTemporaryDir scratch;
    // Each host gets its own folder with a ttyV0 link, alpha's to the first simulator and beta's
    // to the second, so both use the same device name.
    for (const char* host : {"alpha", "beta"}) {
        ASSERT_TRUE(QDir(scratch.path()).mkdir(host));
        ASSERT_TRUE(QFile::link(QString::fromUtf8(host) == "alpha" ? one.SlavePath() : two.SlavePath(),
                                scratch.path() + '/' + host + "/ttyV0"));
    }
    Broker broker;
    ASSERT_TRUE(broker.Start());
    Subscriber watcher(broker.Port());
    ASSERT_TRUE(watcher.Subscribe("#"));
    // No --topic is given, so the stations use the default topic, which the checks below expect to
    // be veresk/<host>/ttyV0.
    const auto args = [&](const char* host) {
        return QStringList{"log", "--device", scratch.path() + '/' + host + "/ttyV0", "--mqtt",
                           QStringLiteral("127.0.0.1:%1").arg(broker.Port())};
    };
    // The third argument runs the process under that host name, which is the only thing that tells
    // the two stations apart.
    CliProcess alpha(args("alpha"), CliEnvironment(), "alpha");
    CliProcess beta(args("beta"), CliEnvironment(), "beta");
    for (const auto& [host, rate] : {std::pair{"alpha", 0.25}, std::pair{"beta", 0.5}}) {
        SCOPED_TRACE(host);
        const QString prefix = QStringLiteral("veresk/%1/ttyV0").arg(host);
        const auto reading = watcher.WaitFor([&](const Subscriber::Message& m) { return m.topic == prefix + "/reading"; }, 20000);
        ASSERT_FALSE(reading.topic.isEmpty()) << alpha.Err().toStdString() << beta.Err().toStdString();
        EXPECT_DOUBLE_EQ(JsonOf(reading.payload).value("dose_rate_usv_h").toDouble(), rate);
        EXPECT_FALSE(watcher.WaitFor(prefix + "/state", "online", 5000).topic.isEmpty());
        // The discovery node id is built as veresk_<host>_ttyV0, and each station's dose-rate
        // config must point back to its own reading topic.
        const QString config = QStringLiteral("homeassistant/sensor/veresk_%1_ttyV0/dose_rate/config").arg(host);
        const auto c = watcher.WaitFor([&](const Subscriber::Message& m) { return m.topic == config; }, 5000);
        ASSERT_FALSE(c.topic.isEmpty());
        EXPECT_EQ(JsonOf(c.payload).value("unique_id").toString(), QStringLiteral("veresk_%1_ttyV0_dose_rate").arg(host));
        EXPECT_EQ(JsonOf(c.payload).value("state_topic").toString(), prefix + "/reading");
    }
    // Every unique_id is one station's own.
    std::map<QString, QSet<QString>> owners;
    // Field 2 of a topic such as "homeassistant/sensor/veresk_alpha_ttyV0/dose_rate/config" is
    // "veresk_alpha_ttyV0". The map collects, for each unique_id, every node that used it.
    for (const auto& m : watcher.Messages())
        if (m.topic.startsWith("homeassistant/")) owners[JsonOf(m.payload).value("unique_id").toString()].insert(m.topic.section('/', 2, 2));
    // There are 16 ids: two stations with the eight configs each that the discovery test below
    // lists.
    EXPECT_EQ(owners.size(), 16u);
    for (const auto& [id, nodes] : owners) EXPECT_EQ(nodes.size(), 1) << id.toStdString();

    // One station dies: its will marks it offline, the other stays online.
    const size_t mark = watcher.Messages().size();
    alpha.Kill();
    ASSERT_FALSE(watcher.WaitFor("veresk/alpha/ttyV0/state", "offline", 10000).topic.isEmpty());
    // Two seconds give any offline wrongly published for beta time to arrive before the check.
    QThread::sleep(2);
    const auto all = watcher.Messages();
    for (size_t i = mark; i < all.size(); ++i)
        EXPECT_FALSE(all[i].topic == "veresk/beta/ttyV0/state" && all[i].payload == "offline");
    // A fresh subscriber receives only retained messages for these topics, which shows that both
    // the online state and the will were kept by the broker.
    Subscriber late(broker.Port());
    ASSERT_TRUE(late.Subscribe("veresk/+/ttyV0/state"));
    EXPECT_TRUE(late.WaitFor("veresk/beta/ttyV0/state", "online", 5000).retained);
    EXPECT_TRUE(late.WaitFor("veresk/alpha/ttyV0/state", "offline", 5000).retained);
    EXPECT_EQ(beta.Terminate(), 0);
}

namespace {

// What Home Assistant would show for a config: its state topic's last message through
// the value template (the two template forms the station writes).
QString Shown(const QJsonObject& config, const std::vector<Subscriber::Message>& messages) {
    // The loop keeps overwriting payload, so the last message on the state topic is the one shown,
    // as Home Assistant would show it.
    const QString topic = config.value("state_topic").toString();
    QByteArray payload;
    for (const auto& m : messages)
        if (m.topic == topic) payload = m.payload;
    const QString tpl = config.value("value_template").toString();
    // Without a template the raw payload is shown, for example "online" on the link's availability
    // topic.
    if (tpl.isEmpty()) return QString::fromUtf8(payload);
    const QJsonObject reading = JsonOf(payload);
    static const QRegularExpression plain("^\\{\\{ value_json\\.(\\w+) \\}\\}$");
    static const QRegularExpression onOff("^\\{\\{ 'ON' if value_json\\.(\\w+) else 'OFF' \\}\\}$");
    // For example, "{{ value_json.dose_rate_usv_h }}" takes that field from the reading JSON, and
    // 0.25 turns into "0.25" through QVariant.
    if (const auto m = plain.match(tpl); m.hasMatch()) return reading.value(m.captured(1)).toVariant().toString();
    if (const auto m = onOff.match(tpl); m.hasMatch()) return reading.value(m.captured(1)).toBool() ? "ON" : "OFF";
    // An unknown template comes back as "?" followed by the template, so the mismatch shows in the
    // failed comparison.
    return QStringLiteral("?") + tpl;
}

}  // namespace

TEST(CliHomeAssistant, EveryConfigAndAgainWhenHomeAssistantComesOnline) {
    PortMapSandbox sandbox;
    sim::Simulator device;
    ASSERT_TRUE(device.Start(false));
    ASSERT_TRUE(sandbox.Link(device, 4));
    SetKnownReadings(device);
    Broker broker;
    ASSERT_TRUE(broker.Start());
    Subscriber ha(broker.Port());
    ASSERT_TRUE(ha.Subscribe("#"));
    CliProcess cli({"log", "--port", "4", "--topic", "lab/st", "--mqtt", QStringLiteral("127.0.0.1:%1").arg(broker.Port())});
    ASSERT_FALSE(ha.WaitFor("lab/st/state", "online", 20000).topic.isEmpty()) << cli.Err().toStdString();
    // A reading must have arrived before configs are checked, because Shown reads the state
    // topic's last message.
    ASSERT_FALSE(ha.WaitFor([](const Subscriber::Message& m) { return m.topic == "lab/st/reading"; }, 5000).topic.isEmpty());

    // An empty string means the key is expected to be absent, since value().toString() gives an
    // empty string for a missing key. An empty shown means the value has no fixed expectation.
    struct E {
        const char* topic;
        const char* unit;
        const char* deviceClass;
        const char* stateClass;
        const char* category;
        const char* shown;
    };
    const E expected[] = {
        {"homeassistant/sensor/lab_st/dose_rate/config", "μSv/h", "", "measurement", "", "0.25"},
        {"homeassistant/sensor/lab_st/dose/config", "μSv", "", "total_increasing", "", "12.5"},
        {"homeassistant/sensor/lab_st/temperature/config", "°C", "temperature", "measurement", "", "21.5"},
        {"homeassistant/sensor/lab_st/battery/config", "mV", "voltage", "measurement", "", "3900"},
        {"homeassistant/sensor/lab_st/clock_offset/config", "s", "", "measurement", "diagnostic", ""},
        {"homeassistant/binary_sensor/lab_st/rate_alarm/config", "", "safety", "", "", "OFF"},
        {"homeassistant/binary_sensor/lab_st/dose_alarm/config", "", "safety", "", "", "OFF"},
        {"homeassistant/binary_sensor/lab_st/link/config", "", "connectivity", "", "diagnostic", "online"},
    };
    // Waits for every config after message `from`; returns them by topic.
    const auto configsAfter = [&](size_t from) {
        std::map<QString, QJsonObject> found;
        QElapsedTimer t;
        t.start();
        // Results are keyed by topic, so configs sent twice collapse into one entry, and the wait
        // ends once all eight topics are present or 15 s have passed.
        while (found.size() < std::size(expected) && t.elapsed() < 15000) {
            const auto all = ha.Messages();
            for (size_t i = from; i < all.size(); ++i)
                if (all[i].topic.startsWith("homeassistant/") && all[i].topic.endsWith("/config"))
                    found[all[i].topic] = JsonOf(all[i].payload);
            QThread::msleep(100);
        }
        return found;
    };
    const auto first = configsAfter(0);
    EXPECT_EQ(first.size(), std::size(expected));
    QString firmware;
    for (const E& e : expected) {
        SCOPED_TRACE(e.topic);
        ASSERT_EQ(first.count(e.topic), 1u);
        const QJsonObject c = first.at(e.topic);
        EXPECT_EQ(c.value("unit_of_measurement").toString(), QString::fromUtf8(e.unit));
        EXPECT_EQ(c.value("device_class").toString(), QString::fromUtf8(e.deviceClass));
        EXPECT_EQ(c.value("state_class").toString(), QString::fromUtf8(e.stateClass));
        EXPECT_EQ(c.value("entity_category").toString(), QString::fromUtf8(e.category));
        const QString shown = Shown(c, ha.Messages());
        if (*e.shown) EXPECT_EQ(shown, QString::fromUtf8(e.shown));
        else EXPECT_TRUE(shown.toInt() >= -5 && shown.toInt() <= 5 && !shown.isEmpty()) << shown.toStdString();
        const QJsonObject device = c.value("device").toObject();
        EXPECT_EQ(device.value("model").toString(), QString::fromUtf8("РДТ-17"));
        EXPECT_EQ(device.value("identifiers").toArray().first().toString(), "lab_st");
        // The first config's sw_version becomes the reference, and every other config must carry
        // the same one.
        if (firmware.isEmpty()) firmware = device.value("sw_version").toString();
        EXPECT_EQ(device.value("sw_version").toString(), firmware);
    }
    EXPECT_EQ(firmware, QString::number(sim::Options{}.firmwareVersion));  // from the parameter block

    // Home Assistant restarts and says so: every config comes again.
    const size_t mark = ha.Messages().size();
    ASSERT_TRUE(ha.Publish("homeassistant/status", "online"));
    const auto again = configsAfter(mark);
    EXPECT_EQ(again.size(), std::size(expected));
    EXPECT_EQ(cli.Terminate(), 0);
}

// A birth message Home Assistant was set up to retain is no news: the broker hands it
// to every new subscription, and each (re)connection sends the configs already.
TEST(CliHomeAssistant, ARetainedOnlineDoesNotSendTheConfigsTwice) {
    Broker broker;
    ASSERT_TRUE(broker.Start());
    Subscriber ha(broker.Port());
    ASSERT_TRUE(ha.Subscribe("homeassistant/#"));
    // The third argument publishes the status as retained, so the broker hands it to the
    // publisher's subscription as soon as it subscribes.
    ASSERT_TRUE(ha.Publish("homeassistant/status", "online", true));
    ASSERT_FALSE(ha.WaitFor("homeassistant/status", "online", 5000).topic.isEmpty());
    cli::MqttSettings settings;
    // The prefix lab/retained becomes the node lab_retained in the config topic below, with its
    // slash turned into an underscore.
    settings.broker = {"127.0.0.1", broker.Port(), true};
    settings.prefix = "lab/retained";
    // The reports are ignored here; the test only counts config messages.
    cli::MqttPublisher publisher(settings, [](const QString&) {});
    QString error;
    ASSERT_TRUE(publisher.Start(&error)) << error.toStdString();
    const QString config = "homeassistant/sensor/lab_retained/dose/config";
    ASSERT_FALSE(ha.WaitFor([&](const Subscriber::Message& m) { return m.topic == config; }, 10000).topic.isEmpty());
    for (int i = 0; i < 75; ++i) {  // time for a second round to arrive, were one sent
        // Service is called in the loop because the publisher reports its news on the thread that
        // calls Service, as the last test of this file checks.
        publisher.Service();
        QThread::msleep(20);
    }
    const auto all = ha.Messages();
    // Exactly one copy of the dose config means the retained "online" did not trigger a second
    // round.
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [&](const Subscriber::Message& m) { return m.topic == config; }), 1);
    // A live announcement still brings them again.
    ASSERT_TRUE(ha.Publish("homeassistant/status", "online"));
    QElapsedTimer t;
    t.start();
    long n = 0;
    // n counts every copy seen since the start, so 2 means the first round plus one for the
    // announcement.
    while (n < 2 && t.elapsed() < 10000) {
        const auto now = ha.Messages();
        n = std::count_if(now.begin(), now.end(), [&](const Subscriber::Message& m) { return m.topic == config; });
        QThread::msleep(20);
    }
    EXPECT_EQ(n, 2);
    publisher.Stop();
}

TEST(CliHomeAssistant, AnotherDiscoveryPrefixOrNone) {
    PortMapSandbox sandbox;
    sim::Simulator device;
    ASSERT_TRUE(device.Start(false));
    ASSERT_TRUE(sandbox.Link(device, 4));
    Broker broker;
    ASSERT_TRUE(broker.Start());
    Subscriber watcher(broker.Port());
    ASSERT_TRUE(watcher.Subscribe("#"));
    const QString address = QStringLiteral("127.0.0.1:%1").arg(broker.Port());
    {
        // --ha-prefix ha moves both the config topics and the status topic the station listens to
        // under "ha/".
        CliProcess cli({"log", "--port", "4", "--topic", "lab/a", "--mqtt", address, "--ha-prefix", "ha"});
        EXPECT_FALSE(watcher.WaitFor([](const Subscriber::Message& m) { return m.topic == "ha/sensor/lab_a/dose/config"; }, 20000)
                         .topic.isEmpty());
        const size_t mark = watcher.Messages().size();
        // The announcement goes to ha/status, because with this prefix homeassistant/status is not
        // the topic the station listens to.
        ASSERT_TRUE(watcher.Publish("ha/status", "online"));
        EXPECT_FALSE(watcher.WaitFor([&](const Subscriber::Message& m) {
                                return m.topic == "ha/binary_sensor/lab_a/link/config" && watcher.Messages().size() > mark;
                            }, 10000).topic.isEmpty());
        EXPECT_EQ(cli.Terminate(), 0);
    }
    // With --no-ha no discovery is sent, not even after an announcement on the default status
    // topic.
    CliProcess cli({"log", "--port", "4", "--topic", "lab/b", "--mqtt", address, "--no-ha"});
    ASSERT_FALSE(watcher.WaitFor("lab/b/state", "online", 20000).topic.isEmpty());
    ASSERT_TRUE(watcher.Publish("homeassistant/status", "online"));
    QThread::sleep(2);
    // No topic may contain the node name lab_b.
    for (const auto& m : watcher.Messages()) EXPECT_FALSE(m.topic.contains("lab_b")) << m.topic.toStdString();
    EXPECT_EQ(cli.Terminate(), 0);
}

// ---------------------------------------------------------------- reports from two threads

TEST(CliReports, LinesFromManyThreadsArriveWholeAndInOrder) {
    QString text;
    {
        QTextStream stream(&text);
        // Every call writes one line: the prefix, then the message.
        cli::LineReporter report(stream, "veresk-cli: ");
        // Four threads write 3000 lines each, 12000 in all. The 40 x characters lengthen each
        // line, so writes that are not kept whole would be likely to interleave.
        constexpr int kThreads = 4, kLines = 3000;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&report, t] {
                for (int i = 0; i < kLines; ++i) report(QStringLiteral("thread %1 line %2 ").arg(t).arg(i) + QString(40, 'x'));
            });
        for (auto& th : threads) th.join();
        const QStringList lines = text.split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), kThreads * kLines);
        // A line that was split, merged or written partly over another fails this pattern.
        const QRegularExpression whole("^veresk-cli: thread (\\d) line (\\d+) x{40}$");
        // next[t] is the index expected on thread t's next line, so a line that is missing or out
        // of order breaks the sequence.
        std::vector<int> next(kThreads, 0);
        for (const QString& line : lines) {
            const auto m = whole.match(line);
            ASSERT_TRUE(m.hasMatch()) << line.toStdString();
            const int t = m.captured(1).toInt();
            EXPECT_EQ(m.captured(2).toInt(), next[t]++);  // each thread's lines in the order it made them
        }
    }
}

TEST_F(CliBroker, TheNetworkThreadsNewsIsReportedByTheMainLoop) {
    // A refused login, then a broker gone: libmosquitto notices both on its own thread;
    // the reports come from the thread that calls Service().
    std::vector<std::pair<std::thread::id, QString>> reports;
    // The callback is guarded by a mutex because it could be called from any thread; the test then
    // checks which thread did call it.
    std::mutex mu;
    cli::MqttSettings settings;
    settings.broker = {"127.0.0.1", broker.Port(), true};
    settings.prefix = "lab/thread";
    settings.login.user = "station";
    // The wrong password makes the broker refuse the login, which is the news that arises on the
    // network thread.
    settings.password = "wrong";
    cli::MqttPublisher publisher(settings, [&](const QString& m) {
        std::lock_guard<std::mutex> lock(mu);
        reports.emplace_back(std::this_thread::get_id(), m);
    });
    QString error;
    ASSERT_TRUE(publisher.Start(&error)) << error.toStdString();
    QElapsedTimer t;
    t.start();
    // Service is called every 20 ms for up to 10 s until the refusal is recorded.
    while (publisher.RefusedAtStart().isEmpty() && t.elapsed() < 10000) {
        publisher.Service();
        QThread::msleep(20);
    }
    EXPECT_TRUE(publisher.RefusedAtStart().contains("not authorised"));
    // Twenty more calls, about 400 ms, give any further report the chance to show up before the
    // count is checked.
    for (int i = 0; i < 20; ++i) {
        publisher.Service();
        QThread::msleep(20);
    }
    publisher.Stop();
    std::lock_guard<std::mutex> lock(mu);
    // There must be exactly one report, made on the thread running the test, which is the one
    // calling Service, and its text must equal the refusal that RefusedAtStart holds.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.front().first, std::this_thread::get_id());
    EXPECT_EQ(reports.front().second, publisher.RefusedAtStart());
}

// veresk-cli log as a whole process, feeding a real node_exporter (textfile collector)
// and a real Mosquitto broker, both started here on free loopback ports, and carried
// through a fault: the device silent, then its pty gone, then back on another port.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <optional>

#include "cli/identity.h"
#include "support/cli_support.h"
#include "support/test_support.h"

using namespace veresk;
using namespace veresk::testing;

namespace {

// Each test gets a simulator linked as port 4, which the station reports as COM4, with the known
// readings and a textfile path in a fresh scratch folder.
class CliLog : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(device.Start(false));
        ASSERT_TRUE(sandbox.Link(device, 4));
        SetKnownReadings(device);
        textfile = scratch.path() + "/veresk.prom";
    }
    // Returns an empty string while the file is missing or unreadable, so waits simply retry.
    QString Textfile() {
        QFile f(textfile);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Waits until the textfile holds `text`.
    bool TextfileHas(const QString& text, int timeoutMs) {
        // Polls every 100 ms until the text appears or the time runs out.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            if (Textfile().contains(text)) return true;
            QThread::msleep(100);
        }
        return false;
    }

    PortMapSandbox sandbox;
    sim::Simulator device;
    QTemporaryDir scratch;
    QString textfile;
};

QJsonObject JsonOf(const QByteArray& payload) { return QJsonDocument::fromJson(payload).object(); }

}  // namespace

TEST_F(CliLog, NodeExporterScrapesTheTextfile) {
    CliProcess cli({"log", "--port", "4", "--textfile", textfile});
    ASSERT_TRUE(cli.WaitForErr("link up: COM4", 10000)) << cli.Err().toStdString();
    // The exporter is started only once the file shows the link up, so its first scrape finds the
    // readings.
    ASSERT_TRUE(TextfileHas("veresk_link_up{port=\"COM4\"} 1", 5000)) << Textfile().toStdString();

    NodeExporter exporter(scratch.path());
    ASSERT_TRUE(exporter.Start());
    const QString page = exporter.Scrape();
    // The station's units become SI units: 0.25 μSv/h is 2.5e-07 Sv/h, 12.5 μSv is 1.25e-05 Sv,
    // and 3900 mV is 3.9 V.
    for (const char* line :
         {"veresk_dose_rate_sieverts_per_hour{port=\"COM4\"} 2.5e-07\n", "veresk_dose_sieverts{port=\"COM4\"} 1.25e-05\n",
          "veresk_temperature_celsius{port=\"COM4\"} 21.5\n", "veresk_battery_volts{port=\"COM4\"} 3.9\n",
          "veresk_charging{port=\"COM4\"} 0\n", "veresk_rate_alarm{port=\"COM4\"} 0\n",
          "veresk_dose_alarm{port=\"COM4\"} 0\n", "veresk_link_up{port=\"COM4\"} 1\n",
          "# TYPE veresk_dose_rate_sieverts_per_hour gauge\n", "node_textfile_scrape_error 0\n"})
        EXPECT_TRUE(page.contains(QString::fromUtf8(line))) << line << "\n" << page.toStdString();
    const QRegularExpression stamp("veresk_last_reading_timestamp_seconds\\{port=\"COM4\"\\} ([0-9.e+]+)\\n");
    const auto m = stamp.match(page);
    ASSERT_TRUE(m.hasMatch()) << page.toStdString();
    // The last-reading stamp must lie within 10 s of the test's own clock.
    EXPECT_NEAR(m.captured(1).toDouble(), static_cast<double>(std::time(nullptr)), 10);
    // The parameter block read at link-up: the simulator's firmware and edition (the
    // exporter sorts the labels).
    const QRegularExpression info("veresk_info\\{edition=\"[^\"]+\",firmware=\"[0-9]+\",host=\"" + cli::StationHost() +
                                  "\",port=\"COM4\"\\} 1\\n");
    EXPECT_TRUE(page.contains(info)) << page.toStdString();

    EXPECT_EQ(cli.Terminate(), 0);
    // After a clean stop the file still parses without error, the link reads 0, and the reading
    // series are gone, so no stale dose rate remains.
    const QString after = exporter.Scrape();
    EXPECT_TRUE(after.contains("veresk_link_up{port=\"COM4\"} 0\n")) << after.toStdString();
    EXPECT_TRUE(after.contains("node_textfile_scrape_error 0\n"));
    EXPECT_FALSE(after.contains("veresk_dose_rate_sieverts_per_hour{"));
}

TEST_F(CliLog, APrometheusServerScrapesTheStationAndFiresTheShippedAlert) {
    // The whole chain a station runs: veresk-cli writes its page, node_exporter reads it,
    // Prometheus scrapes node_exporter and evaluates the shipped alert rules.
    CliProcess cli({"log", "--port", "4", "--textfile", textfile});
    ASSERT_TRUE(cli.WaitForErr("link up: COM4", 10000)) << cli.Err().toStdString();
    NodeExporter exporter(scratch.path());
    ASSERT_TRUE(exporter.Start());
    // Prometheus scrapes the exporter's port and loads the alert rules file from the source tree.
    PrometheusServer prometheus(exporter.Port(), QStringLiteral(VERESK_SOURCE_DIR "/cli/prometheus/veresk-alerts.yml"));
    ASSERT_TRUE(prometheus.Start());

    // Runs an instant query and returns the first series' value, the string at index 1 of
    // [timestamp, value], or nullopt while no series exists.
    const auto valueOf = [&](const QString& query) -> std::optional<QString> {
        const QJsonObject o = JsonOf(prometheus.Api("/api/v1/query", {"query=" + query}));
        const QJsonArray result = o.value("data").toObject().value("result").toArray();
        if (result.isEmpty()) return std::nullopt;
        return result.first().toObject().value("value").toArray().at(1).toString();
    };
    // Polls every 250 ms for up to 30 s until Prometheus has scraped a dose rate.
    QElapsedTimer t;
    t.start();
    std::optional<QString> rate;
    while (!(rate = valueOf("veresk_dose_rate_sieverts_per_hour{port=\"COM4\"}")) && t.elapsed() < 30000) QThread::msleep(250);
    ASSERT_TRUE(rate) << cli.Err().toStdString();
    EXPECT_DOUBLE_EQ(rate->toDouble(), 2.5e-7);
    EXPECT_EQ(valueOf("veresk_link_up"), QString("1"));

    // No alert while all is well; the dose-rate alarm set on the device fires one.
    const auto firing = [&](const QString& name) {
        const QJsonArray alerts = JsonOf(prometheus.Api("/api/v1/alerts")).value("data").toObject().value("alerts").toArray();
        for (const auto& a : alerts)
            if (a.toObject().value("labels").toObject().value("alertname").toString() == name &&
                a.toObject().value("state").toString() == "firing")
                return true;
        return false;
    };
    // Two seconds with normal readings must pass without the alert firing.
    QThread::sleep(2);
    EXPECT_FALSE(firing("VereskDoseRateAlarm"));
    // The test expects a dose rate of 5000 to fire the rate alarm alert but not the dose alarm
    // alert.
    device.WithDevice([](sim::Device& d) { d.State().doseRate = 5000; });
    t.restart();
    while (!firing("VereskDoseRateAlarm") && t.elapsed() < 30000) QThread::msleep(250);
    EXPECT_TRUE(firing("VereskDoseRateAlarm"));
    EXPECT_FALSE(firing("VereskDoseAlarm"));
    EXPECT_EQ(cli.Terminate(), 0);
}

TEST_F(CliLog, MqttReadingsStateDiscoveryAndLastWill) {
    Broker broker;
    ASSERT_TRUE(broker.Start());
    const QString address = QStringLiteral("127.0.0.1:%1").arg(broker.Port());
    Subscriber live(broker.Port());
    ASSERT_TRUE(live.Subscribe("#"));
    {
        // The topic lab/station1 leads to the node name lab_station1 in the config topics below.
        CliProcess cli({"log", "--port", "4", "--mqtt", address, "--topic", "lab/station1"});
        const auto reading = live.WaitFor([](const Subscriber::Message& m) { return m.topic == "lab/station1/reading"; }, 10000);
        ASSERT_FALSE(reading.topic.isEmpty()) << cli.Err().toStdString();
        const QJsonObject o = JsonOf(reading.payload);
        // The readings arrive in the station's own units: 0.25 μSv/h, 12.5 μSv, 21.5 °C and 3900
        // mV.
        EXPECT_DOUBLE_EQ(o.value("dose_rate_usv_h").toDouble(), 0.25);
        EXPECT_DOUBLE_EQ(o.value("dose_usv").toDouble(), 12.5);
        EXPECT_DOUBLE_EQ(o.value("temperature_c").toDouble(), 21.5);
        EXPECT_DOUBLE_EQ(o.value("battery_mv").toDouble(), 3900);
        EXPECT_EQ(o.value("port").toString(), "COM4");
        EXPECT_FALSE(live.WaitFor("lab/station1/state", "online", 5000).topic.isEmpty());

        // What a newcomer gets at once: the retained state, reading and discovery configs.
        Subscriber late(broker.Port());
        ASSERT_TRUE(late.Subscribe("#"));
        const auto state = late.WaitFor("lab/station1/state", "online", 5000);
        EXPECT_TRUE(state.retained);
        EXPECT_TRUE(late.WaitFor([](const Subscriber::Message& m) { return m.topic == "lab/station1/reading"; }, 5000)
                        .retained);
        const struct {
            const char* object;
            const char* unit;
        } sensors[] = {{"dose_rate", "μSv/h"}, {"dose", "μSv"}, {"temperature", "°C"}, {"battery", "mV"}};
        for (const auto& s : sensors) {
            const QString topic = QStringLiteral("homeassistant/sensor/lab_station1/%1/config").arg(s.object);
            const auto config = late.WaitFor([&](const Subscriber::Message& m) { return m.topic == topic; }, 5000);
            ASSERT_FALSE(config.topic.isEmpty()) << topic.toStdString();
            EXPECT_TRUE(config.retained);
            const QJsonObject c = JsonOf(config.payload);
            EXPECT_EQ(c.value("unit_of_measurement").toString(), QString::fromUtf8(s.unit));
            EXPECT_EQ(c.value("state_topic").toString(), "lab/station1/reading");
            EXPECT_EQ(c.value("availability_topic").toString(), "lab/station1/state");
        }
        // A clean stop says offline itself.
        EXPECT_EQ(cli.Terminate(), 0);
        // After a clean stop the process publishes offline itself, without relying on the will.
        EXPECT_FALSE(live.WaitFor("lab/station1/state", "offline", 5000).topic.isEmpty());
    }
    // Killed outright: the broker sends the last will.
    CliProcess cli({"log", "--port", "4", "--mqtt", address, "--topic", "lab/station2"});
    ASSERT_FALSE(live.WaitFor("lab/station2/state", "online", 10000).topic.isEmpty()) << cli.Err().toStdString();
    // After the kill, only the broker can publish offline, so its arrival proves the will was set.
    cli.Kill();
    const auto will = live.WaitFor("lab/station2/state", "offline", 10000);
    ASSERT_FALSE(will.topic.isEmpty());
    Subscriber after(broker.Port());
    ASSERT_TRUE(after.Subscribe("lab/station2/state"));
    // A new subscriber must find the will's offline state retained.
    const auto kept = after.WaitFor("lab/station2/state", "offline", 5000);
    EXPECT_TRUE(kept.retained);
}

TEST_F(CliLog, StaysUpThroughAnOutageAndResumes) {
    // Without --port the station is named "auto" in both its topic and its textfile label, and it
    // keeps that name across the port change below.
    const QString station = "veresk/" + cli::StationHost() + "/auto";
    Broker broker;
    ASSERT_TRUE(broker.Start());
    Subscriber live(broker.Port());
    ASSERT_TRUE(live.Subscribe("veresk/#"));
    const QString csvDir = scratch.path() + "/log";
    // The adapter's persistent name, which it keeps when it comes back as another tty.
    const QString byId = scratch.path() + "/by-id";
    // The adapter is found through this persistent name, which stays the same when the tty behind
    // it changes from COM4 to COM5.
    const QString name = byId + "/usb-Veresk_RDT-17_0001-if00-port0";
    ASSERT_TRUE(QDir().mkpath(byId));
    ASSERT_TRUE(QFile::link(device.SlavePath(), name));
    // Set before the CLI starts, so it is in place when the process is launched.
    qputenv("VERESK_SERIAL_BY_ID_DIR", byId.toUtf8());
    CliProcess cli({"log", "--textfile", textfile, "--csv-dir", csvDir, "--mqtt",
                    QStringLiteral("127.0.0.1:%1").arg(broker.Port())});
    ASSERT_TRUE(cli.WaitForErr("link up: COM4", 10000)) << cli.Err().toStdString();
    ASSERT_TRUE(TextfileHas("veresk_link_up{port=\"auto\"} 1", 5000));
    ASSERT_FALSE(live.WaitFor(station + "/state", "online", 5000).topic.isEmpty());

    // The device falls silent: reported once the failure limit is passed.
    device.SetSilent(true);
    ASSERT_TRUE(cli.WaitForErr("link lost: no answer from the dosimeter on COM4", 15000)) << cli.Err().toStdString();
    EXPECT_TRUE(TextfileHas("veresk_link_up{port=\"auto\"} 0", 3000));
    // The MQTT connection stays up while the device is silent, so offline is published as the
    // device's state.
    EXPECT_FALSE(live.WaitFor(station + "/state", "offline", 5000).topic.isEmpty());

    // The cable is pulled: the pty is gone.
    device.Stop();
    // The COM4 link and the by-id name are removed, leaving the station nothing to open.
    QFile::remove(sandbox.Folder() + "/COM4");
    QFile::remove(name);
    ASSERT_TRUE(cli.WaitForErr("waiting for the same dosimeter (usb-Veresk_RDT-17_0001-if00-port0)", 15000))
        << cli.Err().toStdString();
    QThread::sleep(3);
    EXPECT_TRUE(cli.Running());

    // Plugged back in, as another port, and answering again.
    device.SetSilent(false);
    const size_t readingsBefore = live.Messages().size();
    ASSERT_TRUE(device.Start(false));
    // The device comes back as port 5, which the station reports as COM5.
    ASSERT_TRUE(sandbox.Link(device, 5));
    ASSERT_TRUE(QFile::link(device.SlavePath(), name));
    ASSERT_TRUE(cli.WaitForErr("link up: COM5", 15000)) << cli.Err().toStdString();
    EXPECT_TRUE(TextfileHas("veresk_link_up{port=\"auto\"} 1", 5000));
    const auto back = live.WaitFor(
        [&](const Subscriber::Message& m) {
            return m.topic == station + "/reading" && JsonOf(m.payload).value("port").toString() == "COM5";
        },
        5000);
    EXPECT_FALSE(back.topic.isEmpty());
    EXPECT_GT(live.Messages().size(), readingsBefore);
    // The silence and the pulled cable together count as one outage, reported only once.
    EXPECT_EQ(cli.Err().count("link lost"), 1);
    EXPECT_EQ(cli.Terminate(), 0);
    // Unset so later tests do not inherit the by-id folder.
    qunsetenv("VERESK_SERIAL_BY_ID_DIR");

    // The day's CSV file: its header once and a row for every reading, before and after.
    QStringList rows;
    // All CSV files are read, in case the run crossed midnight. Rows end in CRLF.
    for (const QString& name : QDir(csvDir).entryList({"*.csv"}, QDir::Files)) {
        QFile f(csvDir + '/' + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        rows += QString::fromUtf8(f.readAll()).split("\r\n", Qt::SkipEmptyParts);
    }
    ASSERT_GE(rows.size(), 3);
    EXPECT_EQ(rows.front(), "time,dose_rate_usv_h,dose_usv,temperature,battery_mv,charging,rate_alarm,dose_alarm,archive_records");
    // The header must appear only once, even after the link came back.
    EXPECT_EQ(rows.filter("time,").size(), 1);
    // Every data row carries the known readings, both before and after the outage.
    for (const QString& row : rows.mid(1)) EXPECT_TRUE(row.contains(",0.25,12.5,21.5,3900,0,0,0,")) << row.toStdString();
}

TEST_F(CliLog, MqttBrokerThatComesLaterAndRestarts) {
    // A station may boot before its broker: the log waits for it, then fills it in, and
    // does so again after a broker restart without persistence.
    const QString station = "veresk/" + cli::StationHost() + "/COM4";
    const QString node = "veresk_" + cli::StationHost() + "_COM4";
    Broker broker;
    // The broker has its port but is not started yet, so the log's first connection attempts fail.
    CliProcess cli({"log", "--port", "4", "--mqtt", QStringLiteral("127.0.0.1:%1").arg(broker.Port())});
    ASSERT_TRUE(cli.WaitForErr("link up: COM4", 10000)) << cli.Err().toStdString();
    ASSERT_TRUE(broker.Start());
    // Round 0 runs against the freshly started broker, round 1 against the same broker restarted
    // empty.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Subscriber watcher(broker.Port());
        ASSERT_TRUE(watcher.Subscribe("#"));
        ASSERT_FALSE(watcher.WaitFor(station + "/state", "online", 20000).topic.isEmpty()) << cli.Err().toStdString();
        // The empty broker has been filled in again: a newcomer finds it all retained.
        Subscriber late(broker.Port());
        ASSERT_TRUE(late.Subscribe("#"));
        EXPECT_TRUE(late.WaitFor(station + "/state", "online", 5000).retained);
        EXPECT_TRUE(late.WaitFor([&](const Subscriber::Message& m) {
                            return m.topic == "homeassistant/sensor/" + node + "/dose_rate/config";
                        }, 5000).retained);
        EXPECT_TRUE(late.WaitFor([&](const Subscriber::Message& m) { return m.topic == station + "/reading"; }, 5000)
                        .retained);
        // The restart comes without persistence, so nothing retained survives; the next round
        // proves the station publishes it all again.
        broker.Stop();
        ASSERT_TRUE(broker.Start());
    }
    EXPECT_TRUE(cli.Running());
    // The attempts to reach the broker are reported on stderr under the broker's host.
    EXPECT_TRUE(cli.Err().contains("MQTT 127.0.0.1: "));
    EXPECT_EQ(cli.Terminate(), 0);
}

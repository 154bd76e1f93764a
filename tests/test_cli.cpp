// veresk-cli's pure parts: the command line, and the texts it builds from decoded
// values (JSON, tables, Prometheus text, MQTT topics and Home Assistant configs).
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSysInfo>
#include <array>
#include <cstdlib>

#include "cli/formats.h"
#include "cli/identity.h"
#include "cli/options.h"
#include "cli/texts.h"
#include "link/codecs.h"
#include "support/test_support.h"

using namespace veresk;
using namespace veresk::cli;

namespace {

// Splits on single spaces and drops empty pieces, so "" gives an empty argument list (the
// no-command case) and doubled spaces add no empty arguments; there is no quoting, so no argument
// here can hold a space.
QStringList Args(const char* line) { return QString::fromUtf8(line).split(' ', Qt::SkipEmptyParts); }

using TimeZone = veresk::testing::TimeZoneScope;
using veresk::testing::Hex;

}  // namespace

// ---------------------------------------------------------------- command line

TEST(CliOptions, GoodCommandLines) {
    // One accepted command line with what the parser must make of it; number is 0 and path empty
    // where that port kind does not use them.
    struct Case {
        const char* line;
        Command command;
        PortChoice::Kind port;
        int number;
        const char* path;
    };
    // The rows cover both the "--port 5" and "--port=5" spellings, the same for --device, and
    // Search when neither is given; 255 is the top port number, since 256 and 0 are rejected in
    // the next test.
    const Case cases[] = {
        {"ports", Command::Ports, PortChoice::Kind::Search, 0, ""},
        {"status", Command::Status, PortChoice::Kind::Search, 0, ""},
        {"status --port 5 --json", Command::Status, PortChoice::Kind::Number, 5, ""},
        {"status --port=255", Command::Status, PortChoice::Kind::Number, 255, ""},
        {"params --device /dev/ttyUSB0", Command::Params, PortChoice::Kind::Path, 0, "/dev/ttyUSB0"},
        {"archive --out a.bin --csv a.csv --port 1", Command::Archive, PortChoice::Kind::Number, 1, ""},
        {"set-clock --device=/dev/serial/by-id/x", Command::SetClock, PortChoice::Kind::Path, 0, "/dev/serial/by-id/x"},
        {"log --textfile x.prom", Command::Log, PortChoice::Kind::Search, 0, ""},
        {"log --mqtt host:1884 --topic a/b --no-clock --port 7", Command::Log, PortChoice::Kind::Number, 7, ""},
    };
    // SCOPED_TRACE tags any failure inside the loop with the command line that caused it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ParseResult r = ParseCommandLine(Args(c.line));
        // An empty error is how the parser signals acceptance; on failure the streamed text shows
        // the parser's own message.
        EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
        EXPECT_EQ(r.options.command, c.command);
        EXPECT_EQ(r.options.port.kind, c.port);
        EXPECT_EQ(r.options.port.number, c.number);
        EXPECT_EQ(r.options.port.path, QString::fromUtf8(c.path));
    }
    // A second log line checks the fields the table has no columns for: "host:1884" is split into
    // host and port, and with no --port or --device the port stays a search.
    const Options log = ParseCommandLine(Args("log --mqtt host:1884 --topic a/b --no-clock --csv-dir d")).options;
    EXPECT_TRUE(log.mqtt);
    EXPECT_EQ(log.broker.host, "host");
    EXPECT_EQ(log.broker.port, 1884);
    EXPECT_EQ(log.topic, "a/b");
    EXPECT_EQ(log.clock, ClockRule::Never);
    EXPECT_EQ(log.csvDir, "d");
    // The device clock is set only from a synchronised PC clock unless told otherwise.
    const std::pair<const char*, ClockRule> rules[] = {
        {"log --textfile x", ClockRule::WhenSynced},
        {"log --textfile x --clock synced", ClockRule::WhenSynced},
        {"log --textfile x --clock always", ClockRule::Always},
        {"log --textfile x --clock=always", ClockRule::Always},
        {"log --textfile x --no-clock", ClockRule::Never},
    };
    // Each rule is checked on its own line, including the "--clock=always" spelling; leaving out
    // --clock and giving "--clock synced" must give the same rule.
    for (const auto& [line, rule] : rules) {
        SCOPED_TRACE(line);
        const ParseResult r = ParseCommandLine(Args(line));
        EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
        EXPECT_EQ(r.options.clock, rule);
    }
    // The broker login and TLS: TLS brings port 8883 unless one is given.
    struct L {
        const char* line;
        int port;
        bool tls;
        const char* user;
        const char* cafile;
        const char* cert;
    };
    // --mqtt-cafile and --mqtt-cert switch TLS on by themselves, so those rows expect tls true and
    // port 8883 just as --mqtt-tls does; a login without any TLS option keeps 1883, and an
    // explicit :1884 survives TLS.
    for (const L& l : {L{"log --mqtt h --mqtt-user u --mqtt-password-file p", 1883, false, "u", "", ""},
                       L{"log --mqtt h --mqtt-tls", 8883, true, "", "", ""},
                       L{"log --mqtt h:1884 --mqtt-tls", 1884, true, "", "", ""},
                       L{"log --mqtt h --mqtt-cafile ca.crt", 8883, true, "", "ca.crt", ""},
                       L{"log --mqtt h --mqtt-cert c.crt --mqtt-key c.key --mqtt-user u", 8883, true, "u", "", "c.crt"}}) {
        SCOPED_TRACE(l.line);
        const ParseResult r = ParseCommandLine(Args(l.line));
        // ASSERT rather than EXPECT: a rejected line leaves fields that mean nothing, so the test
        // stops at the first one instead of reporting them.
        ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
        EXPECT_EQ(r.options.broker.port, l.port);
        EXPECT_EQ(r.options.login.tls, l.tls);
        EXPECT_EQ(r.options.login.user, QString::fromUtf8(l.user));
        EXPECT_EQ(r.options.login.cafile, QString::fromUtf8(l.cafile));
        EXPECT_EQ(r.options.login.cert, QString::fromUtf8(l.cert));
    }
    // --ha-prefix replaces the discovery prefix and keeps discovery on; the default prefix is
    // "homeassistant" and --no-ha turns discovery off.
    const Options ha = ParseCommandLine(Args("log --mqtt h --ha-prefix ha")).options;
    EXPECT_EQ(ha.haPrefix, "ha");
    EXPECT_TRUE(ha.ha);
    EXPECT_EQ(ParseCommandLine(Args("log --mqtt h")).options.haPrefix, "homeassistant");
    EXPECT_FALSE(ParseCommandLine(Args("log --mqtt h --no-ha")).options.ha);
    // The image and CSV paths are stored exactly as written, with no resolution against the
    // working folder.
    const Options archive = ParseCommandLine(Args("archive --out a.bin --csv a.csv")).options;
    EXPECT_EQ(archive.out, "a.bin");
    EXPECT_EQ(archive.csv, "a.csv");
}

// Only a non-empty error is required of each line; the message text is not checked, so wording can
// change without breaking this test.
TEST(CliOptions, BadCommandLinesAreUsageErrors) {
    const char* bad[] = {
        "",                                      // no command
        "stat",                                  // unknown command
        "status --port 0",                       // out of range
        "status --port 256",
        "status --port x",
        "status --port",                         // missing value
        "status --port 3 --device /dev/x",       // both
        "status --device /dev/x --port 3",
        "status --port 3 --port 4",              // twice
        "status --json=yes",                     // a flag with a value
        "status extra",                          // a stray argument
        "ports --port 3",                        // ports searches, it takes no port
        "params --out x",                        // archive's option
        "archive",                               // --out is required
        "archive --out",
        "archive --out a.bin --csv ./a.bin",     // the CSV would replace the image
        "log",                                   // no output at all
        "log --topic a/b --textfile x",          // topic without mqtt
        "log --mqtt",
        "log --mqtt host:",
        "log --mqtt host:0",
        "log --mqtt host:65536",
        "log --mqtt ::1",                        // IPv6 needs brackets
        "log --mqtt h --topic a/+/b",            // wildcards
        "log --mqtt h --topic a/#",
        "set-clock --json",
        "status --device=",
        "log --textfile x --clock",              // --clock needs its rule
        "log --textfile x --clock sometimes",
        "log --textfile x --clock always --no-clock",
        "log --textfile x --no-clock --clock always",
        "status --clock always",                 // only log sets the clock by itself
        "log --textfile x --mqtt-user u",        // a broker option without a broker
        "log --textfile x --mqtt-tls",
        "log --textfile x --no-ha",
        "log --mqtt h --mqtt-password-file p",   // a password without a user
        "log --mqtt h --mqtt-cert c",            // a certificate without its key
        "log --mqtt h --mqtt-key k",
        "log --mqtt h --ha-prefix a/+",
        "log --mqtt h --ha-prefix ha --no-ha",
        "log --mqtt h --mqtt-password secret",   // never on the command line
    };
    // Every line must fail on its own; nothing is shared between iterations.
    for (const char* line : bad) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(ParseCommandLine(Args(line)).error.isEmpty());
    }
}

// Both -h and --help are accepted, alone or after any command, and give help with no error; the
// usage text for each command names the program.
TEST(CliOptions, HelpOnEveryCommandAndBrokerForms) {
    for (const char* line : {"--help", "ports --help", "status --help", "params -h", "archive --help", "set-clock --help",
                             "log --help"}) {
        SCOPED_TRACE(line);
        const ParseResult r = ParseCommandLine(Args(line));
        EXPECT_TRUE(r.error.isEmpty());
        EXPECT_TRUE(r.options.help);
        EXPECT_TRUE(UsageText(r.options.command).contains("veresk-cli"));
    }
    // The per-command usage lists only what that command takes: log shows its clock options,
    // status shows --device, and ports shows no --device because it never takes a port.
    EXPECT_TRUE(UsageText(Command::Log).contains("--no-clock"));
    EXPECT_TRUE(UsageText(Command::Log).contains("--clock always"));
    EXPECT_TRUE(UsageText(Command::Status).contains("--device"));
    EXPECT_FALSE(UsageText(Command::Ports).contains("--device"));

    // Broker text forms: a bare host gets port 1883, "host:port" splits at the colon, and an IPv6
    // address must be bracketed; the brackets are removed from the stored host.
    struct B {
        const char* text;
        const char* host;
        int port;
    };
    for (const B& b : {B{"localhost", "localhost", 1883}, B{"10.0.0.2:1884", "10.0.0.2", 1884},
                       B{"[::1]", "::1", 1883}, B{"[::1]:8883", "::1", 8883}}) {
        // ParseBroker fills a default-constructed Broker and reports success through its return
        // value.
        Broker broker;
        ASSERT_TRUE(ParseBroker(QString::fromUtf8(b.text), broker)) << b.text;
        EXPECT_EQ(broker.host, QString::fromUtf8(b.host));
        EXPECT_EQ(broker.port, b.port);
    }
}

// The default topic is "veresk/<host>/<port>": a number becomes "COM<n>", a path keeps only its
// last part with '+' and '#' replaced by '_' ("/dev/odd+name#1" gives "odd_name_1"), and a search
// becomes "auto".
TEST(CliOptions, PortNamesAndDefaultTopics) {
    EXPECT_EQ(DefaultTopic({PortChoice::Kind::Number, 5, {}}, "pi"), "veresk/pi/COM5");
    EXPECT_EQ(DefaultTopic({PortChoice::Kind::Path, 0, "/dev/ttyUSB0"}, "pi"), "veresk/pi/ttyUSB0");
    EXPECT_EQ(DefaultTopic({PortChoice::Kind::Path, 0, "/dev/odd+name#1"}, "pi"), "veresk/pi/odd_name_1");
    EXPECT_EQ(DefaultTopic({PortChoice::Kind::Search, 0, {}}, "pi"), "veresk/pi/auto");
}

// ReduceHostName keeps the text before the first dot and replaces each space, '+', '#', '/' and
// each non-ASCII character with one '_' (four Cyrillic letters give "____"); hyphens and
// underscores stay, and an empty result ("" or ".lan") falls back to "station".
TEST(CliIdentity, HostNamesAreReducedAndComeThroughTheSeam) {
    struct H {
        const char* raw;
        const char* reduced;
    };
    for (const H& h : {H{"pi-4", "pi-4"}, H{"station.lan.example", "station"}, H{"My Station", "My_Station"},
                       H{"st+a#b/c", "st_a_b_c"}, H{"дача", "____"}, H{"", "station"}, H{".lan", "station"},
                       H{"node_7", "node_7"}}) {
        SCOPED_TRACE(h.raw);
        EXPECT_EQ(ReduceHostName(QString::fromUtf8(h.raw)), QString::fromUtf8(h.reduced));
    }
    // SetHostNameSource replaces where StationHost gets its name, and StationHost reduces it
    // ("kitchen.lan" gives "kitchen"); an empty function brings back the machine's own host name,
    // and that reset keeps later tests from seeing "kitchen".
    SetHostNameSource([] { return QStringLiteral("kitchen.lan"); });
    EXPECT_EQ(StationHost(), "kitchen");
    SetHostNameSource({});
    EXPECT_EQ(StationHost(), ReduceHostName(QSysInfo::machineHostName()));
    // Two machines never share a topic or a Home Assistant id with the default options.
    const PortChoice com5{PortChoice::Kind::Number, 5, {}};
    // NodeId turns each '/' into '_', so "veresk/pi-4/COM5" gives "veresk_pi-4_COM5"; because the
    // host is part of the default topic, two hosts on the same port get different ids.
    EXPECT_NE(NodeId(DefaultTopic(com5, "a")), NodeId(DefaultTopic(com5, "b")));
    EXPECT_EQ(NodeId(DefaultTopic(com5, "pi-4")), "veresk_pi-4_COM5");
}

// Only the ru_RU locale maps to 1; every other locale tried here, including C and uk_UA, maps to
// 2.
TEST(CliTexts, LanguageFollowsTheLocale) {
    EXPECT_EQ(LanguageOfLocale("ru_RU.UTF-8"), 1);
    EXPECT_EQ(LanguageOfLocale("C.UTF-8"), 2);
    EXPECT_EQ(LanguageOfLocale("en_GB.UTF-8"), 2);
    EXPECT_EQ(LanguageOfLocale("uk_UA.UTF-8"), 2);
}

// ---------------------------------------------------------------- small pieces

TEST(CliFormats, JsonStringsAreEscaped) {
    EXPECT_EQ(JsonString("a\"b\\c\nd\te\x01"), QByteArray("\"a\\\"b\\\\c\\nd\\te\\u0001\""));
    EXPECT_EQ(JsonString(QString::fromUtf8("µSv/h")), QByteArray("\"µSv/h\""));
    EXPECT_EQ(PrometheusLabelValue("a\"b\\c\nd"), QByteArray("a\\\"b\\\\c\\nd"));
}

TEST(CliFormats, DeviceClockAsItStands) {
    // The year field counts from 2000, so 9 prints as 2009, and every field is zero-padded to two
    // digits.
    DeviceClockFields c;
    c.year = 9;
    c.month = 3;
    c.day = 21;
    c.hour = 7;
    c.minute = 5;
    c.second = 9;
    c.valid = true;
    EXPECT_EQ(DeviceClockText(c), "2009-03-21T07:05:09");
    c.valid = false;  // bytes that hold no date and time show none
    EXPECT_EQ(DeviceClockText(c), "");
}

// ---------------------------------------------------------------- one reading

namespace {

// A fixed reading with the charging and dose-threshold status bits set, so the texts must show
// charging and the dose alarm on and the rate alarm off; the battery value is in millivolts.
Reading SampleReading(std::time_t pc) {
    Reading r;
    r.pcTime = pc;
    r.port = "COM5";
    LiveStatusValues& v = r.values;
    v.DoseRate = 0.12f;
    v.Dose = 1.5f;
    v.Temperature = 21.5f;
    v.BatteryVoltage = 3900;
    v.StatusFlags = ChargingBit | DoseAboveThresholdBit;
    v.RateFlags = 0;
    v.StatError = 15;
    v.PulseCount = 1234;
    v.MeasurementCount = 42;
    v.MeasurementTime = 30;
    v.RunningTime = 93784;
    v.RateThresholdIndex = 1;
    v.DoseThresholdIndex = 2;
    v.ArchiveFill = 123;
    // The device clock 2 s ahead of the PC, in the PC's zone.
    std::time_t dev = pc + 2;
    // localtime_r breaks the device time down in the zone the calling test has set; the month gets
    // +1 because tm_mon starts at 0, the year gets -100 because tm_year counts from 1900 while the
    // field counts from 2000, and the initializer follows the field order seconds, minutes, hours,
    // weekday, day, month, year, valid.
    std::tm tm{};
    localtime_r(&dev, &tm);
    v.DeviceClock = {tm.tm_sec, tm.tm_min, tm.tm_hour, tm.tm_wday, tm.tm_mday, tm.tm_mon + 1, tm.tm_year - 100, true};
    return r;
}

}  // namespace

// In Novosibirsk (UTC+7), 1765371807 is 2025-12-10 13:03:27 UTC, which gives 20:03:27+07:00; the
// device runs 2 s ahead, so it shows 20:03:29 with an offset of 2. The whole-text comparison also
// fixes key order and number formatting, such as 0.12 rather than a long float expansion.
TEST(CliFormats, ReadingJsonCarriesEveryValue) {
    TimeZone tz("Asia/Novosibirsk");
    const Reading r = SampleReading(1765371807);
    const QByteArray json = ReadingJson(r);
    EXPECT_EQ(json,
              QByteArray("{\"time\":\"2025-12-10T20:03:27+07:00\",\"port\":\"COM5\",\"dose_rate_usv_h\":0.12,"
                         "\"dose_usv\":1.5,\"temperature_c\":21.5,\"battery_mv\":3900,\"charging\":true,"
                         "\"rate_alarm\":false,\"dose_alarm\":true,\"archive_full\":false,\"stat_error_percent\":15,"
                         "\"pulse_count\":1234,\"measurement_count\":42,\"measurement_time_s\":30,"
                         "\"running_time_s\":93784,\"rate_threshold_index\":1,\"dose_threshold_index\":2,"
                         "\"archive_records\":123,\"device_clock\":\"2025-12-10T20:03:29\",\"clock_offset_s\":2}"));
    // A second check that the exact text is also valid JSON to a real parser.
    QJsonParseError error;
    QJsonDocument::fromJson(json, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError);
}

TEST(CliFormats, AnInvalidDeviceClockHasNoTimeAndNoOffset) {
    TimeZone tz("Asia/Novosibirsk");
    // Damaged clock bytes as the status block decodes them: each would be carried into
    // some real time by the local-time conversion, none of them is a clock.
    const std::array<uint8_t, 7> damaged[] = {
        {0x58, 0x30, 0x1A, 0x04, 0x10, 0x12, 0x25},  // hour nibble above 9: reads as 20
        {0x58, 0x30, 0x20, 0x04, 0x10, 0x00, 0x25},  // month 0
        {0x58, 0x30, 0x20, 0x04, 0x31, 0x04, 0x25},  // 31 April
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    };
    // Each pattern is placed at the clock offset of an otherwise zeroed status block and decoded
    // the way a live block is, so the test covers the decoder's validity check and not a hand-set
    // flag.
    for (const auto& bytes : damaged) {
        SCOPED_TRACE(Hex(bytes.data(), bytes.size()));
        Reading r = SampleReading(1765371807);
        uint8_t block[StatusLength] = {};
        std::copy(bytes.begin(), bytes.end(), block + status_offset::DeviceClock);
        r.values.DeviceClock = DecodeStatusBlock(block).DeviceClock;
        // An invalid clock must yield no offset at all, which shows up as JSON null for both keys
        // and as "invalid" in the table.
        EXPECT_FALSE(ClockOffset(r).has_value());
        const QJsonObject o = QJsonDocument::fromJson(ReadingJson(r)).object();
        EXPECT_TRUE(o.value("clock_offset_s").isNull());
        EXPECT_TRUE(o.value("device_clock").isNull());
        // LC_ALL is set to C so the table labels are English and match the expressions below.
        qputenv("LC_ALL", "C.UTF-8");
        const QString table = TableText(ReadingRows(r));
        EXPECT_TRUE(table.contains(QRegularExpression("device clock +invalid\n"))) << table.toStdString();
        EXPECT_TRUE(table.contains(QRegularExpression("offset from the PC clock +invalid\n"))) << table.toStdString();
    }
}

// C locale for English labels and the UTC zone, so the time line does not depend on the machine
// running the test.
TEST(CliFormats, ReadingTableHasOneAlignedLinePerValue) {
    qputenv("LC_ALL", "C.UTF-8");
    TimeZone tz("UTC");
    const QString table = TableText(ReadingRows(SampleReading(1765371807)));
    const QStringList lines = table.split('\n', Qt::SkipEmptyParts);
    // There are 20 lines, one per value, and SkipEmptyParts drops the empty piece after the final
    // newline.
    EXPECT_EQ(lines.size(), 20);
    // The program's rounding and units for people (the JSON keeps every digit).
    EXPECT_TRUE(table.contains("0.120 uSv/h\n")) << table.toStdString();
    EXPECT_TRUE(table.contains("1.500 uSv\n"));
    EXPECT_TRUE(table.contains(QString::fromUtf8("21.5 °C\n")));
    EXPECT_TRUE(table.contains("3900 mV\n"));
    EXPECT_TRUE(table.contains("+2 s\n"));
    EXPECT_TRUE(table.contains("charging  "));
    // Every value starts in the same column.
    const int column = static_cast<int>(lines[0].indexOf("COM5"));
    for (const QString& line : lines) {
        EXPECT_EQ(line.at(column - 1), ' ') << line.toStdString();
        EXPECT_NE(line.at(column), ' ') << line.toStdString();
    }
    // The Russian locale switches the labels; LC_ALL is set back to C afterwards because later
    // tests read English table text.
    qputenv("LC_ALL", "ru_RU.UTF-8");
    EXPECT_TRUE(TableText(ReadingRows(SampleReading(1765371807))).contains(QString::fromUtf8("мощность дозы")));
    qputenv("LC_ALL", "C.UTF-8");
}

// ---------------------------------------------------------------- parameter block

TEST(CliFormats, ParametersUseTheProgramsNames) {
    // EditionFlags 0x04 must come out as edition 1, named "Кедр+"; threshold entries left unset
    // come out as 0 in both the JSON arrays and the table.
    ParameterValuesT p;
    p.FirmwareVersion = 12;
    p.EditionFlags = 0x04;
    p.BacklightTime = 60;
    p.RateThresholdSetting = 3;
    p.RateThresholds[0] = 0.3f;
    p.RateThresholds[1] = 1.2f;
    p.RateThresholds[2] = 2500;
    p.DoseThresholds[0] = 100;
    p.AccumulatedDoseTime = 3600;
    p.StoredDose = 12.5f;
    const QJsonObject o = QJsonDocument::fromJson(ParametersJson(p)).object();
    EXPECT_EQ(o.value("FirmwareVersion").toInt(), 12);
    EXPECT_EQ(o.value("DeviceEdition").toInt(), 1);
    EXPECT_EQ(o.value("Edition").toString(), QString::fromUtf8("Кедр+"));
    EXPECT_EQ(o.value("BacklightTime").toInt(), 60);
    EXPECT_EQ(o.value("RateThresholdSetting").toInt(), 3);
    EXPECT_EQ(o.value("AccumulatedDoseTime").toInt(), 3600);
    EXPECT_EQ(o.value("RateThresholds").toArray(), (QJsonArray{0.3, 1.2, 2500}));
    EXPECT_EQ(o.value("DoseThresholds").toArray(), (QJsonArray{100, 0, 0}));
    EXPECT_DOUBLE_EQ(o.value("StoredDose").toDouble(), 12.5);
    // The table lists array members by index, shows the edition number with its name in brackets,
    // and shows the flags as two-digit hex.
    const QString table = TableText(ParameterRows(p));
    EXPECT_TRUE(table.contains(QRegularExpression("RateThresholds\\[2\\] +2500\\n")));
    EXPECT_TRUE(table.contains(QRegularExpression(QString::fromUtf8("DeviceEdition +1 \\(Кедр\\+\\)\\n"))));
    EXPECT_TRUE(table.contains(QRegularExpression("EditionFlags +0x04\\n")));
}

// ---------------------------------------------------------------- Prometheus

TEST(CliFormats, PrometheusPageWithAReading) {
    // Values are converted to base units: 0.12 uSv/h becomes 1.2e-07 Sv/h, 1.5 uSv becomes 1.5e-06
    // Sv, and 3900 mV becomes 3.9 V. The nine metrics each carry one HELP and one TYPE line.
    const Reading r = SampleReading(1765371807);
    const QByteArray page = PrometheusText("COM5", &r, 1765371807);
    const char* expected[] = {
        "# TYPE veresk_dose_rate_sieverts_per_hour gauge\nveresk_dose_rate_sieverts_per_hour{port=\"COM5\"} 1.2e-07\n",
        "veresk_dose_sieverts{port=\"COM5\"} 1.5e-06\n",
        "veresk_temperature_celsius{port=\"COM5\"} 21.5\n",
        "veresk_battery_volts{port=\"COM5\"} 3.9\n",
        "veresk_charging{port=\"COM5\"} 1\n",
        "veresk_rate_alarm{port=\"COM5\"} 0\n",
        "veresk_dose_alarm{port=\"COM5\"} 1\n",
        "veresk_link_up{port=\"COM5\"} 1\n",
        "veresk_last_reading_timestamp_seconds{port=\"COM5\"} 1765371807\n",
    };
    for (const char* line : expected) EXPECT_TRUE(page.contains(line)) << line << "\n" << page.toStdString();
    EXPECT_EQ(page.count("# HELP "), 9);
    EXPECT_EQ(page.count("# TYPE "), 9);
    EXPECT_TRUE(page.endsWith('\n'));
    EXPECT_FALSE(page.contains("veresk_info"));  // the parameter block is not read yet
    // No metric name or help text uses a micro-prefixed unit.
    EXPECT_FALSE(page.contains("micro"));

    // Once the parameter block is known: the facts in one info metric.
    const QByteArray withInfo = PrometheusText("COM5", &r, 1765371807, {"pi", DeviceInfo{12, 1}});
    EXPECT_TRUE(withInfo.contains("# TYPE veresk_info gauge\n"));
    EXPECT_TRUE(withInfo.contains(QString::fromUtf8(
                    "veresk_info{port=\"COM5\",host=\"pi\",firmware=\"12\",edition=\"Кедр+\"} 1\n").toUtf8()))
        << withInfo.toStdString();
    EXPECT_TRUE(PrometheusText("COM5", nullptr, std::nullopt, {"pi", DeviceInfo{7, 0}}).contains("edition=\"" + QString::fromUtf8("Скворец").toUtf8()));
}

TEST(CliFormats, PrometheusPageWhileTheLinkIsDown) {
    // With no reading and no time of a last reading, the page is only the link-down gauge,
    // compared byte for byte.
    const QByteArray never = PrometheusText("auto", nullptr, std::nullopt);
    EXPECT_EQ(never, QByteArray("# HELP veresk_link_up 1 while the dosimeter answers, 0 while the link is down.\n"
                                "# TYPE veresk_link_up gauge\n"
                                "veresk_link_up{port=\"auto\"} 0\n"));
    // With a timestamp but no reading, the link shows down, the time of the last reading is kept,
    // and no measured value appears.
    const QByteArray after = PrometheusText("COM5", nullptr, 1765371807);
    EXPECT_TRUE(after.contains("veresk_link_up{port=\"COM5\"} 0\n"));
    EXPECT_TRUE(after.contains("veresk_last_reading_timestamp_seconds{port=\"COM5\"} 1765371807\n"));
    EXPECT_FALSE(after.contains("veresk_dose_rate"));  // no stale values while down
}

// ---------------------------------------------------------------- MQTT

TEST(CliFormats, TopicsAndNodeIds) {
    // The reading and state topics are the base topic with "/reading" and "/state" appended;
    // NodeId turns '/', spaces and each non-ASCII character into '_', so "дом/station 1" gives
    // "____station_1".
    const MqttTopics t = TopicsOf("veresk/COM5");
    EXPECT_EQ(t.reading, "veresk/COM5/reading");
    EXPECT_EQ(t.state, "veresk/COM5/state");
    EXPECT_EQ(NodeId("veresk/COM5"), "veresk_COM5");
    EXPECT_EQ(NodeId(QString::fromUtf8("дом/station 1")), "____station_1");
}

TEST(CliFormats, HomeAssistantDiscoveryConfigs) {
    qputenv("LC_ALL", "C.UTF-8");
    // Discovery for base topic "veresk/pi/COM5" under prefix "homeassistant" yields eight configs
    // in a fixed order, each at "<prefix>/<component>/<node id>/<key>/config".
    const auto configs = DiscoveryConfigs({"veresk/pi/COM5", "homeassistant", DeviceInfo{12, 1}});
    struct E {
        const char* topic;
        const char* unit;
        const char* value;  // what the value template reads; empty: the state topic itself
        const char* deviceClass;
        const char* stateClass;
        bool diagnostic;
    };
    const E expected[] = {
        {"homeassistant/sensor/veresk_pi_COM5/dose_rate/config", "μSv/h", "{{ value_json.dose_rate_usv_h }}", "", "measurement", false},
        {"homeassistant/sensor/veresk_pi_COM5/dose/config", "μSv", "{{ value_json.dose_usv }}", "", "total_increasing", false},
        {"homeassistant/sensor/veresk_pi_COM5/temperature/config", "°C", "{{ value_json.temperature_c }}", "temperature", "measurement", false},
        {"homeassistant/sensor/veresk_pi_COM5/battery/config", "mV", "{{ value_json.battery_mv }}", "voltage", "measurement", false},
        {"homeassistant/sensor/veresk_pi_COM5/clock_offset/config", "s", "{{ value_json.clock_offset_s }}", "", "measurement", true},
        {"homeassistant/binary_sensor/veresk_pi_COM5/rate_alarm/config", "", "{{ 'ON' if value_json.rate_alarm else 'OFF' }}", "safety", "", false},
        {"homeassistant/binary_sensor/veresk_pi_COM5/dose_alarm/config", "", "{{ 'ON' if value_json.dose_alarm else 'OFF' }}", "safety", "", false},
        {"homeassistant/binary_sensor/veresk_pi_COM5/link/config", "", "", "connectivity", "", true},
    };
    // ASSERT because the loop indexes configs by the expected table's size.
    ASSERT_EQ(configs.size(), std::size(expected));
    QStringList uniqueIds;
    for (size_t i = 0; i < std::size(expected); ++i) {
        const E& e = expected[i];
        SCOPED_TRACE(e.topic);
        EXPECT_EQ(configs[i].topic, QString::fromUtf8(e.topic));
        QJsonParseError error;
        const QJsonObject o = QJsonDocument::fromJson(configs[i].payload, &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError);
        EXPECT_EQ(o.value("unit_of_measurement").toString(), QString::fromUtf8(e.unit));
        // Key presence is checked apart from the value, because toString() of a missing key is
        // also empty; an empty expectation means the key must be absent.
        EXPECT_EQ(o.contains("unit_of_measurement"), *e.unit != 0);
        EXPECT_EQ(o.value("device_class").toString(), QString::fromUtf8(e.deviceClass));
        EXPECT_EQ(o.contains("device_class"), *e.deviceClass != 0);  // none where Home Assistant has none
        EXPECT_EQ(o.value("state_class").toString(), QString::fromUtf8(e.stateClass));
        EXPECT_EQ(o.value("entity_category").toString(), e.diagnostic ? "diagnostic" : "");
        // Sensors read the reading topic through a template and take availability from the state
        // topic, with "offline" meaning unavailable; the link sensor reads the state topic itself
        // as online/offline.
        if (*e.value) {
            EXPECT_EQ(o.value("state_topic").toString(), "veresk/pi/COM5/reading");
            EXPECT_EQ(o.value("value_template").toString(), QString::fromUtf8(e.value));
            EXPECT_EQ(o.value("availability_topic").toString(), "veresk/pi/COM5/state");
            EXPECT_EQ(o.value("payload_not_available").toString(), "offline");
        } else {
            EXPECT_EQ(o.value("state_topic").toString(), "veresk/pi/COM5/state");
            EXPECT_EQ(o.value("payload_on").toString(), "online");
            EXPECT_EQ(o.value("payload_off").toString(), "offline");
        }
        // Every unique id starts with the node id; collecting them and dropping duplicates must
        // leave all eight, so no two entities share an id.
        uniqueIds << o.value("unique_id").toString();
        EXPECT_TRUE(uniqueIds.back().startsWith("veresk_pi_COM5_"));
        const QJsonObject device = o.value("device").toObject();
        EXPECT_EQ(device.value("identifiers").toArray().first().toString(), "veresk_pi_COM5");
        // The device block is the same for every entity: the model name followed by the topic
        // after "veresk/", with the firmware number as sw_version.
        EXPECT_EQ(device.value("model").toString(), QString::fromUtf8("РДТ-17"));
        EXPECT_EQ(device.value("name").toString(), QString::fromUtf8("РДТ-17 pi/COM5"));
        EXPECT_EQ(device.value("sw_version").toString(), "12");
    }
    uniqueIds.removeDuplicates();
    EXPECT_EQ(uniqueIds.size(), static_cast<qsizetype>(std::size(expected)));
    // The micro sign as Home Assistant writes it: U+03BC, never U+00B5.
    EXPECT_TRUE(configs[0].payload.contains("\xce\xbcSv/h"));
    EXPECT_FALSE(configs[0].payload.contains("\xc2\xb5"));

    // Another discovery prefix; before the parameter block is read, no sw_version.
    const auto other = DiscoveryConfigs({"lab/one", "ha", std::nullopt});
    EXPECT_EQ(other.front().topic, "ha/sensor/lab_one/dose_rate/config");
    EXPECT_FALSE(QJsonDocument::fromJson(other.front().payload).object().value("device").toObject().contains("sw_version"));
    EXPECT_EQ(HaStatusTopic("ha"), "ha/status");
}

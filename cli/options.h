#pragma once
// The command line of veresk-cli: one command, then its options.  Pure: arguments in,
// a parsed command or a usage error out; nothing is opened or printed here.
//
//   veresk-cli ports
//   veresk-cli status    [--json]                       [--port N | --device PATH]
//   veresk-cli params    [--json]                       [--port N | --device PATH]
//   veresk-cli archive   --out FILE.bin [--csv FILE.csv] [--port N | --device PATH]
//   veresk-cli set-clock                                [--port N | --device PATH]
//   veresk-cli log       [--csv-dir DIR] [--textfile FILE.prom] [--mqtt HOST[:PORT]]
//                        [--topic PREFIX] [--clock synced|always | --no-clock]
//                        [--mqtt-user NAME [--mqtt-password-file FILE]] [--mqtt-tls]
//                        [--mqtt-cafile FILE] [--mqtt-cert FILE --mqtt-key FILE]
//                        [--ha-prefix PREFIX | --no-ha]         [--port N | --device PATH]
//   veresk-cli history   [--data-dir DIR] import | days [--from DATE] [--to DATE] [--json]
//                        | export --from DATE --to DATE --csv FILE
// Every command takes --help.  Options may be written "--name value" or "--name=value".
#include <QString>
#include <QStringList>

namespace veresk::cli {

enum class Command { None, Ports, Status, Params, Archive, SetClock, Log, History };

// How the port is chosen: by COM number, by path, or by the scan and the probe.
struct PortChoice {
    enum class Kind { Search, Number, Path };
    Kind kind = Kind::Search;
    int number = 0;  // Number: 1..255
    QString path;    // Path
};

// When log sets the device clock: only while the PC clock is synchronised (the
// default), always (a machine that keeps time without synchronisation), or never.
enum class ClockRule { WhenSynced, Always, Never };

struct Broker {
    QString host;
    int port = 1883;
    bool portGiven = false;  // false: 1883, or 8883 with TLS
};

// How the log logs in to its broker.  The password never comes from the command line
// (every user of the machine could read it there): from --mqtt-password-file or the
// environment variable VERESK_MQTT_PASSWORD.
struct BrokerLogin {
    QString user;           // empty: no login
    QString passwordFile;   // empty: VERESK_MQTT_PASSWORD, if set
    bool tls = false;       // --mqtt-tls, or implied by a CA file or a client certificate
    QString cafile;         // empty with tls: the system's CA store
    QString cert, key;      // a client certificate and its key, both or neither
};

struct Options {
    Command command = Command::None;
    bool help = false;
    PortChoice port;
    bool json = false;
    QString out, csv;        // archive
    QString csvDir;          // log
    QString textfile;        // log
    bool mqtt = false;       // log
    Broker broker;
    QString topic;           // empty: the default prefix
    ClockRule clock = ClockRule::WhenSynced;  // log: --clock, --no-clock
    BrokerLogin login;       // log
    QString haPrefix = QStringLiteral("homeassistant");  // log: Home Assistant's discovery prefix
    bool ha = true;          // log: false with --no-ha
    QString historyAction;   // history: import, days or export
    QString dataDir;         // history: empty for the program's data folder
    QString from, to;        // history: local dates, yyyy-MM-dd
};

struct ParseResult {
    Options options;
    QString error;           // non-empty: bad usage (exit code 1)
};

// `args` without the program name.
ParseResult ParseCommandLine(const QStringList& args);

// "HOST" or "HOST:PORT" (an IPv6 address in brackets: "[::1]:1884").  False when it is
// not one.
bool ParseBroker(const QString& text, Broker& broker);

// The usage text of a command (Command::None: the general one).
QString UsageText(Command command);

// The name a port choice goes by in topics and labels: "COM5", the file name of a path
// ("ttyUSB0"), or "auto" for the search.
QString PortChoiceName(const PortChoice& choice);
// The default MQTT topic prefix: "veresk/<host>/" + PortChoiceName, <host> the
// station's reduced host name (cli/identity.h).
QString DefaultTopic(const PortChoice& choice, const QString& host);

}  // namespace veresk::cli

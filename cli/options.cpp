/*
 * Parses veresk-cli's command line against two tables: kCommands maps each command word to its
 * Command, its help text and whether it takes a port choice, and kOptions gives each option
 * whether it takes a value and a predicate for the commands that accept it. ParseCommandLine finds
 * the command from the first argument, then walks the rest, splitting "--name=value", checking
 * each option against the table, its value and repeats, and lets Apply store it in Options. After
 * the loop, checks across options set the usage error. The remaining functions turn a broker
 * address, a command or a port choice into values and names.
 */
#include "cli/options.h"

#include <QFileInfo>
#include <array>
#include <optional>

#include "cli/history.h"
#include "cli/texts.h"

namespace veresk::cli {

namespace {

// portChoice feeds both the WithPort predicate and UsageText's choice of how much of the port
// options text to append.
struct CommandSpec {
    const char* name;
    Command command;
    bool portChoice;           // takes --port / --device
    const TextPair* help;
};

constexpr std::array<CommandSpec, 7> kCommands{{
    {"ports", Command::Ports, false, &txt::HelpPorts},
    {"status", Command::Status, true, &txt::HelpStatus},
    {"params", Command::Params, true, &txt::HelpParams},
    {"archive", Command::Archive, true, &txt::HelpArchive},
    {"set-clock", Command::SetClock, true, &txt::HelpSetClock},
    {"log", Command::Log, true, &txt::HelpLog},
    {"history", Command::History, false, &txt::HelpHistory},
}};

const CommandSpec* FindCommand(const QString& name) {
    for (const CommandSpec& c : kCommands)
        if (name == QLatin1String(c.name)) return &c;
    return nullptr;
}

// Returns null only for Command::None, which UsageText uses to fall back to the general usage; the
// option predicates run only after o.command came from a table entry, so WithPort always finds
// one.
const CommandSpec* SpecOf(Command command) {
    for (const CommandSpec& c : kCommands)
        if (c.command == command) return &c;
    return nullptr;
}

// An option whose predicate rejects the current command gets the same UnknownOption error as a
// name not in the table.
struct OptionSpec {
    const char* name;
    bool takesValue;
    bool (*allowed)(Command);
};

bool Any(Command) { return true; }
bool WithPort(Command c) { return SpecOf(c)->portChoice; }
bool Printing(Command c) { return c == Command::Status || c == Command::Params || c == Command::History; }
bool ArchiveOnly(Command c) { return c == Command::Archive; }
bool LogOnly(Command c) { return c == Command::Log; }
bool HistoryOnly(Command c) { return c == Command::History; }
bool ArchiveOrHistory(Command c) { return c == Command::Archive || c == Command::History; }

constexpr std::array<OptionSpec, 15> kOptions{{
    {"--help", false, Any},
    {"--port", true, WithPort},
    {"--device", true, WithPort},
    {"--json", false, Printing},
    {"--out", true, ArchiveOnly},
    {"--csv", true, ArchiveOrHistory},
    {"--csv-dir", true, LogOnly},
    {"--textfile", true, LogOnly},
    {"--mqtt", true, LogOnly},
    {"--topic", true, LogOnly},
    {"--no-clock", false, LogOnly},
    {"-h", false, Any},
    {"--data-dir", true, HistoryOnly},
    {"--from", true, HistoryOnly},
    {"--to", true, HistoryOnly},
}};

QString Fmt(const TextPair& t, const QString& a) { return T(t).arg(a); }
QString Fmt(const TextPair& t, const QString& a, const QString& b) { return T(t).arg(a, b); }

// Applies one option with its value (empty for a flag); returns an error or nothing.
std::optional<QString> Apply(Options& o, const QString& name, const QString& value) {
    if (name == "--help" || name == "-h") {
        o.help = true;
    } else if (name == "--port") {
        bool ok = false;
        const int n = value.toInt(&ok, 10);
        if (!ok || n < 1 || n > 255) return Fmt(txt::BadPortNumber, value);
        o.port = {PortChoice::Kind::Number, n, {}};
    } else if (name == "--device") {
        if (value.isEmpty()) return Fmt(txt::MissingValue, name);
        o.port = {PortChoice::Kind::Path, 0, value};
    } else if (name == "--json") {
        o.json = true;
    } else if (name == "--out") {
        o.out = value;
    } else if (name == "--csv") {
        o.csv = value;
    } else if (name == "--csv-dir") {
        o.csvDir = value;
    } else if (name == "--textfile") {
        o.textfile = value;
    } else if (name == "--mqtt") {
        if (!ParseBroker(value, o.broker)) return Fmt(txt::BadBroker, value);
        o.mqtt = true;
    } else if (name == "--topic") {
        // The topic is a prefix for published topics, where the MQTT wildcards + and # may not
        // appear.
        if (value.isEmpty() || value.contains('+') || value.contains('#')) return Fmt(txt::BadTopic, value);
        o.topic = value;
    } else if (name == "--no-clock") {
        o.keepClock = false;
    } else if (name == "--data-dir") {
        o.dataDir = value;
    } else if (name == "--from") {
        o.from = value;
    } else if (name == "--to") {
        o.to = value;
    }
    return std::nullopt;
}

}  // namespace

// Examples: "[::1]:1884" gives host "::1" and port 1884, "[::1]" gives port 1883, "host:" and
// "a:b:c" are false; `broker` is written only on success.
bool ParseBroker(const QString& text, Broker& broker) {
    QString host = text;
    QString port;
    if (host.startsWith('[')) {  // [v6]:port
        const int close = host.indexOf(']');
        if (close < 0) return false;
        const QString rest = host.mid(close + 1);
        host = host.mid(1, close - 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(':')) return false;
            port = rest.mid(1);
            if (port.isEmpty()) return false;
        }
    } else if (host.count(':') == 1) {
        port = host.section(':', 1);
        host = host.section(':', 0, 0);
        if (port.isEmpty()) return false;
    } else if (host.count(':') > 1) {
        return false;  // a bare IPv6 address needs brackets
    }
    if (host.isEmpty() || host.contains(QLatin1Char(' '))) return false;
    int n = 1883;
    if (!port.isEmpty()) {
        bool ok = false;
        n = port.toInt(&ok, 10);
        if (!ok || n < 1 || n > 65535) return false;
    }
    broker = {host, n};
    return true;
}

ParseResult ParseCommandLine(const QStringList& args) {
    ParseResult r;
    Options& o = r.options;
    if (args.isEmpty()) {
        r.error = T(txt::NoCommand);
        return r;
    }
    if (args.front() == "--help" || args.front() == "-h" || args.front() == "help") {
        o.help = true;
        return r;
    }
    const CommandSpec* command = FindCommand(args.front());
    if (command == nullptr) {
        r.error = Fmt(txt::UnknownCommand, args.front());
        return r;
    }
    o.command = command->command;

    QStringList seen;
    for (int i = 1; i < args.size(); ++i) {
        QString name = args[i];
        QString value;
        bool inlineValue = false;
        // Only double-dash arguments are split, at the first '=', so "--csv=a=b.csv" keeps
        // "a=b.csv" as the value, while "-h=x" stays whole and fails as an unknown option.
        if (name.startsWith("--") && name.contains('=')) {
            value = name.section('=', 1);
            name = name.section('=', 0, 0);
            inlineValue = true;
        }
        // history's action: the one word without a dash.
        if (o.command == Command::History && !name.startsWith('-') && o.historyAction.isEmpty()) {
            o.historyAction = name;
            continue;
        }
        const OptionSpec* spec = nullptr;
        for (const OptionSpec& s : kOptions)
            if (name == QLatin1String(s.name)) spec = &s;
        if (spec == nullptr || !spec->allowed(o.command)) {
            r.error = name.startsWith('-') ? Fmt(txt::UnknownOption, name, QLatin1String(command->name))
                                           : Fmt(txt::UnexpectedArgument, name);
            return r;
        }
        if (spec->takesValue && !inlineValue) {
            if (i + 1 >= args.size()) {
                r.error = Fmt(txt::MissingValue, name);
                return r;
            }
            value = args[++i];
        } else if (!spec->takesValue && inlineValue) {
            r.error = Fmt(txt::UnexpectedValue, name);
            return r;
        }
        const bool portOption = name == "--port" || name == "--device";
        // Once either port option is applied the kind is no longer Search: "--port 3 --port 4"
        // gives RepeatedOption, "--port 3 --device X" gives PortAndDevice.
        if (portOption && o.port.kind != PortChoice::Kind::Search) {
            r.error = seen.contains(name) ? Fmt(txt::RepeatedOption, name) : T(txt::PortAndDevice);
            return r;
        }
        // Flags such as --json may appear twice; a second value for the same option is an error.
        if (seen.contains(name) && spec->takesValue) {  // a flag may be repeated harmlessly
            r.error = Fmt(txt::RepeatedOption, name);
            return r;
        }
        seen.append(name);
        // Catches "--out=" as well as an explicit empty argument.
        if (spec->takesValue && value.isEmpty()) {
            r.error = Fmt(txt::MissingValue, name);
            return r;
        }
        if (auto error = Apply(o, name, value)) {
            r.error = *error;
            return r;
        }
    }
    // Help skips the combination checks, so "archive --help" works without --out.
    if (o.help) return r;
    // Each failing check overwrites r.error, so only the last one that applies is reported.
    if (o.command == Command::Archive && o.out.isEmpty()) r.error = T(txt::OutRequired);
    if (o.command == Command::Archive && !o.csv.isEmpty() &&
        QFileInfo(o.out).absoluteFilePath() == QFileInfo(o.csv).absoluteFilePath())
        r.error = T(txt::SameFile);
    // A log run needs at least one output, and --topic only means something with --mqtt.
    if (o.command == Command::Log) {
        if (!o.topic.isEmpty() && !o.mqtt) r.error = T(txt::TopicWithoutMqtt);
        else if (o.csvDir.isEmpty() && o.textfile.isEmpty() && !o.mqtt) r.error = T(txt::LogNeedsOutput);
    }
    if (o.command == Command::History) r.error = HistoryUsageError(o);
    return r;
}

QString UsageText(Command command) {
    const CommandSpec* spec = SpecOf(command);
    if (spec == nullptr) return T(txt::Usage);
    QString text = T(*spec->help);
    // Commands without a port choice get the port options text without its first two lines.
    text += spec->portChoice ? T(txt::PortOptions) : T(txt::PortOptions).section('\n', 2);
    return text;
}

// "/dev/ttyUSB0" gives "ttyUSB0" and number 5 gives "COM5"; + and # become '_' because the name
// ends up in the MQTT topic, and a path with no file name part, such as one ending in '/', gives
// "device".
QString PortChoiceName(const PortChoice& choice) {
    switch (choice.kind) {
        case PortChoice::Kind::Number: return QStringLiteral("COM%1").arg(choice.number);
        case PortChoice::Kind::Path: {
            QString name = QFileInfo(choice.path).fileName();
            name.replace('+', '_').replace('#', '_');
            return name.isEmpty() ? QStringLiteral("device") : name;
        }
        case PortChoice::Kind::Search: break;
    }
    return QStringLiteral("auto");
}

// For example --port 5 gives "veresk/COM5" and the search gives "veresk/auto".
QString DefaultTopic(const PortChoice& choice) { return QStringLiteral("veresk/") + PortChoiceName(choice); }

}  // namespace veresk::cli

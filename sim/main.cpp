// veresk-sim: a simulated РДТ-17 dosimeter on a pseudo-terminal.
//
// Prints the pty's path (and, with --link/--com, the COMn link made to it), then serves
// the device in real time until SIGINT or SIGTERM.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <thread>
#include <unistd.h>

#include "sim/simulator.h"

namespace {

// Set only by the signal handler and polled by the wait loop in main; volatile sig_atomic_t makes
// the write from the handler and the read in the loop well defined.
volatile std::sig_atomic_t stopRequested = 0;

// Only records the request; stopping the simulator and removing the link happen on the main thread
// once the loop sees the flag.
void OnSignal(int) { stopRequested = 1; }

// Exit status 2 covers both bad arguments and start-up failures; exit does not return, so callers
// need no else branch after Fail.
void Fail(const QString& message) {
    std::fprintf(stderr, "veresk-sim: %s\n", qPrintable(message));
    std::exit(2);
}

// An absent option gives the fallback, but a present value that does not parse ends the program,
// so "--delay abc" never quietly becomes 0.
int IntOption(const QCommandLineParser& p, const QString& name, int fallback) {
    if (!p.isSet(name)) return fallback;
    bool ok = false;
    const int v = p.value(name).toInt(&ok);
    if (!ok) Fail(QStringLiteral("--%1 needs an integer, not '%2'").arg(name, p.value(name)));
    return v;
}

// Same rule as IntOption, for options that take a fractional number such as --rate or
// --corrupt-prob.
double DoubleOption(const QCommandLineParser& p, const QString& name, double fallback) {
    if (!p.isSet(name)) return fallback;
    bool ok = false;
    const double v = p.value(name).toDouble(&ok);
    if (!ok) Fail(QStringLiteral("--%1 needs a number, not '%2'").arg(name, p.value(name)));
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("veresk-sim"));

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("A simulated RDT-17 dosimeter on a pseudo-terminal."));
    p.addHelpOption();
    // Options registered through value take an argument named by valueName; those registered
    // through flag take none and are tested only with isSet.
    const auto value = [&](const char* name, const char* help, const char* valueName) {
        p.addOption(QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(help), QString::fromLatin1(valueName)));
    };
    const auto flag = [&](const char* name, const char* help) {
        p.addOption(QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(help)));
    };
    value("rate", "Mean dose rate, uSv/h (default 0.12).", "USVH");
    flag("no-noise", "Readings exactly at the mean, no counting noise.");
    value("interval", "Seconds between archive records (default 10).", "S");
    value("firmware", "Firmware version number (default 7).", "N");
    flag("kedr", "The Kedr+ edition (edition bit set).");
    value("clock-offset", "Device clock minus PC clock, seconds.", "SECONDS");
    flag("ignore-clock", "Take the clock command but leave the clock as it is.");
    value("archive-file", "Preload the archive from a raw 32768-byte image.", "FILE");
    value("sessions", "Preload a generated archive of N sessions.", "N");
    value("records", "Records in each generated session.", "M");
    flag("backwards", "One generated session whose times go backwards part-way.");
    flag("no-mark", "Do not start the power-on session with a session mark.");
    flag("silent", "Never answer.");
    value("short", "Answer K bytes short.", "K");
    value("corrupt-next", "Corrupt the CRC of the next K answers.", "K");
    value("corrupt-prob", "Corrupt the CRC of an answer with probability P.", "P");
    value("delay", "Wait MS milliseconds before every answer.", "MS");
    flag("paced", "Answer at the real byte time of 57600 baud.");
    value("log", "Append one line per request to FILE.", "FILE");
    value("seed", "Seed of the noise generator (default 1).", "S");
    value("link", "Folder in which to make the COMn link to the pty.", "FOLDER");
    value("com", "COM number of the link (with --link).", "N");
    // process handles --help and unknown options itself and exits on them, so everything below
    // runs with a parsed command line.
    p.process(app);

    // Options that are not given keep their Options defaults; where the current field is passed as
    // the fallback, the default stays defined in one place.
    veresk::sim::Options o;
    o.meanDoseRate = DoubleOption(p, QStringLiteral("rate"), o.meanDoseRate);
    o.noise = !p.isSet(QStringLiteral("no-noise"));
    o.recordInterval = IntOption(p, QStringLiteral("interval"), o.recordInterval);
    o.firmwareVersion = IntOption(p, QStringLiteral("firmware"), o.firmwareVersion);
    o.kedrEdition = p.isSet(QStringLiteral("kedr"));
    o.clockOffset = IntOption(p, QStringLiteral("clock-offset"), 0);
    o.ignoreClock = p.isSet(QStringLiteral("ignore-clock"));
    o.archiveFile = p.value(QStringLiteral("archive-file"));
    // Checked here so a bad path fails at start; Device itself would keep an all-zero archive when
    // the file cannot be opened.
    if (!o.archiveFile.isEmpty() && !QFileInfo(o.archiveFile).isReadable())
        Fail(QStringLiteral("cannot read the archive file '%1'").arg(o.archiveFile));
    o.genSessions = IntOption(p, QStringLiteral("sessions"), 0);
    // Records default to 20 only when sessions are asked for: "--sessions 3" alone generates three
    // sessions of 20 records each, while plain runs generate nothing.
    o.genRecords = IntOption(p, QStringLiteral("records"), o.genSessions > 0 ? 20 : 0);
    o.genBackwards = p.isSet(QStringLiteral("backwards"));
    o.powerOnMark = !p.isSet(QStringLiteral("no-mark"));
    o.silent = p.isSet(QStringLiteral("silent"));
    o.shortBy = IntOption(p, QStringLiteral("short"), 0);
    o.corruptNext = IntOption(p, QStringLiteral("corrupt-next"), 0);
    o.corruptProbability = DoubleOption(p, QStringLiteral("corrupt-prob"), 0);
    o.delayMs = IntOption(p, QStringLiteral("delay"), 0);
    o.paced = p.isSet(QStringLiteral("paced"));
    o.logFile = p.value(QStringLiteral("log"));
    // Read with toUInt, so a negative or fractional seed is rejected instead of wrapping.
    if (p.isSet(QStringLiteral("seed"))) {
        bool ok = false;
        o.seed = p.value(QStringLiteral("seed")).toUInt(&ok);
        if (!ok) Fail(QStringLiteral("--seed needs a whole number, not '%1'").arg(p.value(QStringLiteral("seed"))));
    }

    const QString folder = p.value(QStringLiteral("link"));
    const int com = IntOption(p, QStringLiteral("com"), 0);
    // The COM number is checked only when a link folder is given.
    if (!folder.isEmpty() && (com < 1 || com > 255)) Fail(QStringLiteral("--link needs --com N with N from 1 to 255"));

    // The handlers are installed before the simulator starts, so a SIGINT or SIGTERM that arrives
    // during start-up still ends the wait loop and runs the cleanup below.
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    // Start(true) lets the serving thread advance the device by one simulated second for each
    // wall-clock second.
    veresk::sim::Simulator simulator(o);
    if (!simulator.Start(true)) Fail(QStringLiteral("cannot open a pseudo-terminal"));
    // The pty path is always the first line on stdout and the link, when made, the second, so a
    // script can read them in that order.
    std::printf("%s\n", qPrintable(simulator.SlavePath()));
    QString link;
    if (!folder.isEmpty()) {
        if (!simulator.LinkAs(folder, com)) Fail(QStringLiteral("cannot make the link COM%1 in '%2'").arg(com).arg(folder));
        link = folder + QStringLiteral("/COM%1").arg(com);
        std::printf("%s\n", qPrintable(link));
    }
    // Without the flush, a reader on a pipe would not see the paths until the buffer filled or the
    // program ended.
    std::fflush(stdout);

    while (!stopRequested) std::this_thread::sleep_for(std::chrono::milliseconds(100));

    // Stop joins the serving thread and closes the pty before the link is removed, so no answer
    // goes out to a path that is being torn down.
    simulator.Stop();
    // Removing the link keeps a COMn from pointing at a pseudo-terminal that no longer exists.
    if (!link.isEmpty()) ::unlink(QFile::encodeName(link).constData());
    return 0;
}

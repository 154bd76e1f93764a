#pragma once
// The log's messages to stderr.  The main loop and libmosquitto's network thread both
// have news; each report reaches the stream as one whole line, in the order the reports
// were made, whatever thread makes them.  (The MQTT side also hands its news to the main
// loop, so in practice only one thread writes; the lock keeps that a guarantee.)
#include <QString>
#include <QTextStream>
#include <mutex>

namespace veresk::cli {

class LineReporter {
public:
    // `prefix` goes before every line ("veresk-cli: ").
    LineReporter(QTextStream& stream, QString prefix) : stream_(stream), prefix_(std::move(prefix)) {}
    void operator()(const QString& message) {
        const QString line = prefix_ + message + QLatin1Char('\n');
        std::lock_guard<std::mutex> lock(mu_);
        stream_ << line;
        stream_.flush();
    }

private:
    std::mutex mu_;
    QTextStream& stream_;
    QString prefix_;
};

}  // namespace veresk::cli

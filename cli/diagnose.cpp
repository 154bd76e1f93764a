/*
 * Turns a port Diagnosis into the text veresk-cli prints: a tab-separated table, a compact JSON
 * document and the finding texts. The table and the JSON both build each port's device, state and
 * reason with PortDevice, PortStateName and PortReason, so the two outputs describe a port the
 * same way. Findings are worded with the machine facts held in the Diagnosis. FailureDiagnosis
 * chooses which ports to diagnose from the PortChoice and then reuses PortLine and FindingLines.
 */
#include "cli/diagnose.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "link/port.h"

namespace veresk::cli {

QString DiagnosisTable(const Diagnosis& d, int lang) {
    QString text;
    for (const PortDiagnosis& p : d.ports)
        text += p.port + '\t' + PortDevice(p) + '\t' + PortStateName(p.state) + '\t' + PortReason(p, lang) + '\n';
    return text;
}

QByteArray DiagnosisJson(const Diagnosis& d, int lang) {
    QJsonArray ports;
    for (const PortDiagnosis& p : d.ports) {
        QJsonObject o{{"port", p.port},
                      {"device", PortDevice(p)},
                      {"state", PortStateName(p.state)},
                      {"reason", PortReason(p, lang)}};
        // With no holder the key is still written, as null. A holder with an empty command keeps
        // its pid, and only its command becomes null.
        if (p.holder) {
            o.insert("holder", QJsonObject{{"pid", p.holder->pid},
                                           {"command", p.holder->command.isEmpty() ? QJsonValue() : QJsonValue(p.holder->command)}});
        } else {
            o.insert("holder", QJsonValue());
        }
        ports.append(o);
    }
    QJsonArray findings;
    for (const Finding f : d.findings)
        findings.append(QJsonObject{{"finding", FindingName(f)}, {"text", FindingText(f, d.machine, lang)}});
    // Compact output puts the whole document on one line.
    return QJsonDocument(QJsonObject{{"ports", ports}, {"findings", findings}}).toJson(QJsonDocument::Compact);
}

QStringList FindingLines(const Diagnosis& d, int lang) {
    QStringList lines;
    for (const Finding f : d.findings) lines << FindingText(f, d.machine, lang);
    return lines;
}

QStringList FailureDiagnosis(const PortChoice& choice, int lang) {
    switch (choice.kind) {
        case PortChoice::Kind::Number: {
            const QString name = QStringLiteral("COM%1").arg(choice.number);
            // A numbered choice is reported as "COM<n>" but is diagnosed at the device path that
            // ResolveComPort gives for that number.
            const QString path = ResolveComPort(choice.number);
            return {PortLine(DiagnoseOne(name, path, choice.number, false), lang)};
        }
        // A path choice has no COM number, so it passes the path as both the name and the device,
        // with 0 as the number.
        case PortChoice::Kind::Path: return {PortLine(DiagnoseOne(choice.path, choice.path, 0, false), lang)};
        case PortChoice::Kind::Search: break;
    }
    // Only a search reaches this point. The numbered and path cases above return their single port
    // line without any findings.
    const Diagnosis d = DiagnoseAll(false);
    QStringList lines;
    for (const PortDiagnosis& p : d.ports) lines << PortLine(p, lang);
    return lines + FindingLines(d, lang);
}

}  // namespace veresk::cli

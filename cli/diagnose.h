#pragma once
// The port diagnosis as veresk-cli prints it: the ports command's table and JSON, and
// the lines that follow a failure to find or open a port.
#include <QByteArray>
#include <QStringList>

#include "cli/options.h"
#include "link/diagnosis.h"

namespace veresk::cli {

// One line per port: "COM33<TAB>/dev/ttyUSB0<TAB>no-permission<TAB>reason".
QString DiagnosisTable(const Diagnosis& d, int uiLanguage);
// {"ports":[{"port":"COM33","device":"/dev/ttyUSB0","state":"no-permission","reason":"...",
//            "holder":{"pid":1234,"command":"minicom"}|null}, ...],
//  "findings":[{"finding":"brltty","text":"..."}, ...]}
QByteArray DiagnosisJson(const Diagnosis& d, int uiLanguage);
// The findings, one text each.
QStringList FindingLines(const Diagnosis& d, int uiLanguage);

// Why the chosen port (a number, a path, or every candidate after a search) could not
// be found or used: one line per port, then the machine's findings.  Nothing is probed:
// the command has just tried the ports.
QStringList FailureDiagnosis(const PortChoice& choice, int uiLanguage);

}  // namespace veresk::cli

/*
 * Runs the full port diagnosis and shows it as a four-column table (port, device, state, reason),
 * with the machine's findings in a label beneath. The constructor builds the widgets, wires
 * Refresh and Close, and calls Refresh once, so the table is already filled when the dialog first
 * appears. Refresh keeps its result in last_, which Last() hands out, and rebuilds every row from
 * it. Because the reasons wrap, row heights are recomputed whenever a header section resizes, and
 * again after each show and resize event once the layout has settled.
 */
#include "link/diagnosiswindow.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QTimer>
#include <QVBoxLayout>

#include "shell/inifile.h"
#include "shell/texts.h"

namespace veresk {

namespace {
constexpr TextPair kCaption{"Диагностика", "Diagnostics"};
constexpr TextPair kPortsName{"Порты", "Ports"};
constexpr TextPair kFindingsName{"Сведения о компьютере", "Findings about the computer"};
constexpr TextPair kRefresh{"Обновить", "Refresh"};
constexpr TextPair kClose{"Закрыть", "Close"};
constexpr TextPair kPort{"Порт", "Port"};
constexpr TextPair kDevice{"Устройство", "Device"};
constexpr TextPair kState{"Состояние", "State"};
constexpr TextPair kReason{"Причина", "Reason"};
constexpr TextPair kNoPorts{"Ни одного порта нет.", "There is no port at all."};
}  // namespace

// The headers and captions use the language read here. Refresh reads it again, so only the cell
// texts follow a later change of language.
TDiagnosisWindow::TDiagnosisWindow(QWidget* parent) : QDialog(parent) {
    const int lang = Settings.UiLanguage;
    setWindowTitle(Tr(kCaption, lang));
    Ports = new QTableWidget(0, 4, this);
    Ports->setWordWrap(true);
    Ports->setHorizontalHeaderLabels({Tr(kPort, lang), Tr(kDevice, lang), Tr(kState, lang), Tr(kReason, lang)});
    Ports->setAccessibleName(Tr(kPortsName, lang));
    Ports->horizontalHeader()->setStretchLastSection(true);
    Ports->verticalHeader()->hide();
    Ports->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Ports->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The reasons wrap: the rows grow with the width the reason column gets.
    connect(Ports->horizontalHeader(), &QHeaderView::sectionResized, Ports, [this] { Ports->resizeRowsToContents(); });
    Findings = new QLabel(this);
    Findings->setWordWrap(true);
    Findings->setTextInteractionFlags(Qt::TextSelectableByMouse);  // commands to copy
    Findings->setAccessibleName(Tr(kFindingsName, lang));
    RefreshButton = new QPushButton(Tr(kRefresh, lang), this);
    CloseButton = new QPushButton(Tr(kClose, lang), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(RefreshButton);
    buttons->addWidget(CloseButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Ports, 1);
    layout->addWidget(Findings);
    layout->addLayout(buttons);
    resize(860, 360);
    connect(RefreshButton, &QPushButton::clicked, this, &TDiagnosisWindow::Refresh);
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);
    Refresh();
}

void TDiagnosisWindow::Refresh() {
    const int lang = Settings.UiLanguage;
    // DiagnoseAll(true) probes the ports and can take a while. The wait cursor covers only that
    // call and is restored before the table is rebuilt.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    last_ = DiagnoseAll(true);
    QApplication::restoreOverrideCursor();
    // Setting the row count to the number of ports drops any rows left from an earlier run.
    // setItem takes ownership of each new item and deletes the one it replaces.
    Ports->setRowCount(static_cast<int>(last_.ports.size()));
    for (int row = 0; row < Ports->rowCount(); ++row) {
        const PortDiagnosis& p = last_.ports[static_cast<size_t>(row)];
        const QStringList cells = {p.port, PortDevice(p), PortStateText(p.state, lang), PortReason(p, lang)};
        for (int c = 0; c < 4; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            // The port that answered the probe is shown bold in all four of its cells.
            if (p.state == PortState::Dosimeter) {
                QFont bold = item->font();
                bold.setBold(true);
                item->setFont(bold);
            }
            Ports->setItem(row, c, item);
        }
    }
    // Only the first three columns are fitted to their contents. The reason column stretches over
    // the remaining width and wraps, so the rows are fitted after it.
    for (int c = 0; c < 3; ++c) Ports->resizeColumnToContents(c);
    Ports->resizeRowsToContents();
    QStringList findings;
    // With no candidate port at all, the label says so. Otherwise it holds one bulleted line per
    // finding.
    if (last_.ports.empty()) findings << Tr(kNoPorts, lang);
    for (const Finding f : last_.findings) findings << QStringLiteral("• ") + FindingText(f, last_.machine, lang);
    Findings->setText(findings.join('\n'));
    // When there is neither an empty port list nor any finding, the label is hidden and the table
    // takes its space.
    Findings->setVisible(!findings.isEmpty());
}

void TDiagnosisWindow::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Once the layout has given the reason column its width.
    QTimer::singleShot(0, Ports, [this] { Ports->resizeRowsToContents(); });
}

// Each resize queues the same deferred row fit. The table is the timer's context object, so the
// queued call is dropped if the table no longer exists.
void TDiagnosisWindow::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    QTimer::singleShot(0, Ports, [this] { Ports->resizeRowsToContents(); });
}

}  // namespace veresk

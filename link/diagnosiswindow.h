#pragma once
// The "Диагностика" window: every candidate port with its state and reason, and the
// machine's findings, from the core's diagnosis; "Обновить" runs it again.  A port
// another program holds is never opened for writing.
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include "link/diagnosis.h"

namespace veresk {

class TDiagnosisWindow : public QDialog {
    Q_OBJECT
public:
    // Texts in the stored interface language; the diagnosis runs once at once.
    explicit TDiagnosisWindow(QWidget* parent = nullptr);

    QTableWidget* Ports;  // port, device, state, reason
    QLabel* Findings;
    QPushButton* RefreshButton;
    QPushButton* CloseButton;

    void Refresh();
    const Diagnosis& Last() const { return last_; }

protected:
    // The reasons wrap to the width the window gives them: the rows follow it.
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    Diagnosis last_;
};

}  // namespace veresk

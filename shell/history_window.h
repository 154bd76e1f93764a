#pragma once
// The history window ("Вид" › "История…"): every reading the program has kept, from the
// device's archive downloads and the live log, on one chart from years down to seconds,
// with a table of days (weeks, months) beside it, the export of the range shown, and
// files or folders the person adds.
//
// On opening, and after "Добавить…", the store is brought up to date on a worker thread
// with a store of its own, a progress bar and a cancel button; the window meanwhile
// queries its own store and stays live, as do polling, downloads and the live log.  A
// file the import skips is listed once, with its name and the reason.
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMutex>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSplitter>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <set>

#include "history/history.h"
#include "shell/history_chart.h"

namespace veresk {

// The history window's file dialogs, behind a seam so that tests answer them.
enum class HistoryDialog {
    AddFile,         // an archive image or a CSV to add
    AddFolder,       // a folder of them
    ExportReadings,  // where the readings' CSV goes
    ExportTable,     // where the table's CSV goes
};
using HistoryDialogSeam = std::function<QString(HistoryDialog kind, const QString& startPath)>;
// Replaces the dialogs; an empty function brings back the real ones.
void SetHistoryDialogSeam(HistoryDialogSeam seam);

class THistoryWindow : public QWidget {
    Q_OBJECT
public:
    explicit THistoryWindow(QWidget* parent = nullptr);
    ~THistoryWindow() override;

    HistoryChart* Chart;
    QTableWidget* Table;
    QComboBox* PeriodBox;  // day, week, month
    QPushButton *AllButton, *AddButton, *ExportReadingsButton, *ExportTableButton;
    QAction *AddFileAction, *AddFolderAction;  // the two items of "Добавить…"
    QProgressBar* Progress;
    QPushButton* CancelButton;
    QLabel *RangeLabel, *StatusLabel, *PeriodLabel;
    QPlainTextEdit* Issues;  // files skipped, each once
    QSplitter* Split;        // the chart on the left, the table on the right

    void ApplyTexts(int language);
    // Starts bringing the store up to date (after adding `paths`); nothing when one runs.
    // A quiet one (the window's own look at new readings while it stays open) shows no
    // progress bar and leaves the status line alone unless it finds something.
    void StartImport(const QStringList& paths = {}, bool quiet = false);
    // While the window is shown, the live log and new downloads are taken in this often.
    QTimer* FollowTimer;
    bool Importing() const { return importThread_ != nullptr; }
    void CancelImport();
    const history::ImportReport& LastReport() const { return report_; }
    // Reads the extent and the table again from the window's own store.
    void Refresh();
    history::Period CurrentPeriod() const;
    // The chart shows the day (week, month) of a table row.
    void ZoomToRow(int row);
    // The exports of the range shown (the file dialogs answer where).
    void ExportReadings();
    void ExportTable();
    void AddFile();
    void AddFolder();

signals:
    void ImportFinished();

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void ImportDone(const history::ImportReport& report, const QStringList& errors, const QString& failure);
    void ShowProgress();
    void FillTable();
    void ShowRangeCaption();
    void SetStatus(std::function<QString(int language)> text, bool error);

    std::shared_ptr<history::Store> store_;  // the window's own, for its queries
    QString storeDir_;
    QString importDir_;  // the data folder the running (or last) import reads
    QThread* importThread_ = nullptr;
    std::atomic<bool> cancel_{false};
    QMutex progressMutex_;
    history::ImportProgress progress_;  // the worker's latest, under the mutex
    QTimer* progressTimer_;
    int progressTicks_ = 0;
    bool quiet_ = false;  // the import running is a quiet one
    // Asked for while a quiet import ran: started as soon as it ends.
    bool pending_ = false;
    QStringList pendingPaths_;
    history::ImportReport report_;
    std::vector<history::PeriodRow> rows_;  // the table's rows, newest first
    std::set<std::pair<QString, QString>> shownIssues_;
    struct IssueLine {
        bool skipped;  // false: a path that could not be added
        QString file, reason;
    };
    std::vector<IssueLine> issueLines_;  // what the list shows, redrawn in a new language
    void ShowIssues();
    std::function<QString(int)> status_;
    bool statusError_ = false;
    bool viewShown_ = false;
    bool tableSized_ = false;  // the chart has shown everything once
    int language_ = 1;
};

}  // namespace veresk

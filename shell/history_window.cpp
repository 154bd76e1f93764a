/*
 * A top-level window for the measurement history: a HistoryChart beside a table of per-period
 * summaries, with buttons to add files or folders, export CSV and pick the period. An import runs
 * on a QThread with its own history::Store; the worker writes progress into progress_ under
 * progressMutex_, which progressTimer_ polls every 100 ms, and posts queued calls back to open the
 * window's read store store_ and to finish in ImportDone. store_ feeds both the chart's
 * ColumnSource and the table, and Refresh pushes its extent to the chart and refills the table.
 * Showing the window starts an import and FollowTimer repeats a quiet one each minute. Every
 * visible text is a pair chosen by language through Tr.
 */
#include "shell/history_window.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QScrollBar>
#include <QHeaderView>
#include <QMenu>
#include <QMutexLocker>
#include <QSplitter>
#include <QVBoxLayout>
#include <utility>

#include "shell/application.h"
#include "shell/datafolder.h"
#include "shell/inifile.h"
#include "shell/kvelp.h"
#include "shell/savefile.h"
#include "shell/texts.h"

namespace veresk {

namespace {

namespace histtext {
constexpr TextPair MenuItem{"История…", "History…"};
constexpr TextPair Title{"История", "History"};
constexpr TextPair All{"Всё", "All"};
constexpr TextPair Add{"Добавить…", "Add…"};
constexpr TextPair AddFile{"Файл…", "File…"};
constexpr TextPair AddFolder{"Папку…", "Folder…"};
constexpr TextPair ExportReadings{"Экспорт показаний…", "Export readings…"};
constexpr TextPair ExportTable{"Экспорт таблицы…", "Export table…"};
constexpr TextPair Cancel{"Отмена", "Cancel"};
constexpr TextPair Period{"Период:", "Period:"};
constexpr TextPair Day{"День", "Day"};
constexpr TextPair Week{"Неделя", "Week"};
constexpr TextPair Month{"Месяц", "Month"};
constexpr TextPair Archive{"Архив прибора", "Device archive"};
constexpr TextPair LiveLog{"Журнал", "Live log"};
constexpr TextPair Empty{"Нет показаний", "No readings"};
constexpr TextPair Unit{"мкЗв/ч", "uSv/h"};
constexpr TextPair Min{"мин.", "min"};
constexpr TextPair Mean{"ср.", "mean"};
constexpr TextPair Max{"макс.", "max"};
constexpr TextPair Importing{"Загрузка истории: %1", "Importing the history: %1"};
constexpr TextPair Imported{"Прочитано файлов: %1, новых показаний: %2", "Files read: %1, new readings: %2"};
constexpr TextPair Rebuilt{" (база перестроена)", " (database rebuilt)"};
constexpr TextPair Cancelled{"Загрузка прервана", "Import cancelled"};
constexpr TextPair Unavailable{"История недоступна: %1", "History unavailable: %1"};
constexpr TextPair NotAdded{"Не добавлен %1: %2", "Not added %1: %2"};
constexpr TextPair Skipped{"Пропущен %1: %2", "Skipped %1: %2"};
constexpr TextPair Written{"Записан %1", "Written %1"};
constexpr TextPair NotWritten{"Не записан %1: %2", "Cannot write %1: %2"};
constexpr TextPair Estimate{"оценка по мощности дозы", "estimated from the dose rate"};
// Table headings.
constexpr TextPair ColDate{"Дата", "Date"};
constexpr TextPair ColWeek{"Неделя с", "Week of"};
constexpr TextPair ColMonth{"Месяц", "Month"};
constexpr TextPair ColReadings{"Показаний", "Readings"};
constexpr TextPair ColMean{"Среднее", "Mean"};
constexpr TextPair ColMax{"Максимум", "Maximum"};
constexpr TextPair ColMaxTime{"в", "at"};
constexpr TextPair ColMin{"Минимум", "Minimum"};
constexpr TextPair ColHours{"Часов", "Hours"};
constexpr TextPair ColDose{"Доза, мкЗв", "Dose, uSv"};
// The headings' tooltips: what the column holds, with its unit.
constexpr TextPair TipReadings{"Число показаний", "Number of readings"};
constexpr TextPair TipMean{"Средняя мощность дозы, мкЗв/ч", "Mean dose rate, uSv/h"};
constexpr TextPair TipMax{"Наибольшая мощность дозы, мкЗв/ч", "Highest dose rate, uSv/h"};
constexpr TextPair TipMaxTime{"Время наибольшей мощности дозы", "Time of the highest dose rate"};
constexpr TextPair TipMin{"Наименьшая мощность дозы, мкЗв/ч", "Lowest dose rate, uSv/h"};
constexpr TextPair TipHours{"Часов с показаниями", "Hours covered by readings"};
constexpr TextPair TipDose{"Полученная доза, мкЗв; ≈ — оценка по мощности дозы",
                           "Dose received, uSv; ≈ marks an estimate from the dose rate"};
// Names for assistive technology.
constexpr TextPair ChartName{"График мощности дозы", "Dose rate chart"};
constexpr TextPair TableName{"Таблица по периодам", "Table by period"};
constexpr TextPair ProgressName{"Ход загрузки", "Import progress"};
constexpr TextPair IssuesName{"Пропущенные файлы", "Skipped files"};
constexpr TextPair RangeName{"Показанный период", "Range shown"};
constexpr TextPair ChartHelp{"Колесо мыши, + и − — масштаб, перетаскивание и стрелки — сдвиг, двойной щелчок — всё",
                             "Mouse wheel, + and − zoom, dragging and arrows pan, double click shows all"};
constexpr TextPair ExportDialog{"Экспорт в CSV", "Export to CSV"};
constexpr TextPair CsvFiles{"Файлы CSV (*.csv)", "CSV files (*.csv)"};
constexpr TextPair AddFileDialog{"Добавить файл", "Add a file"};
constexpr TextPair AddFileTypes{"Архивы и CSV (*.bin *.csv);;Все файлы (*)", "Archives and CSV (*.bin *.csv);;All files (*)"};
constexpr TextPair AddFolderDialog{"Добавить папку", "Add a folder"};
}  // namespace histtext

// A function-local static, so the seam exists at first use; it starts empty.
HistoryDialogSeam& Seam() {
    static HistoryDialogSeam seam;
    return seam;
}

QString Choose(QWidget* parent, HistoryDialog kind, const QString& start) {
    // A set seam answers every file dialog in place of QFileDialog.
    if (Seam()) return Seam()(kind, start);
    const int lang = Settings.UiLanguage;
    switch (kind) {
    case HistoryDialog::AddFile:
        return QFileDialog::getOpenFileName(parent, Tr(histtext::AddFileDialog, lang), start,
                                            Tr(histtext::AddFileTypes, lang));
    case HistoryDialog::AddFolder:
        return QFileDialog::getExistingDirectory(parent, Tr(histtext::AddFolderDialog, lang), start);
    case HistoryDialog::ExportReadings:
    case HistoryDialog::ExportTable:
        return QFileDialog::getSaveFileName(parent, Tr(histtext::ExportDialog, lang), start,
                                            Tr(histtext::CsvFiles, lang));
    }
    // Reached only for a kind the switch does not name.
    return {};
}

QDateTime LocalOf(qint64 utc) { return QDateTime::fromSecsSinceEpoch(utc).toLocalTime(); }
// Local midnight at the start of the date, as UTC seconds.
qint64 UtcOfLocalDate(const QDate& d) { return QDateTime(d, QTime(0, 0), Qt::LocalTime).toSecsSinceEpoch(); }

// Example: a month starting on the 31st of January ends on the last day of February, as addMonths
// keeps the date within the shorter month.
QDate PeriodEnd(const QDate& start, history::Period period) {  // the first day after it
    switch (period) {
    case history::Period::Day: return start.addDays(1);
    case history::Period::Week: return start.addDays(7);
    case history::Period::Month: return start.addMonths(1);
    }
    return start.addDays(1);
}

// Three decimals, as the chart's tooltip uses for rates.
QString Rate(double v) { return QString::number(v, 'f', 3); }

}  // namespace

void SetHistoryDialogSeam(HistoryDialogSeam seam) { Seam() = std::move(seam); }

THistoryWindow::THistoryWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("HistoryWindow"));
    // The default size is capped at 90% of the primary screen's free area.
    resize(1280, 720);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        resize(size().boundedTo(screen->availableGeometry().size() * 9 / 10));

    AllButton = new QPushButton(this);
    AddButton = new QPushButton(this);
    auto* addMenu = new QMenu(AddButton);
    AddFileAction = addMenu->addAction(QString());
    AddFolderAction = addMenu->addAction(QString());
    AddButton->setMenu(addMenu);
    ExportReadingsButton = new QPushButton(this);
    ExportTableButton = new QPushButton(this);
    PeriodLabel = new QLabel(this);
    PeriodBox = new QComboBox(this);
    PeriodLabel->setBuddy(PeriodBox);
    // Three empty items whose texts ApplyTexts sets; the order day, week, month is the one
    // CurrentPeriod reads by index.
    for (int i = 0; i < 3; ++i) PeriodBox->addItem(QString());

    Chart = new HistoryChart(this);
    // Eight columns, matching the eight headings FillTable sets.
    Table = new QTableWidget(0, 8, this);
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setSelectionMode(QAbstractItemView::SingleSelection);
    Table->verticalHeader()->hide();
    Table->verticalHeader()->setDefaultSectionSize(Table->fontMetrics().height() + 6);
    Table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    RangeLabel = new QLabel(this);
    RangeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    Progress = new QProgressBar(this);
    // The range is in thousandths of the import, the scale ShowProgress computes.
    Progress->setRange(0, 1000);
    CancelButton = new QPushButton(this);
    StatusLabel = new QLabel(this);
    StatusLabel->setWordWrap(true);
    Issues = new QPlainTextEdit(this);
    Issues->setReadOnly(true);
    Issues->setMaximumHeight(80);
    Issues->hide();
    Progress->hide();
    CancelButton->hide();

    auto* tools = new QHBoxLayout;
    for (QWidget* w : std::initializer_list<QWidget*>{AllButton, AddButton, ExportReadingsButton, ExportTableButton})
        tools->addWidget(w);
    tools->addStretch(1);
    tools->addWidget(PeriodLabel);
    tools->addWidget(PeriodBox);

    auto* left = new QWidget(this);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(RangeLabel);
    leftLayout->addWidget(Chart, 1);
    // The splitter is kept as a member so FillTable can size it the first time the table fills.
    auto* split = Split = new QSplitter(Qt::Horizontal, this);
    split->addWidget(left);
    split->addWidget(Table);
    // Extra width goes to the chart side, not the table.
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 0);
    split->setChildrenCollapsible(false);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(Progress, 1);
    bottom->addWidget(CancelButton);
    bottom->addWidget(StatusLabel, 2);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(tools);
    layout->addWidget(split, 1);
    layout->addLayout(bottom);
    layout->addWidget(Issues);

    // What the live log and new downloads add while the window stays open is taken in
    // once a minute (an import with nothing new takes a few milliseconds).
    FollowTimer = new QTimer(this);
    FollowTimer->setInterval(60 * 1000);
    connect(FollowTimer, &QTimer::timeout, this, [this] {
        // A quiet import with no new paths, skipped while hidden or while another import runs.
        if (isVisible() && !Importing()) StartImport({}, true);
    });
    progressTimer_ = new QTimer(this);
    progressTimer_->setInterval(100);
    connect(progressTimer_, &QTimer::timeout, this, [this] { ShowProgress(); });
    connect(AllButton, &QPushButton::clicked, this, [this] { Guarded([this] { Chart->ShowAll(); }); });
    connect(AddFileAction, &QAction::triggered, this, [this] { Guarded([this] { AddFile(); }); });
    connect(AddFolderAction, &QAction::triggered, this, [this] { Guarded([this] { AddFolder(); }); });
    connect(ExportReadingsButton, &QPushButton::clicked, this, [this] { Guarded([this] { ExportReadings(); }); });
    connect(ExportTableButton, &QPushButton::clicked, this, [this] { Guarded([this] { ExportTable(); }); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { CancelImport(); });
    // A new period refills the table only; the chart view stays.
    connect(PeriodBox, &QComboBox::currentIndexChanged, this, [this] { Guarded([this] { FillTable(); }); });
    connect(Table, &QTableWidget::cellClicked, this, [this](int row, int) { Guarded([this, row] { ZoomToRow(row); }); });
    // Enter on a row does what a click does, for the keyboard.
    connect(Table, &QTableWidget::cellActivated, this, [this](int row, int) { Guarded([this, row] { ZoomToRow(row); }); });
    // The caption follows every view change, whatever caused it.
    connect(Chart, &HistoryChart::ViewChanged, this, [this] { ShowRangeCaption(); });
    Chart->SetSource([this](qint64 from, qint64 to, int columns) {
        // Without a store the chart gets no envelopes and shows its empty text.
        return store_ ? store_->Columns(from, to, columns) : std::vector<history::Envelope>{};
    });
    // Runs last because it touches every widget made above and calls FillTable.
    ApplyTexts(Settings.UiLanguage);
}

THistoryWindow::~THistoryWindow() {
    // The worker posts to this window only while it exists: stop it and wait.
    cancel_ = true;
    // cancel_ is set before waiting, since Import was given its address and can stop early.
    if (importThread_) {
        importThread_->wait();
        delete importThread_;
    }
}

void THistoryWindow::ApplyTexts(int language) {
    // language_ is stored first because ShowIssues and FillTable read it.
    language_ = language;
    auto T = [language](const TextPair& t) { return Tr(t, language); };
    setWindowTitle(T(histtext::Title));
    AllButton->setText(T(histtext::All));
    AddButton->setText(T(histtext::Add));
    AddFileAction->setText(T(histtext::AddFile));
    AddFolderAction->setText(T(histtext::AddFolder));
    ExportReadingsButton->setText(T(histtext::ExportReadings));
    ExportTableButton->setText(T(histtext::ExportTable));
    CancelButton->setText(T(histtext::Cancel));
    PeriodLabel->setText(T(histtext::Period));
    PeriodBox->setItemText(0, T(histtext::Day));
    PeriodBox->setItemText(1, T(histtext::Week));
    PeriodBox->setItemText(2, T(histtext::Month));
    Chart->SetTexts({T(histtext::Archive), T(histtext::LiveLog), T(histtext::Empty), T(histtext::Unit), T(histtext::Min),
                     T(histtext::Mean), T(histtext::Max)});
    Chart->setAccessibleName(T(histtext::ChartName));
    Chart->setAccessibleDescription(T(histtext::ChartHelp));
    Chart->setToolTip(T(histtext::ChartHelp));
    Table->setAccessibleName(T(histtext::TableName));
    // chopped(1) drops the label's last character, the trailing colon, for the accessible name.
    PeriodBox->setAccessibleName(T(histtext::Period).chopped(1));
    Progress->setAccessibleName(T(histtext::ProgressName));
    Issues->setAccessibleName(T(histtext::IssuesName));
    RangeLabel->setAccessibleName(T(histtext::RangeName));
    // The status is kept as a function of the language, so it can be rebuilt in the new one.
    if (status_) StatusLabel->setText(status_(language));
    ShowIssues();
    FillTable();
}

history::Period THistoryWindow::CurrentPeriod() const {
    switch (PeriodBox->currentIndex()) {
    case 1: return history::Period::Week;
    case 2: return history::Period::Month;
    default: return history::Period::Day;
    }
}

void THistoryWindow::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Only a show the program asks for, not one from the window system, starts a full import with
    // its progress shown.
    if (!e->spontaneous() && !Importing()) StartImport();
    FollowTimer->start();
}

void THistoryWindow::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    // The timer stops only on a hide the program asks for, not on a minimise.
    if (!e->spontaneous()) FollowTimer->stop();
}

void THistoryWindow::SetStatus(std::function<QString(int language)> text, bool error) {
    status_ = std::move(text);
    statusError_ = error;
    // Error messages are red; others use the default colour.
    StatusLabel->setStyleSheet(error ? QStringLiteral("color: #c00000") : QString());
    StatusLabel->setText(status_ ? status_(language_) : QString());
}

// ---------------------------------------------------------------- the import

void THistoryWindow::StartImport(const QStringList& paths, bool quiet) {
    // While an import runs, a non-quiet request arriving during a quiet one is kept in pending_
    // and pendingPaths_ for ImportDone to start; other requests are dropped. Example: the minute's
    // look is running and a file is added, so the file is imported right after it.
    if (Importing()) {
        // What the person asks for during the window's own quiet look is not lost.
        if (quiet_ && !quiet) {
            pending_ = true;
            pendingPaths_ += paths;
        }
        return;
    }
    // The cancel flag and the shared progress are reset before the worker starts.
    cancel_ = false;
    quiet_ = quiet;
    {
        QMutexLocker lock(&progressMutex_);
        progress_ = {};
    }
    const QString dir = DataFolder();
    // A read store is needed when there is none yet or the data folder has changed since it was
    // opened.
    const bool needStore = !store_ || storeDir_ != dir;
    importDir_ = dir;
    // Quiet imports show no progress bar and leave the status line alone.
    if (!quiet) {
        Progress->setValue(0);
        Progress->show();
        CancelButton->show();
        CancelButton->setEnabled(true);
        AddButton->setEnabled(false);
        SetStatus([](int lang) { return Tr(histtext::Importing, lang).arg(QString()); }, false);
    }
    // The worker opens its own store on its thread, apart from the window's store_.
    importThread_ = QThread::create([this, dir, paths, needStore] {
        QString failure;
        std::unique_ptr<history::Store> store = history::Store::Open(dir, &failure);
        if (!store) {
            // A failure to open ends the import through ImportDone with the message; a non-null
            // failure there marks the error path.
            QMetaObject::invokeMethod(this, [this, failure] { ImportDone({}, {}, failure); }, Qt::QueuedConnection);
            return;
        }
        if (needStore) {
            // The window's own store, opened on its own thread once the worker's has made
            // or mended the file (opening checks little, so it does not hold the window).
            QMetaObject::invokeMethod(this, [this, dir] {
                // When this open fails store_ stays as it was; ImportDone tries again when the
                // import ends.
                std::shared_ptr<history::Store> query(history::Store::Open(dir, nullptr, false).release());
                if (!query) return;
                store_ = query;
                storeDir_ = dir;
                Refresh();
            }, Qt::QueuedConnection);
        }
        QStringList errors;
        for (const QString& path : paths) {
            QString error;
            // Errors are collected as path and reason pairs, which ImportDone reads two at a time.
            if (!store->AddSource(path, &error)) errors << path << error;
        }
        // The callback runs on the worker and copies the progress under the mutex; passing
        // &cancel_ lets CancelImport stop the import.
        const history::ImportReport report = store->Import(
            [this](const history::ImportProgress& p) {
                QMutexLocker lock(&progressMutex_);
                progress_ = p;
            },
            &cancel_);
        QMetaObject::invokeMethod(this, [this, report, errors] { ImportDone(report, errors, QString()); },
                                  Qt::QueuedConnection);
    });
    // Progress ticks are reset and the poll is started before the worker, so the first two-second
    // refresh is counted from here.
    progressTicks_ = 0;
    progressTimer_->start();
    importThread_->start();
}

void THistoryWindow::CancelImport() {
    if (!Importing()) return;
    // Only raises the flag; the worker still ends through ImportDone, and the disabled button
    // shows the request was taken.
    cancel_ = true;
    CancelButton->setEnabled(false);
}

void THistoryWindow::ShowProgress() {
    history::ImportProgress p;
    {
        QMutexLocker lock(&progressMutex_);
        // The copy is taken under the lock and used outside it; quiet imports read but show
        // nothing.
        p = progress_;
    }
    if (quiet_) return;
    // Example: 250 of 1000 bytes gives 250 on the 0..1000 bar; min caps it at 1000.
    if (p.bytesTotal > 0) Progress->setValue(static_cast<int>(std::min<qint64>(p.bytesDone * 1000 / p.bytesTotal, 1000)));
    const QString name = QFileInfo(p.file).fileName();
    SetStatus([name](int lang) { return Tr(histtext::Importing, lang).arg(name); }, false);
    // What is in already is drawn every two seconds of a long import.
    if (++progressTicks_ % 20 == 0) Refresh();
}

void THistoryWindow::ImportDone(const history::ImportReport& report, const QStringList& errors, const QString& failure) {
    progressTimer_->stop();
    // The worker has posted this as its last step; waiting lets the thread end before it is
    // deleted.
    if (importThread_) {
        importThread_->wait();
        delete importThread_;
        importThread_ = nullptr;
    }
    report_ = report;
    Progress->hide();
    CancelButton->hide();
    AddButton->setEnabled(true);
    // Only a failure to open the store sets failure; then the report holds nothing to show.
    if (!failure.isNull()) {
        SetStatus([failure](int lang) { return Tr(histtext::Unavailable, lang).arg(failure); }, true);
        emit ImportFinished();
        return;
    }
    // Each skipped file once, with its name and why (a file named again by a later
    // import for the same reason is not listed again).
    const size_t before = issueLines_.size();
    // Failures of AddSource are appended on every import; issues from the import report are kept
    // once per file and reason through shownIssues_.
    for (int i = 0; i + 1 < errors.size(); i += 2) issueLines_.push_back({false, errors[i], errors[i + 1]});
    for (const history::ImportIssue& issue : report.issues)
        if (shownIssues_.insert({issue.file, issue.reason}).second) issueLines_.push_back({true, issue.file, issue.reason});
    if (issueLines_.size() != before) ShowIssues();
    if (report.rebuilt || !store_ || storeDir_ != importDir_) {
        // The import made the database anew (the window's store still held the old,
        // deleted file open and would show what it held), or the window's store could
        // not be opened while the import was mending the file.
        std::shared_ptr<history::Store> fresh(history::Store::Open(importDir_, nullptr, false).release());
        if (fresh) {
            store_ = fresh;
            storeDir_ = importDir_;
        }
    }
    if (report.cancelled) {
        SetStatus([](int lang) { return Tr(histtext::Cancelled, lang); }, false);
    } else if (quiet_ && report.readingsAdded == 0 && !report.rebuilt) {
        // A look with nothing new leaves the status line as it was.
    } else {
        // The values are copied so the lambda can rebuild the text later in another language.
        const int files = report.filesRead;
        const qint64 added = report.readingsAdded;
        const bool rebuilt = report.rebuilt;
        SetStatus(
            [=](int lang) {
                return Tr(histtext::Imported, lang).arg(files).arg(added) + (rebuilt ? Tr(histtext::Rebuilt, lang) : QString());
            },
            false);
    }
    Refresh();
    emit ImportFinished();
    // The queued request runs now as a non-quiet import; exchange empties pendingPaths_ for later
    // requests.
    if (pending_) {
        pending_ = false;
        StartImport(std::exchange(pendingPaths_, {}));
    }
}

void THistoryWindow::ShowIssues() {
    QStringList lines;
    for (const IssueLine& l : issueLines_)
        lines << Tr(l.skipped ? histtext::Skipped : histtext::NotAdded, language_).arg(QDir::toNativeSeparators(l.file), l.reason);
    Issues->setPlainText(lines.join('\n'));
    Issues->setVisible(!lines.isEmpty());
}

// ---------------------------------------------------------------- chart and table

void THistoryWindow::Refresh() {
    // Without a read store there is nothing to show.
    if (!store_) return;
    const history::Extent extent = store_->Range();
    Chart->SetExtent(extent);
    // Everything, until the person zooms or pans (the extent grows while an import runs).
    if ((!viewShown_ || Chart->ShowingAll()) && !extent.empty) {
        viewShown_ = true;
        Chart->ShowAll();
    }
    // SetExtent has marked the chart stale, so this paint refetches readings the import added.
    Chart->update();
    FillTable();
    ShowRangeCaption();
}

void THistoryWindow::FillTable() {
    const history::Period period = CurrentPeriod();
    rows_.clear();
    if (store_) {
        const history::Extent extent = store_->Range();
        // The table covers the local dates from the first reading to the last.
        if (!extent.empty) rows_ = store_->Periods(period, LocalOf(extent.first).date(), LocalOf(extent.last).date());
    }
    // rows_ keeps this display order, so ZoomToRow can index it by table row.
    std::reverse(rows_.begin(), rows_.end());  // the newest first
    auto T = [this](const TextPair& t) { return Tr(t, language_); };
    const TextPair first = period == history::Period::Day    ? histtext::ColDate
                           : period == history::Period::Week ? histtext::ColWeek
                                                             : histtext::ColMonth;
    // Each heading has a tooltip naming the column's content and unit; the first column's tooltip
    // is its own heading.
    const TextPair headings[8][2] = {{first, first},
                                     {histtext::ColReadings, histtext::TipReadings},
                                     {histtext::ColMean, histtext::TipMean},
                                     {histtext::ColMax, histtext::TipMax},
                                     {histtext::ColMaxTime, histtext::TipMaxTime},
                                     {histtext::ColMin, histtext::TipMin},
                                     {histtext::ColHours, histtext::TipHours},
                                     {histtext::ColDose, histtext::TipDose}};
    // Headings are set anew on each fill, as the first one depends on the period and the texts on
    // the language.
    for (int c = 0; c < 8; ++c) {
        auto* item = new QTableWidgetItem(T(headings[c][0]));
        item->setToolTip(T(headings[c][1]));
        Table->setHorizontalHeaderItem(c, item);
    }
    Table->setRowCount(static_cast<int>(rows_.size()));
    // Day rows show only the time of the maximum; longer periods also show day and month.
    const QString maxTimeFormat = period == history::Period::Day ? QStringLiteral("hh:mm:ss") : QStringLiteral("dd.MM hh:mm");
    for (int r = 0; r < static_cast<int>(rows_.size()); ++r) {
        const history::PeriodRow& row = rows_[r];
        auto cell = [&](int c, const QString& text, bool right = true) {
            auto* item = new QTableWidgetItem(text);
            item->setTextAlignment((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
            Table->setItem(r, c, item);
            return item;
        };
        cell(0, period == history::Period::Month ? row.start.toString(QStringLiteral("MM.yyyy"))
                                                 : row.start.toString(QStringLiteral("dd.MM.yyyy")),
             false);
        cell(1, QString::number(row.readings));
        // Periods without readings leave mean, maximum, its time and minimum blank, while the
        // count and hours are still shown.
        const bool any = row.readings > 0;
        cell(2, any ? Rate(row.mean) : QString());
        cell(3, any ? Rate(row.max) : QString());
        cell(4, any ? LocalOf(row.maxTime).toString(maxTimeFormat) : QString());
        cell(5, any ? Rate(row.min) : QString());
        cell(6, QString::number(row.hoursCovered, 'f', 1));
        // An estimate from the archive's dose rate is marked "≈" and says so.
        QTableWidgetItem* dose =
            cell(7, row.hasDose ? (row.doseEstimated ? QStringLiteral("≈") : QString()) + QString::number(row.doseUsv, 'f', 3)
                                : QString());
        if (row.hasDose && row.doseEstimated) dose->setToolTip(T(histtext::Estimate));
    }
    // The first filled table gets the room its columns need; the chart takes the rest
    // (the person may move the divider afterwards).
    if (!tableSized_ && !rows_.empty()) {
        tableSized_ = true;
        // The wanted width is the scroll bar, both frames, two spare pixels and each column's
        // larger of header and content hint.
        int want = Table->verticalScrollBar()->sizeHint().width() + 2 * Table->frameWidth() + 2;
        for (int c = 0; c < Table->columnCount(); ++c)
            want += std::max(Table->horizontalHeader()->sectionSizeHint(c), static_cast<QAbstractItemView*>(Table)->sizeHintForColumn(c));
        // Before the splitter is laid out its width may be tiny, so the window's width minus 20 is
        // used.
        const int total = Split->width() > 100 ? Split->width() : width() - 20;
        // The chart keeps at least 45% and the table gets at most 55%. Example: total 1000 and
        // want 700 give the chart 450 and the table 550.
        Split->setSizes({std::max(total - want, total * 9 / 20), std::min(want, total * 11 / 20)});
    }
}

void THistoryWindow::ZoomToRow(int row) {
    // A row outside rows_ is ignored.
    if (row < 0 || row >= static_cast<int>(rows_.size())) return;
    const QDate start = rows_[row].start;
    // From local midnight at the period's start to local midnight at the next period's start, so
    // days across a clock change keep their true length.
    Chart->ShowRange(UtcOfLocalDate(start), UtcOfLocalDate(PeriodEnd(start, CurrentPeriod())));
    // Selecting the row also marks it when it was reached by Enter.
    Table->selectRow(row);
}

void THistoryWindow::ShowRangeCaption() {
    const QString format = QStringLiteral("dd.MM.yyyy hh:mm:ss");
    // The caption shows the whole-second window from ViewFrom and ViewTo, in local time.
    RangeLabel->setText(LocalOf(Chart->ViewFrom()).toString(format) + QStringLiteral(" — ") +
                        LocalOf(Chart->ViewTo()).toString(format));
}

// ---------------------------------------------------------------- adding and export

void THistoryWindow::AddFile() {
    // An empty path means the dialog was cancelled.
    const QString path = Choose(this, HistoryDialog::AddFile, QDir::homePath());
    if (!path.isEmpty()) StartImport({path});
}

void THistoryWindow::AddFolder() {
    const QString path = Choose(this, HistoryDialog::AddFolder, QDir::homePath());
    if (!path.isEmpty()) StartImport({path});
}

void THistoryWindow::ExportReadings() {
    if (!store_) return;
    // Readings are exported for the whole-second view window; the suggested name carries its local
    // start time.
    const qint64 from = Chart->ViewFrom(), to = Chart->ViewTo();
    const QString suggested = DataFolder() + QStringLiteral("/history_") +
                              LocalOf(from).toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) + QStringLiteral(".csv");
    const QString path = Choose(this, HistoryDialog::ExportReadings, suggested);
    if (path.isEmpty()) return;
    const QString name = QFileInfo(path).fileName();
    QString error;
    if (store_->ExportReadings(from, to, path, &error))
        SetStatus([name](int lang) { return Tr(histtext::Written, lang).arg(name); }, false);
    else
        SetStatus([name, error](int lang) { return Tr(histtext::NotWritten, lang).arg(name, error); }, true);
}

void THistoryWindow::ExportTable() {
    if (!store_) return;
    const history::Period period = CurrentPeriod();
    // The periods that the range shown touches.
    const QDate from = LocalOf(Chart->ViewFrom()).date(), to = LocalOf(Chart->ViewTo() - 1).date();
    const QString suggested = DataFolder() + QStringLiteral("/history_table_") + from.toString(Qt::ISODate) + QStringLiteral(".csv");
    const QString path = Choose(this, HistoryDialog::ExportTable, suggested);
    if (path.isEmpty()) return;
    const QString name = QFileInfo(path).fileName();
    // SaveWhole returns an empty string on success, otherwise the error text.
    const QString error = SaveWhole(path, history::PeriodsCsv(store_->Periods(period, from, to), period));
    if (error.isEmpty())
        SetStatus([name](int lang) { return Tr(histtext::Written, lang).arg(name); }, false);
    else
        SetStatus([name, error](int lang) { return Tr(histtext::NotWritten, lang).arg(name, error); }, true);
}

// ---------------------------------------------------------------- the main window's menu item

void TForm1::BuildHistoryMenu() {
    // The item starts with the text for language 1; ApplyHistoryTexts sets it again when the
    // language changes.
    N23 = Mview->addAction(Tr(histtext::MenuItem, 1));
    connect(N23, &QAction::triggered, this, [this] { Guarded([this] { N23Click(); }); });
}

void TForm1::N23Click() {
    // The window is made once, on first use, as a child of the main form; later clicks show it
    // again, raise it and activate it.
    if (!HistoryWindow) HistoryWindow = new THistoryWindow(this);
    HistoryWindow->show();
    HistoryWindow->raise();
    HistoryWindow->activateWindow();
}

void TForm1::ApplyHistoryTexts(int language) {
    SetMenuCaption(N23, Tr(histtext::MenuItem, language));
    // A window not yet opened takes its texts from Settings when it is made.
    if (HistoryWindow) HistoryWindow->ApplyTexts(language);
}

}  // namespace veresk

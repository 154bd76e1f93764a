/*
 * The connection dialog: a port combo box, OK and auto-detect buttons, a diagnostics button, and a
 * progress view shown while ports are scanned. Its Clear, Append, Count, Item, Select and Progress
 * mirror the PortList operations, mapping them onto the combo box and the progress bar that
 * ScanPorts and SearchDevice drive. While the dialog exists, Link.PortField reads the combo box's
 * text, and the destructor removes that hook. ScanningLayout and ChoosingLayout swap between the
 * two views in the same space, and ShowNoDeviceHint adds a wrapped hint line below the buttons.
 */
#include "link/interface.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

#include "link/diagnosis.h"
#include "link/diagnosiswindow.h"
#include "link/link.h"
#include "shell/inifile.h"
#include "shell/texts.h"

namespace veresk {

namespace {
constexpr TextPair kCaption{"Связь", "Connection"};
constexpr TextPair kPortLabel{"COM-Порт", "COM-port"};
constexpr TextPair kAuto{"Автоопределение", "Auto connection"};
constexpr TextPair kDiagnostics{"Диагностика…", "Diagnostics…"};
constexpr int kHintHeight = 34;
}  // namespace

// Customize plus title hint gives a title bar with no close button, so the dialog is left through
// its buttons. It also stays on top.
TForm2::TForm2(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint) {
    setFixedSize(250, 110);
    Label1 = new QLabel(QString::fromUtf8("COM-Порт"), this);
    Label1->setGeometry(16, 12, 100, 20);
    ComboBox1 = new QComboBox(this);
    ComboBox1->setEditable(true);
    ComboBox1->setMaxVisibleItems(9);
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);  // the list holds only ports that opened
    ComboBox1->setGeometry(16, 34, 90, 24);
    Button1 = new QPushButton(QString::fromUtf8("ОК"), this);
    Button1->setGeometry(120, 34, 110, 26);
    Button2 = new QPushButton(QString::fromUtf8("Автоопределение"), this);
    Button2->setGeometry(120, 68, 110, 26);
    Label2 = new QLabel(QString::fromUtf8("поиск устройства...."), this);
    Label2->setGeometry(16, 20, 220, 20);
    ProgressBar1 = new QProgressBar(this);
    // The range matches the port numbers 1..255 that the scan passes to Progress.
    ProgressBar1->setRange(0, 255);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setGeometry(16, 50, 218, 18);
    Button3 = new QPushButton(QString::fromUtf8("Диагностика…"), this);
    Label3 = new QLabel(this);
    Label3->setWordWrap(true);
    // Label3 stays hidden until ShowNoDeviceHint gives it text.
    Label3->hide();
    connect(Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm2::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm2::Button3Click);

    // The dialog's port field is what the link opens while no device is known.
    Link.PortField = [this] { return ComboBox1->currentText(); };

    // The captions are set after LoadSettings(), from the interface language Settings holds at
    // that point.
    LoadSettings();
    const int lang = Settings.UiLanguage;
    setWindowTitle(Tr(kCaption, lang));
    Label1->setText(Tr(kPortLabel, lang));
    Button2->setText(Tr(kAuto, lang));
    Button3->setText(Tr(kDiagnostics, lang));
    // The buttons as wide as the longest caption needs; the dialog grows with them.
    const int buttonWidth = std::max({110, Button1->sizeHint().width(), Button2->sizeHint().width(),
                                      Button3->sizeHint().width()});
    Button1->setGeometry(120, 34, buttonWidth, 26);
    Button2->setGeometry(120, 68, buttonWidth, 26);
    Button3->setGeometry(120, 102, buttonWidth, 26);
    // For example, a 140-pixel button width gives max(250, 276) = 276. A height of 144 fits the
    // third button, which spans y 102 to 128.
    setFixedSize(std::max(250, 120 + buttonWidth + 16), 144);
    // The hint sits below the buttons, with 16-pixel margins on each side. It shows only when
    // ChoosingLayout grows the dialog by kHintHeight.
    Label3->setGeometry(16, 140, width() - 32, kHintHeight);

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect r = screen->availableGeometry();
        // The dialog is centred on the primary screen's available area; this step is skipped when
        // there is no primary screen.
        move(r.center() - QPoint(width() / 2, height() / 2));
    }
}

// Cleared so the link stops reading from a combo box that is being destroyed.
TForm2::~TForm2() { Link.PortField = nullptr; }

// A manual choice. done() is called only when the dialog runs modally; otherwise hiding it is the
// whole close.
void TForm2::Button1Click() {
    Discovery.AutoDetect = false;
    hide();
    if (isModal()) done(QDialog::Accepted);
}

void TForm2::Button2Click() {
    Discovery.AutoDetect = true;
    hide();
    if (isModal()) done(QDialog::Accepted);
}

// The window runs DiagnoseAll as soon as it is built, and that call closes the link's port handle
// first.
void TForm2::Button3Click() {
    TDiagnosisWindow window(this);
    window.exec();
}

// An empty text removes the hint. The layout is reapplied at once only while the choosing view is
// up; otherwise ChoosingLayout picks up the text later.
void TForm2::ShowNoDeviceHint(bool show) {
    const QString text = show ? DiagnosisShortHint(Settings.UiLanguage) : QString();
    Label3->setText(text);
    Label3->setAccessibleName(text);
    if (!ComboBox1->isHidden()) ChoosingLayout();
}

void TForm2::ScanningLayout() {
    ComboBox1->hide();
    Button1->hide();
    Button2->hide();
    Button3->hide();
    Label3->hide();
    // Keeps the current width and shrinks the height to fit the label and the progress bar.
    setFixedSize(width(), 110);
    Label2->show();
    ProgressBar1->show();
}

void TForm2::ChoosingLayout() {
    ComboBox1->show();
    Button1->show();
    Button2->show();
    Button3->show();
    Label3->setVisible(!Label3->text().isEmpty());
    // The height is 144, or 178 when there is hint text.
    setFixedSize(width(), Label3->text().isEmpty() ? 144 : 144 + kHintHeight);
    Label2->hide();
    ProgressBar1->hide();
}

void TForm2::Clear() { ComboBox1->clear(); }
void TForm2::Append(const QString& item) { ComboBox1->addItem(item); }
int TForm2::Count() const { return ComboBox1->count(); }
QString TForm2::Item(int index) const { return ComboBox1->itemText(index); }
void TForm2::Select(int index) { ComboBox1->setCurrentIndex(index); }
void TForm2::Progress(int n) {
    ProgressBar1->setValue(n);
    // repaint paints immediately rather than scheduling an update, so the bar moves while the scan
    // loop holds the thread.
    if (isVisible()) ProgressBar1->repaint();
}

}  // namespace veresk

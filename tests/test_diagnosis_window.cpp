// The diagnosis in the windowed program: the pointer to it after a search that finds
// no dosimeter (the status line's tooltip, the hint under the connection dialog's port
// list; nothing modal), and the "Диагностика" window with "Обновить".
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QProcess>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "link/diagnosis.h"
#include "link/diagnosiswindow.h"
#include "support/gui_fixture.h"

using namespace veresk;
using namespace veresk::testing;

namespace {

class DiagnosisGui : public GuiTest {
protected:
    void Start() {
        CreateForms();
        Form1->show();
    }
    QString ToolTip() const { return Form1->StatusBar1->StatusLineToolTip(); }
    bool HintShown() const { return !Form2->Label3->isHidden() && !Form2->Label3->text().isEmpty(); }
    // Opens "Связь" and leaves the dialog by "Автоопределение".
    void AutoDetect() {
        QTimer::singleShot(0, [] { Form2->Button2->click(); });
        Form1->N13Click();
    }
};

}  // namespace

TEST_F(DiagnosisGui, NoDeviceAtStartUpPointsToTheDiagnosisWithoutBlocking) {
    for (const int lang : {1, 2}) {
        SCOPED_TRACE(lang);
        WriteSettings(QStringLiteral("[Common]\nLanguage=%1\n").arg(lang).toUtf8());
        ASSERT_TRUE(sandbox.AddSilentPort(1));
        Start();
        EXPECT_EQ(Link.DevicePort, 0);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);  // nothing waits for the user
        EXPECT_EQ(StatusText(), Tr(msg::CannotConnect, lang));  // the status line's own text as before
        EXPECT_TRUE(ToolTip().contains(DiagnosisHint(lang))) << ToolTip().toStdString();
        QAccessibleInterface* line = QAccessible::queryAccessibleInterface(Form1->StatusBar1)->child(0);
        EXPECT_TRUE(line->text(QAccessible::Description).endsWith(DiagnosisHint(lang)));  // read out too
        EXPECT_EQ(Form2->Label3->text(), DiagnosisShortHint(lang));
        EXPECT_EQ(Form2->Label3->accessibleName(), DiagnosisShortHint(lang));
        Form2->ChoosingLayout();
        EXPECT_TRUE(HintShown());
        EXPECT_LE(Form2->Label3->geometry().bottom(), Form2->height());
        EXPECT_EQ(Form2->Button3->text(), lang == 1 ? QString::fromUtf8("Диагностика…") : QString("Diagnostics…"));
        EXPECT_LE(Form2->Button3->sizeHint().width(), Form2->Button3->width());
        if (qEnvironmentVariableIsSet("VERESK_DIAGNOSIS_SHOT")) {
            Form2->show();
            QApplication::processEvents();
            Form2->grab().save(qEnvironmentVariable("VERESK_DIAGNOSIS_SHOT") + QStringLiteral(".dialog%1.png").arg(lang));
            Form2->hide();
        }
        DestroyForms();
        ResetAllState();
    }
    EXPECT_TRUE(DiagnosisHint(1).contains(QString::fromUtf8("«Диагностика…»")));
    EXPECT_TRUE(DiagnosisHint(2).contains("\"Diagnostics…\""));
}

TEST_F(DiagnosisGui, AutoDetectSetsAndClearsThePointer) {
    StartWithDevice();
    EXPECT_FALSE(ToolTip().contains(DiagnosisHint(1)));
    EXPECT_FALSE(HintShown());
    QFile::remove(sandbox.Folder() + "/COM3");
    ASSERT_TRUE(sandbox.AddSilentPort(2));
    AutoDetect();
    EXPECT_EQ(Link.DevicePort, 0);
    EXPECT_TRUE(ToolTip().contains(DiagnosisHint(1)));
    EXPECT_EQ(Form2->Label3->text(), DiagnosisShortHint(1));
    ASSERT_TRUE(sandbox.Link(simulator, 3));
    AutoDetect();
    EXPECT_EQ(Link.DevicePort, 3);
    EXPECT_FALSE(ToolTip().contains(DiagnosisHint(1)));
    Form2->ChoosingLayout();
    EXPECT_FALSE(HintShown());
}

// The pointer goes once the dosimeter answers after all (a port chosen by hand in the
// connection dialog, or the dosimeter plugged in on the port the dialog names): the
// tooltip and the dialog's hint no longer say it is not found while its readings show.
TEST_F(DiagnosisGui, ThePointerGoesWhenTheDosimeterAnswersAfterAll) {
    ASSERT_TRUE(sandbox.AddSilentPort(1));
    Start();
    ASSERT_EQ(Link.DevicePort, 0);
    ASSERT_TRUE(ToolTip().contains(DiagnosisHint(1)));
    ASSERT_TRUE(sandbox.Link(simulator, 3));
    Form2->ComboBox1->setEditText("3");
    Form2->ComboBox1->addItem("3");
    Form2->ComboBox1->setCurrentText("3");
    Form1->Timer1Timer();
    EXPECT_EQ(StatusText(), Tr(msg::Reading, 1));
    EXPECT_FALSE(ToolTip().contains(DiagnosisHint(1))) << ToolTip().toStdString();
    EXPECT_TRUE(Form2->Label3->text().isEmpty());
}

TEST_F(DiagnosisGui, TheWindowListsEveryPortAndLeavesAHeldOneAlone) {
    ASSERT_TRUE(sandbox.AddSilentPort(1));
    ASSERT_TRUE(QFile::link(workdir.filePath("ttyUSB9"), sandbox.Folder() + "/COM2"));  // dangling
    ASSERT_TRUE(sandbox.Link(simulator, 3));
    // COM4: a pseudo-terminal a plain sleep holds open.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    const QString slave = QString::fromLocal8Bit(ptsname(master));
    QProcess sleeper;
    sleeper.setStandardInputFile(slave);
    sleeper.start("sleep", {"120"});
    ASSERT_TRUE(sleeper.waitForStarted(5000));
    ASSERT_TRUE(QFile::link(slave, sandbox.Folder() + "/COM4"));
    Start();
    ASSERT_EQ(Link.DevicePort, 3);
    simulator.ClearLog();

    for (const int lang : {1, 2}) {
        SCOPED_TRACE(lang);
        Settings.UiLanguage = lang;
        TDiagnosisWindow w(Form2);
        EXPECT_EQ(w.windowTitle(), lang == 1 ? QString::fromUtf8("Диагностика") : QString("Diagnostics"));
        EXPECT_EQ(w.RefreshButton->text(), lang == 1 ? QString::fromUtf8("Обновить") : QString("Refresh"));
        EXPECT_EQ(w.Ports->accessibleName(), lang == 1 ? QString::fromUtf8("Порты") : QString("Ports"));
        EXPECT_FALSE(w.Findings->accessibleName().isEmpty());
        EXPECT_EQ(w.Ports->horizontalHeaderItem(3)->text(), lang == 1 ? QString::fromUtf8("Причина") : QString("Reason"));
        ASSERT_EQ(w.Ports->rowCount(), 4);
        const std::vector<PortState> states = {PortState::NoAnswer, PortState::Gone, PortState::Dosimeter, PortState::Held};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(w.Ports->item(i, 0)->text(), QStringLiteral("COM%1").arg(i + 1));
            EXPECT_EQ(w.Ports->item(i, 2)->text(), PortStateText(states[i], lang));
            EXPECT_EQ(w.Ports->item(i, 3)->text(), PortReason(w.Last().ports[i], lang));
        }
        EXPECT_EQ(w.Last().ports[3].holder, (Holder{static_cast<int>(sleeper.processId()), "sleep"}));
        EXPECT_TRUE(w.Ports->item(3, 3)->text().contains(QStringLiteral("(PID %1)").arg(sleeper.processId())));
        EXPECT_TRUE(w.Findings->isHidden());  // the dosimeter answered: no findings
        if (lang == 2 && qEnvironmentVariableIsSet("VERESK_DIAGNOSIS_SHOT")) {
            w.show();
            QApplication::processEvents();
            w.grab().save(qEnvironmentVariable("VERESK_DIAGNOSIS_SHOT"));
        }

        // Refresh: the device unplugged, its link gone from the map.
        QFile::rename(sandbox.Folder() + "/COM3", workdir.filePath("COM3.away"));
        w.RefreshButton->click();
        ASSERT_EQ(w.Ports->rowCount(), 3);
        EXPECT_EQ(w.Last().dosimeterPort, 0);
        QFile::rename(workdir.filePath("COM3.away"), sandbox.Folder() + "/COM3");
    }
    EXPECT_EQ(Link.DevicePort, 3);  // the diagnosis leaves the program's device as it was
    char c;
    EXPECT_TRUE(::read(master, &c, 1) < 0 && errno == EAGAIN);  // nothing was written to the held port
    EXPECT_EQ(simulator.Requests().size(), 2u);  // one probe per diagnosis in which it was there
    ::kill(static_cast<pid_t>(sleeper.processId()), SIGKILL);
    sleeper.waitForFinished(5000);
    ::close(master);

    // "Диагностика…" in the connection dialog opens the window.
    bool opened = false;
    QTimer::singleShot(0, [&] {
        auto* w = qobject_cast<TDiagnosisWindow*>(QApplication::activeModalWidget());
        opened = w != nullptr;
        if (w) w->CloseButton->click();
    });
    Form2->Button3->click();
    EXPECT_TRUE(opened);
}

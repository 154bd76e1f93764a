// The polling tick, the parameter read and what they show, against the simulator over a
// pseudo-terminal.  Ticks are driven directly, not by waiting for the timer.
#include <gtest/gtest.h>

#include <ctime>

#include "link/codecs.h"
#include "monitor/polling.h"
#include "monitor/viewstate.h"
#include "support/gui_fixture.h"

using namespace veresk;
using namespace veresk::testing;

namespace {

// Writes `v` at byte `offset` of the parameter block in the device's float encoding. There is no
// bounds check here, so the block must already reach `offset` plus the encoded width. The
// threshold triples below sit 4 bytes apart.
void SetFloat(std::vector<uint8_t>& block, int offset, double v) { EncodeDeviceFloat(v, block.data() + offset); }

// The fixture `Boot`s a seeded device and then drives `Form1`'s timer slot by hand. `Blank` and
// `ClockWrites` read back what a tick left on the screen and on the simulated line.
class PollingTick : public GuiTest {
protected:
    // The device on COM3, the program started and its start-up search done.
    void Boot() {
        // The state is set before `StartWithDevice`, so the start-up parameter read already sees
        // these thresholds, the backlight time and firmware 12 that `ParameterReadShowsTheBlock`
        // checks.
        simulator.WithDevice([](sim::Device& d) {
            auto& s = d.State();
            auto& p = s.parameters;
            SetFloat(p, param_offset::RateThresholds + 0, 0.3);
            SetFloat(p, param_offset::RateThresholds + 4, 1.2);
            SetFloat(p, param_offset::RateThresholds + 8, 2500);
            SetFloat(p, param_offset::DoseThresholds + 0, 100);
            SetFloat(p, param_offset::DoseThresholds + 4, 1000);
            SetFloat(p, param_offset::DoseThresholds + 8, 2500000);
            p[param_offset::RateThresholdSetting] = 1;
            p[param_offset::DoseThresholdSetting] = 1;
            p[param_offset::BacklightTime] = 60;
            p[param_offset::FirmwareVersion] = 12;
            s.doseTime = 3600;
            s.doseRate = 0.1234;
            s.dose = 12.3456;
            // 93784 s is 1 day 2 h 3 min 4 s, which shows as " 1 день 2 ч 3 мин" in panel 1.
            // Adding `doseTime` 3600 gives " 1 день 3 ч 3 мин" in `Edit1`.
            s.runningTime = 93784;
            s.temperature = 21.5;
            s.batteryMv = 3600;
            s.charging = false;
            s.pulseCount = 1234;
            s.measurementCount = 42;
            s.measurementTime = 30;
            s.statError = 15;
        });
        StartWithDevice();
        // A fatal assertion during start-up only ends `Boot`. The calling test goes on, and its
        // own expectations then fail as well.
        if (HasFatalFailure()) return;
    }
    // The timer slot is called directly. Most tests call `AtStartOfSecond()` just before it.
    void Tick() { Form1->Timer1Timer(); }
    // The no-link display is recognised by three targets being empty together: the dose-rate
    // field, panel 1 and panel 8.
    bool Blank() const { return Form1->Edit4->text().isEmpty() && Panel(1).isEmpty() && Panel(8).isEmpty(); }
    // Counts the requests with command 0xBB. `DeviceClockIsKeptInStep` checks these to be 7-byte
    // clock writes with a good payload CRC.
    size_t ClockWrites() const {
        size_t n = 0;
        for (const auto& r : simulator.Requests()) n += r.command == 0xBB;
        return n;
    }
};

}  // namespace

TEST_F(PollingTick, GoodTickFillsEveryTarget) {
    Boot();
    AtStartOfSecond();
    Tick();
    EXPECT_EQ(StatusText(), QString::fromUtf8("Чтение"));
    EXPECT_FALSE(StatusRed());
    // 0.1234 µSv/h shows with three decimals as "0.123", and the dose 12.3456 shows with two as
    // "12.35".
    EXPECT_EQ(Form1->Edit4->text(), "0.123");
    EXPECT_EQ(Form1->Label34->text(), QString::fromUtf8("мкЗв/ч"));
    EXPECT_EQ(Form1->Edit10->text(), "12.35");
    EXPECT_EQ(Form1->Label39->text(), QString::fromUtf8("мкЗв"));
    EXPECT_EQ(Form1->Edit1->text(), QString::fromUtf8(" 1 день 3 ч 3 мин"));  // running time + carried dose time
    EXPECT_EQ(Form1->Label20->text(), "15%");
    EXPECT_FALSE(Form1->Image1->isHidden());
    EXPECT_EQ(Panel(1), QString::fromUtf8(" 1 день 2 ч 3 мин"));
    EXPECT_EQ(Panel(2), " 50%");
    EXPECT_EQ(Panel(3), " 21.5");
    EXPECT_EQ(Panel(4), " 42");
    EXPECT_EQ(Panel(5), QString::fromUtf8(" 30 с"));
    EXPECT_EQ(Panel(6), " 1234");
    EXPECT_EQ(Panel(7), QString::fromUtf8(" 0.3 мкЗв/ч"));
    EXPECT_EQ(Panel(8), QString::fromUtf8(" 100.0 мкЗв"));
    EXPECT_EQ(Form6->Label1->text(), QString::fromUtf8(" 0.123 мкЗв/ч"));
    EXPECT_EQ(Form9->Label1->text(), QString::fromUtf8(" 0.123 мкЗв/ч"));
    const int records = veresk::Polling.LiveStatus.ArchiveFill;
    // The progress bar's value is the raw archive record count from the status block, not a
    // percentage.
    EXPECT_EQ(Form1->ProgressBar1->value(), records);
    EXPECT_EQ(Form1->Label21->text(), "0%");
    EXPECT_EQ(Form1->ProgressBar1->BarColor(), QColor(0, 128, 0));
    EXPECT_NE(Background(Form1->Edit4), QColor(Qt::red));
    EXPECT_TRUE(veresk::Polling.StatusFresh);
    EXPECT_EQ(ClockWrites(), 0u);
    // What a person sees; kept as main-window.png beside the test program.
    const QImage shot = Form1->grab().toImage();
    EXPECT_EQ(shot.width(), Form1->width());
    shot.save(QCoreApplication::applicationDirPath() + "/main-window.png");

    // Over the threshold in force, in English, the compact windows on the dose.
    simulator.WithDevice([](sim::Device& d) { d.State().doseRate = 2500; d.State().dose = 2500001; });
    // 2 selects the English texts and 1 the Russian ones, as
    // `AClockTheDeviceRefusesDoesNotFreezeTheDisplay` shows.
    Settings.UiLanguage = 2;
    Compact.CompactSelection = 1;
    AtStartOfSecond();
    Tick();
    EXPECT_EQ(StatusText(), "Reading");
    EXPECT_EQ(Background(Form1->Edit4), QColor(Qt::red));
    EXPECT_EQ(Background(Form1->Edit10), QColor(Qt::red));
    // 2500 µSv/h is shown rescaled as 2.500 mSv/h, and the dose 2,500,001 µSv as 2.500 Sv.
    EXPECT_EQ(Form1->Edit4->text(), "2.500");
    EXPECT_EQ(Form1->Label34->text(), "mSv/h");
    EXPECT_EQ(Form1->Edit10->text(), "2.500");
    EXPECT_EQ(Form1->Label39->text(), "Sv");
    EXPECT_EQ(Form6->Label1->text(), " 2.500 Sv");
    EXPECT_EQ(Form1->Edit1->text(), "1 day 3 h 3 min");
}

// The first tick after boot sees a new archive fill and sets `NewRecordPending`. The chart series
// gain their point on the following tick, which clears the flag.
TEST_F(PollingTick, FirstFillChangeMarksARecordForTheCharts) {
    Boot();
    AtStartOfSecond();
    Tick();
    EXPECT_GT(veresk::Polling.LiveStatus.ArchiveFill, 0);  // the power-on mark
    EXPECT_TRUE(veresk::Polling.NewRecordPending);
    EXPECT_EQ(veresk::Polling.LastArchiveFill, veresk::Polling.LiveStatus.ArchiveFill);
    AtStartOfSecond();
    Tick();
    EXPECT_FALSE(veresk::Polling.NewRecordPending);
    EXPECT_EQ(Form1->Series1->count(), 1);  // taken on the tick after the change
    EXPECT_EQ(Form1->LineSeries1->count(), 1);
}

// Short answers and CRC failures have separate limits. The fourth short answer in a row blanks the
// display and turns the status red. Eleven CRC failures blank it while the status stays "Чтение".
// In the mixed run, three short answers and one CRC failure do not blank it, the next short answer
// does, and `LinkErrorCount` then reads 5.
TEST_F(PollingTick, FailureCountersAndTheirLimits) {
    Boot();
    AtStartOfSecond();
    Tick();
    ASSERT_FALSE(Blank());
    const QString reading = StatusText();

    struct Step {
        char fault;         // 'S' short answer, 'C' bad CRC, 'G' good
        bool blank;         // the no-link display is on after this tick
        const char* status; // status line after this tick
        bool red;
    };
    auto run = [&](const std::vector<Step>& steps, const char* name) {
        for (size_t i = 0; i < steps.size(); ++i) {
            const Step& s = steps[i];
            // `SetShortBy` stays in force until changed, so it is set again on every step.
            // `CorruptNextCrc(1)` spoils only the next answer.
            simulator.SetShortBy(s.fault == 'S' ? 1 : 0);
            if (s.fault == 'C') simulator.CorruptNextCrc(1);
            AtStartOfSecond();
            Tick();
            EXPECT_EQ(Blank(), s.blank) << name << " tick " << i + 1;
            EXPECT_EQ(StatusText(), QString::fromUtf8(s.status)) << name << " tick " << i + 1;
            EXPECT_EQ(StatusRed(), s.red) << name << " tick " << i + 1;
        }
        // Later runs and the following checks start from full answers again.
        simulator.SetShortBy(0);
    };
    const char* rd = "Чтение";
    const char* lost = "Ошибка связи";
    run({{'S', false, rd, false}, {'S', false, rd, false}, {'S', false, rd, false},
         {'S', true, lost, true}, {'S', true, lost, true}, {'G', false, rd, false}},
        "four short answers");
    EXPECT_EQ(Link.LinkErrorCount, 0);

    std::vector<Step> crc(10, Step{'C', false, rd, false});
    crc.push_back({'C', true, rd, false});
    crc.push_back({'C', true, rd, false});
    crc.push_back({'G', false, rd, false});
    run(crc, "eleven CRC failures");

    run({{'S', false, rd, false}, {'S', false, rd, false}, {'S', false, rd, false},
         {'C', false, rd, false}, {'S', true, lost, true}},
        "three short, one CRC, one short");
    EXPECT_EQ(Link.LinkErrorCount, 5);
    // `reading` was captured after the first good tick. This confirms that the first tick's status
    // was the Russian "Чтение".
    EXPECT_EQ(reading, QString::fromUtf8(rd));
}

TEST_F(PollingTick, PortThatCannotBeOpenedBlanksAtOnce) {
    Boot();
    AtStartOfSecond();
    Tick();
    // A nonzero counter is set first, to show that a port which cannot be opened leaves it at 2.
    Link.LinkErrorCount = 2;
    Link.DevicePort = 9;  // nothing there
    Tick();
    EXPECT_EQ(StatusText(), QString::fromUtf8("Невозможно открыть порт"));
    EXPECT_TRUE(StatusRed());
    EXPECT_TRUE(Blank());
    EXPECT_EQ(Form6->Label1->text(), QString::fromUtf8(" Нет связи "));
    EXPECT_EQ(Form9->Label1->text(), QString::fromUtf8(" Нет связи "));
    EXPECT_EQ(Link.LinkErrorCount, 2);
    // The unit labels and the fill indicator stay as they were.
    EXPECT_EQ(Form1->Label34->text(), QString::fromUtf8("мкЗв/ч"));
    EXPECT_FALSE(Form1->Label21->text().isEmpty());

    Settings.UiLanguage = 2;
    Tick();
    EXPECT_EQ(StatusText(), "Error opening port");
    // In English the two compact windows show different texts, " error " and " Connection error ",
    // where Russian used " Нет связи " for both.
    EXPECT_EQ(Form6->Label1->text(), " error ");
    EXPECT_EQ(Form9->Label1->text(), " Connection error ");
}

TEST_F(PollingTick, DeviceClockIsKeptInStep) {
    Boot();
    struct Case { long long offset; bool set; };
    // A device clock off by 5 s either way gets no write. At 6 s or more, the tick sends a 0xBB
    // write as its second request and leaves the display blank.
    for (const Case c : {Case{5, false}, Case{-5, false}, Case{6, true}, Case{-6, true}, Case{3600, true}}) {
        simulator.WithDevice([&](sim::Device& d) { d.State().clockOffset = c.offset; });
        // This blanks the fields, so a tick that does not display leaves `Edit4` empty.
        Form1->ShowNoLink();  // so that a displayed value shows up as text again
        simulator.ClearLog();
        AtStartOfSecond();
        // `before` and `after` bracket the PC time around the tick. The loop below accepts the
        // payload if it matches the `ClockBytes` of any second in that range, which allows for a
        // second boundary passing during `Tick`.
        const std::time_t before = std::time(nullptr);
        Tick();
        const std::time_t after = std::time(nullptr);
        EXPECT_EQ(StatusText(), QString::fromUtf8("Чтение")) << c.offset;
        EXPECT_EQ(Form1->Edit4->text().isEmpty(), c.set) << c.offset;
        ASSERT_TRUE(simulator.WaitForRequests(c.set ? 2 : 1, 1000));
        const auto requests = simulator.Requests();
        ASSERT_EQ(requests.size(), c.set ? 2u : 1u) << c.offset;
        if (!c.set) continue;
        const auto& w = requests[1];
        EXPECT_EQ(w.command, 0xBB);
        EXPECT_EQ(w.length, 7);
        EXPECT_TRUE(w.payloadCrcOk);
        bool matches = false;
        for (std::time_t t = before; t <= after; ++t) {
            const auto bytes = ClockBytes(t);
            matches |= std::equal(bytes.begin(), bytes.end(), w.payload.begin(), w.payload.end());
        }
        EXPECT_TRUE(matches) << "clock bytes " << Hex(w.payload);
        // The device took the time: the next tick displays.
        AtStartOfSecond();
        Tick();
        EXPECT_FALSE(Form1->Edit4->text().isEmpty()) << c.offset;
    }
}

// A device that takes the clock command and keeps its clock: after three settings in a
// row that did not take, the values are shown anyway and the status line says why.
TEST_F(PollingTick, AClockTheDeviceRefusesDoesNotFreezeTheDisplay) {
    Boot();
    for (const int language : {1, 2}) {
        SCOPED_TRACE(language);
        Settings.UiLanguage = language;
        // Clears what the previous language's pass left, so the count of settings that did not
        // take starts again from zero.
        ResetPollingState();
        simulator.WithDevice([](sim::Device& d) {
            d.State().clockOffset = 100;
            d.State().ignoreClock = true;
        });
        simulator.ClearLog();
        // There is no `AtStartOfSecond` here. Each of these ticks reads the status and sends a
        // clock write.
        for (int tick = 1; tick <= 3; ++tick) {  // a setting on each; the next reading still off
            Form1->ShowNoLink();
            Tick();
            EXPECT_TRUE(Form1->Edit4->text().isEmpty()) << tick;
            EXPECT_EQ(StatusText(), Tr(msg::Reading, language)) << tick;
        }
        Form1->ShowNoLink();
        Tick();  // the third setting did not take either
        EXPECT_EQ(Form1->Edit4->text(), "0.123");
        EXPECT_EQ(StatusText(), language == 1 ? QString::fromUtf8("Часы прибора не устанавливаются")
                                              : QString("Device clock cannot be set"));
        EXPECT_TRUE(StatusRed());
        Tick();
        EXPECT_EQ(Form1->Edit4->text(), "0.123");
        // Five ticks, each with one read and one clock write, make 10 requests, so 5 of them are
        // 0xBB.
        EXPECT_TRUE(simulator.WaitForRequests(10, 1000));
        EXPECT_EQ(ClockWrites(), 5u);  // the program keeps asking
        // The device takes the time again: the usual status line.
        simulator.WithDevice([](sim::Device& d) { d.State().ignoreClock = false; });
        // The first tick sends a write that the device now keeps. The second tick reads a clock in
        // step and shows the usual status.
        Tick();
        Tick();
        EXPECT_EQ(StatusText(), Tr(msg::Reading, language));
        EXPECT_FALSE(StatusRed());
    }
    // Puts the Russian texts back, which the other tests in this file expect.
    Settings.UiLanguage = 1;
}

TEST(ClockBytes, SundayDecember2029) {
    std::tm tm{};
    // `tm_mon` counts from 0, so 11 is December. `tm_isdst = -1` lets `mktime` decide on summer
    // time.
    tm.tm_year = 2029 - 1900;
    tm.tm_mon = 11;
    tm.tm_mday = 9;
    tm.tm_hour = 14;
    tm.tm_min = 5;
    tm.tm_sec = 7;
    tm.tm_isdst = -1;
    const auto bytes = ClockBytes(std::mktime(&tm));
    // 14:05:07 on Sunday 9 December 2029 is laid out as seconds, minutes, hours, weekday 00 for
    // Sunday, day, month and two-digit year. Each value is written in decimal digits: 14 becomes
    // 0x14.
    EXPECT_EQ(Hex(bytes.data(), bytes.size()), "07 05 14 00 09 12 29");
}

TEST_F(PollingTick, ViewModeIsEnforcedEveryTick) {
    Boot();
    struct Case { int mode; bool main, c1, c2; bool n3, n4, n21; };
    const Case cases[] = {
        {1, false, true, true, false, true, false},    // compact window 2 is not touched in mode 1
        {2, false, true, true, false, false, true},   // compact window 1 is not touched in mode 2
        {0, true, false, false, true, false, false},
        {3, true, false, true, true, false, false},   // unknown mode: full view, compact window 2 kept
    };
    // `Form9` starts visible, so the cases where "compact window 2 is not touched" expect it to
    // still be shown.
    Form9->show();
    for (const Case& c : cases) {
        Settings.ViewMode = c.mode;
        // Mode 0 hid `Form9`, so it is shown again to prove that the unknown mode leaves it as it
        // is.
        if (c.mode == 3) Form9->show();
        Tick();
        EXPECT_EQ(Form1->isVisible(), c.main) << c.mode;
        EXPECT_EQ(Form6->isVisible(), c.c1) << c.mode;
        EXPECT_EQ(Form9->isVisible(), c.c2) << c.mode;
        EXPECT_EQ(Form1->N3->isChecked(), c.n3) << c.mode;
        EXPECT_EQ(Form1->N4->isChecked(), c.n4) << c.mode;
        EXPECT_EQ(Form1->N21->isChecked(), c.n21) << c.mode;
    }
}

TEST_F(PollingTick, ParameterReadShowsTheBlock) {
    Boot();
    EXPECT_EQ(StatusText(), QString::fromUtf8("Прочитано"));
    EXPECT_FALSE(StatusRed());
    // Thresholds are shown with two decimals: 0.3 as "0.30" and 2500 as "2500.00".
    EXPECT_EQ(Form1->StringGrid1->Cell(1, 1), "0.30");
    EXPECT_EQ(Form1->StringGrid1->Cell(1, 3), "2500.00");
    EXPECT_EQ(Form1->StringGrid4->Cell(1, 2), "1000.00");
    EXPECT_EQ(Form1->ComboBox8->currentIndex(), 1);  // 60 s: "1 мин"
    EXPECT_EQ(Form1->ComboBox5->currentIndex(), 0);
    EXPECT_EQ(Form1->ComboBox7->currentIndex(), 0);
    EXPECT_EQ(Form3->Label4->text(), "12");
    EXPECT_EQ(Form8->Label4->text(), "12");
    EXPECT_EQ(Params.DeviceEdition, 0);

    // Button14: polling paused, the block read on the port the last tick left open.
    simulator.WithDevice([](sim::Device& d) { d.State().parameters[param_offset::RateThresholdSetting] = 3; });
    AtStartOfSecond();
    Tick();
    // The timer is turned on first, so the next checks prove that `Button14Click` turns it off and
    // hands over to `Timer2`.
    Form1->Timer1->SetEnabled(true);
    Form1->Button14Click();
    EXPECT_FALSE(Form1->Timer1->Enabled());
    EXPECT_TRUE(Form1->Timer2->Enabled());
    // The rate-threshold setting 1 showed index 0 at boot, and setting 3 shows index 2.
    EXPECT_EQ(Form1->ComboBox5->currentIndex(), 2);
    // `Timer2`'s slot finishes the parameter read and resumes polling.
    Form1->Timer2Timer();
    EXPECT_TRUE(Form1->Timer1->Enabled());
    EXPECT_FALSE(Form1->Timer2->Enabled());
}

TEST_F(PollingTick, ParameterReadFailures) {
    Boot();
    AtStartOfSecond();
    Tick();
    // A short answer: link failure, blank display, counter untouched.
    Link.LinkErrorCount = 0;
    // Answers are now 2 bytes short.
    simulator.SetShortBy(2);
    Form1->Button14Click();
    EXPECT_EQ(StatusText(), QString::fromUtf8("Ошибка связи"));
    EXPECT_TRUE(StatusRed());
    EXPECT_TRUE(Blank());
    EXPECT_FALSE(Params.ParamsRead);
    EXPECT_TRUE(Form1->StringGrid1->Cell(1, 1).isEmpty());
    // Only the rate grid is cleared on this failure.
    EXPECT_EQ(Form1->StringGrid4->Cell(1, 1), "100.00");  // the dose grid is not emptied
    EXPECT_EQ(Link.LinkErrorCount, 0);
    simulator.SetShortBy(0);

    // CRC failing twice: silent first, "Ошибка CRC" second.
    Form1->StatusMessage(msg::Reading, false);
    simulator.CorruptNextCrc(2);
    Form1->Button14Click();
    EXPECT_EQ(StatusText(), QString::fromUtf8("Чтение"));
    // The first CRC failure is only counted. The second one puts "Ошибка CRC" on the status line
    // in red.
    EXPECT_EQ(Link.LinkErrorCount, 1);
    Form1->Button14Click();
    EXPECT_EQ(StatusText(), QString::fromUtf8("Ошибка CRC"));
    EXPECT_TRUE(StatusRed());
    EXPECT_FALSE(Params.ParamsRead);
    // The last good copy is kept.
    EXPECT_EQ(Params.ParameterValues.FirmwareVersion, 12);

    // No open port at all.
    CloseDevicePort();
    Form1->Button14Click();
    EXPECT_EQ(StatusText(), QString::fromUtf8("Невозможно открыть порт"));
}

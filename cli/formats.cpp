/*
 * Formats one status reading, the parameter block, a Prometheus textfile page and Home Assistant
 * discovery configs as text. Everything rests on JsonString and JsonObject, which append
 * comma-separated members to a byte buffer in the order they are called. ReadingJson writes the
 * keys that the discovery templates later read by name, so the two must stay in step. People get
 * label and value rows, which TableText aligns. The Prometheus and MQTT builders share the flag
 * helpers and the device facts in DeviceInfo.
 */
#include "cli/formats.h"

#include <array>
#include <cmath>

#include "cli/texts.h"
#include "monitor/polling.h"
#include "monitor/livelog.h"
#include "monitor/presentation.h"
#include "shell/csv.h"

namespace veresk::cli {

// ---------------------------------------------------------------- small pieces

QByteArray JsonString(const QString& s) {
    QByteArray out = "\"";
    for (const char c : s.toUtf8()) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (u < 0x20) out += QByteArray("\\u00") + QByteArray::number(u, 16).rightJustified(2, '0');
                else out += c;
        }
    }
    return out + '"';
}

QString DeviceClockText(const DeviceClockFields& c) {
    if (!c.valid) return {};
    // The device stores its year as an offset from 2000, so a year byte of 26 prints as 2026.
    return QString::fromLatin1(IsoDateTime(2000 + c.year, c.month, c.day, c.hour, c.minute, c.second));
}

void JsonObject::Key(const char* key) {
    // A comma goes before every key except the first, so body_ never needs trimming.
    if (!body_.isEmpty()) body_ += ',';
    body_ += JsonString(QString::fromUtf8(key)) + ':';
}

JsonObject& JsonObject::Add(const char* key, const QString& value) { return AddRaw(key, JsonString(value)); }

JsonObject& JsonObject::Add(const char* key, float value) {
    // JSON has no NaN or infinity, so a non-finite float becomes null instead of invalid text.
    return std::isfinite(value) ? AddRaw(key, ShortestFloatText(value)) : AddNull(key);
}

JsonObject& JsonObject::Add(const char* key, long long value) { return AddRaw(key, QByteArray::number(value)); }

JsonObject& JsonObject::Add(const char* key, bool value) { return AddRaw(key, value ? "true" : "false"); }

JsonObject& JsonObject::AddNull(const char* key) { return AddRaw(key, "null"); }

JsonObject& JsonObject::AddRaw(const char* key, const QByteArray& json) {
    Key(key);
    body_ += json;
    return *this;
}

// ---------------------------------------------------------------- one reading

namespace {

// RateAlarm tests RateFlags, while the other three test bits of StatusFlags.
bool Charging(const LiveStatusValues& v) { return (v.StatusFlags & ChargingBit) != 0; }
bool RateAlarm(const LiveStatusValues& v) { return (v.RateFlags & RateAboveThresholdBit) != 0; }
bool DoseAlarm(const LiveStatusValues& v) { return (v.StatusFlags & DoseAboveThresholdBit) != 0; }
bool ArchiveFull(const LiveStatusValues& v) { return (v.StatusFlags & ArchiveFullBit) != 0; }

QString Str(float v) { return QString::fromLatin1(ShortestFloatText(v)); }
QString YesNo(bool b) { return T(b ? txt::Yes : txt::No); }
// For people: the program's own rounding and automatic units ("0.180 uSv/h"), with '.'.
QString Shown(float v, Quantity q, int lang) {
    // ScaleForDisplay chooses the scaled value, its decimals and its unit. The unit label then
    // depends on the quantity, the chosen unit and the language.
    const ScaledValue s = ScaleForDisplay(v);
    return Fixed(s.scaled, s.decimals, QLocale::c()) + ' ' + UnitLabel(q, s.unit, lang);
}
// Fixed decimals and a caller-given unit, with no automatic scaling.
QString Shown(float v, int decimals, const QString& unit) { return Fixed(v, decimals, QLocale::c()) + ' ' + unit; }

}  // namespace

// The device clock is compared with the PC time stored with the reading, not with the current
// time.
std::optional<long long> ClockOffset(const Reading& r) { return DeviceClockOffset(r.values.DeviceClock, r.pcTime); }

QByteArray ReadingJson(const Reading& r) {
    const LiveStatusValues& v = r.values;
    JsonObject o;
    o.Add("time", QString::fromLatin1(LocalIsoTime(r.pcTime)))
        .Add("port", r.port)
        .Add("dose_rate_usv_h", v.DoseRate)
        .Add("dose_usv", v.Dose)
        .Add("temperature_c", v.Temperature)
        .Add("battery_mv", v.BatteryVoltage)
        .Add("charging", Charging(v))
        .Add("rate_alarm", RateAlarm(v))
        .Add("dose_alarm", DoseAlarm(v))
        .Add("archive_full", ArchiveFull(v))
        .Add("stat_error_percent", v.StatError)
        .Add("pulse_count", static_cast<long long>(v.PulseCount))
        .Add("measurement_count", static_cast<long long>(v.MeasurementCount))
        .Add("measurement_time_s", static_cast<long long>(v.MeasurementTime))
        .Add("running_time_s", static_cast<long long>(v.RunningTime))
        .Add("rate_threshold_index", static_cast<long long>(v.RateThresholdIndex))
        .Add("dose_threshold_index", static_cast<long long>(v.DoseThresholdIndex))
        .Add("archive_records", v.ArchiveFill);
    // Both clock keys are always present, as null when the clock is not valid, so every reading
    // object has the same set of keys.
    if (v.DeviceClock.valid) o.Add("device_clock", DeviceClockText(v.DeviceClock));
    else o.AddNull("device_clock");
    if (const auto off = ClockOffset(r)) o.Add("clock_offset_s", *off);
    else o.AddNull("clock_offset_s");
    return o.Text();
}

std::vector<std::pair<QString, QString>> ReadingRows(const Reading& r) {
    const LiveStatusValues& v = r.values;
    // The language is read once, so every label and unit in one table uses the same language.
    const int lang = CliLanguage();
    const QString sec = ' ' + T(txt::Seconds);
    const auto off = ClockOffset(r);
    // The clock offset row adds '+' only for positive offsets. Negative numbers carry their own
    // '-' and zero has no sign, so 2 gives "+2", -3 gives "-3" and 0 gives "0", each followed by
    // the seconds label.
    return {
        {T(txt::Port), r.port},
        {T(txt::DoseRate), Shown(v.DoseRate, Quantity::DoseRate, lang)},
        {T(txt::Dose), Shown(v.Dose, Quantity::Dose, lang)},
        {T(txt::Temperature), Shown(v.Temperature, 1, QStringLiteral("°C"))},
        {T(txt::Battery), Shown(v.BatteryVoltage, 0, IsEnglish(lang) ? QStringLiteral("mV") : QStringLiteral("мВ"))},
        {T(txt::Charging), YesNo(Charging(v))},
        {T(txt::RateAlarm), YesNo(RateAlarm(v))},
        {T(txt::DoseAlarm), YesNo(DoseAlarm(v))},
        {T(txt::ArchiveFull), YesNo(ArchiveFull(v))},
        {T(txt::StatError), Shown(v.StatError, 0, QStringLiteral("%"))},
        {T(txt::Pulses), QString::number(v.PulseCount)},
        {T(txt::Measurements), QString::number(v.MeasurementCount)},
        {T(txt::MeasurementTime), QString::number(v.MeasurementTime) + sec},
        {T(txt::RunningTime), QString::number(v.RunningTime) + sec},
        {T(txt::RateThreshold), QString::number(v.RateThresholdIndex)},
        {T(txt::DoseThreshold), QString::number(v.DoseThresholdIndex)},
        {T(txt::ArchiveRecords), QString::number(v.ArchiveFill)},
        {T(txt::DeviceClock), v.DeviceClock.valid ? DeviceClockText(v.DeviceClock) : T(txt::Invalid)},
        {T(txt::PcClock), QString::fromLatin1(LocalIsoTime(r.pcTime))},
        {T(txt::ClockOffset), off ? QStringLiteral("%1%2").arg(*off > 0 ? "+" : "").arg(*off) + sec : T(txt::Invalid)},
    };
}

QString TableText(const std::vector<std::pair<QString, QString>>& rows) {
    qsizetype width = 0;
    // Every label is padded to the longest label plus two. With "Port" (4) and "Dose rate" (9),
    // width is 9, so "Port" becomes 11 characters and both values start in the same column.
    for (const auto& row : rows) width = std::max(width, row.first.size());
    QString out;
    for (const auto& [label, value] : rows) out += label.leftJustified(width + 2) + value + '\n';
    return out;
}

// ---------------------------------------------------------------- parameter block

namespace {

QByteArray FloatArray(const float (&v)[3]) {
    // The array is built by hand, and AddRaw inserts it unchanged.
    return "[" + ShortestFloatText(v[0]) + "," + ShortestFloatText(v[1]) + "," + ShortestFloatText(v[2]) + "]";
}

}  // namespace

QString EditionName(int edition) {
    // Edition 1 gets the first name, and every other value gets the second.
    return edition == 1 ? QString::fromUtf8("Кедр+") : QString::fromUtf8("Скворец");
}

// The edition comes from EditionFlags through DeviceEditionOf, just as it does in ParametersJson
// and ParameterRows.
DeviceInfo DeviceInfoOf(const ParameterValuesT& p) { return {unsigned{p.FirmwareVersion}, DeviceEditionOf(p.EditionFlags)}; }

QByteArray ParametersJson(const ParameterValuesT& p) {
    // The edition is derived once and then written both as a number and as its name.
    const int edition = DeviceEditionOf(p.EditionFlags);
    JsonObject o;
    // Keys keep the program's field names, unlike the snake_case reading JSON. unsigned{} widens
    // the small fields so they use the unsigned overload, which writes them as integers.
    o.Add("FirmwareVersion", unsigned{p.FirmwareVersion})
        .Add("DeviceEdition", edition)
        .Add("Edition", EditionName(edition))
        .Add("AccumulatedDoseTime", static_cast<long long>(p.AccumulatedDoseTime))
        .Add("BacklightTime", unsigned{p.BacklightTime})
        .Add("DisplayMode", unsigned{p.DisplayMode})
        .Add("SoundOn", unsigned{p.SoundOn})
        .Add("DeviceLanguage", unsigned{p.DeviceLanguage})
        .Add("DisplayView", unsigned{p.DisplayView})
        .Add("Backlight", unsigned{p.Backlight})
        .Add("RateThresholdSetting", unsigned{p.RateThresholdSetting})
        .AddRaw("RateThresholds", FloatArray(p.RateThresholds))
        .Add("DoseThresholdSetting", unsigned{p.DoseThresholdSetting})
        .AddRaw("DoseThresholds", FloatArray(p.DoseThresholds))
        .Add("StoredDose", p.StoredDose)
        .Add("EditionFlags", unsigned{p.EditionFlags});
    return o.Text();
}

std::vector<std::pair<QString, QString>> ParameterRows(const ParameterValuesT& p) {
    const int edition = DeviceEditionOf(p.EditionFlags);
    // The rows follow the JSON's order, but each threshold array is split into one row per
    // element, RateThresholds[0] through [2].
    std::vector<std::pair<QString, QString>> rows{
        {QStringLiteral("FirmwareVersion"), QString::number(p.FirmwareVersion)},
        {QStringLiteral("DeviceEdition"), QStringLiteral("%1 (%2)").arg(edition).arg(EditionName(edition))},
        {QStringLiteral("AccumulatedDoseTime"), QString::number(p.AccumulatedDoseTime)},
        {QStringLiteral("BacklightTime"), QString::number(p.BacklightTime)},
        {QStringLiteral("DisplayMode"), QString::number(p.DisplayMode)},
        {QStringLiteral("SoundOn"), QString::number(p.SoundOn)},
        {QStringLiteral("DeviceLanguage"), QString::number(p.DeviceLanguage)},
        {QStringLiteral("DisplayView"), QString::number(p.DisplayView)},
        {QStringLiteral("Backlight"), QString::number(p.Backlight)},
        {QStringLiteral("RateThresholdSetting"), QString::number(p.RateThresholdSetting)},
    };
    for (int i = 0; i < 3; ++i) rows.emplace_back(QStringLiteral("RateThresholds[%1]").arg(i), Str(p.RateThresholds[i]));
    rows.emplace_back(QStringLiteral("DoseThresholdSetting"), QString::number(p.DoseThresholdSetting));
    for (int i = 0; i < 3; ++i) rows.emplace_back(QStringLiteral("DoseThresholds[%1]").arg(i), Str(p.DoseThresholds[i]));
    rows.emplace_back(QStringLiteral("StoredDose"), Str(p.StoredDose));
    // Printed as hex padded to at least two digits: 5 gives "0x05", and wider values keep all
    // their digits.
    rows.emplace_back(QStringLiteral("EditionFlags"), QStringLiteral("0x%1").arg(p.EditionFlags, 2, 16, QLatin1Char('0')));
    return rows;
}

// ---------------------------------------------------------------- Prometheus

QByteArray PrometheusLabelValue(const QString& s) {
    // Only backslash, quote and newline are escaped. Every other byte, UTF-8 included, is copied
    // as it is.
    QByteArray out;
    for (const char c : s.toUtf8()) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

namespace {

QByteArray PromNumber(double v) {
    // Prometheus text accepts NaN, +Inf and -Inf, so these are written instead of null. Finite
    // values are narrowed to float so they use the same shortest text as the JSON.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
    return ShortestFloatText(static_cast<float>(v));
}

struct Family {
    const char* name;
    const char* help;
};

// Each family here is written as a gauge with exactly one sample line.
void AddFamily(QByteArray& page, const Family& f, const QByteArray& labels, const QByteArray& value) {
    page += QByteArray("# HELP ") + f.name + ' ' + f.help + '\n';
    page += QByteArray("# TYPE ") + f.name + " gauge\n";
    page += QByteArray(f.name) + labels + ' ' + value + '\n';
}

}  // namespace

QByteArray PrometheusText(const QString& portLabel, const Reading* reading, std::optional<std::time_t> lastReading,
                          const StationFacts& facts) {
    // The port label is escaped once and reused both in the common label set and in veresk_info's
    // larger set.
    const QByteArray port = "port=\"" + PrometheusLabelValue(portLabel) + "\"";
    const QByteArray labels = "{" + port + "}";
    const auto flag = [](bool b) { return QByteArray(b ? "1" : "0"); };
    // The dosimeter reports micro-sieverts, so 0.12 µSv/h is exported as 1.2e-7 Sv/h to match the
    // base-unit names.
    constexpr double kMicro = 1e-6;
    QByteArray page;
    // With no reading, the value families are left out entirely rather than written as zero.
    if (reading != nullptr) {
        const LiveStatusValues& v = reading->values;
        AddFamily(page, {"veresk_dose_rate_sieverts_per_hour", "Ambient dose equivalent rate read from the dosimeter."},
                  labels, PromNumber(v.DoseRate * kMicro));
        AddFamily(page, {"veresk_dose_sieverts", "Accumulated dose read from the dosimeter."}, labels,
                  PromNumber(v.Dose * kMicro));
        AddFamily(page, {"veresk_temperature_celsius", "Temperature of the dosimeter."}, labels, PromNumber(v.Temperature));
        // Millivolts to volts: 3900 mV gives 3.9.
        AddFamily(page, {"veresk_battery_volts", "Battery voltage of the dosimeter."}, labels,
                  PromNumber(v.BatteryVoltage / 1000.0));
        AddFamily(page, {"veresk_charging", "1 while the dosimeter's battery is charging."}, labels, flag(Charging(v)));
        AddFamily(page, {"veresk_rate_alarm", "1 while the dose rate is above its threshold in force."}, labels,
                  flag(RateAlarm(v)));
        AddFamily(page, {"veresk_dose_alarm", "1 while the dose is above its threshold in force."}, labels,
                  flag(DoseAlarm(v)));
    }
    // veresk_link_up is written on every page, as 1 exactly when a reading was passed.
    AddFamily(page, {"veresk_link_up", "1 while the dosimeter answers, 0 while the link is down."}, labels,
              flag(reading != nullptr));
    if (lastReading) {
        // Written as whole seconds since the epoch.
        AddFamily(page, {"veresk_last_reading_timestamp_seconds", "Time of the last good reading, seconds since the epoch."},
                  labels, QByteArray::number(static_cast<long long>(*lastReading)));
    }
    if (facts.device) {
        // The device facts are carried as labels on a constant sample of 1. The host and the
        // edition name are escaped, and the firmware is a plain number.
        const QByteArray info = "{" + port + ",host=\"" + PrometheusLabelValue(facts.host) + "\",firmware=\"" +
                                QByteArray::number(facts.device->firmware) + "\",edition=\"" +
                                PrometheusLabelValue(EditionName(facts.device->edition)) + "\"}";
        AddFamily(page, {"veresk_info", "The station and its dosimeter: host, firmware version and edition."}, info, "1");
    }
    return page;
}

// ---------------------------------------------------------------- MQTT

MqttTopics TopicsOf(const QString& prefix) { return {prefix + QStringLiteral("/reading"), prefix + QStringLiteral("/state")}; }

QString NodeId(const QString& prefix) {
    QString id;
    for (const QChar c : prefix) {
        // The test is on UTF-16 units, so each non-ASCII letter becomes '_' as well: "a b.c" gives
        // "a_b_c".
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        id += keep ? c : QChar('_');
    }
    return id;
}

QString HaStatusTopic(const QString& haPrefix) { return haPrefix + QStringLiteral("/status"); }

std::vector<MqttMessage> DiscoveryConfigs(const DiscoverySettings& settings) {
    enum class Source { Reading, State };
    struct Entity {
        const char* component;  // sensor, binary_sensor
        const char* object;
        TextPair name;
        Source source;
        const char* field;        // in the reading's JSON
        const char* unit;         // empty: none
        const char* deviceClass;  // empty: none
        const char* stateClass;   // empty: none
        bool diagnostic;
    };
    // Each field must match a key written by ReadingJson, because the templates read
    // value_json.<field>. An empty unit, device class or state class leaves that key out.
    static const std::array<Entity, 8> entities{{
        {"sensor", "dose_rate", {"Мощность дозы", "Dose rate"}, Source::Reading, "dose_rate_usv_h", "μSv/h", "", "measurement", false},
        {"sensor", "dose", {"Доза", "Dose"}, Source::Reading, "dose_usv", "μSv", "", "total_increasing", false},
        {"sensor", "temperature", {"Температура", "Temperature"}, Source::Reading, "temperature_c", "°C", "temperature", "measurement", false},
        {"sensor", "battery", {"Батарея", "Battery"}, Source::Reading, "battery_mv", "mV", "voltage", "measurement", false},
        {"sensor", "clock_offset", {"Отличие часов", "Clock offset"}, Source::Reading, "clock_offset_s", "s", "", "measurement", true},
        {"binary_sensor", "rate_alarm", {"Превышение порога МЭД", "Dose rate alarm"}, Source::Reading, "rate_alarm", "", "safety", "", false},
        {"binary_sensor", "dose_alarm", {"Превышение порога ЭД", "Dose alarm"}, Source::Reading, "dose_alarm", "", "safety", "", false},
        {"binary_sensor", "link", {"Связь с дозиметром", "Dosimeter link"}, Source::State, "", "", "connectivity", "", true},
    }};
    // The node id is used in the device identifiers, in each unique_id and object_id, and in the
    // config topic path.
    const QString node = NodeId(settings.prefix);
    const MqttTopics topics = TopicsOf(settings.prefix);
    QString station = settings.prefix;
    // Seven is the length of "veresk/", so "veresk/COM5" gives the station name "COM5". Other
    // prefixes are kept whole.
    if (station.startsWith(QStringLiteral("veresk/"))) station = station.mid(7);
    // The device block is built once and embedded unchanged in every config, so all the entities
    // attach to one device.
    JsonObject device;
    device.AddRaw("identifiers", "[" + JsonString(node) + "]")
        .Add("name", QString::fromUtf8("РДТ-17 ") + station)
        .Add("model", "РДТ-17")
        .Add("manufacturer", "Veresk");
    // sw_version is added only after the parameter block has supplied the firmware.
    if (settings.device) device.Add("sw_version", QString::number(settings.device->firmware));
    const QByteArray deviceJson = device.Text();
    std::vector<MqttMessage> out;
    for (const Entity& e : entities) {
        const bool binary = QLatin1String(e.component) == QLatin1String("binary_sensor");
        JsonObject o;
        o.Add("name", T(e.name))
            .Add("unique_id", node + '_' + QLatin1String(e.object))
            .Add("object_id", node + '_' + QLatin1String(e.object));
        if (e.source == Source::State) {
            // The link itself: "online" while the dosimeter answers; the last will makes
            // it "offline" when the station goes away.
            o.Add("state_topic", topics.state)
                .Add("payload_on", QString::fromLatin1(kOnline))
                .Add("payload_off", QString::fromLatin1(kOffline));
        } else {
            // Entities fed by readings also use the state topic for availability, so they become
            // unavailable while the link is down.
            o.Add("state_topic", topics.reading);
            if (binary) {
                // The template maps the JSON true or false to ON or OFF, matching payload_on and
                // payload_off.
                o.Add("value_template", QStringLiteral("{{ 'ON' if value_json.%1 else 'OFF' }}").arg(QLatin1String(e.field)))
                    .Add("payload_on", "ON")
                    .Add("payload_off", "OFF");
            } else {
                o.Add("value_template", QStringLiteral("{{ value_json.%1 }}").arg(QLatin1String(e.field)));
            }
            o.Add("availability_topic", topics.state)
                .Add("payload_available", QString::fromLatin1(kOnline))
                .Add("payload_not_available", QString::fromLatin1(kOffline));
        }
        // Only the first character is checked, so an empty string leaves the key out.
        if (*e.unit) o.Add("unit_of_measurement", QString::fromUtf8(e.unit));
        if (*e.deviceClass) o.Add("device_class", e.deviceClass);
        if (*e.stateClass) o.Add("state_class", e.stateClass);
        if (e.diagnostic) o.Add("entity_category", "diagnostic");
        o.AddRaw("device", deviceJson);
        // For example, "homeassistant/sensor/veresk_COM5/dose_rate/config".
        out.push_back({QStringLiteral("%1/%2/%3/%4/config").arg(settings.haPrefix, QLatin1String(e.component), node,
                                                                QLatin1String(e.object)),
                       o.Text()});
    }
    return out;
}

}  // namespace veresk::cli

#pragma once
// The command-line tool's own words: usage, errors and the labels of its plain-text
// tables, each in Russian and English.  The language follows the user's locale
// (LC_ALL, LC_MESSAGES, LANG): Russian when it names "ru", English otherwise.
#include <QString>

#include "shell/texts.h"

namespace veresk::cli {

// 1 Russian, 2 English, as the program's UiLanguage.
int CliLanguage();
// The language of a locale name such as "ru_RU.UTF-8" or "C.UTF-8".
int LanguageOfLocale(const QString& localeName);
QString T(const TextPair& text);  // in CliLanguage()

namespace txt {
// usage
inline constexpr TextPair Usage{
    "Использование: veresk-cli КОМАНДА [параметры]\n"
    "\n"
    "Команды:\n"
    "  ports       все порты: где ответил дозиметр, а где нет и почему (--json)\n"
    "  status      одно чтение состояния (--json)\n"
    "  params      блок параметров (--json)\n"
    "  archive     чтение архива в файл (--out ФАЙЛ.bin [--csv ФАЙЛ.csv])\n"
    "  set-clock   установить часы дозиметра по часам компьютера\n"
    "  log         опрос раз в секунду до SIGINT/SIGTERM (--csv-dir, --textfile, --mqtt)\n"
    "  history     история чтений папки данных (import, days, export)\n"
    "\n"
    "Выбор порта (кроме ports): --port N (COM-номер), --device ПУТЬ (tty),\n"
    "без них - поиск по всем портам с пробным запросом.\n"
    "veresk-cli КОМАНДА --help - подробно о команде.\n"
    "Коды выхода: 0 успех, 1 ошибка в командной строке, 2 нет порта или дозиметра,\n"
    "3 ошибка связи, 4 ошибка файла (и вывода), 5 брокер MQTT отказал во входе или в TLS.\n",
    "Usage: veresk-cli COMMAND [options]\n"
    "\n"
    "Commands:\n"
    "  ports       every port: where the dosimeter answers, and why not elsewhere (--json)\n"
    "  status      one status read (--json)\n"
    "  params      the parameter block (--json)\n"
    "  archive     download the archive to a file (--out FILE.bin [--csv FILE.csv])\n"
    "  set-clock   set the dosimeter's clock from the PC's local time\n"
    "  log         poll once a second until SIGINT/SIGTERM (--csv-dir, --textfile, --mqtt)\n"
    "  history     the history of the data folder's readings (import, days, export)\n"
    "\n"
    "Port choice (all but ports): --port N (COM number), --device PATH (a tty),\n"
    "or neither: every port is searched with the probe.\n"
    "veresk-cli COMMAND --help tells more about a command.\n"
    "Exit codes: 0 success, 1 bad usage, 2 no port or no device, 3 link failure,\n"
    "4 file error (standard output too), 5 the MQTT broker refused the login or the TLS handshake.\n"};
inline constexpr TextPair PortOptions{
    "  --port N        COM-порт N (1-255), как в программе\n"
    "  --device ПУТЬ   порт по пути (например /dev/ttyUSB0)\n"
    "  --help          эта справка\n",
    "  --port N        COM port N (1-255), as in the program\n"
    "  --device PATH   the port at this path (for example /dev/ttyUSB0)\n"
    "  --help          this help\n"};
inline constexpr TextPair HelpPorts{
    "Использование: veresk-cli ports [--json]\n"
    "Перечисляет все порты 1-255, которые есть, посылает пробный запрос каждому, который\n"
    "открывается и никем не занят, и называет состояние каждого с причиной: dosimeter,\n"
    "no-answer, no-permission, held, busy, gone, not-a-tty. Если дозиметр не ответил,\n"
    "добавляет сведения о компьютере. Код 2, если не ответил никто.\n"
    "  --json          вывод одним объектом JSON\n",
    "Usage: veresk-cli ports [--json]\n"
    "Lists every port 1-255 that exists, sends the probe to each one that opens and\n"
    "nobody holds, and gives each port's state and its reason: dosimeter, no-answer,\n"
    "no-permission, held, busy, gone, not-a-tty.  When no dosimeter answers, findings\n"
    "about the machine follow.  Exit code 2 when none answers.\n"
    "  --json          print one JSON object\n"};
inline constexpr TextPair HelpStatus{
    "Использование: veresk-cli status [--json] [--port N | --device ПУТЬ]\n"
    "Одно чтение блока состояния: мощность дозы, доза, температура, батарея, зарядка,\n"
    "превышения порогов, импульсы, счётчики, времена, заполнение архива, часы\n"
    "дозиметра и их отличие от часов компьютера. Часы дозиметра не меняются.\n"
    "  --json          вывод одним объектом JSON\n",
    "Usage: veresk-cli status [--json] [--port N | --device PATH]\n"
    "One status read: dose rate, dose, temperature, battery, charging, alarm flags,\n"
    "pulses, counts, times, archive fill, the device clock and its offset from the\n"
    "PC clock.  The device clock is left as it is.\n"
    "  --json          print one JSON object\n"};
inline constexpr TextPair HelpParams{
    "Использование: veresk-cli params [--json] [--port N | --device ПУТЬ]\n"
    "Читает блок параметров (пороги, режимы, версию, исполнение).\n"
    "  --json          вывод одним объектом JSON\n",
    "Usage: veresk-cli params [--json] [--port N | --device PATH]\n"
    "Reads the parameter block (thresholds, settings, firmware version, edition).\n"
    "  --json          print one JSON object\n"};
inline constexpr TextPair HelpArchive{
    "Использование: veresk-cli archive --out ФАЙЛ.bin [--csv ФАЙЛ.csv] [--port N | --device ПУТЬ]\n"
    "Читает память архива блоками по 2048 байт (до первого пустого блока, до 10\n"
    "повторов на всё чтение) и записывает образ 32768 байт.\n"
    "  --out ФАЙЛ      образ памяти архива\n"
    "  --csv ФАЙЛ      все измерения архива в CSV\n",
    "Usage: veresk-cli archive --out FILE.bin [--csv FILE.csv] [--port N | --device PATH]\n"
    "Reads the archive memory in 2048-byte blocks (up to the first empty block, with\n"
    "up to 10 retries in all) and writes the 32768-byte image.\n"
    "  --out FILE      the archive memory image\n"
    "  --csv FILE      every measurement of the archive as CSV\n"};
inline constexpr TextPair HelpSetClock{
    "Использование: veresk-cli set-clock [--port N | --device ПУТЬ]\n"
    "Устанавливает часы дозиметра по местному времени компьютера и читает состояние,\n"
    "чтобы показать новое отличие часов. Время компьютера вне 2000-2099 годов\n"
    "не записывается (код 1); часы, которые и после установки отличаются больше\n"
    "чем на 2 с, - код 3.\n",
    "Usage: veresk-cli set-clock [--port N | --device PATH]\n"
    "Sets the dosimeter's clock from the PC's local time, then reads the status to\n"
    "show the new clock offset.  A PC time outside the years 2000-2099 is not\n"
    "written (exit code 1); a clock still more than 2 s off afterwards is exit code 3.\n"};
inline constexpr TextPair HelpLog{
    "Использование: veresk-cli log [--csv-dir ПАПКА] [--textfile ФАЙЛ.prom]\n"
    "                              [--mqtt УЗЕЛ[:ПОРТ] [--topic ПРЕФИКС]]\n"
    "                              [--clock synced|always | --no-clock]\n"
    "                              [--mqtt-user ИМЯ [--mqtt-password-file ФАЙЛ]] [--mqtt-tls]\n"
    "                              [--mqtt-cafile ФАЙЛ] [--mqtt-cert ФАЙЛ --mqtt-key ФАЙЛ]\n"
    "                              [--ha-prefix ПРЕФИКС | --no-ha]\n"
    "                              [--port N | --device ПУТЬ]\n"
    "Опрашивает дозиметр раз в секунду до SIGINT, SIGTERM или SIGHUP и записывает\n"
    "каждое хорошее чтение. Часы дозиметра подводятся, когда они отстают или спешат на 6 с\n"
    "и больше, и только пока часы компьютера синхронизированы; после трёх установок\n"
    "подряд, которые не подействовали, - раз в 10 минут. При потере связи сообщает об\n"
    "этом и пробует снова: названный порт каждую секунду, найденный поиском - тот же\n"
    "прибор каждые 5 с, не трогая другие порты. Пока дозиметр не найден ни разу, поиск\n"
    "повторяется через 5 с, затем реже, вдвое, до 5 минут; продолжает сам.\n"
    "  --csv-dir ПАПКА    суточные файлы CSV журнала\n"
    "  --textfile ФАЙЛ    значения для textfile-коллектора node_exporter\n"
    "  --mqtt УЗЕЛ[:ПОРТ] брокер MQTT (порт 1883 по умолчанию)\n"
    "  --topic ПРЕФИКС    префикс тем MQTT (по умолчанию veresk/<имя машины>/<порт>)\n"
    "  --mqtt-user ИМЯ    имя для входа на брокер; пароль - из --mqtt-password-file ФАЙЛ\n"
    "                     или переменной окружения VERESK_MQTT_PASSWORD\n"
    "  --mqtt-tls         TLS с сертификатами системы (порт 8883 по умолчанию)\n"
    "  --mqtt-cafile ФАЙЛ TLS с этим удостоверяющим центром\n"
    "  --mqtt-cert ФАЙЛ --mqtt-key ФАЙЛ  сертификат клиента и его ключ\n"
    "  --ha-prefix ПРЕФИКС префикс обнаружения Home Assistant (homeassistant)\n"
    "  --no-ha            без обнаружения Home Assistant\n"
    "  --clock synced     часы дозиметра - только по синхронизированным часам (так по умолчанию)\n"
    "  --clock always     часы дозиметра - и по несинхронизированным часам компьютера\n"
    "  --no-clock         не трогать часы дозиметра\n"
    "Если брокер отказывает во входе или в TLS при запуске - код выхода 5.\n",
    "Usage: veresk-cli log [--csv-dir DIR] [--textfile FILE.prom]\n"
    "                      [--mqtt HOST[:PORT] [--topic PREFIX]]\n"
    "                      [--clock synced|always | --no-clock]\n"
    "                      [--mqtt-user NAME [--mqtt-password-file FILE]] [--mqtt-tls]\n"
    "                      [--mqtt-cafile FILE] [--mqtt-cert FILE --mqtt-key FILE]\n"
    "                      [--ha-prefix PREFIX | --no-ha]\n"
    "                      [--port N | --device PATH]\n"
    "Polls the dosimeter once a second until SIGINT, SIGTERM or SIGHUP and writes every\n"
    "good reading.  The device clock is set whenever it is 6 s or more off, and only while\n"
    "the PC clock is synchronised; after three settings in a row that did not take, once\n"
    "every 10 minutes.  When the link is lost it says so and keeps trying: a named port\n"
    "every second, a searched one by looking for the same device every 5 s, leaving other\n"
    "ports alone.  Until a dosimeter has been found at all, the search is repeated after\n"
    "5 s, then less often, doubling up to 5 minutes; it resumes by itself.\n"
    "  --csv-dir DIR      daily CSV files of the live log\n"
    "  --textfile FILE    current values for node_exporter's textfile collector\n"
    "  --mqtt HOST[:PORT] MQTT broker (port 1883 unless given)\n"
    "  --topic PREFIX     prefix of the MQTT topics (default veresk/<host name>/<port>)\n"
    "  --mqtt-user NAME   user name for the broker; the password from\n"
    "                     --mqtt-password-file FILE or the environment variable\n"
    "                     VERESK_MQTT_PASSWORD\n"
    "  --mqtt-tls         TLS with the system's CA certificates (port 8883 unless given)\n"
    "  --mqtt-cafile FILE TLS with this certificate authority\n"
    "  --mqtt-cert FILE --mqtt-key FILE  a client certificate and its key\n"
    "  --ha-prefix PREFIX Home Assistant's discovery prefix (homeassistant)\n"
    "  --no-ha            send no Home Assistant discovery\n"
    "  --clock synced     set the device clock only from a synchronised PC clock (default)\n"
    "  --clock always     set the device clock from the PC clock, synchronised or not\n"
    "  --no-clock         leave the device clock alone\n"
    "A broker that refuses the login or the TLS handshake at start-up: exit code 5.\n"};

// errors and reports (arguments %1, %2 ...)
inline constexpr TextPair UnknownCommand{"неизвестная команда '%1'", "unknown command '%1'"};
inline constexpr TextPair NoCommand{"не указана команда", "no command given"};
inline constexpr TextPair UnknownOption{"неизвестный параметр '%1' команды %2", "unknown option '%1' for %2"};
inline constexpr TextPair MissingValue{"параметру %1 нужно значение", "%1 needs a value"};
inline constexpr TextPair UnexpectedValue{"параметр %1 не принимает значения", "%1 takes no value"};
inline constexpr TextPair UnexpectedArgument{"лишний аргумент '%1'", "unexpected argument '%1'"};
inline constexpr TextPair RepeatedOption{"параметр %1 указан дважды", "%1 given twice"};
inline constexpr TextPair BadPortNumber{"--port ждёт номер от 1 до 255, а не '%1'", "--port needs a number from 1 to 255, not '%1'"};
inline constexpr TextPair PortAndDevice{"--port и --device вместе указать нельзя", "--port and --device cannot be given together"};
inline constexpr TextPair OutRequired{"команде archive нужен --out ФАЙЛ", "archive needs --out FILE"};
inline constexpr TextPair SameFile{"--out и --csv указывают на один файл", "--out and --csv name the same file"};
inline constexpr TextPair LogNeedsOutput{"команде log нужен хотя бы один из --csv-dir, --textfile, --mqtt",
                                         "log needs at least one of --csv-dir, --textfile, --mqtt"};
inline constexpr TextPair BadClockRule{"--clock ждёт synced или always, а не '%1'", "--clock needs synced or always, not '%1'"};
inline constexpr TextPair ClockAndNoClock{"--clock и --no-clock вместе указать нельзя",
                                          "--clock and --no-clock cannot be given together"};
inline constexpr TextPair TopicWithoutMqtt{"--topic имеет смысл только с --mqtt", "--topic only goes with --mqtt"};
inline constexpr TextPair BadBroker{"--mqtt ждёт УЗЕЛ[:ПОРТ], а не '%1'", "--mqtt needs HOST[:PORT], not '%1'"};
inline constexpr TextPair BadTopic{"префикс темы MQTT не может быть пустым и содержать + или #: '%1'",
                                   "an MQTT topic prefix must not be empty or hold + or #: '%1'"};

inline constexpr TextPair NoPortOpens{"ни один порт не открывается", "no port can be opened"};
inline constexpr TextPair NoDeviceFound{"дозиметр не ответил ни на одном порту", "the dosimeter answers on no port"};
inline constexpr TextPair CannotOpen{"невозможно открыть порт %1", "cannot open port %1"};
inline constexpr TextPair NoAnswer{"дозиметр не отвечает на порту %1", "no answer from the dosimeter on %1"};
inline constexpr TextPair LinkFailure{"ошибка связи на порту %1", "link failure on %1"};
inline constexpr TextPair CrcFailure{"ошибка CRC на порту %1", "CRC error on %1"};
inline constexpr TextPair FileError{"невозможно записать файл %1: %2", "cannot write %1: %2"};
inline constexpr TextPair WriteFailed{"не удалось записать %1", "cannot write %1"};
inline constexpr TextPair FolderError{"папку невозможно создать", "the folder cannot be created"};
inline constexpr TextPair ArchiveRead{"архив прочитан: сеансов %1, измерений %2 -> %3",
                                     "archive read: %1 sessions, %2 measurements -> %3"};
inline constexpr TextPair ClockSetTo{"часы дозиметра установлены: %1, отличие от компьютера %2 с",
                                     "device clock set: %1, %2 s from the PC clock"};
inline constexpr TextPair ClockStillInvalid{"часы дозиметра после установки недействительны",
                                            "the device clock is still invalid after setting it"};
inline constexpr TextPair PcClockUnwritable{
    "часы компьютера (%1) не помещаются в часы дозиметра (годы 2000-2099); часы дозиметра не тронуты",
    "the PC clock (%1) does not fit the device clock (years 2000-2099); the device clock is left as it is"};
inline constexpr TextPair ClockStillOff{"часы дозиметра не установились: отличие от компьютера %1 с",
                                        "the device clock did not take the setting: %1 s from the PC clock"};
inline constexpr TextPair OutputFailed{"невозможно записать в стандартный вывод: %1",
                                       "cannot write to standard output: %1"};
inline constexpr TextPair PcClockUnsynced{
    "часы компьютера не синхронизированы; часы дозиметра не тронуты, пока они не синхронизируются "
    "(--clock always - устанавливать всё равно)",
    "the PC clock is not synchronised; the device clock is left alone until it is "
    "(--clock always sets it anyway)"};
inline constexpr TextPair PcClockSyncedNow{"часы компьютера синхронизированы", "the PC clock is synchronised"};
inline constexpr TextPair ClockRefused{
    "часы дозиметра не устанавливаются (%1 установки подряд не подействовали); следующая попытка через %2 мин",
    "the device clock cannot be set (%1 settings in a row did not take); trying again every %2 min"};
inline constexpr TextPair ClockTookNow{"часы дозиметра снова в порядке", "the device clock is right again"};
inline constexpr TextPair WaitingForDevice{"жду тот же дозиметр (%1); другие порты не трогаю",
                                           "waiting for the same dosimeter (%1); other ports are left alone"};
inline constexpr TextPair DeviceOn{"дозиметр на порту %1", "dosimeter on %1"};
inline constexpr TextPair Searching{"дозиметр не найден; следующий поиск через %1 с, затем реже, до раза в %2 с",
                                    "no dosimeter found; searching again in %1 s, then less often, up to every %2 s"};
inline constexpr TextPair LinkUp{"связь есть: %1", "link up: %1"};
inline constexpr TextPair LinkDown{"связь потеряна: %1", "link lost: %1"};
inline constexpr TextPair ClockCorrected{"часы дозиметра подведены (отличались на %1 с)", "device clock set (it was %1 s off)"};
inline constexpr TextPair ClockCorrectedInvalid{"часы дозиметра подведены (были недействительны)",
                                                "device clock set (it was invalid)"};
inline constexpr TextPair SinkFailed{"%1: %2", "%1: %2"};
inline constexpr TextPair SinkRecovered{"%1: запись снова идёт", "%1: writing again"};
inline constexpr TextPair MqttProblem{"MQTT %1: %2", "MQTT %1: %2"};
inline constexpr TextPair BrokerOptionWithoutMqtt{"параметры входа на брокер и Home Assistant имеют смысл только с --mqtt",
                                                  "the broker login and Home Assistant options only go with --mqtt"};
inline constexpr TextPair PasswordWithoutUser{"--mqtt-password-file нужен --mqtt-user", "--mqtt-password-file needs --mqtt-user"};
inline constexpr TextPair CertAndKey{"--mqtt-cert и --mqtt-key указываются вместе", "--mqtt-cert and --mqtt-key go together"};
inline constexpr TextPair HaPrefixAndNoHa{"--ha-prefix и --no-ha вместе указать нельзя", "--ha-prefix and --no-ha cannot be given together"};
inline constexpr TextPair TlsFileUnreadable{"файл %1 не читается", "cannot read %1"};
inline constexpr TextPair PasswordUnreadable{"файл пароля %1 не читается", "cannot read the password file %1"};
inline constexpr TextPair BrokerRefused{"брокер MQTT %1 отказал: %2", "the MQTT broker %1 refused: %2"};
inline constexpr TextPair BrokerAccepts{"MQTT %1: соединение есть", "MQTT %1: connected"};
inline constexpr TextPair NotAuthorised{"нет прав (not authorised)", "not authorised"};
inline constexpr TextPair BadLogin{"неверное имя или пароль", "bad user name or password"};
inline constexpr TextPair CertNotTrusted{"сертификат брокера не заверен доверенным центром (%1)",
                                         "the broker's certificate is not trusted (%1)"};
inline constexpr TextPair NameMismatch{"сертификат брокера выдан не на имя %1", "the broker's certificate does not name %1"};
inline constexpr TextPair TlsNoAnswer{"TLS установлен, но брокер не ответил на вход за %1 с (нужен сертификат клиента?)",
                                      "TLS handshake done but no answer to the login within %1 s (does it want a client certificate?)"};
inline constexpr TextPair TlsFailed{"TLS не установлен (%1)", "TLS handshake failed (%1)"};
inline constexpr TextPair Stopping{"остановка по сигналу", "stopping on a signal"};

// table labels
inline constexpr TextPair Port{"порт", "port"};
inline constexpr TextPair Device{"дозиметр", "dosimeter"};
inline constexpr TextPair DoseRate{"мощность дозы", "dose rate"};
inline constexpr TextPair Dose{"доза", "dose"};
inline constexpr TextPair Temperature{"температура", "temperature"};
inline constexpr TextPair Battery{"батарея", "battery"};
inline constexpr TextPair Charging{"зарядка", "charging"};
inline constexpr TextPair RateAlarm{"превышение порога МЭД", "dose rate alarm"};
inline constexpr TextPair DoseAlarm{"превышение порога ЭД", "dose alarm"};
inline constexpr TextPair ArchiveFull{"память архива заполнена", "archive memory full"};
inline constexpr TextPair StatError{"статистическая погрешность", "statistical error"};
inline constexpr TextPair Pulses{"импульсы", "pulses"};
inline constexpr TextPair Measurements{"измерений", "measurements"};
inline constexpr TextPair MeasurementTime{"время измерения", "measurement time"};
inline constexpr TextPair RunningTime{"время работы", "running time"};
inline constexpr TextPair RateThreshold{"текущий порог МЭД", "dose rate threshold in force"};
inline constexpr TextPair DoseThreshold{"текущий порог ЭД", "dose threshold in force"};
inline constexpr TextPair ArchiveRecords{"записей в архиве", "archive records"};
inline constexpr TextPair DeviceClock{"часы дозиметра", "device clock"};
inline constexpr TextPair ClockOffset{"отличие от часов компьютера", "offset from the PC clock"};
inline constexpr TextPair PcClock{"часы компьютера", "PC clock"};
inline constexpr TextPair Yes{"да", "yes"};
inline constexpr TextPair No{"нет", "no"};
inline constexpr TextPair Invalid{"недействительны", "invalid"};
inline constexpr TextPair Seconds{"с", "s"};
}  // namespace txt

}  // namespace veresk::cli

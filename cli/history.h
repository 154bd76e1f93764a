#pragma once
// veresk-cli history: the history store over a data folder, for stations.
//
//   veresk-cli history [--data-dir DIR] import
//   veresk-cli history [--data-dir DIR] days [--from DATE] [--to DATE] [--json]
//   veresk-cli history [--data-dir DIR] export --from DATE --to DATE --csv FILE
//
// import brings dataDir/history.sqlite up to date (a progress line on a terminal only);
// days prints the days table (dates in the local calendar, yyyy-MM-dd); export writes
// the readings of the local days from --from to --to (inclusive) as CSV.  days and
// export bring the index up to date first.  Exit codes: 0 success, 1 bad usage, 4 the
// database or a file could not be opened or written.
#include <QTextStream>

#include "cli/options.h"
#include "shell/texts.h"

namespace veresk::cli {

// The usage error of a parsed history command line, or an empty string.
QString HistoryUsageError(const Options& o);
int RunHistory(const Options& o, QTextStream& out, QTextStream& err, bool terminal);

namespace txt {
inline constexpr TextPair HelpHistory{
    "Использование: veresk-cli history [--data-dir ПАПКА] import\n"
    "               veresk-cli history [--data-dir ПАПКА] days [--from ДАТА] [--to ДАТА] [--json]\n"
    "               veresk-cli history [--data-dir ПАПКА] export --from ДАТА --to ДАТА --csv ФАЙЛ\n"
    "История всех сохранённых чтений архива и журнала (база history.sqlite в папке\n"
    "данных, строится из файлов и обновляется по новым и выросшим файлам).\n"
    "  import            обновить базу\n"
    "  days              таблица по дням: чтения, средняя, наибольшая (и когда),\n"
    "                    наименьшая, часы, доза (~ - оценка по архиву)\n"
    "  export            чтения за дни с --from по --to в CSV\n"
    "  --data-dir ПАПКА  папка данных (по умолчанию папка программы)\n"
    "  --from, --to ДАТА дни ГГГГ-ММ-ДД по местному календарю, включительно\n"
    "  --json            таблица дней одним массивом JSON\n"
    "  --csv ФАЙЛ        файл для export\n",
    "Usage: veresk-cli history [--data-dir DIR] import\n"
    "       veresk-cli history [--data-dir DIR] days [--from DATE] [--to DATE] [--json]\n"
    "       veresk-cli history [--data-dir DIR] export --from DATE --to DATE --csv FILE\n"
    "The history of every kept archive download and live-log reading (the database\n"
    "history.sqlite in the data folder, built from the files and brought up to date\n"
    "from new and grown files).\n"
    "  import            bring the database up to date\n"
    "  days              the days table: readings, mean, maximum (and when), minimum,\n"
    "                    hours covered, dose (~ an estimate from the archive)\n"
    "  export            the readings of the days from --from to --to as CSV\n"
    "  --data-dir DIR    the data folder (default: the program's)\n"
    "  --from, --to DATE days as YYYY-MM-DD of the local calendar, inclusive\n"
    "  --json            the days table as one JSON array\n"
    "  --csv FILE        the file export writes\n"};
inline constexpr TextPair HistoryAction{"команде history нужно одно из import, days, export",
                                        "history needs one of import, days, export"};
inline constexpr TextPair HistoryBadDate{"%1 ждёт дату ГГГГ-ММ-ДД, а не '%2'", "%1 needs a date YYYY-MM-DD, not '%2'"};
inline constexpr TextPair HistoryExportNeeds{"history export нужны --from, --to и --csv",
                                             "history export needs --from, --to and --csv"};
inline constexpr TextPair HistoryNotFor{"%1 не для history %2", "%1 is not for history %2"};
inline constexpr TextPair HistoryOrder{"--from позже --to", "--from is later than --to"};
inline constexpr TextPair HistoryCannotOpen{"база истории не открывается: %1", "the history database cannot be opened: %1"};
inline constexpr TextPair HistorySkipped{"пропущен %1: %2", "skipped %1: %2"};
inline constexpr TextPair HistoryImported{"прочитано файлов: %1, пропущено: %2, новых чтений: %3%4",
                                          "files read: %1, skipped: %2, new readings: %3%4"};
inline constexpr TextPair HistoryRebuilt{" (база построена заново)", " (database rebuilt)"};
inline constexpr TextPair HistoryCannotWrite{"не записывается %1: %2", "cannot write %1: %2"};
// The days table's column titles, '|' between them.
inline constexpr TextPair HistoryDaysColumns{"дата|чтений|средняя|наибольшая|когда|наименьшая|часов|доза, мкЗв",
                                             "date|readings|mean|maximum|at|minimum|hours|dose, uSv"};
}  // namespace txt

}  // namespace veresk::cli

#include "history/history.h"

namespace veresk::history {

class Database {};

Store::Store(std::unique_ptr<Database> db) : db_(std::move(db)) {}
Store::~Store() = default;

std::unique_ptr<Store> Store::Open(const QString&, QString* error)
{
    if (error) *error = QStringLiteral("not built yet");
    return nullptr;
}
bool Store::AddSource(const QString&, QString*) { return false; }
QStringList Store::AddedSources() const { return {}; }
ImportReport Store::Import(const std::function<void(const ImportProgress&)>&, const std::atomic<bool>*) { return {}; }
Extent Store::Range() const { return {}; }
std::vector<Envelope> Store::Columns(qint64, qint64, int) const { return {}; }
std::vector<PeriodRow> Store::Periods(Period, QDate, QDate) const { return {}; }
bool Store::ExportReadings(qint64, qint64, const QString&, QString*) const { return false; }
QByteArray PeriodsCsv(const std::vector<PeriodRow>&, Period) { return {}; }

}  // namespace veresk::history

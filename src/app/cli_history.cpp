// `zavizar status --history [--json]`: the recorded temperature, fan speed
// and member events of the data folder's history file, oldest first, as CSV
// or JSON.  Reads the file only: it needs no enclosure and works while the
// window or the monitor service runs.
#include <ostream>

#include "app/cli.h"
#include "app/core.h"
#include "monitor/history.h"

namespace zz {

int RunStatusHistory(CommandContext& ctx, bool json) {
  std::vector<HistoryRecord> records;
  std::string why;
  if (!History::ReadFile(History::PathIn(ctx.core.log.Folder()), records, &why)) {
    ctx.err << "zavizar status: " << why << std::endl;
    return 1;
  }
  ctx.out << (json ? HistoryJson(records) : HistoryCsv(records));
  ctx.out.flush();
  return 0;
}

}  // namespace zz

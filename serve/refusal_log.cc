#include "serve/refusal_log.h"

namespace k58::serve {

void RefusalLog::Refused(const std::string& source, const std::string& line, Time now,
                         const Sink& log) {
  auto entry = sources_.find(source);
  if (entry == sources_.end() && sources_.size() >= kRefusalSources) {
    entry = sources_.try_emplace("other addresses", Count{now, 0}).first;
  }
  if (entry != sources_.end()) {
    ++entry->second.more;
    return;
  }
  sources_.emplace(source, Count{now, 0});
  log(line);
}

void RefusalLog::Flush(Time now, const Sink& log, bool all) {
  for (auto entry = sources_.begin(); entry != sources_.end();) {
    const Count& count = entry->second;
    if (!all && now - count.since < kRefusalLogInterval) {
      ++entry;
      continue;
    }
    if (count.more != 0) {
      const auto seconds = std::chrono::ceil<std::chrono::seconds>(now - count.since).count();
      log("Refused " + std::to_string(count.more) + " more from " + entry->first + " in the last " +
          std::to_string(seconds) + " s");
    }
    entry = sources_.erase(entry);
  }
}

}  // namespace k58::serve

#pragma once
// One line of the transaction log ("Monitoragem"), as the intakes write it.

#include <string_view>

#include "common/log_sink.h"

namespace trelvo::integration {

inline void log(std::string_view message) {
  common::logSink().Monitoragem(message);
}

}  // namespace trelvo::integration

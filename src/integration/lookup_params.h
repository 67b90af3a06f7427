#pragma once
// Parameter values of the credit and lookup queries.

#include <string>

#include "db/dataset.h"

namespace trelvo::integration {

// A code the intake hands over as text, bound as the number it holds (an
// integer, else an exact decimal in the regional form), so it meets a numeric
// column as a number on every driver; text that is no number stays text and
// simply matches no row.
db::Value numberParam(const std::string& text);

}  // namespace trelvo::integration

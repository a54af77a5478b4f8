#pragma once
// Version texts of digits joined by dots, compared part by part as numbers, the same
// way the launcher compares game versions: a part that is not a number, or a missing
// part, counts as 0 ("1.10" > "1.9", "1.0" == "1", "1.2-beta" == "1.0").
#include <string_view>

namespace orv::backend {

bool version_newer(std::string_view a, std::string_view b);

}  // namespace orv::backend

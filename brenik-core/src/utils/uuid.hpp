// Random version-4 UUIDs in the lower-case 8-4-4-4-12 text form.
#pragma once

#include <string>

#include "utils/result.hpp"

namespace brenik {

// Fails only when the system random generator fails.
Result<std::string> new_uuid_v4();

}  // namespace brenik

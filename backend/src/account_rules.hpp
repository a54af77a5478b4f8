#pragma once
// What the service accepts as a user name, password and e-mail address.
#include <string_view>

namespace orv::backend {

// 1 to 10 of A-Z, a-z, 0-9 and "_".
bool valid_username(std::string_view name);
// 8 to 20 characters (Unicode code points).
bool valid_password(std::string_view password);
// One "@" between a non-empty local part and a dotted domain, no spaces, at most 254 bytes.
bool valid_email(std::string_view email);

}  // namespace orv::backend

#pragma once
// Seams for the backend's own tests, compiled only into test builds (ORV_TEST_HOOKS);
// in other builds every function here does nothing.
//
// ORV_TEST_CLOCK=FILE      FILE holds milliseconds added to the wall clock.
// ORV_TEST_HASH_GATE=DIR   every argon2id job first writes DIR/started-<n> (holding the
//                          cost parameters of the hash it checks, or "new") and then
//                          waits until DIR/release exists.
#include <cstdint>
#include <string>

namespace orv::backend::test_hooks {

std::int64_t clock_shift_ms();
void hashing_started(const std::string& stored_hash);

}  // namespace orv::backend::test_hooks

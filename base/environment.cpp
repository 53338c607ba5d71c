/*
 * Fixes the system's allocation granularity once, at construction. Every getter answers without
 * looking at its key.
 */
#include "base/environment.h"

#include "platform/platform.h"

EL_Environment::EL_Environment()
    : allocation_granularity_(ostrel::platform::AllocationGranularity()) {}

EL_Environment::~EL_Environment() = default;

std::u16string EL_Environment::GetString(const Key&, const std::u16string& def) const {
  return def;
}
// Unlike GetString, the numeric and bool getters ignore def and always return zero or false.
double EL_Environment::GetFloat(const Key&, double) const {
  return 0.0;
}
int32_t EL_Environment::GetInt(const Key&, int32_t) const {
  return 0;
}
bool EL_Environment::GetBool(const Key&, bool) const {
  return false;
}

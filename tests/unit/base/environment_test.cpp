#include "base/environment.h"

#include "platform/platform.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Table = EL_TStringTable<char16_t, 32>;

TEST(Environment, SingletonLifetimeAndFixedAnswers) {
  EXPECT_EQ(EL_Environment::Instance(), nullptr);
  {
    EL_Environment env;
    EXPECT_EQ(EL_Environment::Instance(), &env);
    const uint32_t granularity = env.GetAllocationGranularity();
    EXPECT_EQ(granularity, ostrel::platform::AllocationGranularity());
    EXPECT_GE(granularity, 4096u);
    EXPECT_EQ(granularity & (granularity - 1), 0u);
    env.Set(u"KEY", u"42");
    // The environment keeps no settings: its getters ignore the table.
    const Table& base = env;
    EXPECT_EQ(base.GetString(u"KEY", u"def"), u"def");
    EXPECT_EQ(base.GetInt(u"KEY", 5), 0);
    EXPECT_DOUBLE_EQ(base.GetFloat(u"KEY", 5.0), 0.0);
    EXPECT_FALSE(base.GetBool(u"KEY", true));
  }
  EXPECT_EQ(EL_Environment::Instance(), nullptr);
  // Destroyed through the table base, the whole object goes (checked by the sanitizer).
  std::unique_ptr<Table> owned = std::make_unique<EL_Environment>();
  EXPECT_NE(EL_Environment::Instance(), nullptr);
  owned.reset();
  EXPECT_EQ(EL_Environment::Instance(), nullptr);
}

} // namespace

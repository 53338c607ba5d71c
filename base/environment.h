// The process-wide environment object: registers itself as the single instance while it lives and
// answers questions about the system (the granularity that mapped views must be aligned to). The
// application object owns it, so it exists for the whole run.
#pragma once

#include "base/string_table.h"

#include <cstdint>

// Base that makes the derived object reachable through Instance() while it exists. The pointer is
// stored as the base and converted on the way out, when the derived object is complete.
template <typename T> class EL_TPointerSingleton {
public:
  EL_TPointerSingleton() { instance_ = this; }
  virtual ~EL_TPointerSingleton() {
    if (instance_ == this)
      instance_ = nullptr;
  }
  EL_TPointerSingleton(const EL_TPointerSingleton&) = delete;
  EL_TPointerSingleton& operator=(const EL_TPointerSingleton&) = delete;

  static T* Instance() { return instance_ ? static_cast<T*>(instance_) : nullptr; }

private:
  static inline EL_TPointerSingleton* instance_ = nullptr;
};

// The getters of the string table answer with the caller's default (or zero/false): the
// environment keeps no settings of its own.
class EL_Environment : public EL_TPointerSingleton<EL_Environment>,
                       public EL_TStringTable<char16_t, 32> {
public:
  EL_Environment();
  ~EL_Environment() override;

  std::u16string GetString(const Key& key, const std::u16string& def) const override;
  double GetFloat(const Key& key, double def) const override;
  int32_t GetInt(const Key& key, int32_t def) const override;
  bool GetBool(const Key& key, bool def) const override;

  uint32_t GetAllocationGranularity() const { return allocation_granularity_; }

private:
  uint32_t allocation_granularity_;
};

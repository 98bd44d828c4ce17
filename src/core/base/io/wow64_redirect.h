// The guard that switches off the file-system redirection a 32-bit process meets on 64-bit
// Windows. Linux has no such redirection: the guard exists so callers keep their shape, and
// Disable and Revert change nothing (GetIsRedirected stays false).
#pragma once

#include <memory>

#include "core/base/interface.h"
#include "core/base/weak_reference.h"

namespace taskelo {

class IWow64Redirect : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IWow64Redirect)
  TASKELO_INTERFACE_GUID("{162FB7DA-03CA-4D61-B72F-C650C82B3A03}")
  virtual bool GetIsRedirected() const = 0;
  virtual void Disable() = 0;
  virtual void Revert() = 0;
};

class TWow64Redirect : public TInterfacedObject, public IWow64Redirect {
 public:
  TWow64Redirect() = default;
  ~TWow64Redirect() override { Revert(); }
  bool GetIsRedirected() const override { return FIsRedirected; }
  // Only where the redirection functions exist (never here).
  void Disable() override {}
  void Revert() override {}

 private:
  [[maybe_unused]] const bool FIs64Bit = false;  // the redirection functions exist
  bool FIsRedirected = false;
};

std::shared_ptr<IWow64Redirect> NewWow64Redirect();

}  // namespace taskelo

// Which .NET frameworks are installed, where they live and which tools they have. Here the
// frameworks are those of the Mono installation: the known ones are listed in "DotNetConfig.xml"
// (beside the host executable, else the stock copy of the sources), and each counts as installed
// when its Directory exists under the install root. The install root is the registry value
// HKLM "Software\Microsoft\.NETFramework\InstallRoot" of our registry store, or, when the
// store has none, the assembly folder of the Mono installation found at build time
// ("<prefix>/lib/mono/"). SDK folders come from the registry entries the file names.
//
// There is no 32-bit emulation here, so the 64-bit locations are always empty.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/base/weak_reference.h"
#include "core/base/strings.h"

namespace taskelo {

enum TZBDotNetToolType : std::uint8_t { ttNone, ttFramework, ttSDK, ttBoth };
enum TZBDotNetArchitectureVer : std::uint8_t { ta32, ta64 };

class TXMLNode;

class IZBDotNetFrameWork : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBDotNetFrameWork)
  virtual String GetFrameWorkVersion() = 0;
  virtual String GetFrameWorkLocation() = 0;
  virtual String GetFrameWork64Location() = 0;
  virtual String GetSDKLocation() = 0;
  virtual String GetSDK64Location() = 0;
  virtual String GetCLRVersion() = 0;
  virtual String GetCustomActionDirectory() = 0;
  virtual std::int32_t GetFrameWorkVersionBigInt() = 0;
  // The full path of a tool, or empty (see the .cpp for the fall-back to a backup framework).
  virtual String GetToolPath(const String& tool, TZBDotNetToolType type, TZBDotNetArchitectureVer arch) = 0;
};
using IZBDotNetFrameWorkPtr = std::shared_ptr<IZBDotNetFrameWork>;

class IDotNetFrameWorkInfoService : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IDotNetFrameWorkInfoService)
  virtual int GetInstalledFrameWorkCount() = 0;
  // Raises EListError outside the list.
  virtual IZBDotNetFrameWorkPtr GetFrameWork(int index) = 0;
  // The first framework of that version name (ignoring case); null when none.
  virtual IZBDotNetFrameWorkPtr GetFrameWorkByVersion(const String& version) = 0;
  // The framework with the largest ranking integer (the earlier on a tie); null when the list is
  // empty or no value is above 0.
  virtual IZBDotNetFrameWorkPtr GetHighestFramework() = 0;
  // Reads the install root and the configuration file again. Raises for a missing or broken file.
  virtual void Refresh() = 0;
};
using IDotNetFrameWorkInfoServicePtr = std::shared_ptr<IDotNetFrameWorkInfoService>;

class TDotNetFrameWorkInfoService : public TInterfacedObject, public virtual IDotNetFrameWorkInfoService {
 public:
  // configFile: the configuration file to read; empty for the usual place.
  explicit TDotNetFrameWorkInfoService(String configFile = String());
  int GetInstalledFrameWorkCount() override;
  IZBDotNetFrameWorkPtr GetFrameWork(int index) override;
  IZBDotNetFrameWorkPtr GetFrameWorkByVersion(const String& version) override;
  IZBDotNetFrameWorkPtr GetHighestFramework() override;
  void Refresh() override;

 private:
  const String FConfigFile;
  std::mutex FLock;
  std::vector<IZBDotNetFrameWorkPtr> FFrameWorkList;  // guarded by FLock
};

// The process-wide service, created and refreshed on the first call (a failed refresh raises
// from that call; the service then stays empty).
IDotNetFrameWorkInfoServicePtr DotNetFrameWorkInfoService();
// "DotNetConfig.xml" beside the executable when there is one, else the stock copy in the
// library's data folder (data_folder.h).
String DotNetConfigFileName();
// The install root (with a trailing "/"), empty when neither the registry nor Mono gives one.
String DotNetInstallRoot();
// "v4.0.30319" gives 40, "v3.5" 35; a text the pattern does not fit gives 0.
std::int32_t VersionToBigInt(const String& text);

}  // namespace taskelo

// The CLR option group and the direct read of its domain switch.
#include "core/foundation/metadata/class_info.h"
#include "core/foundation/services/core_utils.h"
#include "core/foundation/options/options_def.h"
#include "core/foundation/options/options_store.h"
#include "core/base/secrets/file_mutex.h"
#include "core/base/secrets/ini_file.h"
#include "core/scripting/dotnet/clr_host.h"

namespace taskelo {

// The option getters are not const because they override the interface, so each reader casts the
// const away. Writing goes through the setters, so a change made by property name raises FModfied
// just as a direct call does.
TASKELO_DEFINE_META(TZBCLROptions, TZBOptionsObject) {
  meta.PropertyFn<String>(
      u"HostedFrameworkVersion", [](const TZBCLROptions& o) { return const_cast<TZBCLROptions&>(o).GetHostedFrameworkVersion(); },
      [](TZBCLROptions& o, const String& v) { o.SetHostedFrameworkVersion(v); });
  meta.PropertyFn<bool>(
      u"UseCustomAppDomain", [](const TZBCLROptions& o) { return const_cast<TZBCLROptions&>(o).GetUseCustomAppDomain(); },
      [](TZBCLROptions& o, const bool& v) { o.SetUseCustomAppDomain(v); });
  meta.PropertyFn<bool>(
      u"UnloadOnBuildEnd", [](const TZBCLROptions& o) { return const_cast<TZBCLROptions&>(o).GetUnloadOnBuildEnd(); },
      [](TZBCLROptions& o, const bool& v) { o.SetUnloadOnBuildEnd(v); });
}

void TZBCLROptions::SaveOptions(const IZBOptionsWriterPtr& writer) {
  TZBOptionsObject::SaveOptions(writer);
  writer->WriteString(u"HostedFrameworkVersion", FHostedFrameworkVersion);
  writer->WriteBool(u"UseCustomAppDomain", FCustomAppDomain);
  writer->WriteBool(u"UnloadOnBuildEnd", FUnloadOnBuildEnd);
}

// Assigns the fields directly instead of through the setters, so taking over stored values does
// not itself raise FModfied.
void TZBCLROptions::LoadOptions(const IZBOptionsReaderPtr& reader) {
  TZBOptionsObject::LoadOptions(reader);
  FHostedFrameworkVersion = reader->ReadString(u"HostedFrameworkVersion", u"v4.0");
  FCustomAppDomain = reader->ReadBool(u"UseCustomAppDomain", true);
  FUnloadOnBuildEnd = reader->ReadBool(u"UnloadOnBuildEnd", false);
}

// The comparison has to come before the assignment. The setters only raise FModfied and never
// lower it: going from "4.0" to "4.5" and back again leaves it set.
void TZBCLROptions::SetHostedFrameworkVersion(const String& value) {
  if (value != FHostedFrameworkVersion) FModfied = true;
  FHostedFrameworkVersion = value;
}

void TZBCLROptions::SetUseCustomAppDomain(bool value) {
  if (value != FCustomAppDomain) FModfied = true;
  FCustomAppDomain = value;
}

void TZBCLROptions::SetUnloadOnBuildEnd(bool value) {
  if (value != FUnloadOnBuildEnd) FModfied = true;
  FUnloadOnBuildEnd = value;
}

void RegisterCLROptions(bool) {
  OptionsService()->RegisterOption(TZBOptionsObjectClass::Of<TZBCLROptions>(), u"DOTNETOPT");
}

// Finds the group by category and name, not by the page "DOTNETOPT" it was registered under.
IZBCLROptionsPtr CLROptions() {
  return Supports<IZBCLROptions>(
      OptionsService()->LookupOptionsObject(TZBCLROptions::GetCategory(), TZBCLROptions::GetName()));
}

String GetHostedVersion() { return u"4.0"; }

// Works without the options service. The section and key must therefore stay equal to GetOptionKey
// and the name used in SaveOptions, and the default equal to the one in LoadOptions, or the two
// ways of reading would disagree. The mutex is taken before the file is opened, so both parsing
// and reading happen after it is acquired.
bool ReadUseCustomAppDomain() {
  const String file = GetProductIniFileName();
  TFileMutex mutex;
  mutex.Acquire(file);
  TMemIniFile ini(file);
  return ini.ReadBool(u"CLRHOST", u"UseCustomAppDomain", true);
}

ECLRException::ECLRException(const String& message, String type, String source, String stackTrace, String text)
    : Exception(message), FType(std::move(type)), FSource(std::move(source)), FStackTrace(std::move(stackTrace)),
      FToString(std::move(text)) {}

// Only the message grows: "Boom" with the extra "in step 3" becomes "Boom in step 3", while
// ToString still gives the original managed text.
ECLRException ECLRException::Clone(const String& extra) const {
  return ECLRException(extra.empty() ? Message() : Message() + u" " + extra, FType, FSource, FStackTrace, FToString);
}

}  // namespace taskelo

// The smallest host: reads a YAML document and prints it as JSON, using the core's string
// helpers and the YAML library from an installed copy, then goes through the host's own entry
// points of the core (start-up, option groups, error reporter, stack traces, wizard service,
// shut-down). Exit 0 when the round trip works and every entry point links and answers.
#include <cstdio>

#include "taskelo/host.h"
#include "yaml/yaml.h"

int main() {
  using namespace taskelo;
  const IYAMLDocumentPtr doc = TYAML::LoadFromString(u"name: consumer\nlayers: [base, platform]\n");
  const std::string json = ToUTF8(TYAML::WriteToJSONString(doc));
  std::printf("%s\n", json.c_str());
  if (json.find("consumer") == std::string::npos) return 1;

  InitCore();
  RegisterGeneralOptions();
  RegisterOptionsCrypto();
  String reported;
  AssignGlobalErrorReportingProcedure([&](const String& text) { reported = text; });
  ReportGlobalError(u"reported");
  AssignStackTraceProc([](bool, bool, bool) { return String(u"no stack"); });
  // No editor here: the wizard service answers neutrally.
  TWizardServiceImpl::SetService(nullptr);
  const bool noWizardClass = TCoreWizardService::GetActionClass(u"Delay") == nullptr;
  SetIsIDE();
  const bool ide = _ISIDE();
  ShutDownCore();
  TCoreIoC::ReleaseSingletons();
  std::printf("reported=%s wizard=%d ide=%d\n", ToUTF8(reported).c_str(), noWizardClass, ide);
  return reported == u"reported" && noWizardClass && ide ? 0 : 1;
}

// Build context files and trigger files come from the CI server: any bytes must load, be
// refused or give a clear error, never crash. The tree read is walked through its script
// members afterwards, and the trigger files are made from it.
//
// Input: byte 0 chooses the reader (even: build context, odd: trigger file); the rest is the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/ci/meridox_context_impl.h"
#include "core/base/exceptions.h"
#include "core/project/trigger_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace taskelo;
  if (size == 0) return 0;
  static const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("ci-context-fuzz-" + std::to_string(getpid()) + ".xml");
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data) + 1, static_cast<std::streamsize>(size - 1));
  }
  const String path = FromUTF8(file.string());
  if (data[0] % 2 == 1) {
    TZBTriggerFiles list;
    list.LoadFromFile(path);
    for (int i = 0; i < list.GetCount(); ++i) (void)list.GetItem(i)->ToXMLString();
    return 0;
  }
  auto ctx = std::make_shared<TZBMeridoxContext>();
  try {
    ctx->LoadFromFile(path);
  } catch (const Exception&) {
    // a bad date or a variable without a name: a clear error, what was read stays
  }
  auto sets = ctx->GetBuild()->GetChangesSet();
  for (int i = 0; i < sets->GetCount(); ++i) {
    auto cs = sets->GetChangeSets(i);
    for (int j = 0; j < cs->GetFiles()->GetCount(); ++j) (void)cs->GetFiles()->GetFiles(j)->GetRelativePathToFile();
  }
  auto props = Supports<IDispatch>(ctx->GetAgentProperties());
  for (int i = 0; i < ctx->GetAgentProperties()->GetCount(); ++i)
    (void)props->GetIDsOfNames(ctx->GetAgentProperties()->GetAgentProperty(i)->GetPropertyName());
  TZBTriggerFiles list;
  list.LoadFromMeridoxContext(ctx);
  (void)list.ToString();
  return 0;
}

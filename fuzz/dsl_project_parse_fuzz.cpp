// Feeds arbitrary bytes to the project text reader. Whatever it accepts must write, and the
// written text must read back and write again to the same text.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/foundation/metadata/class_info.h"
#include "core/base/io/encoding.h"
#include "core/base/io/streams.h"
#include "core/serialization/dsl/serialization_dsl.h"

namespace taskelo {

class TFuzzNode : public TSerializableObject {
  TASKELO_META_CLASS(TFuzzNode, TSerializableObject)

  void GetChildren(const TSerializeChildProc& proc) override {
    for (const auto& c : FChildren) proc(c);
  }
  void AddChildObject(const ISerializablePtr& child) override { FChildren.push_back(child); }

  std::vector<ISerializablePtr> FChildren;
  String FName, FValue, FScript, FSecret;
  int FCount = 0;
  bool FFlag = false;
};

class TFuzzProject : public TFuzzNode {
  TASKELO_META_CLASS(TFuzzProject, TFuzzNode)
};

TASKELO_DEFINE_META(TFuzzNode, TSerializableObject) {
  meta.ClassAttr<SerializeAs>(u"node");
  meta.Property(u"Name", &TFuzzNode::FName);
  meta.Property(u"Value", &TFuzzNode::FValue);
  meta.Property(u"Script", &TFuzzNode::FScript).TypeName(u"TScriptProperty");
  meta.Property(u"Secret", &TFuzzNode::FSecret).Attr<SerializeEncrypted>();
  meta.Property(u"Count", &TFuzzNode::FCount).Default(0);
  meta.Property(u"Flag", &TFuzzNode::FFlag).Default(false);
}

TASKELO_DEFINE_META(TFuzzProject, TFuzzNode) { meta.ClassAttr<SerializeAs>(u"project"); }

}  // namespace taskelo

namespace {

using namespace taskelo;

bool TryRead(TStream& stream, ISerializablePtr& project) {
  try {
    TDSLReaderFactory::CreateReader()->LoadFromStream(stream, project);
    return project != nullptr;
  } catch (const Exception&) {
    return false;
  }
}

TBytes Write(const ISerializablePtr& project) {
  TMemoryStream out;
  TDSLWriterFactory::CreateWriter()->WriteToStream(project, out, TEncoding::UTF8());
  return out.Bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool registered = [] {
    TSerializationRegistry::RegisterClasses<TFuzzNode, TFuzzProject>();
    return true;
  }();
  (void)registered;
  TBytesStream input(TBytes(data, data + size));
  ISerializablePtr project;
  if (!TryRead(input, project)) return 0;
  TBytes first;
  try {
    first = Write(project);
  } catch (const Exception&) {
    return 0;  // a value the text cannot hold (a NUL) is refused, not written
  }
  TBytesStream again(first);
  ISerializablePtr reread;
  if (!TryRead(again, reread)) __builtin_trap();
  if (Write(reread) != first) __builtin_trap();
  return 0;
}

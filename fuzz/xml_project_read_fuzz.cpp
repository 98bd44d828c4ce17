// Feeds arbitrary bytes to the XML project reader and the KDXML reader over a small tree of
// persisted classes, then writes back what they built.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "../tests/support/project_stub.h"
#include "core/foundation/metadata/class_info.h"
#include "core/base/string_list.h"
#include "core/serialization/kdxml/kdxml_serializer.h"
#include "core/serialization/xml_format/xml_serializer.h"
#include "core/variables/variables_interfaces.h"

namespace taskelo {

TASKELO_ENUM(TFzKind, std::uint8_t, fkA, fkB);

// Test node with one declared field for several property kinds, plus a map for names that no
// declared property covers. The same type serves both readers and, through inheritance, the
// project root.
class TFzNode : public TSerializableObject, public virtual ICustomPropertyObject {
  TASKELO_META_CLASS(TFzNode, TSerializableObject)
  void GetChildren(const TSerializeChildProc& proc) override {
    // Children are reported in the order AddChildObject received them, so a written tree keeps the
    // order it was read in.
    for (const auto& c : FChildren) proc(c);
  }
  void AddChildObject(const ISerializablePtr& child) override { FChildren.push_back(child); }
  // A repeated name overwrites the earlier value, so each name is held once.
  void UpdateProperty(const String& name, const String& value) override { FDyn[name] = value; }
  // "dyn" counts as present even on a fresh node whose map is empty; other names count only once
  // UpdateProperty has stored them.
  bool HasProperty(const String& name) override { return FDyn.count(name) != 0 || name == u"dyn"; }
  void WriteProperties(ICustomPropertyWriter& writer) override {
    // Values go out as ptString whatever their text looks like, in the map's key order rather than
    // the order they arrived.
    for (const auto& [k, v] : FDyn) writer.WriteProperty(k, ptString, v);
  }
  std::vector<ISerializablePtr> FChildren;
  std::map<String, String> FDyn;
  String FName, FSecret;
  int FCount = 0;
  bool FFlag = false;
  double FRatio = 0;
  TStringList FLines;
  TFzKind FKind = fkA;
};

// Root type: the node's properties and children combined with the project stub. It declares no
// properties of its own.
class TFzProject : public TFzNode, public TProjectStub {
  TASKELO_META_CLASS(TFzProject, TFzNode)
};

TASKELO_DEFINE_META(TFzNode, TSerializableObject) {
  meta.ClassAttr<SerializeAs>(u"fz.node");
  meta.Property(u"Name", &TFzNode::FName);
  meta.Property(u"Secret", &TFzNode::FSecret).Attr<SerializeEncrypted>();
  // The declared defaults match the member initializers, so a new node starts out holding them.
  meta.Property(u"Count", &TFzNode::FCount).Default(0);
  meta.Property(u"Flag", &TFzNode::FFlag).Default(false);
  meta.Property(u"Ratio", &TFzNode::FRatio);
  meta.Property(u"Lines", &TFzNode::FLines);
  // This default is given as the enumerator's name, not its value, and corresponds to the
  // initializer fkA.
  meta.Property(u"Kind", &TFzNode::FKind).Default(u"fkA");
}

TASKELO_DEFINE_META(TFzProject, TFzNode) { meta.ClassAttr<SerializeAs>(u"project"); }

}  // namespace taskelo

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace taskelo;
  // The entry point is called many times in one process; the static initializer registers the
  // classes on the first call only, before either reader runs.
  static const bool registered = [] {
    TSerializationRegistry::RegisterClasses<TFzNode, TFzProject>();
    return true;
  }();
  (void)registered;
  auto doc = TXMLDocument::Create();
  if (!doc->LoadFromBytes(std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
  try {
    TXMLReader reader;
    reader.LoadFromXMLDoc(doc);
    ISerializablePtr obj;
    // The root is created here and handed in, while the result arrives in obj, which is tested
    // before writing.
    reader.Deserialize(std::make_shared<TFzProject>(), obj);
    if (obj) {
      TXMLWriter writer;
      writer.WriteRootObject(obj);
      (void)writer.SaveAsXMLString();
    }
  } catch (const Exception&) {
    // "Invalid project file" and the depth cap are answers too.
  }
  // A separate try block, so input that the first reader refuses with an exception still reaches
  // this one. Both read the same parsed document.
  try {
    TKDXMLReader reader;
    reader.LoadFromXMLDoc(doc);
    ISerializablePtr obj;
    // Unlike the first reader, this one gets null instead of a ready-made root, so obj is again
    // checked before it is copied.
    reader.ReadRootObject(nullptr, nullptr, obj);
    if (obj) (void)CopyKDXMLObject(obj, nullptr);
  } catch (const Exception&) {
    // A property value that does not convert ends the read with an error.
  }
  return 0;
}

#include "project_test_root.h"

#include <gtest/gtest.h>

#include "core/foundation/class_info.h"
#include "core/foundation/utils/encoding.h"
#include "core/foundation/utils/streams.h"
#include "core/serialization/dsl/serialization_dsl.h"
#include "core/serialization/kdxml/kdxml_serializer.h"
#include "core/serialization/xml_format/xml_serializer.h"

namespace taskelo {

TASKELO_DEFINE_META(TProjTestRoot, TSerializableObject) { meta.ClassAttr<SerializeAs>(u"project"); }

namespace {
struct TRegister {
  TRegister() { TSerializationRegistry::RegisterClass<TProjTestRoot>(); }
} g_register;
}  // namespace

namespace test_support {

ISerializablePtr RoundTripText(const ISerializablePtr& root, String* text) {
  TMemoryStream stream;
  TDSLWriterFactory::CreateWriter()->WriteToStream(root, stream, TEncoding::Unicode());
  if (text) *text = TEncoding::Unicode()->GetString(stream.Bytes().data() + 2, stream.Bytes().size() - 2);
  stream.SetPosition(0);
  ISerializablePtr loaded;
  TDSLReaderFactory::CreateReader()->LoadFromStream(stream, loaded);
  return loaded;
}

ISerializablePtr RoundTripXML(const ISerializablePtr& root, String* text) {
  TXMLWriter w;
  EXPECT_TRUE(w.WriteProject(root));
  String xml = w.SaveAsXMLString();
  if (text) *text = xml;
  TXMLReader r;
  EXPECT_TRUE(r.LoadFromXMLString(xml)) << ToUTF8(r.GetErrorString());
  ISerializablePtr obj;
  r.Deserialize(nullptr, obj);
  return obj;
}

ISerializablePtr RoundTripKDXML(const ISerializablePtr& root, String* text) {
  TKDXMLWriter w(false);
  EXPECT_TRUE(w.WriteRootObject(root));
  String xml = w.SaveAsXMLString();
  if (text) *text = xml;
  TKDXMLReader r;
  EXPECT_TRUE(r.LoadFromXMLString(xml)) << ToUTF8(r.GetErrorString());
  ISerializablePtr obj;
  r.ReadRootObject(nullptr, nullptr, obj);
  return obj;
}

ISerializablePtr FirstChild(const ISerializablePtr& root) {
  ISerializablePtr first;
  if (root) root->GetChildren([&](const ISerializablePtr& c) { if (!first) first = c; });
  return first;
}

}  // namespace test_support
}  // namespace taskelo

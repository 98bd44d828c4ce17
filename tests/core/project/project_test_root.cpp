/*
 * Sends a root object through one of three formats and hands back the newly read copy: each helper
 * writes to a buffer or string, reads that with a new reader and can also return the written text.
 * The text and XML helpers cast the root to IZBProject, so they need a project on top, while the
 * KDXML helper takes the object as it is. FirstChild then takes the object under test out of the
 * project that was read. The project class is registered by a static object before the tests run.
 */
#include "project_test_root.h"

#include <gtest/gtest.h>

#include "core/foundation/metadata/class_info.h"
#include "core/base/io/encoding.h"
#include "core/base/io/streams.h"
#include "core/serialization/dsl/serialization_dsl.h"
#include "core/serialization/kdxml/kdxml_serializer.h"
#include "core/serialization/xml_format/xml_serializer.h"

namespace taskelo {

TASKELO_DEFINE_META(TProjTestRoot, TZBProject) {
  meta.ClassAttr<SerializeAs>(u"project");
  // Going through New means that objects made by this factory are initialized too.
  meta.Factory([] { return TProjTestRoot::New(); });
}

// Initialize runs after make_shared has returned, so the object is complete and already owned when
// it is called.
std::shared_ptr<TProjTestRoot> TProjTestRoot::New() {
  auto root = std::make_shared<TProjTestRoot>();
  root->Initialize();
  return root;
}

void TProjTestRoot::AddChildObject(const ISerializablePtr& child) {
  // The project's own children go to the project; anything else is kept here.
  if (std::dynamic_pointer_cast<ITarget>(child) || std::dynamic_pointer_cast<ITargetCollection>(child) ||
      std::dynamic_pointer_cast<IVariableNameSpace>(child) || std::dynamic_pointer_cast<IVariable>(child) ||
      std::dynamic_pointer_cast<IZBProjectGlobalScript>(child))
    TZBProject::AddChildObject(child);
  else
    FChildren.push_back(child);
}

namespace {
struct TRegister {
  TRegister() { TSerializationRegistry::RegisterClass<TProjTestRoot>(); }
} g_register;
}  // namespace

namespace test_support {

ISerializablePtr RoundTripText(const ISerializablePtr& root, String* text) {
  TMemoryStream stream;
  TDSLWriterFactory::CreateWriter()->WriteToStream(std::dynamic_pointer_cast<IZBProject>(root), stream,
                                                   TEncoding::Unicode());
  // Skips the two-byte UTF-16 byte order mark in the returned text; the stream keeps it for the
  // reader.
  if (text) *text = TEncoding::Unicode()->GetString(stream.Bytes().data() + 2, stream.Bytes().size() - 2);
  // Writing left the position at the end, so the reader would find nothing without this.
  stream.SetPosition(0);
  IZBProjectPtr loaded;
  TDSLReaderFactory::CreateReader()->LoadFromStream(stream, loaded);
  return std::dynamic_pointer_cast<ISerializable>(loaded);
}

ISerializablePtr RoundTripXML(const ISerializablePtr& root, String* text) {
  TXMLWriter w;
  // EXPECT and not ASSERT, because the fatal form cannot be used in a function that returns a
  // value.
  EXPECT_TRUE(w.WriteProject(std::dynamic_pointer_cast<IZBProject>(root)));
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

// Gives null for a null root or one without children, so callers check the result once.
ISerializablePtr FirstChild(const ISerializablePtr& root) {
  if (auto project = std::dynamic_pointer_cast<TProjTestRoot>(root))
    return project->FChildren.empty() ? nullptr : project->FChildren.front();
  ISerializablePtr first;
  if (root) root->GetChildren([&](const ISerializablePtr& c) { if (!first) first = c; });
  return first;
}

}  // namespace test_support
}  // namespace taskelo

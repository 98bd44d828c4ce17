/*
 * Ties the fields of the test classes to the names used in project text. The metadata blocks set
 * the serialize names, publish the properties and mark those that are encrypted or have a default,
 * and RegisterDslTestClasses then enters the classes in the registry, without which the reader
 * could not find them by name.
 */
#include "dsl_test_classes.h"

#include "core/foundation/metadata/class_info.h"

namespace taskelo {

TASKELO_DEFINE_META(TDslTestContainer, TSerializableObject) { meta.ClassAttr<SerializeAs>(u"dsltest.container"); }

TASKELO_DEFINE_META(TDslTestProject, TDslTestContainer) {
  meta.ClassAttr<SerializeAs>(u"project");
  meta.Property(u"Name", &TDslTestProject::FName);
  meta.Property(u"Password", &TDslTestProject::FPassword).Attr<SerializeEncrypted>();
  meta.Property(u"Secret", &TDslTestProject::FSecret).Attr<SerializeEncrypted>(u"pw");
  // The type name, not the C++ type, is what makes this string a beginscript block.
  meta.Property(u"Script", &TDslTestProject::FScript).TypeName(u"TScriptProperty");
  meta.Property(u"Count", &TDslTestProject::FCount).Default(0);
  meta.Property(u"Enabled", &TDslTestProject::FEnabled).Default(false);
  meta.Property(u"Kind", &TDslTestProject::FKind).Default(u"dkFirst");
  meta.Property(u"Lines", &TDslTestProject::FLines);
}

TASKELO_DEFINE_META(TDslTestItem, TDslTestContainer) {
  meta.ClassAttr<SerializeAs>(u"dsltest.item");
  meta.ClassAttr<SerializeAsAlias>(u"dsltest.olditem");
  meta.Property(u"Name", &TDslTestItem::FName);
  meta.Property(u"Value", &TDslTestItem::FValue);
  // Has to equal the field's initial value: a default is not written, so the reader leaves the
  // field as constructed.
  meta.Property(u"Number", &TDslTestItem::FNumber).Default(7);
}

TASKELO_DEFINE_META(TDslTestDynamic, TDslTestContainer) {
  meta.ClassAttr<SerializeAs>(u"dsltest.dynamic");
  meta.Property(u"Name", &TDslTestDynamic::FName);
}

TASKELO_DEFINE_META(TDslTestFloat, TSerializableObject) {
  meta.ClassAttr<SerializeAs>(u"dsltest.float");
  meta.Property(u"Ratio", &TDslTestFloat::FRatio);
  meta.Property(u"NoDefault", &TDslTestFloat::FNoDefault);
}

TASKELO_DEFINE_META(TDslTestLone, TSerializableObject) { meta.Property(u"Alpha", &TDslTestLone::FAlpha); }

void RegisterDslTestClasses() {
  // TDslTestLone is left out so that writing it fails.
  TSerializationRegistry::RegisterClasses<TDslTestContainer, TDslTestProject, TDslTestItem, TDslTestDynamic,
                                           TDslTestFloat>();
}

}  // namespace taskelo

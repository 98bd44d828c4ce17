/*
 * Describes how the XML test classes are persisted and registers three of them for lookup by name.
 * The properties combine defaults, unstored values, encryption and overridden type names, so that
 * the tests can reach the separate rules of the writer and reader.
 */
#include "xml_formats_test_classes.h"

#include "core/foundation/metadata/class_info.h"

namespace taskelo {

TASKELO_DEFINE_META(TXfNode, TSerializableObject) { (void)meta; }

TASKELO_DEFINE_META(TXfProject, TXfNode) {
  meta.ClassAttr<SerializeAs>(u"xftest.project");
  meta.Property(u"Name", &TXfProject::FName);
  meta.Property(u"Script", &TXfProject::FScript).TypeName(u"TScriptProperty");
  meta.Property(u"Password", &TXfProject::FPassword).Attr<SerializeEncrypted>();
  // Carries a key of its own, whereas Password gives none.
  meta.Property(u"Keyed", &TXfProject::FKeyed).Attr<SerializeEncrypted>(u"k3y");
  meta.Property(u"Hidden", &TXfProject::FHidden).Stored(false);
  meta.Property(u"Count", &TXfProject::FCount).Default(0);
  meta.Property(u"Forced", &TXfProject::FForced).Default(0).Stored(false).Attr<SerializeIfForced>();
  meta.Property(u"Enabled", &TXfProject::FEnabled).Default(true);
  // Has no default, so even 0 is written; the pretty-print test relies on that.
  meta.Property(u"Ratio", &TXfProject::FRatio);
  meta.Property(u"Lines", &TXfProject::FLines);
  // The default is given as the enumerator's name, not its number.
  meta.Property(u"Kind", &TXfProject::FKind).Default(u"xkOne");
}

TASKELO_DEFINE_META(TXfItem, TXfNode) {
  meta.ClassAttr<SerializeAs>(u"xftest.item");
  meta.ClassAttr<SerializeClassAlias>(u"TXfOldItem");
  meta.Property(u"Caption", &TXfItem::FCaption);
  meta.Property(u"BuildType", &TXfItem::FBuildType).TypeName(u"TBuildVariableType").Default(0);
  meta.Property(u"Number", &TXfItem::FNumber).Default(0);
  meta.Property(u"Toggle", &TXfItem::FToggle).TypeName(u"WordBool").Default(false);
  meta.Property(u"VarKind", &TXfItem::FVarKind).TypeName(u"TVariableType");
}

TASKELO_DEFINE_META(TXfPlain, TXfNode) {
  meta.ClassAttr<SerializeAs>(u"xftest.plain");
  meta.Property(u"Text", &TXfPlain::FText);
}

TASKELO_DEFINE_META(TXfNameless, TXfNode) { (void)meta; }

void RegisterXfTestClasses() {
  // TXfNameless is left out, and the writer's failure test depends on it having no serialize name.
  TSerializationRegistry::RegisterClasses<TXfProject, TXfItem, TXfPlain>();
}

}  // namespace taskelo

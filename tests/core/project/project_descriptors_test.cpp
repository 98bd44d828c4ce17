/*
 * Covers how a project's objects become names that %...% expressions can read: property sets, file
 * sets, the project itself and the trigger files. The fixture resolves a project and gives it a
 * name. The tests then register objects in its object service and reach them in two ways, by
 * asking descriptors for members directly and by expanding text through the expression expander.
 * The trigger files live outside the project object, so the fixture shuts them down before and
 * after each test.
 */
#include <gtest/gtest.h>

#include "core/init/core_init.h"
#include "core/foundation/services/ioc.h"
#include "core/project/application.h"
#include "core/project/fileset_objects.h"
#include "core/project/project.h"
#include "core/project/project_descriptors.h"
#include "core/project/property_sets.h"
#include "core/variables/descriptors/descriptor_text.h"
#include "core/variables/expression_expander.h"
#include "project_test_actions.h"

namespace taskelo {
namespace {

class ProjectDescriptorsTest : public ::testing::Test {
 protected:
  // InitCore comes before the project is resolved from the container. Shutting down the trigger
  // files here as well as in TearDown means a test starts with none, even if other code in the
  // same process left some behind.
  void SetUp() override {
    InitCore();
    InstallTestActions();
    ShutDownTriggerFiles();
    project_ = TCoreIoC::Resolve<IZBProject>();
    // The name is a full path because the QX members are cut from it: %QX.Name% gives it whole,
    // %QX.Path% gives "/work/" with its closing slash.
    project_->SetName(u"/work/Demo.qxp5");
  }
  void TearDown() override { ShutDownTriggerFiles(); }

  // An empty list registers a file set without items, which the index and IsEmpty checks need. The
  // name may repeat that of another kind of object; the precedence test relies on that.
  std::shared_ptr<TZBFileSetObject> AddFileSet(const String& name, std::initializer_list<const char16_t*> files) {
    auto fs = std::make_shared<TZBFileSetObject>();
    fs->Set_Name(name);
    for (const char16_t* f : files) fs->GetFileList().Add(f);
    project_->GetProjectObjectService()->RegisterObject(fs);
    return fs;
  }
  std::shared_ptr<TZBWin32VersionNumberPropertySetObject> AddVersionSet(const String& name) {
    auto set = std::make_shared<TZBWin32VersionNumberPropertySetObject>();
    set->Set_Name(name);
    set->FMajorVersion = 3;
    set->FMinorVersion = 1;
    project_->GetProjectObjectService()->RegisterObject(set);
    return set;
  }
  String Expand(const String& text) {
    return TExpressionExpander::ExpandExpression(project_, project_->GetVariables(), text, true);
  }
  String ExpandError(const String& text) {
    try {
      Expand(text);
    } catch (const Exception& e) {
      return e.Message();
    }
    return u"(no error)";
  }
  // An unknown name comes back as null, so a cast of the result is null too and absence can be
  // tested with EXPECT_FALSE.
  IDescriptorPtr Member(const IDescriptorPtr& d, const String& name) {
    IDescriptorPtr m;
    return d->TryGetMember(name, m) ? m : nullptr;
  }

  IZBProjectPtr project_;
};

// Two clashes are set up on purpose, each differing only in case: the property set "Shared"
// against the file set "shared", and the property set "qx" against the built-in QX.
TEST_F(ProjectDescriptorsTest, RootMembersAndTheirPrecedence) {
  AddVersionSet(u"Shared");
  AddFileSet(u"shared", {u"a.txt"});
  AddVersionSet(u"qx");
  AddFileSet(u"name", {u"n.txt"});
  AddFileSet(u"Docs", {u"d.txt"});
  auto root = TRootDescriptorFactory::For_Runtime(project_);
  // Five objects are registered but only three of them are listed. QX hides the property set "qx",
  // and the property set "Shared" hides the file set "shared".
  EXPECT_EQ(root->GetMemberNames(), (std::vector<String>{u"QX", u"Shared", u"name", u"Docs", u"ZBTriggerFiles"}));
  EXPECT_TRUE(std::dynamic_pointer_cast<TPropertySetDescriptor>(Member(root, u"SHARED")));
  EXPECT_TRUE(std::dynamic_pointer_cast<TProjectDescriptor>(Member(root, u"qx")));
  // The root's own text comes from the file set called "name": its single file followed by CRLF.
  EXPECT_EQ(root->ToString(), u"n.txt\r\n");
  // Without a project the root still exists but has no members, not even QX or ZBTriggerFiles.
  EXPECT_TRUE(TRootDescriptorFactory::For_Runtime(nullptr)->GetMemberNames().empty());
  // Through the expander.
  EXPECT_EQ(Expand(u"%QX.Name%|%QX.Path%|%Shared.MajorVersion%"), u"/work/Demo.qxp5|/work/|3");
}

TEST_F(ProjectDescriptorsTest, FileSetFunctionsAndMemberForms) {
  auto fs = AddFileSet(u"Src", {u"a.c", u"b.c", u"c.c"});
  fs->SetOutputQuoting(TFileSetQuoteType::qtSingle);
  fs->SetOutputSeparator(spSemiColon);
  AddFileSet(u"Empty", {});
  // Parameters override the set's own output settings, single quotes and semicolon. With empty
  // brackets, as in the next check, those settings apply.
  EXPECT_EQ(Expand(u"%Src.AllFiles(double, comma)%"), u"\"a.c\",\"b.c\",\"c.c\"");
  EXPECT_EQ(Expand(u"%Src.AllFiles()%"), u"'a.c';'b.c';'c.c'");
  // The colon form does not start from the set's settings: naming only the separator leaves the
  // files unquoted.
  EXPECT_EQ(Expand(u"%Src.AllFiles:sep=tab%"), u"a.c\tb.c\tc.c");
  // Indexes count from zero, so 2 is the third file. The function form returns the bare name,
  // while the member form File2 applies the set's quoting.
  EXPECT_EQ(Expand(u"%Src.File(2)%"), u"c.c");
  EXPECT_EQ(Expand(u"%Src.File2%"), u"'c.c'");
  EXPECT_EQ(Expand(u"%Src.File1:quote=double%"), u"\"b.c\"");
  EXPECT_EQ(Expand(u"%Src.Count%|%Empty.IsEmpty%"), u"3|True");
  auto d = std::make_shared<TFileSetDescriptor>(fs);
  auto allFiles = std::dynamic_pointer_cast<IFunctionDescriptor>(Member(d, u"AllFiles"));
  ASSERT_TRUE(allFiles);
  // SetParameters stands outside the try, so an expected error has to come from GetValue.
  auto message = [&](const std::vector<String>& params) {
    allFiles->SetParameters(params);
    try {
      allFiles->GetValue();
    } catch (const Exception& e) {
      return e.Message();
    }
    return String(u"(no error)");
  };
  // Parameter words are matched by case: "double" was accepted above, "Double" is refused.
  EXPECT_EQ(message({u"Double"}),
            u"Invalid FileSet quote type. AllFiles accepts 'double, single, or none', the requested quote type "
            u"[Double] is invalid.");
  EXPECT_EQ(message({u"none", u"pipe"}),
            u"Invalid FileSet seperator type. AllFiles accepts 'CRLF, CR, LF, Comma, Space, Tab, Colon, SemiColon, "
            u"or None', the requested seperator type [pipe] is invalid.");
  auto empty = std::make_shared<TFileSetDescriptor>(project_->GetFileSetAPI()->GetFileSetByName(u"Empty"));
  auto file = std::dynamic_pointer_cast<IFunctionDescriptor>(Member(empty, u"File"));
  file->SetParameters({u"0"});
  try {
    file->GetValue();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Invalid FileSet index. The fileset contains [0] items, the requested index [0] is invalid.");
  }
  // In an empty set the numbered member does not exist at all, whereas the function File is found
  // and fails only when evaluated.
  EXPECT_FALSE(Member(empty, u"File0"));
}

TEST_F(ProjectDescriptorsTest, TriggerFileSelection) {
  auto root = TRootDescriptorFactory::For_Runtime(project_);
  auto trigger = Member(root, u"ZBTriggerFiles");
  // Looks the function up anew for each index, which is passed as text.
  auto select = [&](const String& index) {
    auto f = std::dynamic_pointer_cast<IFunctionDescriptor>(Member(trigger, u"File"));
    f->SetParameters({index});
    return f;
  };
  // No trigger files: the members stay empty.
  auto none = select(u"5");
  EXPECT_EQ(std::dynamic_pointer_cast<ITextDescriptor>(Member(none, u"UserName"))->TextValue(), u"");
  TriggerFiles()->Add(u"src/a.c", u"1", u"ada", u"edit", u"first");
  TriggerFiles()->Add(u"src/b.c", u"2", u"bob", u"add", u"second");
  // Index 5 gave empty text while there were no trigger files. With two files, valid indexes are 0
  // and 1, and the error is raised inside select, before a member is read.
  try {
    select(u"5");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Invalid File index. The trigger files contains [2] items, the requested index [5] is invalid.");
  }
  // Text that is not a number selects the first file instead of raising an error.
  auto first = select(u"abc");
  EXPECT_EQ(std::dynamic_pointer_cast<ITextDescriptor>(Member(first, u"username"))->TextValue(), u"ada");
  EXPECT_EQ(first->ToString(), u"src/a.c");
  EXPECT_EQ(Expand(u"%ZBTriggerFiles.Count%"), u"2");
}

}  // namespace
}  // namespace taskelo

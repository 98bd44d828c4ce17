// The project model over the real action classes: a loaded project's action lists see their
// action trees (HasActions, counts, clones, ID repair), and new lists get a real root action.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "core/actions/root_action.h"
#include "core/builtin/run_action_list_action.h"
#include "core/init/core_init.h"
#include "core/project/application.h"
#include "core/project/project_interfaces.h"

namespace taskelo {
namespace {

// Two lists: "Default" runs "Sub" (named by its target ID) after a comment and a group, "Sub"
// is empty, and "Copy" carries the same target ID as "Sub".
const char* const kTreeProject = R"(project
begin
  name = Tree
  targets
  begin
    target
    begin
      name = Default
      targetid = {8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E11}
      trootaction
      begin
        action.comment
        begin
          description = "Note"
        end
        action.group
        begin
          description = "Steps"
          action.comment
          begin
            description = "Inner"
          end
        end
        action.target.execute
        begin
          actionlistid = "{C4D2A9F1-6B7E-4A3C-9D8F-0E1B2C3D4E22}"
        end
      end
    end
    target
    begin
      name = Sub
      targetid = {C4D2A9F1-6B7E-4A3C-9D8F-0E1B2C3D4E22}
      trootaction
      begin
      end
    end
    target
    begin
      name = Copy
      targetid = {C4D2A9F1-6B7E-4A3C-9D8F-0E1B2C3D4E22}
      trootaction
      begin
        action.comment
        begin
          description = "In the copy"
        end
      end
    end
  end
end
)";

const String kDefaultID = u"{8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E11}";
const String kSubID = u"{C4D2A9F1-6B7E-4A3C-9D8F-0E1B2C3D4E22}";

// Pre-order: the root, then every action below it.
void Walk(const IActionNodePtr& node, const std::function<void(const IActionNodePtr&)>& visit) {
  visit(node);
  for (int i = 0; i < node->GetChildActionCount(); ++i) Walk(node->GetChildAction(i), visit);
}

std::vector<String> Shape(const IActionNodePtr& root) {
  std::vector<String> out;
  Walk(root, [&](const IActionNodePtr& a) { out.push_back(a->InternalGetActionName() + u": " + a->GetDescription()); });
  return out;
}

class ProjectActionTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitCore();
    dir_ = std::filesystem::path(std::getenv("HOME")) / "project_action_tree";
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "tree.qxp5") << kTreeProject;
    app_ = NewApplicationInstance(false);
    app_->LoadProject(FromUTF8((dir_ / "tree.qxp5").string()), DontLoad, nullptr, false);
    project_ = app_->GetProject();
    lists_ = project_->GetActionLists();
  }
  std::filesystem::path dir_;
  IZBApplicationInstancePtr app_;
  IZBProjectPtr project_;
  ITargetCollectionPtr lists_;
};

TEST_F(ProjectActionTreeTest, ALoadedListSeesItsActions) {
  auto main = lists_->GetListByName(u"Default");
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(main->HasActions());
  EXPECT_TRUE(project_->GetProjectHasActions());
  EXPECT_EQ(main->GetActionCount(), 4);
  EXPECT_FALSE(lists_->GetListByName(u"Sub")->HasActions());
  // The root is the framework's root action, and the list's parameters are its namespace.
  auto root = std::dynamic_pointer_cast<TRootAction>(main->GetRootAction());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetVariableNameSpace(), std::dynamic_pointer_cast<IVariableNameSpace>(main->GetParameters()));
  auto inner = main->FindActionByDescription(u"Inner");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(main->FindActionByID(inner->GetObjectID()), inner);
  // A new list gets a root action of its own.
  auto added = lists_->AddNewActionList(u"Added");
  EXPECT_NE(std::dynamic_pointer_cast<TRootAction>(added->GetRootAction()), nullptr);
  EXPECT_FALSE(added->HasActions());
}

TEST_F(ProjectActionTreeTest, AClonedListHasTheSameTreeUnderFreshIDs) {
  auto main = lists_->GetListByName(u"Default");
  auto clone = main->Clone(nullptr, project_->GetVariables());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->GetTargetID(), kDefaultID);
  EXPECT_EQ(clone->GetListName(), u"Default");
  EXPECT_EQ(Shape(clone->GetRootAction()), Shape(main->GetRootAction()));
  std::set<String> ids;
  std::size_t nodes = 0;
  for (const auto& list : {main, clone})
    Walk(list->GetRootAction(), [&](const IActionNodePtr& a) {
      ids.insert(a->GetObjectID());
      ++nodes;
    });
  EXPECT_EQ(ids.size(), nodes) << "a clone shares an ID with its source";
  // Each copy still knows which action it was made from.
  auto inner = clone->FindActionByDescription(u"Inner");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(main->FindActionByID(inner->GetOriginalActionID())->GetDescription(), u"Inner");
  EXPECT_EQ(clone->FindActionByOriginalID(inner->GetOriginalActionID()), inner);
}

TEST_F(ProjectActionTreeTest, IDRepairRewritesRunActionListReferences) {
  const std::vector<String> messages = project_->ValidateProjectIDs();
  ASSERT_EQ(messages.size(), 1u);
  auto copy = lists_->GetListByName(u"Copy");
  const String newID = copy->GetTargetID();
  EXPECT_NE(newID, kSubID);
  EXPECT_EQ(messages[0], u"Duplicate target id [" + kSubID + u"] found. Updated to [" + newID +
                                  u"] so that it is unique.");
  EXPECT_EQ(lists_->GetListByTargetID(newID), copy);
  auto run = std::dynamic_pointer_cast<TRunActionListAction>(
      lists_->GetListByName(u"Default")->GetRootAction()->GetChildAction(2));
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->GetActionListID(), newID);
}

}  // namespace
}  // namespace taskelo

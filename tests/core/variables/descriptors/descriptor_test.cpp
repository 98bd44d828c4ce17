// The descriptor bases: the base's defaults, function descriptors, dynamic and root descriptors.
#include <gtest/gtest.h>

#include "core/variables/descriptors/descriptor_function.h"
#include "core/variables/descriptors/descriptor_integer.h"
#include "core/variables/descriptors/descriptor_root.h"
#include "core/variables/descriptors/descriptor_text.h"

namespace taskelo {
namespace {

// A named dynamic descriptor, as the root merges them.
class THierarchical : public TDynamicDescriptor, public virtual IHierarchicalDescriptor {
 public:
  // The name lives in this object, apart from the key a parent registers it under, so a test can
  // make the two differ.
  explicit THierarchical(String name) : FName(std::move(name)) {}
  String GetName() override { return FName; }
  void SetName(const String& value) override { FName = value; }
  const char16_t* ClassName() const noexcept override { return u"THierarchical"; }

 private:
  String FName;
};

std::shared_ptr<THierarchical> Named(const String& name) { return std::make_shared<THierarchical>(name); }

String MemberText(const IDescriptorPtr& d, const String& name) {
  IDescriptorPtr member;
  if (!d->TryGetMember(name, member)) return u"<none>";
  return member->ToString();
}

TEST(BaseDescriptor, DefaultsAndHasMemberIgnoringCase) {
  const IDescriptorPtr number = TIntegerDescriptor::Create(7);
  EXPECT_EQ(number->GetDescription(), u"");
  EXPECT_EQ(number->GetReturnTypeName(), u"integer");
  // An integer has no members, and asking for one, even by an empty name, answers false instead of
  // raising.
  EXPECT_FALSE(number->HasMember(u"Length"));
  EXPECT_FALSE(number->HasMember(u""));
  EXPECT_EQ(number->ToString(), u"7");

  const IDescriptorPtr text = TTextDescriptor::Create(u"abc");
  EXPECT_TRUE(text->HasMember(u"length"));
  EXPECT_TRUE(text->HasMember(u"SUBSTRING"));
  EXPECT_FALSE(text->HasMember(u"Dummy"));  // accepted by TryGetMember, but not listed
  IDescriptorPtr dummy;
  EXPECT_TRUE(text->TryGetMember(u"dummy", dummy));
}

TEST(DynamicDescriptor, EmptyValueTextNamesTheClass) {
  auto d = std::make_shared<TDynamicDescriptor>();
  EXPECT_TRUE(d->GetValue().IsEmpty());
  // The placeholder is built from the class name, so a derived class shows its own: a root without
  // a value gives "Empty TRootDescriptor descriptor".
  EXPECT_EQ(d->ToString(), u"Empty TDynamicDescriptor descriptor");
  EXPECT_EQ(d->GetObjectTypeName(), u"object");
  // An empty text is a value, not the empty state.
  EXPECT_EQ(TTextDescriptor::Create(u"")->ToString(), u"");
}

TEST(DynamicDescriptor, MembersIgnoreCaseAndTheLaterRegistrationWins) {
  auto d = std::make_shared<TDynamicDescriptor>();
  d->RegisterMember(u"Alpha", TTextDescriptor::Create(u"first"));
  d->RegisterMember(u"beta", TTextDescriptor::Create(u"b"));
  // The key differs from "Alpha" only in case, so this replaces the descriptor but keeps the first
  // spelling: the names stay Alpha and beta, while the value becomes "second".
  d->RegisterMember(u"ALPHA", TTextDescriptor::Create(u"second"));
  EXPECT_EQ(d->GetMemberNames(), (std::vector<String>{u"Alpha", u"beta"}));
  EXPECT_TRUE(d->HasMember(u"alpha"));
  EXPECT_EQ(MemberText(d, u"aLPHA"), u"second");
  EXPECT_FALSE(d->HasMember(u"gamma"));
  // The variable starts with a stale descriptor so that the check for null below proves a failed
  // lookup clears its out parameter.
  IDescriptorPtr none = TTextDescriptor::Create(u"stale");
  EXPECT_FALSE(d->TryGetMember(u"gamma", none));
  EXPECT_EQ(none, nullptr);
  EXPECT_THROW(d->RegisterMember(u"nil", nullptr), EArgumentNilException);
}

TEST(DynamicDescriptor, ValueComesFromTheDefaultMember) {
  auto d = std::make_shared<TDynamicDescriptor>(u"name");
  EXPECT_TRUE(d->GetValue().IsEmpty());  // named but not registered
  // The default member is looked up on reading and ignoring case: "name" was set before any such
  // member existed, and registering NAME is enough to give the object a value.
  d->RegisterMember(u"NAME", TTextDescriptor::Create(u"the value"));
  EXPECT_EQ(d->ToString(), u"the value");
  // An empty name switches the default member off. NAME stays registered, yet the object's value
  // is empty again.
  d->SetDefaultMember(u"");
  EXPECT_EQ(d->GetDefaultMember(), u"");
  EXPECT_TRUE(d->GetValue().IsEmpty());
}

TEST(FunctionDescriptor, EveryReadRunsTheFunctionWithTheLatestParameters) {
  const IDescriptorPtr parent = TTextDescriptor::Create(u"p");
  int calls = 0;
  IDescriptorPtr seenParent;
  // The function joins its parameters, each followed by ";", and counts its runs. It captures the
  // locals by reference, so they must outlive every read of f.
  auto f = TFunctionDescriptor::Create(parent, u"string", [&](const IDescriptorPtr& p, const std::vector<String>& params) {
    ++calls;
    seenParent = p;
    String joined;
    for (const String& s : params) joined += s + u";";
    return TDescriptorValue(joined);
  });
  EXPECT_EQ(f->GetObjectTypeName(), u"string");
  EXPECT_EQ(f->GetReturnTypeName(), u"string");
  // No parameters have been set yet, so the joined text is empty. This read still counts as the
  // first run.
  EXPECT_EQ(f->ToString(), u"");
  f->SetParameters({u"a", u"b"});
  EXPECT_EQ(f->GetValue().AsString(), u"a;b;");
  // SetParameters replaces the earlier list and does not append to it: the result is "c;", not
  // "a;b;c;".
  f->SetParameters({u"c"});
  EXPECT_EQ(f->GetValue().AsString(), u"c;");
  // The three runs are the ToString and the two GetValue calls. Setting parameters and asking for
  // type names run nothing.
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(seenParent, parent);
}

TEST(FunctionDescriptor, TextResultsOfferTheTextMembers) {
  // Two spaces, ten characters and two spaces make the length of 14 checked below; without the
  // outer spaces it is 10.
  String result = u"  Mixed Case  ";
  auto f = TFunctionDescriptor::Create(nullptr, u"string",
                                       [&](const IDescriptorPtr&, const std::vector<String>&) { return TDescriptorValue(result); });
  IDescriptorPtr length;
  ASSERT_TRUE(f->TryGetMember(u"length", length));
  EXPECT_EQ(length->GetObjectTypeName(), u"float");  // a text's own Length is an integer
  EXPECT_EQ(length->ToString(), u"14");

  // Calls chain: ToUpper, then Trim, then Length, each on the previous result.
  IDescriptorPtr upper, trimmed, trimmedLength;
  ASSERT_TRUE(f->TryGetMember(u"ToUpper", upper));
  ASSERT_TRUE(upper->TryGetMember(u"Trim", trimmed));
  EXPECT_EQ(trimmed->ToString(), u"MIXED CASE");
  ASSERT_TRUE(trimmed->TryGetMember(u"Length", trimmedLength));
  EXPECT_EQ(trimmedLength->ToString(), u"10");
  // Length at the end of the chain is a plain value that takes no parameters, unlike ToUpper and
  // Trim before it.
  EXPECT_EQ(Supports<IFunctionDescriptor>(trimmedLength), nullptr);

  IDescriptorPtr contains;
  EXPECT_FALSE(f->TryGetMember(u"Contains", contains));  // not a member of function results
  EXPECT_EQ(f->GetMemberNames().size(), 7u);
}

TEST(FunctionDescriptor, ResultsThatAreNotTextHaveNoMembers) {
  // The members of a function result depend on the value it returns, so a 64-bit integer offers
  // neither Length nor ToUpper.
  auto f = TFunctionDescriptor::Create(nullptr, u"integer",
                                       [](const IDescriptorPtr&, const std::vector<String>&) { return TDescriptorValue(std::int64_t{5}); });
  IDescriptorPtr member;
  EXPECT_FALSE(f->TryGetMember(u"Length", member));
  EXPECT_FALSE(f->TryGetMember(u"ToUpper", member));
  EXPECT_TRUE(f->HasMember(u"ToUpper"));  // still listed for editors
}

TEST(FunctionDescriptor, StringFunctionsPassAResultThatStoppedBeingTextThrough) {
  // The function reads this flag at each run, so the same descriptor can change the type of its
  // result after ToUpper was taken from it.
  bool asText = true;
  auto f = TFunctionDescriptor::Create(nullptr, u"string", [&](const IDescriptorPtr&, const std::vector<String>&) {
    return asText ? TDescriptorValue(u"abc") : TDescriptorValue(std::int64_t{42});
  });
  IDescriptorPtr upper;
  ASSERT_TRUE(f->TryGetMember(u"ToUpper", upper));
  EXPECT_EQ(upper->ToString(), u"ABC");
  asText = false;
  // The ToUpper descriptor holds no snapshot: it runs the function again, finds an integer and
  // hands it on with its type unchanged.
  EXPECT_EQ(upper->GetValue().VarType(), varInt64);
  EXPECT_EQ(upper->ToString(), u"42");
}

TEST(MemberChain, EachNameIsLookedUpOnTheDescriptorBefore) {
  auto root = std::make_shared<TRootDescriptor>(u"name");
  auto object = std::make_shared<TDynamicDescriptor>();
  object->RegisterMember(u"Title", TTextDescriptor::Create(u"Hello World"));
  root->RegisterMember(u"Obj", object);

  IDescriptorPtr d = root;
  // Here d is both the descriptor asked and the one that receives the answer, so each step
  // replaces it. The earlier descriptors stay alive because root and object still hold them.
  for (const char16_t* name : {u"obj", u"title", u"substring"}) ASSERT_TRUE(d->TryGetMember(name, d)) << ToUTF8(name);
  // This is another interface of the same object, so parameters set through f take effect when d
  // is read.
  auto f = Supports<IFunctionDescriptor>(d);
  ASSERT_NE(f, nullptr);
  // Positions count from 1: in "Hello World" the W is character 7, and five characters from there
  // give "World".
  f->SetParameters({u"7", u"5"});
  EXPECT_EQ(d->ToString(), u"World");
  EXPECT_FALSE(root->TryGetMember(u"Missing", d));
}

TEST(RootDescriptor, AddInHierarchyRegistersANewName) {
  auto root = std::make_shared<TRootDescriptor>(u"name");
  auto tree = Named(u"Tools");
  tree->RegisterMember(u"Path", TTextDescriptor::Create(u"/opt"));
  // No key is passed: the root registers the tree under the tree's own GetName, and the lookup
  // below ignores case.
  root->AddInHierarchy(tree);
  IDescriptorPtr found;
  ASSERT_TRUE(root->TryGetMember(u"tools", found));
  // The root holds the very object that was added, not a copy, so later changes to the tree show
  // through the root.
  EXPECT_EQ(found, tree);
  EXPECT_THROW(root->AddInHierarchy(nullptr), EArgumentNilException);
}

TEST(RootDescriptor, AddInHierarchyMergesIntoAnExistingDynamicMember) {
  auto root = std::make_shared<TRootDescriptor>(u"name");
  auto existing = std::make_shared<TDynamicDescriptor>();
  existing->RegisterMember(u"Keep", TTextDescriptor::Create(u"kept"));
  existing->RegisterMember(u"Replace", TTextDescriptor::Create(u"old"));
  auto existingChild = std::make_shared<TDynamicDescriptor>();
  existingChild->RegisterMember(u"Deep", TTextDescriptor::Create(u"deep-old"));
  existing->RegisterMember(u"Child", existingChild);
  root->RegisterMember(u"Tools", existing);

  // The name differs from the registered "Tools" only in case and must still find it, so that this
  // is a merge and not a second member.
  auto incoming = Named(u"TOOLS");
  incoming->RegisterMember(u"replace", TTextDescriptor::Create(u"new"));
  incoming->RegisterMember(u"Added", TTextDescriptor::Create(u"added"));
  auto incomingChild = Named(u"Child");
  incomingChild->RegisterMember(u"Deep", TTextDescriptor::Create(u"deep-new"));
  incomingChild->RegisterMember(u"Deeper", TTextDescriptor::Create(u"deeper"));
  incoming->RegisterMember(u"AnyKey", incomingChild);  // merged under its own name, Child
  root->AddInHierarchy(incoming);

  IDescriptorPtr tools;
  ASSERT_TRUE(root->TryGetMember(u"Tools", tools));
  // The merge changes the existing descriptor in place, so pointers taken to it earlier stay
  // valid.
  EXPECT_EQ(tools, existing);
  // A member that the incoming tree lacks survives the merge.
  EXPECT_EQ(MemberText(tools, u"Keep"), u"kept");
  EXPECT_EQ(MemberText(tools, u"Replace"), u"new");
  EXPECT_EQ(MemberText(tools, u"Added"), u"added");
  EXPECT_EQ(MemberText(tools, u"AnyKey"), u"<none>");
  // Reading through the old child pointer shows that the merge went down into the child and did
  // not put the incoming one in its place.
  EXPECT_EQ(MemberText(existingChild, u"Deep"), u"deep-new");
  EXPECT_EQ(MemberText(existingChild, u"Deeper"), u"deeper");
}

TEST(RootDescriptor, AddInHierarchyLeavesAMemberThatIsNotDynamic) {
  auto root = std::make_shared<TRootDescriptor>(u"name");
  const IDescriptorPtr text = TTextDescriptor::Create(u"plain");
  root->RegisterMember(u"Tools", text);
  auto incoming = Named(u"Tools");
  incoming->RegisterMember(u"Path", TTextDescriptor::Create(u"/opt"));
  // The names match, but a text cannot take members, so the call leaves it as it is, drops the
  // incoming tree and raises nothing.
  root->AddInHierarchy(incoming);
  EXPECT_EQ(MemberText(root, u"Tools"), u"plain");
  // The root's default member is "name", which was never registered, so the root itself has no
  // value.
  EXPECT_EQ(root->ToString(), u"Empty TRootDescriptor descriptor");
}

TEST(RootDescriptor, AHierarchyThatContainsItselfIsRefused) {
  auto root = std::make_shared<TRootDescriptor>(u"name");
  auto existing = std::make_shared<TDynamicDescriptor>();
  existing->RegisterMember(u"Loop", existing);
  root->RegisterMember(u"Loop", existing);
  auto incoming = Named(u"Loop");
  // Both sides need the loop: each level then finds a dynamic "Loop" in the existing and in the
  // incoming tree, and the merge would descend without end if it were not refused.
  incoming->RegisterMember(u"Loop", incoming);
  EXPECT_THROW(root->AddInHierarchy(incoming), Exception);
  // Break the cycles so the test leaves nothing behind.
  existing->RegisterMember(u"Loop", TTextDescriptor::Create(u""));
  incoming->RegisterMember(u"Loop", TTextDescriptor::Create(u""));
}

}  // namespace
}  // namespace taskelo

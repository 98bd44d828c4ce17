/*
 * Checks that Supports<T> gives the same pointer as dynamic_cast, including null where the object
 * is not a T. Answers are remembered and shared by the threads, so the tests ask repeatedly, from
 * different starting subobjects, after ForgetAll and from several threads at once. The yardstick
 * is a direct dynamic_cast or a subobject address found with static_cast.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/base/interface.h"

namespace taskelo {
namespace {

// Virtual inheritance gives an object a single IInterface however many interfaces it implements.
// With two copies, converting a TSquare pointer to IInterface would be ambiguous.
class IShape : public virtual IInterface {
 public:
  virtual int Corners() const = 0;
};
class INamed : public virtual IInterface {
 public:
  virtual String Name() const = 0;
};
class IColoured : public virtual IInterface {
 public:
  virtual int Colour() const = 0;
};

class TSquare : public IShape, public INamed {
 public:
  int Corners() const override { return 4; }
  String Name() const override { return u"square"; }
};
class TRedSquare : public TSquare, public IColoured {
 public:
  int Colour() const override { return 0xFF0000; }
};
class TCircle : public IShape {
 public:
  int Corners() const override { return 0; }
};

// A class with two distinct subobjects of one (non-virtual) class: which one a pointer names
// decides a down-cast's answer, so remembered answers must tell them apart.
struct TBase {
  virtual ~TBase() = default;
};
struct TItem : TBase {};
struct TLeft : TItem {};
struct TRight : TItem {};
// TItem and TBase both occur twice in it, so a TPair pointer must first become a TLeft or TRight
// pointer before it can be turned into either.
struct TPair : TLeft, TRight {};

TEST(InterfaceCast, AnswersAsDynamicCastTheFirstTimeAndEveryTimeAfter) {
  // The circle has neither a name nor a colour, so it covers the null answers; the last entry
  // covers a null input.
  const std::shared_ptr<IInterface> objects[] = {std::make_shared<TSquare>(), std::make_shared<TRedSquare>(),
                                                 std::make_shared<TCircle>(), nullptr};
  // The first round makes the answers; the later ones meet those already remembered.
  for (int round = 0; round < 3; ++round)
    for (const auto& obj : objects) {
      EXPECT_EQ(Supports<IShape>(obj).get(), dynamic_cast<IShape*>(obj.get()));
      EXPECT_EQ(Supports<INamed>(obj).get(), dynamic_cast<INamed*>(obj.get()));
      EXPECT_EQ(Supports<IColoured>(obj).get(), dynamic_cast<IColoured*>(obj.get()));
      // The target may be a class as well as an interface.
      EXPECT_EQ(Supports<TSquare>(obj).get(), dynamic_cast<TSquare*>(obj.get()));
      // From another interface of the same object: a different starting subobject.
      if (auto shape = Supports<IShape>(obj)) {
        EXPECT_EQ(Supports<INamed>(shape).get(), dynamic_cast<INamed*>(shape.get()));
        EXPECT_EQ(Supports<IColoured>(shape).get(), dynamic_cast<IColoured*>(shape.get()));
      }
    }
  auto red = Supports<IColoured>(objects[1]);
  ASSERT_TRUE(red);
  EXPECT_EQ(red->Colour(), 0xFF0000);
  // With an owner of its own, red would count 1; sharing makes both counts 2.
  EXPECT_EQ(red.use_count(), objects[1].use_count());  // shares the object's ownership
  std::shared_ptr<const IShape> constShape = Supports<const IShape>(std::shared_ptr<const IInterface>(objects[0]));
  EXPECT_EQ(constShape->Corners(), 4);
}

TEST(InterfaceCast, TellsApartTwoSubobjectsOfOneClass) {
  auto pair = std::make_shared<TPair>();
  TItem* leftItem = static_cast<TLeft*>(pair.get());
  TItem* rightItem = static_cast<TRight*>(pair.get());
  ASSERT_NE(leftItem, rightItem);
  // The aliasing constructor shares ownership of the whole pair while pointing at the chosen
  // subobject.
  std::shared_ptr<TBase> left(pair, leftItem), right(pair, rightItem);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Supports<TItem>(left).get(), leftItem);
    // Asked right after left, with the same object type, pointer type and target. The two differ
    // in the place inside the object alone, so an answer remembered by types would wrongly give
    // leftItem.
    EXPECT_EQ(Supports<TItem>(right).get(), rightItem);
    EXPECT_EQ(Supports<TRight>(left).get(), static_cast<TRight*>(pair.get()));  // across, through TPair
  }
}

TEST(InterfaceCast, EachThreadAndAForgottenCacheAnswerTheSame) {
  std::shared_ptr<IShape> shape = std::make_shared<TRedSquare>();
  INamed* expected = dynamic_cast<INamed*>(shape.get());
  EXPECT_EQ(Supports<INamed>(shape).get(), expected);
  interface_cast::ForgetAll();
  EXPECT_EQ(Supports<INamed>(shape).get(), expected);
  INamed* fromThread = nullptr;
  // The thread is joined within the statement, so its write to fromThread comes before the read
  // below.
  std::thread([&] { fromThread = Supports<INamed>(shape).get(); }).join();
  EXPECT_EQ(fromThread, expected);
}

// The answers are shared by all threads: casts racing with each other's first answers and with
// ForgetAll must each still get what dynamic_cast says, never a mix of two keys' answers.
TEST(InterfaceCast, ThreadsCastingAtOnceWhileTheAnswersAreForgotten) {
  // The threads share this array without changing it, so the casts need no lock around it.
  const std::shared_ptr<IInterface> objects[] = {std::make_shared<TSquare>(), std::make_shared<TRedSquare>(),
                                                 std::make_shared<TCircle>()};
  std::atomic<bool> done{false};
  // The casting threads count mismatches here, and the main thread checks the total once they have
  // ended.
  std::atomic<int> wrong{0};
  std::thread forgetter([&] {
    while (!done.load()) {
      interface_cast::ForgetAll();
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> casters;
  // Six threads with 3000 rounds over three objects and four casts make 216000 comparisons.
  for (int t = 0; t < 6; ++t)
    casters.emplace_back([&] {
      for (int round = 0; round < 3000; ++round)
        for (const auto& obj : objects) {
          if (Supports<IShape>(obj).get() != dynamic_cast<IShape*>(obj.get())) ++wrong;
          if (Supports<INamed>(obj).get() != dynamic_cast<INamed*>(obj.get())) ++wrong;
          if (Supports<IColoured>(obj).get() != dynamic_cast<IColoured*>(obj.get())) ++wrong;
          if (Supports<TSquare>(obj).get() != dynamic_cast<TSquare*>(obj.get())) ++wrong;
        }
    });
  for (auto& t : casters) t.join();
  // Set after the casters have been joined, so the forgetting goes on for as long as they cast.
  done.store(true);
  forgetter.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace taskelo

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "../foundation/utils/temp_dir.h"
#include "core/base/io/path.h"
#include "core/logging/log_archive.h"
#include "core/logging/log_receiver.h"
#include "run_events.h"

namespace taskelo {
namespace {

using utils_test::TempDir;

class ReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    archive_ = std::make_shared<TZBLogArchive>();
    ASSERT_TRUE(archive_->Open(dir_.UFile("r.log5"), false, {}));
    channel_ = TMessageChannelFactory::CreateChannel();
    receiver_ = std::make_shared<TZBLogReceiver>(channel_, [this] { return disable_.load(); });
    receiver_->SetArchive(archive_);
  }
  // Everything posted before this has been handled when it returns.
  void Drain() {
    String marker = NewGUIDString();
    channel_->GetQueue().Send(TCoreBuildExportLogMessage(marker));
    // Each run end handled meanwhile ends a wait early; the marker comes after them all.
    for (int i = 0; i < 1000 && !receiver_->WaitForExportReadyOrStop(marker, {}); ++i) {
    }
  }

  TempDir dir_;
  std::atomic<bool> disable_{false};
  std::shared_ptr<TZBLogArchive> archive_;
  std::shared_ptr<IMessageChannel> channel_;
  std::shared_ptr<TZBLogReceiver> receiver_;
};

TEST_F(ReceiverTest, ARunLandsInTheArchive) {
  logging_test::TSampleRun run;
  run.Post(channel_->GetQueue());
  Drain();
  EXPECT_TRUE(receiver_->GetFinished());
  auto item = std::dynamic_pointer_cast<IZBBuildHistoryItemPrivate>(archive_->GetLatestBuildHistoryItem());
  ASSERT_TRUE(item);
  EXPECT_EQ(item->GetBuildTitle(), u"Sample");
  EXPECT_FALSE(item->GetResult());
  EXPECT_EQ(item->GetTotalActions(), 2);
  EXPECT_EQ(item->GetErrorActions(), 1);
  auto lists = item->GetLogItems(item->GetLogID(), false);
  ASSERT_EQ(lists->GetCount(), 1);
  EXPECT_FALSE(lists->GetLogItem(0)->GetResult());
  auto actions = item->GetLogItems(lists->GetLogItem(0)->GetLogID(), false);
  ASSERT_EQ(actions->GetCount(), 2);
  EXPECT_EQ(actions->GetLogItem(0)->GetLogTitle(), u"Copy <files> & more");
  EXPECT_EQ(actions->GetLogItem(0)->GetActionType(), u"TStep");
  EXPECT_EQ(item->GetMessagesForLogItem(actions->GetLogItem(0)->GetLogID())->GetCount(), 4);
}

TEST_F(ReceiverTest, DisabledSavingWritesNothingButFinishes) {
  disable_ = true;
  logging_test::TSampleRun().Post(channel_->GetQueue());
  Drain();
  EXPECT_TRUE(receiver_->GetFinished());
  EXPECT_EQ(archive_->GetLogCount(), 0);
}

TEST_F(ReceiverTest, ExportWaits) {
  auto q = channel_->GetQueue();
  q.Send(TCoreBuildStartMessage(u"t", u"", u"", false, false));
  // Two requests of one action before one wait: the first wait takes one, the second returns at once.
  q.Send(TCoreBuildExportLogMessage(u"A"));
  q.Send(TCoreBuildExportLogMessage(u"A"));
  EXPECT_TRUE(receiver_->WaitForExportReadyOrStop(u"A", {}));
  EXPECT_TRUE(receiver_->WaitForExportReadyOrStop(u"A", {}));
  // A request with no action only wakes; a wait for an action that never asks ends with the run.
  q.Send(TCoreBuildExportLogMessage(u""));
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    receiver_->WaitForExportReady(u"B");
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(returned.load());
  q.Send(TCoreBuildEndMessage(u"", 0, true, false));
  waiter.join();
  EXPECT_TRUE(returned.load());
  // A caller's stop ends a wait too: one asked before, or one that comes while the wait sleeps
  // and wakes it.
  EXPECT_FALSE(receiver_->WaitForExportReadyOrStop(u"C", [] { return true; }));
  std::atomic<bool> stop{false};
  std::atomic<bool> stopped{false};
  std::thread stoppable([&] {
    EXPECT_FALSE(receiver_->WaitForExportReadyOrStop(u"C", [&] { return stop.load(); }));
    stopped = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop = true;
  receiver_->WakeWaiters();
  stoppable.join();
  EXPECT_TRUE(stopped.load());
  // The run end dropped pending flags.
  q.Send(TCoreBuildExportLogMessage(u"D"));
  q.Send(TCoreBuildEndMessage(u"", 0, true, false));
  Drain();
  EXPECT_FALSE(receiver_->WaitForExportReadyOrStop(u"D", [] { return true; }));
}

TEST_F(ReceiverTest, AFailedWriteIsReportedNotRecovered) {
  std::mutex m;
  std::vector<String> errors;
  channel_->SetOnError([&](const String& e) {
    std::lock_guard g(m);
    errors.push_back(e);
  });
  auto q = channel_->GetQueue();
  q.Send(TCoreBuildStartMessage(u"t", u"", u"", false, false));
  // An action whose parent action was never started.
  q.Send(TCoreActionStartMessage(NewGUIDString(), 1, 0, u"T", u"N", u"", u"x", u"", bsRunning, false,
                                 NewGUIDString(), 1, NewGUIDString(), u"", 1, false, false));
  q.Send(TCoreBuildEndMessage(u"", 0, true, false));
  Drain();
  {
    std::lock_guard g(m);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(u"Unable to find parent id of action"), String::npos);
  }
  EXPECT_FALSE(FileExists(dir_.UFile("r.1.log5")));  // the file is not renamed away
  EXPECT_TRUE(receiver_->GetFinished());
  EXPECT_EQ(archive_->GetLogCount(), 1);
  EXPECT_FALSE(archive_->GetBuildRunning());
}

TEST_F(ReceiverTest, ReadersOnOtherThreadsDuringARun) {
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      if (auto item = std::dynamic_pointer_cast<IZBBuildHistoryItemPrivate>(archive_->GetLatestBuildHistoryItem())) {
        if (auto lists = item->GetLogItems(item->GetLogID(), true)) reads += lists->GetCount();
        TStringList ids;
        archive_->GetBuildHistoryIDs(true, ids, true);
      }
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 20; ++i) logging_test::TSampleRun().Post(channel_->GetQueue());
  Drain();
  done = true;
  reader.join();
  EXPECT_EQ(archive_->GetLogCount(), 20);
}

}  // namespace
}  // namespace taskelo

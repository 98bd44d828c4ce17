// The run log's write path: a run of 100,000 actions with two messages each, posted by a
// worker thread (as the engine posts them, so back-pressure applies) through the receiver into
// the archive; beside it the same rows written with raw SQLite prepared statements in the same
// transaction pattern (one commit every 2000 ms and one at the end). Counters: rows per second
// and the back-pressure stalls the sender met.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/base/date_time.h"
#include "core/base/interface.h"
#include "core/foundation/messaging/messages.h"
#include "core/foundation/messaging/messaging.h"
#include "core/foundation/messaging/messaging_internal.h"
#include "core/logging/log_archive.h"
#include "core/logging/log_receiver.h"
#include "core/logging/nexus_table_generator.h"

namespace taskelo {
namespace {

// Times the same synthetic run written in two ways. In the first, a worker thread sends start,
// status and end messages into a channel, and the receiver attached to it stores them in an
// archive. In the second, one thread inserts and updates the corresponding rows through SQLite
// directly. Both take their identifiers from one shared set and start each pass on a fresh file,
// prepared while the clock is paused, so the difference lies in the path to the database.
constexpr int kActions = 100000;

// Identifiers are made once, in both string forms, so neither side pays for generating or
// converting action IDs while timed. Actions8[i] is the UTF-8 form of Actions[i].
struct TIds {
  String List = NewGUIDString();
  std::vector<String> Actions;
  std::vector<std::string> Actions8;
  TIds() {
    for (int i = 0; i < kActions; ++i) {
      Actions.push_back(NewGUIDString());
      Actions8.push_back(ToUTF8(Actions.back()));
    }
  }
};

const TIds& Ids() {
  static const TIds ids;
  return ids;
}

std::string TempFile(const char* name) {
  auto dir = std::filesystem::temp_directory_path() / "taskelo-logging-bench";
  std::filesystem::create_directories(dir);
  std::string file = (dir / name).string();
  // SQLite's side files go with the database; a leftover journal or WAL must not meet a new file
  // of the same name.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(file + suffix);
  return file;
}

void BM_ReceiverWritePath(benchmark::State& state) {
  const TIds& ids = Ids();
  std::uint64_t stalls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string file = TempFile("receiver.log5");
    auto archive = std::make_shared<TZBLogArchive>();
    if (!archive->Open(FromUTF8(file), false, {})) state.SkipWithError("open failed");
    auto channel = TMessageChannelFactory::CreateChannel();
    auto receiver = std::make_shared<TZBLogReceiver>(channel, nullptr);
    receiver->SetArchive(archive);
    // The count is not tied to this channel, so each pass adds only the difference from its own
    // start.
    std::uint64_t before = TMessagingControl::PushbackCount();
    state.ResumeTiming();

    std::thread runner([&] {
      auto q = channel->GetQueue();
      const String& list = ids.List;
      q.Send(TCoreBuildStartMessage(u"bench", u"", u"bench", false, false));
      q.Send(TCoreActionListStartMessage(list, list, 1, u"Main", u"", 0, false));
      for (int i = 0; i < kActions; ++i) {
        const String& a = ids.Actions[static_cast<std::size_t>(i)];
        q.Send(TCoreActionStartMessage(a, 1, 0, u"TStep", u"Step", u"", u"Step title", a, bsRunning, false, u"", 0,
                                       list, list, 1, false, false));
        q.Send(TCoreActionStatusMessage(a, 1, u"TStep", list, list, 1, Information, u"first message line", false,
                                        false));
        q.Send(TCoreActionStatusMessage(a, 1, u"TStep", list, list, 1, Warning, u"second message line", false,
                                        false));
        q.Send(TCoreActionEndMessage(a, 1, u"Step title", a, bsCompleted, true, msNone, u"", 0, list, list, 1, false));
      }
      q.Send(TCoreActionListEndMessage(list, list, 1, u"Main", false, true));
      q.Send(TCoreBuildEndMessage(u"", 0, true, false));
      q.Send(TCoreBuildExportLogMessage(u"bench-done"));
    });
    runner.join();
    // Joining the runner only shows that everything was sent. The export marker is the last
    // message, so waiting for it keeps the receiver's remaining work inside the timed part.
    while (!receiver->WaitForExportReadyOrStop(u"bench-done", {})) {
    }

    state.PauseTiming();
    stalls += TMessagingControl::PushbackCount() - before;
    if (archive->GetLatestBuildHistoryItem()->GetTotalActions() != kActions) state.SkipWithError("rows missing");
    receiver.reset();
    archive.reset();
    state.ResumeTiming();
  }
  state.counters["actions/s"] = benchmark::Counter(static_cast<double>(kActions) * state.iterations(),
                                                   benchmark::Counter::kIsRate);
  state.counters["stalls"] = static_cast<double>(stalls) / static_cast<double>(state.iterations());
}
// Real time is used because much of the work happens outside the benchmark's own thread, whose
// processor time would miss it.
BENCHMARK(BM_ReceiverWritePath)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The peer: the same rows with prepared statements, committing on the same rule.
struct TRaw {
  sqlite3* db = nullptr;
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
    return st;
  }
  // Steps the statement to its end and resets it, so it can be bound and run again. A reset keeps
  // the old bindings, so callers rebind whatever changes.
  static void Run(sqlite3_stmt* st) {
    while (sqlite3_step(st) == SQLITE_ROW) {
    }
    sqlite3_reset(st);
  }
  void Exec(const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
};

void BM_RawSQLiteWritePath(benchmark::State& state) {
  const TIds& ids = Ids();
  for (auto _ : state) {
    state.PauseTiming();
    std::string file = TempFile("raw.log5");
    {
      // The scope ends this database object before the raw connection opens the file. The
      // statements below rely on the tables created here.
      TDBDatabase build;
      BuildDatabase(build, FromUTF8(file));
    }
    state.ResumeTiming();

    TRaw r;
    sqlite3_open_v2(file.c_str(), &r.db, SQLITE_OPEN_READWRITE, nullptr);
    // Exclusive locking comes before WAL so that SQLite can keep the WAL index in process memory
    // instead of a shared-memory file. Both are set before the first transaction, since the
    // journal mode cannot change inside one.
    r.Exec("PRAGMA locking_mode=EXCLUSIVE");
    r.Exec("PRAGMA journal_mode=WAL");
    r.Exec("PRAGMA synchronous=NORMAL");
    auto insertAction = r.Prepare(
        "INSERT INTO \"raw\" (BuildID, ActionID, OriginalActionID, Instance, ParentID, LogType, Result, StartTime,"
        " ItemName, ActionName, ActionType, Status, Hidden) VALUES (?, ?, ?, 1, ?, 3, 1, ?, 'Step title', 'Step',"
        " 'TStep', 3, 0)");
    auto insertMessage = r.Prepare("INSERT INTO \"raw:ZBMessages\" (ParentID, Message, Tag) VALUES (?, ?, ?)");
    auto endAction = r.Prepare("UPDATE \"raw\" SET EndTime = ?, Result = 1, Status = 5 WHERE LogID = ? AND LogType = 3");
    std::string build = ToUTF8(NewGUIDString());
    TDateTime now = Now();
    auto text = [](sqlite3_stmt* st, int i, const std::string& s) {
      // SQLITE_STATIC means SQLite keeps the pointer without copying, so each bound string must
      // stay alive and unchanged until its statement has run.
      sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
    };
    auto runRow = r.Prepare("INSERT INTO \"raw\" (BuildID, LogType, StartTime, ItemName, Result) VALUES (?, 1, ?, 'bench', 1)");
    text(runRow, 1, build);
    sqlite3_bind_double(runRow, 2, now);
    TRaw::Run(runRow);
    // Row IDs chain the levels: the run's becomes the list's ParentID, and the list's becomes that
    // of each action.
    sqlite3_int64 runID = sqlite3_last_insert_rowid(r.db);
    r.Exec("BEGIN IMMEDIATE");
    auto listRow = r.Prepare(
        "INSERT INTO \"raw\" (BuildID, ActionID, ParentID, LogType, StartTime, ItemName, Instance, Result) VALUES (?, ?, ?, 2, ?, 'Main', 1, 1)");
    std::string list = ToUTF8(ids.List);
    text(listRow, 1, build);
    text(listRow, 2, list);
    sqlite3_bind_int64(listRow, 3, runID);
    sqlite3_bind_double(listRow, 4, now);
    TRaw::Run(listRow);
    sqlite3_int64 listID = sqlite3_last_insert_rowid(r.db);
    const std::string m1 = "first message line", m2 = "second message line";
    auto last = std::chrono::steady_clock::now();
    for (int i = 0; i < kActions; ++i) {
      const std::string& a = ids.Actions8[static_cast<std::size_t>(i)];
      text(insertAction, 1, build);
      text(insertAction, 2, a);
      text(insertAction, 3, a);
      sqlite3_bind_int64(insertAction, 4, listID);
      sqlite3_bind_double(insertAction, 5, Now());
      TRaw::Run(insertAction);
      // Read before the messages are inserted, because each insert replaces the connection's last
      // row ID. It serves as the messages' parent and as the key of the closing update.
      sqlite3_int64 logID = sqlite3_last_insert_rowid(r.db);
      for (int k = 0; k < 2; ++k) {
        sqlite3_bind_int64(insertMessage, 1, logID);
        text(insertMessage, 2, k ? m2 : m1);
        sqlite3_bind_int(insertMessage, 3, k ? 2 : 0);
        TRaw::Run(insertMessage);
      }
      sqlite3_bind_double(endAction, 1, Now());
      sqlite3_bind_int64(endAction, 2, logID);
      TRaw::Run(endAction);
      auto t = std::chrono::steady_clock::now();
      // Checked only after a whole action, so its insert, messages and update share one
      // transaction. With the last commit at 0 ms, an action ending at 1990 ms stays in the open
      // transaction, while one ending at 2001 ms commits it and restarts the interval from there.
      if (t - last > std::chrono::milliseconds(2000)) {
        r.Exec("COMMIT");
        r.Exec("BEGIN IMMEDIATE");
        last = t;
      }
    }
    r.Exec("COMMIT");
    // Statements are finalized first, since sqlite3_close refuses to close a connection that still
    // has any.
    for (auto* st : {insertAction, insertMessage, endAction, runRow, listRow}) sqlite3_finalize(st);
    sqlite3_close(r.db);
  }
  state.counters["actions/s"] = benchmark::Counter(static_cast<double>(kActions) * state.iterations(),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawSQLiteWritePath)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace taskelo

// Posts the run-event records of a small run on a channel, as the engine does: one action list
// with a passing action (two messages, a message group) and a failing one.
#pragma once

#include "core/base/interface.h"
#include "core/foundation/messaging/messages.h"
#include "core/foundation/messaging/messaging.h"

namespace taskelo::logging_test {

// Draws new IDs for each object, so two sample runs in one test don't collide. The IDs are open to
// the caller, which can use them to find the posted records.
struct TSampleRun {
  String List = NewGUIDString();
  String Pass = NewGUIDString();
  String Fail = NewGUIDString();

  // Sends the records in nested order: build, action list, then each action from start to end.
  // Calling it twice on one object repeats the same IDs.
  void Post(const TChannelHelper& q, const String& title = u"Sample") const {
    q.Send(TCoreBuildStartMessage(title, u"", u"tester", false, false));
    q.Send(TCoreActionListStartMessage(List, List, 1, u"Main", u"", 0, false));
    // Both actions start as running; the final status arrives only with their end messages.
    auto start = [&](const String& id, const String& name, const String& logTitle) {
      TCoreActionStartMessage m(id, 1, 0, u"TStep", name, u"", logTitle, id, bsRunning, false, u"", 0, List, List, 1,
                                false, false);
      q.Send(std::move(m));
    };
    // The title holds angle brackets and an ampersand, which a writer of markup has to escape. The
    // end message below repeats it exactly.
    start(Pass, u"Step", u"Copy <files> & more");
    q.Send(TCoreActionStatusMessage(Pass, 1, u"TStep", List, List, 1, Information, u"copied 3 files", false, false));
    // Only the warning falls between the group's start and end; the message about copied files
    // stays outside.
    q.Send(TCoreActionStartMessageGroupMessage(Pass, 1, List, 1, gtConsole, u"console", Information, false));
    q.Send(TCoreActionStatusMessage(Pass, 1, u"TStep", List, List, 1, Warning, u"slow disk", false, false));
    q.Send(TCoreActionEndMessageGroupMessage(Pass, u"console", 1, List, 1, Warning, false));
    q.Send(TCoreActionEndMessage(Pass, 1, u"Copy <files> & more", Pass, bsCompleted, true, msNone, u"", 0, List, List,
                                 1, false));
    start(Fail, u"Check", u"Check results");
    q.Send(TCoreActionStatusMessage(Fail, 1, u"TStep", List, List, 1, Error, u"3 tests failed", false, false));
    q.Send(TCoreActionEndMessage(Fail, 1, u"Check results", Fail, bsError, false, msNone, u"", 0, List, List, 1, false));
    q.Send(TCoreVariableChangeMessage(u"X", Variant(1), vtLocal, false, u""));
    q.Send(TCoreActionListEndMessage(List, List, 1, u"Main", false, false));
    q.Send(TCoreBuildEndMessage(Fail, 1, false, false));
  }
};

}  // namespace taskelo::logging_test

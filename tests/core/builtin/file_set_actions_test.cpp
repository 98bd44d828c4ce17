// File-set actions on a temporary tree: define, to variable, delete with purge (links are never
// followed), read-only files, a stopped define.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "builtin_fixture.h"
#include "core/builtin/file_set_actions.h"
#include "core/base/string_list.h"
#include "core/project/fileset_objects.h"
#include "core/project/fileset_patterns.h"

namespace taskelo {
namespace {

using namespace test_support;

// A fresh directory under /tmp for each instance, so tests do not see each other's files. The
// helpers take paths relative to it, and a parent directory has to be made with Dir before a file
// is put inside it.
struct TTempTree {
  std::string base;
  TTempTree() {
    // mkdtemp writes the chosen name over the six X characters, so this must be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/taskelo_fs_XXXXXX";
    base = mkdtemp(tmpl);
  }
  std::string File(const std::string& rel, mode_t mode = 0644) {
    const std::string path = base + "/" + rel;
    // The temporary stream is closed at the end of this statement. The mode is set afterwards, so
    // a file can be read-only (0444) and still get its content, and chmod gives the exact mode
    // whatever the umask is.
    std::ofstream(path) << "x";
    chmod(path.c_str(), mode);
    return path;
  }
  std::string Dir(const std::string& rel) {
    const std::string path = base + "/" + rel;
    mkdir(path.c_str(), 0755);
    return path;
  }
  bool Exists(const std::string& rel) {
    struct stat st{};
    // lstat looks at the link itself, so a symbolic link counts as present even when its target is
    // gone.
    return lstat((base + "/" + rel).c_str(), &st) == 0;
  }
};

// A builtin tree that already holds a define action for the set FS. Other actions find the set by
// that name, so a test can fill the file list directly and run a delete without running the define
// first.
struct TFileSetTree : TBuiltinTree {
  std::shared_ptr<TZBFileSetDefineAction> define = std::make_shared<TZBFileSetDefineAction>();
  std::shared_ptr<TZBFileSetObject> set = std::make_shared<TZBFileSetObject>();
  TFileSetTree() {
    Add(define);
    define->SetFileSetName(u"FS");
    define->SetFileSetObject(set);
  }
};

TEST(FileSetActions, DefineListsTheFilesAndToVariableJoinsThem) {
  TTempTree tree;
  tree.File("a.txt");
  tree.File("b.txt");
  TFileSetTree t;
  t.set->SetBaseDirectory(FromUTF8(tree.base));
  t.set->GetPatternList()->AddFileSetPattern()->SetItem(u"*.txt");
  t.define->IncludeDateSizeInLog = false;
  EXPECT_TRUE(t.Run(t.define));
  EXPECT_TRUE(Contains(t.ctx->Lines(), u"Success: FileSet FS defined."));
  EXPECT_EQ(t.set->GetCount(), 2);

  t.AddVariable(u"OUT", u"");
  auto toVar = std::make_shared<TZBFileSetToVariableAction>();
  toVar->FileSetName = u"FS";
  toVar->ZBVariable = u"OUT";
  toVar->QuoteType = TFileSetQuoteType::qtNone;
  toVar->SeparatorType = spOther;
  EXPECT_FALSE(t.Run(toVar));  // spOther with no separator text
  toVar->SeparatorChar = u"|";
  EXPECT_TRUE(t.Run(toVar));
  const String out = t.Value(u"OUT").AsString();
  // Two files give one separator: it stands between the entries, with none before the first or
  // after the last.
  EXPECT_EQ(std::count(out.begin(), out.end(), u'|'), 1) << out.size();
}

// A set whose evaluation ends with a stop of the run, as a user's stop during a long search.
class TStoppingFileSet : public TZBFileSetObject {
 public:
  // Called without a check, so it must be set before the set is evaluated; an empty std::function
  // would throw.
  std::function<void()> After;
  void RefreshFileSet(const std::shared_ptr<IZBActionInternal>& action) override {
    // The normal evaluation comes first, so the stop arrives when the list is already complete and
    // the define must still fail.
    TZBFileSetObject::RefreshFileSet(action);
    After();
  }
};

TEST(FileSetActions, ADefineStoppedFails) {
  TTempTree tree;
  tree.File("a.txt");
  TFileSetTree t;
  auto stopping = std::make_shared<TStoppingFileSet>();
  stopping->SetBaseDirectory(FromUTF8(tree.base));
  stopping->GetPatternList()->AddFileSetPattern()->SetItem(u"*.txt");
  // Weakly: the action owns its set, so a strong capture would make a cycle that never frees.
  std::weak_ptr<TZBFileSetDefineAction> define = t.define;
  stopping->After = [define] {
    if (auto action = define.lock()) action->StopSignalled();
  };
  t.define->SetFileSetObject(stopping);
  EXPECT_FALSE(t.Run(t.define));
  EXPECT_TRUE(Contains(t.ctx->Lines(), u"Error: Stop Requested"));
  for (const auto& l : t.ctx->Lines()) EXPECT_FALSE(StartsStr(u"Success: FileSet", l));
}

TEST(FileSetActions, PurgeNeverFollowsALinkOutOfTheSet) {
  TTempTree tree;
  tree.Dir("outside");
  tree.File("outside/precious.txt");
  tree.Dir("set");
  tree.Dir("set/sub");
  tree.File("set/sub/a.txt");
  // Read-only, but inside a purged folder, so it is deleted with the rest; listed on its own it
  // would be refused, as the next test shows.
  tree.File("set/sub/b.txt", 0444);
  tree.File("set/sub/c.txt");
  ASSERT_EQ(symlink((tree.base + "/outside").c_str(), (tree.base + "/set/sub/link").c_str()), 0);
  TFileSetTree t;
  // The folder itself is the entry, not its files, so what is in it goes only because of the
  // purge.
  t.set->GetFileList().Add(FromUTF8(tree.base + "/set/sub"));
  auto del = std::make_shared<TZBFileSetDeleteAction>();
  del->FileSetName = u"FS";
  del->PurgeFolders = true;
  EXPECT_TRUE(t.Run(del));
  EXPECT_FALSE(tree.Exists("set/sub"));
  EXPECT_TRUE(tree.Exists("outside/precious.txt"));
  EXPECT_TRUE(Contains(t.ctx->Lines(), u"Success: Deleted 4 files."));  // three files and the link
}

// On POSIX, removing a file needs write permission on its directory, not on the file, so unlink
// alone would succeed here. The refusal therefore comes from the delete action, which reports it
// as a failed run while the writable file is still removed.
TEST(FileSetActions, AReadOnlyFileListedDirectlyStays) {
  TTempTree tree;
  const std::string ro = tree.File("ro.txt", 0444);
  const std::string rw = tree.File("rw.txt");
  TFileSetTree t;
  t.set->GetFileList().Add(FromUTF8(rw));
  t.set->GetFileList().Add(FromUTF8(ro));
  auto del = std::make_shared<TZBFileSetDeleteAction>();
  del->FileSetName = u"FS";
  EXPECT_FALSE(t.Run(del));
  EXPECT_TRUE(tree.Exists("ro.txt"));
  EXPECT_FALSE(tree.Exists("rw.txt"));
  EXPECT_TRUE(Contains(t.ctx->Lines(), u"Error: Delete failed (Permission denied) : " + FromUTF8(ro)));
}

TEST(FileSetActions, RenamingToATakenNameGivesACopy) {
  TFileSetTree t;
  auto other = std::make_shared<TZBFileSetDefineAction>();
  t.Add(other);
  other->SetFileSetObject(std::make_shared<TZBFileSetObject>());
  // Named after both actions are in the same tree, where FS is already taken. The setter does not
  // fail but keeps a changed name, so callers must read the name back.
  other->SetFileSetName(u"FS");
  EXPECT_EQ(other->GetFileSetName(), u"Copy_of_FS");
}

}  // namespace
}  // namespace taskelo

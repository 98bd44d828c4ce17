/*
 * Checks the path functions in both the Windows and the POSIX flavour, and the lookup of folders
 * and programs on the running system. The flavour is an argument, so the Windows rules are tested
 * on Linux as pure text work that touches no disk. The folder tests do use the real system: they
 * steer it through environment variables set by ScopedEnv and files made in a TempDir. Order
 * matters there, since a variable must be set before the lookup that reads it.
 */
#include "core/base/io/path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/base/exceptions.h"
#include "core/base/io/data_folder.h"
#include "temp_dir.h"

namespace taskelo {
namespace {

using utils_test::ScopedEnv;
using utils_test::TempDir;
constexpr TPathFlavour Win = TPathFlavour::Windows;
constexpr TPathFlavour Posix = TPathFlavour::Posix;

// One row of a compress table: the base may be empty, which means the path is folded on its own.
struct PathCase {
  const char16_t* base;
  const char16_t* path;
  const char16_t* expected;
};

// A path that is not rooted is joined to the base first, then ".", ".." and doubled separators are
// folded. A rooted path ignores the base, even on another drive. ".." stops at the drive root, so
// "C:\.." gives "C:\", and a trailing separator in the path is kept.
TEST(PathWindowsTest, CompressRelativePath) {
  const PathCase cases[] = {
      {u"", u"C:\\a\\b\\..\\c", u"C:\\a\\c"},
      {u"", u"C:\\a\\.\\b\\", u"C:\\a\\b\\"},
      {u"", u"C:\\..", u"C:\\"},
      {u"", u"\\\\server\\share\\x\\..\\y", u"\\\\server\\share\\y"},
      {u"", u"a\\\\b", u"a\\b"},
      {u"", u"C:\\a\\b", u"C:\\a\\b"},
      {u"", u"", u""},
      {u"C:\\base", u"sub\\..\\f.txt", u"C:\\base\\f.txt"},
      {u"C:\\base\\", u"f.txt", u"C:\\base\\f.txt"},
      {u"C:\\base", u"D:\\other", u"D:\\other"},
      {u"C:\\base", u"C:\\base\\x\\..\\y", u"C:\\base\\y"},
      // Leaving the base gives the joined path unchanged.
      {u"C:\\base", u"..\\..\\up", u"C:\\base\\..\\..\\up"},
      {u"\\\\srv\\share", u"a\\..\\b", u"\\\\srv\\share\\b"},
      // Leaving a UNC base gives the joined path, its UNC start kept.
      {u"\\\\srv\\share", u"..\\..\\x", u"\\\\srv\\share\\..\\..\\x"},
      // Mended rooted test: "x\\y" is relative now and joins the base.
      {u"C:\\base", u"x\\\\y", u"C:\\base\\x\\y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TPathUtils::CompressRelativePath(c.base, c.path, Win), c.expected)
        << ToUTF8(c.base) << " | " << ToUTF8(c.path);
  }
  EXPECT_EQ(TPathUtils::CompressRelativePath(u"C:\\a\\..\\b", Win), u"C:\\b");
}

TEST(PathWindowsTest, ExtractRelativePathIgnoresCase) {
  EXPECT_EQ(TPathUtils::ExtractRelativePath(u"C:\\Base\\x.txt", u"c:\\base\\", Win), u"x.txt");
  EXPECT_EQ(TPathUtils::ExtractRelativePath(u"C:\\Base\\x.txt", u"c:\\other", Win), u"C:\\Base\\x.txt");
  // The base is removed as plain leading text. Without its closing backslash that separator stays
  // in the result, so callers who want "x.txt" must pass the base with one.
  EXPECT_EQ(TPathUtils::ExtractRelativePath(u"C:\\Base\\x.txt", u"c:\\base", Win), u"\\x.txt");
}

TEST(PathWindowsTest, IsPathRootedAnchorsBothAlternatives) {
  EXPECT_TRUE(TPathUtils::IsPathRooted(u"C:\\x", Win));
  EXPECT_TRUE(TPathUtils::IsPathRooted(u"z:\\", Win));
  EXPECT_TRUE(TPathUtils::IsPathRooted(u"\\\\server\\share", Win));
  // "C:x" names a drive but is relative to that drive's current folder, so it does not count as
  // rooted.
  EXPECT_FALSE(TPathUtils::IsPathRooted(u"C:x", Win));
  EXPECT_FALSE(TPathUtils::IsPathRooted(u"x\\y", Win));
  // Mended: two backslashes count only at the start, and only letters name a drive.
  EXPECT_FALSE(TPathUtils::IsPathRooted(u"x\\\\y", Win));
  EXPECT_FALSE(TPathUtils::IsPathRooted(u"_:\\x", Win));
  EXPECT_FALSE(TPathUtils::IsPathRooted(u"[:\\x", Win));
}

TEST(PathWindowsTest, IsRelativePath) {
  EXPECT_TRUE(TPathUtils::IsRelativePath(u".\\a", Win));
  EXPECT_TRUE(TPathUtils::IsRelativePath(u"a\\b", Win));
  // IsRelativePath is not the opposite of IsPathRooted: "C:a" is neither, because a drive letter
  // or a leading backslash is enough to make it not relative.
  EXPECT_FALSE(TPathUtils::IsRelativePath(u"\\a", Win));
  EXPECT_FALSE(TPathUtils::IsRelativePath(u"C:a", Win));
  EXPECT_FALSE(TPathUtils::IsRelativePath(u"\\\\srv\\s", Win));
}

TEST(PathWindowsTest, GetParentDir) {
  // A trailing separator is skipped before the last part is cut, so "C:\a\b" has the same parent
  // with or without it. The result keeps its own separator.
  EXPECT_EQ(TPathUtils::GetParentDir(u"C:\\a\\b\\", Win), u"C:\\a\\");
  EXPECT_EQ(TPathUtils::GetParentDir(u"C:\\a\\b", Win), u"C:\\a\\");
  EXPECT_EQ(TPathUtils::GetParentDir(u"C:\\a", Win), u"C:\\");
  // With no separator there is nothing to cut and the text comes back as it was. A loop that
  // climbs through parents must therefore stop when the result equals its input.
  EXPECT_EQ(TPathUtils::GetParentDir(u"abc", Win), u"abc");
}

TEST(PathWindowsTest, ExpandRelativePathJoinsWithoutChangingTheCurrentFolder) {
  // Unlike CompressRelativePath, this may climb out of the base: ".." removes "b" and the result
  // is beside it.
  EXPECT_EQ(TPathUtils::ExpandRelativePath(u"..\\x.txt", u"C:\\a\\b", false, Win), u"C:\\a\\x.txt");
  EXPECT_EQ(TPathUtils::ExpandRelativePath(u"D:\\y", u"C:\\a", false, Win), u"D:\\y");
  // A path that starts with one backslash lacks only the drive, so it takes "C:" from the base and
  // drops the folder "a".
  EXPECT_EQ(TPathUtils::ExpandRelativePath(u"\\y", u"C:\\a", false, Win), u"C:\\y");
}

TEST(PathPosixTest, CompressRelativePath) {
  // At the root ".." is dropped, so "/../x" gives "/x", but a relative path may climb: "a/../../b"
  // gives "../b". A path that folds to nothing becomes "." and not empty text. The last two rows
  // have folders with a common start: "/a" joined with "../ab" folds to "/ab", which begins with
  // the same letters yet lies outside the base, so the joined path is returned as it was.
  const PathCase cases[] = {
      {u"", u"/a/b/../c", u"/a/c"},
      {u"", u"/a/./b/", u"/a/b/"},
      {u"", u"/..", u"/"},
      {u"", u"/../x", u"/x"},
      {u"", u"a//b", u"a/b"},
      {u"", u"a/../../b", u"../b"},
      {u"", u"a/..", u"."},
      {u"/base", u"sub/../f.txt", u"/base/f.txt"},
      {u"/base/", u"f.txt", u"/base/f.txt"},
      {u"/base", u"/other", u"/other"},
      {u"/base", u"../up", u"/base/../up"},
      {u"/base/", u".", u"/base"},
      {u"/ab", u"../a/x", u"/ab/../a/x"},
      {u"/a", u"../ab", u"/a/../ab"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TPathUtils::CompressRelativePath(c.base, c.path, Posix), c.expected)
        << ToUTF8(c.base) << " | " << ToUTF8(c.path);
  }
}

TEST(PathPosixTest, ExtractRelativePathIsCaseSensitive) {
  // No flavour is passed here, so this also checks that the default follows the POSIX rules.
  EXPECT_EQ(TPathUtils::ExtractRelativePath(u"/base/x.txt", u"/base/"), u"x.txt");
  EXPECT_EQ(TPathUtils::ExtractRelativePath(u"/Base/x.txt", u"/base/"), u"/Base/x.txt");
}

TEST(PathPosixTest, RootedRelativeAndParent) {
  EXPECT_TRUE(TPathUtils::IsPathRooted(u"/x"));
  EXPECT_FALSE(TPathUtils::IsPathRooted(u"x/y"));
  EXPECT_TRUE(TPathUtils::IsRelativePath(u"./a"));
  EXPECT_FALSE(TPathUtils::IsRelativePath(u"/a"));
  EXPECT_EQ(TPathUtils::GetParentDir(u"/a/b/"), u"/a/");
  EXPECT_EQ(TPathUtils::GetParentDir(u"/a/b"), u"/a/");
  EXPECT_EQ(TPathUtils::GetParentDir(u"/a"), u"/");
  // The root is its own parent.
  EXPECT_EQ(TPathUtils::GetParentDir(u"/"), u"/");
}

TEST(PathPosixTest, ExpandRelativePathNeverChangesTheCurrentFolder) {
  // Taken before the calls and compared at the end, to show that resolving a path does not move
  // the process to another folder.
  const String cwd = GetCurrentDir();
  EXPECT_EQ(TPathUtils::ExpandRelativePath(u"../x.txt", u"/a/b"), u"/a/x.txt");
  EXPECT_EQ(TPathUtils::ExpandRelativePath(u"/abs/./y", u"/a"), u"/abs/y");
  EXPECT_EQ(TPathUtils::ExpandRelativePath(u"f", u""), IncludeTrailingPathDelimiter(cwd) + u"f");
  // A base that is itself relative is resolved against the current folder first. An empty base,
  // one line up, means the current folder, while an empty path below stays empty and does not
  // become the base.
  EXPECT_EQ(TPathUtils::ExpandRelativePath(u"f", u"sub"), IncludeTrailingPathDelimiter(cwd) + u"sub/f");
  EXPECT_EQ(TPathUtils::ExpandRelativePath(u"", u"/a"), u"");
  EXPECT_EQ(GetCurrentDir(), cwd);
}

TEST(PathFoldersTest, TemporaryPathFollowsTMPDIRAndIsCreated) {
  TempDir dir;
  {
    // Neither "new" nor "new/tmp" exists yet, so the call has to create both levels. The slash
    // added at the end must not appear in the result.
    ScopedEnv tmp("TMPDIR", dir.File("new/tmp") + "/");
    const String t = TPathUtils::GetTemporaryPath();
    EXPECT_EQ(t, FromUTF8(dir.File("new/tmp")));
    EXPECT_TRUE(TPathUtils::DirectoryExists(t));
  }
  {
    // An empty TMPDIR counts as not set and gives the usual fallback.
    ScopedEnv tmp("TMPDIR", "");
    EXPECT_EQ(TPathUtils::GetTemporaryPath(), u"/tmp");
  }
  {
    // A plain file stands where a folder is needed, so creating "sub" under it fails whatever
    // rights the user has.
    utils_test::WriteRaw(dir.File("plainfile"), {});
    ScopedEnv tmp("TMPDIR", dir.File("plainfile/sub"));
    try {
      TPathUtils::GetTemporaryPath();
      FAIL() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), u"Unable to find/create temporary path: " + FromUTF8(dir.File("plainfile/sub")));
    }
  }
}

TEST(PathFoldersTest, SpecialFoldersFollowXdgVariablesAndHome) {
  ScopedEnv home("HOME", "/home/tester");
  // Empty variables are treated as missing, so the expected values below are the defaults built
  // from HOME or the fixed system folders.
  ScopedEnv cfg("XDG_CONFIG_HOME", "");
  ScopedEnv docs("XDG_DOCUMENTS_DIR", "");
  ScopedEnv pub("XDG_PUBLICSHARE_DIR", "");
  ScopedEnv cdirs("XDG_CONFIG_DIRS", "");
  ScopedEnv ddirs("XDG_DATA_DIRS", "");
  // The user data folder comes without a trailing slash, while the other folders here end in one.
  // Callers that append a file name must allow for this.
  EXPECT_EQ(TPathUtils::GetUserAppDataFolder(), u"/home/tester/.config");
  EXPECT_EQ(TPathUtils::GetMyDocumentsFolder(), u"/home/tester/Documents/");
  EXPECT_EQ(TPathUtils::GetCommonDocumentsFolder(), u"/home/tester/Public/");
  EXPECT_EQ(TPathUtils::GetCommonAppDataFolder(), u"/etc/xdg/");
  EXPECT_EQ(TPathUtils::GetCommonFilesFolder(), u"/usr/local/share/");
  ScopedEnv cfg2("XDG_CONFIG_HOME", "/tmp/h/cfg/");
  ScopedEnv docs2("XDG_DOCUMENTS_DIR", "/tmp/h/docs");
  // The variable holds a list separated by colons; the first entry is the one returned.
  ScopedEnv cdirs2("XDG_CONFIG_DIRS", "/opt/etc:/etc/xdg");
  EXPECT_EQ(TPathUtils::GetUserAppDataFolder(), u"/tmp/h/cfg");
  EXPECT_EQ(TPathUtils::GetMyDocumentsFolder(), u"/tmp/h/docs/");
  EXPECT_EQ(TPathUtils::GetCommonAppDataFolder(), u"/opt/etc/");
}

TEST(PathFoldersTest, AppPathAndSearchPath) {
  const String app = TPathUtils::GetAppPath();
  ASSERT_FALSE(app.empty());
  EXPECT_EQ(app.back(), u'/');
  EXPECT_TRUE(TPathUtils::DirectoryExists(app));

  TempDir dir;
  utils_test::WriteRaw(dir.File("tool"), {'#', '!'});
  ::chmod(dir.File("tool").c_str(), 0755);
  utils_test::WriteRaw(dir.File("data.txt"), {});
  // The missing folder comes first to show that the search moves on past an entry that does not
  // exist.
  ScopedEnv path("PATH", "/nonexistent:" + dir.path());
  String full;
  ASSERT_TRUE(TPathUtils::SearchPath(u"", u"tool", full));
  EXPECT_EQ(full, FromUTF8(dir.File("tool")));
  EXPECT_FALSE(TPathUtils::SearchPath(u"", u"data.txt", full));  // PATH finds programs only
  // With an explicit folder list a file need not be executable, so the same data.txt that PATH did
  // not yield is found.
  ASSERT_TRUE(TPathUtils::SearchPath(FromUTF8("/nonexistent:" + dir.path()), u"data.txt", full));
  EXPECT_EQ(full, FromUTF8(dir.File("data.txt")));
  EXPECT_FALSE(TPathUtils::SearchPath(u"", u"no-such-tool-xyz", full));
  // Short names do not exist here, so the path is returned unchanged.
  EXPECT_EQ(TPathUtils::GetShortPath(u"/a/b"), u"/a/b");
  EXPECT_EQ(TPathUtils::GetAppPathForApplication(u"x.exe"), u"");
}

// A program that links the core statically finds the data folder from its own file, in the build
// tree's layout (<build>/share/taskelo beside the programs' folders), with the files the library
// reads at run time.
TEST(PathFoldersTest, DataFolderIsFoundFromTheProgramsOwnFile) {
  // On Linux this link leads to the running program's file; canonical resolves it, so that both
  // sides of the comparison hold the real path.
  const std::filesystem::path program = std::filesystem::canonical("/proc/self/exe");
  EXPECT_EQ(GetTaskeloLibraryFile(), FromUTF8(program.string()));
  const String data = GetTaskeloDataFolder();
  ASSERT_FALSE(data.empty());
  EXPECT_EQ(data, FromUTF8(std::filesystem::canonical(program.parent_path() / "../share/taskelo").string() + "/"));
  for (const char16_t* file : {u"stylesheets/ConvertLogToHTML.xsl", u"stylesheets/ConvertLogToHTMLTree.xsl",
                               u"DotNetConfig.xml"})
    EXPECT_TRUE(FileExists(data + file)) << ToUTF8(data + file);
}

TEST(PathHelpersTest, FileNameParts) {
  EXPECT_EQ(ExtractFilePath(u"/a/b.txt"), u"/a/");
  EXPECT_EQ(ExtractFileDir(u"/a/b.txt"), u"/a");
  // For a file directly under the root the folder is "/" and not empty text, although the
  // separator is normally dropped.
  EXPECT_EQ(ExtractFileDir(u"/b.txt"), u"/");
  EXPECT_EQ(ExtractFileName(u"/a/b.txt"), u"b.txt");
  EXPECT_EQ(ExtractFileExt(u"/a/b.tar.gz"), u".gz");
  // A dot that starts the file name marks a hidden file and does not begin an extension.
  EXPECT_EQ(ExtractFileExt(u"/a/.hidden"), u"");
  EXPECT_EQ(ChangeFileExt(u"/a/b.txt", u".bak"), u"/a/b.bak");
  // A name without an extension gets the new one appended.
  EXPECT_EQ(ChangeFileExt(u"/a/b", u".bak"), u"/a/b.bak");
  EXPECT_EQ(IncludeTrailingPathDelimiter(u"/a"), u"/a/");
  EXPECT_EQ(ExcludeTrailingPathDelimiter(u"/a/"), u"/a");
  // The root keeps its slash, since removing it would leave an empty path.
  EXPECT_EQ(ExcludeTrailingPathDelimiter(u"/"), u"/");
}

}  // namespace
}  // namespace taskelo

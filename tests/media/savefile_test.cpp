// The safe save as an ordinary user meets it: atomic replace where the folder allows, the old
// file's permissions kept, links followed, read-only files left alone and folders that take no
// new files handled by a rewrite in place.
#include "media/savefile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/as_user.h"
#include "tests/support/debris.h"
#include "tests/support/files.h"

namespace {

const std::vector<uint8_t> kOld(300, 0xAA); // longer than the new content
const std::vector<uint8_t> kNew = {1, 2, 3, 4, 5};

bool Save(const std::string& path) {
    return ReplaceFile(path.c_str(), {std::span<const uint8_t>(kNew)});
}

struct stat Stat(const std::string& path) {
    struct stat st = {};
    stat(path.c_str(), &st);
    return st;
}

mode_t Mode(const std::string& path) {
    return Stat(path).st_mode & 07777;
}

TEST(SafeSave, ReplacesAtomicallyAndKeepsThePermissions) {
    ScratchDir dir;
    const std::string file = dir.File("CMOS.ROM");
    EXPECT_AS_ORDINARY_USER(dir.Path(), [&] {
        USER_CHECK(Save(file)); // a new file: what an ordinary new file gets
        USER_CHECK(ReadFile(file) == kNew);
        WriteFile(file, kOld);
        USER_CHECK(chmod(file.c_str(), 0640) == 0);
        const ino_t before = Stat(file).st_ino;
        USER_CHECK(Save(file));
        USER_CHECK(ReadFile(file) == kNew);
        USER_CHECK(Mode(file) == 0640);
        USER_CHECK(Stat(file).st_ino != before); // a new file took the name
        USER_CHECK(dir.List() == std::vector<std::string>({"CMOS.ROM"}));
        return 0;
    });
}

TEST(SafeSave, NeverReplacesAReadOnlyFile) {
    ScratchDir dir;
    const std::string file = dir.File("GMASTER2.RAM");
    EXPECT_AS_ORDINARY_USER(dir.Path(), [&] {
        WriteFile(file, kOld);
        USER_CHECK(chmod(file.c_str(), 0444) == 0);
        USER_CHECK(!Save(file));
        USER_CHECK(ReadFile(file) == kOld);
        USER_CHECK(Mode(file) == 0444);
        USER_CHECK(dir.List() == std::vector<std::string>({"GMASTER2.RAM"}));
        return 0;
    });
    // Not even root, who could, replaces it.
    EXPECT_FALSE(Save(file));
    EXPECT_EQ(ReadFile(file), kOld);
}

TEST(SafeSave, AFolderThatTakesNoNewFilesGetsTheFileRewrittenInPlace) {
    ScratchDir dir;
    const std::string folder = dir.File("locked");
    const std::string file = folder + "/game.sta";
    EXPECT_AS_ORDINARY_USER(dir.Path(), [&] {
        USER_CHECK(mkdir(folder.c_str(), 0755) == 0);
        WriteFile(file, kOld);
        USER_CHECK(chmod(file.c_str(), 0600) == 0);
        const ino_t before = Stat(file).st_ino;
        USER_CHECK(chmod(folder.c_str(), 0555) == 0);
        const bool saved = Save(file);
        const bool missing = !Save(folder + "/new.sta"); // nothing to rewrite: not saved
        USER_CHECK(chmod(folder.c_str(), 0755) == 0);
        USER_CHECK(saved && missing);
        USER_CHECK(ReadFile(file) == kNew); // cut to the new length
        USER_CHECK(Stat(file).st_ino == before);
        USER_CHECK(Mode(file) == 0600);
        USER_CHECK(!std::filesystem::exists(folder + "/new.sta"));
        return 0;
    });
}

// In a shared folder with the sticky bit only a file's owner may replace it: another user's
// file that this user may write is rewritten in place, as a plain write would.
TEST(SafeSave, AnotherUsersWritableFileInAStickyFolderIsRewrittenInPlace) {
    ScratchDir dir;
    const std::string shared = dir.File("shared");
    const std::string file = shared + "/game.sta";
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    WriteFile(file, kOld);
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    const struct stat before = Stat(file);
    EXPECT_AS_ORDINARY_USER(dir.Path(), [&] {
        USER_CHECK(Stat(file).st_uid != geteuid());
        USER_CHECK(Save(file));
        USER_CHECK(ReadFile(file) == kNew);
        USER_CHECK(Stat(file).st_ino == before.st_ino);
        USER_CHECK(Stat(file).st_uid == before.st_uid);
        return 0;
    });
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(shared), {}), 1);
}

// The temporary name does not grow with the target's: a name that fills the folder's limit
// still gets the crash-safe replace (a new file, not the old one rewritten), and a first save
// under it is made.
TEST(SafeSave, ANameAtTheFolderLimitIsStillReplacedByRename) {
    ScratchDir dir;
    const long limit = pathconf(dir.Path().c_str(), _PC_NAME_MAX);
    ASSERT_GT(limit, 16);
    // A name of multi-byte characters (three bytes each) up to the limit, ending in ".sta".
    std::string name;
    while (name.size() + 3 + 4 <= size_t(limit)) name += "\xe3\x82\xb2";
    name += ".sta";
    const std::string file = dir.File(name);
    ASSERT_TRUE(Save(file));
    EXPECT_EQ(ReadFile(file), kNew);
    WriteFile(file, kOld);
    const ino_t before = Stat(file).st_ino;
    ASSERT_TRUE(Save(file));
    EXPECT_EQ(ReadFile(file), kNew);
    EXPECT_NE(Stat(file).st_ino, before);
    EXPECT_EQ(dir.List(), std::vector<std::string>({name}));
}

// What runs killed during a save leave, and what the next start removes: only the saved file's
// own temporaries, only this user's, only those not written for a while and not locked by a
// save still running.
TEST(SafeSave, StaleTemporariesOfTheSavedFileAreRemovedAndNothingElse) {
    ScratchDir dir;
    const std::string state = dir.File("game.sta");
    WriteFile(state, kOld);
    WriteFile(dir.File("CMOS.ROM"), kOld);
    const std::string stale = DebrisOfAKilledSave(dir.Path(), state);
    const std::string otherFiles = DebrisOfAKilledSave(dir.Path(), dir.File("CMOS.ROM"));
    ASSERT_NE(stale, "");
    ASSERT_NE(otherFiles, "");
    ASSERT_NE(stale.substr(0, stale.size() - 6), otherFiles.substr(0, otherFiles.size() - 6));
    // Copies of the debris under other unique parts: a fresh one (a save that has just begun),
    // one locked (a save of another running instance), one of another user.
    auto copy = [&](const char* unique) {
        const std::string name = stale.substr(0, stale.size() - 6) + unique;
        WriteFile(dir.File(name), kOld);
        return name;
    };
    const std::string fresh = copy("Fresh1"), locked = copy("Locked"), foreign = copy("Other1");
    for (const std::string& n : {stale, otherFiles, locked, foreign}) Age(dir.File(n), 120);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(dir.File(foreign).c_str(), 65534, 65534), 0);
    }
    // Names that only look alike are the user's.
    const std::string mine = "game.sta.backup", longer = stale + "7";
    WriteFile(dir.File(mine), kOld);
    WriteFile(dir.File(longer), kOld);
    Age(dir.File(mine), 120);
    Age(dir.File(longer), 120);

    const int held = open(dir.File(locked).c_str(), O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    RemoveStaleTemporaries(state.c_str());
    std::vector<std::string> left = {"CMOS.ROM", "game.sta", mine,  otherFiles,
                                     fresh,      locked,     longer};
    if (root) left.push_back(foreign);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(dir.List(), left);

    close(held); // that save has ended without its rename, as a killed run's does
    RemoveStaleTemporaries(state.c_str());
    EXPECT_FALSE(std::filesystem::exists(dir.File(locked)));
}

TEST(SafeSave, FollowsLinksToTheFileTheyName) {
    ScratchDir dir;
    EXPECT_AS_ORDINARY_USER(dir.Path(), [&] {
        USER_CHECK(mkdir(dir.File("saves").c_str(), 0755) == 0);
        USER_CHECK(mkdir(dir.File("run").c_str(), 0755) == 0);
        const std::string real = dir.File("saves/CMOS.ROM");
        WriteFile(real, kOld);
        USER_CHECK(chmod(real.c_str(), 0604) == 0);
        // A relative link to a link with an absolute target.
        USER_CHECK(symlink(real.c_str(), dir.File("saves/current").c_str()) == 0);
        USER_CHECK(symlink("../saves/current", dir.File("run/CMOS.ROM").c_str()) == 0);
        USER_CHECK(Save(dir.File("run/CMOS.ROM")));
        USER_CHECK(ReadFile(real) == kNew);
        USER_CHECK(Mode(real) == 0604);
        USER_CHECK(std::filesystem::is_symlink(dir.File("run/CMOS.ROM")));
        USER_CHECK(std::filesystem::is_symlink(dir.File("saves/current")));
        USER_CHECK(dir.List() == std::vector<std::string>({"run", "saves"}));
        // A link to a file not yet there creates it; a loop of links saves nothing.
        USER_CHECK(symlink("fresh.ram", dir.File("saves/later").c_str()) == 0);
        USER_CHECK(Save(dir.File("saves/later")));
        USER_CHECK(ReadFile(dir.File("saves/fresh.ram")) == kNew);
        USER_CHECK(symlink("loop2", dir.File("run/loop1").c_str()) == 0);
        USER_CHECK(symlink("loop1", dir.File("run/loop2").c_str()) == 0);
        USER_CHECK(!Save(dir.File("run/loop1")));
        return 0;
    });
}

TEST(SafeSave, RefusesWhatIsNoPlainFile) {
    ScratchDir dir;
    EXPECT_FALSE(Save(dir.Path()));
    EXPECT_FALSE(Save(dir.File("missing/file")));
    EXPECT_FALSE(Save(""));
}

} // namespace

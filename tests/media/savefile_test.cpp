// The safe save as an ordinary user meets it: atomic replace where the folder allows, the old
// file's permissions kept, links followed, read-only files left alone and folders that take no
// new files handled by a rewrite in place.
#include "media/savefile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/as_user.h"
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

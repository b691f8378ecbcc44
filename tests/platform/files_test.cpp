#include "platform/files.h"
#include "tests/support/scratch_dir.h"
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {
struct Files : ::testing::Test {
    ScratchDir scratch{"files"};
    fs::path dir = scratch.path;

    std::string put(const std::string& name, const std::vector<uint8_t>& bytes) {
        write_bytes(dir / name, bytes);
        return (dir / name).string();
    }
    static int save(const std::string& path, const std::vector<uint8_t>& bytes) {
        ByteFile* f = file_create(path.c_str());
        if (!f) return -2;
        int failed = 0;
        for (uint8_t b : bytes) failed |= file_write_byte(f, b);
        return file_close(f) | failed;
    }
};

TEST_F(Files, OpenForReadingRefusesWhatIsNotARegularFile) {
    std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (std::string path : {(dir / "missing").string(), dir.string(), fifo,
                             std::string("/dev/null"), std::string("")})
        EXPECT_EQ(file_open_read(path.c_str()), nullptr) << path;
}

TEST_F(Files, ReadsEmptyAndLargeFiles) {
    ByteFile* f = file_open_read(put("empty", {}).c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(file_length(f), 0);
    EXPECT_EQ(file_read_byte(f), -1);
    EXPECT_EQ(file_close(f), 0);

    std::vector<uint8_t> big(70000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7);
    f = file_open_read(put("big", big).c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(file_length(f), 70000);
    bool same = true;
    for (size_t i = 0; i < big.size(); ++i) same &= file_read_byte(f) == big[i];
    EXPECT_TRUE(same);
    EXPECT_EQ(file_read_byte(f), -1);
    file_close(f);
}

TEST_F(Files, SaveReplacesTheFileKeepingItsModeAndFollowsLinks) {
    std::string target = put("image.bin", {1, 2, 3});
    chmod(target.c_str(), 0640);
    EXPECT_EQ(save(target, {9, 8}), 0);
    EXPECT_EQ(read_bytes(target), (std::vector<uint8_t>{9, 8}));
    struct stat st;
    stat(target.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    fs::create_symlink(target, dir / "link");
    EXPECT_EQ(save((dir / "link").string(), {5}), 0);
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(read_bytes(target), (std::vector<uint8_t>{5}));

    EXPECT_EQ(save((dir / "new.bin").string(), {7, 7, 7}), 0);
    EXPECT_EQ(read_bytes(dir / "new.bin").size(), 3u);
    size_t entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 3u); // no temporary left behind
}

TEST_F(Files, SaveThroughALinkToNothingMakesItsTarget) {
    fs::create_directory(dir / "sub");
    fs::create_symlink("sub/new.bin", dir / "link");
    fs::create_symlink("link", dir / "link2"); // relative links, one through the other
    EXPECT_EQ(save((dir / "link2").string(), {4, 5}), 0);
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_TRUE(fs::is_symlink(dir / "link2"));
    EXPECT_EQ(read_bytes(dir / "sub" / "new.bin"), (std::vector<uint8_t>{4, 5}));

    fs::create_symlink("loop", dir / "loop");
    EXPECT_EQ(save((dir / "loop").string(), {1}), -2);
}

// Every link on the way is the program's to follow: a folder reached through
// links, relative and absolute, and ".." after a link counted from its target.
TEST_F(Files, LinksOnTheWayAreFollowedToTheFileTheyName) {
    fs::create_directories(dir / "a" / "b");
    fs::create_directory(dir / "c");
    fs::create_symlink("a/b", dir / "to_b");
    fs::create_symlink(dir / "c", dir / "a" / "b" / "abs_c");
    const std::string name = (dir / "to_b" / "abs_c" / ".." / "x.bin").string();
    EXPECT_EQ(save(name, {3}), 0);
    // "..": the parent of c, where the link to it points, not the folder it stood in.
    EXPECT_EQ(read_bytes(dir / "x.bin"), std::vector<uint8_t>{3});
    ByteFile* f = file_open_read(name.c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(file_read_byte(f), 3);
    file_close(f);
    // A name ending in '/' is a folder, never the file before it.
    EXPECT_EQ(save((dir / "x.bin").string() + "/", {4}), -2);
    EXPECT_EQ(read_bytes(dir / "x.bin"), std::vector<uint8_t>{3});
}

// A link in a sticky, world-writable folder is followed only when it is the
// runner's own or the folder owner's, as fs.protected_symlinks has it: else
// another user could point a run as root at any file through /tmp.
TEST_F(Files, ALinkAnotherUserPlantedInASharedFolderIsNotFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user (lchown)";
    constexpr uid_t other = 4242;
    const struct Case {
        const char* what;
        uid_t link_owner, folder_owner;
        mode_t folder_mode;
        bool through_folder; // the link is a folder on the way, not the file
        bool followed;
    } cases[] = {
        {"another user's link", other, 0, 01777, false, false},
        {"another user's link to a folder on the way", other, 0, 01777, true, false},
        {"the runner's own link", 0, 0, 01777, false, true},
        {"the folder owner's link", other, other, 01777, false, true},
        {"a folder that is not sticky", other, 0, 0777, false, true},
        {"a sticky folder only its owner writes", other, 0, 01755, false, true},
    };
    const std::vector<uint8_t> kept{'k', 'e', 'e', 'p'};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path shared = dir / "shared", real = dir / "real";
        fs::remove_all(shared);
        fs::remove_all(real);
        fs::create_directory(shared);
        fs::create_directory(real);
        ASSERT_EQ(chmod(shared.c_str(), c.folder_mode), 0);
        ASSERT_EQ(chown(shared.c_str(), c.folder_owner, 0), 0);
        const std::string secret = put("real/secret", kept);
        const fs::path link = shared / (c.through_folder ? "sub" : "dump.bin");
        fs::create_symlink(c.through_folder ? real : fs::path(secret), link);
        ASSERT_EQ(lchown(link.c_str(), c.link_owner, 0), 0);
        const std::string name = c.through_folder ? (link / "secret").string() : link.string();

        std::string target;
        EXPECT_EQ(resolve_target(name.c_str(), target), c.followed);
        ByteFile* f = file_open_read(name.c_str());
        EXPECT_EQ(f != nullptr, c.followed);
        if (f) file_close(f);
        EXPECT_EQ(save(name, {1, 2}), c.followed ? 0 : -2);
        const std::vector<uint8_t> saved{1, 2};
        EXPECT_EQ(read_bytes(secret), c.followed ? saved : kept);
        EXPECT_TRUE(fs::is_symlink(link));
        errno = 0;
        EXPECT_EQ(file_open_named(name, O_WRONLY | O_APPEND) >= 0, c.followed);
        if (c.followed) continue;
        EXPECT_EQ(errno, EACCES);
        EXPECT_EQ(file_error_text(errno), "a symbolic link that uid 4242 made in the shared "
                                          "folder " +
                                              shared.string() +
                                              ", neither yours nor the folder owner's; not "
                                              "followed");
    }
}

// Where a new file in its place would not be the same file, Save writes the
// old one itself; after every case the folder holds no temporary file.
TEST_F(Files, SaveWritesInPlaceWhatANewFileCouldNotReplace) {
    auto entries = [this] {
        size_t n = 0;
        for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++n;
        return n;
    };
    auto inode = [](const std::string& p) {
        struct stat st {};
        stat(p.c_str(), &st);
        return st;
    };

    // Other hard links keep seeing the file.
    std::string linked = put("linked.bin", {1, 2, 3, 4, 5});
    fs::create_hard_link(linked, dir / "other.bin");
    const ino_t ino = inode(linked).st_ino;
    EXPECT_EQ(save(linked, {7, 8}), 0);
    EXPECT_EQ(read_bytes(dir / "other.bin"), (std::vector<uint8_t>{7, 8}));
    EXPECT_EQ(inode(linked).st_ino, ino);
    EXPECT_EQ(entries(), 2u);
    fs::remove(dir / "other.bin");
    fs::remove(linked);

    if (geteuid() == 0) { // root keeps another user's file theirs
        std::string theirs = put("theirs.bin", {1, 2, 3});
        ASSERT_EQ(chown(theirs.c_str(), 12345, 23456), 0);
        EXPECT_EQ(save(theirs, {6}), 0);
        EXPECT_EQ(read_bytes(theirs), (std::vector<uint8_t>{6}));
        EXPECT_EQ(inode(theirs).st_uid, 12345u);
        EXPECT_EQ(inode(theirs).st_gid, 23456u);
        EXPECT_EQ(entries(), 1u);
    }
}

TEST_F(Files, SaveWritesInPlaceInAFolderItMayNotWriteIn) {
    // Under /tmp: the user the test becomes must reach the folder, and the
    // build tree may lie under a folder closed to others.
    char made[] = "/tmp/wirelark-folder-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const fs::path folder = made;
    const fs::path file = folder / "image.bin";
    write_bytes(file, {1, 2, 3});
    if (geteuid() == 0) {
        ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
        ASSERT_EQ(chown(file.c_str(), 12345, 23456), 0);
        pid_t child = fork();
        if (child == 0) {
            if (setgid(23456) != 0 || setuid(12345) != 0) _exit(10);
            _exit(save(file.string(), {5, 5, 5}) == 0 ? 0 : 11);
        }
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "10 setuid, 11 save refused";
    } else {
        ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
        EXPECT_EQ(save(file.string(), {5, 5, 5}), 0);
        chmod(folder.c_str(), 0755);
    }
    EXPECT_EQ(read_bytes(file), (std::vector<uint8_t>{5, 5, 5}));
    size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(folder)) ++n;
    EXPECT_EQ(n, 1u) << "no temporary file left";
    fs::remove_all(folder);
}

// The temporary name must not be what makes a long name fail: every length
// the folder takes is written, new or replaced, and nothing is left over.
TEST_F(Files, SaveTakesEveryNameTheFolderTakes) {
    const long name_max = pathconf(dir.c_str(), _PC_NAME_MAX);
    ASSERT_GT(name_max, 8);
    const std::string e_acute = "\xC3\xA9"; // two bytes: a cut must not split it
    for (size_t length : {size_t(name_max) - 8, size_t(name_max) - 7, size_t(name_max)}) {
        for (const std::string& fill : {std::string("a"), e_acute}) {
            std::string name;
            while (name.size() + fill.size() <= length) name += fill;
            name += std::string(length - name.size(), 'b');
            const std::string path = (dir / name).string();
            EXPECT_EQ(save(path, {1, 2}), 0) << length;
            EXPECT_EQ(save(path, {3}), 0) << length;
            EXPECT_EQ(read_bytes(path), (std::vector<uint8_t>{3})) << length;
            size_t entries = 0;
            for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++entries;
            EXPECT_EQ(entries, 1u) << length;
            fs::remove(path);
        }
    }
    EXPECT_EQ(file_create((dir / std::string(size_t(name_max) + 1, 'a')).c_str()), nullptr);
}

TEST_F(Files, CreateRefusesWhatCannotBeWritten) {
    fs::create_directory(dir / "sub");
    for (std::string path : {(dir / "sub").string(), std::string("/dev/full"), std::string(""),
                             (dir / "nofolder" / "x.bin").string()})
        EXPECT_EQ(file_create(path.c_str()), nullptr) << path;
    if (geteuid() != 0) { // root may write a read-only file anyway
        std::string ro = put("ro.bin", {1});
        chmod(ro.c_str(), 0444);
        EXPECT_EQ(file_create(ro.c_str()), nullptr);
    }
}

TEST_F(Files, AFullDiskIsReportedAndTheOldFileStays) {
    std::string target = put("keep.bin", {1, 2, 3, 4});
    // A file-size limit makes the disk "fill" after 100 bytes.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = {100, old.rlim_max};
    setrlimit(RLIMIT_FSIZE, &small);
    int result = save(target, std::vector<uint8_t>(2048, 0xAA));
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(read_bytes(target), (std::vector<uint8_t>{1, 2, 3, 4}));
    size_t entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 1u);
}
} // namespace

// In the program; trusts no name in the target's folder.
#include "SaveTarget.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/random.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string SystemReason(int error) {
    return std::generic_category().message(error);
}

// An inode number is unique within one file system, so the device number has to match as well.
bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The folder path lies in, opened for what is done relative to it, and the name in it.
TFd OpenFolder(int at, const fs::path& path, std::string& name) {
    // "a/b/c.png" gives folder "a/b" and name "c.png", a bare "c.png" gives folder ".", and "a/b/"
    // gives an empty name, which Open turns down. An absolute path makes openat ignore at.
    name = path.filename().string();
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    return TFd(openat(at, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

} // namespace

std::optional<TSaveTarget> TSaveTarget::Open(const std::string& path, std::string& error) {
    TSaveTarget target;
    target.FFolder = OpenFolder(AT_FDCWD, path, target.FName);
    // As many links as the system follows before it gives up with ELOOP.
    for (int depth = 0; depth < 40; ++depth) {
        if (!target.FFolder.Valid() || target.FName.empty() || target.FName == "." ||
            target.FName == "..") {
            error = SystemReason(target.FFolder.Valid() ? EISDIR : errno);
            return std::nullopt;
        }
        // The name, as it stands, held: whether it is a link, and whose, and what it names,
        // are then of one and the same link.
        const TFd held(
            openat(target.FFolder.Get(), target.FName.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (!held.Valid()) {
            if (errno != ENOENT) {
                error = SystemReason(errno);
                return std::nullopt;
            }
            // Nothing has this name yet. FMode stays unset, so Replace leaves the new file the
            // permissions it was created with.
            return target;
        }
        if (fstat(held.Get(), &info) != 0) {
            error = SystemReason(errno);
            return std::nullopt;
        }
        if (!S_ISLNK(info.st_mode)) {
            if (S_ISDIR(info.st_mode)) {
                error = SystemReason(EISDIR);
                return std::nullopt;
            }
            // Drops the file type bits and keeps the permissions with setuid, setgid and sticky:
            // 0100644 becomes 0644.
            target.FMode = info.st_mode & 07777;
            return target;
        }
        if (info.st_uid != geteuid() && info.st_uid != 0) {
            error = "The name is a link of another user's, which is not followed";
            return std::nullopt;
        }
        std::array<char, 4096> names{};
        // The empty path makes readlinkat read the link that held refers to, even if the name has
        // since been given to something else. The result has no terminating zero, hence the use of
        // length below.
        const ssize_t length = readlinkat(held.Get(), "", names.data(), names.size() - 1);
        if (length <= 0) {
            error = SystemReason(length < 0 ? errno : ENOENT);
            return std::nullopt;
        }
        const fs::path next(std::string(names.data(), static_cast<size_t>(length)));
        // A relative link counts from the folder it lies in: a link in /a/b to "../c/d.png" gives
        // folder /a/c and name "d.png". The old folder stays open until the new one has been
        // opened from it.
        target.FFolder = OpenFolder(target.FFolder.Get(), next, target.FName);
    }
    // Reached when forty names in a row were links, as with a link that names itself.
    error = SystemReason(ELOOP);
    return std::nullopt;
}

// A save given up before the rename takes its temporary file with it. The identity check spares a
// different file that has come to bear that name.
TSaveTarget::~TSaveTarget() {
    if (FNew.Valid() && !FReplaced && NewFileStillThere())
        unlinkat(FFolder.Get(), FNewName.c_str(), 0);
}

// Lies in the target's own folder, so that the later rename stays within one file system. If
// getrandom fails, random stays 0 and the process id and serial still tell names apart.
bool TSaveTarget::MakeNewFile(int& error) {
    static unsigned serial = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned random = 0;
        [[maybe_unused]] const ssize_t got = getrandom(&random, sizeof random, 0);
        char name[64];
        std::snprintf(name, sizeof name, ".pixmeld-%d-%u-%08x.tmp", static_cast<int>(getpid()),
                      ++serial, random);
        // Created like any new file, it gets the permissions the user's umask gives.
        FNew = TFd(
            openat(FFolder.Get(), name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (FNew.Valid()) {
            FNewName = name;
            return true;
        }
        error = errno;
        // Only a taken name is worth another try; a full disk or a missing permission would fail
        // the same way again.
        if (error != EEXIST)
            return false;
    }
    return false;
}

// Also false when the name is gone. A link put in its place counts as a different file, even one
// that leads to ours.
bool TSaveTarget::NewFileStillThere() const {
    struct stat ours {};
    struct stat named {};
    return fstat(FNew.Get(), &ours) == 0 &&
           fstatat(FFolder.Get(), FNewName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           SameFile(ours, named);
}

// Needs a successful MakeNewFile first. The mode is set before the rename, so the file does not
// appear under its final name with other permissions.
bool TSaveTarget::Replace(std::string& error) {
    if (FMode && fchmod(FNew.Get(), *FMode) != 0) {
        error = SystemReason(errno);
        return false;
    }
    const std::string changed = "Someone else changed the names in the folder while the file "
                                "was being saved, so it was not put in place";
    if (!NewFileStillThere()) {
        error = changed;
        return false;
    }
    if (renameat(FFolder.Get(), FNewName.c_str(), FFolder.Get(), FName.c_str()) != 0) {
        error = SystemReason(errno);
        return false;
    }
    // Set before the check below, since the temporary name is used up whatever that check finds,
    // and the destructor then has nothing to remove.
    FReplaced = true;
    struct stat ours {};
    struct stat named {};
    // The names may change between the first check and the rename, so the final name is compared
    // too. A failure here comes after the rename: the previous file is not brought back.
    if (fstat(FNew.Get(), &ours) != 0 ||
        fstatat(FFolder.Get(), FName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFile(ours, named)) {
        error = changed;
        return false;
    }
    return true;
}

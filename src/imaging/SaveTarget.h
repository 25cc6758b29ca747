// In the program: the file a save writes, and puts in place of its target; trusts no name in
// the target's folder, which someone else may be able to write.
#pragma once

#include "UniqueFd.h"

#include <optional>
#include <string>

// A save's target, held by its folder's descriptor and its name there, and the new file that
// is to replace it. Nothing is done by a name that someone else could have changed between
// two steps: the file is made anew, never opened by its name, its mode is set through its
// descriptor, and it is put in place only while its name still leads to it. The new file is
// removed when it was not put in place, if its name still leads to it.
class TSaveTarget {
public:
    // The target of a save to path: the file it names, or the file at the end of its chain of
    // links, where each link is the user's own or root's; a link of another user's, which
    // someone else could point anywhere, is not followed. Nothing, with the reason in words,
    // when there is no file to be written there.
    static std::optional<TSaveTarget> Open(const std::string& path, std::string& error);
    ~TSaveTarget();
    TSaveTarget(TSaveTarget&&) = default;
    TSaveTarget(const TSaveTarget&) = delete;
    TSaveTarget& operator=(const TSaveTarget&) = delete;

    // Makes the new file beside the target, empty, for reading and writing: false, with the
    // system's reason in error, when it cannot.
    bool MakeNewFile(int& error);
    int NewFile() const { return FNew.Get(); }
    // Puts the new file in place of the target, with the target's mode when it replaces one;
    // false, with the reason in words, when it cannot, or when someone else changed the
    // folder's names meanwhile.
    bool Replace(std::string& error);

private:
    TSaveTarget() = default;
    bool NewFileStillThere() const;

    TFd FFolder;
    std::string FName;
    // The mode of the file it replaces, if there is one.
    std::optional<unsigned> FMode;
    TFd FNew;
    std::string FNewName;
    bool FReplaced = false;
};

// Message file names: what the listing takes, their numbers, titles and markers, and renames.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_ops.h"
#include "store/message_file.h"
#include "store/message_rename.h"
#include "temp_folder.h"

namespace {

// A flag's bit is 1 shifted by its index in kMessageFlags, found by comparing addresses; a flag
// not in the table gives 0.
constexpr uint8_t Bit(const MessageFlag& flag) {
    for (size_t i = 0; i < std::size(kMessageFlags); ++i)
        if (kMessageFlags[i] == &flag) return static_cast<uint8_t>(1u << i);
    return 0;
}

// Numbers too large for int32, such as 99999999999, give 0 but the name is still listed. An
// unknown marker such as "+x" stays among the markers but sets no bit. A leading dot keeps a name
// out of the listing.
TEST(MessageFileName, NamesTitlesAndMarkers) {
    struct Case {
        const char* name;
        bool listed;
        int32_t number;
        const char* title;
        const char* markers;
        uint8_t bits;
    } cases[] = {
        {"7.eml", true, 7, "7", "", 0},
        {"7+S+D.eml", true, 7, "7+S+D", "+S+D", static_cast<uint8_t>(Bit(kFlagSeen) | Bit(kFlagDeleted))},
        {"12+A+F+D+S+d.eml", true, 12, "12+A+F+D+S+d", "+A+F+D+S+d", 0x1F},
        // Marker letters are case-sensitive: "+d" is a draft, not deleted.
        {"8+d.eml", true, 8, "8+d", "+d", Bit(kFlagDraft)},
        {"3+S.EML", true, 3, "3+S", "+S", Bit(kFlagSeen)},
        {"5+S+x.eml", true, 5, "5+S+x", "+S+x", Bit(kFlagSeen)},
        // Listed, but no message number.
        {"x7.eml", true, 0, "x7", "", 0},
        {"99999999999.eml", true, 0, "99999999999", "", 0},
        // Not message files: temporary files, other extensions, the bare extension.
        {".7.eml", false, 0, ".7", "", 0},
        {".eml", false, 0, "", "", 0},
        {"7.txt", false, 0, "7.txt", "", 0},
        {"7.em", false, 0, "7.em", "", 0},
        {"7.eml.tmp", false, 0, "7.eml.tmp", "", 0},
        {"7\x0e"
         "eml",
         false, 0,
         "7\x0e"
         "eml",
         "", 0},
        {"", false, 0, "", "", 0},
    };
    for (const Case& c : cases) {
        const std::string name = c.name;
        EXPECT_EQ(IsMessageFileName(name), c.listed) << name;
        EXPECT_EQ(MessageNumberOf(name), c.number) << name;
        if (!c.listed) continue;
        EXPECT_EQ(MessageTitle(name), c.title) << name;
        EXPECT_EQ(FlagMarkers(name), c.markers) << name;
        EXPECT_EQ(TitleMarkers(c.title), c.markers) << name;
        // FlagBitsOf reads the markers from a whole title, number included.
        EXPECT_EQ(FlagBitsOf(c.title), c.bits) << name;
        // Round trip: the name with its own markers is the name (its extension as ".eml").
        std::string lower = name;
        // The last four characters are the extension, so "3+S.EML" is expected back as "3+S.eml".
        lower.replace(lower.size() - 4, 4, ".eml");
        EXPECT_EQ(NameWithMarkers(name, FlagMarkers(name)), lower) << name;
    }
}

TEST(MessageFileName, MarkersOfFlagsAndBack) {
    // Every flag alone, none and all: markers -> bits -> markers -> name -> markers.
    std::vector<uint8_t> sets{0, 0x1F};
    // Beside none and all (0x1F), each flag's single bit is added.
    for (size_t i = 0; i < std::size(kMessageFlags); ++i) sets.push_back(static_cast<uint8_t>(1u << i));
    for (uint8_t bits : sets) {
        const std::string markers = MarkersOfFlagBits(bits);
        EXPECT_EQ(FlagBitsOf(markers), bits) << markers;
        // The "+S" of the given name is replaced by the new markers, which must match a name built
        // from the number alone.
        const std::string name = NameWithMarkers("42+S.eml", markers);
        EXPECT_EQ(name, MessageFileName(42, markers));
        EXPECT_EQ(FlagMarkers(name), markers);
        EXPECT_EQ(MessageNumberOf(name), 42);
    }
    EXPECT_EQ(MarkersOfFlagBits(0x1F), "+A+F+D+S+d");
    EXPECT_EQ(MessageFileName(12, "+S"), "12+S.eml");
    EXPECT_EQ(MessageFileName(12), "12.eml");
}

TEST(MessageFileName, AddAndRemoveMarkers) {
    struct Case {
        const char* markers;
        const MessageFlag& flag;
        const char* added;
        const char* removed;
    } cases[] = {
        {"", kFlagSeen, "+S", ""},
        {"+S", kFlagSeen, "+S", ""},
        {"+A+S+F", kFlagSeen, "+A+S+F", "+A+F"},
        {"+d", kFlagDeleted, "+d+D", "+d"},
        {"+d+D", kFlagDraft, "+d+D", "+D"},
        {"+S+D+S", kFlagSeen, "+S+D+S", "+D"},  // every occurrence goes
    };
    for (const Case& c : cases) {
        std::string added = c.markers, removed = c.markers;
        // AddMarker appends only when the marker is absent, and "+d" does not count as "+D".
        AddMarker(added, c.flag);
        RemoveMarker(removed, c.flag);
        EXPECT_EQ(added, c.added) << c.markers << " " << c.flag.marker;
        EXPECT_EQ(removed, c.removed) << c.markers << " " << c.flag.marker;
        // TitleHasMarker is true exactly when adding the marker changed nothing.
        EXPECT_EQ(TitleHasMarker(c.markers, c.flag.marker), std::string(c.markers) == c.added) << c.markers;
    }
}

TEST(MessageFileName, MarkerRenames) {
    CTempFolder temp("quill-names");
    const std::string folder = temp.Path() + "/";
    ASSERT_TRUE(WriteFileAtomic(folder + "7.EML", "a", false, false));
    ASSERT_TRUE(WriteFileAtomic(folder + "9+S.eml", "b", false, false));
    ASSERT_TRUE(WriteFileAtomic(folder + "9.eml", "c", false, false));

    CMarkerRenames renames(folder);
    const uint64_t next = NextFolderSync(folder);
    std::string name = "7.EML";
    // The name is updated in place, and the upper-case extension comes back as ".eml".
    ASSERT_TRUE(renames.Rename(name, "+S"));
    EXPECT_EQ(name, "7+S.eml");
    EXPECT_TRUE(std::filesystem::exists(folder + "7+S.eml"));
    EXPECT_FALSE(std::filesystem::exists(folder + "7.EML"));
    ASSERT_TRUE(renames.Rename(name, ""));
    EXPECT_EQ(name, "7.eml");

    // Never over another file, and not from a file that has gone.
    name = "9+S.eml";
    // Dropping the markers would land on the existing 9.eml, so the rename is refused, the name is
    // left alone, and 9.eml keeps its "c".
    EXPECT_FALSE(renames.Rename(name, ""));
    EXPECT_EQ(name, "9+S.eml");
    std::string text;
    ASSERT_TRUE(ReadWholeFile(folder + "9.eml", text));
    EXPECT_EQ(text, "c");
    name = "8.eml";
    // 8.eml was never written, so there is nothing to rename.
    EXPECT_FALSE(renames.Rename(name, "+S"));
    EXPECT_EQ(name, "8.eml");

    // The renames wait for the folder's fsync until Sync, which runs it once for all of them.
    EXPECT_EQ(NextFolderSync(folder), next);
    EXPECT_TRUE(renames.Sync());
    EXPECT_EQ(NextFolderSync(folder), next + 1);
    // With no rename pending, a second Sync succeeds without another folder sync.
    EXPECT_TRUE(renames.Sync());
    EXPECT_EQ(NextFolderSync(folder), next + 1);
}

}  // namespace

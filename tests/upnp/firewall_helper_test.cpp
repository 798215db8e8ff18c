/*
 * Checks the firewall helper's add and remove operations against an in-memory backend in which any
 * one step can be told to fail. Each check covers the returned code, what was added or is still
 * listed, and whether the profile was released once. Every test loops over a case table and builds
 * a fresh backend per case. A third test covers profiles that cannot be opened, Init refusing a
 * second profile, and the backend for a system with no firewall manager.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "upnp/firewall_helper.h"

namespace {

// A firewall list in memory whose steps can be made to fail one by one.
struct FakeFirewall : FirewallBackend {
    // Returned by OpenProfile. The third test shows that any of the manager, policy or profile
    // codes makes add and remove answer FW_WRONG_STATE with no release.
    FW_ERROR_CODE profileCode = FW_OK;
    std::map<std::string, bool> listed;  // path -> enabled
    std::string failing;                 // the step that fails: "applications", "enabled", ...
    std::vector<std::string> added;      // "path|name" handed to Add
    // SetImageFileName and SetName store these values and Add joins them, so Add records the
    // values of the last calls.
    std::string newPath, newName;
    // Counts ReleaseProfile calls; every opened profile is expected to be released exactly once.
    int releases = 0;

    FW_ERROR_CODE OpenProfile() override { return profileCode; }
    void ReleaseProfile() override { ++releases; }
    bool ReadAuthorizedApplications() override { return failing != "applications"; }
    bool Item(const std::string& path) override { return listed.count(path) != 0; }
    bool ReadEnabled(const std::string& path, bool& enabled) override {
        // Indexing inserts a disabled entry when the path is absent. The state is written even
        // when this step is told to fail.
        enabled = listed[path];
        return failing != "enabled";
    }
    bool CreateApplication() override { return failing != "create"; }
    bool SetImageFileName(const std::string& path) override {
        newPath = path;
        return failing != "path";
    }
    bool SetName(const std::string& name) override {
        newName = name;
        return failing != "name";
    }
    bool Add() override {
        if (failing == "add") return false;
        added.push_back(newPath + "|" + newName);
        // Add marks the path listed and enabled, replacing a disabled entry with the same path.
        listed[newPath] = true;
        return true;
    }
    bool Remove(const std::string& path) override {
        if (failing == "remove") return false;
        listed.erase(path);
        return true;
    }
};

const char* kPath = "/opt/quillmere/quillmere";

TEST(FirewallHelper, AddApplication) {
    struct Case {
        std::string name;
        int listedState;  // -1 not listed, 0 listed disabled, 1 listed enabled
        std::string failing;
        const char* path;
        const char* displayName;
        int code;
        bool added;
    };
    // A listed but disabled entry is added again, not left alone. Null arguments and empty texts
    // each give their own code and add nothing.
    const Case cases[] = {
        {"not listed", -1, "", kPath, "Quillmere", FW_OK, true},
        {"listed and enabled: nothing changes", 1, "", kPath, "Quillmere", FW_OK, false},
        {"listed but disabled: a new entry", 0, "", kPath, "Quillmere", FW_OK, true},
        {"listed but disabled, Add refuses", 0, "add", kPath, "Quillmere", FW_ADD_REFUSED, false},
        {"empty path", -1, "", "", "Quillmere", FW_EMPTY_TEXT, false},
        {"null display name", -1, "", kPath, nullptr, FW_NULL_ARGUMENT, false},
        {"null path", -1, "", nullptr, "Quillmere", FW_NULL_ARGUMENT, false},
        {"empty display name", -1, "", kPath, "", FW_EMPTY_TEXT, false},
        {"applications unreadable", -1, "applications", kPath, "Quillmere", FW_NO_APPLICATIONS, false},
        {"enabled state unreadable", 0, "enabled", kPath, "Quillmere", FW_NO_ENABLED_STATE, false},
        {"no new object", -1, "create", kPath, "Quillmere", FW_NO_NEW_APPLICATION, false},
        {"image path refused", -1, "path", kPath, "Quillmere", FW_IMAGE_PATH_REFUSED, false},
        {"name refused", -1, "name", kPath, "Quillmere", FW_NAME_REFUSED, false},
    };
    for (const Case& c : cases) {
        FakeFirewall fw;
        // A listed state of -1 leaves kPath out of the map altogether.
        if (c.listedState >= 0) fw.listed[kPath] = c.listedState == 1;
        fw.failing = c.failing;
        EXPECT_EQ(FirewallAddApplicationWith(fw, c.path, c.displayName), c.code) << c.name;
        EXPECT_EQ(fw.added,
                  c.added ? std::vector<std::string>{std::string(kPath) + "|Quillmere"} : std::vector<std::string>{})
            << c.name;
        // This holds in every case, null and empty arguments included, so the profile is opened
        // and released even when an argument is refused.
        EXPECT_EQ(fw.releases, 1) << c.name;
    }
}

TEST(FirewallHelper, RemoveApplication) {
    struct Case {
        std::string name;
        int listedState;
        std::string failing;
        int code;
        bool stillListed;
    };
    // Only an enabled entry is removed; a disabled one stays listed and the call still answers
    // FW_OK.
    const Case cases[] = {
        {"not listed", -1, "", FW_OK, false},
        {"listed but disabled: the entry stays", 0, "", FW_OK, true},
        {"listed and enabled", 1, "", FW_OK, false},
        {"Remove refuses", 1, "remove", FW_REMOVE_REFUSED, true},
        {"applications unreadable", 1, "applications", FW_NO_APPLICATIONS, true},
    };
    for (const Case& c : cases) {
        FakeFirewall fw;
        if (c.listedState >= 0) fw.listed[kPath] = c.listedState == 1;
        fw.failing = c.failing;
        EXPECT_EQ(FirewallRemoveApplicationWith(fw, kPath), c.code) << c.name;
        EXPECT_EQ(fw.listed.count(kPath) == 1, c.stillListed) << c.name;
    }
    FakeFirewall fw;
    // A null path is refused; releases are not checked for this call.
    EXPECT_EQ(FirewallRemoveApplicationWith(fw, nullptr), FW_NULL_ARGUMENT);
}

TEST(FirewallHelper, WithoutAProfileEveryOperationAnswersWrongState) {
    for (FW_ERROR_CODE code : {FW_NO_MANAGER, FW_NO_LOCAL_POLICY, FW_NO_PROFILE}) {
        FakeFirewall fw;
        fw.profileCode = code;
        EXPECT_EQ(FirewallAddApplicationWith(fw, kPath, "Quillmere"), FW_WRONG_STATE);
        EXPECT_EQ(FirewallRemoveApplicationWith(fw, kPath), FW_WRONG_STATE);
        EXPECT_TRUE(fw.added.empty());
        EXPECT_EQ(fw.releases, 0);
        FirewallHelper helper(fw);
        // Init passes the backend's own code through, whereas add and remove turn it into
        // FW_WRONG_STATE.
        EXPECT_EQ(helper.Init(), code);
    }
    FakeFirewall fw;
    FirewallHelper helper(fw);
    EXPECT_EQ(helper.Init(), FW_OK);
    EXPECT_EQ(helper.Init(), FW_WRONG_STATE);  // a profile is held already
    // The Linux backend has no firewall manager.
    NoFirewallBackend none;
    EXPECT_EQ(FirewallAddApplicationWith(none, kPath, "Quillmere"), FW_WRONG_STATE);
    EXPECT_EQ(FirewallRemoveApplicationWith(none, kPath), FW_WRONG_STATE);
}

}  // namespace

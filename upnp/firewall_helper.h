#pragma once
// Entering a program among the applications that the host firewall allows, or taking it out,
// written over a small backend: each step of the firewall's interface is one call that can fail.
// Linux has no per-program firewall list, so the production backend reports that the firewall
// manager cannot be created and every operation answers FW_WRONG_STATE.

#include <string>

enum FW_ERROR_CODE : int {
    FW_OK = 0,
    FW_WRONG_STATE = 1,  // Init with a profile already held, or any operation without one
    FW_NO_MANAGER = 2,   // the firewall manager cannot be created
    FW_NO_LOCAL_POLICY = 3,
    FW_NO_PROFILE = 4,
    FW_NULL_ARGUMENT = 7,        // a required text is null
    FW_NO_APPLICATIONS = 8,      // the authorized applications cannot be read
    FW_NO_ENABLED_STATE = 9,     // a listed application's enabled state cannot be read
    FW_NO_NEW_APPLICATION = 10,  // a new entry cannot be created
    FW_EMPTY_TEXT = 11,          // a text is empty
    FW_IMAGE_PATH_REFUSED = 12,
    FW_NAME_REFUSED = 13,
    FW_ADD_REFUSED = 14,
    FW_REMOVE_REFUSED = 15,
};

// The firewall's interface, one step per call.
class FirewallBackend {
public:
    virtual ~FirewallBackend() = default;
    // Creates the manager and reads its local policy and current profile: FW_OK, or
    // FW_NO_MANAGER, FW_NO_LOCAL_POLICY, FW_NO_PROFILE for the failing step.
    virtual FW_ERROR_CODE OpenProfile() = 0;
    virtual void ReleaseProfile() = 0;
    // Reads the profile's authorized applications.
    virtual bool ReadAuthorizedApplications() = 0;
    // Looks `path` up among them; false when the lookup fails (the program is not listed).
    virtual bool Item(const std::string& path) = 0;
    // The Enabled property of the listed `path`; false when it cannot be read.
    virtual bool ReadEnabled(const std::string& path, bool& enabled) = 0;
    // A new authorized-application object, then its image path and its name.
    virtual bool CreateApplication() = 0;
    virtual bool SetImageFileName(const std::string& path) = 0;
    virtual bool SetName(const std::string& name) = 0;
    // Adds the new object to the collection.
    virtual bool Add() = 0;
    virtual bool Remove(const std::string& path) = 0;
};

// Linux: no firewall manager.
class NoFirewallBackend : public FirewallBackend {
public:
    FW_ERROR_CODE OpenProfile() override { return FW_NO_MANAGER; }
    void ReleaseProfile() override {}
    bool ReadAuthorizedApplications() override { return false; }
    bool Item(const std::string&) override { return false; }
    bool ReadEnabled(const std::string&, bool&) override { return false; }
    bool CreateApplication() override { return false; }
    bool SetImageFileName(const std::string&) override { return false; }
    bool SetName(const std::string&) override { return false; }
    bool Add() override { return false; }
    bool Remove(const std::string&) override { return false; }
};

// One helper per call: Init, one operation; the profile is released when the helper ends.
class FirewallHelper {
public:
    explicit FirewallHelper(FirewallBackend& backend) : m_backend(backend) {}
    ~FirewallHelper();
    FirewallHelper(const FirewallHelper&) = delete;
    FirewallHelper& operator=(const FirewallHelper&) = delete;

    FW_ERROR_CODE Init();
    // `enabled` is cleared first; FW_OK with it clear when the program is not listed.
    FW_ERROR_CODE IsApplicationEnabled(const char* imagePath, bool& enabled);
    // FW_OK when the program is an enabled authorized application afterwards.
    FW_ERROR_CODE AddApplication(const char* imagePath, const char* displayName);
    // Removes an enabled entry; a disabled one stays listed.
    FW_ERROR_CODE RemoveApplication(const char* imagePath);

private:
    FirewallBackend& m_backend;
    bool m_hasProfile = false;
};

// The exports' steps with a chosen backend: a helper, Init (its code dropped), the operation.
int FirewallAddApplicationWith(FirewallBackend& backend, const char* imagePath, const char* displayName);
int FirewallRemoveApplicationWith(FirewallBackend& backend, const char* imagePath);

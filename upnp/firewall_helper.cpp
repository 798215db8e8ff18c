/*
 * Implements FirewallHelper over a FirewallBackend. Init opens a profile once, and the destructor
 * releases it only when that open succeeded. Each operation checks for the profile and its
 * arguments before walking the backend's steps in order. Add and Remove first ask
 * IsApplicationEnabled, so they change the list only when the program's current state calls for
 * it.
 */
#include "upnp/firewall_helper.h"

// ReleaseProfile is paired only with an OpenProfile that returned FW_OK, because m_hasProfile is
// set nowhere else.
FirewallHelper::~FirewallHelper() {
    if (m_hasProfile) m_backend.ReleaseProfile();
}

FW_ERROR_CODE FirewallHelper::Init() {
    // A second Init is refused, so a held profile is never opened again without being released.
    if (m_hasProfile) return FW_WRONG_STATE;
    FW_ERROR_CODE code = m_backend.OpenProfile();
    if (code == FW_OK) m_hasProfile = true;
    return code;
}

FW_ERROR_CODE FirewallHelper::IsApplicationEnabled(const char* imagePath, bool& enabled) {
    enabled = false;
    if (!m_hasProfile) return FW_WRONG_STATE;
    if (!imagePath) return FW_NULL_ARGUMENT;
    // The list is read before the empty-text check, so an empty path with an unreadable list
    // reports FW_NO_APPLICATIONS, not FW_EMPTY_TEXT.
    if (!m_backend.ReadAuthorizedApplications()) return FW_NO_APPLICATIONS;
    if (!*imagePath) return FW_EMPTY_TEXT;
    // A failed lookup counts as "not listed": FW_OK with enabled still false.
    if (!m_backend.Item(imagePath)) return FW_OK;  // not listed
    bool value = false;
    if (!m_backend.ReadEnabled(imagePath, value)) return FW_NO_ENABLED_STATE;
    enabled = value;
    return FW_OK;
}

FW_ERROR_CODE FirewallHelper::AddApplication(const char* imagePath, const char* displayName) {
    if (!m_hasProfile) return FW_WRONG_STATE;
    if (!imagePath || !displayName) return FW_NULL_ARGUMENT;
    bool enabled = false;
    FW_ERROR_CODE code = IsApplicationEnabled(imagePath, enabled);
    // Stops on any error, or with FW_OK when the program is already enabled; a listed but disabled
    // program goes on to get a new entry.
    if (code != FW_OK || enabled) return code;
    if (!m_backend.ReadAuthorizedApplications()) return FW_NO_APPLICATIONS;
    if (!m_backend.CreateApplication()) return FW_NO_NEW_APPLICATION;
    if (!*imagePath) return FW_EMPTY_TEXT;
    if (!m_backend.SetImageFileName(imagePath)) return FW_IMAGE_PATH_REFUSED;
    if (!*displayName) return FW_EMPTY_TEXT;
    if (!m_backend.SetName(displayName)) return FW_NAME_REFUSED;
    if (!m_backend.Add()) return FW_ADD_REFUSED;
    return FW_OK;
}

FW_ERROR_CODE FirewallHelper::RemoveApplication(const char* imagePath) {
    if (!m_hasProfile) return FW_WRONG_STATE;
    if (!imagePath) return FW_NULL_ARGUMENT;
    bool enabled = false;
    FW_ERROR_CODE code = IsApplicationEnabled(imagePath, enabled);
    // A program that is not listed, or is listed but disabled, returns FW_OK without any removal.
    if (code != FW_OK || !enabled) return code;
    if (!m_backend.ReadAuthorizedApplications()) return FW_NO_APPLICATIONS;
    if (!m_backend.Remove(imagePath)) return FW_REMOVE_REFUSED;
    return FW_OK;
}

int FirewallAddApplicationWith(FirewallBackend& backend, const char* imagePath, const char* displayName) {
    FirewallHelper helper(backend);
    // Init's result is ignored: on failure m_hasProfile stays false and the operation answers
    // FW_WRONG_STATE. With NoFirewallBackend, OpenProfile gives FW_NO_MANAGER (2), so the caller
    // gets 1.
    helper.Init();
    return helper.AddApplication(imagePath, displayName);
}

int FirewallRemoveApplicationWith(FirewallBackend& backend, const char* imagePath) {
    FirewallHelper helper(backend);
    helper.Init();
    return helper.RemoveApplication(imagePath);
}

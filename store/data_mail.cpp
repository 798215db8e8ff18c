#include "store/data_mail.h"

#include <algorithm>
#include <map>
#include <memory>
#include <climits>
#include <cstring>
#include <strings.h>

#include "data/data_system.h"
#include "platform/ini_file.h"
#include "platform/mail_path.h"

CDataMail theDataMail;
std::mutex MessageNumberLock;

namespace {

// The name split into number digits, markers and extension; false when it is no message file name.
bool SplitMessageName(const std::string& fileName, std::string& digits, std::string& markers, std::string& extension) {
    size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || strcasecmp(fileName.c_str() + dot, ".eml") != 0) {
        return false;
    }
    size_t end = 0;
    while (end < dot && fileName[end] >= '0' && fileName[end] <= '9') {
        ++end;
    }
    if (end == 0) {
        return false;
    }
    digits = fileName.substr(0, end);
    markers = fileName.substr(end, dot - end);
    extension = fileName.substr(dot);
    return true;
}

// Position of `marker` among the markers; npos when absent.
size_t FindMarker(const std::string& markers, const std::string& marker) {
    for (size_t i = 0; i + 1 < markers.size(); i += 2) {
        if (markers.compare(i, marker.size(), marker) == 0) {
            return i;
        }
    }
    return std::string::npos;
}

// The highest message number of any "*.eml" file in `folder` and the folders below it.
int64_t HighestMessageNumber(const std::string& folder, int depth) {
    int64_t highest = 0;
    std::vector<FindFileData> entries;
    FindFiles(folder, "*", entries);
    for (const FindFileData& entry : entries) {
        if (entry.isDirectory) {
            if (depth < 16) {
                highest = std::max(highest, HighestMessageNumber(folder + "/" + entry.cFileName, depth + 1));
            }
        } else {
            highest = std::max<int64_t>(highest, MessageNumberOf(entry.cFileName));
        }
    }
    return highest;
}

}  // namespace

bool HasFlagMarker(const std::string& fileName, const std::string& marker) {
    std::string digits, markers, extension;
    return SplitMessageName(fileName, digits, markers, extension) && FindMarker(markers, marker) != std::string::npos;
}

std::string AddFlagMarker(const std::string& fileName, const std::string& marker) {
    std::string digits, markers, extension;
    if (!SplitMessageName(fileName, digits, markers, extension) || FindMarker(markers, marker) != std::string::npos) {
        return fileName;
    }
    return digits + markers + marker + extension;
}

std::string RemoveFlagMarker(const std::string& fileName, const std::string& marker) {
    std::string digits, markers, extension;
    if (!SplitMessageName(fileName, digits, markers, extension)) {
        return fileName;
    }
    size_t at = FindMarker(markers, marker);
    if (at == std::string::npos) {
        return fileName;
    }
    markers.erase(at, marker.size());
    return digits + markers + extension;
}

std::string FlagMarkers(const std::string& fileName) {
    std::string digits, markers, extension;
    return SplitMessageName(fileName, digits, markers, extension) ? markers : std::string();
}

int32_t MessageNumberOf(const std::string& fileName) {
    std::string digits, markers, extension;
    if (!SplitMessageName(fileName, digits, markers, extension) || digits.size() > 10) {
        return 0;
    }
    long long number = std::stoll(digits);
    return number > INT32_MAX ? 0 : static_cast<int32_t>(number);
}

std::string MessageFileName(int32_t number, const std::string& markers) {
    return std::to_string(number) + markers + ".eml";
}

bool CDataMail::Open() {
    std::string root = theDataSystem.GetMailRoot();
    if (!FileExists(root)) {
        MakeFolder(root);
    }
    return true;
}

std::string CDataMail::FolderPath(const std::string& address, const std::string& folder, bool create) {
    if (!IsSafeFolderComponent(address)) {
        return "";
    }
    std::vector<std::string> components = {address};
    for (const std::string& part : SplitFolderText(folder)) {
        components.push_back(part);
    }
    return ResolveMailFolder(theDataSystem.GetMailRoot(), components, create);
}

std::string CDataMail::FilePath(const std::string& address, const std::string& folder, const std::string& fileName,
                                bool createFolders) {
    if (!IsSafeFolderComponent(fileName)) {
        return "";
    }
    std::string path = FolderPath(address, folder, createFolders);
    return path.empty() ? path : path + "/" + fileName;
}

int32_t CDataMail::NextMessageNumber(const std::string& address) {
    // The counter of one account is read, increased and written under that account's own lock
    // (found under MessageNumberLock), so that accounts do not wait for each other's writes.
    std::string folder = FolderPath(address, "");
    std::mutex* accountLock;
    {
        static std::map<std::string, std::unique_ptr<std::mutex>> accountLocks;
        std::lock_guard<std::mutex> guard(MessageNumberLock);
        std::unique_ptr<std::mutex>& slot = accountLocks[folder];
        if (!slot) slot = std::make_unique<std::mutex>();
        accountLock = slot.get();
    }
    std::lock_guard<std::mutex> lock(*accountLock);
    if (folder.empty() || !IsDirectory(folder)) {
        return 0;
    }
    std::string path = folder + "/config.ini";
    CIniFile counter;
    long long last = 0;
    if (!counter.Load(path) || !counter.GetInt("UserInfo", "MaxID", last) || last < 0) {
        // A lost counter must not hand out a number that a stored message still carries.
        last = HighestMessageNumber(folder, 0);
    }
    if (last >= INT32_MAX) {
        return 0;
    }
    counter.SetString("UserInfo", "MaxID", std::to_string(last + 1));
    if (!counter.Save(path)) {
        return 0;
    }
    return static_cast<int32_t>(last + 1);
}

int32_t CDataMail::ListInbox(const std::string& address, std::vector<FindFileData>& list) {
    std::string folder = FolderPath(address, "inbox");
    std::vector<FindFileData> found;
    if (!folder.empty()) {
        FindFiles(folder, "*.eml", found);
    }
    for (const FindFileData& entry : found) {
        if (!entry.isDirectory) {
            list.push_back(entry);
        }
    }
    std::stable_sort(list.begin(), list.end(), [](const FindFileData& a, const FindFileData& b) {
        return a.ftLastWriteTime < b.ftLastWriteTime;
    });
    return static_cast<int32_t>(list.size());
}

int32_t CDataMail::DeleteInboxFiles(const std::string& address, const std::vector<FindFileData>& list) {
    for (const FindFileData& entry : list) {
        std::string path = FilePath(address, "inbox", entry.cFileName);
        if (!path.empty()) {
            DeleteFileAt(path);
        }
    }
    return 1;
}

#pragma once
// Reading account rows, shared by the local and the external account tables.

#include <cstdint>
#include <string>
#include <vector>

#include "data/ado.h"
#include "data/data_system.h"

// Opens `query` and appends one record per row, read by `read`. Returns the size of the list (0
// when the query fails).
template <typename Info, typename Reader>
int32_t ReadAccountRows(CADO::CADORecordset* rs, const std::string& query, std::vector<Info>& list, Reader read) {
    list.clear();
    if (!rs || !rs->Open(query, 0)) {
        return 0;
    }
    while (!rs->IsEOF()) {
        Info account;
        read(rs, account);
        list.push_back(account);
        rs->MoveNext();
    }
    rs->Close();
    return static_cast<int32_t>(list.size());
}

// Makes the folder tree of every account of the list. Called after the table's lock is released,
// so that other table operations do not wait for the file system.
template <typename Info>
void MakeFoldersOfAccounts(const std::vector<Info>& list) {
    for (const Info& account : list) {
        MakeAccountFolders(account.EmailAddress);
    }
}

// Reads the first row of `query`, its "?" standing for `values`, into `account`; FALSE (and
// `account` untouched) when there is none.
template <typename Info, typename Reader>
bool ReadAccountRow(CADO::CADORecordset* rs, const std::string& query, const std::vector<std::string>& values,
                    Info& account, Reader read) {
    if (!rs || !rs->Open(query, values)) {
        return false;
    }
    bool found = !rs->IsEOF();
    if (found) {
        read(rs, account);
    }
    rs->Close();
    return found;
}
